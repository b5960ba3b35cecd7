/*
 * Watches the desktop on a timer for two things: a copied launcher, which is turned into the
 * launcher of a new blank document, and a vanished launcher, whose document goes to the recycle
 * bin. Each tick first sweeps the copies on the GUI thread, then compares a signature of the
 * launcher files with the last one. A changed signature queues a scan on the serial worker, and
 * its findings come back through the bridge's signal, so windows are closed and folders recycled
 * on the GUI thread. The g_ variables carry what earlier ticks saw, and start_copy_watch has to
 * run before any of this happens.
 */
#include "quote/desktop_watch.h"

#include "platform/desktop.h"
#include "platform/file_times.h"
#include "platform/shortcuts.h"
#include "quote/doc_icons.h"
#include "quote/doc_windows.h"
#include "quote/quote_sheet.h"
#include "quote/quote_store.h"
#include "quote/shortcuts.h"
#include "quote/sync_worker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <exception>

namespace quote {

namespace {

const QString SUFFIX = QString::fromLatin1(platform::LAUNCHER_SUFFIX);

// Watch state, GUI thread only.
QTimer* g_timer = nullptr;
OrphanBridge* g_bridge = nullptr;
// Path to the moment the sweep first noticed it; the settling time is counted from there.
QHash<QString, QDateTime> g_copy_seen;
// Path to the creation time already dealt with. A later file under the same name has another
// creation time and is looked at afresh.
QHash<QString, QDateTime> g_copy_done;
std::optional<QString> g_orphan_sig;
// At most one scan waits on the worker; one queued later sees every change before it.
std::atomic<bool> g_scan_queued { false };

// Only the text is lowered, so a word in COPY_WORDS with capital letters would not match.
bool has_copy_word(const QString& text)
{
    const QString lower = text.toLower();
    return std::any_of(COPY_WORDS.begin(), COPY_WORDS.end(),
                       [&lower](const char* word) { return lower.contains(QString::fromUtf8(word)); });
}

bool is_launcher_name(const QString& name)
{
    return name.endsWith(SUFFIX, Qt::CaseInsensitive);
}

QString short_name_of(const QString& folder_name)
{
    const QString name = link_display_name(folder_name);
    return name.isEmpty() ? folder_name : name;
}

// Keeps an exception in one step from cancelling the other, and from escaping into Qt's event
// loop, which does not support that.
void guarded(const QString& place, void (*step)())
{
    try {
        step();
    } catch (const std::exception& e) {
        log_error(place, e);
    } catch (...) {
        log_error(place);
    }
}

void orphan_scan_job()
{
    // Cleared before the scan, not after: a change that arrives while it runs can then queue
    // another scan and is not missed.
    g_scan_queued = false;
    try {
        const QList<DoomedDoc> doomed = find_orphan_docs();
        if (!doomed.isEmpty() && g_bridge)
            emit g_bridge->hit(doomed);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("找出图标已删的单据"), e);
    } catch (...) {
        log_error(QStringLiteral("找出图标已删的单据"));
    }
}

// Closes and recycles; the names of the documents that went to the trash.
QStringList _orphan_hit(const QList<DoomedDoc>& doomed);
void _orphan_watch_tick();

} // namespace

void start_copy_watch()
{
    if (g_timer)
        return;
    // The signal goes from the worker to the GUI thread as a queued call, and Qt can only store
    // arguments of a registered type.
    qRegisterMetaType<QList<DoomedDoc>>();
    g_bridge = new OrphanBridge(QCoreApplication::instance());
    QObject::connect(g_bridge, &OrphanBridge::hit, g_bridge, [](const QList<DoomedDoc>& doomed) { _orphan_hit(doomed); });
    // A child of the bridge, so deleting the bridge stops the watch.
    g_timer = new QTimer(g_bridge);
    g_timer->setInterval(COPY_WATCH_MS);
    QObject::connect(g_timer, &QTimer::timeout, g_bridge, &detail::_copy_watch_tick);
    g_timer->start();
    // What the desktop shows now is what a later deletion is measured against.
    run_serial([] { desktop_links(); });
    // Runs one tick now instead of waiting for the first interval; it also records the signature
    // later ticks compare with.
    detail::_copy_watch_tick();
}

