/*
 * Drives the attachment window and drops on table rows over a real store in a temporary folder,
 * then compares what the window lists, what the ledger holds and what lies on disk. A test first
 * makes a Folder, then Books on top of it, adds a record, opens its window and acts through drops,
 * key events, button clicks or direct calls. Those three places must agree after a success and
 * keep their old state after a refusal. Books gathers store errors that reach the common handler,
 * while BoxCatcher takes the warnings the window shows itself; which of the two hears of a failure
 * is part of what is tested. A catcher has to exist before the step that opens a box.
 */
#include "support_main.h"
#include "support_write_protect.h"

#include "mainwin/attachments.h"
#include "mainwin/columns.h"
#include "mainwin/records_model.h"
#include "storage/attach.h"
#include "storage/info_file.h"

#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

using namespace test_support;
using mainwin::AttachmentDialog;
using storage::AttachmentEntry;
using storage::AttachmentList;
using storage::Value;

namespace {

// A records model on the first sheet of a fresh ledger, a table host standing
// in for the main window, and files outside every record to drop.
struct Books {
    // Needs the ledger to exist already, as first_sheet() reads it, so tests declare the Folder
    // before this. Being declared later, it also goes first, and its windows are gone before the
    // folder is.
    explicit Books(std::shared_ptr<storage::DataStore> store = std::make_shared<storage::LocalStore>())
    {
        host.resize(900, 600);
        // The handler captures `this` to fill `errors`, so a Books must stay where it was built.
        const mainwin::StoreCalls calls(std::move(store), [this](const storage::StoreError& e) { errors << e.text(); });
        // The model and the attachment windows have `host` as parent, which deletes them; the
        // plain pointers own nothing.
        model = new mainwin::RecordModel(first_sheet(), calls, &host);
        context = mainwin::WindowContext { calls, master_session(), model, nullptr, &host, {}, {} };
        context.attachments = new mainwin::AttachmentWindows(*model, &host);
    }

    // Writes through the storage functions rather than the model, so the model is reloaded before
    // a test looks up the row. An attachment is stored as given, without any file being made for
    // it.
    qint64 add(const QString& customer, const Value& attachment = Value())
    {
        const qint64 id = add_record(first_sheet(), { { "record_date", "2026-3-7" }, { "customer", customer } });
        if (!attachment.is_null())
            storage::update_row(id, "attachment", attachment);
        model->reload();
        return id;
    }
    // A file outside the program folder.
    QString outside(const QString& name, const QByteArray& bytes = "data")
    {
        // Lies in a second temporary folder, so the file belongs to no record when it is dropped.
        const QString path = elsewhere.filePath(name);
        write_bytes(path, bytes);
        return path;
    }
    // Gives the record's window whether this call made it or it was open before, and null when
    // view_of has no AttachmentDialog for the record.
    AttachmentDialog* open(qint64 id)
    {
        mainwin::open_attachment_dialog(context, model->row_of_id(id));
        auto* view = dynamic_cast<AttachmentDialog*>(context.attachments->view_of(id));
        return view;
    }
    // Reads the row from the ledger again, past the model and the window, so it shows what was
    // really saved. The record must exist, since the fetched row is used without a check.
    AttachmentList stored(qint64 id) const { return storage::parse_attachments(storage::fetch_row(id)->at(storage::field_pos(mainwin::COL_ATTACHMENT))); }
    QString path_of(const QString& rel) const { return storage::locate(rel); }

