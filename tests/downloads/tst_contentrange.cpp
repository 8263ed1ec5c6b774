/*
 * Data-driven QtTest cases for the ContentRange helpers. They cover reading the start, last byte
 * and total from a Content-Range value, reading the size from the unsatisfied-range form, adding
 * an offset to a length without overflow, classifying a server answer against a resumed download,
 * and choosing a validator from ETag and Last-Modified. Each _data slot fills a table of named
 * rows, and the slot of the same name runs once per row, fetching the columns and comparing the
 * helper's result with the expected one. In the expected columns, -1 marks a value that is absent,
 * unknown, malformed, signed or too large for qint64.
 */
#include "downloads/contentrange.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QtTest>

#include <limits>

namespace {

// 2^63 - 1, the largest qint64. Rows one past it (…808) expect the parse to fail rather than wrap,
// and the withOffset rows expect sums to stop here.
constexpr qint64 kLargest = std::numeric_limits<qint64>::max();

} // namespace

// Each private slot is run by QtTest once for every row that its _data slot adds.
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
    void lastByte_data();
    void lastByte();
    void classify_data();
    void classify();
    void identity_data();
    void identity();
};

// clang-format off
void TstContentRange::partialAnswer_data()
{
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("total");
    QTest::newRow("plain range") << QByteArray("bytes 100-199/200") << qint64(100) << qint64(200);
    QTest::newRow("from the first byte") << QByteArray("bytes 0-199/200") << qint64(0) << qint64(200);
    // Leading blanks and a trailing CR LF are expected to be skipped, so the header value can be
    // passed exactly as it arrived.
    QTest::newRow("blanks around the value") << QByteArray("  bytes 5-9/10 \r\n") << qint64(5) << qint64(10);
    // Blanks between the numbers and the dash or slash are tolerated as well.
    QTest::newRow("blanks around the numbers") << QByteArray("bytes  7 -9/ 10") << qint64(7) << qint64(10);
    // A total of '*' means unknown. The total is -1, but the start is still read.
    QTest::newRow("unknown total") << QByteArray("bytes 100-199/*") << qint64(100) << qint64(-1);
    // Numbers above 32 bits must be parsed whole into the 64-bit result.
    QTest::newRow("past 4 GiB") << QByteArray("bytes 5000000000-5000000009/5000000010") << qint64(5000000000LL) << qint64(5000000010LL);
    QTest::newRow("largest 64-bit total") << QByteArray("bytes 0-1/9223372036854775807") << qint64(0) << kLargest;
    // One past the qint64 maximum fails only the total. The start of 0 is still returned.
    QTest::newRow("total past 64 bits") << QByteArray("bytes 0-1/9223372036854775808") << qint64(0) << qint64(-1);
    // An overflowing start gives -1 while the total 2 still parses, so the two fields are read
    // independently.
    QTest::newRow("start past 64 bits") << QByteArray("bytes 9223372036854775808-1/2") << qint64(-1) << qint64(2);
    // A sign is not accepted in the total.
    QTest::newRow("negative total") << QByteArray("bytes 0-1/-5") << qint64(0) << qint64(-1);
    // A missing or non-numeric start, or a missing dash, fails only the start. The total after the
    // slash is still returned in these rows.
    QTest::newRow("no start") << QByteArray("bytes -199/200") << qint64(-1) << qint64(200);
    QTest::newRow("no dash") << QByteArray("bytes 100/200") << qint64(-1) << qint64(200);
    // Without a slash the total is -1, yet the start is read, so the start does not depend on the
    // range being complete.
    QTest::newRow("no slash") << QByteArray("bytes 100-199") << qint64(100) << qint64(-1);
    QTest::newRow("letters for the start") << QByteArray("bytes ab-199/200") << qint64(-1) << qint64(200);
    // The unit must be the word bytes followed by a blank. Otherwise neither field is read.
    QTest::newRow("other unit") << QByteArray("items 100-199/200") << qint64(-1) << qint64(-1);
    QTest::newRow("unit without its blank") << QByteArray("bytes=100-199/200") << qint64(-1) << qint64(-1);
    // The 416 form has no start, but its total after the slash is still reported by rangeTotal.
    QTest::newRow("416 form") << QByteArray("bytes */200") << qint64(-1) << qint64(200);
    QTest::newRow("empty") << QByteArray() << qint64(-1) << qint64(-1);
}
// clang-format on