namespace detail {

void _reset_watch_state()
{
    delete g_bridge; // the timer with it
    g_bridge = nullptr;
    g_timer = nullptr;
    g_copy_seen.clear();
    g_copy_done.clear();
    g_orphan_sig.reset();
    g_scan_queued = false;
    _forget_seen_links();
}

} // namespace detail

namespace {

// The copy word has to come after the document's name; one inside the name itself does not count.
bool _is_copy_stem(const QString& stem, const QString& name)
{
    return !name.isEmpty() && stem.startsWith(name) && has_copy_word(stem.mid(name.size()).trimmed());
}

// Looks at file names only, which lets fresh_copy_link give up before reading any launcher.
bool _has_any_copy_file()
{
    for (const QString& desk : desktop_dirs()) {
        const auto names = platform::list_folder(desk);
        if (!names)
            continue;
        for (const QString& name : *names) {
            if (is_launcher_name(name) && has_copy_word(name))
                return true;
        }
    }
    return false;
}

} // namespace

namespace detail {

void _copy_watch_tick()
{
    // The sweep goes first because it may rename launchers; the signature taken after it already
    // includes those names.
    guarded(QStringLiteral("桌面副本自动变新单"), &_sweep_copy_links);
    guarded(QStringLiteral("桌面图标没了自动删单"), &_orphan_watch_tick);
}

void _sweep_copy_links()
{
    const QDateTime now = QDateTime::currentDateTime();
    g_copy_seen.removeIf([&now](const auto& it) { return it.value().secsTo(now) > COPY_SEEN_FORGET; });

    struct Candidate {
        QString path;
        QDateTime created;
    };
    QList<Candidate> candidates;
    for (const QString& desk : desktop_dirs()) {
        const auto names = platform::list_folder(desk);
        if (!names)
            continue;
        for (const QString& name : *names) {
            // The name test comes first, so on most ticks no launcher has to be opened.
            if (!is_launcher_name(name) || !has_copy_word(name))
                continue;
            const QString path = norm_folder(QDir(desk).filePath(name));
            const auto created = platform::created_time(path);
            if (!created)
                continue;
            // A path not in the table yields an invalid time, which differs from any real creation
            // time.
            if (g_copy_done.value(path) == *created)
                continue;
            // A file has to have been known under this path for COPY_SETTLE_MS before it is
            // touched, so a copy still being made waits for a later tick. Renaming it starts the
            // wait again, as the path is the key.
            const QDateTime first = g_copy_seen.contains(path) ? g_copy_seen.value(path) : now;
            g_copy_seen.insert(path, first);
            if (first.msecsTo(now) < COPY_SETTLE_MS)
                continue;
            // Windows gives a copy a new creation time, so an old one means the file was there
            // long before. It is noted as done and left as it is.
            if (created->secsTo(now) > COPY_AUTO_FRESH) {
                g_copy_done.insert(path, *created);
                continue;
            }
            candidates.append({ path, *created });
        }
    }
    if (candidates.isEmpty())
        return;
    const auto listing = desktop_links();
    // Returns before anything is noted as done, so a failed listing is tried again with the same
    // candidates at the next tick.
    if (!listing || listing->entries.isEmpty())
        return;
    for (const Candidate& c : candidates) {
        // Noted before the attempt: a copy that is rejected below or fails to convert is not tried
        // again at every tick.
        g_copy_done.insert(c.path, c.created);
        const auto entry = std::find_if(listing->entries.begin(), listing->entries.end(),
                                        [&c](const LinkEntry& e) { return norm_folder(e.path) == c.path; });
        if (entry == listing->entries.end() || written_here(c.path))
            continue;
        const QString folder = link_doc_abs(entry->argv);
        if (folder.isEmpty() || !QFileInfo(doc_data_file(folder)).isFile())
            continue;
        // A launcher whose own name merely holds a copy word is no copy.
        const QString stem = link_stem(c.path);
        const QString raw = QFileInfo(folder).fileName();
        const QString name = link_display_name(raw);
        // Both the display name and the raw folder name are tried, as a launcher may carry either.
        // If the folder name is the display name plus a copy word, its own launcher passes the
        // first test; the equality checks keep it from being taken for a copy.
        if (!(_is_copy_stem(stem, name) || _is_copy_stem(stem, raw)) || stem == name || stem == raw)
            continue;
        copy_to_new_doc(c.path);
    }
}

} // namespace detail

