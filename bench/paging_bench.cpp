// Page turns, page-size changes and sheet switches on sheets of 20,000 records.
// Prints the figures; run by hand (QT_QPA_PLATFORM=offscreen).

#include "mainwin/main_window.h"
#include "mainwin/records_model.h"
#include "mainwin/settings.h"
#include "mainwin/sheet_bar.h"
#include "storage/auth.h"
#include "storage/database.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/paths.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr int RECORDS = 20000;

void fill(qint64 sheet, const QString& who)
{
    std::vector<storage::Value> values(storage::FIELD_COUNT);
    for (int i = 0; i < RECORDS; ++i) {
        values[1] = QStringLiteral("%1%2").arg(who).arg(i);
        values[3] = QStringLiteral("粤B%1").arg(i, 5, 10, QLatin1Char('0'));
        storage::insert_row(values, sheet);
    }
}

template <class F>
double ms(F&& f)
{
    QElapsedTimer t;
    t.start();
    f();
    QApplication::processEvents();
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    storage::override_app_dir(dir.path());
    mainwin::reset_settings();
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    storage::set_account(QStringLiteral("测试"));
    storage::set_calc_hooks({}, {}, {});
    mainwin::shell_hooks().tray_available = [] { return false; };

    const qint64 a = storage::fetch_sheets().front().id;
    const qint64 b = storage::create_sheet(QStringLiteral("第二页"));
    QElapsedTimer t;
    t.start();
    fill(a, QStringLiteral("甲"));
    fill(b, QStringLiteral("乙"));
    std::printf("filled 2 x %d records: %.0f ms\n", RECORDS, double(t.elapsed()));
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::CURRENT_SHEET_KEY), QString::number(a));

    std::unique_ptr<mainwin::MainWindow> w;
    std::printf("window built, first sheet shown: %.1f ms\n",
                ms([&] { w = std::make_unique<mainwin::MainWindow>(std::make_shared<storage::LocalStore>(),
                                                                    storage::Session(QStringLiteral("测试"))); }));
    w->show();
    QApplication::processEvents();

    // Driven as a user drives it: the pager's buttons and box, the sheet tabs.
    QPushButton* next = nullptr;
    for (QPushButton* button : w->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("下一页"))
            next = button;
    QLineEdit* size_line = w->findChild<QComboBox*>(QStringLiteral("page_size"))->lineEdit();
    const mainwin::SheetBar* bar = w->findChild<mainwin::SheetBar*>();
    const mainwin::RecordModel& model = *w->context().model;

    double total = 0;
    const int turns = 20;
    for (int i = 0; i < turns; ++i)
        total += ms([&] { next->click(); });
    std::printf("page turn at 50 a page: %.2f ms average of %d\n", total / turns, turns);
    const qint64 last = model.record_id(model.record_count() - 1);
    std::printf("jump to last page: %.2f ms\n", ms([&] { w->context().jump_to_record(last, std::nullopt); }));

    for (const char* size : { "2000", "5", "500", "50" }) {
        const double m = ms([&] {
            size_line->setText(QString::fromLatin1(size));
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(size_line, &enter);
        });
        std::printf("page size to %s: %.2f ms\n", size, m);
    }

    total = 0;
    const int switches = 6;
    for (int i = 0; i < switches; ++i)
        total += ms([&] { bar->tab_bar()->setCurrentIndex(bar->index_of(i % 2 ? a : b)); });
    std::printf("sheet switch between two sheets of %d: %.1f ms average of %d\n", RECORDS, total / switches,
                switches);
    w->quit_app();
    return 0;
}
