#pragma once
// The account registry "账号.db" of the local accounts, the naming of their
// ledger files, and the users table of the current ledger.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace storage {

inline constexpr const char* REG_NAME = "账号.db";
inline constexpr const char* LEDGER_PREFIX = "账本-";

struct AccountRow {
    qint64 id = 0;
    QString name;
    QString pwd;
    QString ledger;
    QString created;
};

struct AccountListRow {
    qint64 id = 0;
    QString name;
    QString ledger;
    QString created;
};

struct UserRow {
    qint64 id = 0;
    QString name;
    QString pwd;
    QString role;
    QString perms;
    QString sheets;
};

QString reg_file();
QString ledger_for(const QString& name, bool first);
QString unique_ledger_for(const QString& name, bool first);

// A registry that SQLite finds damaged (no database, cut short, malformed),
// or a database without the accounts table and its columns, is never deleted:
// it is moved aside ("账号.损坏-<time>.db", move_damaged_aside) and rebuilt by
// adopting the ledgers; moved_aside then receives the new name. A registry
// that is only locked or unreadable raises.
std::vector<AccountListRow> init_reg(QString* moved_aside = nullptr);
QStringList ledger_files();
void adopt_existing_ledgers();
std::vector<AccountListRow> reg_list();
std::optional<AccountRow> reg_get(const QString& name);
qint64 reg_add(const QString& name, const QString& pwd_hash, const QString& ledger);
int reg_set_pwd(const QString& name, const QString& pwd_hash);

// A registered account other than `name` whose attachment root ("<cleaned
// name>-资料") would be the same folder as that of `name`; such a new account
// is refused, so two accounts never share a root.
std::optional<QString> root_clash(const QString& name);

// What the registry remembers of a ledger's mark (ledger_mark.h): its id and
// generation as last seen; none for a ledger not seen yet.
struct RememberedMark {
    QString id;
    qint64 generation = 0;
};
std::optional<RememberedMark> reg_ledger_mark(const QString& ledger);
void reg_set_ledger_mark(const QString& ledger, const RememberedMark& mark);

std::vector<UserRow> fetch_users();
std::optional<UserRow> get_user(const QString& name);
qint64 add_user(const QString& name, const QString& pwd_hash, const QString& role,
                const QString& perms_text = QString(), const QString& sheets_text = QString());
void update_user_pwd(qint64 user_id, const QString& pwd_hash);
void update_user_perms(qint64 user_id, const QString& perms_text);
void update_user_sheets(qint64 user_id, const QString& sheets_text);
void rename_user(qint64 user_id, const QString& name);
void delete_user(qint64 user_id);
// Name, rights, readable sheets and, when given, a new password hash of one
// user in one commit, so a failed save leaves the row as it was.
void save_user(qint64 user_id, const QString& name, const std::optional<QString>& pwd_hash, const QString& perms_text,
               const QString& sheets_text);
std::optional<qint64> sync_master_row(const QString& name, const QString& pwd_hash,
                                      const QString& role = QString::fromLatin1("master"));

} // namespace storage
