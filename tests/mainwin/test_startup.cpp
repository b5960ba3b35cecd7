/*
 * Checks how the program reports failures, shows its message boxes, takes a quote folder from the
 * command line and wakes a window. init() points storage at a new temporary folder before each
 * test, so the run log and the startup error file start out missing, and it resets the settings
 * and the shared quote queue. Where a blocking box is expected, a BoxCatcher or a timer has to be
 * in place first, because the call returns only once the box is answered. main() builds the
 * program's own Application for all this.
 */
#include "support_doubles.h"

#include "mainwin/application.h"
#include "mainwin/messages.h"
#include "mainwin/settings.h"
#include "mainwin/startup_helpers.h"
#include "storage/paths.h"
#include "storage/store.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace mainwin;
using test_support::BoxCatcher;

namespace {

QString read_text(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

[[noreturn]] void fail_with(const char* text)
{
    throw std::runtime_error(text);
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    QString log_path() const { return m_dir->filePath(QString::fromUtf8(RUN_LOG)); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        storage::override_app_dir(m_dir->path());
        reset_settings();
        // The queue belongs to the process and not to the test object, so entries would otherwise
        // carry over into the next test.
        pending_quotes().clear();
    }

    void cleanup()
    {
        // Runs after a failed test too. A dialog left visible would make wake_current_window()
        // return true where its test expects nothing to wake.
        for (QWidget* w : QApplication::topLevelWidgets())
            w->hide();
    }

    void quote_doc_from_argv_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<QString>("folder");
        const QString prog = QStringLiteral("tovalen");
        QTest::newRow("nothing") << QStringList { prog } << QString();
        QTest::newRow("separate argument") << QStringList { prog, "--quote-doc", "/报价 单" } << "/报价 单";
        QTest::newRow("after the first equals sign") << QStringList { prog, "--quote-doc=/a=b" } << "/a=b";
        QTest::newRow("as last argument ignored") << QStringList { prog, "x", "--quote-doc" } << QString();
        QTest::newRow("first occurrence counts")
            << QStringList { prog, "--quote-doc=/a", "--quote-doc", "/b" } << "/a";
        QTest::newRow("empty value skipped") << QStringList { prog, "--quote-doc=", "--quote-doc", "/b" } << "/b";
        QTest::newRow("next argument taken as it is") << QStringList { prog, "--quote-doc", "--x" } << "--x";
        // Reading starts after the first entry, which is the program's name.
        QTest::newRow("program name not read") << QStringList { "--quote-doc=/a" } << QString();
        // The name must match whole: neither the shorter --quote nor the longer --quote-docs
        // counts.
        QTest::newRow("other options not read")
            << QStringList { prog, "--quote", "/a", "--quote-docs=/b", "-q", "/c" } << QString();
    }
    void quote_doc_from_argv()
    {
        QFETCH(QStringList, argv);
        QFETCH(QString, folder);
        QCOMPARE(mainwin::detail::_quote_doc_from_argv(argv), folder);
    }

    void log_fail_appends_a_framed_entry_and_shows_its_last_line()
    {
        BoxCatcher catcher;
        QString path;
        try {
            fail_with("坏了\n  细节在这  \n\n");
        } catch (...) {
            // No exception is passed, so log_fail takes the one being handled; that works only
            // inside the catch block.
            path = log_fail(QStringLiteral("某处"));
        }
        QCOMPARE(path, log_path());
        // An entry is an empty line, the time with the place, then the error text. Blanks at the
        // very end of the message are cut, while the indent of its second line stays.
        const QString entry = QStringLiteral(
            R"(^\n\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] 某处\nstd::runtime_error: 坏了\n  细节在这\n$)");
        QVERIFY2(QRegularExpression(entry).match(read_text(path)).hasMatch(), qPrintable(read_text(path)));

        QVERIFY(!catcher.boxes.isEmpty());
        QCOMPARE(catcher.boxes.front().title, QStringLiteral("这一步没做成"));
        QCOMPARE(catcher.boxes.front().text, QStringLiteral("某处\n\n细节在这\n\n记录：") + path);
        QCOMPARE(catcher.boxes.front().icon, QMessageBox::Warning);

        // A second failure is appended, its own entry again opened by an empty line.
        BoxCatcher second;
        log_fail(QStringLiteral("别处"), std::make_exception_ptr(std::logic_error("又坏了")));
        const QString both = read_text(path);
        // The first entry's empty line is a single line break at the start of the file, so the
        // double break before a bracket occurs only once, ahead of the second entry.
        QCOMPARE(both.count(QRegularExpression(QStringLiteral(R"(\n\n\[[^\]]+\] )"))), 1);
        QVERIFY(both.endsWith(QStringLiteral("] 别处\nstd::logic_error: 又坏了\n")));
    }

    void log_fail_box_cuts_the_line_to_300_characters()
    {
        BoxCatcher catcher;
        // The kind takes 20 characters; the emoji is the 300th and counts as one.
        const QString message = QString(279, QChar(u'错')) + QStringLiteral("😀尾");
        log_fail(QStringLiteral("某处"), std::make_exception_ptr(std::runtime_error(message.toStdString())));
        QVERIFY(!catcher.boxes.isEmpty());
        const QString shown = catcher.boxes.front().text.section(QStringLiteral("\n\n"), 1, 1);
        // 20 + 279 + 1 is 300, so 尾 as the 301st is gone. The emoji takes two QChars, so a cut at
        // 300 of those would have split it.
        QCOMPARE(shown, QStringLiteral("std::runtime_error: ") + QString(279, QChar(u'错')) + QStringLiteral("😀"));
    }

    void log_fail_without_a_writable_log_still_shows_the_box()
    {
        // A folder under the log's name cannot be opened for writing, even by root. The failure of
        // the log must not hide the first failure: an empty path comes back, and the box says so.
        QVERIFY(QDir(m_dir->path()).mkdir(QString::fromUtf8(RUN_LOG)));
        BoxCatcher catcher;
        const QString path = log_fail(QStringLiteral("某处"), std::make_exception_ptr(std::runtime_error("x")));
        QCOMPARE(path, QString());
        QVERIFY(!catcher.boxes.isEmpty());
        QVERIFY(catcher.boxes.front().text.endsWith(QStringLiteral("\n\n记录：（日志也写不了）")));
    }

    void failure_text_names_kind_and_message_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("standard") << 0 << QStringLiteral("std::runtime_error: 坏了");
        QTest::newRow("our own, with namespace") << 1 << QStringLiteral("storage::StoreOffline: 连不上");
        QTest::newRow("not a std exception") << 2 << QStringLiteral("未知错误");
        QTest::newRow("none") << 3 << QStringLiteral("未知错误");
    }
    void failure_text_names_kind_and_message()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        // Stays null for 3, which must give the same text as a thrown int: in neither case is
        // there a std::exception to ask for a message.
        std::exception_ptr error;
        if (which == 0)
            error = std::make_exception_ptr(std::runtime_error("坏了"));
        else if (which == 1)
            error = std::make_exception_ptr(storage::StoreOffline(QStringLiteral("连不上")));
        else if (which == 2)
            error = std::make_exception_ptr(42);
        QCOMPARE(failure_text(error), text);
    }

    void guarded_logs_what_escapes_and_says_so()
    {
        QVERIFY(guarded(QStringLiteral("某处"), [] { }));
        QVERIFY(!QFile::exists(log_path()));

        BoxCatcher catcher;
        QVERIFY(!guarded(QStringLiteral("双击结算格（Tovalen）"), [] { fail_with("算不了"); }));
        QVERIFY(read_text(log_path()).contains(QStringLiteral("] 双击结算格（Tovalen）\nstd::runtime_error: 算不了\n")));
        QVERIFY(!catcher.boxes.isEmpty());
    }

    void failure_escaping_an_event_handler_is_logged_and_the_loop_goes_on()
    {
        BoxCatcher catcher;
        bool later = false;
        // Thrown from inside the event loop, where no test code can catch it. Application has to,
        // and the second timer shows that events are still handled afterwards.
        QTimer::singleShot(0, this, [] { fail_with("槽里坏了"); });
        QTimer::singleShot(20, this, [&later] { later = true; });
        QTRY_VERIFY(later);
        QTRY_VERIFY(!catcher.boxes.isEmpty());
        QVERIFY(read_text(log_path()).contains(QStringLiteral("] 未捕获的异常\nstd::runtime_error: 槽里坏了\n")));
    }

    void message_boxes_have_one_chinese_button_and_selectable_text_data()
    {
        QTest::addColumn<bool>("warn");
        QTest::newRow("info") << false;
        QTest::newRow("warn") << true;
    }
    void message_boxes_have_one_chinese_button_and_selectable_text()
    {
        QFETCH(bool, warn);
        BoxCatcher catcher(BoxCatcher::Way::Enter);
        const QString text = QStringLiteral("<b>不是粗体</b>");
        if (warn)
            msg_warn(nullptr, QStringLiteral("标题"), text);
        else
            msg_info(nullptr, QStringLiteral("标题"), text);
        QVERIFY(!catcher.boxes.isEmpty());
        QCOMPARE(catcher.boxes.front().buttons, QStringList { QStringLiteral("知道了") });
        QCOMPARE(catcher.boxes.front().icon, warn ? QMessageBox::Warning : QMessageBox::Information);
        QVERIFY(catcher.boxes.front().flags & Qt::TextSelectableByMouse);
        QCOMPARE(catcher.boxes.front().text, text);
    }

    void message_boxes_take_the_application_font_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("info") << "info";
        QTest::newRow("warn") << "warn";
        QTest::newRow("confirm") << "confirm";
        QTest::newRow("warning built to show later") << "later";
    }
    // A desktop that gives message boxes a font of their own made them look
    // smaller than the windows beside them.
    void message_boxes_take_the_application_font()
    {
        QFETCH(QString, kind);
        const QFont app_font = QApplication::font();
        QFont windows = app_font;
        windows.setPointSize(13);
        QApplication::setFont(windows);
        // Windows get 13 points and QMessageBox a class font of 7. Had a box kept the class font,
        // its labels or buttons would report 7.
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 7), "QMessageBox");
        QStringList fonts;
        // Labels and buttons carry the text, so just these are noted, as the family name followed
        // by the size. QFontInfo gives the family really found, on this side and in expected, so a
        // substituted font does not matter.
        const auto look = [&fonts](QMessageBox* box) {
            for (const QWidget* w : box->findChildren<QWidget*>())
                if (qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w))
                    fonts << QFontInfo(w->font()).family() + QString::number(w->font().pointSize());
        };
        QTimer poll;
        poll.setInterval(10);
        // The msg_ functions block in a loop of their own, so nothing after the call can look at
        // the box. This timer runs inside that loop, notes the fonts of the modal box and rejects
        // it to let the call return.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                look(box);
                box->reject();
            }
        });
        poll.start();
        if (kind == QStringLiteral("info"))
            msg_info(nullptr, QStringLiteral("标题"), QStringLiteral("正文"));
        else if (kind == QStringLiteral("warn"))
            msg_warn(nullptr, QStringLiteral("标题"), QStringLiteral("正文"));
        else if (kind == QStringLiteral("confirm"))
            msg_confirm(nullptr, QStringLiteral("标题"), QStringLiteral("正文"), QStringLiteral("好"));
        else {
            // Nothing blocks here, so the box is shown and inspected directly; without a parent it
            // belongs to the unique_ptr.
            const std::unique_ptr<QMessageBox> box(make_warn_box(nullptr, QStringLiteral("标题"), QStringLiteral("正文")));
            box->show();
            QCoreApplication::processEvents();
            look(box.get());
        }
        // Put back before the checks, because a failing one leaves the function at once and later
        // tests would keep the fonts.
        QApplication::setFont(app_font); // drops the class font as well
        QVERIFY(!fonts.isEmpty());
        const QString expected = QFontInfo(windows).family() + QStringLiteral("13");
        for (const QString& f : fonts)
            QCOMPARE(f, expected);
    }

    void msg_confirm_is_true_only_for_its_yes_button_data()
    {
        QTest::addColumn<int>("way");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("result");
        QTest::newRow("yes clicked") << int(BoxCatcher::Way::Click) << QStringLiteral("确定退出") << true;
        QTest::newRow("no clicked") << int(BoxCatcher::Way::Click) << QStringLiteral("取消") << false;
        QTest::newRow("escape") << int(BoxCatcher::Way::Escape) << QString() << false;
        QTest::newRow("window closed") << int(BoxCatcher::Way::Close) << QString() << false;
        QTest::newRow("enter takes the default") << int(BoxCatcher::Way::Enter) << QString() << false;
    }
    void msg_confirm_is_true_only_for_its_yes_button()
    {
        QFETCH(int, way);
        QFETCH(QString, button);
        QFETCH(bool, result);
        BoxCatcher catcher(BoxCatcher::Way(way), button);
        QCOMPARE(msg_confirm(nullptr, QStringLiteral("确认退出"), QStringLiteral("退出Tovalen吗？"),
                             QStringLiteral("确定退出")),
                 result);
        QVERIFY(!catcher.boxes.isEmpty());
        QCOMPARE(catcher.boxes.front().buttons.size(), 2);
        QVERIFY(catcher.boxes.front().buttons.contains(QStringLiteral("确定退出")));
        QCOMPARE(catcher.boxes.front().default_button, QStringLiteral("取消"));
    }

    void quote_folders_are_queued_while_no_main_window_exists()
    {
        // No main window exists in this process, so the folder is only queued; true means
        // accepted. An empty name is turned down with false and leaves no entry, and the order of
        // arrival is kept.
        QVERIFY(mainwin::detail::_open_quote_window(QStringLiteral("/报价/一")));
        QVERIFY(!mainwin::detail::_open_quote_window(QString()));
        QVERIFY(mainwin::detail::_open_quote_window(QStringLiteral("/报价/二")));
        QCOMPARE(pending_quotes(), (QStringList { QStringLiteral("/报价/一"), QStringLiteral("/报价/二") }));
    }

    void wake_brings_back_a_visible_dialog_only()
    {
        QVERIFY(!wake_current_window());

        QDialog hidden;
        QVERIFY(!wake_current_window());

        QDialog login;
        // Minimized still counts as visible to Qt, so this dialog qualifies, and waking it must
        // clear the minimized bit.
        login.showMinimized();
        QVERIFY(wake_current_window());
        QVERIFY(!(login.windowState() & Qt::WindowMinimized));
    }

    void startup_failure_replaces_the_error_file_and_shows_its_tail()
    {
        const QString path = m_dir->filePath(QString::fromUtf8(STARTUP_ERROR_FILE));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an older, much longer report that must not survive the new one\n");
        }
        const QString message = QString(1000, QChar(u'长')) + QStringLiteral("尾巴");
        BoxCatcher catcher;
        report_startup_failure(std::make_exception_ptr(std::runtime_error(message.toStdString())));

        const QString trace = QStringLiteral("std::runtime_error: ") + message;
        QCOMPARE(read_text(path), trace);
        QVERIFY(!catcher.boxes.isEmpty());
        QCOMPARE(catcher.boxes.front().title, QStringLiteral("程序出错了"));
        // The trace has 20 + 1000 + 2, so 1022 characters. The file gets them all; the box gets
        // the last 800, which are 798 times 长 and then 尾巴, so the kind is not seen there.
        QCOMPARE(catcher.boxes.front().text, trace.right(800) + QStringLiteral("\n\n完整记录已写到：\n") + path);
    }

    void startup_failure_names_the_file_even_when_it_cannot_be_written()
    {
        const QString path = m_dir->filePath(QString::fromUtf8(STARTUP_ERROR_FILE));
        // A folder in the file's place makes writing fail. Unlike with log_fail, the box names the
        // same path whether or not the file was written.
        QVERIFY(QDir(m_dir->path()).mkdir(QString::fromUtf8(STARTUP_ERROR_FILE)));
        BoxCatcher catcher;
        report_startup_failure(std::make_exception_ptr(std::runtime_error("x")));
        QVERIFY(!catcher.boxes.isEmpty());
        QVERIFY(catcher.boxes.front().text.endsWith(QStringLiteral("\n\n完整记录已写到：\n") + path));
    }

    void qt_texts_come_in_chinese()
    {
        QVERIFY(install_chinese_translator(*qApp));
        // Built after the translator is installed, because the button gets its text when it is
        // made.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    }
};

int main(int argc, char** argv)
{
    // QTEST_MAIN would build a plain QApplication, which does not catch what an event handler
    // throws; the test with the throwing timer needs Application. It must also exist before any
    // widget is made.
    Application app(argc, argv);
    TestStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_startup.moc"
