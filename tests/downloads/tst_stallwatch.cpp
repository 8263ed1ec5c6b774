#include "downloads/stallwatch.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {

constexpr int kTimeoutMs = 200;
constexpr int kWaitMs = 30000;

} // namespace

class TstStallWatch : public QObject
{
    Q_OBJECT

private slots:
    void stallsAfterItsTimeOfRunningLoop_data();
    void stallsAfterItsTimeOfRunningLoop();
};

void TstStallWatch::stallsAfterItsTimeOfRunningLoop_data()
{
    QTest::addColumn<int>("heldUpMs"); // how long the event loop is held up after the start
    QTest::newRow("a loop that runs") << 0;
    QTest::newRow("a loop held up for twice the time-out") << 2 * kTimeoutMs;
    QTest::newRow("a loop held up for ten times the time-out") << 10 * kTimeoutMs;
}

// The watch stalls once its time-out of running event loop has passed since the start, and
// not before: the time the loop was held up does not count.
void TstStallWatch::stallsAfterItsTimeOfRunningLoop()
{
    QFETCH(int, heldUpMs);
    StallWatch watch(nullptr);
    QSignalSpy stalled(&watch, &StallWatch::stalled);
    watch.start(kTimeoutMs);
    QThread::msleep(heldUpMs);
    QElapsedTimer running;
    running.start();
    QVERIFY(stalled.wait(kWaitMs));
    QVERIFY2(running.elapsed() >= kTimeoutMs * 8 / 10,
             qPrintable(QString::number(running.elapsed())));
    QCOMPARE(stalled.size(), 1);
    QVERIFY(!watch.isActive());
}

TANDREL_TEST_MAIN(TstStallWatch)
#include "tst_stallwatch.moc"
