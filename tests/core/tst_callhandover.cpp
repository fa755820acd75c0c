// Calls handed from a worker thread to the thread of their receiver, through its event loop.
#include "core/CallHandOver.h"

#include <QPointer>
#include <QThread>
#include <QtTest>

#include <memory>

class TestCallHandOver : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void callsRunOnTheReceiversThreadInOrder();
    void callsToADestroyedReceiverAreDroppedAndFreed();
};

void TestCallHandOver::callsRunOnTheReceiversThreadInOrder() {
    QPointer<CallHandOver> receiver = new CallHandOver;
    QStringList ran;
    QVector<QThread*> threads;
    // The worker only hands the three calls to the receiver; each must run later, in posting
    // order, on this test's thread and not inside the worker.
    QThread* worker = QThread::create([&, target = receiver.data()] {
        for (const char* name : {"first", "second", "third"})
            target->post([&, name] {
                ran << QLatin1String(name);
                threads << QThread::currentThread();
            });
    });
    worker->start();
    // The worker is deleted only after wait returns true, because destroying a QThread that is
    // still running is an error.
    QVERIFY(worker->wait(10000));
    delete worker;
    // Posted, not run in the worker.
    QVERIFY(ran.isEmpty());
    // QTRY_COMPARE runs this thread's event loop until the posted calls have run, which fails if
    // they never arrive.
    QTRY_COMPARE(ran, QStringList({"first", "second", "third"}));
    // All three calls recorded the thread that owns the receiver, which is the test thread.
    QCOMPARE(threads, QVector<QThread*>(3, QThread::currentThread()));

    // Other events still reach the object.
    receiver->deleteLater();
    // The QPointer turns null only once the deferred delete has been delivered, showing that the
    // object still gets events other than posted calls.
    QTRY_VERIFY(receiver.isNull());
}

void TestCallHandOver::callsToADestroyedReceiverAreDroppedAndFreed() {
    auto receiver = std::make_unique<CallHandOver>();
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    bool ran = false;
    QThread* worker = QThread::create(
        [&, target = receiver.get(), held = std::move(held)] { target->post([&ran, held] { ran = true; }); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    QVERIFY(!watch.expired()); // the waiting call holds it
    // The receiver is destroyed before any event loop runs, so the waiting call must be released
    // with it and watch must expire.
    receiver.reset();
    QVERIFY(watch.expired());
    // Any posted event left over would be delivered here, and ran staying false shows that the
    // call was dropped.
    QCoreApplication::processEvents();
    QVERIFY(!ran);
}

QTEST_GUILESS_MAIN(TestCallHandOver)
#include "tst_callhandover.moc"
