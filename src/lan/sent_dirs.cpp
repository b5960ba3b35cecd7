/*
 * Writes the "dirs" part of a reply, either as a whole id-to-path map or as the difference from
 * the map last sent. The held map, its version, its stamp and its readable sheets move together
 * under the mutex, so a later difference starts from what the version names. A request without a
 * version bypasses that state entirely.
 */
#include "lan/sent_dirs.h"

#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace lan {

namespace {

std::string fresh_version()
{
    // 16 zero-padded hex digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx",
                  static_cast<unsigned long long>(QRandomGenerator::global()->generate64()));
    return text;
}

void write_all(storage::CompactWriter& out, const storage::LedgerDirs& dirs)
{
    for (const storage::LedgerDirs::Entry& dir : dirs.entries) {
        out.key(dir.id);
        out.value_utf8(dirs.path(dir));
    }
}

// What changed from `before` to `now`, both by rising id: true when anything did.
bool write_changes(storage::CompactWriter& out, const storage::LedgerDirs& before, const storage::LedgerDirs& now)
{
    bool changed = false;
    auto old_it = before.entries.begin();
    auto new_it = now.entries.begin();
    while (old_it != before.entries.end() || new_it != now.entries.end()) {
        // A merge over two sorted lists: with 2, 5 before and 5 now, 2 < 5 means 2 is gone and is
        // written as null.
        if (new_it == now.entries.end() || (old_it != before.entries.end() && old_it->id < new_it->id)) {
            out.key(old_it->id);
            out.value(storage::ordered_json());
            ++old_it;
            changed = true;
            continue;
        }
        const bool added = old_it == before.entries.end() || new_it->id < old_it->id;
        if (added || before.path(*old_it) != now.path(*new_it)) {
            out.key(new_it->id);
            out.value_utf8(now.path(*new_it));
            changed = true;
        }
        if (!added)
            ++old_it;
        ++new_it;
    }
    return changed;
}

} // namespace

void SentDirs::reply(storage::CompactWriter& out, const std::optional<std::string>& since,
                     const storage::SheetSet& readable, const ReadLedger& read)
{
    if (!since) {
        // No stamp is passed, so the read has to bring the folders and the dereference below
        // holds.
        Read got = read(std::nullopt);
        out.key("dirs");
        out.open('{');
        write_all(out, *got.dirs);
        out.close('}');
        return;
    }
    std::lock_guard lock(m_mutex);
    const bool changes_only = !m_version.empty() && *since == m_version;
    // A whole map needs the folders themselves, so the stamp is offered only when changes will do.
    const bool same_scope = changes_only && m_stamp && m_readable == readable;
    Read got = read(same_scope ? m_stamp : std::nullopt);
    out.key("dirs");
    out.open('{');
    if (!got.dirs) {
        // Left unread: the ledger is as it was when the folders held were read.
    } else if (changes_only) {
        // Must run before m_dirs is replaced; with no difference the client's version stays valid.
        if (write_changes(out, m_dirs, *got.dirs))
            m_version = fresh_version();
        m_dirs = std::move(*got.dirs);
        m_stamp = got.stamp;
        m_readable = readable;
    } else {
        write_all(out, *got.dirs);
        m_version = fresh_version();
        m_dirs = std::move(*got.dirs);
        m_stamp = got.stamp;
        m_readable = readable;
    }
    out.close('}');
    out.key(DIRS_VERSION);
    out.value(QString::fromLatin1(m_version));
    if (changes_only) {
        out.key(DIRS_BASE);
        // m_version may already be the new one here, so the base comes from the request.
        out.value(QString::fromStdString(*since));
    }
}

} // namespace lan
