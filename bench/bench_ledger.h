#pragma once
// Generated ledgers for the benchmarks: records and sheets written straight in
// bulk into the current ledger of a program folder the caller has set up, and
// a heavy user's ledger after a few years, made as the program makes it.

#include "calc/calc_state.h"
#include "mainwin/calc_link.h"
#include "mainwin/columns.h"
#include "mainwin/lan_switch.h"
#include "mainwin/login_dialog.h"
#include "mainwin/main_window.h"
#include "mainwin/settings.h"
#include "mainwin/sheet_bar.h"
#include "storage/attach.h"
#include "storage/attach_dirs.h"
#include "storage/columns.h"
#include "storage/db_sql.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/info_sync.h"
#include "storage/json_text.h"
#include "storage/ledger_file.h"
#include "storage/lines.h"
#include "storage/paths.h"
#include "storage/schema.h"
#include "storage/value.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFile>
#include <QSize>
#include <QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace bench {

// A heavy user's ledger: this many records by default, in this many sheets.
inline constexpr int HEAVY_RECORDS = 100000;
inline constexpr int HEAVY_SHEETS = 20;
// Calculator states on both sides of every STATE_EVERY-th record, order lines
// on every LINES_EVERY-th, a photo of PHOTO_BYTES in every PHOTO_EVERY-th folder.
inline constexpr int STATE_EVERY = 10;
inline constexpr int LINES_EVERY = 20;
inline constexpr int PHOTO_EVERY = 4;
inline constexpr int PHOTO_BYTES = 24 * 1024;
// The size of the one big sheet a benchmark may ask the heavy ledger for.
inline constexpr int BIG_SHEET_RECORDS = 20000;
// Three records in ten are of this vehicle type; a remark of REMARK_RENEWAL on
// every third record without a two-line remark; a row colour on every seventh
// record, cell colours on every twentieth.
inline constexpr const char* TRUCK = "货车";
inline constexpr const char* REMARK_RENEWAL = "续保客户，记得提前一个月联系";

// The program folder `dir` with a fresh default ledger, `account` logged in.
inline void open_ledger(const QString& dir, const QString& account = QStringLiteral("测速"))
{
    storage::override_app_dir(dir);
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    storage::set_account(account);
}

// Sheets 1..sheets named 页面1 …, in place of whatever sheets there were.
inline void generate_sheets(SQLite::Database& db, int sheets)
{
    db.exec("DELETE FROM sheets");
    SQLite::Statement sheet(db, "INSERT INTO sheets (id, name, page_no) VALUES (?, ?, ?)");
    for (int s = 1; s <= sheets; ++s) {
        sheet.bind(1, s);
        sheet.bind(2, QStringLiteral("页面%1").arg(s).toStdString());
        sheet.bind(3, s);
        sheet.exec();
        sheet.reset();
    }
}

// records spread over sheets 1..sheets in turn, every record with a folder
// path (no folder on disk).
inline void generate_ledger(int records, int sheets)
{
    using namespace storage;

    SQLite::Database db = get_conn();
    SQLite::Transaction tx(db);
    generate_sheets(db, sheets);
    SQLite::Statement row(db,
                          "INSERT INTO records (id, record_date, customer, plate_no, vehicle_type, channel, "
                          "insurance_company, channel_settle, customer_settle, profit, remark, sheet_id, attach_dir) "
                          "VALUES (?, ?, ?, ?, '家用车', '平安', '人保', ?, ?, ?, ?, ?, ?)");
    for (qint64 id = 1; id <= records; ++id) {
        const int month = int(id % 12) + 1;
        const double company = 300.0 + double(id % 97);
        const double customer = 200.0 + double(id % 13);
        row.bind(1, int64_t(id));
        row.bind(2, QStringLiteral("2026-%1-1").arg(month).toStdString());
        row.bind(3, QStringLiteral("客户%1").arg(id).toStdString());
        row.bind(4, QStringLiteral("鲁B%1").arg(id).toStdString());
        row.bind(5, company);
        row.bind(6, customer);
        row.bind(7, round_money(company - customer));
        row.bind(8, QStringLiteral("第 %1 条的备注").arg(id).toStdString());
        row.bind(9, int64_t((id - 1) % sheets + 1));
        row.bind(10, QStringLiteral("2026-%1月/2026-%1-01-客户%2-鲁B%2").arg(month, 2, 10, QChar(u'0')).arg(id).toStdString());
        row.exec();
        row.reset();
    }
    tx.commit();
}

