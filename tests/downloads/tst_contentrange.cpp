#include "downloads/contentrange.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QtTest>

#include <limits>

namespace {

constexpr qint64 kLargest = std::numeric_limits<qint64>::max();

} // namespace

class TstContentRange : public QObject
{
    Q_OBJECT

private slots:
    void partialAnswer_data();
    void partialAnswer();
    void unsatisfiedRange_data();
    void unsatisfiedRange();
    void withOffset_data();
    void withOffset();
};

// clang-format off
void TstContentRange::partialAnswer_data()
{
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("total");
    QTest::newRow("plain range") << QByteArray("bytes 100-199/200") << qint64(100) << qint64(200);
    QTest::newRow("from the first byte") << QByteArray("bytes 0-199/200") << qint64(0) << qint64(200);
    QTest::newRow("blanks around the value") << QByteArray("  bytes 5-9/10 \r\n") << qint64(5) << qint64(10);
    QTest::newRow("blanks around the numbers") << QByteArray("bytes  7 -9/ 10") << qint64(7) << qint64(10);
    QTest::newRow("unknown total") << QByteArray("bytes 100-199/*") << qint64(100) << qint64(-1);
    QTest::newRow("past 4 GiB") << QByteArray("bytes 5000000000-5000000009/5000000010") << qint64(5000000000LL) << qint64(5000000010LL);
    QTest::newRow("largest 64-bit total") << QByteArray("bytes 0-1/9223372036854775807") << qint64(0) << kLargest;
    QTest::newRow("total past 64 bits") << QByteArray("bytes 0-1/9223372036854775808") << qint64(0) << qint64(-1);
    QTest::newRow("start past 64 bits") << QByteArray("bytes 9223372036854775808-1/2") << qint64(-1) << qint64(2);
    QTest::newRow("negative total") << QByteArray("bytes 0-1/-5") << qint64(0) << qint64(-1);
    QTest::newRow("no start") << QByteArray("bytes -199/200") << qint64(-1) << qint64(200);
    QTest::newRow("no dash") << QByteArray("bytes 100/200") << qint64(-1) << qint64(200);
    QTest::newRow("no slash") << QByteArray("bytes 100-199") << qint64(100) << qint64(-1);
    QTest::newRow("letters for the start") << QByteArray("bytes ab-199/200") << qint64(-1) << qint64(200);
    QTest::newRow("other unit") << QByteArray("items 100-199/200") << qint64(-1) << qint64(-1);
    QTest::newRow("unit without its blank") << QByteArray("bytes=100-199/200") << qint64(-1) << qint64(-1);
    QTest::newRow("416 form") << QByteArray("bytes */200") << qint64(-1) << qint64(200);
    QTest::newRow("empty") << QByteArray() << qint64(-1) << qint64(-1);
}
// clang-format on

void TstContentRange::partialAnswer()
{
    QFETCH(QByteArray, contentRange);
    QFETCH(qint64, start);
    QFETCH(qint64, total);
    QCOMPARE(ContentRange::rangeStart(contentRange), start);
    QCOMPARE(ContentRange::rangeTotal(contentRange), total);
}

// clang-format off
void TstContentRange::unsatisfiedRange_data()
{
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<qint64>("size");
    QTest::newRow("plain size") << QByteArray("bytes */200") << qint64(200);
    QTest::newRow("empty stream") << QByteArray("bytes */0") << qint64(0);
    QTest::newRow("blanks around") << QByteArray(" bytes */ 200 ") << qint64(200);
    QTest::newRow("past 4 GiB") << QByteArray("bytes */5000000000") << qint64(5000000000LL);
    QTest::newRow("size past 64 bits") << QByteArray("bytes */9223372036854775808") << qint64(-1);
    QTest::newRow("unknown size") << QByteArray("bytes */*") << qint64(-1);
    QTest::newRow("a range instead") << QByteArray("bytes 0-1/200") << qint64(-1);
    QTest::newRow("no size") << QByteArray("bytes */") << qint64(-1);
    QTest::newRow("letters") << QByteArray("bytes */abc") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
}
// clang-format on

void TstContentRange::unsatisfiedRange()
{
    QFETCH(QByteArray, contentRange);
    QFETCH(qint64, size);
    QCOMPARE(ContentRange::unsatisfiedRangeSize(contentRange), size);
}

// clang-format off
void TstContentRange::withOffset_data()
{
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("sum");
    QTest::newRow("no offset") << qint64(200) << qint64(0) << qint64(200);
    QTest::newRow("resumed") << qint64(100) << qint64(100) << qint64(200);
    QTest::newRow("past 32 bits") << qint64(4294967295LL) << qint64(1) << qint64(4294967296LL);
    QTest::newRow("largest length, no offset") << kLargest << qint64(0) << kLargest;
    QTest::newRow("largest length plus offset stops there") << kLargest << qint64(1) << kLargest;
    QTest::newRow("sum past 64 bits stops there") << kLargest - 10 << qint64(1000) << kLargest;
}
// clang-format on

void TstContentRange::withOffset()
{
    QFETCH(qint64, length);
    QFETCH(qint64, offset);
    QFETCH(qint64, sum);
    QCOMPARE(ContentRange::withOffset(length, offset), sum);
}

TANDREL_TEST_MAIN(TstContentRange)
#include "tst_contentrange.moc"
