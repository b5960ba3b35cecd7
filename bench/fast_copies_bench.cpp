// The fast second copies against their plain forms, on a heavy user's data,
// the two sides alternating (medians):
// - "refresh": the start-up snapshot refresh of the heavy ledger (100,000
//   records, states on both sides of every 10th), its states as the
//   calculator saves them (the quick line reader reads them) and the same
//   states led by a member the quick reader leaves to the JSON reader; then,
//   on those states, the other pieces of the refresh's render one by one
//   beside their plain forms: a line's money read and written from ASCII
//   beside the QString road, and the rendered line put on one line in UTF-8
//   beside one_line. Each saving is also given as a share of the refresh.
// - "render": the same states put into their settlement lines straight off
//   the JSON parser's events beside parsing each into a state first;
// - "move": the one-time move of the states out of a heavy user's settings
//   file (13.7 MB of them) into the ledger, read through QSettings, against
//   QSettings reading every state of that file (the move's floor);
// - "peer": a reply of 20,000 records read by a SAX reader through RapidJSON's
//   lexer beside nlohmann's own parser, written by compact_json beside the
//   library's dump(), parsed into a value beside the library's parse().
// Load average printed with each figure; "<mode> N" times N rounds,
// "move N R" / "refresh N R" on a ledger of R records.

#include "bench_ledger.h"
#include "bench_timing.h"
#include "calc/calc_state.h"
#include "mainwin/calc_link.h"
#include "mainwin/settings.h"
#include "storage/calc_states.h"
#include "storage/records.h"
#include "storage/files.h"
#include "storage/info_sync.h"
#include "storage/json_sax.h"
#include "storage/json_text.h"
#include "storage/paths.h"
#include "storage/value.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace storage;

namespace {

const QString ACCOUNT = QStringLiteral("测速");

// A member no reader looks at, its key escaped: the quick line reader reads
// no escapes where it reads a text and leaves such a state to the JSON reader.
constexpr const char* LEAD = "{\"\\u005f\": 0, ";

void enter(const QString& dir)
{
    override_app_dir(dir);
    set_ledger(QString::fromUtf8(LEDGER_DEFAULT));
    set_account(ACCOUNT);
    mainwin::reset_settings();
}

struct Timed {
    double a = 0;
    double b = 0;
};

// `before_a` and `before_b`, untimed, set up each run of their side.
Timed alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b,
                const std::function<void()>& before_a = {}, const std::function<void()>& before_b = {})
{
    std::vector<double> as;
    std::vector<double> bs;
    for (int i = 0; i < rounds; ++i) {
        if (before_a)
            before_a();
        as.push_back(bench::ms(a));
        if (before_b)
            before_b();
        bs.push_back(bench::ms(b));
    }
    return { bench::median(as), bench::median(bs) };
}

void print_pair(const char* what, const char* a_name, const char* b_name, const Timed& t, double road = 0)
{
    std::printf("%s\n  %-44s %9.2f ms\n  %-44s %9.2f ms\n", what, a_name, t.a, b_name, t.b);
    if (road > 0)
        std::printf("  saving %.2f ms = %.1f %% of the refresh\n", t.b - t.a, (t.b - t.a) / road * 100.0);
    else
        std::printf("  ratio %.2fx\n", t.a / t.b);
    std::printf("  load average: %s\n", qPrintable(bench::load_average()));
    std::fflush(stdout);
}

// Every state text of the current ledger.
std::vector<std::string> ledger_states()
{
    std::vector<std::string> out;
    SQLite::Database db = get_conn();
    SQLite::Transaction tx(db);
    each_calc_state(db, std::nullopt, std::nullopt,
                    [&](qint64, int, std::string_view, std::string_view text) { out.emplace_back(text); });
    return out;
}

// The texts of the amounts, rates and rebates the states hold, as the render reads them.
std::vector<std::string> money_texts(const std::vector<std::string>& states)
{
    std::vector<std::string> out;
    for (const std::string& text : states) {
        const auto state = parse_json_bytes(std::string_view(text));
        if (!state || !state->contains("rows"))
            continue;
        for (const auto& [key, row] : (*state)["rows"].items())
            for (const char* field : { "amount", "rate", "comm" })
                if (row.is_object() && row.contains(field) && (*row.find(field)).is_string())
                    out.push_back((*row.find(field)).get<std::string>());
    }
    return out;
}

