#pragma once
// The calculator's stored states read straight from the settings file of an
// older version, for the move that takes all of them out of it: QSettings
// would turn every key of the file into a variant, one by one. Where this
// reader might read the file otherwise than QSettings, it refuses the whole
// file and the caller reads it through QSettings. It refuses a file that
// - begins with a byte-order mark, or is cut short while read;
// - holds a carriage return anywhere, comments included (QSettings ends a
//   line there; this reader ends lines at a line feed only);
// - has a section header that is not "[name]" with the name escaped as
//   QSettings escapes it, holds the group's section twice or a section below it;
// - has in the group's section a line other than key=value as QSettings writes
//   a text: the key escaped as QSettings escapes keys, the value plain or in
//   quotes round the whole of it, \" and \\ its only escapes, no control
//   character, no ",", ";" or "=" outside quotes, no blank at either end
//   outside quotes;
// - has elsewhere a line whose end it cannot be sure of (an open quote, a
//   backslash before a line break, a ";" after a key outside quotes), or a
//   key outside any section that names the group's section.
// A single value it reads but cannot vouch for ("@" forms of variants, a
// byte-order mark at its start, broken UTF-8) is refused alone: Unsure.

#include "platform/file_map.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mainwin {

class IniStates {
public:
    // The states of the keys "<group><id>/<side>" and "<group><id>/<line>/<side>"
    // (line 1 or more) in the file at `path`; `group` ends with "/" and its
    // first part is the file's section. None when the file holds anything
    // this reader is not sure to read as QSettings does; a missing file
    // holds no states.
    static std::optional<IniStates> read(const QString& path, const QString& group,
                                         const std::array<const char*, 2>& sides);

    enum class Found { Missing, Text, Unsure };
    // The stored text of one key, in UTF-8, made in `scratch` (where it
    // lives); Unsure when only QSettings can tell.
    Found text(qint64 record_id, int line, size_t side, std::string& scratch, std::string_view& out) const;
    bool cut() const { return m_file.cut(); }
    bool empty() const { return m_count == 0; }

private:
    struct Key {
        qint64 record_id;
        int line;
        int side;
        friend bool operator==(const Key&, const Key&) = default;
    };
    // One state: where its value is written in the file.
    struct Stored {
        Key key;
        const char* value; // none in a free slot
        uint32_t size;
    };
    class LineReader;

    const Stored* _find(const Key& key) const; // the key's slot, or the free one where it would go
    Stored* _slot(const Key& key);
    const Stored* _state(qint64 record_id, int line, size_t side) const; // none when not stored

    // The file, where the system keeps it.
    platform::FileMap m_file;
    // Open addressing by key (a pass looks up every record), a power of two
    // in size; a slot without text is free.
    std::unique_ptr<Stored[]> m_slots;
    size_t m_mask = 0;
    size_t m_count = 0;
};

} // namespace mainwin