    QWidget host;
    QTemporaryDir elsewhere;
    QStringList errors;
    mainwin::RecordModel* model = nullptr;
    mainwin::WindowContext context;
};

// Sends enter, move and drop straight to the target, without the system's drag handling. sendEvent
// returns only when the event is handled, so the mime data can live on the stack. Copy and move
// are both offered, and copy must be the answer: a move would tell the source that its file may
// go. A failed check here leaves only this helper; the calling test runs on, marked as failed.
void drop(QWidget* target, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    const QPoint pos(10, 10);
    QDragEnterEvent enter(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent event(QPointF(pos), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
    QVERIFY(event.isAccepted());
    QCOMPARE(event.dropAction(), Qt::CopyAction);
}

// Texts in list order. A window without entries still has a hint row, so its result is not empty.
QStringList texts(const AttachmentDialog* dialog)
{
    QStringList out;
    for (int i = 0; i < dialog->list()->count(); ++i)
        out << dialog->list()->item(i)->text();
    return out;
}

// The first match by part of the text; null when there is none.
QListWidgetItem* item_named(const AttachmentDialog* dialog, const QString& text)
{
    for (int i = 0; i < dialog->list()->count(); ++i)
        if (dialog->list()->item(i)->text().contains(text))
            return dialog->list()->item(i);
    return nullptr;
}

// Hidden windows are passed over, so one that was put away can't stand in for an open one.
mainwin::TextDialog* text_window(const AttachmentDialog* dialog, const QString& title_start)
{
    for (auto* w : dialog->findChildren<mainwin::TextDialog*>())
        if (w->isVisible() && w->windowTitle().startsWith(title_start))
            return w;
    return nullptr;
}

// Clicks the first button with that exact text. Without one the test is marked as failed, but the
// caller still continues after this call.
void press(QWidget* window, const QString& button)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == button) {
            b->click();
            return;
        }
    QFAIL(qPrintable(QStringLiteral("no button ") + button));
}

// Found by its text whether it is shown or not; callers then ask isHidden() to learn if a save was
// announced.
QLabel* saved_label(const AttachmentDialog* dialog)
{
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("改动已自动保存"))
            return l;
    return nullptr;
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which runs once per row.
// The class has no members, and a test that needs a ledger builds its own Folder and Books, so
// nothing is handed on through the object.
class TestAttachments : public QObject {
    Q_OBJECT
private slots:
    void drop_on_window_copies_file_and_stores_entry();
    void refused_types_add_nothing_data();
    void refused_types_add_nothing();
    void entries_dragged_back_are_left_out();
    void drop_on_row_reaches_open_window();
    void one_window_per_record();
    void typed_note_becomes_utf8_crlf_file();
    void inline_note_edits();
    void rename_keeps_extension_and_moves_file();
    void rename_refusals_data();
    void rename_refusals();
    void slash_in_new_name_stays_in_folder();
    void snapshot_cannot_be_renamed();
    void removal_keeps_files_that_stay_on_disk();
    void removal_is_asked_first();
    void item_texts_data();
    void item_texts();
    void pictures_fill_in_after_the_window_shows();
    void display_names_data();
    void display_names();
    void upload_failure_changes_nothing();
    void file_layer_failure_reaches_user_data();
    void file_layer_failure_reaches_user();
};

// Follows one file from the drop to the copy on disk, the window's entries, the ledger and the
// model, and expects the same entry in all of them.
void TestAttachments::drop_on_window_copies_file_and_stores_entry()
{
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    AttachmentDialog* w = b.open(id);
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("资料管理 · 记录 #%1").arg(id));
    // The single row is the hint of an empty window: it carries no kind and can't be selected, so
    // it can't be taken for an entry.
    QCOMPARE(w->list()->count(), 1);
    QVERIFY(w->list()->item(0)->data(mainwin::KIND_ROLE).isNull());
    QVERIFY(!(w->list()->item(0)->flags() & Qt::ItemIsSelectable));
    QVERIFY(saved_label(w)->isHidden());

    drop(w, { b.outside(QStringLiteral("保单.pdf"), "%PDF-1.4") });

    QCOMPARE(w->entries().size(), size_t(1));
    const AttachmentEntry entry = w->entries().front();
    QCOMPARE(entry.kind, QStringLiteral("file"));
    // The value is a path that path_of resolves, and the file keeps its own name as the last part.
    QVERIFY(entry.value.endsWith(QStringLiteral("/保单.pdf")));
    QCOMPARE(read_bytes(b.path_of(entry.value)), QByteArray("%PDF-1.4"));
    QCOMPARE(b.stored(id), w->entries());
    QCOMPARE(b.model->entries_at(b.model->row_of_id(id)), w->entries());
    QCOMPARE(texts(w), QStringList { QStringLiteral("保单") });
    QVERIFY(!saved_label(w)->isHidden());
    QVERIFY(b.errors.isEmpty());
}

void TestAttachments::refused_types_add_nothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("zip") << QStringLiteral("资料.zip");
    QTest::newRow("no extension") << QStringLiteral("README");
    QTest::newRow("executable") << QStringLiteral("run.sh");
}

// The drop itself is still accepted, as drop() checks; the refusal comes as a warning, and the
// "saved" label stays hidden because nothing was stored.
void TestAttachments::refused_types_add_nothing()
{
    QFETCH(QString, name);
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    AttachmentDialog* w = b.open(id);
    BoxCatcher boxes;
    // Dropped on the list's viewport here, where other tests use the window itself, so both
    // targets are covered.
    drop(w->list()->viewport(), { b.outside(name) });
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("未添加文件") });
    QCOMPARE(boxes.boxes.front().text, QString::fromUtf8(mainwin::NO_FILES_TEXT));
    QVERIFY(w->entries().empty());
    QVERIFY(b.stored(id).empty());
    QVERIFY(saved_label(w)->isHidden());
}