// The sheet of record `id`: the first `big_sheet` records fill sheet 1 and
// the rest go over the others in turn; with no big sheet all go in turn.
inline int sheet_of(qint64 id, int sheets, int big_sheet)
{
    if (big_sheet <= 0 || sheets < 2)
        return int(1 + id % sheets);
    return id <= big_sheet ? 1 : int(2 + (id - big_sheet - 1) % (sheets - 1));
}

// Records as an older program left them: fields, money, colours and remarks
// (every fifth over two lines), no folder paths; spread over sheets
// 1..sheets (see sheet_of). Order lines on every LINES_EVERY-th record: two
// lines, their sums in the record's own columns, as the program stores them.
inline void generate_records_without_folders(int records, int sheets = HEAVY_SHEETS, int big_sheet = 0)
{
    using namespace storage;

    SQLite::Database db = get_conn();
    SQLite::Transaction tx(db);
    generate_sheets(db, sheets);
    SQLite::Statement row(db,
        "INSERT INTO records (record_date, customer, plate_no, vehicle_type, channel, insurance_company, "
        "channel_settle, customer_settle, other_fee, profit, remark, sheet_id, lines, row_color, cell_colors) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (int id = 1; id <= records; ++id) {
        const double company = 300.0 + double(id % 97);
        const double customer = 200.0 + double(id % 13);
        std::array<Value, 6> derived { Value(QStringLiteral("平安")), Value(QStringLiteral("人保")), Value(company),
                                       Value(customer), Value(), round_money(company - customer) };
        Value lines;
        if (id % LINES_EVERY == 0) {
            std::vector<OrderLine> given(2);
            for (int n = 0; n < 2; ++n) {
                given[size_t(n)][0] = Value(n ? QStringLiteral("太保渠道") : QStringLiteral("平安"));
                given[size_t(n)][1] = Value(n ? QStringLiteral("太平洋") : QStringLiteral("人保"));
                given[size_t(n)][2] = Value(company + 100.0 * n);
                given[size_t(n)][3] = Value(customer + 50.0 * n);
                given[size_t(n)][4] = n ? Value(12.5) : Value();
            }
            const std::vector<OrderLine> normal = normalize_lines(given);
            if (const auto sums = derive_lines(normal))
                derived = sums->values;
            lines = lines_text(normal);
        }
        row.bind(1, QStringLiteral("2026-%1-%2").arg(id % 12 + 1).arg(id % 28 + 1).toStdString());
        row.bind(2, QStringLiteral("客户%1").arg(id % 3000).toStdString());
        row.bind(3, QStringLiteral("鲁B%1").arg(10000 + id).toStdString());
        row.bind(4, id % 10 < 3 ? TRUCK : "家用车");
        for (int i = 0; i < 6; ++i)
            bind_value(row, 5 + i, derived[size_t(i)]);
        row.bind(11, id % 5 == 0 ? "第一行\n第二行" : id % 3 == 0 ? REMARK_RENEWAL : "");
        row.bind(12, sheet_of(id, sheets, big_sheet));
        bind_value(row, 13, lines);
        if (id % 7 == 0)
            row.bind(14, "#ffe4e1");
        else
            row.bind(14);
        if (id % 20 == 0)
            row.bind(15, "{\"customer\": \"#ffcdd2\", \"remark\": \"#bbdefb\"}");
        else
            row.bind(15);
        row.exec();
        row.reset();
    }
    tx.commit();
}

