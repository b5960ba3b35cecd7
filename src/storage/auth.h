#pragma once
// Who may do what: roles, the seven permissions, user-name and password rules,
// the stored text forms of permissions, readable sheets and password hashes,
// the login identity Session, and the remembered-password store.

#include <QString>

#include <array>
#include <climits>
#include <limits.h>
#include <set>
#include <utility>

// POSIX's <limits.h> defines NAME_MAX (the longest file name) as a macro, which
// would swallow the user-name limit below; its include guard keeps it from
// coming back once it is undefined here.
#ifdef NAME_MAX
#undef NAME_MAX
#endif

namespace storage {

inline constexpr const char* ROLE_MASTER = "master";
inline constexpr const char* ROLE_SUB = "sub";

inline constexpr const char* P_VIEW_PROFIT = "view_profit";
inline constexpr const char* P_SHEET_ADD = "sheet_add";
inline constexpr const char* P_SHEET_DEL = "sheet_del";
inline constexpr const char* P_SHEET_RENAME = "sheet_rename";
inline constexpr const char* P_SHEET_REORDER = "sheet_reorder";
inline constexpr const char* P_MOVE_ROW = "move_row";
inline constexpr const char* P_DEL_ROW = "del_row";

struct PermLabel {
    const char* key;
    const char* label;
};
inline constexpr std::array<PermLabel, 7> PERM_LABELS = { {
    { P_VIEW_PROFIT, "查看利润" },
    { P_SHEET_ADD, "增加页面" },
    { P_SHEET_DEL, "删除页面" },
    { P_SHEET_RENAME, "重命名页面" },
    { P_SHEET_REORDER, "编辑页面顺序" },
    { P_MOVE_ROW, "移动到其他页面" },
    { P_DEL_ROW, "删除选中" },
} };
inline constexpr std::array<const char*, 7> ALL_PERMS = {
    P_VIEW_PROFIT, P_SHEET_ADD, P_SHEET_DEL, P_SHEET_RENAME, P_SHEET_REORDER, P_MOVE_ROW, P_DEL_ROW
};

inline constexpr int NAME_MAX = 20;
inline constexpr int PWD_MIN = 4;
inline constexpr int PWD_MAX = 32;

using PermSet = std::set<QString>;
using SheetSet = std::set<qint64>;

QString perms_to_text(const PermSet& perms);
PermSet perms_from_text(const QString& text, const QString& role = QString::fromLatin1(ROLE_SUB));
QString sheets_to_text(const SheetSet& sheet_ids);
SheetSet sheets_from_text(const QString& text);

// (cleaned value, "") when valid, else ("", the Chinese message).
std::pair<QString, QString> check_username(const QString& name);
std::pair<QString, QString> check_password(const QString& pwd);

// A fresh 16-byte salt each time; "" (which never verifies) when the system
// gives no random bytes.
QString hash_password(const QString& pwd);
// Malformed texts and iteration counts outside 1 … 5 000 000 give false.
bool verify_password(const QString& pwd, const QString& stored);

class Session {
public:
    Session(const QString& name = QString(), const QString& role = QString::fromLatin1(ROLE_MASTER),
            const PermSet& perms = {}, const QString& token = QString(), const QString& server = QString(),
            const SheetSet& sheets = {});

    QString name;
    QString role;
    PermSet perms; // all seven for a master
    QString token;
    QString server;
    SheetSet sheets; // empty: every sheet

    bool is_master() const;
    bool can(const QString& perm) const;
    bool can_sheet(qint64 sheet_id) const;
    bool can_sheet(const QString& sheet_id) const; // a text that is no number gives false
};

// The remembered-password text of a password ("" on failure), and back ("" on
// any failure, a foreign or damaged text included).
QString save_secret(const QString& text);
QString load_secret(const QString& text);

} // namespace storage
