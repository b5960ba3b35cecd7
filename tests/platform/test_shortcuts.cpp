/*
 * Checks how a Launcher becomes desktop entry text, how such text is parsed back and split into
 * arguments, and how launchers are written to disk. The round trip goes through launcher_text and
 * parse_launcher, while exec_split and parse_launcher are also given text in forms that other
 * programs or people write. Only the last two tests touch the disk, in temporary folders of their
 * own.
 */
#include "platform/desktop.h"
#include "platform/shortcuts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using platform::Launcher;
using platform::WriteMode;

namespace {

// The marker keeps a file that can't be opened apart from an empty one.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Gives the value as it stands in the file, escapes included. The first match wins, so the main
// group has to come before any other group with a command.
QByteArray exec_line(const QByteArray& text)
{
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("Exec="))
            return line.mid(5);
    }
    return {};
}

// One argument as the Desktop Entry rules allow it in the file: double quotes
// around; inside only escaped `"`, `` ` ``, `$`, a doubled backslash pair for a
// literal backslash, the key-file escapes of line ends and tabs, "%%", or
// characters that need no escape.
// ("~" stands for one backslash of the pattern.)
const QRegularExpression QUOTED_ARG(
    QStringLiteral("\"(?:~~~~[\"`$]|~~~~~~~~|~~[nrt]|%%|[^\"`$~~%~x00-~x1f])*\"").replace(u'~', u'\\'));

} // namespace

