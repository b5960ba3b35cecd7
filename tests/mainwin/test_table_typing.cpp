// Typing into the records table the way a user does: keys go to whatever has
// the focus, Tab and Shift+Tab walk the cells, and the table may change under
// an open editor (sheet tabs, page turns, reloads).

#include "support_main.h"

#include "mainwin/columns.h"
#include "mainwin/sheet_bar.h"
#include "storage/files.h"

#include <QContextMenuEvent>
#include <QDate>
#include <QDirIterator>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

using namespace test_support;
using mainwin::MainWindow;
using mainwin::view_col;
using storage::Value;

namespace {

// Key clicks to the focus widget; "\t" is Tab, "\b" Shift+Tab, "\n" Return,
// anything else is typed character by character (Chinese as its text, the way
// an input method hands it over).
void keys(const QStringList& script)
{
    for (const QString& step : script) {
        QWidget* w = QApplication::focusWidget();
        QVERIFY2(w, "nothing has the keyboard focus");
        if (step == QStringLiteral("\t")) {
            QTest::keyClick(w, Qt::Key_Tab);
        } else if (step == QStringLiteral("\b")) {
            QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
        } else if (step == QStringLiteral("\n")) {
            QTest::keyClick(w, Qt::Key_Return);
            // The editor hands its text in from the event loop after Return.
            QCoreApplication::processEvents();
        } else {
            for (const QChar c : step) {
                QWidget* target = QApplication::focusWidget();
                if (c.unicode() < 0x80)
                    QTest::keyClick(target, char(c.unicode()));
                else
                    QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(c), Qt::NoModifier);
            }
        }
    }
}

QLineEdit* open_editor()
{
    return qobject_cast<QLineEdit*>(QApplication::focusWidget());
}

