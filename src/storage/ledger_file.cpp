#include "storage/ledger_file.h"

#include "storage/db_sql.h"
#include "storage/paths.h"
#include "storage/schema.h"
#include "storage/value.h"
#include "platform/rename.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace storage {

namespace {

// SQLite counts every allocation under one mutex of the process, on which the
// threads of a pass reading the ledger would wait their turn; nothing here
// reads those counts. Set before the first connection, as SQLite requires.
[[maybe_unused]] const bool g_counts_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;

std::mutex g_ledger_mutex;
QString g_ledger = QString::fromUtf8(LEDGER_DEFAULT);

// round_money as an SQL function, so the recomputation at login rounds the way
// every other profit is rounded (SQLite's ROUND sends ties away from zero).
void sql_round_money(sqlite3_context* context, int, sqlite3_value** args)
{
    switch (sqlite3_value_numeric_type(args[0])) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        sqlite3_result_double(context, round_money(sqlite3_value_double(args[0])));
        break;
    default:
        sqlite3_result_null(context);
        break;
    }
}

// A money field the login's recomputation takes: a number, NULL, or a text
// (or blob) that is blank to SQLite's trim(), which strips spaces only.
bool clean_money(sqlite3_value* v)
{
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT || type == SQLITE_NULL)
        return true;
    const auto* bytes = static_cast<const char*>(type == SQLITE_BLOB ? sqlite3_value_blob(v)
                                                                      : static_cast<const void*>(sqlite3_value_text(v)));
    const int size = sqlite3_value_bytes(v);
    return std::all_of(bytes, bytes + size, [](char c) { return c == ' '; });
}

bool is_number(sqlite3_value* v)
{
    const int type = sqlite3_value_type(v);
    return type == SQLITE_INTEGER || type == SQLITE_FLOAT;
}

// a - b as SQLite's arithmetic has it: whole numbers stay whole unless the
// result overflows, then both sides count as reals.
struct SqlNumber {
    bool whole;
    qint64 i;
    double d;
    double real() const { return whole ? double(i) : d; }
};

SqlNumber sql_number(sqlite3_value* v)
{
    return sqlite3_value_type(v) == SQLITE_INTEGER ? SqlNumber { true, sqlite3_value_int64(v), 0 }
                                                   : SqlNumber { false, 0, sqlite3_value_double(v) };
}

SqlNumber sql_minus(const SqlNumber& a, const SqlNumber& b)
{
    qint64 out = 0;
    if (a.whole && b.whole && !__builtin_sub_overflow(a.i, b.i, &out))
        return { true, out, 0 };
    return { false, 0, a.real() - b.real() };
}

// profit_stale(channel_settle, customer_settle, other_fee, profit): whether
// the login's recomputation must write this record's profit. One call per
// record in place of the same test spelt out in SQL, which costs a large
// ledger more than the rest of the login; the written value still comes from
// the SQL expression.
void sql_profit_stale(sqlite3_context* context, int, sqlite3_value** args)
{
    sqlite3_value* channel = args[0];
    sqlite3_value* customer = args[1];
    sqlite3_value* fee = args[2];
    sqlite3_value* profit = args[3];
    if (!clean_money(channel) || !clean_money(customer) || !clean_money(fee)) {
        sqlite3_result_int(context, 0);
        return;
    }
    const int held = sqlite3_value_type(profit);
    if (held != SQLITE_NULL && held != SQLITE_FLOAT) {
        sqlite3_result_int(context, 1);
        return;
    }
    std::optional<double> wanted;
    if (is_number(customer) && is_number(channel)) {
        const SqlNumber diff = sql_minus(sql_number(channel), sql_number(customer));
        wanted = round_money(sql_minus(diff, is_number(fee) ? sql_number(fee) : SqlNumber { true, 0, 0 }).real());
        if (std::isnan(*wanted))
            wanted.reset(); // SQLite gives NULL for a NaN result
    }
    const bool same = held == SQLITE_NULL ? !wanted : wanted && *wanted == sqlite3_value_double(profit);
    sqlite3_result_int(context, same ? 0 : 1);
}
} // namespace

void add_profit_functions(SQLite::Database& db)
{
    db.createFunction("round_money", 1, true, nullptr, &sql_round_money);
    db.createFunction("profit_stale", 4, true, nullptr, &sql_profit_stale);
}

std::recursive_mutex& storage_mutex()
{
    static std::recursive_mutex m;
    return m;
}

QString set_ledger(const QString& name)
{
    // Only a bare file name in the program folder; "/" and "\" both separate,
    // so neither a path nor ".." can lead elsewhere.
    const QStringList parts = name.trimmed().split(QRegularExpression(QStringLiteral("[/\\\\]")));
    QString chosen = parts.isEmpty() ? QString() : parts.last().trimmed();
    if (chosen.isEmpty() || chosen == u"." || chosen == u"..")
        chosen = QString::fromUtf8(LEDGER_DEFAULT);
    std::lock_guard lock(g_ledger_mutex);
    g_ledger = chosen;
    return chosen;
}