// Whether a file is left out depends on the record it lands on: the same path counts as nothing
// new for its owner and as a file to copy for another record.
void TestAttachments::entries_dragged_back_are_left_out()
{
    Folder folder;
    Books b;
    const qint64 first = b.add(QStringLiteral("张三"));
    const qint64 second = b.add(QStringLiteral("李四"));
    QCOMPARE(mainwin::add_files(*b.model, b.model->row_of_id(first), { b.outside(QStringLiteral("照片.png")) }), 1);
    const QString own = b.path_of(b.stored(first).front().value);
    QVERIFY(QFileInfo::exists(own));

    // Back onto its own window and its own row: nothing.
    AttachmentDialog* w = b.open(first);
    drop(w, { own });
    QCOMPARE(w->entries().size(), size_t(1));
    QCOMPARE(mainwin::add_files(*b.model, b.model->row_of_id(first), { own }), 0);
    QCOMPARE(b.stored(first).size(), size_t(1));

    // Onto another record's window and row: a copy each time.
    AttachmentDialog* other = b.open(second);
    drop(other, { own });
    QCOMPARE(other->entries().size(), size_t(1));
    QCOMPARE(mainwin::add_files(*b.model, b.model->row_of_id(second), { own }), 1);
    const AttachmentList got = b.stored(second);
    QCOMPARE(got.size(), size_t(2));
    // The same source was dropped twice, so the second copy needs a name of its own or it would
    // overwrite the first.
    QVERIFY(got[0].value != got[1].value);
    // section(0, -2) cuts off the file name, "2026-03/a/x.png" giving "2026-03/a". The second
    // record must not point into the first one's folder, or deleting there would take its files
    // away.
    for (const AttachmentEntry& e : got)
        QVERIFY(!e.value.startsWith(b.stored(first).front().value.section(QLatin1Char('/'), 0, -2)));
}

void TestAttachments::drop_on_row_reaches_open_window()
{
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    AttachmentDialog* w = b.open(id);
    // Started after the window is open, so it hears only the changes that add_files causes.
    QSignalSpy changed(b.model, &QAbstractItemModel::dataChanged);
    // Three files go in and the zip is left out, so two are counted. Order is kept, which makes
    // c.jpg entry 1 with the kind "img".
    QCOMPARE(mainwin::add_files(*b.model, b.model->row_of_id(id),
                                { b.outside(QStringLiteral("a.pdf")), b.outside(QStringLiteral("b.zip")),
                                  b.outside(QStringLiteral("c.jpg")) }),
             2);
    QCOMPARE(w->entries().size(), size_t(2));
    QCOMPARE(w->entries(), b.stored(id));
    QCOMPARE(w->entries()[1].kind, QStringLiteral("img"));
    QVERIFY(!changed.isEmpty());

    // A later change in the window keeps what the row drop added.
    drop(w, { b.outside(QStringLiteral("d.docx")) });
    QCOMPARE(b.stored(id).size(), size_t(3));
    // The row just past the last record is the blank one; it has no record to attach to, so the
    // count is 0.
    QCOMPARE(mainwin::add_files(*b.model, b.model->record_count(), { b.outside(QStringLiteral("e.pdf")) }), 0);
}

void TestAttachments::one_window_per_record()
{
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    AttachmentDialog* w = b.open(id);
    // Written behind the window's back, to show that asking for the window again gives the same
    // one with the new entries instead of a second one with its own list.
    storage::update_row(id, "attachment", storage::dump_attachments({ { "txt", "另一边写的" } }));
    b.model->reload();
    QCOMPARE(b.open(id), w);
    QCOMPARE(b.host.findChildren<AttachmentDialog*>().size(), 1);
    QCOMPARE(w->entries().size(), size_t(1));
    w->close();
    // A closed window goes away through the event loop, hence the retrying check.
    QTRY_VERIFY(!b.context.attachments->view_of(id));
    mainwin::open_attachment_dialog(b.context, b.model->record_count()); // the blank row
    QTRY_COMPARE(b.host.findChildren<AttachmentDialog*>().size(), 0);
}

void TestAttachments::typed_note_becomes_utf8_crlf_file()
{
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    AttachmentDialog* w = b.open(id);
    press(w, QStringLiteral("添加文字"));
    press(w, QStringLiteral("添加文字")); // shown again, not a second window
    QCOMPARE(w->findChildren<mainwin::TextDialog*>().size(), 1);
    mainwin::TextDialog* t = text_window(w, QStringLiteral("添加文字备注"));
    QVERIFY(t);
    // The line break typed as \n must reach the disk as \r\n. The bytes are compared whole, so a
    // byte order mark at the start would fail the test as well.
    t->set_text(QStringLiteral("保单号 123\n付款约定：月底"));
    press(t, QStringLiteral("保存"));

    QCOMPARE(w->entries().size(), size_t(1));
    const AttachmentEntry e = w->entries().front();
    QCOMPARE(e.kind, QStringLiteral("file"));
    QVERIFY(e.value.endsWith(QStringLiteral(".txt")));
    QCOMPARE(read_bytes(b.path_of(e.value)), QStringLiteral("保单号 123\r\n付款约定：月底").toUtf8());
    QCOMPARE(b.stored(id), w->entries());
}

