/*
 * Gives launcher tests an environment of their own and lets them look at what is left in it.
 * Constructing DesktopFixture redirects the quote root, desktop and data home to temporary
 * folders, so it must exist before the code under test asks for a path. Its helpers then plant
 * documents and launchers there, and read back the desktop's files, a launcher's target or the
 * trash. FakeDocWindow takes the place of a real document window and records what it is told.
 */
#pragma once
// A temporary quote root, desktop folder and trash for the launcher tests,
// and a stand-in quote window.

#include "platform/desktop.h"
#include "platform/shortcuts.h"
#include "quote/doc_windows.h"
#include "quote/quote_store.h"
#include "quote/shortcuts.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

struct DesktopFixture {
    QTemporaryDir root;
    QTemporaryDir desk;
    QTemporaryDir data_home; // the trash lands here

    DesktopFixture()
    {
        // The folder members already exist when this body runs, so their paths can be used here.
        // The variables stay set after the fixture is gone, until a later fixture overwrites them.
        qputenv(quote::QUOTE_ROOT_ENV, QFile::encodeName(root.path()));
        qputenv(platform::DESKTOP_ENV, QFile::encodeName(desk.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_home.path()));
        quote::override_quote_root(root.path());
        quote::detail::_forget_seen_links();
    }

    QString docs() const { return quote::docs_dir(); }
    QString doc_path(const QString& name) const { return QDir(quote::docs_dir()).filePath(name); }
    QString link(const QString& stem) const { return QDir(desk.path()).filePath(stem + ".desktop"); }

    // A saved document named by its folder, with the header fields given.
    QString make_doc(const QString& name, const quote::QuoteDocument& fields = {}) const
    {
        // Starts from the defaults of new_doc and replaces each key given in `fields`. The folder
        // is set last, so `name` wins over a folder in `fields` and the document agrees with the
        // directory it is saved in.
        quote::QuoteDocument doc = quote::new_doc();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            doc[it.key()] = it.value();
        doc["folder"] = name.toStdString();
        const QString path = doc_path(name);
        quote::save_doc(path, doc);
        return path;
    }

    // A launcher as a user or another computer may have left it.
    QString plant_link(const QString& stem, const QStringList& argv, const QString& icon = {}) const
    {
        const QString path = link(stem);
        platform::write_launcher(path, { stem, stem, argv, "/", icon }, platform::WriteMode::Replace);
        return path;
    }

    QString plant_quote_link(const QString& stem, const QString& folder) const
    {
        return plant_link(stem, { "tovalen", "--quote-doc", folder });
    }

    QStringList desk_files() const
    {
        // Sorted by name so a test can compare the whole list. Subfolders and hidden files are
        // left out.
        return QDir(desk.path()).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

    QString named_by(const QString& stem) const
    {
        const auto launcher = platform::read_launcher(link(stem));
        return launcher ? quote::link_doc_abs(launcher->exec) : QStringLiteral("<none>");
    }

    bool in_trash(const QString& name) const
    {
        // Trash/files under the data home is where the freedesktop trash keeps its contents. The
        // name must match exactly.
        return QFileInfo::exists(QDir(data_home.path()).filePath("Trash/files/" + name));
    }
};

// Keeps the last link name and the discard mark in public fields for a test to check. It adds no
// signals or slots, so it needs no Q_OBJECT; `closed` comes from the base class.
class FakeDocWindow : public quote::DocWindow {
public:
    explicit FakeDocWindow(const QString& path) : m_path(path) { }
    QString doc_path() const override { return m_path; }
    void set_last_link_name(const QString& name) override { last_link_name = name; }
    void mark_discarded() override { discarded = true; }

    QString last_link_name;
    bool discarded = false;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Sent before the event is accepted, so directly connected slots run while the window is
        // still closing.
        emit closed(this);
        event->accept();
    }

private:
    QString m_path;
};
