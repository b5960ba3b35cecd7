#pragma once
// The own root's folder tree as one listing, taken when a start-up begins:
// the root and each folder in it. The passes that follow ask it whether a
// stored record folder is there instead of asking the disk record by record,
// and clean-ups find in it the folders that no record stores.

#include <QSet>
#include <QString>

#include <vector>

namespace storage {

class FolderWalk {
public:
    // Lists the root and every folder directly in it; links are never followed.
    explicit FolderWalk(const QString& root);

    const QString& root() const { return m_root; }
    // False when the root could not be read: every answer is then "not listed".
    bool listed() const { return m_listed; }
    // Everything directly in the root, of any kind.
    const QSet<QString>& top_names() const { return m_top; }
    // Every "<month>/<name>" listed as a folder (no link) inside a folder (no link) of the root.
    const QSet<QString>& record_folders() const { return m_folders; }
    bool has_record_folder(const QString& rel) const { return m_folders.contains(rel); }
    // Those of them whose name begins with a dot, as a folder is renamed while
    // a step is at work on it: found while listing, not by going through all.
    const std::vector<QString>& dotted_folders() const { return m_dotted; }

private:
    QString m_root;
    bool m_listed = false;
    QSet<QString> m_top;
    QSet<QString> m_folders;
    std::vector<QString> m_dotted;
};

} // namespace storage
