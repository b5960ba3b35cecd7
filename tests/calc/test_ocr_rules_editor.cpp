// The rules editor on real files in a temporary program folder.

#include "support_calc.h"

#include "calc/ocr_extract.h"
#include "calc/ocr_rules_editor.h"
#include "storage/paths.h"
#include "storage/run_log.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace calc;
using storage::ordered_json;
using test_support::BoxCatcher;
using test_support::js;

namespace {

// Deliberately uneven rules: a field without a key, synonyms that are a string, a number among the
// owner words, a brand that repeats an alias in another case, and a top-level key the editor does
// not know. Several tests count on these exact entries, for instance the total of 5 words after
// one is added and saved, so a change here shifts their expected labels, counts and saved JSON.
const char* const RULES = R"({
  "version": 3,
  "fields": [
    {"key": "qiang", "name": "交强险", "synonyms": ["交强险"], "weight": 2},
    {"name": "没有键", "synonyms": ["x"]},
    {"key": "shangye", "synonyms": "坏的"}
  ],
  "owner_synonyms": ["被保险人", 7],
  "brand_list": ["picc", "PICC人保", "人保"],
  "brand_alias": {"PICC": "人保"},
  "zzz": {"kept": [1, 2]}
})";

// Finds the input box by its object name. The tests use the result without a null check, so
// renaming the widget in the editor crashes them instead of failing with a message.
QLineEdit* entry(RulesEditor& editor)
{
    return editor.findChild<QLineEdit*>(QStringLiteral("entry"));
}

QListWidget* word_list(RulesEditor& editor)
{
    return editor.findChild<QListWidget*>(QStringLiteral("words"));
}

