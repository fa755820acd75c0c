// Names that belong to one user, without XDG_RUNTIME_DIR and with a shared temporary folder: a
// second, real user takes every predictable name first, and this user's message channel and
// updater lock must neither use nor be stopped by them. Run as root, a child that drops to another
// uid plays that user.
#include "core/PrivateFolder.h"
#include "platform/AppMessageChannel.h"
#include "tests/widgets/MessageLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {
const int kWait = 20000;
const QString kTitle = QStringLiteral("KORVANE（V1.0.0）");
constexpr uid_t kOtherUid = 4242;

uid_t ownerOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// The other user, in a child process: makes this user's would-be runtime folder its own, listens
// on the name the message channel used to fall back to, and pre-makes the updater's old lock. It
// then writes 'c' to its pipe for every connection it receives, until it is killed.
class OtherUser {
public:
    ~OtherUser() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_pipe >= 0)
            ::close(m_pipe);
    }

    bool takeNames(const QString& tmp) {
        // Everything the child needs is made before the fork: after it, only system calls.
        const QByteArray runtime = QFile::encodeName(tmp + QStringLiteral("/runtime-root"));
        const QByteArray lock = QFile::encodeName(tmp + QStringLiteral("/korvane-updater-0.lock"));
        const QString digest = QString::fromLatin1(
            QCryptographicHash::hash(kTitle.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
        const QByteArray socketPath = QFile::encodeName(tmp + QStringLiteral("/korvane-") + digest);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(socketPath.size()) >= sizeof(address.sun_path))
            return false;
        std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()) + 1);
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            const gid_t gid = kOtherUid;
            if (::setgroups(1, &gid) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0)
                ::_exit(1);
            const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const int made = ::open(lock.constData(), O_CREAT | O_WRONLY, 0644);
            if (::mkdir(runtime.constData(), 0700) != 0 || listener < 0 || made < 0 ||
                ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                ::chmod(address.sun_path, 0777) != 0 || ::listen(listener, 8) != 0)
                ::_exit(1);
            if (::write(fds[1], "r", 1) != 1)
                ::_exit(1);
            for (;;) {
                const int peer = ::accept(listener, nullptr, nullptr);
                if (peer >= 0 && ::write(fds[1], "c", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(fds[1]);
        m_pipe = fds[0];
        char c = 0;
        pollfd ready{m_pipe, POLLIN, 0};
        return m_pid > 0 && ::poll(&ready, 1, kWait) == 1 && ::read(m_pipe, &c, 1) == 1 && c == 'r';
    }

    // Connections it has received so far.
    int connections() {
        int n = 0;
        char c = 0;
        pollfd waiting{m_pipe, POLLIN, 0};
        while (::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) && ::read(m_pipe, &c, 1) == 1)
            n += c == 'c';
        return n;
    }

private:
    pid_t m_pid = -1;
    int m_pipe = -1;
};

// The updater with arguments it accepts, on a download that cannot succeed: it holds its lock
// while its window shows the failure.
void startUpdater(QProcess& updater) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    updater.setProcessEnvironment(environment);
    updater.setProcessChannelMode(QProcess::ForwardedChannels);
    updater.start(QStringLiteral(UPDATER_BIN),
                  {QStringLiteral(R"({"macName":"KORVANE","pcUrl":"https://127.0.0.1:1/KORVANE.zip"})"),
                   QStringLiteral("/nonexistent/korvane"),
                   QStringLiteral("https://127.0.0.1:1/api/v1/machine/saveCollectionDownloadLog"),
                   QStringLiteral("type=2")});
}
} // namespace

