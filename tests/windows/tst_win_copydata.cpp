// Model applications' messages as WM_COPYDATA between two real processes: a window of this test
// with the channel listening on its title, and a sender program that finds it by title.
#include "CopyDataSender.h"
#include "platform/AppMessageChannel.h"

#include <QSignalSpy>
#include <QUuid>
#include <QWidget>
#include <QtTest>

// Each case opens its own channel on the window title chosen in initTestCase, runs the sender as a
// separate process, and checks what the channel's messageReceived signal carried.
class TestWinCopyData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void messagesArriveInOrder_data();
    void messagesArriveInOrder();
    void overlongMessageIsIgnored();
    void otherWindowsAreNotHeard();
    void closedChannelHearsNothing();

private:
    // Made unique per run, so the sender's search by title can only find this run's window.
    QString m_title;
    std::unique_ptr<QWidget> m_window;
    // Its title extends m_title by " other", so a sender aimed at it must not reach a channel that
    // listens on m_title.
    std::unique_ptr<QWidget> m_other;
};

void TestWinCopyData::initTestCase() {
    // Full-width brackets and CJK as in the real title, unique per run.
    m_title = QStringLiteral("KORVANE（V1.0.0）") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    m_window = std::make_unique<QWidget>();
    m_window->setWindowTitle(m_title);
    m_window->show();
    m_other = std::make_unique<QWidget>();
    m_other->setWindowTitle(m_title + QStringLiteral(" other"));
    m_other->show();
    // The sender looks the window up by title as soon as it starts, so both windows must exist on
    // screen before any case runs.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(QTest::qWaitForWindowExposed(m_other.get()));
}

void TestWinCopyData::messagesArriveInOrder_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("texts");
    const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
    QTest::newRow("with zero byte") << "zero" << QStringList{token + QStringLiteral("__MR__close")};
    QTest::newRow("ended by the byte count") << "bare" << QStringList{QStringLiteral("not_support_model")};
    // The empty third text still goes out with its zero byte, so three messages are expected, the
    // last one an empty string.
    QTest::newRow("several, CJK") << "zero"
                                  << QStringList{QStringLiteral("new_model_recheck_sn"),
                                                 QStringLiteral("型号__MR__close"), QString()};
}

void TestWinCopyData::messagesArriveInOrder() {
    QFETCH(QString, mode);
    QFETCH(QStringList, texts);
    // Local to the case, so it is destroyed at the end and the next case can listen on the same
    // title again.
    AppMessageChannel channel;
    QVERIFY(channel.listen(m_title));
    QVERIFY(channel.isListening());
    QSignalSpy received(&channel, &AppMessageChannel::messageReceived);
    QCOMPARE(runCopyDataSender(QStringList{m_title, mode} + texts), 0);
    // Retried rather than compared once, since the signals may come after the sender has exited.
    QTRY_COMPARE(received.count(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(received.at(i).at(0).toString(), texts.at(i));
}

void TestWinCopyData::overlongMessageIsIgnored() {
    AppMessageChannel channel;
    QVERIFY(channel.listen(m_title));
    QSignalSpy received(&channel, &AppMessageChannel::messageReceived);
    // The 70000 'a' characters plus the zero byte exceed what the channel takes; only "after"
    // arriving shows the long message was dropped without blocking the next one.
    QCOMPARE(runCopyDataSender({m_title, QStringLiteral("big")}), 0);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("after"));
}

void TestWinCopyData::otherWindowsAreNotHeard() {
    AppMessageChannel channel;
    QVERIFY(channel.listen(m_title));
    QSignalSpy received(&channel, &AppMessageChannel::messageReceived);
    QCOMPARE(runCopyDataSender(
                 {m_title + QStringLiteral(" other"), QStringLiteral("zero"), QStringLiteral("close")}),
             0);
    // A single message, "mine", shows the "close" sent to the other window was not heard.
    QCOMPARE(runCopyDataSender({m_title, QStringLiteral("zero"), QStringLiteral("mine")}), 0);
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("mine"));
    // No window of that title at all: the sender finds nothing.
    QCOMPARE(runCopyDataSender(
                 {QStringLiteral("no such window ") + m_title, QStringLiteral("zero"), QStringLiteral("x")}),
             2);
}

void TestWinCopyData::closedChannelHearsNothing() {
    AppMessageChannel channel;
    QVERIFY(channel.listen(m_title));
    QSignalSpy received(&channel, &AppMessageChannel::messageReceived);
    // Closed before any message is sent.
    channel.close();
    QVERIFY(!channel.isListening());
    QCOMPARE(runCopyDataSender({m_title, QStringLiteral("zero"), QStringLiteral("close")}), 0);
    // Nothing should arrive, so there is no signal to wait for; a fixed pause gives a late message
    // time to show.
    QTest::qWait(300);
    QCOMPARE(received.count(), 0);
}

QTEST_MAIN(TestWinCopyData)
#include "tst_win_copydata.moc"
