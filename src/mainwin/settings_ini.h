#pragma once
// The calculator's stored states read straight from the settings file, for a
// pass that needs all of them: QSettings would first turn every key of the
// file into a variant, one by one, on the caller's thread. This reader knows
// only the INI form that QSettings itself writes; a file holding anything else
// is refused whole, and a value it cannot vouch for is refused alone, so the
// caller reads those through QSettings.

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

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
    // The stored text of one key, in UTF-8; Unsure when only QSettings can tell.
    Found text(qint64 record_id, int line, size_t side, QByteArray& out) const;
    bool empty() const { return m_values.empty(); }

private:
    struct Key {
        qint64 record_id;
        int line;
        int side;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept
        {
            return std::hash<qint64>()(k.record_id * 64 + k.line * 2 + k.side) ^ (size_t(k.line) << 40);
        }
    };
    bool _take(QStringView key, qsizetype value_at, qsizetype value_end, const QString& stem,
               const std::array<const char*, 2>& sides);

    QByteArray m_data;
    // Key -> the stored value's bytes as written (quoted or not).
    std::unordered_map<Key, std::pair<qsizetype, qsizetype>, KeyHash> m_values;
};

} // namespace mainwin
