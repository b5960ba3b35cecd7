// Renders the companions of the quote window and writes PNGs into the folder
// named on the command line: the attachment cards, the hover preview beside
// its cell (and with the copy button), the row-image dialog, the note dialog,
// a window while Alt is held, and the report over several documents.

#include "platform/desktop.h"
#include "quote/alt_view.h"
#include "quote/attach_panel.h"
#include "quote/quote_view.h"
#include "quote/quote_window.h"
#include "quote/report_window.h"
#include "quote/row_images.h"
#include "support_quote_window.h"
#include "support_shots.h"

#include "storage/paths.h"

#include <QApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTemporaryDir>

using namespace shots;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// The window with the preview painted where it floats over it.
QImage window_with(QWidget* window, QWidget* floating)
{
    // Grabbing a widget paints only that widget and its children. The preview is a window of its
    // own with a position on the screen, so it is grabbed separately and drawn at that position
    // mapped into the window.
    QImage image = window->grab().toImage();
    QPainter p(&image);
    p.drawImage(window->mapFromGlobal(floating->pos()), floating->grab().toImage());
    return image;
}

// Gives the report something to list besides the document of the main window. The folders are
// looked up below the quote root, so the root must be overridden before this runs.
void more_documents()
{
    struct Doc {
        const char *folder, *date, *customer, *owner, *model, *plate;
        int rows;
    };
    // The last document has no owner, no plate and no rows, so the report is also shown with empty
    // values.
    const Doc docs[] = {
        { "2026-11-08-李娜", "2026-11-08", "李娜", "李娜", "本田雅阁", "粤A66K21", 3 },
        { "2026-11-09-王强", "2026-11-09", "王强", "王强", "比亚迪汉 EV", "粤BD12345", 2 },
        { "2026-11-11-赵敏", "2026-11-11", "赵敏", "", "大众帕萨特", "", 0 },
    };
    for (const Doc& d : docs) {
        QuoteDocument doc = new_doc();
        doc["date"] = d.date;
        doc["customer"] = d.customer;
        doc["owner"] = d.owner;
        doc["car_model"] = d.model;
        doc["car_plate"] = d.plate;
        doc["folder"] = d.folder;
        for (int i = 0; i < d.rows; ++i) {
            QuoteRow row = new_line();
            row["channel"] = i == 0 ? "代理点" : "4S店";
            row["company"] = i == 0 ? "人保财险" : "平安保险";
            row["quote"] = "4,860.00";
            row["discount"] = "700.00";
            doc["rows"].push_back(row);
        }
        save_doc(doc_dir_of_folder(u8(d.folder)), doc);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // A fixed style and font keep the pictures from following the settings of the desktop they are
    // made on.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("Noto Sans CJK SC"), 9));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <out-folder>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir root;
    QTemporaryDir desk;
    QTemporaryDir files;
    // The desktop, the application folder and the quote root all have to point at temporary
    // folders before the first document is made, or the run would write among the user's own
    // files.
    qputenv(platform::DESKTOP_ENV, QFile::encodeName(desk.path()));
    storage::override_app_dir(root.path());
    override_quote_root(root.path());

    // Gathers the result of each wait and picture. A failure doesn't stop the run: the remaining
    // pictures are still tried, and the exit code is 1 at the end.
    bool ok = true;
    const QString dir = make_offers(files.path());
    auto* window = new QuoteWindow(dir);
    window->move(0, 0);
    window->resize(1180, 760);
    window->show();
    ok &= QTest::qWaitForWindowExposed(window);

    // Cards of a picture, documents and a note.
    const QString contract = QDir(files.path()).filePath(u8("购车合同.pdf"));
    write(contract, "%PDF-1.4");
    const QString sheet = QDir(files.path()).filePath(u8("行驶证扫描件-正反面-2026.docx"));
    write(sheet, "doc");
    inside(window).attachments()->add_attachments({ numbered_png(files.path(), 3), contract, sheet });
    add_text(window->doc_path(), inside(window).doc(), u8("客户要全险，下周一再报一次价"));
    // The note went straight into the document, not through the panel, so the panel has to read
    // its cards again before the picture.
    inside(window).attachments()->refresh_attachments();
    inside(window).attach_list()->item(1)->setSelected(true);
    ok &= save(window, out, "extras_panel.png");

    {
        // The dialog is on the stack but has the window as its parent. The block destroys it
        // first, which takes it off the list of children the window would delete.
        TextDialog note(window);
        note.editor()->setPlainText(u8("客户要全险，\n下周一再报一次价"));
        note.show();
        ok &= save(&note, out, "extras_note_dialog.png");
    }

    // The preview beside the second thumbnail of the first row.
    QuoteView* view = inside(window).view();
    const QRect cell = view->visualRect(inside(window).model()->index(0, VCOL("quote_sheet")));
    // The pointer goes 2 + 34 + 16 = 52 pixels in from the left edge of the cell, at half its
    // height, so that it lies over the thumbnail the preview belongs to.
    QCursor::setPos(view->viewport()->mapToGlobal(cell.topLeft() + QPoint(2 + 34 + 16, cell.height() / 2)));
    // Called directly for row 0 and picture 1, both counted from zero, so the picture doesn't
    // depend on hover events arriving in time.
    inside(window).row_images()->_show_sheet_preview(0, 1);
    SheetPreview* preview = inside(window).row_images()->preview();
    QTest::qWait(50);
    ok &= write_shot(window_with(window, preview), out, "extras_preview.png");
    {
        const QPoint at(preview->width() / 2, preview->height() / 2);
        // A right press in the middle of the preview brings up the copy button. The event carries
        // the point twice, in the preview's own coordinates and in those of the screen.
        QMouseEvent right(QEvent::MouseButtonPress, QPointF(at), QPointF(preview->mapToGlobal(at)), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(preview, &right);
        ok &= save(preview, out, "extras_preview_copy.png");
        // Copies without a click on the button, so the next picture shows the state after copying.
        preview->copy_picture();
        ok &= save(preview, out, "extras_preview_copied.png");
    }
    inside(window).row_images()->_hide_sheet_preview();

    // Returns while the dialog is open, which is why it can be waited for, painted and closed from
    // here.
    inside(window).row_images()->manage_sheet(4);
    SheetDialog* dialog = inside(window).row_images()->dialog();
    ok &= QTest::qWaitForWindowExposed(dialog);
    ok &= save(dialog, out, "extras_image_dialog.png");
    dialog->close();

    // Alt held: 客户, 渠道, 已成单, 公司结算 hidden; 利润 unticked stays.
    inside(window).privacy_tick(QStringLiteral("profit"))->setChecked(false);
    ok &= save(window, out, "extras_alt_up.png");
    // Stands in for the keyboard, so no key has to be pressed. The window notices the change by
    // polling, and four poll periods give it time to do so before hidden() is checked.
    set_modifier_source([] { return Qt::KeyboardModifiers(Qt::AltModifier); });
    QTest::qWait(4 * ALT_POLL_MS);
    ok &= inside(window).alt_watch()->hidden();
    ok &= save(window, out, "extras_alt_held.png");
    // The pretended key is taken back, with the same wait, before the report is opened.
    set_modifier_source({});
    QTest::qWait(4 * ALT_POLL_MS);

    // The documents must be saved before the report opens, so that it finds them when it fills its
    // list.
    more_documents();
    ReportWindow* report = ReportWindow::show_report(nullptr);
    ok &= QTest::qWaitForWindowExposed(report);
    // Makes the first document the current one, so the picture shows the report with a choice
    // made.
    report->doc_list()->setCurrentCell(0, 0);
    ok &= save(report, out, "extras_report.png");
    report->close();
    delete report;

    window->close();
    QApplication::processEvents();
    return ok ? 0 : 1;
}