// A piece of money as the render writes it, the plain way: through QString,
// commas that group thousands dropped, read as money, two decimals.
std::optional<double> plain_piece(std::string_view text, std::string& out)
{
    const QString t = QString::fromUtf8(text.data(), qsizetype(text.size())).trimmed();
    if (t.isEmpty()) {
        out += "空";
        return std::nullopt;
    }
    const std::optional<QString> ungrouped = without_grouping(t);
    const std::optional<double> v = ungrouped ? read_money(*ungrouped).value : std::nullopt;
    out += v ? money_2dp(*v).toStdString() : t.toStdString();
    return v;
}

// The same the fast way, as the render takes it for ASCII text without commas.
std::optional<double> quick_piece(std::string_view text, std::string& out)
{
    double v = 0;
    if (text.find_first_of(", \t") == std::string_view::npos && !text.empty() && read_plain_money(text, v)) {
        if (!append_plain_money(text, out))
            out += money_2dp(v).toStdString();
        return v;
    }
    return plain_piece(text, out);
}

// Each state put into its customer's line as the snapshot refresh puts it; how many give one.
size_t render_all(const std::vector<std::string>& states)
{
    static const QString side = QString::fromLatin1(calc::CUSTOMER);
    std::string line;
    size_t lines = 0;
    for (const std::string& s : states)
        lines += calc::read_state_line(side, s, line).value_or(false);
    return lines;
}

// The current ledger's states led by LEAD, or back as they were.
void lead_states(bool led)
{
    SQLite::Database db = get_conn();
    SQLite::Statement st(db, led ? "UPDATE calc_states SET state = ?1 || substr(state, 2) WHERE substr(state, 1, 1) = '{' "
                                   "AND substr(state, 1, length(?1)) <> ?1"
                                 : "UPDATE calc_states SET state = '{' || substr(state, length(?1) + 1) "
                                   "WHERE substr(state, 1, length(?1)) = ?1");
    st.bind(1, LEAD);
    st.exec();
}

// A heavy user's ledger as the program's first start leaves it (the photos
// left out: the refresh reads no photo, and the disk is shared).
void heavy_ledger(const QString& dir, int records)
{
    bench::open_ledger(dir, ACCOUNT);
    mainwin::reset_settings();
    bench::generate_records_without_folders(records);
    bench::generate_states(records);
    mainwin::install_calc_hooks();
    migrate_attach_dirs();
    sync_all_info();
    bench::generate_settings();
}

void refresh_figures(int records, int rounds)
{
    std::printf("generating a heavy ledger of %d records ...\n", records);
    std::fflush(stdout);
    QTemporaryDir dir;
    heavy_ledger(dir.path(), records);
    enter(dir.path());
    // The two sides take turns on the one ledger: its states led or not, an
    // untimed step before each run. The snapshots stay as they are, each
    // already as the pass writes it.
    const Timed road = alternate(
        rounds, [&] { sync_all_info(); }, [&] { sync_all_info(); }, [] { lead_states(false); }, [] { lead_states(true); });
    print_pair("start-up snapshot refresh, heavy ledger", "states read by the quick line reader",
               "the same states read by the JSON reader", road);

    lead_states(false);
    const std::vector<std::string> states = ledger_states();
    std::vector<std::string> led;
    for (const std::string& s : states)
        led.push_back(LEAD + s.substr(1));
    std::string line;
    size_t sink = 0;
    const QString side = QString::fromLatin1(calc::CUSTOMER);
    const Timed render = alternate(
        rounds, [&] { sink += render_all(states); }, [&] { sink += render_all(led); });
    print_pair(qPrintable(QStringLiteral("rendering the ledger's %1 states (one thread)").arg(states.size())),
               "quick line reader", "JSON reader", render, road.a);

    const std::vector<std::string> money = money_texts(states);
    std::string out;
    const Timed pieces = alternate(
        rounds,
        [&] {
            out.clear();
            for (const std::string& t : money)
                sink += quick_piece(t, out).has_value();
        },
        [&] {
            out.clear();
            for (const std::string& t : money)
                sink += plain_piece(t, out).has_value();
        });
    print_pair(qPrintable(QStringLiteral("reading and writing the states' %1 money texts (one thread)").arg(money.size())),
               "read_plain_money / append_plain_money", "QString, read_money, money_2dp", pieces, road.a);

    std::vector<std::string> lines;
    for (const std::string& s : states)
        if (calc::read_state_line(side, s, line).value_or(false))
            lines.push_back(line);
    QByteArray bytes;
    const Timed one = alternate(
        rounds,
        [&] {
            bytes.clear();
            for (const std::string& l : lines)
                append_one_line(bytes, l);
        },
        [&] {
            bytes.clear();
            for (const std::string& l : lines)
                bytes += one_line(QString::fromStdString(l)).toUtf8();
        });
    print_pair(qPrintable(QStringLiteral("the %1 rendered lines put on one line (one thread)").arg(lines.size())),
               "append_one_line", "one_line on QString", one, road.a);
    std::printf("(%zu)\n", sink % 2);
}