// Record folders under the account's root (month folder / record folder).
int record_folders()
{
    int n = 0;
    QDirIterator months(storage::root(), QDir::Dirs | QDir::NoDotAndDotDot);
    while (months.hasNext())
        n += int(QDir(months.next()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
    return n;
}

struct Window {
    Folder folder;
    qint64 sheet = first_sheet();
    std::unique_ptr<MainWindow> w;
    mainwin::RecordModel* model = nullptr;
    mainwin::AttachTableView* table = nullptr;
    mainwin::SheetBar* sheet_bar = nullptr;

    void open()
    {
        w = std::make_unique<MainWindow>(std::make_shared<storage::LocalStore>(), master_session());
        const Parts p(*w);
        model = p.model;
        table = p.table;
        sheet_bar = p.sheet_bar;
        w->show();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
    }
    QWidget* vp() const { return table->viewport(); }
    QPoint at(int row, int col) const { return cell_center(table, row, view_col(col)); }
    void click(int row, int col)
    {
        table->scrollTo(model->index(row, view_col(col)));
        QTest::mouseClick(vp(), Qt::LeftButton, {}, at(row, col));
    }
    // Press, release, double click, release: what the window system delivers.
    void double_click(const QPoint& pos)
    {
        const auto send = [this, pos](QEvent::Type type, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(pos), QPointF(vp()->mapToGlobal(pos)), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(vp(), &e);
        };
        send(QEvent::MouseButtonPress, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
    // The middle of one line of a stacked cell.
    QPoint at_line(int row, int col, int line) const
    {
        const QRect r = table->visualRect(model->index(row, view_col(col)));
        const double step = double(r.height()) / model->line_count(row);
        return QPoint(r.center().x(), r.top() + int(step * (line + 0.5)));
    }
    QString stored(qint64 id, int col) const
    {
        for (const auto& row : storage::fetch_all(std::nullopt))
            if (row[storage::ROW_ID_IDX].as_int() == id)
                return row[storage::field_pos(col)].to_text();
        return QStringLiteral("<gone>");
    }
};

} // namespace

class TestTableTyping : public QObject {
    Q_OBJECT

private slots:
    void typing_across_the_blank_row_makes_one_record_data();
    void typing_across_the_blank_row_makes_one_record();
    void tab_keeps_the_order_line_data();
    void tab_keeps_the_order_line();
    void open_editor_is_stored_before_the_table_changes_data();
    void open_editor_is_stored_before_the_table_changes();
    void pasted_line_break_is_stored_as_a_space_data();
    void pasted_line_break_is_stored_as_a_space();
};

void TestTableTyping::typing_across_the_blank_row_makes_one_record_data()
{
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("start_col");
    QTest::addColumn<QStringList>("script");
    QTest::addColumn<QStringList>("customer_owner_plate");
    QTest::addColumn<bool>("dated");
    QTest::newRow("typed from 客户") << 0 << mainwin::COL_CUSTOMER
                                   << QStringList { "孙浩", "\t", "孙浩", "\t", "浙A12345", "\n" }
                                   << QStringList { "孙浩", "孙浩", "浙A12345" } << false;
    // A click on the blank row's 日期 makes the record; Tab then goes on in it.
    QTest::newRow("date clicked first") << 3 << mainwin::COL_DATE
                                        << QStringList { "\t", "孙浩", "\t", "李四", "\n" }
                                        << QStringList { "孙浩", "李四", "" } << true;
    // The record starts a page of its own; typing goes on there.
    QTest::newRow("blank row of a full last page") << 50 << mainwin::COL_CUSTOMER
                                                   << QStringList { "孙浩", "\t", "李四", "\t", "浙B1", "\n" }
                                                   << QStringList { "孙浩", "李四", "浙B1" } << false;
}

void TestTableTyping::typing_across_the_blank_row_makes_one_record()
{
    QFETCH(int, records);
    QFETCH(int, start_col);
    QFETCH(QStringList, script);
    QFETCH(QStringList, customer_owner_plate);
    QFETCH(bool, dated);
    Window t;
    add_records(t.sheet, records);
    t.open();
    const int folders_before = record_folders();
    t.click(records, start_col);
    keys(script);

    QCOMPARE(t.model->record_count(), records + 1);
    QCOMPARE(int(storage::fetch_all(t.sheet).size()), records + 1);
    QCOMPARE(record_folders(), folders_before + 1);
    const qint64 id = t.model->record_id(records);
    QCOMPARE(t.stored(id, mainwin::COL_CUSTOMER), customer_owner_plate[0]);
    QCOMPARE(t.stored(id, mainwin::COL_OWNER), customer_owner_plate[1]);
    QCOMPARE(t.stored(id, mainwin::COL_PLATE), customer_owner_plate[2]);
    QCOMPARE(t.stored(id, mainwin::COL_DATE), dated ? QDate::currentDate().toString(QStringLiteral("yyyy-M-d")) : QString());
    QCOMPARE(t.table->currentIndex().row(), records);
    QVERIFY(!t.table->isRowHidden(records));
}

void TestTableTyping::tab_keeps_the_order_line_data()
{
    QTest::addColumn<int>("from_col");
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("to_col");
    QTest::addColumn<int>("line");
    QTest::newRow("Tab from line 3 of 渠道") << mainwin::COL_CHANNEL << "\t" << mainwin::COL_COMPANY << 2;
    QTest::newRow("Shift+Tab from line 3 of 保险公司") << mainwin::COL_COMPANY << "\b" << mainwin::COL_CHANNEL << 2;
    QTest::newRow("Tab from line 2 of 保险公司") << mainwin::COL_COMPANY << "\t" << mainwin::COL_CHANNEL_SETTLE << 1;
}

// Tab used to open the next cell on its first line, and the value typed there
// silently replaced line 1.
void TestTableTyping::tab_keeps_the_order_line()
{
    QFETCH(int, from_col);
    QFETCH(QString, step);
    QFETCH(int, to_col);
    QFETCH(int, line);
    Window t;
    add_records(t.sheet, 1);
    const qint64 id = add_record(t.sheet, { { "customer", "多条" } });
    std::vector<storage::OrderLine> lines;
    for (int n = 0; n < 3; ++n) {
        storage::OrderLine l;
        l[0] = QStringLiteral("渠道%1").arg(n);
        l[1] = QStringLiteral("公司%1").arg(n);
        l[2] = 100.0 * (n + 1);
        l[3] = 10.0 * (n + 1);
        lines.push_back(l);
    }
    storage::set_lines(id, lines);
    t.open();
    QCOMPARE(t.model->line_count(1), 3);

    t.double_click(t.at_line(1, from_col, line));
    QLineEdit* editor = open_editor();
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    keys({ QStringLiteral("改过"), step });
    editor = open_editor();
    QVERIFY(editor);
    const QString was = mainwin::COLUMNS[size_t(to_col)].money ? mainwin::money_text(lines[size_t(line)][to_col - mainwin::COL_CHANNEL])
                                                               : lines[size_t(line)][to_col - mainwin::COL_CHANNEL].to_text();
    QCOMPARE(editor->text(), was);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    keys({ QStringLiteral("9"), QStringLiteral("\n") });

    const auto after = storage::fetch_lines_of(id);
    QCOMPARE(after.size(), size_t(3));
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(after[size_t(n)][from_col - mainwin::COL_CHANNEL],
                 n == line ? Value(QStringLiteral("改过")) : lines[size_t(n)][from_col - mainwin::COL_CHANNEL]);
        const Value typed = mainwin::COLUMNS[size_t(to_col)].money ? Value(9.0) : Value(QStringLiteral("9"));
        QCOMPARE(after[size_t(n)][to_col - mainwin::COL_CHANNEL], n == line ? typed : lines[size_t(n)][to_col - mainwin::COL_CHANNEL]);
    }
}

void TestTableTyping::open_editor_is_stored_before_the_table_changes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("blank_row");
    for (const char* change : { "tab clicked", "tab right-clicked", "page turned", "reload" }) {
        QTest::addRow("%s, record cell", change) << QString::fromLatin1(change) << false;
        QTest::addRow("%s, blank row", change) << QString::fromLatin1(change) << true;
    }
}

// A sheet tab takes no focus, so clicking it never made the editor hand its
// text in; the model's reset then threw it away.
void TestTableTyping::open_editor_is_stored_before_the_table_changes()
{
    QFETCH(QString, change);
    QFETCH(bool, blank_row);
    Window t;
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::PAGE_SIZE_KEY), QStringLiteral("20"));
    const qint64 other = storage::create_sheet(QStringLiteral("别的"));
    add_records(t.sheet, 30);
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::CURRENT_SHEET_KEY), QString::number(t.sheet));
    if (blank_row)
        mainwin::get_settings().setValue(QString::fromUtf8(mainwin::PAGE_NO_KEY) + QString::number(t.sheet),
                                         QStringLiteral("1"));
    t.open();
    const int row = blank_row ? 30 : 0;
    const qint64 id = blank_row ? 0 : t.model->record_id(0);
    // A record on the other page, for the page turn.
    const qint64 elsewhere = t.model->record_id(blank_row ? 0 : 20);
    t.click(row, mainwin::COL_OWNER);
    keys({ QStringLiteral("王五") });
    QVERIFY(open_editor());

    mainwin::SheetTabBar* tabs = t.sheet_bar->tab_bar();
    const int other_tab = t.sheet_bar->index_of(other);
    if (change == QStringLiteral("tab clicked")) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(other_tab).center());
        QCOMPARE(t.model->sheet_id(), std::optional(other));
    } else if (change == QStringLiteral("tab right-clicked")) {
        QTimer::singleShot(0, [] {
            if (QWidget* menu = QApplication::activePopupWidget())
                menu->close();
        });
        auto* bar = t.sheet_bar;
        const QPoint pos = tabs->mapTo(bar, tabs->tabRect(other_tab).center());
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, bar->mapToGlobal(pos));
        QApplication::sendEvent(bar, &event);
        QCOMPARE(t.model->sheet_id(), std::optional(other));
    } else if (change == QStringLiteral("page turned")) {
        // As a jump from the search window turns it: no focus change on the way.
        t.w->context().jump_to_record(elsewhere, std::nullopt);
        QVERIFY(!t.table->isRowHidden(t.model->row_of_id(elsewhere)));
    } else {
        t.model->reload();
    }

    const auto rows = storage::fetch_all(t.sheet);
    QCOMPARE(int(rows.size()), blank_row ? 31 : 30);
    QVERIFY(storage::fetch_all(other).empty());
    const qint64 typed_into = blank_row ? rows.back()[storage::ROW_ID_IDX].as_int() : id;
    QCOMPARE(t.stored(typed_into, mainwin::COL_OWNER), QStringLiteral("王五"));
    QVERIFY(!open_editor());
}

