// The model-application message channel, spoken to over a real local socket as an application
// would: zero-terminated UTF-8 messages, several per connection or split over writes.
#include "platform/AppMessageChannel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <QDir>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {
// Uses full-width parentheses. nameFollowsTitle checks that the ASCII-parenthesis spelling maps to
// a different socket.
const QString title = QStringLiteral("KORVANE（V1.0.0）");
// Timeout in milliseconds for every wait in these tests.
const int kWait = 10000;
} // namespace

class TestAppMessageChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nameFollowsTitle();
    void onlyThisUser();
    void messages_data();
    void messages();
    void overlongMessageDropsPeer();
    void leftoverSocketReplaced();
    void overlongPathRefused();
    void boundedAndIdleConnections();
    void survivesDescriptorExhaustion();
};

// The expected path is the runtime location plus "/korvane-" plus the first 32 hex digits of the
// SHA-256 of the UTF-8 title, so the title itself never appears in the name.
void TestAppMessageChannel::nameFollowsTitle() {
    const QString path = AppMessageChannel::socketPath(title);
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(title.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    QCOMPARE(path, QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                       QStringLiteral("/korvane-") + digest);
    QVERIFY(AppMessageChannel::socketPath(QStringLiteral("KORVANE(V1.0.0)")) != path);
}

void TestAppMessageChannel::onlyThisUser() {
    AppMessageChannel channel;
    QVERIFY2(channel.listen(title), qPrintable(channel.errorString()));
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(AppMessageChannel::socketPath(title)).constData(), &st), 0);
    QVERIFY(S_ISSOCK(st.st_mode));
    // No group or other permission bits may be set on the socket.
    QCOMPARE(st.st_mode & 077, mode_t(0));
    QCOMPARE(st.st_uid, ::getuid());
    channel.close();
    // close() must also remove the socket file, not just stop listening.
    QVERIFY(!QFile::exists(AppMessageChannel::socketPath(title)));
}

void TestAppMessageChannel::messages_data() {
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QStringList>("expected");
    const QByteArray token = "0123456789abcdef0123456789abcdef";
    QTest::newRow("one message") << QList<QByteArray>{token + "__MR__close" + '\0'}
                                 << QStringList{QString::fromLatin1(token + "__MR__close")};
    QTest::newRow("two in one write")
        << QList<QByteArray>{QByteArray("not_support_model") + '\0' + "a__MR__new_model_recheck_sn" + '\0'}
        << QStringList{QStringLiteral("not_support_model"), QStringLiteral("a__MR__new_model_recheck_sn")};
    // "te" and "xt" follow the last terminator and never get one. Only "close" is expected, even
    // though the peer disconnects right after.
    QTest::newRow("split over writes") << QList<QByteArray>{"clo", QByteArray("se") + '\0' + "te", "xt"}
                                       << QStringList{QStringLiteral("close")};
    QTest::newRow("UTF-8") << QList<QByteArray>{QString::fromUtf8(u8"应用__MR__close").toUtf8() + '\0'}
                           << QStringList{QString::fromUtf8(u8"应用__MR__close")};
    // A lone zero byte must yield one empty message, not none.
    QTest::newRow("empty message") << QList<QByteArray>{QByteArray(1, '\0')} << QStringList{QString()};
}

void TestAppMessageChannel::messages() {
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QStringList, expected);
    AppMessageChannel channel;
    QVERIFY(channel.listen(title));
    QSignalSpy spy(&channel, &AppMessageChannel::messageReceived);

    QLocalSocket client;
    client.connectToServer(AppMessageChannel::socketPath(title));
    QVERIFY(client.waitForConnected(kWait));
    for (const QByteArray& bytes : writes) {
        client.write(bytes);
        QVERIFY(client.waitForBytesWritten(kWait));
        // The 20 ms pause makes the channel reassemble a message that arrives over several reads.
        QTest::qWait(20); // lets each write arrive on its own
    }
    // The peer hangs up straight after its last message; what it sent still counts.
    client.disconnectFromServer();
    // The test waits until the count matches, then checks order and content, so a late extra
    // message would go unnoticed.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), expected.size(), kWait);
    QStringList received;
    for (const QList<QVariant>& args : spy)
        received << args.at(0).toString();
    QCOMPARE(received, expected);
}

void TestAppMessageChannel::overlongMessageDropsPeer() {
    AppMessageChannel channel;
    QVERIFY(channel.listen(title));
    QSignalSpy spy(&channel, &AppMessageChannel::messageReceived);
    QLocalSocket client;
    client.connectToServer(AppMessageChannel::socketPath(title));
    QVERIFY(client.waitForConnected(kWait));
    QSignalSpy gone(&client, &QLocalSocket::disconnected);
    // 4096 bytes past the limit with no terminator: the channel must close this peer without
    // emitting anything.
    client.write(QByteArray(AppMessageChannel::maxMessageBytes + 4096, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0, kWait);
    QCOMPARE(spy.count(), 0);

    // Others still get through.
    QLocalSocket next;
    next.connectToServer(AppMessageChannel::socketPath(title));
    QVERIFY(next.waitForConnected(kWait));
    // A fresh peer after the dropped one proves the listener is still accepting.
    next.write(QByteArray("close") + '\0');
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWait);
}

void TestAppMessageChannel::leftoverSocketReplaced() {
    // A crashed run leaves its socket file behind.
    QFile leftover(AppMessageChannel::socketPath(title));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    AppMessageChannel channel;
    QVERIFY2(channel.listen(title), qPrintable(channel.errorString()));
    QVERIFY(channel.isListening());
}