// Notes kept inside the ledger as "txt" entries can still be opened. Saving one empty removes it,
// and saving a changed text turns it into a "file" entry.
void TestAttachments::inline_note_edits()
{
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"),
                            storage::dump_attachments({ { "txt", "老备注一" }, { "txt", "老备注二\n第二行" } }));
    AttachmentDialog* w = b.open(id);
    // A note of several lines shows its first line and the number of lines, here 2.
    QCOMPARE(texts(w), (QStringList { QStringLiteral("📝 老备注一"), QStringLiteral("📝 老备注二\n（共 2 行）") }));

    // Emptied: the entry goes.
    emit w->list()->itemDoubleClicked(w->list()->item(0));
    mainwin::TextDialog* t = text_window(w, QStringLiteral("编辑文字备注"));
    QVERIFY(t);
    t->set_text(QString());
    press(t, QStringLiteral("保存"));
    QCOMPARE(w->entries(), (AttachmentList { { "txt", "老备注二\n第二行" } }));

    // A window opened before the list was replaced finds its entry gone.
    emit w->list()->itemDoubleClicked(w->list()->item(0));
    t = text_window(w, QStringLiteral("编辑文字备注"));
    // Comes while the editor is open and before its save, so the editor was made for a list that
    // has since been replaced.
    w->reload_entries(b.model->entries_at(b.model->row_of_id(id)));
    t->set_text(QStringLiteral("不该写进去"));
    press(t, QStringLiteral("保存"));
    QCOMPARE(w->entries(), b.model->entries_at(b.model->row_of_id(id)));

    // Edited: the note becomes a file.
    emit w->list()->itemDoubleClicked(w->list()->item(0));
    t = text_window(w, QStringLiteral("编辑文字备注"));
    t->set_text(QStringLiteral("新写的备注"));
    press(t, QStringLiteral("保存"));
    QCOMPARE(w->entries().size(), size_t(1));
    // The kind tells that the old inline note was replaced by a file and not left beside it; the
    // size check above rules out a second entry.
    QCOMPARE(w->entries().front().kind, QStringLiteral("file"));
    QCOMPARE(read_bytes(b.path_of(w->entries().front().value)), QStringLiteral("新写的备注").toUtf8());
    QCOMPARE(b.stored(id), w->entries());
}

void TestAttachments::rename_keeps_extension_and_moves_file()
{
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    QCOMPARE(mainwin::add_files(*b.model, 0, { b.outside(QStringLiteral("保单.pdf"), "pdf") }), 1);
    AttachmentDialog* w = b.open(id);
    const QString old = w->entries().front().value;

    w->list()->setCurrentRow(0);
    // Sent directly to the list, so the key works without the window having the focus.
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QApplication::sendEvent(w->list(), &f2);
    mainwin::TextDialog* t = text_window(w, QStringLiteral("重命名 · 保单.pdf"));
    QVERIFY(t);
    QCOMPARE(t->text(), QStringLiteral("保单"));
    // The typed ".docx" is dropped and the file's own ".pdf" stays: "新名.docx" ends up as "新名.pdf".
    // A rename must not make a file claim another type.
    t->set_text(QStringLiteral("新名.docx"));
    press(t, QStringLiteral("确定改名"));

    const QString now = w->entries().front().value;
    QVERIFY(now.endsWith(QStringLiteral("/新名.pdf")));
    // The old path has to be gone: the file is moved, not copied under a second name.
    QVERIFY(!QFileInfo::exists(b.path_of(old)));
    QCOMPARE(read_bytes(b.path_of(now)), QByteArray("pdf"));
    QCOMPARE(b.stored(id), w->entries());
    // The renamed entry is still the current row, so the user's place in the list is kept.
    QCOMPARE(w->list()->currentRow(), 0);
}

void TestAttachments::rename_refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text_start");
    // "合同" has no extension, but with the kept ".pdf" it meets the second file of the record. The
    // empty text means that only the title of the warning is checked.
    QTest::newRow("taken") << QStringLiteral("合同") << QString();
    QTest::newRow("blank") << QStringLiteral("   ") << QStringLiteral("名字是空的");
}