// A state as the calculator saves it, its own on every record: amounts,
// rates, a hand-edited rebate now and then, the tax mode and the note vary,
// so no two records render alike.
inline QString varied_state(qint64 id, bool company)
{
    const auto text = [](double v) { return QString::number(v, 'f', v == std::floor(v) ? 0 : 2); };
    const double qiang = 900 + double(id % 400);
    const double shangye = 2000 + double(id) * 1.5;
    const double rate = company ? 25 + double(id % 7) : 18 + double(id % 5);
    const bool manual = id % 9 == 0;
    calc::CalcState rows = calc::CalcState::object();
    rows["qiang"] = { { "amount", text(qiang).toStdString() }, { "rate", "4" }, { "comm", "" }, { "manual", false } };
    rows["cheshui"] = { { "amount", text(double(300 + id % 60)).toStdString() } };
    rows["shangye"] = { { "amount", text(shangye).toStdString() },
                        { "rate", text(rate).toStdString() },
                        { "comm", manual ? text(double(100 + id % 50)).toStdString() : "" },
                        { "manual", manual } };
    if (id % 3 == 0)
        rows["feiche"] = { { "amount", text(double(100 + id % 200)).toStdString() }, { "rate", "30" }, { "comm", "" }, { "manual", false } };
    rows["red"] = { { "amount", id % 4 == 0 ? text(double(50 + id % 100)).toStdString() : "" } };
    calc::CalcState state = calc::CalcState::object();
    state["tax"] = id % 5 == 0 ? calc::TAX_DEDUCT : calc::TAX_NONE;
    state["rows"] = rows;
    state["note"] = QStringLiteral("车主：客户%1，鲁B%1").arg(id).toStdString();
    return storage::compact_json_text(state);
}

// Calculator states on both sides of every STATE_EVERY-th record of ids
// 1..records (of a record with lines, on its first line), stored in the
// ledger in one write.
inline void generate_states(int records)
{
    storage::CalcStateRows states;
    for (qint64 id = STATE_EVERY; id <= records; id += STATE_EVERY) {
        states.push_back({ id, 0, QString::fromLatin1(calc::CUSTOMER), varied_state(id, false) });
        states.push_back({ id, 0, QString::fromLatin1(calc::COMPANY), varied_state(id, true) });
    }
    storage::save_calc_states(states);
}

// A PHOTO_BYTES photo in every PHOTO_EVERY-th record folder, listed among the record's files.
inline void add_photos()
{
    using namespace storage;

    QByteArray photo(PHOTO_BYTES, '\0');
    for (int i = 0; i < photo.size(); ++i)
        photo[i] = char((i * 7919) >> 3);
    const QString own = root();
    SQLite::Database db = get_conn();
    SQLite::Transaction tx(db);
    SQLite::Statement st(db, "UPDATE records SET attachment = ? WHERE id = ?");
    for (const auto& [id, rel] : fetch_attach_dirs()) {
        if (id % PHOTO_EVERY != 0)
            continue;
        QFile file(rel_to_path(rel, own) + QStringLiteral("/照片.jpg"));
        if (!file.open(QIODevice::WriteOnly) || file.write(photo) != photo.size())
            std::exit(3);
        const AttachmentList entries { { QString::fromUtf8(KIND_IMG), rel + QStringLiteral("/照片.jpg") },
                                       { QString::fromUtf8(KIND_FILE), rel + u'/' + QString::fromUtf8(INFO_FILE) } };
        st.bind(1, dump_attachments(entries).to_text().toStdString());
        st.bind(2, int64_t(id));
        st.exec();
        st.reset();
    }
    tx.commit();
}

// The window a heavy user opens on: sheet 1, on its last page.
inline constexpr qint64 WORK_SHEET = 1;

