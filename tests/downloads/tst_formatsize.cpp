// DownloadManager's size and time texts, formatSize() and formatTime(), which the download
// rows show.

#include "downloads/downloadmanager.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QtTest>

// Qt Test runs each slot once per row that its _data slot adds, fetching that row's columns by
// name.
class TstFormatSize : public QObject
{
    Q_OBJECT

private slots:
    void formatSize_data();
    void formatSize();
    void formatTime_data();
    void formatTime();
};

void TstFormatSize::formatSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << qint64(0) << "0.0 bytes";
    QTest::newRow("largest byte count") << qint64(1023) << "1023.0 bytes";
    QTest::newRow("one kilobyte") << qint64(1024) << "1.0 kB";
    QTest::newRow("one and a half kilobytes") << qint64(1536) << "1.5 kB";
    // 1048575 / 1024 = 1023.999..., which one decimal rounds to 1024.0; the count is still below
    // 1048576, so the unit stays kB.
    QTest::newRow("largest kilobyte count rounds up") << qint64(1048575) << "1024.0 kB";
    QTest::newRow("one megabyte") << qint64(1048576) << "1.0 MB";
    QTest::newRow("largest megabyte count rounds up") << qint64(1073741823) << "1024.0 MB";
    QTest::newRow("one gigabyte") << qint64(1073741824) << "1.0 GB";
    // 2147483648 is 2^31, beyond a signed 32-bit count; divided by 1024^3 it gives 2.0.
    QTest::newRow("past 31 bits") << qint64(2147483648LL) << "2.0 GB";
    // A negative count is below 1024, so it keeps the byte unit.
    QTest::newRow("negative count stays in bytes") << qint64(-1) << "-1.0 bytes";
}

void TstFormatSize::formatSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // formatSize is called on the class, with no DownloadManager object.
    QCOMPARE(DownloadManager::formatSize(bytes), text);
}

void TstFormatSize::formatTime_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("fraction of a minute is floored") << 59.9 << "59 secs";
    // Minutes start above 60 seconds, not at 60.
    QTest::newRow("one minute is still seconds") << 60.0 << "60 secs";
    QTest::newRow("just past a minute") << 61.0 << "1 mins";
    // Minutes are floored too: 119 / 60 = 1.98 gives 1.
    QTest::newRow("almost two minutes") << 119.0 << "1 mins";
    QTest::newRow("two minutes") << 120.0 << "2 mins";
}

void TstFormatSize::formatTime()
{
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(DownloadManager::formatTime(seconds), text);
}

TANDREL_TEST_MAIN(TstFormatSize)
#include "tst_formatsize.moc"