void TestAttachments::rename_refusals()
{
    QFETCH(QString, name);
    QFETCH(QString, text_start);
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    QCOMPARE(mainwin::add_files(*b.model, 0, { b.outside(QStringLiteral("保单.pdf")), b.outside(QStringLiteral("合同.pdf")) }), 2);
    AttachmentDialog* w = b.open(id);
    const AttachmentList before = w->entries();
    BoxCatcher boxes;
    // Calls the rename directly, without the text window, using an entry from the list copied
    // before.
    w->do_rename(before.front(), name);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("改名没成功") });
    if (!text_start.isEmpty())
        QVERIFY(boxes.boxes.front().text.startsWith(text_start));
    QCOMPARE(w->entries(), before);
    QCOMPARE(b.stored(id), before);
    // Both files must still be at their old places, so a refusal has moved neither of them.
    for (const AttachmentEntry& e : before)
        QVERIFY(QFileInfo::exists(b.path_of(e.value)));
}

// A typed name may hold path characters. The test leaves open what the name becomes, but demands
// that the folder part stays the same, the extension is kept and no subfolder appears.
void TestAttachments::slash_in_new_name_stays_in_folder()
{
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    QCOMPARE(mainwin::add_files(*b.model, 0, { b.outside(QStringLiteral("保单.pdf")) }), 1);
    AttachmentDialog* w = b.open(id);
    const QString old = w->entries().front().value;
    const QString dir = old.section(QLatin1Char('/'), 0, -2);
    w->do_rename(w->entries().front(), QStringLiteral("../a/b"));
    const QString now = w->entries().front().value;
    QCOMPARE(now.section(QLatin1Char('/'), 0, -2), dir);
    QVERIFY(now.endsWith(QStringLiteral(".pdf")));
    QVERIFY(QFileInfo(b.path_of(now)).isFile());
    QCOMPARE(QDir(QFileInfo(b.path_of(now)).path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList {});
}

void TestAttachments::snapshot_cannot_be_renamed()
{
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    // No file is added by hand here; the synced change is what brings the snapshot entry into the
    // record, and the reload lets the model see it.
    storage::update_row_synced(id, "customer", QStringLiteral("张三丰"));
    b.model->reload();
    AttachmentDialog* w = b.open(id);
    QListWidgetItem* info = item_named(w, QStringLiteral("记录信息"));
    QVERIFY(info);
    // rename_guard returns the reason as text, which can be checked without any box opening.
    QVERIFY(w->rename_guard(info).startsWith(QStringLiteral("「记录信息.txt」是程序自动生成的记录快照")));

    w->list()->setCurrentItem(info);
    BoxCatcher boxes;
    QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
    QApplication::sendEvent(w->list(), &f2);
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("这个条目改不了名") });
    // The refusal must come before the rename window, not after the user has typed a name.
    QVERIFY(!text_window(w, QStringLiteral("重命名")));
    QVERIFY(QFileInfo::exists(b.path_of(w->entries().front().value)));
}

void TestAttachments::removal_keeps_files_that_stay_on_disk()
{
    Folder folder;
    // Tests run as root, whom a read-only folder does not stop: the store
    // refuses one file the way a held or protected file is refused.
    struct HeldFile : storage::LocalStore {
        QString held;
        // Reports the held file with false, not with an exception, and leaves it on disk; other
        // paths go to the real removal.
        bool remove_file(const QString& rel) override { return rel != held && storage::LocalStore::remove_file(rel); }
    };
    auto store = std::make_shared<HeldFile>();
    Books b(store);
    const qint64 id = b.add(QStringLiteral("张三"));
    QCOMPARE(mainwin::add_files(*b.model, 0, { b.outside(QStringLiteral("一.pdf")), b.outside(QStringLiteral("二.pdf")) }), 2);
    // Adds an entry without a file, which is why the question below speaks of 3 items but only 2
    // files.
    AttachmentList with_note = b.stored(id);
    with_note.push_back({ "txt", "便条" });
    storage::update_row(id, "attachment", storage::dump_attachments(with_note));
    b.model->reload();
    AttachmentDialog* w = b.open(id);
    // Set only now because the path is known once the upload has been made; `store` is shared with
    // the window, so the change reaches it.
    store->held = w->entries()[1].value;
    const QString gone = b.path_of(w->entries()[0].value);

    w->list()->selectAll();
    // Presses the button in the question. The second box has no button of that name in this test's
    // answer, so the catcher rejects it after noting it.
    BoxCatcher boxes(QStringLiteral("确定移除"));
    press(w, QStringLiteral("移除选中"));
    QTRY_COMPARE(boxes.titles(), (QStringList { QStringLiteral("确认移除"), QStringLiteral("有文件没删掉") }));
    QCOMPARE(boxes.boxes[0].text,
             QStringLiteral("确定移除选中的 3 项资料吗？\n\n其中 2 个文件的磁盘副本也会一起删掉，删了恢复不了。"));
    QCOMPARE(boxes.boxes[1].text,
             QStringLiteral("1 个文件删不掉（可能正被其他程序打开，或权限不够），这几项仍留在列表里：\n二.pdf"));
    QVERIFY(!QFileInfo::exists(gone));
    QVERIFY(QFileInfo::exists(b.path_of(store->held)));
    // The note and the removed file leave the list, while the file still on disk keeps its entry;
    // otherwise nothing would point to it any more.
    QCOMPARE(w->entries(), (AttachmentList { { "file", store->held } }));
    QCOMPARE(b.stored(id), w->entries());
}

