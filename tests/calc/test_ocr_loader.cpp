// The loader of the OCR module, with stand-in modules: where it looks, what
// it refuses to load, and how the module's answers reach the program.

#include "calc/ocr_extract.h"
#include "storage/paths.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

using storage::ordered_json;

namespace {

QString fake_module(const char* name = "module_fake_ocr.so")
{
    return QDir(qEnvironmentVariable("TOVALEN_TEST_MODULES")).filePath(QString::fromLatin1(name));
}

// Candidate folders relative to the root of a tree whose program folder is "a/b/app".
const QStringList CANDIDATES = {
    QStringLiteral("a/b/app/计算器"),
    QStringLiteral("a/b/app/_ocr_shared"),
    QStringLiteral("a/b/Tovalen-源码/计算器"),
    QStringLiteral("a/b/Mirobel-源码/计算器"),
    QStringLiteral("a/Mirobel-源码/计算器"),
};

} // namespace

// Each test starts from its own temporary tree with no module remembered, so the order of the
// tests does not matter. A test fills candidate folders through place(), then asks find_source()
// for the path alone or load_ocr_module() for the outcome, which it reads back through
// ocr_available() and ocr_load_failure(). The data rows name folders by their index in CANDIDATES,
// so reordering that list changes what they expect.
class TestOcrLoader : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Replacing the old object deletes the previous test's tree, so no module placed there can
        // be found again.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // The program folder lies two levels down so that the candidates one and two levels above
        // it still fall inside the temporary tree.
        QVERIFY(QDir(m_root->path()).mkpath(QStringLiteral("a/b/app")));
        storage::override_app_dir(m_root->filePath(QStringLiteral("a/b/app")));
        calc::detail::_forget_ocr_module();
    }

    // Runs after a failed test too, while the tree the module was loaded from still exists.
    void cleanup() { calc::detail::_forget_ocr_module(); }

    // A winner of -1 means that no folder holds a module. The mixed rows put the winner last, so
    // it is also the last one placed: being created first cannot explain why it is chosen.
    void first_candidate_folder_wins_data()
    {
        QTest::addColumn<QList<int>>("holding");
        QTest::addColumn<int>("winner");
        QTest::newRow("none") << QList<int> {} << -1;
        for (int i = 0; i < CANDIDATES.size(); ++i)
            QTest::newRow(qPrintable(CANDIDATES[i])) << QList<int> {i} << i;
        QTest::newRow("计算器 before _ocr_shared") << QList<int> {1, 0} << 0;
        QTest::newRow("own folder before the source trees") << QList<int> {4, 3, 1} << 1;
        QTest::newRow("Tovalen before Mirobel") << QList<int> {4, 3, 2} << 2;
        QTest::newRow("one level up before two") << QList<int> {4, 3} << 3;
    }

    void first_candidate_folder_wins()
    {
        QFETCH(QList<int>, holding);
        QFETCH(int, winner);
        for (int i : holding)
            place(CANDIDATES[i]);
        const QString expected = winner < 0 ? QString() : module_path(CANDIDATES[winner]);
        QCOMPARE(calc::find_source(), expected);
        calc::load_ocr_module();
        QCOMPARE(calc::ocr_available(), winner >= 0);
        // Finding no module is not a failure: the message stays empty in the "none" row as well.
        QVERIFY(calc::ocr_load_failure().isEmpty());
        if (winner >= 0)
            QCOMPARE(calc::ocr::RULES_FILE(), QDir(m_root->filePath(CANDIDATES[winner])).filePath("ocr_rules.json"));
    }

    void folder_named_like_the_module_is_no_hit()
    {
        // Creates a directory with the module's file name in the first candidate. A lookup that
        // only asked whether the path exists would stop here.
        QVERIFY(QDir(m_root->path()).mkpath(CANDIDATES[0] + "/ocr_extract.so"));
        place(CANDIDATES[1]);
        QCOMPARE(calc::find_source(), module_path(CANDIDATES[1]));
    }

    // An owner of -1 leaves the file with the user running the test. A row with a reason expects a
    // refusal whose message contains that text; a row without one expects the module to load.
    void untrusted_files_are_not_loaded_data()
    {
        QTest::addColumn<int>("owner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another user's") << 4242 << 0755 << "不属于";
        QTest::newRow("group may write") << -1 << 0775 << "改写";
        QTest::newRow("others may write") << -1 << 0757 << "改写";
        QTest::newRow("root's") << 0 << 0755 << "";
        QTest::newRow("own, read-only") << -1 << 0500 << "";
    }

    void untrusted_files_are_not_loaded()
    {
        QFETCH(int, owner);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        if (owner >= 0 && ::geteuid() != 0)
            QSKIP("changing a file's owner needs root");
        const QString path = place(CANDIDATES[0]);
        if (owner >= 0)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), owner, -1), 0);
        // Replaces the 0755 that place() has set, so the row's mode is what the loader sees.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
        calc::load_ocr_module();
        QCOMPARE(calc::ocr_available(), reason.isEmpty());
        QVERIFY2(calc::ocr_load_failure().contains(reason), qPrintable(calc::ocr_load_failure()));
        // A refused hit does not fall through to a later candidate.
        if (!reason.isEmpty()) {
            // The refused file stays in the first folder while the second one gets a loadable
            // module.
            place(CANDIDATES[1]);
            calc::load_ocr_module();
            QVERIFY(!calc::ocr_available());
        }
    }

    void module_missing_an_operation_is_not_loaded()
    {
        QVERIFY(QFile::copy(fake_module("module_fake_ocr_partial.so"), folder(CANDIDATES[0]) + "/ocr_extract.so"));
        calc::load_ocr_module();
        QVERIFY(!calc::ocr_available());
        QVERIFY2(calc::ocr_load_failure().contains("ocr_extract_from_text"), qPrintable(calc::ocr_load_failure()));
        QVERIFY_THROWS_EXCEPTION(calc::OcrError, calc::ocr::extract_from_text(QStringLiteral("{}")));

        // Another module loads afterwards in the same process.
        QVERIFY(QFile::remove(module_path(CANDIDATES[0])));
        // Nothing is forgotten in between: the earlier failure must not stick to the next load.
        place(CANDIDATES[1]);
        calc::load_ocr_module();
        QVERIFY(calc::ocr_available());
    }

    void answers_and_failures_reach_the_caller()
    {
        place(CANDIDATES[1]);
        calc::load_ocr_module();
        QVERIFY(calc::ocr_available());
        calc::ocr::warm_up();
        // The JSON passed in as text is expected back as the result, which shows that both the
        // argument and the answer cross the module boundary unharmed, Chinese characters included.
        QCOMPARE(calc::ocr::extract_from_text(QStringLiteral(R"({"company": "人保"})"))["company"], "人保");
        QVERIFY(calc::ocr::looks_like_quote_text(QStringLiteral("{")));
        QVERIFY(!calc::ocr::looks_like_quote_text(QStringLiteral("你好")));
        QCOMPARE(calc::ocr::DEFAULT_RULES()["brand_alias"]["PICC"], "人保");

        const QString image = m_root->filePath(QStringLiteral("bad.png"));
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The "picture" holds an error object; its message must come back as the text of an
        // OcrError.
        file.write(R"({"error": "图片坏了"})");
        file.close();
        try {
            calc::ocr::extract_from_image(image, nullptr);
            QFAIL("the module's failure did not reach the caller");
        } catch (const calc::OcrError& e) {
            QCOMPARE(e.text(), QStringLiteral("图片坏了"));
        }
    }

    void operations_fail_cleanly_without_module()
    {
        calc::load_ocr_module();
        QVERIFY(!calc::ocr_available());
        QVERIFY_THROWS_EXCEPTION(calc::OcrError, calc::ocr::load_rules());
        QVERIFY_THROWS_EXCEPTION(calc::OcrError, calc::ocr::RULES_FILE());
    }

private:
    // Creates the folder as a side effect, whereas module_path() only builds a path.
    QString folder(const QString& relative)
    {
        const QString path = m_root->filePath(relative);
        QDir().mkpath(path);
        return path;
    }

    QString module_path(const QString& relative) { return QDir(m_root->filePath(relative)).filePath("ocr_extract.so"); }

    // QFile::copy does not overwrite, so placing twice in one folder ends the run. The mode is set
    // explicitly because a copy takes over the source's permissions, and a group-writable build
    // tree would make the loader refuse the file.
    QString place(const QString& relative)
    {
        const QString target = QDir(folder(relative)).filePath(QStringLiteral("ocr_extract.so"));
        if (!QFile::copy(fake_module(), target))
            qFatal("cannot copy the stand-in module to %s", qPrintable(target));
        ::chmod(QFile::encodeName(target).constData(), 0755);
        return target;
    }

    std::unique_ptr<QTemporaryDir> m_root;
};

QTEST_GUILESS_MAIN(TestOcrLoader)
#include "test_ocr_loader.moc"
