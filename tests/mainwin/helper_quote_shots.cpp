// Saves pictures of quote documents dropped on the main window's table, in the
// folder given as the first argument (default: the current folder):
// quote_report.png (the window with the drop's report box painted over it) and
// quote_drop.png (the table after the box was closed: the new rows selected on
// the last page, one of them with three order lines).

#include "support_main.h"

#include "mainwin/columns.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

// Creates the parent folders first, because QFile opens a file but does not create the folders on
// its path. If the open fails, nothing is written and nothing is reported.
void write_text(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Lets the JSON below be written with single quotes: each one becomes a double quote, so {'id':
// 'r1'} turns into {"id": "r1"}. A value in such a text can therefore hold no apostrophe of its
// own.
QByteArray dq(const char* text)
{
    return QByteArray(text).replace('\'', '"');
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QFont font = app.font();
    font.setFamilies({ QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji") });
    app.setFont(font);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();

    test_support::Folder folder;
    const qint64 sheet = test_support::first_sheet();
    // 23 records against the page size of 20 set below make two pages, 20 rows and 3, so a last
    // page exists before the drop adds to it.
    for (int i = 0; i < 23; ++i)
        test_support::add_record(sheet, { { "record_date", QStringLiteral("2026-2-%1").arg(i + 1) },
                                          { "customer", QStringLiteral("老客户%1").arg(i + 1) },
                                          { "plate_no", QStringLiteral("粤B%1").arg(10000 + i) } });
    storage::sync_all_info();
    mainwin::get_settings().setValue(QString::fromUtf8(mainwin::PAGE_SIZE_KEY), QStringLiteral("20"));

    const QString docs = folder.dir.filePath(QStringLiteral("资料"));
    // Three of the four rows have done set to true and r2 has false, which is where a record with
    // three order lines comes from. The amounts mix both yen signs, thousands commas, brackets and
    // a bare number (800) to exercise the reading of amounts.
    write_text(docs + QStringLiteral("/0305-客户甲-车主乙-奥迪/table_records.json"), dq(R"({
      'date': '2026-03-05', 'customer': '客户甲', 'owner': '车主乙', 'car_plate': '鲁B12345', 'car_model': '奥迪',
      'rows': [
        {'id': 'r1', 'channel': '渠道一', 'company': '人保', 'company_discount': '¥1,234.00', 'discount': '(500.00)',
         'remark': '第一行备注', 'done': true},
        {'id': 'r2', 'channel': '渠道二', 'company': '平安', 'done': false},
        {'id': 'r3', 'channel': '渠道三', 'company': '太保', 'company_discount': 800, 'discount': '2,000', 'done': true},
        {'id': 'r4', 'channel': '渠道四', 'company': '国寿', 'company_discount': '2,500', 'discount': '￥3,000', 'done': true}
      ]})"));
    write_text(docs + QStringLiteral("/0306-客户丙-车主丙-大众/table_records.json"), dq(R"({
      'date': '2026-03-06', 'customer': '客户丙', 'owner': '车主丙', 'car_plate': '粤A54321', 'car_model': '大众',
      'rows': [{'id': 'r1', 'channel': '平安渠道', 'company': '平安', 'company_discount': '3,200', 'discount': '2,800',
                'done': true}]})"));
    write_text(docs + QStringLiteral("/0305-客户甲-车主乙-奥迪/投保单.pdf"), "pdf");

    auto store = std::make_shared<storage::LocalStore>();
    mainwin::MainWindow w(store, test_support::master_session());
    const test_support::Parts parts(w);
    w.resize(1400, 760);
    w.show();
    // Lets layout and queued work run before the viewport's size is used for the drop position.
    for (int i = 0; i < 20; ++i)
        app.processEvents();

    // The report box is modal: shoot it over the window, then close it.
    QString report;
    // Armed before the drop is sent, since a modal box keeps the drop handler from returning and
    // only its own event loop can run this callback. If no message box is active when it fires,
    // report stays empty.
    QTimer::singleShot(300, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            report = box->windowTitle() + QStringLiteral(" | ") + box->text();
            QPixmap composed = w.grab();
            QPainter p(&composed);
            const QPixmap shot = box->grab();
            // Centres the box on the window's picture: a box 400 wide on a picture 1400 wide
            // starts at x = 500.
            p.drawPixmap((composed.width() - shot.width()) / 2, (composed.height() - shot.height()) / 2, shot);
            p.end();
            composed.save(QDir(out).filePath(QStringLiteral("quote_report.png")));
            // Ends the box's event loop, so that the drop's sendEvent below can return.
            box->accept();
        }
    });
    QMimeData data;
    // The parent folder is dropped, not the two quote folders inside it.
    data.setUrls({ QUrl::fromLocalFile(docs) });
    QWidget* viewport = parts.table->viewport();
    const QPoint pos(viewport->width() / 2, viewport->height() - 4);
    // A drag enters a widget before it drops there, so both events are sent in that order. They
    // carry only a pointer to data, which must outlive them.
    QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    for (int i = 0; i < 20; ++i)
        app.processEvents();
    std::printf("records %d, selected %zu, report: %s\n", parts.model->record_count(),
                parts.table->selected_rows().size(), qPrintable(report));
    w.grab().save(QDir(out).filePath(QStringLiteral("quote_drop.png")));
    return 0;
}