// The settings file "界面设置.ini" of the current program folder as a heavy
// user's has grown after a few years, written as the program writes it (its
// positions kept, then flushed): a page size, a stored page and a dragged tab
// width for every sheet of the ledger, the current sheet, dragged column
// widths, every remembered window size, the login's and the LAN service's
// switches, the tray hint seen. Sheet `work` and two sheets in three stand on
// their last page, where new records go; every third on a page halfway,
// where an older record was looked up. Nothing here starts the LAN service
// on a port of its own or logs in by itself.
inline void generate_settings(qint64 work = WORK_SHEET)
{
    using namespace mainwin;

    std::map<qint64, int> counts;
    {
        SQLite::Database db = storage::get_conn();
        SQLite::Statement sheets(db, "SELECT s.id, COUNT(r.id) FROM sheets s LEFT JOIN records r ON r.sheet_id = s.id "
                                     "GROUP BY s.id");
        while (sheets.executeStep())
            counts[sheets.getColumn(0).getInt64()] = sheets.getColumn(1).getInt();
    }
    const auto text = [](qint64 n) { return QString::number(n); };
    QSettings& settings = get_settings();
    settings.setValue(QString::fromUtf8(PAGE_SIZE_KEY), text(PAGE_SIZE_DEFAULT));
    for (const auto& [id, count] : counts) {
        const int last = std::max(0, count - 1) / PAGE_SIZE_DEFAULT;
        const int page = id == work || id % 3 != 0 ? last : last / 2;
        keep_position(QString::fromUtf8(PAGE_NO_KEY) + text(id), text(page));
        keep_position(QString::fromUtf8(TAB_WIDTH_KEY) + text(id), text(TAB_MIN_WIDTH + 30 + id * 7 % 60));
    }
    keep_position(QString::fromUtf8(CURRENT_SHEET_KEY), text(work));
    keep_position(QString::fromUtf8(NUM_WIDTH_KEY), text(48));
    for (int col = 0; col < int(COLUMNS.size()); ++col)
        if (col != storage::COL_REMARK)
            keep_position(col_width_key(col), text(COLUMNS[size_t(col)].width + col % 3 * 12 - 8));
    const std::pair<const char*, QSize> sizes[] = {
        { "MainWindow", QSize(1680, 960) },      { "LoginDialog.v2", QSize(460, 560) },
        { "SettingsDialog.v5", QSize(560, 480) }, { "SubUserDialog.v4", QSize(660, 680) },
        { "SearchDialog.v2", QSize(1280, 720) },  { "ProfitDialog", QSize(900, 560) },
        { "MonthProfitDialog", QSize(820, 600) }, { "DayProfitDialog", QSize(820, 600) },
        { "AttachmentDialog", QSize(760, 520) },  { "RestoreDialog", QSize(640, 420) },
        { "TextDialog", QSize(460, 300) },        { "TextDialog.单行", QSize(440, 200) },
    };
    for (const auto& [key, size] : sizes)
        detail::save_size(QString::fromUtf8(key), size);
    settings.setValue(QString::fromUtf8(KEY_LAST_MODE), QString::fromUtf8(MODE_MASTER));
    settings.setValue(QString::fromUtf8(KEY_LAST_USER), storage::account_name());
    write_switch(QString::fromUtf8(KEY_REMEMBER_PWD), false);
    write_switch(QString::fromUtf8(KEY_AUTO_LOGIN), false);
    write_switch(QString::fromUtf8(KEY_LAN_AUTO), true);
    write_switch(QString::fromUtf8(TRAY_HINT_KEY), true);
    flush_settings();
}

// A heavy user's ledger of `records` records in HEAVY_SHEETS sheets in the
// current program folder and account, the first `big_sheet` of them in sheet
// 1 when asked for: records, order lines and calculator states as above, then
// the program's own first start (folder migration and snapshot refresh with
// the calculator's hooks) makes every folder and snapshot, then the photos
// and the settings file.
inline void generate_heavy_ledger(int records = HEAVY_RECORDS, int big_sheet = 0)
{
    generate_records_without_folders(records, HEAVY_SHEETS, big_sheet);
    generate_states(records);
    mainwin::install_calc_hooks();
    storage::migrate_attach_dirs();
    storage::sync_all_info();
    add_photos();
    generate_settings();
}

// Every record's snapshot in the current ledger, its folders below `own`,
// for the plain floors.
inline std::vector<QByteArray> snapshot_paths(const QString& own = storage::root())
{
    std::vector<QByteArray> paths;
    for (const auto& [id, rel] : storage::fetch_attach_dirs())
        paths.push_back(QFile::encodeName(storage::rel_to_path(rel, own) + u'/' + QString::fromUtf8(storage::INFO_FILE)));
    return paths;
}

// The floor of every pass that reads the snapshots: each file opened and
// read once with plain system calls. The bytes read; -1 when one is missing.
inline qint64 read_plainly(const std::vector<QByteArray>& paths)
{
    qint64 bytes = 0;
    char buffer[16384];
    for (const QByteArray& path : paths) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            bytes += n;
        ::close(fd);
    }
    return bytes;
}

} // namespace bench