// Matches the bare label, without the indent and word count that the list row shows around it. An
// unknown label gives -1, which callers pass straight on to choose_category.
int category_of(const RulesEditor& editor, const QString& label)
{
    for (size_t i = 0; i < editor.categories().size(); ++i)
        if (editor.categories()[i].label == label)
            return int(i);
    return -1;
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name, which then runs once
// per row. Expected texts are compared whole, so a change of wording in the editor has to be made
// here too.
class TestOcrRulesEditor : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before each test and before each data row, so no row sees files or a
    // module left by the one before.
    void init()
    {
        // Replacing the pointer also deletes the previous temporary folder with everything in it.
        m_app = std::make_unique<QTemporaryDir>();
        storage::override_app_dir(m_app->path());
        // With a module loaded, rules_path() can point into _ocr_shared instead of the program
        // folder. A test that fails halfway never reaches its own cleanup, so the module is
        // dropped here as well.
        calc::detail::_forget_ocr_module();
        m_path = m_app->filePath(QStringLiteral("ocr_rules.json"));
    }

    void splits_and_cleans_input_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("pasted list") << QStringLiteral("交强险、强险\n交强险") << QStringList { "交强险", "强险" };
        // Covers ASCII and full-width commas and semicolons, tab, CRLF and the Chinese list comma.
        // The doubled list comma before "h" would yield an empty piece, which must be dropped.
        QTest::newRow("every separator") << QStringLiteral("a,b，c;d；e\tf\r\ng、、h") << QStringList { "a", "b", "c", "d", "e", "f", "g", "h" };
        QTest::newRow("outer blanks") << QStringLiteral("  人保 , 平安  ") << QStringList { "人保", "平安" };
        // A space is trimmed at the ends of a word but does not separate words, so a name of two
        // parts stays one entry.
        QTest::newRow("inner blanks kept") << QStringLiteral("PING AN") << QStringList { "PING AN" };
        QTest::newRow("nothing") << QStringLiteral(" 、\n") << QStringList {};
    }

    void splits_and_cleans_input()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        QCOMPARE(split_input(text), words);
    }

    void categories_follow_the_file()
    {
        write(RULES);
        RulesEditor editor;
        QStringList labels;
        for (const auto& c : editor.categories())
            labels << c.label;
        // A field without a key is no category; one without a name shows its key.
        QCOMPARE(labels, QStringList({ "交强险", "shangye", "车主/被保险人标签", "保险公司品牌" }));
        // The synonyms of this field are a string, not a list; the category still exists but shows
        // no words.
        editor.choose_category(category_of(editor, "shangye"));
        QCOMPARE(editor.words(), QStringList());
        editor.choose_category(category_of(editor, "保险公司品牌"));
        // "picc" is an alias in another case; a name that only contains one stays.
        QCOMPARE(editor.words(), QStringList({ "PICC人保", "人保" }));
        auto* categories = editor.findChild<QListWidget*>(QStringLiteral("categories"));
        // The count is 1 although the file lists two owner entries, because the number 7 is not a
        // word.
        QCOMPARE(categories->item(2)->text(), QStringLiteral("  车主/被保险人标签（1）"));
        QCOMPARE(word_list(editor)->item(0)->text(), QStringLiteral(" 1  PICC人保"));
    }

    void adding_asks_about_short_words_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("status");
        const QString question = QStringLiteral(
            "确认一下|这几个词太短、可能命中别的行了：\n\n　强险\n\n比如「合计」会先认出「商业险合计」那一行，导致取错金额。\n确定还要加进去吗？");
        // Splitting the typed text leaves 交强险, 强险 and 机动车强制险, as the repeated first word is
        // dropped. 交强险 is already in the list and is skipped, and of the other two only 强险 is
        // short enough to be asked about. Expected questions are written as title, a bar, then
        // text.
        QTest::newRow("field, yes") << "交强险" << int(QMessageBox::Yes) << QStringList { question }
                                    << QStringList { "交强险", "强险", "机动车强制险" }
                                    << "已添加：强险、机动车强制险　→　记得点保存　（已存在，跳过：交强险）";
        // A refusal cancels the whole addition, including 机动车强制险, which was not in question.
        QTest::newRow("field, no") << "交强险" << int(QMessageBox::No) << QStringList { question }
                                   << QStringList { "交强险" } << "这几个词太短、太笼统，已取消这次添加";
        // The prepared answer is No, yet all three words go in: brands raise no question, so the
        // answer is never used. 交强险 counts as new because duplicates are looked for in the current
        // category only.
        QTest::newRow("brands ask nothing") << "保险公司品牌" << int(QMessageBox::No) << QStringList {}
                                            << QStringList { "PICC人保", "人保", "交强险", "强险", "机动车强制险" }
                                            << "已添加：交强险、强险、机动车强制险　→　记得点保存";
    }

    void adding_asks_about_short_words()
    {
        QFETCH(QString, category);
        QFETCH(int, answer);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, words);
        QFETCH(QString, status);
        write(RULES);
        RulesEditor editor;
        editor.choose_category(category_of(editor, category));
        BoxCatcher boxes;
        boxes.answer = QMessageBox::StandardButton(answer);
        entry(editor)->setText(QStringLiteral("交强险、强险\n机动车强制险\n交强险"));
        editor.add_or_replace();
        QCOMPARE(boxes.seen, asked);
        QCOMPARE(editor.words(), words);
        QCOMPARE(editor.status_text(), status);
        // Only the refused row has a status starting with these characters, and it is also the
        // only one that leaves nothing to save.
        QCOMPARE(editor.unsaved(), !status.startsWith(QStringLiteral("这几个")));
    }

    void adding_only_known_words_reports_them()
    {
        write(RULES);
        RulesEditor editor;
        // No category is chosen first: the editor opens on the first one, 交强险, which already holds
        // this word.
        entry(editor)->setText(QStringLiteral("交强险"));
        editor.add_or_replace();
        QCOMPARE(editor.status_text(), QStringLiteral("没有新增词条　（已存在，跳过：交强险）"));
        QVERIFY(!editor.unsaved());
        entry(editor)->clear();
        editor.add_or_replace();
        QCOMPARE(editor.status_text(), QStringLiteral("先输入要添加的名称"));
    }

    void replacing_a_word_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("still_changing");
        QTest::newRow("in place") << "交通强制险" << QStringList { "交通强制险", "交强" } << "已修改：交强险 → 交通强制险　→　记得点保存" << false;
        // The new text equals the second word, so the word being changed is removed instead of
        // being stored twice: two entries become one.
        QTest::newRow("duplicate deletes") << "交强" << QStringList { "交强" } << "「交强险」与已有词条重复，已删掉这一条　→　记得点保存"
                                           << false;
        QTest::newRow("unchanged") << "交强险" << QStringList { "交强险", "交强" } << "没改动（还是「交强险」）" << false;
        // A rejected entry leaves change mode on, so the user can correct the text and press the
        // button again. The empty entry below behaves the same way.
        QTest::newRow("two words") << "甲险、乙险" << QStringList { "交强险", "交强" } << "修改只能填一个词（多个词请用「新增」加）"
                                   << true;
        QTest::newRow("nothing") << "" << QStringList { "交强险", "交强" } << "改好了再点「替换」；按 Esc 取消" << true;
    }

    void replacing_a_word()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, words);
        QFETCH(QString, status);
        QFETCH(bool, still_changing);
        write(R"({"fields": [{"key": "qiang", "name": "交强险", "synonyms": ["交强险", "交强"]}]})");
        RulesEditor editor;
        BoxCatcher boxes;
        // 交强 is a short word; should a row raise a question about it, Yes lets the replacement go
        // through.
        boxes.answer = QMessageBox::Yes;
        // Change mode puts the old word into the input box and turns the add button into 替换, so
        // add_or_replace() now replaces word 0 instead of adding.
        editor.begin_change(0);
        QCOMPARE(entry(editor)->text(), QStringLiteral("交强险"));
        QCOMPARE(editor.findChild<QPushButton*>(QStringLiteral("add"))->text(), QStringLiteral("替换"));
        entry(editor)->setText(typed);
        editor.add_or_replace();
        QCOMPARE(editor.words(), words);
        QCOMPARE(editor.status_text(), status);
        QCOMPARE(editor.changing(), still_changing);
        QCOMPARE(editor.findChild<QLabel*>(QStringLiteral("entry_label"))->text(),
                 still_changing ? QStringLiteral("修改") : QStringLiteral("新增"));
    }

    void escape_ends_change_mode_only()
    {
        write(RULES);
        RulesEditor editor;
        // The window has to be really on screen, or the last check, that Esc left it open, would
        // prove nothing.
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.begin_change(0);
        QTest::keyClick(entry(editor), Qt::Key_Escape);
        QVERIFY(!editor.changing());
        QVERIFY(entry(editor)->text().isEmpty());
        QVERIFY(editor.isVisible());
    }

    void deleting_selected_words()
    {
        write(R"({"fields": [{"key": "qiang", "synonyms": ["甲", "乙", "丙", "丁"]}]})");
        RulesEditor editor;
        // Nothing is selected yet, so this call must only give a hint and leave the list alone.
        editor.delete_selected();
        QCOMPARE(editor.status_text(), QStringLiteral("先在右侧列表里选中要删的词"));
        // Rows 1 and 3 stay selected together only if the list allows multiple selection. They are
        // also not adjacent: once 乙 is gone 丁 moves from row 3 to row 2, so deleting by stale row
        // numbers would miss it.
        word_list(editor)->item(1)->setSelected(true);
        word_list(editor)->item(3)->setSelected(true);
        editor.delete_selected();
        QCOMPARE(editor.words(), QStringList({ "甲", "丙" }));
        QCOMPARE(editor.status_text(), QStringLiteral("已删除：乙、丁　→　记得点保存"));
        QVERIFY(editor.unsaved());
    }

    void save_keeps_everything_it_does_not_edit()
    {
        write(RULES);
        {
            RulesEditor editor;
            BoxCatcher boxes;
            // The blanks around the word must not reach the file; the expected JSON below has it
            // trimmed.
            entry(editor)->setText(QStringLiteral(" 机动车强制险 "));
            editor.add_or_replace();
            QVERIFY(editor.save());
            QVERIFY(!editor.unsaved());
            // Two words for 交强险, none for shangye, one owner word and two brands make 5. The
            // number 7 and the words of the field without a key are not counted.
            QCOMPARE(editor.status_text(), QStringLiteral("已保存（共 5 个词条）"));
            // The added word is long enough to raise no question, so the box confirming the save
            // is the only one.
            QCOMPARE(boxes.seen.size(), 1);
            QVERIFY(boxes.seen[0].startsWith(QStringLiteral("已保存|规则已写入：\n") + m_path));
        }
        // Unknown keys, the weight, the field without a key and the stray 7 survive the save.
        // Besides the added word two things change: the string under shangye becomes an empty
        // list, and "picc" leaves the brands because it is an alias.
        const ordered_json expected = js(R"({
          "version": 3,
          "fields": [
            {"key": "qiang", "name": "交强险", "synonyms": ["交强险", "机动车强制险"], "weight": 2},
            {"name": "没有键", "synonyms": ["x"]},
            {"key": "shangye", "synonyms": []}
          ],
          "owner_synonyms": ["被保险人", 7],
          "brand_list": ["PICC人保", "人保"],
          "brand_alias": {"PICC": "人保"},
          "zzz": {"kept": [1, 2]}
        })");
        QCOMPARE(read(), expected);
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        QVERIFY(bytes.contains("\n  \"fields\": [\n"));
        QVERIFY(bytes.contains("机动车强制险"));
        QVERIFY(!QFile::exists(m_path + ".tmp"));
    }

    void file_changed_on_disk_asks_before_overwriting_data()
    {
        // on_disk is the second synonym in the file after the save attempt, shown is what the
        // editor lists by then. Only after cancelling do the two differ, and only then do changes
        // remain unsaved.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("on_disk");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("unsaved");
        QTest::newRow("overwrite") << int(QMessageBox::Yes) << "机动车强制险" << QStringList { "交强险", "机动车强制险" } << false;
        QTest::newRow("reload") << int(QMessageBox::Reset) << "别人加的" << QStringList { "交强险", "别人加的" } << false;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << "别人加的" << QStringList { "交强险", "机动车强制险" } << true;
    }

    // Someone else saved the file after the editor read it.
    void file_changed_on_disk_asks_before_overwriting()
    {
        QFETCH(int, answer);
        QFETCH(QString, on_disk);
        QFETCH(QStringList, shown);
        QFETCH(bool, unsaved);
        write(RULES);
        RulesEditor editor;
        entry(editor)->setText(QStringLiteral("机动车强制险"));
        editor.add_or_replace();
        // Must come after the editor has read the file and taken an edit; written earlier, it
        // would simply be the content the editor starts from.
        write(R"({"fields": [{"key": "qiang", "name": "交强险", "synonyms": ["交强险", "别人加的"]}]})");

        BoxCatcher boxes;
        boxes.answer = QMessageBox::StandardButton(answer);
        // save() reports success only when the editor's own content was written. Reloading returns
        // false too, although nothing is left unsaved afterwards.
        QCOMPARE(editor.save(), answer == QMessageBox::Yes);
        QVERIFY(!boxes.seen.isEmpty());
        QVERIFY(boxes.seen[0].startsWith(QStringLiteral("规则文件被改过|")));
        QCOMPARE(read()["fields"][0]["synonyms"][1].get<std::string>(), on_disk.toStdString());
        QCOMPARE(editor.words(), shown);
        QCOMPARE(editor.unsaved(), unsaved);
        // After either road the next save asks no more.
        if (answer != QMessageBox::Cancel) {
            boxes.seen.clear();
            QVERIFY(editor.save());
            QCOMPARE(boxes.seen.size(), 1);
            QVERIFY(boxes.seen[0].startsWith(QStringLiteral("已保存|")));
        }
    }

    void unreadable_file_is_copied_aside_once()
    {
        // Cut off after a comma, so it cannot be parsed, yet it still holds a word of the user's
        // that must not be lost.
        const QByteArray broken = R"({"fields": [{"key": "qiang", "synonyms": ["我的词"]}, )";
        write(broken);
        RulesEditor editor;
        BoxCatcher boxes;
        // The stand-in content: no field categories without the module.
        QCOMPARE(editor.categories().size(), size_t(2));
        // Saving replaces the broken file with valid JSON, so its old bytes have to be copied
        // aside first. The copy is compared byte for byte below, and its name must appear in the
        // status line.
        QVERIFY(editor.save());
        const QStringList aside = QDir(m_app->path()).entryList({ "ocr_rules.json.unreadable-*" });
        QCOMPARE(aside.size(), 1);
        QFile copy(m_app->filePath(aside[0]));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), broken);
        QVERIFY(editor.status_text().contains(aside[0]));
        QVERIFY(read()["fields"].is_array());
        // Waits for more than a second so that a second copy, if its name depended on the clock's
        // seconds, would appear as a separate file and be counted.
        QTest::qWait(1100);
        QVERIFY(editor.save());
        QCOMPARE(QDir(m_app->path()).entryList({ "ocr_rules.json.unreadable-*" }).size(), 1);
    }

    void failed_save_keeps_changes_and_leaves_no_temp()
    {
        // A folder under the name of the rules file makes the write fail, whatever rights the test
        // runs with.
        QVERIFY(QDir(m_app->path()).mkdir(QStringLiteral("ocr_rules.json")));
        RulesEditor editor;
        BoxCatcher boxes;
        // The text is typed before the category is switched, so this also checks that switching
        // keeps it. Brands raise no question about short words, which leaves the failure box as
        // the only one.
        entry(editor)->setText(QStringLiteral("人保"));
        editor.choose_category(category_of(editor, "保险公司品牌"));
        editor.add_or_replace();
        QVERIFY(!editor.save());
        QCOMPARE(boxes.seen.size(), 1);
        QVERIFY(boxes.seen[0].startsWith(QStringLiteral("保存失败|写不进去：\n")));
        QVERIFY(editor.unsaved());
        QCOMPARE(editor.words(), QStringList { "人保" });
        QVERIFY(!QFile::exists(m_path + ".tmp"));
        auto* status = editor.findChild<QLabel*>(QStringLiteral("status"));
        // The colour marks that something still needs attention; after a reload the status line
        // has a different one.
        QVERIFY(status->styleSheet().contains(QStringLiteral("#f57c00")));
    }

    void reload_reads_the_file_again()
    {
        write(RULES);
        RulesEditor editor;
        entry(editor)->setText(QStringLiteral("机动车强制险"));
        editor.add_or_replace();
        // Drops the unsaved word without a question, returns to the first category and shows the
        // file's words.
        editor.reload();
        QVERIFY(!editor.unsaved());
        QCOMPARE(editor.current_index(), 0);
        QCOMPARE(editor.words(), QStringList { "交强险" });
        QCOMPARE(editor.status_text(), QStringLiteral("已按文件内容重新载入"));
        QVERIFY(editor.findChild<QLabel*>(QStringLiteral("status"))->styleSheet().contains(QStringLiteral("#98a4ae")));
    }

    void closing_with_changes_asks()
    {
        write(RULES);
        RulesEditor* editor = open_rule_editor(nullptr);
        // A second call while the window is open returns the same window, not a new one.
        QCOMPARE(open_rule_editor(nullptr), editor);
        // The window deletes itself after closing. The guard turns null at that moment, while the
        // plain pointer would be left dangling.
        QPointer<RulesEditor> guard(editor);
        entry(*editor)->setText(QStringLiteral("机动车强制险"));
        editor->add_or_replace();
        BoxCatcher boxes;
        boxes.answer = QMessageBox::No;
        editor->close();
        QCOMPARE(boxes.seen, QStringList { QStringLiteral("还没保存|有改动没保存，确定直接关掉吗？") });
        // Answering No must keep both the window and the unsaved word.
        QVERIFY(editor->isVisible());
        QCOMPARE(editor->words(), QStringList({ "交强险", "机动车强制险" }));

        boxes.answer = QMessageBox::Yes;
        editor->close();
        // The deletion happens later, from the event loop, so the test has to keep processing
        // events until the guard is null.
        QTRY_VERIFY(!guard);
        // A later open reads the file again.
        RulesEditor* fresh = open_rule_editor(nullptr);
        QCOMPARE(fresh->words(), QStringList { "交强险" });
        // open_rule_editor() hands out a window that is still open, so one left behind would reach
        // a later test with this test's content.
        fresh->close();
    }

    // 关闭 pressed under the "已保存" box (a screen reader or automation can)
    // used to delete the window while the box still ran inside it.
    void closing_under_the_saved_box_waits_for_it()
    {
        write(RULES);
        RulesEditor* editor = open_rule_editor(nullptr);
        QPointer<RulesEditor> guard(editor);
        entry(*editor)->setText(QStringLiteral("机动车强制险"));
        editor->add_or_replace();
        QStringList seen;
        QTimer answer;
        // Runs inside the event loop of the real message box, which is why no BoxCatcher is used
        // here. Ticks that find no box open do nothing. With the editor as context, the connection
        // ends when the editor is deleted.
        connect(&answer, &QTimer::timeout, editor, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen << box->windowTitle();
            editor->findChild<QPushButton*>(QStringLiteral("close"))->click();
            // Carries out pending deletions at once, so that a window queued for deletion by the
            // click would vanish here, still under its box, and fail the next check.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(guard && guard->isVisible());
            box->button(QMessageBox::Ok)->click();
        });
        // Must start before save(), which does not return until the timer has pressed Ok.
        answer.start(20);
        QVERIFY(editor->save());
        answer.stop();
        QCOMPARE(seen, QStringList { QStringLiteral("已保存") });
        // Still whole when the box has returned, and closed after it.
        QVERIFY(guard);
        // The close requested under the box takes effect only now, after save() has returned, and
        // without a further click.
        QTRY_VERIFY(!guard);
        QCOMPARE(read()["fields"][0]["synonyms"], js(R"(["交强险", "机动车强制险"])"));
    }

    void category_labels_are_whole()
    {
        write(RULES);
        RulesEditor editor;
        editor.show();
        // Row and window widths are final only once the window has been laid out and shown.
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        auto* list = editor.findChild<QListWidget*>(QStringLiteral("categories"));
        QVERIFY(list->count() > 0);
        const QFontMetrics metrics(list->font());
        // Width a row loses around its text: a fixed 8 pixels plus, on both sides, the style's
        // focus frame margin and one more pixel. With a margin of 2 that is 8 + 2 * 3 = 14.
        const int margins = 8 + 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        for (int i = 0; i < list->count(); ++i) {
            const QString text = list->item(i)->text();
            const int room = list->visualItemRect(list->item(i)).width() - margins;
            QVERIFY2(metrics.horizontalAdvance(text) <= room, qPrintable(QStringLiteral("%1: %2 > %3").arg(text).arg(metrics.horizontalAdvance(text)).arg(room)));
        }
        // Widening the window until the labels fit must not push it beyond the screen.
        QVERIFY(editor.frameGeometry().width() <= editor.screen()->availableGeometry().width());
    }

    void module_names_the_file_and_the_aliases()
    {
        QVERIFY(QDir(m_app->path()).mkdir(QStringLiteral("_ocr_shared")));
        // The fake module has to lie in _ocr_shared under the name of the real one before
        // load_ocr_module() runs. The copy fails if the environment variable does not name the
        // folder with the test modules.
        QVERIFY(QFile::copy(QDir(qEnvironmentVariable("TOVALEN_TEST_MODULES")).filePath("module_fake_ocr.so"),
                            m_app->filePath(QStringLiteral("_ocr_shared/ocr_extract.so"))));
        load_ocr_module();
        QVERIFY(ocr_available());
        QCOMPARE(rules_path(), m_app->filePath(QStringLiteral("_ocr_shared/ocr_rules.json")));
        // With the module loaded the rules file lies next to it. write() and read() follow m_path,
        // so it has to move too, or the editor would read a different file from the one written
        // here.
        m_path = rules_path();
        // Without an alias table of its own the file borrows the module's.
        write(R"({"fields": [], "brand_list": ["PICC", "人保"]})");
        RulesEditor editor;
        editor.choose_category(category_of(editor, "保险公司品牌"));
        // The file itself names no alias, so "PICC" can be dropped only by way of the module's
        // table.
        QCOMPARE(editor.words(), QStringList { "人保" });
        calc::detail::_forget_ocr_module();
    }

    // A module that cannot say where its rules are, nor give its defaults:
    // the editor does without, and says so in its status line and the run log.
    void module_failures_are_shown_and_logged()
    {
        QVERIFY(QDir(m_app->path()).mkdir(QStringLiteral("_ocr_shared")));
        QVERIFY(QFile::copy(QDir(qEnvironmentVariable("TOVALEN_TEST_MODULES")).filePath("module_fake_ocr.so"),
                            m_app->filePath(QStringLiteral("_ocr_shared/ocr_extract.so"))));
        // Set before loading, so that the fake module already fails when it is asked for its rules
        // folder.
        qputenv("FAKE_OCR_RULES_FAIL", "1");
        // A failing check returns from the test early; the guard still clears the variable and the
        // module, which would otherwise spoil later tests.
        const auto restore = qScopeGuard([] {
            qunsetenv("FAKE_OCR_RULES_FAIL");
            calc::detail::_forget_ocr_module();
        });
        load_ocr_module();
        QVERIFY(ocr_available());
        // With no answer from the module the path falls back to the program folder. No rules file
        // exists there, so the editor needs the defaults and runs into the second failure.
        QCOMPARE(rules_path(), storage::app_file(QStringLiteral("ocr_rules.json")));
        RulesEditor editor;
        QVERIFY2(editor.status_text().contains(QStringLiteral("默认规则坏了")), qPrintable(editor.status_text()));
        const QString log = QString::fromUtf8(read_all(storage::app_file(QString::fromUtf8(storage::RUN_LOG))));
        QVERIFY2(log.contains(QStringLiteral("规则文件夹读不出来")) && log.contains(QStringLiteral("默认规则坏了")), qPrintable(log));
    }

private:
    static QByteArray read_all(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // QVERIFY returns only from this helper: a failed open marks the test as failed, but its
    // remaining lines still run.
    void write(const QByteArray& bytes)
    {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // A missing file or invalid JSON gives null, which equals none of the expected contents.
    ordered_json read()
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return storage::parse_json_bytes(file.readAll()).value_or(nullptr);
    }

    // Owns the program folder of the current test. The folder stays on disk until init() replaces
    // it or the test object is destroyed.
    std::unique_ptr<QTemporaryDir> m_app;
    // The file that write() and read() work on. init() points it into the program folder, and a
    // test that loads a module may move it.
    QString m_path;
};

QTEST_MAIN(TestOcrRulesEditor)
#include "test_ocr_rules_editor.moc"