QString ledger_name()
{
    std::lock_guard lock(g_ledger_mutex);
    return g_ledger;
}

QString db_file()
{
    return app_file(ledger_name());
}

SQLite::Database get_conn()
{
    return db_call([] {
        // A connection lives inside one call on one thread, so SQLite's own
        // per-call mutex is pure cost.
        return SQLite::Database(db_file().toStdString(),
                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                                BUSY_TIMEOUT_MS);
    });
}

namespace {

bool writable(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

// SQLite needs the folder too, for its journal. access() also tells a
// read-only mount or an immutable file, which stop even root.
bool ledger_writable()
{
    const QString file = db_file();
    return writable(APP_DIR()) && (!QFileInfo::exists(file) || writable(file));
}

} // namespace

bool is_damage_code(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

LedgerFault ledger_fault(const DbError& error)
{
    if (is_damage_code(error.code()))
        return LedgerFault::Damaged;
    switch (error.code()) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return LedgerFault::Locked;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return LedgerFault::ReadOnly;
    case SQLITE_CANTOPEN:
        return ledger_writable() ? LedgerFault::Other : LedgerFault::ReadOnly;
    default:
        return LedgerFault::Other;
    }
}

void open_ledger()
{
    // No bytes at all is what a failed copy or a sync tool leaves behind, not
    // a new ledger: SQLite would open it as empty books without a word.
    const QFileInfo file(db_file());
    if (file.isFile() && file.size() == 0)
        throw DbError("账本文件是空的（0 字节）", SQLITE_NOTADB);
    init_db();
    // A ledger whose profits are all in order changes no page at init_db,
    // so SQLite would let a write-protected one through until the first edit.
    if (!ledger_writable())
        throw DbError("attempt to write a readonly database", SQLITE_READONLY);
}

QString move_damaged_aside(const QString& name)
{
    StorageLock lock(storage_mutex());
    const QString from = app_file(name);
    const QString base = QFileInfo(name).completeBaseName() + QString::fromUtf8(DAMAGED_INFIX)
        + local_time_text(TIME_BACKUP);
    const QStringList tails { QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm") };
    for (int n = 1; n < 1000; ++n) {
        const QString aside = (n == 1 ? base : base + u'-' + QString::number(n)) + QStringLiteral(".db");
        if (std::any_of(tails.begin(), tails.end(), [&](const QString& t) { return QFileInfo::exists(app_file(aside + t)); }))
            continue;
        switch (platform::rename_no_replace(from, app_file(aside))) {
        case platform::RenameResult::Exists:
            continue;
        case platform::RenameResult::Failed:
            throw DbError((name + QStringLiteral(" 坏了，也挪不开：") + aside).toStdString());
        case platform::RenameResult::Done:
            break;
        }
        for (const QString& tail : tails) {
            if (!QFileInfo::exists(from + tail))
                continue;
            if (platform::rename_no_replace(from + tail, app_file(aside + tail)) != platform::RenameResult::Done)
                throw DbError((name + QStringLiteral(" 的日志文件挪不开：") + aside + tail).toStdString());
        }
        return aside;
    }
    throw DbError((name + QStringLiteral(" 坏了，找不到空着的名字把它挪开")).toStdString());
}

std::optional<QString> backup_db_file()
{
    StorageLock lock(storage_mutex());
    const QString source = db_file();
    if (!QFile::exists(source))
        return std::nullopt;

    QString base = ledger_name();
    if (base.endsWith(QStringLiteral(".db")))
        base.chop(3);
    const QString stem = base + QStringLiteral(".备份-") + local_time_text(TIME_BACKUP);
    // The name is taken by creating the file, so a copy made in the same second
    // (here or by another process) gets the next number instead of overwriting.
    QString target;
    for (int n = 1;; ++n) {
        target = app_file(n == 1 ? stem + QStringLiteral(".db") : QStringLiteral("%1-%2.db").arg(stem).arg(n));
        QFile reserve(target);
        if (reserve.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!reserve.exists())
            throw DbError(("无法创建备份文件：" + reserve.errorString()).toStdString());
    }

    try {
        db_call([&] {
            SQLite::Database src(source.toStdString(), SQLite::OPEN_READONLY, BUSY_TIMEOUT_MS);
            SQLite::Database dest(target.toStdString(), SQLite::OPEN_READWRITE, BUSY_TIMEOUT_MS);
            SQLite::Backup backup(dest, src);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
            for (;;) {
                const int rc = backup.executeStep(-1);
                if (rc == SQLITE_DONE)
                    break;
                if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                if (rc != SQLITE_OK)
                    throw DbError(sqlite3_errstr(rc), rc & 0xff);
            }
        });
    } catch (...) {
        QFile::remove(target);
        throw;
    }
    return target;
}

} // namespace storage
