// Holding off the end of the session, against a bus daemon of the test's own with a stand-in for
// logind that hands out real descriptors and sees them closed.
#include "platform/SessionInhibitor.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/widgets/MessageLog.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
const int kWait = 20000;
const QString kWhy = QStringLiteral("Updating the device firmware");
const QString kAsked = QStringLiteral("shutdown:sleep|KORVANE|") + kWhy + QStringLiteral("|block");
} // namespace

class TestSessionInhibitor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.errorText()));
        // Before the first use of the system bus, which the toolkit keeps for the process's life.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_bus.address().toLocal8Bit());
        QVERIFY2(m_bus.startLogind(), qPrintable(m_bus.errorText()));
    }

    // Held from the answer on, for as long as it is not let go; asking twice asks once.
    void heldUntilLetGo_data() {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("released") << false;
        QTest::newRow("inhibitor destroyed") << true;
    }
    void heldUntilLetGo() {
        QFETCH(bool, destroyed);
        const int before = m_bus.inhibitRequests().size();
        auto inhibitor = std::make_unique<SessionInhibitor>(0);
        QSignalSpy held(inhibitor.get(), &SessionInhibitor::held);
        inhibitor->hold(kWhy);
        inhibitor->hold(kWhy);
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 1, kWait);
        QCOMPARE(held.first().first().toBool(), true);
        QCOMPARE(m_bus.inhibitRequests().mid(before), QStringList{kAsked + QStringLiteral("|held")});

        if (destroyed) {
            inhibitor.reset();
        } else {
            inhibitor->release();
            QCOMPARE(held.size(), 2);
            QCOMPARE(held.last().first().toBool(), false);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.inhibitRequests().mid(before),
                                  QStringList{kAsked + QStringLiteral("|released")}, kWait);
    }

    // Let go before logind answered: the descriptor that comes is closed at once, and a new hold
    // asks again.
    void letGoBeforeTheAnswer() {
        const int before = m_bus.inhibitRequests().size();
        SessionInhibitor inhibitor(0);
        QSignalSpy held(&inhibitor, &SessionInhibitor::held);
        inhibitor.hold(kWhy);
        inhibitor.release();
        QTRY_COMPARE_WITH_TIMEOUT(m_bus.inhibitRequests().mid(before),
                                  QStringList{kAsked + QStringLiteral("|released")}, kWait);
        QCOMPARE(held.size(), 0);

        inhibitor.hold(kWhy);
        QTRY_COMPARE_WITH_TIMEOUT(held.size(), 1, kWait);
        QCOMPARE(m_bus.inhibitRequests().mid(before).last(), kAsked + QStringLiteral("|held"));
    }

    // A bus without logind: a line in the log, nothing held, and the program goes on.
    void withoutLogind() {
        m_bus.stopLogind();
        MessageLog log;
        SessionInhibitor inhibitor(0);
        QSignalSpy held(&inhibitor, &SessionInhibitor::held);
        inhibitor.hold(kWhy);
        QTRY_VERIFY_WITH_TIMEOUT(!log.warningsContaining(QStringLiteral("not held off")).isEmpty(), kWait);
        QCOMPARE(held.size(), 0);
        inhibitor.release();
        QCOMPARE(held.size(), 0);
    }

private:
    PrivateSystemBus m_bus;
};

QTEST_GUILESS_MAIN(TestSessionInhibitor)
#include "tst_sessioninhibitor.moc"