// A heavy user's settings file beside a ledger whose states are still in it:
// both sides of every `every`th record.
void put_older_states(int records, int every)
{
    {
        SQLite::Database db = get_conn();
        db.exec("DROP TABLE IF EXISTS calc_states");
    }
    QSettings& settings = mainwin::get_settings();
    settings.remove(QStringLiteral("计算器"));
    for (qint64 id = every; id <= records; id += every) {
        settings.setValue(mainwin::calc_key(id, 0, QString::fromLatin1(calc::CUSTOMER)), bench::varied_state(id, false));
        settings.setValue(mainwin::calc_key(id, 0, QString::fromLatin1(calc::COMPANY)), bench::varied_state(id, true));
    }
    mainwin::flush_settings();
    mainwin::reset_settings();
}

// The files of `from` copied into a fresh folder `to`.
void copy_files(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QFileInfo& file : QDir(from).entryInfoList(QDir::Files | QDir::Hidden))
        QFile::copy(file.filePath(), to + QLatin1Char('/') + file.fileName());
}

void move_figures(int records, int rounds)
{
    QTemporaryDir dir;
    const QString model = dir.filePath(QStringLiteral("model"));
    const QString work = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(model);
    bench::open_ledger(model, ACCOUNT);
    mainwin::reset_settings();
    bench::generate_records_without_folders(records);
    bench::generate_settings();
    // Both sides of every n-th record, n so that the states come to 13.7 MB.
    const double wanted = 13.7;
    put_older_states(records, 10);
    const double base = double(QFileInfo(mainwin::settings_path()).size()) / 1e6;
    put_older_states(records, records + 1); // none: the rest of the file
    const double bare = double(QFileInfo(mainwin::settings_path()).size()) / 1e6;
    const int every = std::max(1, int(10.0 * (base - bare) / wanted + 0.5));
    put_older_states(records, every);
    const QString ini = model + QLatin1Char('/') + QString::fromUtf8(mainwin::SETTINGS_FILE);
    const double states_mb = double(QFileInfo(ini).size()) / 1e6 - bare;
    std::printf("settings file %.1f MB, %.1f MB of it the states of both sides of every %d-th of %d records\n",
                double(QFileInfo(ini).size()) / 1e6, states_mb, every, records);
    std::fflush(stdout);

    const QString group = mainwin::calc_group(1).section(QLatin1Char('/'), 0, -2) + QLatin1Char('/');
    size_t read = 0;
    int moved = 0;
    const auto move = [&] {
        mainwin::move_calc_states();
        SQLite::Database db = get_conn();
        moved = db.execAndGet("SELECT COUNT(*) FROM calc_states").getInt();
    };
    const auto fresh = [&] {
        copy_files(model, work);
        enter(work);
    };
    const Timed t = alternate(
        rounds, move,
        [&] {
            QSettings settings(mainwin::settings_path(), QSettings::IniFormat);
            settings.beginGroup(group.chopped(1));
            for (const QString& key : settings.allKeys())
                read += size_t(settings.value(key).toString().size());
            settings.endGroup();
        },
        fresh, fresh);
    print_pair(qPrintable(QStringLiteral("the one-time move of %1 states out of the settings file").arg(moved)),
               "the move (read, take in, clear the old copy)", "QSettings reading every state (floor)", t);
    std::printf("(%zu)\n", read % 2);
}

// Counts what a SAX reader is handed, so that the readers' own work is all there is.
struct Counting : SaxTypes {
    size_t events = 0;
    bool null() { return ++events; }
    bool boolean(bool) { return ++events; }
    bool number_integer(number_integer_t) { return ++events; }
    bool number_unsigned(number_unsigned_t) { return ++events; }
    bool number_float(number_float_t, const string_t&) { return ++events; }
    bool string(string_t& v) { return events += 1 + v.size() % 2; }
    bool binary(binary_t&) { return ++events; }
    bool key(string_t&) { return ++events; }
    bool start_object(std::size_t) { return ++events; }
    bool start_array(std::size_t) { return ++events; }
    bool end_object() { return ++events; }
    bool end_array() { return ++events; }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception&)
    {
        return false;
    }
};

