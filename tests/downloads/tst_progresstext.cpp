/*
 * Table-driven checks of three ProgressText functions: the info text shown for a Progress, whether
 * a progress update is due, and the remaining time in seconds. Each test function copies its row's
 * columns into the call and compares the result with the row's expected value.
 */
#include "downloads/progresstext.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QtTest>

class TstProgressText : public QObject
{
    Q_OBJECT

private slots:
    void infoText_data();
    void infoText();
    void updateDue_data();
    void updateDue();
    void remainingTime_data();
    void remainingTime();
};

void TstProgressText::infoText_data()
{
    // clang-format off
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("lengthKnown");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<QString>("text");

    // Sizes count in units of 1024: 1536 bytes reads as 1.5 kB and 3 * 1048576 as 3.0 MB; with no
    // known length the total is shown as "?".
    QTest::newRow("under way, total known") << qint64(1536) << qint64(3 * 1048576) << true << false << "1.5 kB of 3.0 MB";
    QTest::newRow("under way, no length") << qint64(1536) << qint64(3 * 1048576) << false << false << "1.5 kB of ?";
    // A known length of zero is also shown as "?", and zero received reads as "0.0 bytes".
    QTest::newRow("under way, a length of nothing") << qint64(0) << qint64(0) << true << false << "0.0 bytes of ?";
    // Finishing at the total, or with no length at all, leaves only "Completed".
    QTest::newRow("finished at the total") << qint64(48000) << qint64(48000) << true << true << "Completed";
    QTest::newRow("finished without a length") << qint64(48000) << qint64(0) << false << true << "Completed";
    // Finishing at any other size keeps both sizes and appends " - Download Complete", whether
    // short of the total or past it.
    QTest::newRow("finished short of the total") << qint64(1024) << qint64(2048) << true << true << "1.0 kB of 2.0 kB - Download Complete";
    QTest::newRow("finished past the total") << qint64(2048) << qint64(1024) << true << true << "2.0 kB of 1.0 kB - Download Complete";
    // clang-format on
}

void TstProgressText::infoText()
{
    QFETCH(qint64, received);
    QFETCH(qint64, total);
    QFETCH(bool, lengthKnown);
    QFETCH(bool, finished);
    QFETCH(QString, text);
    // The Progress is filled field by field from the row.
    ProgressText::Progress progress;
    progress.received = received;
    progress.total = total;
    progress.lengthKnown = lengthKnown;
    progress.finished = finished;
    QCOMPARE(ProgressText::infoText(progress), text);
}

void TstProgressText::updateDue_data()
{
    // clang-format off
    QTest::addColumn<bool>("updatedBefore");
    QTest::addColumn<qint64>("msecs"); // since the last update
    QTest::addColumn<bool>("due");

    // The first report is due whatever the elapsed time; after that the threshold is inclusive at
    // 200 ms, so 199 is not yet due.
    QTest::newRow("the first report") << false << qint64(0) << true;
    QTest::newRow("199 ms after the last update") << true << qint64(199) << false;
    QTest::newRow("200 ms after the last update") << true << qint64(200) << true;
    // clang-format on
}

void TstProgressText::updateDue()
{
    QFETCH(bool, updatedBefore);
    QFETCH(qint64, msecs);
    QFETCH(bool, due);
    QCOMPARE(ProgressText::updateDue(updatedBefore, msecs), due);
}

void TstProgressText::remainingTime_data()
{
    // clang-format off
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<double>("speed");
    QTest::addColumn<double>("seconds");

    // Remaining bytes over speed: 10000 / 1000 gives 10 seconds.
    QTest::newRow("ten seconds left") << true << qint64(10000) << 1000.0 << 10.0;
    // 500 / 1000 would be 0.5, yet the result is 1.0, so anything under a second reads as one.
    QTest::newRow("less than a second left") << true << qint64(500) << 1000.0 << 1.0;
    // A speed of zero also yields 1.0 rather than a division by zero.
    QTest::newRow("no rate yet") << true << qint64(10000) << 0.0 << 1.0;
    // When not downloading, the result is -1 whatever the bytes and speed.
    QTest::newRow("the bar is full") << false << qint64(10000) << 1000.0 << -1.0;
    // clang-format on
}

void TstProgressText::remainingTime()
{
    QFETCH(bool, downloading);
    QFETCH(qint64, remaining);
    QFETCH(double, speed);
    QFETCH(double, seconds);
    // QCOMPARE on doubles compares fuzzily, so the expected seconds need not be bit-exact.
    QCOMPARE(ProgressText::remainingTime(downloading, remaining, speed), seconds);
}

TANDREL_TEST_MAIN(TstProgressText)
#include "tst_progresstext.moc"
