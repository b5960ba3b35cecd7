// The floor of a start as the user sees it, written apart from the program:
// a plain Qt process opens a small window; on Return in it, it reads every
// record's snapshot with plain system calls and one sheet's records with raw
// SQLite, and shows that sheet's last page in a plain table of the main
// window's size. The start benchmarks time it from outside as they time the
// program.
//
// plain_window LEDGER ROOT SNAPSHOT_NAME SHEET_ID

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int PAGE = 50;
constexpr int FIELDS = 13;

void read_snapshots(sqlite3* db, const std::string& root, const std::string& name)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT attach_dir FROM records WHERE attach_dir IS NOT NULL AND attach_dir <> ''", -1,
                       &st, nullptr);
    char buffer[16384];
    std::string path;
    while (sqlite3_step(st) == SQLITE_ROW) {
        path.assign(root).append("/").append(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        path.append("/").append(name);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        ::close(fd);
    }
    sqlite3_finalize(st);
}

// Every record of the sheet, each field as the table shows it.
std::vector<std::array<QString, FIELDS>> fetch_sheet(sqlite3* db, sqlite3_int64 sheet)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT record_date, customer, car_owner, plate_no, vehicle_type, channel, insurance_company, "
                       "channel_settle, customer_settle, other_fee, profit, attachment, remark FROM records "
                       "WHERE sheet_id = ? ORDER BY COALESCE(sort_no, id), id",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, sheet);
    std::vector<std::array<QString, FIELDS>> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int i = 0; i < FIELDS; ++i) {
            if (sqlite3_column_type(st, i) == SQLITE_FLOAT)
                row[size_t(i)] = QString::number(sqlite3_column_double(st, i), 'f', 2);
            else if (const auto* text = sqlite3_column_text(st, i))
                row[size_t(i)] = QString::fromUtf8(reinterpret_cast<const char*>(text), sqlite3_column_bytes(st, i));
        }
    }
    sqlite3_finalize(st);
    return rows;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "plain_window LEDGER ROOT SNAPSHOT_NAME SHEET_ID\n");
        return 2;
    }
    QApplication app(argc, argv);
    const std::string ledger = argv[1];
    const std::string root = argv[2];
    const std::string name = argv[3];
    const sqlite3_int64 sheet = std::stoll(argv[4]);

    QWidget login;
    login.setWindowTitle(QStringLiteral("登录"));
    auto* edit = new QLineEdit(&login);
    (new QVBoxLayout(&login))->addWidget(edit);
    login.resize(460, 560);

    QMainWindow main;
    main.resize(1680, 960);
    auto* table = new QTableWidget(&main);
    main.setCentralWidget(table);

    QObject::connect(edit, &QLineEdit::returnPressed, &login, [&] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(ledger.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "cannot open %s\n", ledger.c_str());
            QApplication::exit(1);
            return;
        }
        read_snapshots(db, root, name);
        const auto rows = fetch_sheet(db, sheet);
        sqlite3_close(db);
        const size_t first = rows.empty() ? 0 : (rows.size() - 1) / PAGE * PAGE;
        table->setColumnCount(FIELDS);
        table->setRowCount(int(rows.size() - first));
        for (size_t r = first; r < rows.size(); ++r)
            for (int c = 0; c < FIELDS; ++c)
                table->setItem(int(r - first), c, new QTableWidgetItem(rows[r][size_t(c)]));
        main.show();
        login.hide();
    });
    login.show();
    return app.exec();
}