void TestAttachments::removal_is_asked_first()
{
    Folder folder;
    Books b;
    // The note is stored first and the file added after it, so entry 0 is the note and entry 1 the
    // file.
    const qint64 id = b.add(QStringLiteral("张三"), storage::dump_attachments({ { "txt", "便条" } }));
    QCOMPARE(mainwin::add_files(*b.model, 0, { b.outside(QStringLiteral("一.pdf")) }), 1);
    AttachmentDialog* w = b.open(id);
    const AttachmentList before = w->entries();
    w->list()->item(0)->setSelected(true);
    BoxCatcher boxes;
    press(w, QStringLiteral("移除选中"));
    // Only the note is selected, and it has no copy on disk, so the question leaves out the
    // paragraph about files.
    QCOMPARE(boxes.boxes.front().text, QStringLiteral("确定移除选中的 1 项资料吗？"));
    QCOMPARE(w->entries(), before);
    QVERIFY(QFileInfo::exists(b.path_of(before[1].value)));
}

void TestAttachments::item_texts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("bytes"); // written at the value's place when not empty
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tooltip_start");

    // Small enough to be shown at its own size, which item_texts checks by expecting 40 × 30 in
    // the icon.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");

    QTest::newRow("picture") << "img" << "2026-03/a/车.png" << png << "车" << "";
    QTest::newRow("damaged picture") << "img" << "2026-03/a/坏.jpg" << QByteArray("not a jpeg") << "⚠ 无法预览\n坏" << "";
    // Known as a picture by its header, found damaged only when decoded.
    QTest::newRow("cut-off picture") << "img" << "2026-03/a/断.png" << png.left(40) << "⚠ 无法预览\n断" << "";
    QTest::newRow("missing file") << "file" << "2026-03/a/没了.pdf" << QByteArray() << "⚠ 丢失\n没了" << "";
    // Shown as missing even on a computer where the path leads to a real file: a value that climbs
    // out of the program folder must not be opened.
    QTest::newRow("leaves the root") << "file" << "../../etc/passwd" << QByteArray() << "⚠ 丢失\npasswd" << "";
    QTest::newRow("absolute") << "img" << "/etc/hosts.png" << QByteArray() << "⚠ 丢失\nhosts" << "";
    QTest::newRow("drive letter") << "file" << "C:/x.pdf" << QByteArray() << "⚠ 丢失\nx" << "";
    // The markup must appear as typed in the list. Its tooltip starts with a paragraph tag of the
    // program's own, unlike the plain note below, whose tooltip begins with its text.
    QTest::newRow("rich-looking note") << "txt" << "<b>粗体</b>" << QByteArray() << "📝 <b>粗体</b>" << "<p style";
    // Twenty characters go in; eighteen are shown, followed by the ellipsis.
    QTest::newRow("long note") << "txt" << "一二三四五六七八九十一二三四五六七八九十" << QByteArray()
                               << "📝 一二三四五六七八九十一二三四五六七八…" << "一二三";
}

void TestAttachments::item_texts()
{
    QFETCH(QString, kind);
    QFETCH(QString, value);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(QString, tooltip_start);
    Folder folder;
    Books b;
    if (!bytes.isEmpty())
        write_bytes(storage::root() + QLatin1Char('/') + value, bytes);
    // The entry goes into the ledger as it stands, so values that an upload would not produce can
    // be tried too.
    const qint64 id = b.add(QStringLiteral("张三"), storage::dump_attachments({ { kind, value } }));
    AttachmentDialog* w = b.open(id);
    // Previews arrive after the window opens, and the warning for a picture that can't be decoded
    // comes with them, so the texts are read only once nothing is pending.
    QTRY_VERIFY(!w->previews_pending());
    QCOMPARE(texts(w), QStringList { text });
    QListWidgetItem* item = w->list()->item(0);
    if (!tooltip_start.isEmpty())
        QVERIFY2(item->toolTip().startsWith(tooltip_start), qPrintable(item->toolTip()));
    if (text.startsWith(QStringLiteral("⚠ 丢失"))) {
        QCOMPARE(item->foreground().color(), QColor(QStringLiteral("#b03030")));
        // Never opened: the warning names the stored value.
        BoxCatcher boxes;
        // A missing file leads to a warning with the full stored value, where the list shows only
        // the short name.
        emit w->list()->itemDoubleClicked(item);
        QCOMPARE(boxes.titles(), QStringList { QStringLiteral("文件不存在") });
        QCOMPARE(boxes.boxes.front().text, QStringLiteral("该文件已被移动或删除：\n") + value);
    }
    if (text == QLatin1String("车")) {
        const QImage shown = item->icon().pixmap(mainwin::ATTACH_ICON).toImage();
        QCOMPARE(shown.size(), QSize(40, 30));
        QCOMPARE(shown.pixelColor(20, 15), QColor(Qt::red));
    }
}

