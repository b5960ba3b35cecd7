#pragma once
// The desktop watch: a launcher copied on the desktop becomes a new blank
// document, and a document whose launcher was deleted closes and goes to the
// trash, but only a document whose launcher this computer and user wrote and
// whose launcher this run saw.

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace quote {

inline constexpr std::array<const char*, 3> COPY_WORDS { "副本", "copy", "複本" };
inline constexpr int COPY_WATCH_MS = 1000;
inline constexpr int COPY_SETTLE_MS = 600;
inline constexpr int COPY_AUTO_FRESH = 120; // seconds
inline constexpr int COPY_FRESH = 600;      // seconds
inline constexpr int COPY_SEEN_FORGET = 600; // seconds
inline constexpr int DOC_YOUNG_SECS = 10;

struct DoomedDoc {
    QString name;
    QString path;
};

// Carries a scan's doomed documents from the worker to the GUI thread.
class OrphanBridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void hit(const QList<quote::DoomedDoc>& doomed);
};

// A fresh copy of the document's launcher waiting to become a new document, or none.
std::optional<QString> fresh_copy_link(const QString& doc_path, int fresh = COPY_FRESH);
// Turns a copied launcher into a new blank document; its folder, or empty.
QString copy_to_new_doc(const QString& lnk_path);

QList<DoomedDoc> find_orphan_docs();

namespace detail {
// One round of the watch: copied launchers, then deleted ones.
void _copy_watch_tick();
void _sweep_copy_links();
// Tests: the watch as a fresh process finds it.
void _reset_watch_state();
} // namespace detail

} // namespace quote

Q_DECLARE_METATYPE(quote::DoomedDoc)