void TstContentRange::partialAnswer()
{
    QFETCH(QByteArray, contentRange);
    QFETCH(qint64, start);
    QFETCH(qint64, total);
    // Both getters run on the same value, so one row checks how each field copes with the same
    // damage.
    QCOMPARE(ContentRange::rangeStart(contentRange), start);
    QCOMPARE(ContentRange::rangeTotal(contentRange), total);
}

// clang-format off
void TstContentRange::unsatisfiedRange_data()
{
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<qint64>("size");
    QTest::newRow("plain size") << QByteArray("bytes */200") << qint64(200);
    // Zero is a valid size and must stay distinct from the -1 of a failed parse.
    QTest::newRow("empty stream") << QByteArray("bytes */0") << qint64(0);
    QTest::newRow("blanks around") << QByteArray(" bytes */ 200 ") << qint64(200);
    QTest::newRow("past 4 GiB") << QByteArray("bytes */5000000000") << qint64(5000000000LL);
    QTest::newRow("size past 64 bits") << QByteArray("bytes */9223372036854775808") << qint64(-1);
    // '*' in place of the size is unknown, so -1 is expected, not a number.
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
    // 4294967295 + 1 = 4294967296: the sum must be formed in 64 bits.
    QTest::newRow("past 32 bits") << qint64(4294967295LL) << qint64(1) << qint64(4294967296LL);
    QTest::newRow("largest length, no offset") << kLargest << qint64(0) << kLargest;
    // kLargest + 1 would overflow, so the expected result saturates at kLargest.
    QTest::newRow("largest length plus offset stops there") << kLargest << qint64(1) << kLargest;
    // (kLargest - 10) + 1000 exceeds the range by 990, and the expected result is still clamped to
    // kLargest.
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

// clang-format off
void TstContentRange::lastByte_data()
{
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<qint64>("last");
    QTest::newRow("plain range") << QByteArray("bytes 100-199/200") << qint64(199);
    // The last byte is read even when the total is '*'.
    QTest::newRow("unknown total") << QByteArray("bytes 0-47999/*") << qint64(47999);
    // Blanks are tolerated around the dash and the slash as well as around the value.
    QTest::newRow("blanks around the numbers") << QByteArray(" bytes 7 - 9 / 10 ") << qint64(9);
    QTest::newRow("no slash") << QByteArray("bytes 100-199") << qint64(199);
    // An empty last-byte field gives -1.
    QTest::newRow("no last byte") << QByteArray("bytes 100-/200") << qint64(-1);
    QTest::newRow("last past 64 bits") << QByteArray("bytes 0-9223372036854775808/*") << qint64(-1);
    // With the start missing, rangeLast fails even though 199 is present, so the whole range must
    // parse.
    QTest::newRow("no start") << QByteArray("bytes -199/200") << qint64(-1);
    QTest::newRow("416 form") << QByteArray("bytes */200") << qint64(-1);
}
// clang-format on

void TstContentRange::lastByte()
{
    QFETCH(QByteArray, contentRange);
    QFETCH(qint64, last);
    QCOMPARE(ContentRange::rangeLast(contentRange), last);
}

// clang-format off
void TstContentRange::classify_data()
{
    // Columns status through knownValidator are the inputs: the answer's headers, the offset asked
    // for, and what was known from before. kind, start, end and total are the expected verdict.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("knownTotal");
    QTest::addColumn<QByteArray>("knownValidator");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<qint64>("total");

    // An empty byte array stands for a header the answer did not carry.
    const QByteArray none;
    // A 200 streams the whole body from byte 0. End and total both come from the Content-Length of
    // 1000.
    QTest::newRow("200, fresh") << 200 << none << qint64(1000) << none << QByteArray("\"a\"") << qint64(0) << qint64(-1) << none << "stream" << qint64(0) << qint64(1000) << qint64(1000);
    // A 200 to a request resumed at 300 still streams from byte 0, since the whole body was sent.
    QTest::newRow("200 to a resume starts again") << 200 << none << qint64(1000) << none << none << qint64(300) << qint64(1000) << none << "stream" << qint64(0) << qint64(1000) << qint64(1000);
    // Without a Content-Length, end and total stay -1.
    QTest::newRow("200 without a length") << 200 << none << qint64(-1) << none << none << qint64(0) << qint64(-1) << none << "stream" << qint64(0) << qint64(-1) << qint64(-1);
    // The start equals the offset 300, and the total and ETag match the known ones, so the stream
    // continues. End is last byte 999 + 1 = 1000.
    QTest::newRow("206 where the file ends") << 206 << QByteArray("bytes 300-999/1000") << qint64(700) << none << QByteArray("\"a\"") << qint64(300) << qint64(1000) << QByteArray("\"a\"") << "stream" << qint64(300) << qint64(1000) << qint64(1000);
    // A 206 that begins at byte 0 is taken as a fresh stream even though 300 bytes were asked to
    // be skipped.
    QTest::newRow("206 from byte 0 to a resume") << 206 << QByteArray("bytes 0-999/1000") << qint64(1000) << none << none << qint64(300) << qint64(1000) << none << "stream" << qint64(0) << qint64(1000) << qint64(1000);
    // Starting at 500 when 300 was asked for would leave a gap, so the verdict is to restart from
    // zero.
    QTest::newRow("206 elsewhere") << 206 << QByteArray("bytes 500-999/1000") << qint64(500) << none << none << qint64(300) << qint64(1000) << none << "restart" << qint64(0) << qint64(1000) << qint64(1000);
    // A 206 with no Content-Range cannot be placed, so it also restarts.
    QTest::newRow("206 without a range") << 206 << none << qint64(500) << none << none << qint64(300) << qint64(-1) << none << "restart" << qint64(0) << qint64(-1) << qint64(-1);
    // Total 1200 against a known 1000 means the resource changed. The verdict carries the new
    // total.
    QTest::newRow("206 with another total") << 206 << QByteArray("bytes 300-1199/1200") << qint64(900) << none << none << qint64(300) << qint64(1000) << none << "changed" << qint64(0) << qint64(1200) << qint64(1200);
    // A differing ETag, "b" against the known "a", also marks the stream as changed.
    QTest::newRow("206 with another ETag") << 206 << QByteArray("bytes 300-999/1000") << qint64(700) << none << QByteArray("\"b\"") << qint64(300) << qint64(1000) << QByteArray("\"a\"") << "changed" << qint64(0) << qint64(1000) << qint64(1000);
    // An answer with no ETag at all is not counted as a change. Only a differing one is.
    QTest::newRow("206 without the ETag it had") << 206 << QByteArray("bytes 300-999/1000") << qint64(700) << none << none << qint64(300) << qint64(1000) << QByteArray("\"a\"") << "stream" << qint64(300) << qint64(1000) << qint64(1000);
    // From byte 0 a changed total and ETag do not matter: the stream is taken whole with its new
    // total.
    QTest::newRow("206 of a changed stream from byte 0") << 206 << QByteArray("bytes 0-1199/1200") << qint64(1200) << none << QByteArray("\"b\"") << qint64(300) << qint64(1000) << QByteArray("\"a\"") << "stream" << qint64(0) << qint64(1200) << qint64(1200);
    // With the total unknown, end is last byte + 1 = 48000 while the total stays -1.
    QTest::newRow("206 with an unknown total ends at its last byte") << 206 << QByteArray("bytes 0-47999/*") << qint64(-1) << none << none << qint64(0) << qint64(-1) << none << "stream" << qint64(0) << qint64(48000) << qint64(-1);
    // The last byte 1999 runs past the total 1000, so end is clamped to the total.
    QTest::newRow("206 whose range runs past the total ends there") << 206 << QByteArray("bytes 0-1999/1000") << qint64(-1) << none << none << qint64(0) << qint64(-1) << none << "stream" << qint64(0) << qint64(1000) << qint64(1000);
    // A coded body is not a stream. Start stays 0, and end and total are -1.
    QTest::newRow("gzip body") << 200 << none << qint64(500) << QByteArray("gzip") << none << qint64(0) << qint64(-1) << none << "not a stream" << qint64(0) << qint64(-1) << qint64(-1);
    // Even a 206 that matches the offset and the known total is rejected when its body is coded.
    QTest::newRow("br body to a resume") << 206 << QByteArray("bytes 300-999/1000") << qint64(200) << QByteArray(" BR ") << none << qint64(300) << qint64(1000) << none << "not a stream" << qint64(0) << qint64(-1) << qint64(-1);
    // The encoding name is matched regardless of case.
    QTest::newRow("identity encoding is the stream") << 200 << none << qint64(1000) << QByteArray("Identity") << none << qint64(0) << qint64(-1) << none << "stream" << qint64(0) << qint64(1000) << qint64(1000);
    // A 416 is not a stream, even when its total equals the known total.
    QTest::newRow("416") << 416 << QByteArray("bytes */1000") << qint64(0) << none << none << qint64(1000) << qint64(1000) << none << "not a stream" << qint64(0) << qint64(-1) << qint64(-1);
    QTest::newRow("500") << 500 << none << qint64(20) << none << none << qint64(0) << qint64(-1) << none << "not a stream" << qint64(0) << qint64(-1) << qint64(-1);
}
// clang-format on

void TstContentRange::classify()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(qint64, length);
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, etag);
    QFETCH(qint64, offset);
    QFETCH(qint64, knownTotal);
    QFETCH(QByteArray, knownValidator);
    QFETCH(QString, kind);
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(qint64, total);

    ContentRange::Answer answer;
    answer.status = status;
    answer.contentRange = contentRange;
    answer.contentLength = length;
    answer.contentEncoding = encoding;
    answer.etag = etag;
    // The braced pair supplies the total and validator remembered from an earlier answer.
    const ContentRange::Verdict verdict =
        ContentRange::classify(answer, offset, {knownTotal, knownValidator});
    // Maps each Kind to the string used in the table, so that a failed comparison prints a
    // readable name.
    const QMap<ContentRange::Kind, QString> kinds {
        {ContentRange::Kind::Stream, QStringLiteral("stream")},
        {ContentRange::Kind::RestartFromZero, QStringLiteral("restart")},
        {ContentRange::Kind::ChangedStream, QStringLiteral("changed")},
        {ContentRange::Kind::NotStream, QStringLiteral("not a stream")}};
    QCOMPARE(kinds.value(verdict.kind), kind);
    QCOMPARE(verdict.start, start);
    QCOMPARE(verdict.end, end);
    // Only the identity's total is compared. Its validator is not checked by these rows.
    QCOMPARE(verdict.identity.total, total);
}