// Pictures are decoded after the window is up, so the names are there first and the icons follow.
// Closing early and opening again are the two cases that could go wrong.
void TestAttachments::pictures_fill_in_after_the_window_shows()
{
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QStringList files;
    for (const QString& name : { QStringLiteral("一.jpg"), QStringLiteral("二.jpg") }) {
        files << b.elsewhere.filePath(name);
        QVERIFY(picture.save(files.back(), "JPG"));
    }
    QCOMPARE(mainwin::add_files(*b.model, 0, files), 2);

    // Closed before any picture arrived: nothing is left to land on it.
    AttachmentDialog* w = b.open(id);
    // Holds because no events have been handled since the window opened.
    QVERIFY(w->previews_pending());
    QCOMPARE(texts(w), (QStringList { QStringLiteral("一"), QStringLiteral("二") }));
    w->close();
    QTRY_VERIFY(!b.context.attachments->view_of(id));
    // Gives late results time to arrive while their window is gone; a result that still touched it
    // would show up here.
    QTest::qWait(50);

    w = b.open(id);
    QTRY_VERIFY(!w->previews_pending());
    QCOMPARE(texts(w), (QStringList { QStringLiteral("一"), QStringLiteral("二") }));
    for (int i = 0; i < 2; ++i) {
        const QImage shown = w->list()->item(i)->icon().pixmap(mainwin::ATTACH_ICON).toImage();
        // The sides keep their ratio: at a height of 88 the width is 400 × 88 / 300 = 117.3, shown
        // as 117.
        QCOMPARE(shown.size(), QSize(117, 88));
        // Pixel (58, 44) is the middle of 117 × 88. JPEG does not keep colours exactly, so blue
        // may be off by up to 7.
        QVERIFY(qAbs(shown.pixelColor(58, 44).blue() - 255) < 8);
    }
    // Opened again, the decoded pictures are there at once.
    w->close();
    QTRY_VERIFY(!b.context.attachments->view_of(id));
    w = b.open(id);
    // Checked without waiting, so the pictures must come from what was decoded before and not from
    // a second, quick decoding.
    QVERIFY(!w->previews_pending());
}

void TestAttachments::display_names_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << "2026-03/a/保单.pdf" << "保单";
    // Twelve characters are the longest name shown whole. The next row is longer and is cut to
    // twelve with an ellipsis behind them.
    QTest::newRow("twelve") << "x/一二三四五六七八九十一二.pdf" << "一二三四五六七八九十一二";
    QTest::newRow("long") << "x/2026年10月交强险保单扫描件.pdf" << "2026年10月交强险保…";
    // Only the last extension is cut off, so "a.b.tar" keeps its first dot.
    QTest::newRow("two dots") << "x/a.b.tar" << "a.b";
    QTest::newRow("no extension") << "x/README" << "README";
    // Each of these characters takes two QChars. The twelve that remain are 24 QChars, so counting
    // QChars would cut after six, and an odd limit could split one in half.
    QTest::newRow("astral") << "x/😀😀😀😀😀😀😀😀😀😀😀😀😀.png" << "😀😀😀😀😀😀😀😀😀😀😀😀…";
}

void TestAttachments::display_names()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(mainwin::display_name(path), shown);
}

void TestAttachments::upload_failure_changes_nothing()
{
    Folder folder;
    auto store = flaky_store();
    // Only the upload fails; the window can still be opened and the record read as usual.
    store->fail = { "upload_files" };
    Books b(store);
    const qint64 id = b.add(QStringLiteral("张三"));
    AttachmentDialog* w = b.open(id);
    BoxCatcher boxes;
    drop(w, { b.outside(QStringLiteral("a.pdf")) });
    QCOMPARE(boxes.titles(), QStringList { QStringLiteral("上传没成功") });
    QCOMPARE(boxes.boxes.front().text, QStringLiteral("测试让 upload_files 失败"));
    QVERIFY(w->entries().empty());
    QVERIFY(b.stored(id).empty());

    // From the row the failure goes to the store calls' handler.
    QCOMPARE(mainwin::add_files(*b.model, 0, { b.outside(QStringLiteral("b.pdf")) }), 0);
    // Exactly one error: the failed drop on the window was told in its own box and did not come
    // through this handler a second time.
    QCOMPARE(b.errors, QStringList { QStringLiteral("测试让 upload_files 失败") });
}