class TestPrivateNames : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // A data folder with a short path: a socket's path holds at most 107 bytes.
        QVERIFY(m_data.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
        qunsetenv("XDG_RUNTIME_DIR");
    }
    void init() {
        if (::geteuid() != 0)
            QSKIP("needs root: a child process drops to another uid to play a second local user");
        // A temporary folder shared by both users, as /tmp is.
        m_tmp = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/korvane-shared-XXXXXX"));
        QVERIFY(m_tmp->isValid());
        QCOMPARE(::chmod(QFile::encodeName(m_tmp->path()).constData(), 01777), 0);
        qputenv("TMPDIR", QFile::encodeName(m_tmp->path()));
        QDir(m_data.filePath(QStringLiteral("KORVANE"))).removeRecursively();
    }
    void cleanup() { qunsetenv("TMPDIR"); }

    // The other user took every name first: this user's names go to its own private folder, the
    // application's message reaches this user's window and not the other user, and an update is
    // not stopped by the other user's lock.
    void otherUserTakesTheSharedNames() {
        OtherUser other;
        QVERIFY(other.takeNames(m_tmp->path()));
        QCOMPARE(ownerOf(m_tmp->filePath(QStringLiteral("runtime-root"))), kOtherUid);

        const QString folder = PrivateFolder::path();
        QCOMPARE(folder, m_data.filePath(QStringLiteral("KORVANE")));
        QVERIFY(PrivateFolder::isPrivate(folder));

        AppMessageChannel channel;
        QVERIFY2(channel.listen(kTitle), qPrintable(channel.errorString()));
        QVERIFY(AppMessageChannel::socketPath(kTitle).startsWith(folder + QLatin1Char('/')));
        QSignalSpy received(&channel, &AppMessageChannel::messageReceived);
        // Sent the way a model application finds the channel.
        QLocalSocket application;
        application.connectToServer(AppMessageChannel::socketPath(kTitle));
        QVERIFY(application.waitForConnected(kWait));
        application.write(QByteArray("0123456789abcdef0123456789abcdef__MR__close") + '\0');
        QVERIFY(application.waitForBytesWritten(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, kWait);
        QCOMPARE(other.connections(), 0);

        QProcess updater;
        startUpdater(updater);
        QVERIFY(updater.waitForStarted(kWait));
        const QString lock = folder + QStringLiteral("/korvane-updater.lock");
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock) || updater.state() == QProcess::NotRunning, kWait);
        QCOMPARE(updater.state(), QProcess::Running);
        QCOMPARE(ownerOf(lock), uid_t(0));
        // The lock still keeps a second copy out, in its new place.
        QProcess second;
        startUpdater(second);
        QVERIFY(second.waitForFinished(kWait));
        QCOMPARE(second.exitCode(), 3);
        updater.kill();
        updater.waitForFinished(kWait);
    }

    // Something of another user's under one of our names, even in our own folder, is not used: the
    // refusal is logged and the name is made this user's again.
    void foreignEntryRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("message channel") << QStringLiteral("channel");
        QTest::newRow("updater lock") << QStringLiteral("lock");
    }
    void foreignEntryRefused() {
        QFETCH(QString, name);
        const QString folder = PrivateFolder::path();
        QVERIFY(PrivateFolder::isPrivate(folder));
        const QString path = name == QLatin1String("channel")
                                 ? AppMessageChannel::socketPath(kTitle)
                                 : folder + QStringLiteral("/korvane-updater.lock");
        QFile planted(path);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("99999\nkorvane-updater\nhost\n");
        planted.close();
        QCOMPARE(::chown(QFile::encodeName(path).constData(), kOtherUid, kOtherUid), 0);

        MessageLog log;
        if (name == QLatin1String("channel")) {
            AppMessageChannel channel;
            QVERIFY2(channel.listen(kTitle), qPrintable(channel.errorString()));
            struct stat st {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
            QVERIFY(S_ISSOCK(st.st_mode));
            QCOMPARE(st.st_uid, uid_t(0));
            QCOMPARE(log.warningsContaining(QStringLiteral("refused the message channel")).size(), 1);
        } else {
            QProcess updater;
            startUpdater(updater);
            QVERIFY(updater.waitForStarted(kWait));
            QTRY_VERIFY_WITH_TIMEOUT(ownerOf(path) == 0 || updater.state() == QProcess::NotRunning, kWait);
            QCOMPARE(updater.state(), QProcess::Running);
            updater.kill();
            updater.waitForFinished(kWait);
        }
    }

private:
    QTemporaryDir m_data{QStringLiteral("/tmp/korvane-data-XXXXXX")};
    std::unique_ptr<QTemporaryDir> m_tmp;
};

QTEST_GUILESS_MAIN(TestPrivateNames)
#include "tst_privatenames.moc"