// The new document is blank; nothing of the original's content is carried over. Empty when no
// document could be made, but when only the launcher step fails the path is still returned, since
// the document exists by then.
QString copy_to_new_doc(const QString& lnk_path)
{
    if (!QFileInfo(lnk_path).isFile())
        return QString();
    QString doc_path;
    BlankDoc blank;
    try {
        blank = detail::_save_blank_doc(doc_path);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("副本变新单据 ") + doc_path, e);
        return QString();
    }
    const QString& folder = blank.folder;
    const QString icon = doc_or_brand_icon(doc_path);
    const QString name = short_name_of(folder);
    try {
        // Held from choosing the name to writing the launcher, so no other holder of the lock can
        // take the chosen name in between.
        const std::lock_guard lock(spawn_lock());
        const QString desk = QFileInfo(lnk_path).absolutePath();
        QString target = QDir(desk).filePath(name + SUFFIX);
        // A launcher that already has the wanted name is rewritten in place. Otherwise it is
        // renamed first, without replacing an existing file, and a failed rename skips the write,
        // leaving the copy pointing where it did.
        if (norm_folder(target) != norm_folder(lnk_path)) {
            target = make_link_name(desk, name);
            if (platform::rename_no_replace(lnk_path, target) != platform::RenameResult::Done)
                throw std::runtime_error("cannot rename " + lnk_path.toStdString());
        }
        if (write_link(target, doc_path, name, icon))
            mark_icon_ok(doc_path, desk);
    } catch (const std::exception& e) {
        log_error(QStringLiteral("副本图标改成新单据 ") + lnk_path, e);
    }
    remember_doc(folder);
    return doc_path;
}

// Picks the newest launcher that points at this document and is named as a copy of it. A `fresh`
// of 0 switches the age limit off.
std::optional<QString> fresh_copy_link(const QString& doc_path, int fresh)
{
    const QString abs = norm_folder(doc_path);
    const QString raw = QFileInfo(abs).fileName();
    const QString name = link_display_name(raw);
    if (name.isEmpty() || !_has_any_copy_file())
        return std::nullopt;
    const LinkListing listing = desktop_links().value_or(LinkListing {});
    const QDateTime now = QDateTime::currentDateTime();
    std::optional<QDateTime> regular;
    std::optional<std::pair<QString, QDateTime>> best;
    for (const LinkEntry& entry : listing.entries) {
        if (link_doc_abs(entry.argv) != abs)
            continue;
        const auto created = platform::created_time(entry.path);
        if (!created)
            continue;
        const QString stem = link_stem(entry.path);
        if (stem == name || stem == raw) {
            // The oldest launcher with the plain name stands for the original when there are
            // several.
            if (!regular || *created < *regular)
                regular = *created;
            continue;
        }
        if (!_is_copy_stem(stem, name) && !_is_copy_stem(stem, raw))
            continue;
        if ((fresh != 0 && created->secsTo(now) > fresh) || written_here(entry.path))
            continue;
        if (!best || *created > best->second)
            best = std::pair { entry.path, *created };
    }
    // A copy cannot be older than what it was copied from: a plain launcher from 10:00 and a
    // copy-named one from 09:00 give nothing. Without a plain launcher the newest copy is taken as
    // it is.
    if (!best || (regular && best->second < *regular))
        return std::nullopt;
    return best->first;
}

namespace {

// One entry of name, modification time and size per launcher. Other files are left out so they
// cause no scan, and sorting makes the order of the folder listing irrelevant.
QString _desktop_signature()
{
    QStringList parts;
    for (const QString& desk : desktop_dirs()) {
        const auto names = platform::list_folder(desk);
        if (!names)
            continue;
        for (const QString& name : *names) {
            if (!is_launcher_name(name))
                continue;
            const QFileInfo info(QDir(desk).filePath(name));
            if (!info.exists())
                continue;
            parts << name + u'|' + QString::number(info.lastModified().toSecsSinceEpoch()) + u'|' +
                    QString::number(info.size());
        }
    }
    parts.sort();
    return parts.join(u'~');
}

void _orphan_watch_tick()
{
    const QString sig = _desktop_signature();
    // Before the first tick the stored value is unset, which equals no signature, not even the
    // empty one of a bare desktop.
    if (g_orphan_sig == sig)
        return;
    const bool first = !g_orphan_sig.has_value();
    g_orphan_sig = sig;
    // The first signature is only a baseline. Later, if a scan is already waiting, this change
    // needs none of its own, because the waiting one has yet to read the desktop.
    if (first || g_scan_queued.exchange(true))
        return;
    run_serial(&orphan_scan_job);
}

} // namespace