void TestAttachments::file_layer_failure_reaches_user_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<bool>("from_window");
    QTest::addColumn<QString>("text_start");
    // Two ways in times four blockers give eight rows. The text depends only on the blocker, so
    // window and row must tell the user the same thing.
    for (const bool window : { true, false }) {
        const char* where = window ? "window" : "row";
        QTest::addRow("record folder read-only, %s", where) << "own folder" << window << "有 1 个文件没能复制进资料夹";
        QTest::addRow("account folder read-only, %s", where) << "root" << window << "资料夹建不了";
        QTest::addRow("month folder is a file, %s", where) << "month file" << window << "资料夹建不了";
        // One copy made, one failed: the made one goes again.
        QTest::addRow("one file unreadable, %s", where) << "unreadable" << window << "有 1 个文件没能复制进资料夹";
    }
}

// Puts a real obstacle in the file system instead of a failing double, then expects one message by
// the right route and unchanged entries in window, ledger and model.
void TestAttachments::file_layer_failure_reaches_user()
{
    QFETCH(QString, blocker);
    QFETCH(bool, from_window);
    QFETCH(QString, text_start);
    Folder folder;
    Books b;
    const qint64 id = b.add(QStringLiteral("张三"));
    // The folder must exist before it can be locked or a file can be written into it.
    QVERIFY(QDir().mkpath(storage::root()));
    QStringList files { b.outside(QStringLiteral("保单.pdf")) };
    AttachmentList before;
    // Declared after the Folder, so it is destroyed first, also when a failed check leaves early.
    // The write bits are then back before the temporary folder is cleaned up.
    std::unique_ptr<test_support::WriteProtected> lock;
    QString record_dir;
    // An earlier upload makes the record's folder, so there is something to lock and an old entry
    // that has to survive. For the other blockers `before` stays empty and the folder is yet to be
    // made.
    if (blocker == QLatin1String("own folder") || blocker == QLatin1String("unreadable")) {
        QCOMPARE(mainwin::add_files(*b.model, 0, { b.outside(QStringLiteral("旧.pdf")) }), 1);
        before = b.stored(id);
        record_dir = QFileInfo(b.path_of(before.front().value)).path();
    }
    if (blocker == QLatin1String("own folder"))
        lock = std::make_unique<test_support::WriteProtected>(record_dir);
    else if (blocker == QLatin1String("root"))
        lock = std::make_unique<test_support::WriteProtected>(storage::root());
    else if (blocker == QLatin1String("month file"))
        write_bytes(storage::root() + QLatin1Char('/') + storage::month_part(Value("2026-3-7")), "not a folder");
    else {
        // Opens like a file, fails on the first read.
        const QString bad = b.elsewhere.filePath(QStringLiteral("坏.pdf"));
        // A link with an allowed extension, so the file gets past the type check and fails only
        // while it is being copied.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), bad));
        files << bad;
    }
    // `lock` is null for the blockers that don't work through permissions, and those run
    // everywhere.
    if (lock && !lock->held())
        QSKIP("this system lets every write through");

    // Opened for the row case as well, so that its entries can be compared after a failure it did
    // not cause.
    AttachmentDialog* w = b.open(id);
    BoxCatcher boxes;
    QString shown;
    if (from_window) {
        drop(w, files);
        QCOMPARE(boxes.titles(), QStringList { QStringLiteral("上传没成功") });
        shown = boxes.boxes.front().text;
        // The window has told the user itself; an entry here would mean a second message for the
        // same failure.
        QVERIFY(b.errors.isEmpty());
    } else {
        QCOMPARE(mainwin::add_files(*b.model, 0, files), 0);
        QCOMPARE(b.errors.size(), 1);
        shown = b.errors.front();
    }
    QVERIFY2(shown.startsWith(text_start), qPrintable(shown));
    QCOMPARE(w->entries(), before);
    QCOMPARE(b.stored(id), before);
    QCOMPARE(b.model->entries_at(0), before);
    lock.reset();
    if (!record_dir.isEmpty()) {
        // In the unreadable case 保单.pdf comes first in the list and can be copied, so its copy has
        // to be taken back when the second file fails. Otherwise it would stay in the folder
        // without an entry.
        const QStringList left = QDir(record_dir).entryList(QDir::Files);
        QVERIFY2(!left.contains(QStringLiteral("保单.pdf")), qPrintable(left.join(u',')));
    }
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_MAIN(TestAttachments)
#include "test_attachments.moc"
