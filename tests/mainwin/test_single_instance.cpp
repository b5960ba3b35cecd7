/*
 * Checks that a second start of the program passes its message to the one already running, and
 * which folder the lock and socket may go into. One group of tests starts helper processes with
 * m_env: the first prints "first" and stays alive, a later one prints "delivered" or "refused" and
 * ends, and received.txt shows what the first one took in. The other group calls
 * private_runtime_dir() in this process under changed environment variables. init() makes fresh
 * folders for each test, and cleanup() kills the helpers before those folders are replaced.
 */
#include "mainwin/single_instance.h"
#include "platform/private_dir.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace mainwin;

namespace {

int mode_of(const QString& path)
{
    struct stat st {};
    // lstat, not stat, so a link reports on itself and not on its target. -1 cannot be a mode, so
    // callers can tell a missing path.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    // Keeps the pointer and not the text, so name must outlive the guard; string literals do.
    // qgetenv gives an empty value both for an unset and for an empty variable, which is why m_had
    // is kept beside it.
    explicit EnvGuard(const char* name)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// No runtime folder, the cache and temp folders given; all put back afterwards.
class NoRuntimeFolder {
public:
    // The three guards below are members, so they have saved the old values before this body
    // changes them, and put them back when the object goes. Only this process is affected: helpers
    // get m_env, which init() filled earlier.
    NoRuntimeFolder(const QString& cache, const QString& tmp)
    {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        qputenv("TMPDIR", QFile::encodeName(tmp));
        // plant() makes just the last folder of its path, so the cache folder's parent has to
        // exist.
        QDir().mkpath(cache);
    }

private:
    EnvGuard m_xdg { "XDG_RUNTIME_DIR" };
    EnvGuard m_cache { "XDG_CACHE_HOME" };
    EnvGuard m_tmp { "TMPDIR" };
};

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<QTemporaryDir> m_work;
    std::vector<std::unique_ptr<QProcess>> m_running;

    QString record_file() const { return m_work->filePath(QStringLiteral("received.txt")); }
    QString socket_path() const { return m_runtime->filePath(QString::fromLatin1(PIPE_NAME)); }

    QStringList received() const
    {
        // A record that does not exist yet counts as no messages, so the tests can poll from the
        // start. One line is one message.
        QFile file(record_file());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // What the helper processes start with; a test may change it first. The
    // cache folder is always a temporary one, never the user's own.
    QProcessEnvironment m_env;

    QString cache_home() const { return m_work->filePath(QStringLiteral("cache")); }
    QString cache_dir() const
    {
        return QDir(cache_home()).filePath(QStringLiteral("tovalen-") + QSysInfo::machineHostName());
    }
    QString temp_dir(const QString& tmp) const
    {
        return QDir(tmp).filePath(QStringLiteral("tovalen-%1").arg(::geteuid()));
    }

    std::unique_ptr<QProcess> launch(const QStringList& program_args)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        const QString helper = QDir(qEnvironmentVariable("TOVALEN_TEST_BIN")).filePath(QStringLiteral("mainwin_helper_instance"));
        process->start(helper, QStringList { m_work->path(), record_file() } + program_args);
        return process;
    }

    // Starts a process that must become the first instance; it keeps running.
    QProcess* start_first()
    {
        auto process = launch({});
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        // Output may arrive in pieces, so it is gathered until a whole line is there, in waits of
        // 200 ms and for about 10 s at most.
        while (!out.contains('\n') && clock.elapsed() < 10000) {
            process->waitForReadyRead(200);
            out += process->readAllStandardOutput();
        }
        if (out.trimmed() != "first") {
            qWarning("first instance said: %s / %s", out.constData(), process->readAllStandardError().constData());
            // Dropping the process here also kills it, as QProcess does in its destructor, so a
            // failed start leaves nothing running.
            return nullptr;
        }
        m_running.push_back(std::move(process));
        return m_running.back().get();
    }

    struct Finished {
        // -1 with empty output stands for a start that did not finish in time, which neither
        // "delivered" with 0 nor "refused" with 1 can match.
        int code = -1;
        QByteArray out;
    };
    // Waits for the end, so it suits only a start that finds a first one running or is refused;
    // one that became first would sit here until the 10 s are up.
    Finished run_second(const QStringList& program_args)
    {
        auto process = launch(program_args);
        if (!process->waitForFinished(10000))
            return {};
        return { process->exitCode(), process->readAllStandardOutput().trimmed() };
    }

    // A raw sender, for messages the program itself never sends.
    void send_raw(const QByteArray& bytes, bool stay_connected)
    {
        QLocalSocket socket;
        socket.connectToServer(socket_path());
        QVERIFY(socket.waitForConnected(1000));
        // With no bytes the sender just connects and leaves, which is the empty message; there is
        // no write to wait for.
        if (!bytes.isEmpty()) {
            socket.write(bytes);
            QVERIFY(socket.waitForBytesWritten(1000));
        }
        if (stay_connected) {
            // The receiver must not wait for the close: its 300 ms are up long before.
            QTRY_VERIFY_WITH_TIMEOUT(!received().isEmpty(), 3000);
        }
        socket.disconnectFromServer();
    }

private slots:
    void init()
    {
        m_runtime = std::make_unique<QTemporaryDir>();
        m_work = std::make_unique<QTemporaryDir>();
        QVERIFY(m_runtime->isValid() && m_work->isValid());
        // Starts from the real environment, so that HOME and PATH are still there for the helpers,
        // then replaces the entries that choose the folders and the display platform.
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime->path());
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), cache_home());
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }

    void cleanup()
    {
        for (auto& process : m_running) {
            process->kill();
            process->waitForFinished(5000);
        }
        m_running.clear();
    }

    void second_start_wakes_the_first()
    {
        QVERIFY(start_first());
        const Finished second = run_second({});
        QCOMPARE(second.out, QByteArray("delivered"));
        QCOMPARE(second.code, 0);
        // The second may end before the first has written its record, so the list is polled.
        QTRY_COMPARE_WITH_TIMEOUT(received(), QStringList { QStringLiteral("wake") }, 5000);
    }

    void second_start_hands_over_its_quote_folder_data()
    {
        QTest::addColumn<QStringList>("args");
        const QString folder = QStringLiteral("/tmp/报价 单/张三");
        QTest::newRow("separate argument") << QStringList { QStringLiteral("--quote-doc"), folder };
        QTest::newRow("with equals sign") << QStringList { QStringLiteral("--quote-doc=") + folder };
    }
    void second_start_hands_over_its_quote_folder()
    {
        QFETCH(QStringList, args);
        QVERIFY(start_first());
        const Finished second = run_second(args);
        QCOMPARE(second.out, QByteArray("delivered"));
        QCOMPARE(second.code, 0);
        // While no main window exists the folder is queued, and nothing is woken.
        QTRY_COMPARE_WITH_TIMEOUT(received(), QStringList { QStringLiteral("quote:/tmp/报价 单/张三") }, 5000);
    }

    void blank_quote_message_opens_and_wakes_nothing()
    {
        QVERIFY(start_first());
        QCOMPARE(run_second({ QStringLiteral("--quote-doc"), QStringLiteral("   ") }).code, 0);
        // A plain start afterwards is the only thing that shows up.
        QCOMPARE(run_second({}).code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(received(), QStringList { QStringLiteral("wake") }, 5000);
        // Had the blank message woken the first as well, the list could match after one wake and
        // grow to two later; the pause gives that second entry time to show.
        QTest::qWait(200);
        QCOMPARE(received(), QStringList { QStringLiteral("wake") });
    }

    void stale_lock_of_a_killed_first_is_taken_over()
    {
        QProcess* first = start_first();
        QVERIFY(first);
        first->kill();
        // Waiting also collects the dead process, so that its pid no longer looks alive to the
        // next start.
        QVERIFY(first->waitForFinished(5000));
        QVERIFY(QFile::exists(m_runtime->filePath(QString::fromLatin1(LOCK_NAME))));

        QVERIFY(start_first());
        QCOMPARE(run_second({}).code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(received(), QStringList { QStringLiteral("wake") }, 5000);
    }

    void running_first_keeps_its_lock_past_the_stale_time()
    {
        QVERIFY(start_first());
        // The first is alive the whole time, so the age of its lock must not count. A second that
        // took the lock would stay running, and run_second() would come back with empty output.
        QTest::qWait(5600);
        const Finished second = run_second({});
        QCOMPARE(second.out, QByteArray("delivered"));
        QTRY_COMPARE_WITH_TIMEOUT(received(), QStringList { QStringLiteral("wake") }, 5000);
    }

    void wake_socket_is_for_this_user_only()
    {
        QVERIFY(start_first());
        const int mode = mode_of(socket_path());
        QVERIFY(mode >= 0);
        // No bit for group or others may be set: 0700 & 077 is 0, while 0755 & 077 leaves 055.
        QCOMPARE(mode & 077, 0);
    }

    void receiver_reads_raw_messages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("stay_connected");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty wakes") << QByteArray() << false << QStringLiteral("wake");
        QTest::newRow("unknown text wakes") << QByteArray("hello") << false << QStringLiteral("wake");
        // Blanks go at both ends and after the prefix, but the one inside the path stays.
        QTest::newRow("blanks around are trimmed")
            << QByteArray("  quote:  /a b \n") << false << QStringLiteral("quote:/a b");
        QTest::newRow("bad bytes are replaced")
            << QByteArray("quote:/a\xff") << false << QStringLiteral("quote:/a") + QChar(0xFFFD);
        QTest::newRow("sender that stays connected")
            << QByteArray("quote:/x") << true << QStringLiteral("quote:/x");
    }
    void receiver_reads_raw_messages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, stay_connected);
        QFETCH(QString, expected);
        QVERIFY(start_first());
        send_raw(bytes, stay_connected);
        QTRY_COMPARE_WITH_TIMEOUT(received(), QStringList { expected }, 5000);
    }

    // The folder rules, in this process.

    void runtime_folder_of_this_user_is_used()
    {
        EnvGuard xdg("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
        QCOMPARE(platform::private_runtime_dir(), std::optional<QString>(QDir::cleanPath(m_runtime->path())));
    }

    void without_runtime_folder_a_private_cache_folder_is_made()
    {
        const NoRuntimeFolder env(cache_home(), m_work->path());
        QCOMPARE(platform::private_runtime_dir(), std::optional<QString>(cache_dir()));
        QCOMPARE(mode_of(cache_dir()), 0700);
    }

    // With HOME unset there is no home to hold a cache folder: the folder in
    // the temp folder is used, and nothing is made at the top of the disk.
    void without_a_home_the_temp_folder_is_used()
    {
        const NoRuntimeFolder env(cache_home(), m_work->path());
        EnvGuard home("HOME");
        qunsetenv("XDG_CACHE_HOME");
        qunsetenv("HOME");
        // Where an empty home would put the cache folder. It may be there already, so the state
        // before and after is compared.
        const QString top = QStringLiteral("/.cache/tovalen-") + QSysInfo::machineHostName();
        const bool there_before = QFileInfo::exists(top);
        QCOMPARE(platform::private_runtime_dir(), std::optional<QString>(temp_dir(m_work->path())));
        QCOMPARE(QFileInfo::exists(top), there_before);
    }

    void open_runtime_folder_falls_back_to_the_cache_folder()
    {
        EnvGuard xdg("XDG_RUNTIME_DIR");
        EnvGuard cache("XDG_CACHE_HOME");
        // This is 0705: the owner is right, but others may enter, which is enough for the folder
        // to be refused.
        QVERIFY(QFile::setPermissions(m_runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                             | QFile::ReadOther | QFile::ExeOther));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache_home()));
        // The cache folder's parent has not been made here, unlike with NoRuntimeFolder, so the
        // call has to create both levels.
        QCOMPARE(platform::private_runtime_dir(), std::optional<QString>(cache_dir()));
    }

    void unsafe_folder_is_passed_over_data()
    {
        QTest::addColumn<bool>("in_cache");
        QTest::addColumn<bool>("as_link");
        QTest::newRow("open cache folder") << true << false;
        QTest::newRow("cache folder is a link") << true << true;
        QTest::newRow("open temp folder") << false << false;
        QTest::newRow("temp folder is a link") << false << true;
    }
    // A folder someone else planted, or one others may enter, is never used:
    // the next place in line is (the cache folder, else the temp folder).
    void unsafe_folder_is_passed_over()
    {
        QFETCH(bool, in_cache);
        QFETCH(bool, as_link);
        const NoRuntimeFolder env(cache_home(), m_work->path());
        const QString planted = in_cache ? cache_dir() : temp_dir(m_work->path());
        plant(planted, as_link);
        // A bad cache folder leads on to the temp folder. A bad temp folder changes nothing, as
        // the cache folder comes first.
        const QString expected = in_cache ? temp_dir(m_work->path()) : cache_dir();
        QCOMPARE(platform::private_runtime_dir(), std::optional<QString>(expected));
        QVERIFY(QDir(planted).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).isEmpty());
    }

    void without_any_private_folder_the_guard_refuses()
    {
        const NoRuntimeFolder env(cache_home(), m_work->path());
        plant(cache_dir(), false);
        plant(temp_dir(m_work->path()), true);
        QCOMPARE(platform::private_runtime_dir(), std::nullopt);

        // Rather than put its lock where others reach it.
        SingleInstance guard;
        QCOMPARE(guard.acquire(), SingleInstance::Acquired::NoPrivateFolder);
        QVERIFY(!guard.lock());
        QVERIFY(!guard.server());
        // The planted link leads to m_runtime, so a lock or socket written through it would show
        // up here.
        QVERIFY(QDir(m_runtime->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).isEmpty());
    }

    // No home to make a cache folder in, and another user's folder at
    // <temp>/tovalen-<uid>: two starts used to run side by side on one ledger.
    void no_folder_of_our_own_stops_every_start()
    {
        const QString tmp = m_work->filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        plant_foreign(temp_dir(tmp));
        // A plain file named home makes home/.cache impossible to create, for root as well, whom
        // missing permissions would not stop.
        QFile not_a_folder(m_work->filePath(QStringLiteral("home")));
        QVERIFY(not_a_folder.open(QIODevice::WriteOnly));
        not_a_folder.close();
        m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), m_work->filePath(QStringLiteral("home/.cache")));
        m_env.insert(QStringLiteral("TMPDIR"), tmp);

        for (int start = 0; start < 2; ++start) {
            const Finished run = run_second({});
            QCOMPARE(run.out, QByteArray("refused"));
            QCOMPARE(run.code, 1);
        }
        QVERIFY(QDir(temp_dir(tmp)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).isEmpty());
    }

    // The way it was broken: another user makes <temp>/tovalen-<uid> before the
    // first start, and two instances ran on one ledger.
    void planted_temp_folder_keeps_the_guard()
    {
        const QString tmp = m_work->filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(tmp));
        // init() left the cache home in m_env, so a usable place remains; the lock is looked for
        // there at the end.
        plant(temp_dir(tmp), false);
        m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        m_env.insert(QStringLiteral("TMPDIR"), tmp);
        QVERIFY(start_first());
        const Finished second = run_second({});
        QCOMPARE(second.out, QByteArray("delivered"));
        QCOMPARE(second.code, 0);
        QTRY_COMPARE_WITH_TIMEOUT(received(), QStringList { QStringLiteral("wake") }, 5000);
        QVERIFY(QFile::exists(QDir(cache_dir()).filePath(QString::fromLatin1(LOCK_NAME))));
    }

    // Senders that connect and say nothing must not hold up the one that speaks.
    void idle_senders_do_not_hold_up_a_wake()
    {
        QVERIFY(start_first());
        // Kept until the test ends, since destroying a socket would close its connection and it
        // would no longer be idle.
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < 50; ++i) {
            auto socket = std::make_unique<QLocalSocket>();
            socket->connectToServer(socket_path());
            QVERIFY(socket->waitForConnected(1000));
            idle.push_back(std::move(socket));
        }
        // The check below asks only whether the folder is among the entries, because a silent
        // connection can count as an empty message and add a wake.
        QCOMPARE(run_second({ QStringLiteral("--quote-doc"), QStringLiteral("/报价/一") }).out, QByteArray("delivered"));
        // Read one after the other with a wait each, 50 idle senders took 15 s.
        QTRY_VERIFY_WITH_TIMEOUT(received().contains(QStringLiteral("quote:/报价/一")), 5000);
    }

private:
    // A closed folder of another user where root can make one, else one open to the group.
    void plant_foreign(const QString& path)
    {
        QVERIFY(QDir().mkdir(path));
        // Only root can give a folder away. Root's version has mode 0700 and just the wrong owner;
        // the other has the right owner and mode 0770, so each kind of run tries a different rule.
        if (::geteuid() == 0) {
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0700) == 0);
        } else {
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0770) == 0);
        }
    }

    // A folder that is not this user's private one: open to the group, or a link.
    void plant(const QString& path, bool as_link)
    {
        if (as_link) {
            // The target is a private folder of this user, so being a link is the only thing that
            // speaks against it.
            QVERIFY(QFile::link(m_runtime->path(), path));
            return;
        }
        QVERIFY(QDir().mkdir(path));
        // Set after mkdir, because the umask could take the group's bits away from a mode given at
        // creation.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                | QFile::WriteGroup | QFile::ExeGroup));
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "test_single_instance.moc"