// Gives up with an empty list whenever the desktop cannot be read in full, since a launcher it
// failed to see would look like a deleted one.
QList<DoomedDoc> find_orphan_docs()
{
    const QStringList desks = desktop_dirs();
    if (desks.isEmpty())
        return {};
    QSet<QString> stems;
    for (const QString& desk : desks) {
        const auto names = platform::list_folder(desk);
        // One unreadable desktop folder ends the whole scan, not just its own share: its launchers
        // would otherwise count as gone.
        if (!QFileInfo(desk).isDir() || !names)
            return {};
        for (const QString& name : *names) {
            if (is_launcher_name(name))
                stems.insert(name.chopped(SUFFIX.size()));
        }
    }
    const QStringList docs = list_doc_names();
    // A shortcut by name that spares reading the launchers when each document has one named after
    // it. Once a single document lacks one, all of them are judged by where the launchers point.
    const bool any_suspect = std::any_of(docs.begin(), docs.end(),
                                         [&stems](const QString& d) { return !stems.contains(short_name_of(d)); });
    if (!any_suspect)
        return {};
    const auto listing = desktop_links();
    // A launcher that could not be read may be the one naming a document.
    if (!listing || !listing->complete)
        return {};
    QSet<QString> named;
    for (const LinkEntry& entry : listing->entries)
        named.insert(link_doc_abs(entry.argv));

    QList<DoomedDoc> doomed;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& name : docs) {
        const QString path = norm_folder(doc_dir_of_folder(name));
        if (named.contains(path))
            continue;
        // Read after the listing, so a rename noted before it is seen here.
        const QStringList olds = pending_chain(path).olds;
        // A launcher that still names an earlier path of a renamed document counts as this
        // document's own.
        if (std::any_of(olds.begin(), olds.end(), [&named](const QString& o) { return named.contains(o); }))
            continue;
        // Having no launcher is not enough: the document must have been seen with one before, so
        // one that never had any is left alone.
        if (!seen_with_link(path) || !icon_ok_is_ours(path, desks))
            continue;
        // An unknown creation time spares the document, as does an age below DOC_YOUNG_SECS, when
        // its launcher may not have been written yet.
        const auto created = platform::created_time(path);
        if (!created || created->secsTo(now) < DOC_YOUNG_SECS)
            continue;
        // Acted on once: the launcher's going is not news at the next change.
        forget_seen_link(path);
        doomed.append({ name, path });
    }
    return doomed;
}

namespace {

QStringList _orphan_hit(const QList<DoomedDoc>& doomed)
{
    // All windows are closed in a first pass, before any folder is moved, and each is marked as
    // discarded before close() so the closing code finds the mark. A failure here is logged and
    // the recycling still goes ahead.
    for (const DoomedDoc& d : doomed) {
        try {
            if (DocWindow* w = window_for(d.path)) {
                w->mark_discarded();
                w->close();
            }
        } catch (const std::exception& e) {
            log_error(QStringLiteral("关掉图标已删的单据窗口 ") + d.path, e);
        }
    }
    QStringList gone;
    for (const DoomedDoc& d : doomed) {
        // Successes are logged as well, which leaves a trace of documents removed without a
        // question. After a failure the folder stays, and as the scan has already forgotten its
        // launcher, the next desktop change does not bring it up again.
        if (recycle_path(d.path)) {
            gone << d.name;
            log_error(QStringLiteral("桌面图标没了，单据已移进回收站（窗口已关）：") + d.name);
        } else {
            log_error(QStringLiteral("清理没有图标的单据 ") + d.name);
        }
    }
    if (!gone.isEmpty())
        prune_icons();
    return gone;
}

} // namespace

} // namespace quote
