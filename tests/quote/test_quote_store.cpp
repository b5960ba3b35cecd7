#include "quote/quote_store.h"

#include "storage/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace quote;

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

void write_file(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

} // namespace

class TestQuoteStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_app;

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
        m_app = m_tmp->filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkpath(m_app));
        storage::override_app_dir(m_app);
        qunsetenv(QUOTE_ROOT_ENV);
        override_quote_root(QString());
    }

    void root_follows_an_existing_env_folder_only_data()
    {
        QTest::addColumn<QString>("env"); // relative to the temporary folder; "" leaves it unset
        QTest::addColumn<bool>("taken");
        QTest::newRow("unset") << QString() << false;
        QTest::newRow("missing folder") << QStringLiteral("nowhere") << false;
        QTest::newRow("existing") << QStringLiteral("quotes") << true;
    }
    void root_follows_an_existing_env_folder_only()
    {
        QFETCH(QString, env);
        QFETCH(bool, taken);
        const QString folder = m_tmp->filePath(QStringLiteral("quotes"));
        QVERIFY(QDir().mkpath(folder));
        if (!env.isEmpty())
            qputenv(QUOTE_ROOT_ENV, (QStringLiteral("  ") + m_tmp->filePath(env) + QStringLiteral("\t")).toUtf8());
        QCOMPARE(quote_root(), taken ? folder : storage::APP_DIR());
        // Settled once: a later change of the variable does not move it.
        qputenv(QUOTE_ROOT_ENV, m_tmp->path().toUtf8());
        QCOMPARE(quote_root(), taken ? folder : storage::APP_DIR());
        QCOMPARE(index_file(), QDir(quote_root()).filePath(u8("单据索引.json")));
    }

    void documents_folder_prefers_the_new_name()
    {
        const QDir root(quote_root());
        QCOMPARE(docs_dir(), root.filePath(u8("临时资料")));
        QVERIFY(root.mkdir(u8("资料")));
        QCOMPARE(docs_dir(), root.filePath(u8("资料")));
        QVERIFY(root.mkdir(u8("临时资料")));
        QCOMPARE(docs_dir(), root.filePath(u8("临时资料")));
        QCOMPARE(doc_dir_of_folder(u8("甲")), root.filePath(u8("临时资料/甲")));
    }

    void lists_only_folders_with_a_document_in_code_point_order()
    {
        QCOMPARE(list_doc_names(), QStringList());
        const QDir docs(docs_dir());
        const QStringList with_doc = { u8("b"), u8("张"), u8("a"), u8("\U0001F600"), u8("\uFF21") };
        for (const QString& name : with_doc)
            write_file(docs.filePath(name + u8("/table_records.json")), "{}");
        QVERIFY(docs.mkpath(u8("2026-10月")));
        write_file(docs.filePath(u8("2026-10月/x.txt")), "x");
        write_file(docs.filePath(u8("loose.json")), "{}");
        QVERIFY(docs.mkpath(u8("odd/table_records.json"))); // a folder, not a file
        QCOMPARE(list_doc_names(), (QStringList { u8("a"), u8("b"), u8("张"), u8("\uFF21"), u8("\U0001F600") }));
    }

    void log_entries_are_appended_with_their_failure()
    {
        log_error(u8("保存单据 /x"));
        log_error(u8("读单据 /y"), std::runtime_error("disk full"));
        const QString text = QString::fromUtf8(read_file(error_log_file()));
        static const QRegularExpression shape(QStringLiteral(
            "^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] 报价表 保存单据 /x\n\n"
            "\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] 报价表 读单据 /y\nstd::runtime_error: disk full\n\n$"));
        QVERIFY2(shape.match(text).hasMatch(), qPrintable(text));
    }

    void log_failure_never_reaches_the_caller()
    {
        override_quote_root(m_tmp->filePath(QStringLiteral("missing/root")));
        log_error(u8("无处可写"));
        QVERIFY(!QFileInfo::exists(error_log_file()));
    }
};

QTEST_GUILESS_MAIN(TestQuoteStore)
#include "test_quote_store.moc"
