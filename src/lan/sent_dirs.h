#pragma once
// The folders a login's last "/api/records" reply named. A sheet switch of a
// large ledger would otherwise carry every record's folder each time: a
// client that names the version it holds ("dirs_since") gets only the
// folders that changed since, a removed one as null. A client that names
// none gets the whole map, as it always did, and nothing is kept for it.

#include "storage/attach_dirs.h"
#include "storage/json_text.h"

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
    // Writes "dirs" of the folders the login may read, then the versions
    // when the client asked by one (since given).
    void write(storage::CompactWriter& out, storage::LedgerDirs dirs, const std::optional<std::string>& since);

private:
    std::mutex m_mutex;
    std::string m_version; // "" until a map was sent
    storage::LedgerDirs m_dirs; // as last sent
};

} // namespace lan
