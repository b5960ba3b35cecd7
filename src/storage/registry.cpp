/*
 * Keeps the local accounts in a registry database of their own and edits the users table of the
 * database that get_conn() opens. Registry calls open a fresh connection through reg_conn(), and
 * writes to accounts or users first take storage_mutex(). init_reg() has to run before the other
 * account calls, because they expect the accounts table that it checks or creates. When that table
 * is empty, init_reg() fills it from the master users found in the ledger files on disk.
 * Afterwards the registry's password hash is the leading one, and sync_master_row() carries it
 * into the ledger.
 */
#include "storage/registry.h"

#include "storage/attach.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/paths.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <set>

namespace storage {

namespace {

// Milliseconds SQLite waits for another connection's lock before a call fails as busy.
constexpr int BUSY_MS = 5000;
constexpr const char* LEDGER_EXT = ".db";

// UNIQUE makes a second insert of the same name fail with an exception, and AUTOINCREMENT keeps
// the id of a deleted account from being given out again.
constexpr const char* ACCOUNTS_SCHEMA = "CREATE TABLE IF NOT EXISTS accounts ("
                                        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                        "name TEXT NOT NULL UNIQUE, "
                                        "pwd TEXT NOT NULL, "
                                        "ledger TEXT NOT NULL, "
                                        "created TEXT)";

// The columns registry_empty() insists on. Keep them in step with ACCOUNTS_SCHEMA: CREATE TABLE IF
// NOT EXISTS leaves an existing table as it is, so a missing column would not be added.
constexpr const char* ACCOUNT_COLUMNS[] = { "id", "name", "pwd", "ledger", "created" };

// OPEN_CREATE makes an empty file where none exists, so a caller that must not create the registry
// has to test for the file before calling this.
SQLite::Database reg_conn()
{
    return SQLite::Database(reg_file().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, BUSY_MS);
}

// A NULL column comes out as an empty text, because getText() falls back to "". No length is
// passed, so the text ends at its first zero byte.
QString text_of(const SQLite::Column& c)
{
    return QString::fromUtf8(c.getText());
}

void bind_text(SQLite::Statement& q, int index, const QString& text)
{
    q.bind(index, text.toStdString());
}

// Reads by position: the statement must select id, name, pwd, role, perms, sheets in just this
// order and stand on a row.
UserRow user_of(const SQLite::Statement& q)
{
    return UserRow { q.getColumn(0).getInt64(), text_of(q.getColumn(1)), text_of(q.getColumn(2)),
                     text_of(q.getColumn(3)), text_of(q.getColumn(4)), text_of(q.getColumn(5)) };
}

bool registered(SQLite::Database& reg, const QString& name)
{
    SQLite::Statement q(reg, "SELECT 1 FROM accounts WHERE name = ?");
    bind_text(q, 1, name);
    return q.executeStep();
}

// Runs on the caller's connection, so it joins a transaction the caller has open there, as in
// adopt_existing_ledgers(). The row id belongs to this connection, so an insert made elsewhere at
// the same time cannot change the result.
qint64 insert_account(SQLite::Database& reg, const QString& name, const QString& pwd_hash, const QString& ledger)
{
    SQLite::Statement q(reg, "INSERT INTO accounts (name, pwd, ledger, created) VALUES (?, ?, ?, ?)");
    bind_text(q, 1, name);
    bind_text(q, 2, pwd_hash);
    bind_text(q, 3, ledger);
    bind_text(q, 4, local_time_text(TIME_READABLE));
    q.exec();
    return reg.getLastInsertRowid();
}

struct LedgerMaster {
    QString name;
    QString pwd;
};

// Read-only, so adopting a ledger never writes to it (a file that is no ledger,
// or one that is locked or holds a hot journal, simply gives nothing).
std::optional<LedgerMaster> ledger_master(const QString& file)
{
    try {
        SQLite::Database db(app_file(file).toStdString(), SQLite::OPEN_READONLY, BUSY_MS);
        // With several masters in one ledger, the one with the lowest id stands for it.
        SQLite::Statement q(db, "SELECT name, pwd FROM users WHERE role = 'master' ORDER BY id LIMIT 1");
        if (!q.executeStep())
            return std::nullopt;
        return LedgerMaster { text_of(q.getColumn(0)), text_of(q.getColumn(1)) };
    } catch (const SQLite::Exception&) {
        return std::nullopt;
    }
}

// The password hash is left out, so a list of accounts can be passed around without it.
std::vector<AccountListRow> list_accounts(SQLite::Database& reg)
{
    std::vector<AccountListRow> out;
    SQLite::Statement q(reg, "SELECT id, name, ledger, created FROM accounts ORDER BY id");
    while (q.executeStep())
        out.push_back({ q.getColumn(0).getInt64(), text_of(q.getColumn(1)), text_of(q.getColumn(2)),
                        text_of(q.getColumn(3)) });
    return out;
}

constexpr const char* MARKS_SCHEMA = "CREATE TABLE IF NOT EXISTS ledger_marks (ledger TEXT PRIMARY KEY, "
                                     "mark TEXT NOT NULL, generation INTEGER NOT NULL)";

} // namespace

// Gives none in three cases: no registry file, no ledger_marks table yet, or no row for this
// ledger. The table is made by the first reg_set_ledger_mark() that gets past its checks.
std::optional<RememberedMark> reg_ledger_mark(const QString& ledger)
{
    // Never made here: an empty registry file would count as damaged.
    if (!QFileInfo::exists(reg_file()))
        return std::nullopt;
    return db_call([&]() -> std::optional<RememberedMark> {
        SQLite::Database reg = reg_conn();
        if (!reg.tableExists("ledger_marks"))
            return std::nullopt;
        SQLite::Statement q(reg, "SELECT mark, generation FROM ledger_marks WHERE ledger = ?");
        bind_text(q, 1, ledger);
        if (!q.executeStep())
            return std::nullopt;
        return RememberedMark { text_of(q.getColumn(0)), q.getColumn(1).getInt64() };
    });
}

// Does nothing, and reports nothing, when the registry file or its accounts table is absent.
void reg_set_ledger_mark(const QString& ledger, const RememberedMark& mark)
{
    if (!QFileInfo::exists(reg_file()))
        return;
    db_call([&] {
        SQLite::Database reg = reg_conn();
        SQLite::Transaction tx(reg);
        // Creating ledger_marks in a database without accounts would leave it non-empty but with
        // no accounts table, which registry_empty() treats as damage. Returning here rolls the
        // transaction back with nothing written.
        if (!reg.tableExists("accounts"))
            return;
        reg.exec(MARKS_SCHEMA);
        // Prepared after MARKS_SCHEMA has run, since preparing needs the table. A ledger keeps a
        // single row: storing generation 3 and then 4 leaves one row holding 4.
        SQLite::Statement q(reg, "INSERT INTO ledger_marks (ledger, mark, generation) VALUES (?, ?, ?) "
                                 "ON CONFLICT (ledger) DO UPDATE SET mark = excluded.mark, generation = excluded.generation");
        bind_text(q, 1, ledger);
        bind_text(q, 2, mark.id);
        q.bind(3, int64_t(mark.generation));
        q.exec();
        tx.commit();
    });
}

QString reg_file()
{
    return app_file(QString::fromUtf8(REG_NAME));
}

// The first account gets the default file whatever its name is. Different names may be cleaned to
// the same part, so the result can repeat; unique_ledger_for() is the variant that looks for names
// in use.
QString ledger_for(const QString& name, bool first)
{
    if (first)
        return QString::fromLatin1(LEDGER_DEFAULT);
    QString part = clean_name_part(Value(name));
    if (part.isEmpty())
        part = QString::fromUtf8(UNNAMED_ACCOUNT);
    return QString::fromUtf8(LEDGER_PREFIX) + part + QLatin1String(LEDGER_EXT);
}

QString unique_ledger_for(const QString& name, bool first)
{
    if (first)
        return QString::fromLatin1(LEDGER_DEFAULT);
    // Registered names count as used even when their file is not on disk, so a new account cannot
    // be given the ledger of an account whose file is absent for now.
    const std::set<QString> used = db_call([] {
        std::set<QString> out;
        auto reg = reg_conn();
        SQLite::Statement q(reg, "SELECT ledger FROM accounts");
        while (q.executeStep())
            out.insert(text_of(q.getColumn(0)));
        return out;
    });
    const QString base = ledger_for(name, false);
    const QString stem = base.chopped(int(qstrlen(LEDGER_EXT)));
    QString candidate = base;
    // A taken base name is followed by "-2", then "-3" and so on before the extension, until a
    // name is neither registered nor on disk. The name is only picked here; no file or row is
    // made.
    for (int n = 2; used.count(candidate) || QFileInfo::exists(app_file(candidate)); ++n)
        candidate = stem + u'-' + QString::number(n) + QLatin1String(LEDGER_EXT);
    return candidate;
}

// The order matters to adoption: the default ledger comes first and the others follow sorted by
// name, so account ids are handed out in that order and the earlier file wins when two share a
// master name.
QStringList ledger_files()
{
    QStringList out;
    const QString def = QString::fromLatin1(LEDGER_DEFAULT);
    if (QFileInfo(app_file(def)).isFile())
        out << def;
    const QString prefix = QString::fromUtf8(LEDGER_PREFIX);
    QStringList later;
    // Hidden is asked for as well, as a ledger file carrying that attribute would otherwise be
    // left out.
    for (const QFileInfo& fi : QDir(APP_DIR()).entryInfoList(QDir::Files | QDir::Hidden)) {
        const QString n = fi.fileName();
        if (n.startsWith(prefix) && n.endsWith(QLatin1String(LEDGER_EXT)))
            later << n;
    }
    std::sort(later.begin(), later.end());
    return out + later;
}

// init_reg() calls this while holding the same lock, so storage_mutex() must allow its owner to
// lock it again.
void adopt_existing_ledgers()
{
    StorageLock lock(storage_mutex());
    db_call([] {
        auto reg = reg_conn();
        reg.exec(ACCOUNTS_SCHEMA);
        // One writer at a time: two starts adopting at once must not both register.
        SQLite::Transaction tx(reg, SQLite::TransactionBehavior::IMMEDIATE);
        for (const QString& file : ledger_files()) {
            const auto master = ledger_master(file);
            // The registry is asked again for each file, and rows inserted earlier in this loop
            // are already visible on this connection. Two ledgers with the same master name
            // therefore give one account, tied to the first file. The blank test trims the name,
            // but it is stored untrimmed.
            if (!master || master->name.trimmed().isEmpty() || registered(reg, master->name))
                continue;
            insert_account(reg, master->name, master->pwd, file);
        }
        // An exception before this point rolls back the whole adoption, so the registry stays
        // empty and the next init_reg() tries again.
        tx.commit();
    });
}

namespace {

// Tells init_reg() that the file is to be replaced. It stands beside SQLite::Exception under
// std::runtime_error, not below it, so the catch in registry_empty() lets it pass.
class RegistryDamaged : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the registry holds no account yet; a damaged file raises RegistryDamaged.
bool registry_empty()
{
    try {
        auto reg = reg_conn();
        // quick_check gives the single row "ok" for a sound file and a description of the trouble
        // otherwise. It skips comparing indexes with their tables, which keeps it quicker than
        // integrity_check.
        const std::string check = reg.execAndGet("PRAGMA quick_check").getString();
        if (check != "ok")
            throw RegistryDamaged(check);
        // A real database that is no registry of ours would only fail later,
        // at the first account made or listed.
        const std::set<std::string> columns = table_columns(reg, "accounts");
        // No accounts table is fine in a database with nothing in it, such as one reg_conn() has
        // just created. With other tables present it is a foreign database. Additional columns in
        // accounts are accepted.
        if (columns.empty()) {
            if (reg.execAndGet("SELECT COUNT(*) FROM sqlite_master").getInt64() != 0)
                throw RegistryDamaged("no accounts table");
        } else {
            for (const char* column : ACCOUNT_COLUMNS)
                if (!columns.count(column))
                    throw RegistryDamaged(std::string("no column ") + column);
        }
        reg.exec(ACCOUNTS_SCHEMA);
        return reg.execAndGet("SELECT COUNT(*) FROM accounts").getInt64() == 0;
    } catch (const SQLite::Exception& e) {
        // Only codes that is_damage_code() accepts lead to the file being moved; other errors
        // leave it in place and surface as DbError. The mask cuts an extended code to its primary
        // one, for instance 517 to 5 (busy).
        if (is_damage_code(e.getErrorCode()) || is_damage_code(e.getExtendedErrorCode()))
            throw RegistryDamaged(e.what());
        throw DbError(e.what(), e.getErrorCode() & 0xff);
    }
}

} // namespace

std::vector<AccountListRow> init_reg(QString* moved_aside)
{
    StorageLock lock(storage_mutex());
    bool empty = false;
    try {
        empty = registry_empty();
    } catch (const RegistryDamaged&) {
        // By now the connection opened in registry_empty() has been closed by the unwinding, so
        // the file can be renamed. The second registry_empty() call then works on a new file, and
        // damage found there is not caught again.
        const QString aside = move_damaged_aside(QString::fromUtf8(REG_NAME));
        if (moved_aside)
            *moved_aside = aside;
        empty = registry_empty();
    }
    // Ledgers are adopted only into an empty registry; once one account exists, a ledger file
    // copied in later is not picked up here.
    if (empty)
        adopt_existing_ledgers();
    return reg_list();
}

std::vector<AccountListRow> reg_list()
{
    return db_call([] {
        auto reg = reg_conn();
        return list_accounts(reg);
    });
}

std::optional<AccountRow> reg_get(const QString& name)
{
    return db_call([&]() -> std::optional<AccountRow> {
        auto reg = reg_conn();
        SQLite::Statement q(reg, "SELECT id, name, pwd, ledger, created FROM accounts WHERE name = ?");
        bind_text(q, 1, name);
        if (!q.executeStep())
            return std::nullopt;
        return AccountRow { q.getColumn(0).getInt64(), text_of(q.getColumn(1)), text_of(q.getColumn(2)),
                            text_of(q.getColumn(3)), text_of(q.getColumn(4)) };
    });
}

// Inserts without asking root_clash(), so a caller that needs separate attachment folders has to
// ask first. A name already registered raises through the UNIQUE constraint.
qint64 reg_add(const QString& name, const QString& pwd_hash, const QString& ledger)
{
    StorageLock lock(storage_mutex());
    return db_call([&] {
        auto reg = reg_conn();
        return insert_account(reg, name, pwd_hash, ledger);
    });
}

// Returns the number of rows changed: 1, or 0 when no account has this name. The copy in the
// ledger is not touched here.
int reg_set_pwd(const QString& name, const QString& pwd_hash)
{
    StorageLock lock(storage_mutex());
    return db_call([&] {
        auto reg = reg_conn();
        SQLite::Statement q(reg, "UPDATE accounts SET pwd = ? WHERE name = ?");
        bind_text(q, 1, pwd_hash);
        bind_text(q, 2, name);
        return q.exec();
    });
}

// Compares the folder names and not the account names, since two different names can lead to one
// folder. The account itself is skipped, so an existing one can be checked too; the first clash in
// id order is returned.
std::optional<QString> root_clash(const QString& name)
{
    const QString mine = dir_name(name);
    for (const AccountListRow& acc : reg_list()) {
        if (acc.name != name && dir_name(acc.name) == mine)
            return acc.name;
    }
    return std::nullopt;
}

std::vector<UserRow> fetch_users()
{
    return db_call([] {
        std::vector<UserRow> out;
        auto db = get_conn();
        SQLite::Statement q(db, "SELECT id, name, pwd, role, perms, sheets FROM users ORDER BY id");
        while (q.executeStep())
            out.push_back(user_of(q));
        return out;
    });
}

std::optional<UserRow> get_user(const QString& name)
{
    return db_call([&]() -> std::optional<UserRow> {
        auto db = get_conn();
        SQLite::Statement q(db, "SELECT id, name, pwd, role, perms, sheets FROM users WHERE name = ?");
        bind_text(q, 1, name);
        if (!q.executeStep())
            return std::nullopt;
        return user_of(q);
    });
}

qint64 add_user(const QString& name, const QString& pwd_hash, const QString& role, const QString& perms_text,
                const QString& sheets_text)
{
    StorageLock lock(storage_mutex());
    return db_call([&] {
        auto db = get_conn();
        SQLite::Statement q(db, "INSERT INTO users (name, pwd, role, perms, sheets) VALUES (?, ?, ?, ?, ?)");
        bind_text(q, 1, name);
        bind_text(q, 2, pwd_hash);
        bind_text(q, 3, role);
        bind_text(q, 4, perms_text);
        bind_text(q, 5, sheets_text);
        q.exec();
        return qint64(db.getLastInsertRowid());
    });
}

namespace {

// The column name is one of our own literals, never taken from input.
void update_user_text(qint64 user_id, const char* column, const QString& value)
{
    StorageLock lock(storage_mutex());
    db_call([&] {
        auto db = get_conn();
        // SQL cannot bind a column name, so it is joined into the text, while the value and the id
        // stay bound. An unknown id changes no row and raises nothing.
        SQLite::Statement q(db, std::string("UPDATE users SET ") + column + " = ? WHERE id = ?");
        bind_text(q, 1, value);
        q.bind(2, static_cast<int64_t>(user_id));
        q.exec();
    });
}

} // namespace

void update_user_pwd(qint64 user_id, const QString& pwd_hash)
{
    update_user_text(user_id, "pwd", pwd_hash);
}

void update_user_perms(qint64 user_id, const QString& perms_text)
{
    update_user_text(user_id, "perms", perms_text);
}

void update_user_sheets(qint64 user_id, const QString& sheets_text)
{
    update_user_text(user_id, "sheets", sheets_text);
}

void rename_user(qint64 user_id, const QString& name)
{
    update_user_text(user_id, "name", name);
}

void delete_user(qint64 user_id)
{
    StorageLock lock(storage_mutex());
    db_call([&] {
        auto db = get_conn();
        SQLite::Statement q(db, "DELETE FROM users WHERE id = ?");
        q.bind(1, static_cast<int64_t>(user_id));
        q.exec();
    });
}

// Ensures the ledger has a user for the account and returns its id. A missing name is inserted
// with empty perms and sheets; a user with the same role gets the given hash if it differs; a user
// with another role gives none and stays unchanged.
std::optional<qint64> sync_master_row(const QString& name, const QString& pwd_hash, const QString& role)
{
    StorageLock lock(storage_mutex());
    return db_call([&]() -> std::optional<qint64> {
        auto db = get_conn();
        // IMMEDIATE takes the write lock before the lookup, so no other connection can add the
        // same name between the SELECT and the INSERT.
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement find(db, "SELECT id, role, pwd FROM users WHERE name = ?");
        bind_text(find, 1, name);
        if (!find.executeStep()) {
            SQLite::Statement add(db, "INSERT INTO users (name, pwd, role, perms, sheets) VALUES (?, ?, ?, '', '')");
            bind_text(add, 1, name);
            bind_text(add, 2, pwd_hash);
            bind_text(add, 3, role);
            add.exec();
            const qint64 id = db.getLastInsertRowid();
            tx.commit();
            return id;
        }
        const qint64 id = find.getColumn(0).getInt64();
        const QString stored_role = text_of(find.getColumn(1));
        const QString stored_pwd = text_of(find.getColumn(2));
        // The columns were copied out above because the row is gone after the reset, which also
        // ends the read before the update and the commit.
        find.reset();
        if (stored_role != role)
            return std::nullopt;
        // The registry is the truth; the ledger's copy of the hash follows it.
        if (stored_pwd != pwd_hash) {
            SQLite::Statement set(db, "UPDATE users SET pwd = ? WHERE id = ?");
            bind_text(set, 1, pwd_hash);
            set.bind(2, static_cast<int64_t>(id));
            set.exec();
        }
        tx.commit();
        return id;
    });
}

void save_user(qint64 user_id, const QString& name, const std::optional<QString>& pwd_hash, const QString& perms_text,
               const QString& sheets_text)
{
    StorageLock lock(storage_mutex());
    db_call([&] {
        auto db = get_conn();
        SQLite::Transaction tx(db, SQLite::TransactionBehavior::IMMEDIATE);
        // Without a new hash the stored one stays, so editing rights or a name needs no password.
        // Both updates sit in one transaction, and a failure in the second also undoes the first.
        if (pwd_hash) {
            SQLite::Statement q(db, "UPDATE users SET pwd = ? WHERE id = ?");
            bind_text(q, 1, *pwd_hash);
            q.bind(2, static_cast<int64_t>(user_id));
            q.exec();
        }
        SQLite::Statement q(db, "UPDATE users SET name = ?, perms = ?, sheets = ? WHERE id = ?");
        bind_text(q, 1, name);
        bind_text(q, 2, perms_text);
        bind_text(q, 3, sheets_text);
        q.bind(4, static_cast<int64_t>(user_id));
        q.exec();
        tx.commit();
    });
}

} // namespace storage
