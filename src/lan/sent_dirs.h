#pragma once
// The folders a login's last "/api/records" reply named. A sheet switch of a
// large ledger would otherwise carry every record's folder each time: a
// client that names the version it holds ("dirs_since") gets only the
// folders that changed since, a removed one as null. A client that names
// none gets the whole map, as it always did, and nothing is kept for it.
// While nothing was committed to the ledger since the folders held were
// read, for the same readable sheets, they are not read again.

#include "storage/attach_dirs.h"
#include "storage/auth.h"
#include "storage/json_text.h"
#include "storage/kept_counts.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace lan {

// The query key a client sends with the version it holds; any text that is
// no version of this login's (a client holding none sends "0") gets the whole map.
inline constexpr const char* DIRS_SINCE = "dirs_since";
// The reply's members: the version its "dirs" bring the client to, and, when
// "dirs" holds the changes only, the version they apply to.
inline constexpr const char* DIRS_VERSION = "dirs_version";
inline constexpr const char* DIRS_BASE = "dirs_since";

class SentDirs {
public:
    // What a reply's read of the ledger brings: the folders the login may
    // read, none when the read left them unread, and the ledger as it saw it.
    struct Read {
        std::optional<storage::LedgerDirs> dirs;
        std::optional<storage::LedgerStamp> stamp;
    };
    // `unchanged`: the ledger as it was when the folders held were read, when
    // they need not be read again while it still is; for no other stamp may
    // the read leave them unread.
    using ReadLedger = std::function<Read(const std::optional<storage::LedgerStamp>& unchanged)>;

    // Reads the ledger, then writes "dirs" of the folders the login may read
    // (`readable`: its sheets, empty for every one) and the versions when the
    // client asked by one (since given). One reply of a login at a time, so
    // that what is kept stays what the read saw.
    void reply(storage::CompactWriter& out, const std::optional<std::string>& since, const storage::SheetSet& readable,
               const ReadLedger& read);

private:
    std::mutex m_mutex;
    std::string m_version; // "" until a map was sent
    storage::LedgerDirs m_dirs; // as last sent
    std::optional<storage::LedgerStamp> m_stamp; // the ledger they were read from
    storage::SheetSet m_readable; // the sheets they were read for
};

} // namespace lan
