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

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString title = QStringLiteral("KORVANE（V1.0.0）");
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
};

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
    QCOMPARE(st.st_mode & 077, mode_t(0));
    QCOMPARE(st.st_uid, ::getuid());
    channel.close();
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
    QTest::newRow("split over writes") << QList<QByteArray>{"clo", QByteArray("se") + '\0' + "te", "xt"}
                                       << QStringList{QStringLiteral("close")};
    QTest::newRow("UTF-8") << QList<QByteArray>{QString::fromUtf8(u8"应用__MR__close").toUtf8() + '\0'}
                           << QStringList{QString::fromUtf8(u8"应用__MR__close")};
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
        QTest::qWait(20); // lets each write arrive on its own
    }
    // The peer hangs up straight after its last message; what it sent still counts.
    client.disconnectFromServer();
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
    client.write(QByteArray(AppMessageChannel::maxMessageBytes + 4096, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(gone.count() > 0, kWait);
    QCOMPARE(spy.count(), 0);

    // Others still get through.
    QLocalSocket next;
    next.connectToServer(AppMessageChannel::socketPath(title));
    QVERIFY(next.waitForConnected(kWait));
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
    const QString deep = QString::fromLocal8Bit(saved) + QLatin1Char('/') + QString(80, QLatin1Char('d'));
    QVERIFY(QDir().mkpath(deep));
    QVERIFY(QFile::setPermissions(deep,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(deep));
    AppMessageChannel channel;
    const bool listened = channel.listen(title);
    qputenv("XDG_RUNTIME_DIR", saved);
    QVERIFY(!listened);
    QVERIFY2(channel.errorString().contains(QStringLiteral("longer than 107 bytes")),
             qPrintable(channel.errorString()));
    QVERIFY(!channel.isListening());
}

QTEST_GUILESS_MAIN(TestAppMessageChannel)
#include "tst_appmessagechannel.moc"