// A peer's reply read through RapidJSON's lexer against nlohmann's own, the
// same nesting limit on both: the records of the heavy ledger's big sheet
// (20,000), each field as the master sends it.
void peer_figures(int rounds)
{
    ordered_json rows = ordered_json::array();
    for (int id = 1; id <= bench::BIG_SHEET_RECORDS; ++id) {
        ordered_json row = ordered_json::array();
        row.push_back(id);
        row.push_back(QStringLiteral("2026-%1-%2").arg(id % 12 + 1).arg(id % 28 + 1).toStdString());
        row.push_back(QStringLiteral("客户%1").arg(id % 3000).toStdString());
        row.push_back(QStringLiteral("鲁B%1").arg(10000 + id).toStdString());
        row.push_back(id % 10 < 3 ? bench::TRUCK : "家用车");
        row.push_back("平安");
        row.push_back("人保");
        row.push_back(300.0 + double(id % 97));
        row.push_back(200.0 + double(id % 13) + 0.5);
        row.push_back(nullptr);
        row.push_back(100.0 + double(id % 97) - double(id % 13) - 0.5);
        row.push_back(id % 3 == 0 ? bench::REMARK_RENEWAL : "");
        row.push_back(QStringLiteral("2026-%1月/2026-%1-01-客户%2-鲁B%2").arg(id % 12 + 1, 2, 10, QChar(u'0')).arg(id).toStdString());
        row.push_back(id % 7 == 0 ? "#ffe4e1" : "");
        rows.push_back(row);
    }
    const std::string text = compact_json(ordered_json { { "records", rows }, { "total", rows.size() } });
    Counting a;
    Counting b;
    const Timed t = alternate(
        rounds, [&] { sax_parse_limited(text, a); },
        [&] {
            DepthLimited<Counting> limited(b, PEER_JSON_DEPTH);
            ordered_json::sax_parse(text.begin(), text.end(), &limited);
        });
    print_pair(qPrintable(QStringLiteral("a reply of %1 records (%2 MB) read by a SAX reader")
                              .arg(rows.size())
                              .arg(double(text.size()) / 1e6, 0, 'f', 1)),
               "RapidJSON's lexer, nlohmann's events", "nlohmann's own parser", t);
    size_t sizes = 0;
    const ordered_json reply { { "records", rows }, { "total", rows.size() } };
    const Timed written = alternate(
        rounds, [&] { sizes += compact_json(reply).size(); }, [&] { sizes += reply.dump().size(); });
    print_pair("the same reply written", "compact_json", "the library's dump()", written);
    const Timed parsed = alternate(
        rounds, [&] { sizes += parse_peer_json(text)->size(); }, [&] { sizes += ordered_json::parse(text).size(); });
    print_pair("the same reply parsed into a value", "parse_peer_json", "the library's parse()", parsed);
    std::printf("(%zu)\n", (a.events + b.events + sizes) % 2);
}

// A heavy ledger's states (both sides of every 10th of 100,000 records) put
// into their settlement lines as the snapshot refresh puts them, read
// straight off the parser's events, against parsing each into a state first.
void render_figures(int rounds)
{
    std::vector<std::string> states;
    for (qint64 id = bench::STATE_EVERY; id <= bench::HEAVY_RECORDS; id += bench::STATE_EVERY)
        for (const bool company : { false, true })
            states.push_back(bench::varied_state(id, company).toStdString());
    const QString side = QString::fromLatin1(calc::CUSTOMER);
    size_t lines = 0;
    const Timed t = alternate(
        rounds, [&] { lines += render_all(states); },
        [&] {
            for (const std::string& s : states)
                lines += size_t(calc::info_state_lines({ { side, calc::load_state_text(QString::fromStdString(s)) } }).size());
        });
    print_pair(qPrintable(QStringLiteral("%1 states rendered into their lines (one thread)").arg(states.size())),
               "read off the parser's events", "parsed into a state first", t);
    std::printf("(%zu)\n", lines % 2);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const int rounds = argc > 2 ? std::max(7, std::atoi(argv[2])) : 7;
    const int records = argc > 3 ? std::max(1000, std::atoi(argv[3])) : bench::HEAVY_RECORDS;
    if (only.isEmpty() || only == QLatin1String("move"))
        move_figures(records, rounds);
    if (only.isEmpty() || only == QLatin1String("refresh"))
        refresh_figures(records, rounds);
    if (only.isEmpty() || only == QLatin1String("render"))
        render_figures(rounds);
    if (only.isEmpty() || only == QLatin1String("peer"))
        peer_figures(rounds);
    return 0;
}