class TestShortcuts : public QObject {
    Q_OBJECT

private slots:
    void launcher_round_trips_hostile_names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << QStringLiteral("11-10-张三");
        QTest::newRow("double quote") << QStringLiteral("a\"b\" --quote-doc \"/etc");
        QTest::newRow("backtick") << QStringLiteral("`touch /tmp/pwned`");
        QTest::newRow("dollar") << QStringLiteral("$(id) ${HOME} $HOME");
        // These look like field codes, which a reader drops or fills in; they come back as text
        // only if each percent sign is doubled.
        QTest::newRow("percent") << QStringLiteral("100% %f %u %%");
        QTest::newRow("semicolon") << QStringLiteral("a; rm -rf ~ ;b");
        // Written raw, this name would end its line and add a second Exec key and a second group.
        QTest::newRow("newline") << QStringLiteral("a\nExec=/bin/sh\n[Desktop Entry]");
        QTest::newRow("cr and tab") << QStringLiteral("a\rb\tc");
        QTest::newRow("apostrophe") << QStringLiteral("O'Brien's '车'");
        QTest::newRow("curly apostrophe") << QStringLiteral("O’Brien‘s");
        // The last character is a backslash. It ends the folder argument too, where it would
        // escape the closing quote if it were written as it is.
        QTest::newRow("backslashes") << QStringLiteral("a\\b\\\\c\\\"d\\");
        // The parser drops blanks around the equals sign, so the leading ones survive only if the
        // writer escapes them.
        QTest::newRow("blanks at the ends") << QStringLiteral("  two blanks  ");
        QTest::newRow("shell specials") << QStringLiteral("<>|&*?#()~ = [x]");
    }

    void launcher_round_trips_hostile_names()
    {
        QFETCH(QString, name);
        const QString folder = QStringLiteral("/tmp/quote root/临时资料/") + name;
        // The name lands in four of the five members, so it is tried as plain text, inside a
        // quoted argument and inside a path.
        const Launcher launcher { name, name,
                                  { QStringLiteral("/opt/tovalen dir/tovalen"), QStringLiteral("--quote-doc"), folder },
                                  QStringLiteral("/opt/tovalen dir"),
                                  QStringLiteral("/tmp/quote root/图标/") + name + QStringLiteral(".png") };
        const QByteArray text = platform::launcher_text(launcher);

        const auto back = platform::parse_launcher(text);
        QVERIFY(back.has_value());
        QCOMPARE(*back, launcher);

        // No name may add a line, a key or a group.
        QCOMPARE(text.count('\n'), 9);
        // The one group header opens the text, so no line end stands before it.
        QCOMPARE(text.count("\n["), 0);
        QVERIFY(!text.contains('\r'));
        QVERIFY(!text.contains('\t'));

        // Exactly three quoted arguments, each by the rules.
        const QString exec = QString::fromUtf8(exec_line(text));
        qsizetype at = 0;
        int args = 0;
        while (at < exec.size()) {
            // The match has to begin exactly at the current offset. Without the anchor, stray text
            // between two arguments would be skipped and go unnoticed.
            const auto m = QUOTED_ARG.match(exec, at, QRegularExpression::NormalMatch,
                                            QRegularExpression::AnchorAtOffsetMatchOption);
            QVERIFY2(m.hasMatch(), qPrintable(exec.mid(at)));
            at = m.capturedEnd();
            ++args;
            if (at < exec.size()) {
                QCOMPARE(exec[at], QChar(u' '));
                ++at;
            }
        }
        QCOMPARE(args, 3);
    }

    void splits_commands_written_by_others_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("argv");
        // Values here carry one level of escaping, not two as in the file: the escapes of the key
        // file are already undone when a command is split.
        QTest::newRow("field codes dropped") << QStringLiteral("prog %f --x %U") << QStringList { "prog", "--x" };
        QTest::newRow("quoted blank") << QStringLiteral("\"a b\"  c") << QStringList { "a b", "c" };
        // A quoted nothing is still an argument; dropping it would shift those after it.
        QTest::newRow("empty quoted") << QStringLiteral("prog \"\"") << QStringList { "prog", "" };
        QTest::newRow("literal percent") << QStringLiteral("prog \"100%%\"") << QStringList { "prog", "100%" };
        // Inside quotes a backslash goes away only before a double quote, a backtick, a dollar
        // sign or another backslash. Before the x it stays, so the argument ends in a backslash
        // and an x.
        QTest::newRow("escapes in quotes") << QStringLiteral("p \"a\\\"b\\`c\\$d\\\\e\\x\"")
                                           << QStringList { "p", "a\"b`c$d\\e\\x" };
        QTest::newRow("backslash outside") << QStringLiteral("a\\ b") << QStringList { "a b" };
        QTest::newRow("apostrophe is literal") << QStringLiteral("it's") << QStringList { "it's" };
    }

    void splits_commands_written_by_others()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, argv);
        const auto got = platform::exec_split(value);
        QVERIFY(got.has_value());
        QCOMPARE(*got, argv);
    }

    void unreadable_commands_are_no_launcher()
    {
        // An open quote makes the whole command unreadable; no list of the arguments up to that
        // point is given, and parse_launcher fails with it.
        QVERIFY(!platform::exec_split(QStringLiteral("prog \"open")).has_value());
        QVERIFY(!platform::parse_launcher("[Desktop Entry]\nExec=prog \"open\n").has_value());
        // Keys that stand before any group header don't make an entry.
        QVERIFY(!platform::parse_launcher("Name=x\nExec=prog\n").has_value());
        QVERIFY(!platform::parse_launcher("").has_value());
    }

    void reads_only_the_main_group()
    {
        // The second group repeats Exec and Name, so a reader that let the last value win would
        // return its command. The text also has a comment line and blanks around an equals sign.
        const QByteArray text = "# made by hand\n"
                                "[Desktop Entry]\n"
                                "Name = 11-10\n"
                                "Exec=tovalen --quote-doc /a\n"
                                "[Desktop Action other]\n"
                                "Exec=/bin/sh -c evil\n"
                                "Name=evil\n";
        const auto launcher = platform::parse_launcher(text);
        QVERIFY(launcher.has_value());
        QCOMPARE(launcher->name, QStringLiteral("11-10"));
        QCOMPARE(launcher->exec, (QStringList { "tovalen", "--quote-doc", "/a" }));
    }

    void rewrite_keeps_foreign_keys_and_drops_stale_translations()
    {
        // A desktop in Chinese would show the translated name instead of the new one, and a
        // TryExec naming a missing program can hide the entry, so neither may outlive the rewrite.
        // Keys of other groups stay, even one called Name.
        const QByteArray old = "[Desktop Entry]\n"
                               "Name=old\n"
                               "Name[zh_CN]=旧名字\n"
                               "TryExec=/nowhere\n"
                               "X-Custom=keep me\n"
                               "Exec=old --quote-doc /old\n"
                               "[Desktop Action a]\n"
                               "Name=A\n";
        const Launcher launcher { QStringLiteral("新"), QStringLiteral("新"), { "p", "--quote-doc", "/new" }, "/", "" };
        const QByteArray text = platform::launcher_text(launcher, old);
        QVERIFY(text.contains("X-Custom=keep me\n"));
        QVERIFY(text.contains("[Desktop Action a]\nName=A\n"));
        QVERIFY(!text.contains("旧名字"));
        QVERIFY(!text.contains("TryExec"));
        QVERIFY(!text.contains("/old"));
        QCOMPARE(platform::parse_launcher(text)->exec, launcher.exec);
    }

    void writes_whole_files_and_never_through_links()
    {
        QTemporaryDir tmp;
        const QString path = tmp.filePath("11-10.desktop");
        const Launcher launcher { "11-10", "11-10", { "p", "--quote-doc", "/d" }, "/", "" };
        QVERIFY(platform::write_launcher(path, launcher, WriteMode::NewOnly));
        QVERIFY(QFileInfo(path).isExecutable());
        // NewOnly refuses a path that is already taken, even for the same launcher.
        QVERIFY(!platform::write_launcher(path, launcher, WriteMode::NewOnly));

        const QString outside = tmp.filePath("outside.txt");
        QFile out(outside);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("mine");
        out.close();
        const QString link = tmp.filePath("link.desktop");
        QVERIFY(QFile::link(outside, link));
        // Replace puts a regular file where the link was; writing through the link would have
        // changed outside.txt.
        QVERIFY(platform::write_launcher(link, launcher, WriteMode::Replace));
        QCOMPARE(read_file(outside), QByteArray("mine"));
        QVERIFY(!QFileInfo(link).isSymLink());
        QCOMPARE(platform::read_launcher(link), std::optional<Launcher>(launcher));

        // Nothing half-written is left behind.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
    }

    void desktop_folders_come_from_the_override()
    {
        QTemporaryDir a;
        QTemporaryDir b;
        // The colon separates folders as in PATH. The first one is named twice and comes back
        // once, in its first place.
        qputenv(platform::DESKTOP_ENV, QFile::encodeName(a.path() + ":" + b.path() + ":" + a.path()));
        QCOMPARE(platform::desktop_folders(), (QStringList { a.path(), b.path() }));
        // The variable belongs to the whole process and would reach whatever runs after this test.
        qunsetenv(platform::DESKTOP_ENV);
    }
};

QTEST_GUILESS_MAIN(TestShortcuts)
#include "test_shortcuts.moc"