void TestTableTyping::pasted_line_break_is_stored_as_a_space_data()
{
    QTest::addColumn<int>("col");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    QTest::newRow("plate, LF") << mainwin::COL_PLATE << "浙A\n12345" << "浙A 12345";
    QTest::newRow("customer, CR LF") << mainwin::COL_CUSTOMER << "孙\r\n浩" << "孙 浩";
    QTest::newRow("channel, CR and a separator") << mainwin::COL_CHANNEL << "甲\r乙\u2028丙" << "甲 乙 丙";
    QTest::newRow("line breaks at the ends go") << mainwin::COL_OWNER << "\n李四\n" << "李四";
    QTest::newRow("remark keeps its lines") << mainwin::COL_REMARK << "第一行\n第二行" << "第一行\n第二行";
    QTest::newRow("plate, tab") << mainwin::COL_PLATE << "沪B 678\t9" << "沪B 678 9";
    QTest::newRow("remark, tab beside a line break") << mainwin::COL_REMARK << "第一行\t甲\n第二行" << "第一行 甲\n第二行";
    QTest::newRow("channel, tab") << mainwin::COL_CHANNEL << "平安\t渠道" << "平安 渠道";
}

// A pasted line break in a one-line field used to be stored, and the
// snapshot then carried a second "车牌号-…" line.
void TestTableTyping::pasted_line_break_is_stored_as_a_space()
{
    QFETCH(int, col);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    Window t;
    const qint64 id = add_record(t.sheet, { { "customer", "张三" } });
    t.open();
    QVERIFY(t.model->setData(t.model->index(0, view_col(col)), pasted));
    QCOMPARE(t.stored(id, col), kept);
    QCOMPARE(t.model->data(t.model->index(0, view_col(col)), Qt::EditRole).toString(), kept);
    // Pasting the same text again is no change.
    QVERIFY(!t.model->setData(t.model->index(0, view_col(col)), pasted));
    // Into the blank row: one record, on one line.
    QVERIFY(t.model->setData(t.model->index(1, view_col(col)), pasted));
    QCOMPARE(t.stored(t.model->record_id(1), col), kept);
}

QTEST_MAIN(TestTableTyping)
#include "test_table_typing.moc"