// clang-format off
void TstContentRange::identity_data()
{
    QTest::addColumn<QByteArray>("etag");
    QTest::addColumn<QByteArray>("lastModified");
    QTest::addColumn<QByteArray>("validator");
    // A strong ETag is the validator itself, quotes included.
    QTest::newRow("strong ETag") << QByteArray("\"v1\"") << QByteArray("Tue, 15 Dec 2026 10:00:00 GMT") << QByteArray("\"v1\"");
    // A weak ETag, with its W/ prefix, is passed over in favour of the Last-Modified value.
    QTest::newRow("weak ETag: the date") << QByteArray("W/\"v1\"") << QByteArray("Tue, 15 Dec 2026 10:00:00 GMT") << QByteArray("Tue, 15 Dec 2026 10:00:00 GMT");
    // Without an ETag the date is used, trimmed of the blanks around it.
    QTest::newRow("the date alone") << QByteArray() << QByteArray(" Tue, 15 Dec 2026 10:00:00 GMT ") << QByteArray("Tue, 15 Dec 2026 10:00:00 GMT");
    // With neither header present, the validator is empty.
    QTest::newRow("neither") << QByteArray() << QByteArray() << QByteArray();
}
// clang-format on

void TstContentRange::identity()
{
    QFETCH(QByteArray, etag);
    QFETCH(QByteArray, lastModified);
    QFETCH(QByteArray, validator);
    QCOMPARE(ContentRange::validatorOf(etag, lastModified), validator);
}

TANDREL_TEST_MAIN(TstContentRange)
#include "tst_contentrange.moc"