void TestAppMessageChannel::overlongPathRefused() {
    // A runtime folder nested deep enough leaves no room for the socket name in a socket address.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // 80 extra characters push the full socket path past the 108-byte sun_path, whose last byte
    // holds the terminator, hence the "107 bytes" message.
    const QString deep = QString::fromLocal8Bit(saved) + QLatin1Char('/') + QString(80, QLatin1Char('d'));
    QVERIFY(QDir().mkpath(deep));
    // Owner-only permissions make the nested folder pass as a private runtime folder, so the
    // refusal comes from the path length alone.
    QVERIFY(QFile::setPermissions(deep,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
    AppMessageChannel channel;
    const bool listened = channel.listen(title);
    // The variable is restored before any assertion, so a failure cannot leave later tests with
    // the deep folder.
    qputenv("XDG_RUNTIME_DIR", saved);
    QVERIFY(!listened);
    QVERIFY2(channel.errorString().contains(QStringLiteral("longer than 107 bytes")),
             qPrintable(channel.errorString()));
    QVERIFY(!channel.isListening());
}

void TestAppMessageChannel::boundedAndIdleConnections() {
    AppMessageChannel channel;
    AppMessageChannel::Limits limits;
    limits.maxConnections = 4;
    limits.idleMs = 400;
    channel.setLimits(limits);
    QVERIFY(channel.listen(title));
    QSignalSpy spy(&channel, &AppMessageChannel::messageReceived);

    // Peers that connect and say nothing take no more than the bound.
    std::vector<std::unique_ptr<QLocalSocket>> quiet;
    // With a bound of 4, at least 6 of the 10 silent peers must be disconnected by the channel.
    for (int i = 0; i < 10; ++i) {
        quiet.push_back(std::make_unique<QLocalSocket>());
        quiet.back()->connectToServer(AppMessageChannel::socketPath(title));
        QVERIFY(quiet.back()->waitForConnected(kWait));
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::count_if(quiet.begin(), quiet.end(),
                                           [](const std::unique_ptr<QLocalSocket>& s) {
                                               return s->state() == QLocalSocket::UnconnectedState;
                                           }) >= 6,
                             kWait);
    QVERIFY(channel.connectionCount() <= limits.maxConnections);

    // A peer with something to say still gets through, and idle ones are closed in time.
    QLocalSocket talker;
    talker.connectToServer(AppMessageChannel::socketPath(title));
    QVERIFY(talker.waitForConnected(kWait));
    talker.write(QByteArray("close") + '\0');
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, kWait);
    // Every remaining connection, the talker's included, must be closed by the channel while this
    // test still holds its sockets open.
    QTRY_COMPARE_WITH_TIMEOUT(channel.connectionCount(), 0, kWait);
    for (const auto& socket : quiet)
        QTRY_COMPARE_WITH_TIMEOUT(socket->state(), QLocalSocket::UnconnectedState, kWait);
    QVERIFY(channel.isListening());
}

void TestAppMessageChannel::survivesDescriptorExhaustion() {
    AppMessageChannel channel;
    AppMessageChannel::Limits limits;
    limits.maxConnections = 8;
    // The interval the channel waits before trying again after an accept fails.
    limits.acceptRetryMs = 50;
    channel.setLimits(limits);
    QVERIFY(channel.listen(title));
    QSignalSpy spy(&channel, &AppMessageChannel::messageReceived);
    const QByteArray path = QFile::encodeName(AppMessageChannel::socketPath(title));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminating zero too. The path is assumed to fit in sun_path, since listen()
    // refuses longer ones.
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()) + 1);

    // Peers connect until this process (the channel's too) has no descriptor left.
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit tight = saved;
    // The soft limit is set to the currently open descriptors plus 60, so exhaustion comes
    // quickly. The saved limit is restored afterwards.
    tight.rlim_cur = rlim_t(QDir(QStringLiteral("/proc/self/fd")).count()) + 60;
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> peers;
    // Raw sockets connect until socket() or connect() fails. processEvents lets the channel accept
    // meanwhile, so its own accepted sockets also use up descriptors.
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            break;
        }
        peers.push_back(fd);
        QCoreApplication::processEvents();
    }
    // The last peer speaks while the channel cannot take it in.
    const QByteArray queued = QByteArray("queued") + '\0';
    // The bytes wait in the kernel buffer of a peer the channel has not been able to accept.
    const bool written = !peers.empty() && ::write(peers.back(), queued.constData(), size_t(queued.size())) ==
                                               ssize_t(queued.size());
    QTest::qWait(300);
    const bool listening = channel.isListening() && QFile::exists(AppMessageChannel::socketPath(title));
    // State is captured before the limit is restored and asserted only after, so a failed check
    // cannot leave the process starved of descriptors.
    const int open = channel.connectionCount();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    // More than 20 peers shows the connection loop really ran before descriptors ran out.
    QVERIFY(peers.size() > 20);
    QVERIFY(written);
    QVERIFY(listening);
    QVERIFY(open <= limits.maxConnections);

    // With descriptors back, the queued message and a new peer's both arrive.
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, kWait);
    // The message queued during exhaustion must be the first one delivered once descriptors are
    // free.
    QCOMPARE(spy.first().at(0).toString(), QStringLiteral("queued"));
    // Closing the peers frees their descriptors and the channel's connection slots for the next
    // client.
    for (int fd : peers)
        ::close(fd);
    QLocalSocket next;
    next.connectToServer(AppMessageChannel::socketPath(title));
    QVERIFY(next.waitForConnected(kWait));
    next.write(QByteArray("close") + '\0');
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, kWait);
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("close"));
}

// Runs with only a QCoreApplication, since the channel needs an event loop but no GUI.
QTEST_GUILESS_MAIN(TestAppMessageChannel)
#include "tst_appmessagechannel.moc"
