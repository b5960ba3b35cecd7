// Quote recognition in the calculator, with the stand-in module: written rates
// and rebates, the fill, batches with failures, the busy case, dropped picture
// data, the log and its limit.

#include "../storage/support_thread_limit.h"
#include "support_calc.h"

#include "calc/calc_dialog.h"
#include "calc/ocr_extract.h"
#include "calc/recognition.h"
#include "storage/paths.h"

#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace calc;
using storage::ordered_json;
using test_support::BoxCatcher;
using test_support::drag_and_drop;
using test_support::file_url;
using test_support::Host;
using test_support::js;
using test_support::urls_data;

namespace {

// Field list shared by the tests: handed directly to the parsing functions and also written into
// the rules file in init(), so parsing and dialog tests see the same kinds. "red" is here on
// purpose: it may fill an amount but takes no rate or rebate.
const char* const FIELDS = R"([
  {"key": "qiang", "name": "交强险", "synonyms": ["交强险", "强险"]},
  {"key": "cheshui", "name": "车船税", "synonyms": ["车船税"]},
  {"key": "shangye", "name": "商业险", "synonyms": ["商业险"]},
  {"key": "feiche", "name": "非车险", "synonyms": ["非车险", "驾意险"]},
  {"key": "red", "name": "红包", "synonyms": ["红包"]}
])";

// Flattens a map to "key=value" pairs so one string compare covers keys, values and count.
// std::map iterates in key order, so expected strings must be sorted by key ("qiang=… red=…
// shangye=…"), and an empty map gives "".
QString compact_map(const std::map<QString, QString>& map)
{
    QStringList parts;
    for (const auto& [key, value] : map)
        parts << key + QLatin1Char('=') + value;
    return parts.join(QLatin1Char(' '));
}

// Looks up an input by object name, built as amount_, rate_ or comm_ plus the field key. A missing
// name aborts the whole run with that name, rather than letting a null pointer reach the caller.
QLineEdit* box(CalcDialog& dialog, const QString& name)
{
    auto* edit = dialog.findChild<QLineEdit*>(name);
    if (!edit)
        qFatal("no box %s", qPrintable(name));
    return edit;
}

QString note_text(CalcDialog& dialog)
{
    return dialog.findChild<QPlainTextEdit*>(QStringLiteral("note"))->toPlainText();
}

// Replaces what the file held before. The QFile closes as the function returns, so the bytes are
// on disk before a caller hands the path to a reader.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

// A log that does not exist gives an empty list, which is the normal state after init() removes
// it. Empty parts are skipped, so the newline ending the last entry does not count as another
// line.
QStringList log_lines()
{
    QFile file(ocr_log_path());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Matches a part of a line, since entries begin with a time stamp. The file is read anew on each
// call, which lets QTRY_VERIFY poll this while a batch is still running.
bool log_has(const QString& text)
{
    for (const QString& line : log_lines())
        if (line.contains(text))
            return true;
    return false;
}

} // namespace

