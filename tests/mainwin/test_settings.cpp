#include "../storage/support_ledger.h"
#include "mainwin/settings.h"
#include "mainwin/settings_ini.h"
#include "storage/paths.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <array>
#include <cmath>
#include <memory>
#include <numbers>

using namespace mainwin;

namespace probe {

class ProbeDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    using RememberSizeDialog::RememberSizeDialog;
};

} // namespace probe

namespace {

const QString PROBE_KEY = QStringLiteral("窗口尺寸/ProbeDialog");

QPushButton* button(QWidget* parent, const QString& text)
{
    for (auto* b : parent->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

constexpr std::array<const char*, 2> STATE_SIDES = { "customer", "company" };

// What QSettings reads for a key, a list joined back as the calculator joins it.
QString qsettings_text(const QSettings& settings, const QString& key)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

// Every state key the quick reader vouches for reads as QSettings reads it,
// and one it calls missing is not in the file for QSettings either.
void compare_with_qsettings(const QString& path, const QString& group, const IniStates& states)
{
    QSettings settings(path, QSettings::IniFormat);
    // Every state QSettings sees is there, with its text.
    settings.beginGroup(group.chopped(1));
    for (const QString& key : settings.allKeys()) {
        const QStringList parts = key.split(QLatin1Char('/'));
        const int side = STATE_SIDES[0] == parts.last() ? 0 : STATE_SIDES[1] == parts.last() ? 1 : -1;
        bool id_ok = false;
        bool line_ok = parts.size() == 2;
        const qint64 id = parts.first().toLongLong(&id_ok);
        const int line = parts.size() == 3 ? parts[1].toInt(&line_ok) : 0;
        if (side < 0 || parts.size() > 3 || !id_ok || !line_ok || QString::number(id) != parts.first()
            || (parts.size() == 3 && (line <= 0 || QString::number(line) != parts[1])))
            continue;
        std::string scratch;
        std::string_view text;
        const IniStates::Found found = states.text(id, line, size_t(side), scratch, text);
        QVERIFY2(found != IniStates::Found::Missing, qPrintable(key));
        if (found == IniStates::Found::Text) {
            QCOMPARE(QString::fromUtf8(text.data(), qsizetype(text.size())), qsettings_text(settings, key));
        }
    }
    settings.endGroup();
    for (const qint64 id : { 1, 2, 12, 123 }) {
        for (int line = 0; line < 3; ++line) {
            for (size_t side = 0; side < STATE_SIDES.size(); ++side) {
                QString key = group + QString::number(id) + QLatin1Char('/');
                if (line > 0)
                    key += QString::number(line) + QLatin1Char('/');
                key += QLatin1String(STATE_SIDES[side]);
                std::string scratch;
                std::string_view text;
                const IniStates::Found found = states.text(id, line, side, scratch, text);
                if (found == IniStates::Found::Missing)
                    QVERIFY2(!settings.contains(key), qPrintable(key));
                else if (found == IniStates::Found::Text)
                    QCOMPARE(QString::fromUtf8(text.data(), qsizetype(text.size())), qsettings_text(settings, key));
            }
        }
    }
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test_support::ProgramFolder> m_dir;

private slots:
    void init()
    {
        m_dir = std::make_unique<test_support::ProgramFolder>();
        QVERIFY(m_dir->isValid());
        reset_settings();
    }

    void cleanup() { reset_settings(); }

    void settings_file_lies_in_the_program_folder()
    {
        get_settings().setValue(QStringLiteral("偏好/当前页面"), QStringLiteral("3"));
        flush_settings();
        const QString path = m_dir->filePath(QStringLiteral("界面设置.ini"));
        QVERIFY(QFile::exists(path));
        QSettings reader(path, QSettings::IniFormat);
        QCOMPARE(reader.value(QStringLiteral("偏好/当前页面")).toString(), QStringLiteral("3"));
        QCOMPARE(open_settings()->value(QStringLiteral("偏好/当前页面")).toString(), QStringLiteral("3"));
    }

    // The program's own file is read quickly, whatever the states hold.
    void quick_states_read_what_qsettings_writes()
    {
        const QString path = m_dir->filePath(QStringLiteral("states.ini"));
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("偏好/列表"), QStringList { QStringLiteral("a"), QStringLiteral("b\tc") });
            settings.setValue(QStringLiteral("偏好/路径"), QStringLiteral("C:\\x;y=\"z\"\n"));
            settings.setValue(QStringLiteral("plain"), QStringLiteral("是"));
            settings.setValue(QStringLiteral("计算器/customer"), QStringLiteral("{\"old\": 1}"));
            settings.setValue(QStringLiteral("计算器/行/1/customer"),
                              QStringLiteral("{\"tax\": \"扣税\", \"note\": \"引号\\\"和\\\\反斜杠，逗号, 分号; 等号= 😀\"}"));
            settings.setValue(QStringLiteral("计算器/行/1/company"), QStringLiteral("{}"));
            settings.setValue(QStringLiteral("计算器/行/2/customer"), QStringLiteral(" 前后空格 "));
            settings.setValue(QStringLiteral("计算器/行/2/1/company"), QString());
            settings.setValue(QStringLiteral("计算器/行/12/2/customer"), QStringLiteral("@符号开头"));
            settings.setValue(QStringLiteral("计算器/Tovalen-乙 2.db/行/1/customer"), QStringLiteral("{\"别的\": 1}"));
            settings.setValue(QStringLiteral("计算器/行/123/customer"), QStringLiteral("a,b"));
        }
        for (const QString& group : { QStringLiteral("计算器/行/"), QStringLiteral("计算器/Tovalen-乙 2.db/行/") }) {
            const std::optional<IniStates> states = IniStates::read(path, group, STATE_SIDES);
            QVERIFY(states);
            QVERIFY(!states->empty());
            compare_with_qsettings(path, group, *states);
        }
        const std::optional<IniStates> states = IniStates::read(path, QStringLiteral("计算器/行/"), STATE_SIDES);
        std::string scratch;
        std::string_view text;
        QCOMPARE(states->text(1, 0, 0, scratch, text), IniStates::Found::Text);
        QCOMPARE(states->text(12, 2, 0, scratch, text), IniStates::Found::Unsure); // an "@" form is QSettings' to read
        QCOMPARE(states->text(5, 0, 0, scratch, text), IniStates::Found::Missing);
        QVERIFY(IniStates::read(m_dir->filePath(QStringLiteral("none.ini")), QStringLiteral("计算器/行/"), STATE_SIDES)->empty());
    }

    // Written by hand: what the quick reader reads is what QSettings reads,
    // and a file it is not sure of is left to QSettings.
    void quick_states_agree_with_qsettings_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("quick");
        const QByteArray head = "[%U8BA1%U7B97%U5668]\n";
        QTest::newRow("comments and blank lines")
            << QByteArray("; note\n\n[General]\nx=1\n\n" + head + "; more\n%U884C\\1\\customer=\"{\\\"a\\\": \\\"\\\\\\\"\\\"}\"\n\n")
            << true;
        QTest::newRow("a later key wins") << QByteArray(head + "%U884C\\1\\customer=first\n%U884C\\1\\customer=second\n") << true;
        QTest::newRow("keys never asked for")
            << QByteArray(head + "%U884C\\01\\customer=a\n%U884C\\1\\0\\customer=b\n%U884C\\1\\Customer=c\n%U884C\\x\\company=d\n")
            << true;
        QTest::newRow("sections with quoted commas")
            << QByteArray("[a]\nk=\"x, y; z\"\nl=\"\\\"\"\n" + head + "%U884C\\2\\company=v\n[b]\nm=1\n") << true;
        QTest::newRow("broken UTF-8 value") << QByteArray(head + "%U884C\\1\\customer=\"\xE6\x88\"\n") << true;
        QTest::newRow("leading spaces") << QByteArray("  " + head + "  %U884C\\1\\customer=x\n") << true;
        QTest::newRow("section twice") << QByteArray(head + "%U884C\\1\\customer=a\n[x]\ny=1\n" + head + "%U884C\\1\\customer=b\n")
                                       << false;
        QTest::newRow("a carriage return in a comment") << QByteArray(head + ";note\r%U884C\\1\\customer=a\n") << false;
        QTest::newRow("a carriage return in a comment above the section")
            << QByteArray(";note\r" + head + "%U884C\\1\\customer=a\n") << false;
        QTest::newRow("CRLF line ends") << QByteArray(head + "%U884C\\1\\customer=a\r\n") << false;
        QTest::newRow("section name in raw UTF-8") << QByteArray("[计算器]\n%U884C\\1\\customer=a\n") << false;
        QTest::newRow("lowercase escapes") << QByteArray("[%u8ba1%u7b97%u5668]\n%U884C\\1\\customer=a\n") << false;
        QTest::newRow("state outside its section")
            << QByteArray("[General]\n%U8BA1%U7B97%U5668\\%U884C\\1\\customer=a\n") << false;
        QTest::newRow("subsection of the group") << QByteArray("[%U8BA1%U7B97%U5668\\%U884C]\n1\\customer=a\n") << false;
        QTest::newRow("spaces round the equals") << QByteArray(head + "%U884C\\1\\customer = a\n") << false;
        QTest::newRow("a list") << QByteArray(head + "%U884C\\1\\customer=a, b\n") << false;
        QTest::newRow("other escapes") << QByteArray(head + "%U884C\\1\\customer=\"a\\tb\"\n") << false;
        QTest::newRow("text after the quotes") << QByteArray(head + "%U884C\\1\\customer=\"a\" b\n") << false;
        QTest::newRow("quotes over two lines") << QByteArray("[x]\ny=\"a\nb\"\n" + head + "%U884C\\1\\customer=c\n") << false;
        QTest::newRow("continued line") << QByteArray("[x]\ny=a\\\n" + head + "%U884C\\1\\customer=c\n") << false;
        QTest::newRow("comment after a value") << QByteArray("[x]\ny=a;b\n" + head + "%U884C\\1\\customer=c\n") << false;
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" + head + "%U884C\\1\\customer=a\n") << false;
        QTest::newRow("doubled slash") << QByteArray(head + "%U884C\\\\1\\customer=a\n") << false;
        QTest::newRow("line numbers") << QByteArray(head + "%U884C\\1\\2\\company=x\n%U884C\\12\\1\\customer=y\n") << true;
        QTest::newRow("a needless escape in a key") << QByteArray(head + "%U884C\\%31\\customer=a\n") << false;
        QTest::newRow("a key ending in a slash") << QByteArray(head + "%U884C\\1\\customer\\=a\n") << false;
        QTest::newRow("the group alone") << QByteArray(head + "%U884C\\=a\n") << false;
        QByteArray escapes = head;
        for (int offset = 0; offset < 17; ++offset) {
            QByteArray value;
            for (int run = 0; run < 20; ++run)
                value += QByteArray(offset + run % 3, 'a') + (run % 2 ? "\\\"" : "\\\\");
            escapes += "%U884C\\" + QByteArray::number(offset + 1) + "\\customer=\"" + value + "\"\n";
        }
        QTest::newRow("escapes at every place of a word") << escapes << true;
        // Neighbouring ids share a run of the table: runs full, lines and
        // sides of one id, ids a run's length apart and ids far apart.
        QByteArray crowded = head;
        for (const qint64 id : std::initializer_list<qint64> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 24, 32, 64, 4096, 1 << 20, (1 << 20) + 1, qint64(1) << 40 })
            for (int line = 0; line < 6; ++line)
                for (const char* side : STATE_SIDES)
                    crowded += "%U884C\\" + QByteArray::number(id) + (line ? "\\" + QByteArray::number(line) : QByteArray())
                        + "\\" + side + "=v" + QByteArray::number(id * 100 + line * 10) + side + "\n";
        QTest::newRow("ids crowding the table") << crowded << true;
        // Long files are read in pieces of a megabyte, lines running across
        // them: a later line still wins, sections still follow one another,
        // and a line refused anywhere refuses the file.
        QByteArray many = head + "%U884C\\1\\customer=first\n";
        const QByteArray note(400, 'x');
        for (int i = 0; i < 6000; ++i)
            many += "%U884C\\" + QByteArray::number(1000 + i) + "\\customer=\"{\\\"n\\\": \\\"" + note + QByteArray::number(i) + "\\\"}\"\n";
        QTest::newRow("a later key wins far down") << QByteArray(many + "%U884C\\1\\customer=last\n%U884C\\2\\company=z\n") << true;
        QTest::newRow("a line refused far down") << QByteArray(many + "%U884C\\2\\company=a, b\n") << false;
        QTest::newRow("sections far down") << QByteArray(many + "[x]\ny=\"a;b\"\n[General]\nz=1\n") << true;
        QTest::newRow("our section again far down") << QByteArray(many + "[x]\ny=1\n" + head + "%U884C\\2\\company=z\n") << false;
        QTest::newRow("a state outside its section far down")
            << QByteArray(many + "[General]\n%U8BA1%U7B97%U5668\\%U884C\\1\\customer=a\n") << false;
        QTest::newRow("states with escapes in other sections far down")
            << QByteArray(many + "[x]\n%U884C\\3\\customer=\"{\\\"a\\\": 1}\"\n[General]\n%U884C\\4\\customer=\"\\\\\"\n")
            << true;
        // Where a piece begins: a line of its own, a line's end, a line's
        // middle, and a line longer than a piece.
        const qsizetype piece = qsizetype(1) << 20;
        const auto padded = [&](qsizetype line_at, const QByteArray& line) {
            QByteArray out = head;
            out += ';' + QByteArray(line_at - out.size() - 2, 'x') + '\n';
            return out + line + "%U884C\\9\\company=z\n";
        };
        const QByteArray state = "%U884C\\7\\customer=\"{\\\"n\\\": \\\"a\\\\b\\\"}\"\n";
        QTest::newRow("a line at a piece's start") << padded(piece, state) << true;
        QTest::newRow("a line break at a piece's start") << padded(piece - state.size() + 1, state) << true;
        QTest::newRow("a line across a piece's start") << padded(piece - 10, state) << true;
        QTest::newRow("a refused line at a piece's start") << padded(piece, "%U884C\\7\\customer=a, b\n") << false;
        QTest::newRow("a section at a piece's start") << padded(piece, "[x]\ny=\"a;b\"\n" + head) << false;
        QTest::newRow("a line longer than a piece")
            << QByteArray(head + "%U884C\\7\\customer=\"{\\\"n\\\": \\\"" + QByteArray(piece * 3 / 2, 'y') + "\\\"}\"\n"
                          + "%U884C\\7\\company=b\n")
            << true;
    }

    void quick_states_agree_with_qsettings()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, quick);
        const QString path = m_dir->filePath(QStringLiteral("states.ini"));
        write_file(path, file);
        const std::optional<IniStates> states = IniStates::read(path, QStringLiteral("计算器/行/"), STATE_SIDES);
        QCOMPARE(states.has_value(), quick);
        if (states)
            compare_with_qsettings(path, QStringLiteral("计算器/行/"), *states);
    }

    // The states are read where the file lies; another program cutting it
    // short meanwhile leaves every state to QSettings, and nothing stale.
    void states_of_a_file_cut_short_are_unsure()
    {
        QByteArray file = "[%U8BA1%U7B97%U5668]\n";
        for (int id = 1; id <= 2000; ++id)
            file += "%U884C\\" + QByteArray::number(id) + "\\customer=\"{\\\"n\\\": \\\"" + QByteArray(200, 'x') + "\\\"}\"\n";
        const QString path = m_dir->filePath(QStringLiteral("states.ini"));
        write_file(path, file);
        const std::optional<IniStates> states = IniStates::read(path, QStringLiteral("计算器/行/"), STATE_SIDES);
        QVERIFY(states);
        std::string scratch;
        std::string_view text;
        QCOMPARE(states->text(1999, 0, 0, scratch, text), IniStates::Found::Text);
        QVERIFY(QFile::resize(path, 100));
        QCOMPARE(states->text(1999, 0, 0, scratch, text), IniStates::Found::Unsure);
        QCOMPARE(states->text(1, 0, 0, scratch, text), IniStates::Found::Unsure);
        QCOMPARE(states->text(5000, 0, 0, scratch, text), IniStates::Found::Missing);
    }

    void switches_are_on_only_for_yes_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("default_on");
        QTest::addColumn<bool>("on");
        QTest::newRow("yes") << QVariant(QStringLiteral("是")) << false << true;
        QTest::newRow("yes with blanks") << QVariant(QStringLiteral(" 是 ")) << false << true;
        QTest::newRow("no") << QVariant(QStringLiteral("否")) << true << false;
        QTest::newRow("other text is off") << QVariant(QStringLiteral("yes")) << true << false;
        QTest::newRow("empty is off") << QVariant(QString()) << true << false;
        QTest::newRow("missing, default on") << QVariant() << true << true;
        QTest::newRow("missing, default off") << QVariant() << false << false;
    }
    void switches_are_on_only_for_yes()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, default_on);
        QFETCH(bool, on);
        const QString key = QStringLiteral("局域网/自动开启");
        if (stored.isValid())
            get_settings().setValue(key, stored);
        QCOMPARE(read_switch(key, default_on), on);
    }

    void written_switch_reads_back_as_yes_or_no()
    {
        write_switch(QStringLiteral("账号/自动登录"), true);
        QCOMPARE(get_settings().value(QStringLiteral("账号/自动登录")).toString(), QStringLiteral("是"));
        write_switch(QStringLiteral("账号/自动登录"), false);
        QCOMPARE(get_settings().value(QStringLiteral("账号/自动登录")).toString(), QStringLiteral("否"));
    }

    void numbers_outside_the_range_mean_the_default_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("value");
        QTest::newRow("inside") << QVariant(QStringLiteral("120")) << 120;
        QTest::newRow("lowest allowed") << QVariant(QStringLiteral("34")) << 34;
        QTest::newRow("highest allowed") << QVariant(QStringLiteral("2000")) << 2000;
        QTest::newRow("below") << QVariant(QStringLiteral("33")) << 56;
        QTest::newRow("above") << QVariant(QStringLiteral("2001")) << 56;
        QTest::newRow("blanks around") << QVariant(QStringLiteral(" 80 ")) << 80;
        QTest::newRow("not a number") << QVariant(QStringLiteral("八十")) << 56;
        QTest::newRow("fraction") << QVariant(QStringLiteral("80.5")) << 56;
        QTest::newRow("missing") << QVariant() << 56;
    }
    void numbers_outside_the_range_mean_the_default()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, value);
        const QString key = QStringLiteral("列宽/序号");
        if (stored.isValid())
            get_settings().setValue(key, stored);
        QCOMPARE(read_int(key, 56, 34, 2000), value);
    }

    void saved_sizes_are_read_by_the_rules_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QSize>("size");
        QTest::newRow("plain") << QStringLiteral("800x600") << QSize(800, 600);
        QTest::newRow("capital X") << QStringLiteral("800X600") << QSize(800, 600);
        QTest::newRow("asterisk") << QStringLiteral("800*600") << QSize(800, 600);
        QTest::newRow("smallest read") << QStringLiteral("200x150") << QSize(200, 150);
        QTest::newRow("too low") << QStringLiteral("800x100") << QSize();
        QTest::newRow("too narrow") << QStringLiteral("199x600") << QSize();
        QTest::newRow("three parts") << QStringLiteral("800x600x2") << QSize();
        QTest::newRow("not numbers") << QStringLiteral("宽x高") << QSize();
        QTest::newRow("empty") << QString() << QSize();
    }
    void saved_sizes_are_read_by_the_rules()
    {
        QFETCH(QString, stored);
        QFETCH(QSize, size);
        get_settings().setValue(PROBE_KEY, stored);
        const auto read = detail::saved_size(QStringLiteral("ProbeDialog"));
        QCOMPARE(read.value_or(QSize()), size);
    }

    void size_key_is_the_class_name_without_namespace()
    {
        probe::ProbeDialog dialog;
        QCOMPARE(dialog.size_key(), QStringLiteral("ProbeDialog"));
        RememberSizeDialog plain;
        QCOMPARE(plain.size_key(), QStringLiteral("RememberSizeDialog"));
    }

    void remembered_size_is_applied_and_only_big_sizes_are_saved()
    {
        get_settings().setValue(PROBE_KEY, QStringLiteral("640x480"));
        probe::ProbeDialog dialog;
        dialog.resize(420, 260); // its initial size, replaced by the saved one
        QCOMPARE(get_settings().value(PROBE_KEY).toString(), QStringLiteral("640x480"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.size(), QSize(640, 480));

        dialog.resize(250, 180);
        QCOMPARE(get_settings().value(PROBE_KEY).toString(), QStringLiteral("640x480"));
        dialog.resize(700, 500);
        QCOMPARE(get_settings().value(PROBE_KEY).toString(), QStringLiteral("700x500"));
        dialog.resize(250, 180);
        dialog.hide();
        QCOMPARE(get_settings().value(PROBE_KEY).toString(), QStringLiteral("700x500"));
    }

    void sizes_never_exceed_the_screen_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QSize>("preset");
        QTest::newRow("remembered 30000x30000") << QStringLiteral("30000x30000") << QSize(420, 260);
        QTest::newRow("remembered too wide") << QStringLiteral("5000x300") << QSize(420, 260);
        QTest::newRow("preset too big") << QString() << QSize(4000, 3000);
    }
    // A remembered 30000x30000 opened that big, its buttons off the screen.
    void sizes_never_exceed_the_screen()
    {
        QFETCH(QString, saved);
        QFETCH(QSize, preset);
        if (!saved.isEmpty())
            get_settings().setValue(PROBE_KEY, saved);
        probe::ProbeDialog dialog;
        dialog.resize(preset);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCoreApplication::processEvents();
        const QRect area = dialog.screen()->availableGeometry();
        QVERIFY(area.isValid());
        QVERIFY2(area.contains(dialog.frameGeometry()), qPrintable(QStringLiteral("%1x%2 in %3x%4")
                                                                        .arg(dialog.frameGeometry().width())
                                                                        .arg(dialog.frameGeometry().height())
                                                                        .arg(area.width())
                                                                        .arg(area.height())));
        // The cut size is what is remembered from now on.
        dialog.hide();
        const auto kept = detail::saved_size(QStringLiteral("ProbeDialog"));
        QVERIFY(kept);
        QVERIFY(kept->width() <= area.width() && kept->height() <= area.height());
    }

    void remembering_dialogs_are_not_modal()
    {
        probe::ProbeDialog dialog;
        dialog.show();
        QVERIFY(!dialog.isModal());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void text_dialog_saves_once_per_showing_data()
    {
        QTest::addColumn<bool>("single_line");
        QTest::newRow("several lines, button") << false;
        QTest::newRow("one line, button") << true;
    }
    void text_dialog_saves_once_per_showing()
    {
        QFETCH(bool, single_line);
        QStringList saved;
        TextDialog dialog(nullptr, QStringLiteral("改名"), QStringLiteral("新的名字："), QStringLiteral("旧名"),
                          QStringLiteral("保存"), [&saved](const QString& text) { saved << text; }, single_line);
        dialog.show();
        dialog.set_text(QStringLiteral("  新名  "));
        QPushButton* ok = button(&dialog, QStringLiteral("保存"));
        QVERIFY(ok);
        // The second click of a quick double click arrives while the window is going away.
        ok->click();
        ok->click();
        QCOMPARE(saved, QStringList { QStringLiteral("新名") });
        QVERIFY(!dialog.isVisible());

        dialog.show();
        ok->click();
        QCOMPARE(saved, (QStringList { QStringLiteral("新名"), QStringLiteral("新名") }));
    }

    void text_dialog_one_line_saves_on_return_once()
    {
        int calls = 0;
        TextDialog dialog(nullptr, QStringLiteral("改名"), QStringLiteral("新的名字："), QStringLiteral("旧名"),
                          QStringLiteral("改"), [&calls](const QString&) { ++calls; }, true);
        dialog.show();
        auto* line = dialog.findChild<QLineEdit*>();
        QVERIFY(line);
        QCOMPARE(line->selectedText(), QStringLiteral("旧名"));
        QTest::keyClick(line, Qt::Key_Return);
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(calls, 1);
    }

    void text_dialog_several_lines_keep_return_as_a_line_break()
    {
        int calls = 0;
        TextDialog dialog(nullptr, QStringLiteral("备注"), QStringLiteral("写点什么："), QString(),
                          QStringLiteral("保存"), [&calls](const QString&) { ++calls; });
        dialog.show();
        auto* edit = dialog.findChild<QPlainTextEdit*>();
        QVERIFY(edit);
        QTest::keyClicks(edit, QStringLiteral("one"));
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::keyClicks(edit, QStringLiteral("two"));
        QCOMPARE(calls, 0);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.text(), QStringLiteral("one\ntwo"));
    }

    void text_dialog_cancel_closes_without_saving()
    {
        int calls = 0;
        TextDialog dialog(nullptr, QStringLiteral("改名"), QString(), QStringLiteral("旧名"), QStringLiteral("保存"),
                          [&calls](const QString&) { ++calls; }, true);
        dialog.show();
        QPushButton* cancel = button(&dialog, QStringLiteral("取消"));
        QVERIFY(cancel);
        cancel->click();
        QCOMPARE(calls, 0);
        QVERIFY(!dialog.isVisible());
    }

    void text_dialog_shapes_keep_separate_sizes()
    {
        TextDialog one(nullptr, QStringLiteral("一行"), QString(), QString(), QStringLiteral("保存"), {}, true);
        TextDialog many(nullptr, QStringLiteral("多行"), QString(), QString());
        QCOMPARE(one.size(), QSize(420, 150));
        QCOMPARE(many.size(), QSize(420, 260));
        one.show();
        one.resize(500, 300);
        one.hide();
        QCOMPARE(get_settings().value(QStringLiteral("窗口尺寸/TextDialog.单行")).toString(), QStringLiteral("500x300"));
        QVERIFY(!get_settings().contains(QStringLiteral("窗口尺寸/TextDialog")));
    }

    void selectable_label_copies_only_a_selection()
    {
        SelectableLabel label(QStringLiteral("车牌号 苏A12345"));
        label.show();
        QVERIFY(label.textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(label.focusPolicy(), Qt::ClickFocus);

        QApplication::clipboard()->setText(QStringLiteral("untouched"));
        QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("untouched"));

        label.setSelection(4, 7);
        QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("苏A12345"));
    }

    void selectable_label_menu_offers_only_copy()
    {
        SelectableLabel label(QStringLiteral("客户 张三"));
        label.show();
        label.setSelection(3, 2);
        QApplication::clipboard()->setText(QStringLiteral("untouched"));

        QStringList items;
        QTimer::singleShot(50, this, [&items] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                items << action->text();
            if (!menu->actions().isEmpty())
                menu->actions().first()->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), label.mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(&label, &event);
        QCOMPARE(items, QStringList { QStringLiteral("复制") });
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("张三"));
    }

    void selectable_label_shows_markup_as_typed()
    {
        SelectableLabel label(QStringLiteral("<b>备注</b>"));
        QCOMPARE(label.textFormat(), Qt::PlainText);
    }

    void gear_is_drawn_at_twice_the_size_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pixels");
        QTest::newRow("16") << 16 << 32;
        QTest::newRow("below the smallest") << 5 << 24;
        QTest::newRow("40") << 40 << 80;
    }
    void gear_is_drawn_at_twice_the_size()
    {
        QFETCH(int, size);
        QFETCH(int, pixels);
        const QPixmap gear = gear_pixmap(size, QStringLiteral("#5b5b5b"));
        QCOMPARE(gear.size(), QSize(pixels, pixels));
        QCOMPARE(gear.devicePixelRatio(), 2.0);

        const QImage image = gear.toImage();
        const double px = pixels / 2.0;
        const double c = px / 2;
        const auto at = [&](double angle, double r) {
            return image.pixelColor(int(2 * (c + r * std::cos(angle))), int(2 * (c + r * std::sin(angle))));
        };
        QCOMPARE(at(0, 0).alpha(), 0); // the hole
        QCOMPARE(at(0, 0.25 * px).name(), QStringLiteral("#5b5b5b")); // the ring
        QCOMPARE(at(0, 0.25 * px).alpha(), 255);
        QCOMPARE(at(0, 0.42 * px).alpha(), 255); // a tooth
        QCOMPARE(at(std::numbers::pi / 8, 0.42 * px).alpha(), 0); // between two teeth
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