// Each test runs against its own application folder with a copy of the test module. A "picture" is
// a text file whose content is the answer the module gives: {"ok": …} for a reading, {"error": …}
// for a failure, with an optional first line "wait N" that delays it. Tests either call the
// parsing and fill functions directly or drop such files on a dialog and wait for ocr_done.
class TestRecognition : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The private temp folder, and with it the log and the dropped pictures, land here.
        QVERIFY(m_temp.isValid());
        // Set once for the whole run. m_temp already exists by now, so it lies in the system's
        // temp folder and what is created later goes inside it.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

    // Runs before each test and each data row. The steps depend on each other: the folder must be
    // set and hold module and rules before the load. A failed check here makes Qt Test skip the
    // test function.
    void init()
    {
        // The new folder is made before the assignment deletes the previous one, so two tests in a
        // row never share a module path. Pictures of the earlier test go with its folder.
        m_app = std::make_unique<QTemporaryDir>(m_temp.filePath(QStringLiteral("app-XXXXXX")));
        storage::override_app_dir(m_app->path());
        QDir(m_app->path()).mkdir(QStringLiteral("_ocr_shared"));
        const QString module = m_app->filePath(QStringLiteral("_ocr_shared/ocr_extract.so"));
        // QFile::copy does not overwrite, which is fine because the folder is new. The environment
        // variable must name the directory with the built test module; otherwise the test stops
        // here.
        QVERIFY(QFile::copy(QDir(qEnvironmentVariable("TOVALEN_TEST_MODULES")).filePath("module_fake_ocr.so"), module));
        // Wraps the bare list as {"fields": [...]}, the shape of the rules file.
        write_file(m_app->filePath(QStringLiteral("_ocr_shared/ocr_rules.json")),
                   QByteArray(R"({"fields": )") + FIELDS + "}");
        load_ocr_module();
        QVERIFY2(ocr_available(), qPrintable(ocr_load_failure()));
        // The log lies under TMPDIR, which outlives a test, not in the fresh application folder.
        // Without this removal log_has() could be satisfied by a line an earlier test wrote.
        QFile::remove(ocr_log_path());
    }

    // Also runs after a failed test, so the next init() loads the module from its own folder and
    // not the one kept from this test.
    void cleanup() { calc::detail::_forget_ocr_module(); }

    // A cell is [text, vertical position, horizontal position] with an optional fourth item naming
    // its column heading. The expected strings are in compact_map() form, where "" means that
    // nothing was read.
    void written_rates_and_rebates_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("rates");
        QTest::addColumn<QString>("rebates");
        // 0.3 is taken as a fraction and becomes 30. The lower row names no kind, so its rebate of
        // 380 goes to the kind of the row above.
        QTest::newRow("rate row then rebate row")
            << R"({"cells": [["商业险 费率 0.3", 100, 10], ["返佣", 130, 10], ["380", 130, 200]]})"
            << "shangye=30" << "shangye=380";
        // 8.5 belongs to the discount word and is passed over; the 30% after the rate word is the
        // rate.
        QTest::newRow("discount beside a rate") << R"({"cells": [["商业险", 100, 10], ["8.5 折、返点 30%", 100, 200]]})"
                                                << "shangye=30" << "";
        // A rebate word asks for a sum of money, so 30% is no rebate, and because of that word it
        // is no rate either.
        QTest::newRow("rebate word with percent") << R"({"cells": [["交强险", 100, 10], ["佣金 30%", 100, 200]]})"
                                                  << "" << "";
        // The upper edge of the fractions: 1 is read as the whole, giving 100 and not 1 percent.
        QTest::newRow("fraction of one") << R"({"cells": [["车船税 返点 1", 100, 10]]})" << "cheshui=100" << "";
        // 佣金比例 begins with the rebate word 佣金 but means a rate. The longer word has to win, or 25
        // would end up as a rebate.
        QTest::newRow("rate word starting with a rebate word")
            << R"({"cells": [["商业险 佣金比例 25", 100, 10]]})" << "shangye=25" << "";
        // The row with 合计 gives no values and does not become the current kind either: the 80
        // below it still belongs to qiang from the first row, not to shangye, and the 500 is
        // dropped.
        QTest::newRow("summary row never read")
            << R"({"cells": [["交强险 950", 100, 10], ["商业险 合计 2000 返佣 500", 130, 10], ["返佣 80", 160, 10]]})"
            << "" << "qiang=80";
        QTest::newRow("lines stand in for cells") << R"({"lines": ["商业险 费率 30%", "返佣 380"]})" << "shangye=30"
                                                  << "shangye=380";
        // The cells arrive in reverse order. Sorted by horizontal position (10, 100, 300) they
        // read as kind, rebate word, number; in the order given, the number would come before its
        // word.
        QTest::newRow("cells ordered by position")
            << R"({"cells": [["380", 100, 300], ["返佣", 100, 100], ["商业险", 100, 10]]})" << "" << "shangye=380";
        // A vertical distance of 13 still joins the cells, so the rebate stands in the same row as
        // the kind. The next case is the other side of that border.
        QTest::newRow("13 apart: one row")
            << R"({"cells": [["商业险", 100, 10], ["a", 113, 50], ["b", 113, 60], ["c", 113, 70], ["返佣 500", 113, 300]]})"
            << "" << "shangye=500";
        // At 14 apart the second row stands alone. Its filler cells matter: the two-cell rebate
        // row in the first case is read for the kind above it, while this five-cell row without a
        // kind is not.
        QTest::newRow("14 apart: a row of its own without kind")
            << R"({"cells": [["商业险", 100, 10], ["a", 114, 50], ["b", 114, 60], ["c", 114, 70], ["返佣 500", 114, 300]]})"
            << "" << "";
        // A lone percent sign must not end the search, so the 15% after it is still found.
        QTest::newRow("percent without a number is no rate")
            << R"({"cells": [["交强险", 100, 10], ["%", 100, 100], ["15%", 100, 200]]})" << "qiang=15" << "";
        // Rate and rebate are settled separately. The second row's 5% is ignored because 4 is
        // already there, but its rebate of 60 is taken since none was found before.
        QTest::newRow("first value wins")
            << R"({"cells": [["交强险 费率 4%", 100, 10], ["交强险 费率 5% 返佣 60", 130, 10]]})" << "qiang=4" << "qiang=60";
        // A written 0 counts as found, though it yields no entry. Going on would wrongly take the
        // unrelated 12% as the rate.
        QTest::newRow("zero rate ends the search")
            << R"({"cells": [["交强险 费率 0", 100, 10], ["12%", 100, 200]]})" << "" << "";
        // 30个点 is a share and not money, so the search goes on to the next rebate word and takes
        // its 200.
        QTest::newRow("rebate in points is none") << R"({"cells": [["商业险 返佣 30个点 奖励 200", 100, 10]]})"
                                                  << "" << "shangye=200";
        // The thousands comma is dropped and a sum with a fraction gets two decimals: 1,250.5
        // becomes 1250.50. Whole sums carry none, as 380 shows above.
        QTest::newRow("thousands in a rebate") << R"({"cells": [["商业险 返佣 1,250.5", 100, 10]]})" << ""
                                               << "shangye=1250.50";
        // A result of an unexpected type must give two empty maps, not an exception.
        QTest::newRow("not a map") << "[1, 2]" << "" << "";
        // A number joined to "%" is the rate; the one written as money is the amount.
        QTest::newRow("amount and rate in one cell") << R"x({"cells": [["商业险 2,486.30 (30%)", 100, 10]]})x"
                                                     << "shangye=30" << "";
        QTest::newRow("amount after a rate word") << R"({"cells": [["商业险 费率 2,486.30 30%", 100, 10]]})"
                                                  << "shangye=30" << "";
        // Under the module's column headings.
        QTest::newRow("rebate under its heading")
            << R"({"cells": [["交强险", 100, 10, "label"], ["#950.00元", 100, 200, "premium"], ["4%", 100, 380, "rate"],
                 ["38.00", 100, 560, "rebate"]]})"
            << "qiang=4" << "qiang=38";
        // The heading takes the place of a rate word or percent sign: 0.3 is still scaled to 30,
        // while the 2000 under "premium" is left alone.
        QTest::newRow("rate under its heading without a sign")
            << R"({"cells": [["商业险", 100, 10, "label"], ["2000", 100, 200, "premium"], ["0.3", 100, 380, "rate"]]})"
            << "shangye=30" << "";
        // Without the heading check, 0.85 would look like a fraction and give a rate of 85.
        QTest::newRow("a discount is no rate")
            << R"({"cells": [["商业险", 100, 10, "label"], ["2000", 100, 200, "premium"], ["0.85", 100, 380, "discount"]]})"
            << "" << "";
        QTest::newRow("a premium is no rebate")
            << R"({"cells": [["商业险", 100, 10, "label"], ["2000.00", 100, 200, "premium"]]})" << "" << "";
        // The percent sign outweighs the heading, so 30% becomes the rate. Compare "rebate word
        // with percent", where the word in the text leaves both maps empty.
        QTest::newRow("percent under a rebate heading is no sum")
            << R"({"cells": [["商业险", 100, 10, "label"], ["2000", 100, 200, "premium"], ["30%", 100, 560, "rebate"]]})"
            << "shangye=30" << "";
    }

    void written_rates_and_rebates()
    {
        QFETCH(QString, result);
        QFETCH(QString, rates);
        QFETCH(QString, rebates);
        const WrittenRates written = parse_rate_comm(js(result.toUtf8().constData()), js(FIELDS));
        QCOMPARE(compact_map(written.rates), rates);
        QCOMPARE(compact_map(written.rebates), rebates);
    }

    // Shows that the words for a kind come from the field list passed in and are not built into
    // the parser.
    void kinds_come_from_the_rules()
    {
        // 车险 is neither a name nor a synonym in FIELDS. It is only a part of 非车险, and that must
        // not count as a match.
        const ordered_json result = js(R"({"cells": [["车险 费率 20", 100, 10]]})");
        QVERIFY(parse_rate_comm(result, js(FIELDS)).rates.empty());
        // The name alone is a word of its kind; fields outside the rate kinds are left out.
        const ordered_json fields = js(R"([{"key": "red", "synonyms": ["车险"]}, {"key": "shangye", "name": "车险"}])");
        // "red" comes first and has the word as a synonym, yet the 20 goes to shangye, which has
        // no "synonyms" entry at all.
        QCOMPARE(compact_map(parse_rate_comm(result, fields).rates), QStringLiteral("shangye=20"));
        QVERIFY(parse_rate_comm(result, ordered_json()).rates.empty());
    }

    // Covers the clean-up of values: " 950.00 " is trimmed, the JSON number 100 becomes text,
    // "other" is dropped because the field list lacks it, and the blank extra goes while the rest
    // keep their order. Unlike in rate parsing, "red" is accepted here.
    void fill_takes_amounts_the_rules_name()
    {
        const ordered_json result = js(R"({"fields": {"qiang": {"value": " 950.00 "}, "shangye": {"value": "2000"},
            "other": {"value": "5"}, "red": {"value": 100}}, "extras": {"feiche": ["120", " ", "80", "60"]},
            "company": " 人保 ", "owner": "张三", "plate": "沪A12345"})");
        const QuoteFill fill = quote_fill(result, js(FIELDS));
        QCOMPARE(compact_map(fill.amounts), QStringLiteral("qiang=950.00 red=100 shangye=2000"));
        QCOMPARE(fill.extras, QStringList({ "120", "80", "60" }));
        QCOMPARE(fill.company, QStringLiteral("人保"));
        // Without a field list only the extras can fill.
        QVERIFY(quote_fill(result, ordered_json()).amounts.empty());
    }

    void partial_read_is_flagged_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("said"); // empty: neither warning
        const QString mismatch = QString::fromUtf8(TOTAL_MISMATCH);
        const QString unread = QString::fromUtf8(TOTAL_UNREAD);
        // 950 + 300 = 1250 against a read total of 3250: the difference is the kind that was not
        // recognised.
        QTest::newRow("a kind missing")
            << R"({"fields": {"qiang": {"value": "950.00"}, "cheshui": {"value": "300.00"}}, "total": "3,250.00"})" << mismatch;
        QTest::newRow("adds up")
            << R"({"fields": {"qiang": {"value": "950.00"}, "shangye": {"value": "2000"}}, "total": "2950"})" << QString();
        // The amounts add up to 3250, but 3250 - 300 of vehicle tax = 2950 matches, so a total
        // that leaves the tax out raises no warning.
        QTest::newRow("total without the vehicle tax")
            << R"({"fields": {"qiang": {"value": "950"}, "cheshui": {"value": "300"}, "shangye": {"value": "2000"}},
                 "total": "2950"})" << QString();
        // 100 + 50 = 150: an additional amount of the same kind must be part of the sum, or a
        // complete quote would be flagged.
        QTest::newRow("extras count")
            << R"({"fields": {"feiche": {"value": "100"}}, "extras": {"feiche": ["50"]}, "total": "150"})" << QString();
        // An empty total is treated like a missing one, as the next case shows.
        QTest::newRow("no total read") << R"({"fields": {"qiang": {"value": "950"}}, "total": ""})" << unread;
        QTest::newRow("no total at all") << R"({"fields": {"qiang": {"value": "950"}}})" << unread;
        QTest::newRow("doubt first, then the total")
            << R"({"fields": {"qiang": {"value": "950"}, "shangye": {"value": "", "reason": "商业险没填：x"}},
                 "reasons": ["商业险没填：x"]})" << QStringLiteral("商业险没填：x；") + unread;
    }

    // A quote whose read total differs from the filled amounts says so, and
    // so does one whose total was not read: nothing checked its amounts.
    void partial_read_is_flagged()
    {
        QFETCH(QString, result);
        QFETCH(QString, said);
        CalcDialog dialog;
        // A warning does not stop the fill: the call returns true in these cases, whether or not
        // the total agrees.
        QVERIFY(fill_from_result(dialog, js(result.toUtf8().constData())));
        const QString status = dialog.findChild<QLabel*>(QStringLiteral("status"))->text();
        // A quote that adds up may still leave other text in the status line, so only the absence
        // of both warnings is checked. Where a warning is due, the whole text must match.
        if (said.isEmpty())
            QVERIFY2(!status.contains(QString::fromUtf8(TOTAL_MISMATCH)) && !status.contains(QString::fromUtf8(TOTAL_UNREAD)),
                     qPrintable(status));
        else
            QCOMPARE(status, said);
    }

    // The cases cover doubt reported by the module and doubt found while filling. In each one
    // qiang has a sound 950.00, which the test uses to show that a single bad row does not block
    // the others.
    void unsure_rows_stay_empty_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("empty"); // the row left empty
        QTest::addColumn<QString>("said"); // what the status line says of it
        QTest::newRow("module's doubt")
            << R"({"fields": {"qiang": {"value": "950.00"}, "shangye": {"value": "", "reason": "商业险没填：金额 20000 没有小数点"}},
                 "reasons": ["商业险没填：金额 20000 没有小数点"]})"
            << "shangye" << "商业险没填：金额 20000 没有小数点";
        // The amount itself was read well. The impossible rate of 150 makes the row doubtful as a
        // whole, so 2000.00 is left out too.
        QTest::newRow("rate above 100 %")
            << R"({"fields": {"qiang": {"value": "950.00"}, "shangye": {"value": "2000.00"}},
                 "cells": [["交强险 950.00", 100, 10], ["商业险 2000.00 费率 150", 130, 10]]})"
            << "shangye" << "商业险没填：费率 150% 不在 0–100% 之间";
        // A rebate cannot exceed the premium it is paid from; 2500 against 2000.00 means that one
        // of them was misread, and it is not known which.
        QTest::newRow("rebate above its premium")
            << R"({"fields": {"qiang": {"value": "950.00"}, "shangye": {"value": "2000.00"}},
                 "cells": [["交强险 950.00", 100, 10], ["商业险 2000.00 返佣 2500", 130, 10]]})"
            << "shangye" << "商业险没填：返佣 2500 比保费 2000.00 还多";
        // Rate and rebate can be read here, but without an amount they must not appear in their
        // boxes on their own.
        QTest::newRow("no amount, written rate and rebate")
            << R"({"fields": {"qiang": {"value": "950.00"}, "shangye": {"value": "", "reason": "商业险没填：认出了「商业险」，没找到它的金额"}},
                 "reasons": ["商业险没填：认出了「商业险」，没找到它的金额"],
                 "cells": [["交强险 950.00", 100, 10], ["商业险 费率 30% 返佣 600", 130, 10]]})"
            << "shangye" << "商业险没填：认出了「商业险」，没找到它的金额";
    }

    // A reading that is not sure leaves its row's boxes empty and says why in
    // the warning colour; the other rows fill.
    void unsure_rows_stay_empty()
    {
        QFETCH(QString, result);
        QFETCH(QString, empty);
        QFETCH(QString, said);
        CalcDialog dialog;
        QVERIFY(fill_from_result(dialog, js(result.toUtf8().constData())));
        QCOMPARE(box(dialog, "amount_qiang")->text(), QStringLiteral("950.00"));
        QCOMPARE(box(dialog, "amount_" + empty)->text(), QString());
        QCOMPARE(box(dialog, "rate_" + empty)->text(), QString());
        QCOMPARE(box(dialog, "comm_" + empty)->text(), QString());
        auto* status = dialog.findChild<QLabel*>(QStringLiteral("status"));
        // Compares only the beginning, because the results hold no total and the warning about
        // that follows the reason.
        QVERIFY2(status->text().startsWith(said), qPrintable(status->text()));
        // HINT_FG is the colour of ordinary hints; a warning must not be shown in it.
        QVERIFY2(!status->styleSheet().contains(QString::fromUtf8(HINT_FG)), qPrintable(status->styleSheet()));
    }

    // When the doubtful row is all there is, the fill returns false and leaves the boxes alone.
    // The 1 set beforehand would show an accidental clearing, while the reason still reaches the
    // status line.
    void only_unsure_amounts_write_nothing_and_say_why()
    {
        CalcDialog dialog;
        box(dialog, "amount_qiang")->setText(QStringLiteral("1"));
        QVERIFY(!fill_from_result(dialog, js(R"({"fields": {"shangye": {"value": "", "reason": "商业险没填：费率 2486.3% 不在 0–100% 之间"}},
            "reasons": ["商业险没填：费率 2486.3% 不在 0–100% 之间"]})")));
        QCOMPARE(box(dialog, "amount_qiang")->text(), QStringLiteral("1"));
        auto* status = dialog.findChild<QLabel*>(QStringLiteral("status"));
        QCOMPARE(status->text(), QStringLiteral("商业险没填：费率 2486.3% 不在 0–100% 之间"));
    }

    // A result belongs to the record that was bound when the picture was dropped. If another is
    // bound before the reading ends, filling it would put one customer's amounts into another's
    // record.
    void reading_for_another_target_is_not_filled()
    {
        Host host;
        CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
        BoxCatcher boxes;
        QSignalSpy done(&dialog, &CalcDialog::ocr_done);
        // The 400 ms delay keeps the reading under way while the record is changed below.
        const auto slow = urls_data({ file_url(picture("slow.png",
            "wait 400\n{\"ok\": {\"fields\": {\"qiang\": {\"value\": \"950\"}}, \"owner\": \"赵六\"}}")) });
        drag_and_drop(&dialog, slow.get());
        QTRY_VERIFY(dialog.spinner());
        // The host binds another record while the picture is read.
        dialog.flush();
        // The mode name is the same as before, so comparing names would not reveal the change;
        // binding again must be enough to make the running reading outdated.
        dialog.set_mode(QStringLiteral("customer"), false);
        // ocr_done is still emitted for a discarded reading, so it marks the end of a batch and
        // not a successful fill.
        QTRY_COMPARE(done.size(), 1);
        QCOMPARE(box(dialog, "amount_qiang")->text(), QString());
        QVERIFY(!dialog.last_result());
        QVERIFY(host.saves.isEmpty());
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("status"))->text().contains(QStringLiteral("没有填进来")));
        QVERIFY(boxes.seen.isEmpty());
    }

    // A module file that other users may write to must not be loaded, and the message box has to
    // give that reason rather than a general one.
    void refused_module_is_named_in_the_box()
    {
        calc::detail::_forget_ocr_module();
        const QString module = m_app->filePath(QStringLiteral("_ocr_shared/ocr_extract.so"));
        // 0757 gives write permission to others. init() has already loaded the module, so it is
        // forgotten first; the new load then meets the changed permissions.
        QCOMPARE(::chmod(QFile::encodeName(module).constData(), 0757), 0);
        load_ocr_module();
        QVERIFY(!ocr_available());
        CalcDialog dialog;
        BoxCatcher boxes;
        const auto data = urls_data({ file_url(picture("q.png", R"({"ok": {}})")) });
        drag_and_drop(&dialog, data.get());
        QTRY_COMPARE(boxes.seen.size(), 1);
        // BoxCatcher records a message box as "title|text", the form used in the checks of this
        // class.
        QVERIFY2(boxes.seen[0].startsWith(QStringLiteral("缺少依赖|ocr_extract 没有载入")), qPrintable(boxes.seen[0]));
        QVERIFY(boxes.seen[0].contains(ocr_load_failure()));
        QVERIFY(boxes.seen[0].contains(QStringLiteral("改写")));
    }

    // A failed picture costs only its own entry. Results keep the input order but close the gap,
    // so results[1] is c.png, the third input: match them by file name, not by index.
    void batch_keeps_going_past_a_failure()
    {
        const QString a = picture("a.png", R"({"ok": {"fields": {"qiang": {"value": "950"}}, "lines": ["x", "y"]}})");
        const QString b = picture("b.png", R"({"error": "图片坏了"})");
        const QString c = picture("c.png", R"({"ok": {"fields": {}}})");
        const BatchOutcome outcome = read_batch({ a, b, c });
        QCOMPARE(outcome.results.size(), 2);
        QCOMPARE(outcome.results[0].file, QStringLiteral("a.png"));
        QCOMPARE(outcome.results[1].file, QStringLiteral("c.png"));
        QCOMPARE(outcome.errors, QStringList { QStringLiteral("b.png：图片坏了") });
        // The count of 2 comes from the "lines" array of the answer, and the amounts are logged by
        // field key.
        QVERIFY(log_has(QStringLiteral(R"(识别完成 a.png：行数=2 金额={"qiang": "950"} 额外=[])")));
        QVERIFY(log_has(QStringLiteral("识别失败 b.png：图片坏了")));
        QVERIFY(QFile::exists(a));
    }

    // read_batch() deletes the copies the program made for itself in drop_folder() once they are
    // read. A file the user dropped from elsewhere is theirs and must stay.
    void batch_removes_only_dropped_pictures()
    {
        const QString own = picture("own.png", R"({"ok": {}})");
        const QString dropped = QDir(drop_folder()).filePath(QStringLiteral("拖入-101010-001.png"));
        write_file(dropped, R"({"ok": {}})");
        read_batch({ own, dropped });
        QVERIFY(QFile::exists(own));
        QVERIFY(!QFile::exists(dropped));
    }

    // The whole path of a drop: three files are read, the first result fills the dialog, and the
    // failure of the second appears in a box without undoing that fill. The 1 in 3.png would show
    // a fill from the wrong picture.
    void drop_of_three_fills_from_the_first()
    {
        Host host;
        CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
        BoxCatcher boxes;
        QSignalSpy done(&dialog, &CalcDialog::ocr_done);
        const auto data = urls_data({ file_url(picture("1.png", R"({"ok": {"fields": {"qiang": {"value": "950"},
            "shangye": {"value": "2000"}}, "extras": {"feiche": ["120", "80", "60"]}, "company": "人保",
            "owner": "张三", "plate": "沪A12345",
            "cells": [["商业险 费率 0.3", 100, 10], ["返佣", 130, 10], ["380", 130, 200]]}})")),
                                      file_url(picture("2.png", R"({"error": "图片坏了"})")),
                                      file_url(picture("3.png", R"({"ok": {"fields": {"qiang": {"value": "1"}}}})")) });
        bool dropped = false;
        drag_and_drop(&dialog, data.get(), nullptr, &dropped);
        QVERIFY(dropped);
        QTRY_COMPARE(done.size(), 1);
        // Polled as well, because the box may come up after ocr_done.
        QTRY_COMPARE(boxes.seen, QStringList { QStringLiteral("识别失败|2.png：图片坏了") });
        QCOMPARE(box(dialog, "amount_qiang")->text(), QStringLiteral("950"));
        QCOMPARE(box(dialog, "amount_shangye")->text(), QStringLiteral("2000"));
        // The extras go to the further rows of their kind in the order read: 120 to the second, 80
        // to the third.
        QCOMPARE(box(dialog, "amount_feiche2")->text(), QStringLiteral("120"));
        QCOMPARE(box(dialog, "amount_feiche3")->text(), QStringLiteral("80"));
        QCOMPARE(note_text(dialog), QStringLiteral("保险公司：人保\n车主：张三\n车牌号：沪A12345"));
        // The written rebate wins over the written rate and gives the rate.
        QCOMPARE(box(dialog, "comm_shangye")->text(), QStringLiteral("380"));
        // 380 / 2000 = 0.19, hence 19 and not the 30 that the written 0.3 would give.
        QCOMPARE(box(dialog, "rate_shangye")->text(), QStringLiteral("19"));
        QVERIFY(dialog.state()["rows"]["shangye"]["manual"].get<bool>());
        QVERIFY(!host.saves.isEmpty());
        QVERIFY(dialog.last_result().has_value());
        QVERIFY(!dialog.spinner());
        QVERIFY(log_has(QStringLiteral("回填结果：已写入")));
    }

    // Drops are not queued. The second one is accepted by the window but its pictures are skipped
    // with a log line, without a box, and the first batch finishes as if nothing had happened.
    void drop_while_a_batch_runs_is_lost()
    {
        CalcDialog dialog;
        BoxCatcher boxes;
        QSignalSpy done(&dialog, &CalcDialog::ocr_done);
        // 600 ms leave time for the second drop while this batch is still busy.
        const auto slow = urls_data({ file_url(picture("slow.png", "wait 600\n{\"ok\": {\"fields\": {\"qiang\": {\"value\": \"950\"}}}}")) });
        drag_and_drop(&dialog, slow.get());
        QTRY_VERIFY(dialog.spinner());
        const auto fast = urls_data({ file_url(picture("fast.png", R"({"ok": {"fields": {"qiang": {"value": "1"}}}})")) });
        bool dropped = false;
        drag_and_drop(&dialog, fast.get(), nullptr, &dropped);
        QVERIFY(dropped);
        QTRY_VERIFY(log_has(QStringLiteral("开始识别被跳过：上一批还没跑完")));
        QTRY_COMPARE(done.size(), 1);
        // Gives a second batch, if one had been started after all, time to report. Without the
        // wait the next check could pass too early.
        QTest::qWait(200);
        QCOMPARE(done.size(), 1);
        QCOMPARE(box(dialog, "amount_qiang")->text(), QStringLiteral("950"));
        QVERIFY(boxes.seen.isEmpty());
        // The spinner finishes, then goes.
        QVERIFY(dialog.spinner() && dialog.spinner()->finished());
    }

    // With no thread for the batch, the user is told as for a failed batch,
    // nothing is filled, and the next drop is read as ever.
    void a_batch_without_a_thread_is_told()
    {
        Host host;
        CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
        BoxCatcher boxes;
        QSignalSpy done(&dialog, &CalcDialog::ocr_done);
        const auto data = urls_data({ file_url(picture("q.png", R"({"ok": {"fields": {"qiang": {"value": "950"}}}})")) });
        {
            test_support::NoThreads none;
            bool dropped = false;
            drag_and_drop(&dialog, data.get(), nullptr, &dropped);
            QVERIFY(dropped);
            QTRY_COMPARE(done.size(), 1);
            // Proves that a thread was really asked for and refused, so the failure below has the
            // intended cause.
            QVERIFY(none.refused() > 0);
        }
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY2(boxes.seen[0].startsWith(QStringLiteral("识别失败|这批图没识别：这台电脑不让程序再开线程了")),
                 qPrintable(boxes.seen[0]));
        QVERIFY(log_has(QStringLiteral("开始识别失败：这批图没识别")));
        QCOMPARE(box(dialog, "amount_qiang")->text(), QString());
        QVERIFY(host.saves.isEmpty());
        QVERIFY(!dialog.spinner());

        // The same data works again because the refused batch left the picture file in place. The
        // box count stays at 1, so the second attempt raises no new message.
        drag_and_drop(&dialog, data.get());
        QTRY_COMPARE(done.size(), 2);
        QTRY_COMPARE(box(dialog, "amount_qiang")->text(), QStringLiteral("950"));
        QCOMPARE(boxes.seen.size(), 1);
    }

    // Without an amount the reading is not used at all: even the owner it did find stays out of
    // the note, and nothing is saved.
    void reading_without_amounts_changes_nothing()
    {
        Host host;
        host.stored[QStringLiteral("customer")] = js(R"({"tax": "不扣税", "rows": {"qiang": {"amount": "700"}}, "note": "旧"})");
        CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
        BoxCatcher boxes;
        const auto data = urls_data({ file_url(picture("empty.png", R"({"ok": {"fields": {}, "owner": "李四"}})")) });
        drag_and_drop(&dialog, data.get());
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].startsWith(QStringLiteral("没认出金额|这张图里没认出险种金额，计算器里的数一个没动。")));
        QCOMPARE(box(dialog, "amount_qiang")->text(), QStringLiteral("700"));
        QCOMPARE(note_text(dialog), QStringLiteral("旧"));
        QVERIFY(host.saves.isEmpty());
        QVERIFY(!dialog.spinner());
    }

    // Image data has no file of its own, so it is first saved in the drop folder and then read
    // like a dropped file. The copy must go even when reading fails, as it does here.
    void picture_data_is_read_then_removed()
    {
        CalcDialog dialog;
        BoxCatcher boxes;
        QSignalSpy done(&dialog, &CalcDialog::ocr_done);
        auto data = std::make_unique<QMimeData>();
        QImage image(40, 20, QImage::Format_RGB32);
        // A new QImage has undefined pixels; the fill gives the saved picture a known content.
        image.fill(Qt::white);
        data->setImageData(image);
        bool entered = false, dropped = false;
        drag_and_drop(&dialog, data.get(), &entered, &dropped);
        QVERIFY(entered && dropped);
        QTRY_COMPARE(done.size(), 1);
        // The stand-in gives the picture's bytes back, which the loader cannot read.
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].startsWith(QStringLiteral("识别失败|拖入-")));
        QVERIFY(QDir(drop_folder()).entryList(QDir::Files).isEmpty());
        QVERIFY(log_has(QStringLiteral("图片 1 张")));
    }

    // With no module loaded nothing would read the saved copy, so the folder must be empty after
    // the message.
    void picture_data_without_module_leaves_no_file()
    {
        calc::detail::_forget_ocr_module();
        CalcDialog dialog;
        BoxCatcher boxes;
        auto data = std::make_unique<QMimeData>();
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        data->setImageData(image);
        drag_and_drop(&dialog, data.get());
        QTRY_COMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].startsWith(QStringLiteral("缺少依赖|")));
        QVERIFY(QDir(drop_folder()).entryList(QDir::Files).isEmpty());
        QVERIFY(log_has(QStringLiteral("开始识别被跳过：ocr_extract 没导入成功")));
    }

    // A picture dragged from a web page brings a remote address along with image data. The address
    // decides: the drag is refused although the image alone would be accepted, and the log notes
    // both.
    void browser_picture_is_refused()
    {
        CalcDialog dialog;
        auto data = urls_data({ QStringLiteral("https://example.com/quote.png") });
        QImage image(40, 20, QImage::Format_RGB32);
        data->setImageData(image);
        // Starts as true so that the check below can only pass if the drag helper reports the
        // refusal.
        bool entered = true;
        drag_and_drop(&dialog, data.get(), &entered);
        QVERIFY(!entered);
        QVERIFY(log_has(QStringLiteral("拖入被忽略：urls=[https://example.com/quote.png] image=是")));
    }

    void paste_of_quote_text_fills()
    {
        Host host;
        CalcDialog dialog(nullptr, QStringLiteral("customer"), host.loader(), host.saver());
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Takes the focus away from the input boxes, so Ctrl+V is handled by the dialog itself.
        // The window must be active first, or the focus would not take effect.
        dialog.setFocus();

        // Ordinary text is tried first: it must not cause a save, which also keeps the later check
        // on host.saves meaningful.
        QApplication::clipboard()->setText(QStringLiteral("只是聊天"));
        QTest::keyClick(&dialog, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(host.saves.isEmpty());

        QApplication::clipboard()->setText(QStringLiteral(R"({"fields": {"cheshui": {"value": "300"}}, "plate": "沪A1"})"));
        QTest::keyClick(&dialog, Qt::Key_V, Qt::ControlModifier);
        // Checked without waiting: pasted text is parsed during the key press, with no batch and
        // no spinner.
        QCOMPARE(box(dialog, "amount_cheshui")->text(), QStringLiteral("300"));
        // The note keeps its three lines even when company and owner were not read; their places
        // stay blank.
        QCOMPARE(note_text(dialog), QStringLiteral("保险公司：\n车主：\n车牌号：沪A1"));
        QVERIFY(!dialog.spinner());
        QVERIFY(!host.saves.isEmpty());
    }

    // Ctrl+V of a quote text with the calculator just opened used to paste
    // its lines into the focused amount box.
    void paste_into_an_amount_box_reads_a_quote_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("in_box"); // the focused box afterwards
        QTest::addColumn<QString>("cheshui"); // what the recognition filled
        QTest::newRow("a quote of many lines") << QStringLiteral("{\"fields\": {\"cheshui\": {\"value\": \"300\"}},\n"
                                                                 "\"plate\": \"沪A1\",\n\"owner\": \"张三\"}")
                                               << "" << "300";
        QTest::newRow("a quote on one line") << QStringLiteral(R"({"fields": {"cheshui": {"value": "420"}}})") << "" << "420";
        QTest::newRow("lines that are no quote") << QStringLiteral("950\n2000") << "" << "";
        QTest::newRow("words that are no quote") << QStringLiteral("只是聊天") << "" << "";
        QTest::newRow("a number") << QStringLiteral("1,950.5") << "1,950.5" << "";
    }
    void paste_into_an_amount_box_reads_a_quote()
    {
        QFETCH(QString, clip);
        QFETCH(QString, in_box);
        QFETCH(QString, cheshui);
        CalcDialog dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QLineEdit* qiang = box(dialog, "amount_qiang");
        qiang->setFocus();
        QVERIFY(qiang->hasFocus());
        QApplication::clipboard()->setText(clip);
        // Sent to the box and not to the dialog, because the box sees the key first and would
        // otherwise insert the text itself.
        QTest::keyClick(qiang, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(qiang->text(), in_box);
        QCOMPARE(box(dialog, "amount_cheshui")->text(), cheshui);
    }

    void failed_paste_parse_is_logged()
    {
        CalcDialog dialog;
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.setFocus();
        // Judged a quote by the stand-in, but no JSON it can read.
        QApplication::clipboard()->setText(QStringLiteral("{交强险"));
        QTest::keyClick(&dialog, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(log_has(QStringLiteral("Ctrl+V 解析失败：不是报价")));
    }

    void log_starts_afresh_past_its_limit_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("afresh");
        // These two sizes fix the border: a log of exactly LOG_LIMIT bytes is continued, and one
        // more byte starts a new one. The size is tested before writing, so a log may exceed the
        // limit by its last entry.
        QTest::newRow("at the limit") << LOG_LIMIT << false;
        QTest::newRow("one byte over") << LOG_LIMIT + 1 << true;
    }

    void log_starts_afresh_past_its_limit()
    {
        QFETCH(qint64, size);
        QFETCH(bool, afresh);
        // size - 1 filler bytes plus the newline give exactly the wanted size, and the newline
        // makes the next entry begin on a line of its own.
        write_file(ocr_log_path(), QByteArray(size - 1, 'x') + '\n');
        ocr_log(QStringLiteral("一行"));
        const qint64 now = QFileInfo(ocr_log_path()).size();
        const QStringList lines = log_lines();
        QVERIFY(lines.last().endsWith(QStringLiteral("  一行")));
        // The first 19 characters are the time stamp; two spaces separate it from the text.
        QVERIFY(QDateTime::fromString(lines.last().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
        // A continued log is longer than before, while a fresh one holds just the new entry and is
        // far shorter, so the size alone tells them apart.
        QCOMPARE(now < size, afresh);
    }

    // The private folder has a predictable name, so it may already exist with permissions open to
    // everyone. Then neither log lines nor pictures may go into it; both calls give an empty path
    // instead.
    void foreign_temp_folder_is_not_used()
    {
        QTemporaryDir other(m_temp.filePath(QStringLiteral("other-XXXXXX")));
        // Takes effect at once only because the temp folder is looked up on use and not remembered
        // from earlier tests.
        qputenv("TMPDIR", QFile::encodeName(other.path()));
        const QString trap = other.filePath(QStringLiteral("tovalen-%1").arg(::geteuid()));
        // Created ahead of the program under the name it would use. The mode is set by a separate
        // chmod, since mkdir would have the umask applied.
        QVERIFY(QDir().mkdir(trap));
        ::chmod(QFile::encodeName(trap).constData(), 0777);
        ocr_log(QStringLiteral("不该写"));
        QVERIFY(ocr_log_path().isEmpty());
        QVERIFY(save_dropped_picture(QImage(4, 4, QImage::Format_RGB32)).isEmpty());
        QVERIFY(QDir(trap).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        // initTestCase() does not run again, so the following tests depend on this being put back.
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

private:
    // Writes the answer as the file's content and returns its path. The name matters too, because
    // results, errors and log lines refer to the picture by it.
    QString picture(const char* name, const QByteArray& answer)
    {
        const QString path = m_app->filePath(QString::fromUtf8(name));
        write_file(path, answer);
        return path;
    }

    // Declared before m_app because members are destroyed in reverse order: the inner application
    // folder is removed before the folder that contains it.
    QTemporaryDir m_temp;
    std::unique_ptr<QTemporaryDir> m_app;
};

// Supplies main() with the application object that widgets and the clipboard need. As the Q_OBJECT
// class is defined in a .cpp file, its generated moc code has to be included after it.
QTEST_MAIN(TestRecognition)
#include "test_recognition.moc"
