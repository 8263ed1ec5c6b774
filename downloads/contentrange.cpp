/*
 * Parses the Content-Range header of ranged HTTP answers and decides, from an answer's status,
 * encoding, range and validators, whether its body continues a partly downloaded stream. classify
 * calls the range readers and validatorOf, compares the answer's StreamIdentity with the known one
 * through differsFrom, and returns a Verdict. Each reader trims its input and returns -1 when it
 * cannot parse it.
 */
#include "contentrange.h"

#include <QByteArray>

#include <limits>

namespace ContentRange {

namespace {

const char kUnit[] = "bytes ";
const char kUnsatisfiedUnit[] = "bytes */";
constexpr int kHttpOk = 200;
constexpr int kHttpPartialContent = 206;

} // namespace

qint64 rangeStart(const QByteArray &contentRange)
{
    const QByteArray value = contentRange.trimmed();
    if (!value.startsWith(kUnit))
        return -1;
    const qsizetype unit = qstrlen(kUnit);
    const qsizetype dash = value.indexOf('-');
    bool ok = false;
    // For "bytes 100-199/1000", unit is 6 and dash is 9, so mid(6, 3) reads "100". With no dash
    // the length is negative and mid takes the rest, which the dash > unit test then rejects; that
    // test also rejects "bytes -5".
    const qint64 start = value.mid(unit, dash - unit).trimmed().toLongLong(&ok);
    return ok && dash > unit ? start : -1;
}

qint64 rangeLast(const QByteArray &contentRange)
{
    const QByteArray value = contentRange.trimmed();
    const qsizetype dash = value.indexOf('-');
    const qsizetype slash = value.lastIndexOf('/');
    // A slash before the dash means the dash is not the range's separator. Going through
    // rangeStart also demands the "bytes " prefix and a start that parses.
    if (rangeStart(value) < 0 || (slash >= 0 && slash < dash))
        return -1;
    bool ok = false;
    // Without a slash the end runs to the end of the value; for "bytes 100-199/1000" this reads
    // "199".
    const qint64 last =
        value.mid(dash + 1, slash < 0 ? -1 : slash - dash - 1).trimmed().toLongLong(&ok);
    return ok && last >= 0 ? last : -1;
}

qint64 rangeTotal(const QByteArray &contentRange)
{
    const QByteArray value = contentRange.trimmed();
    const qsizetype slash = value.lastIndexOf('/');
    if (!value.startsWith(kUnit) || slash < 0)
        return -1;
    bool ok = false;
    // A total of "*" fails to parse and so gives -1, as does anything after the last slash that is
    // not a number.
    const qint64 total = value.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok && total >= 0 ? total : -1;
}

qint64 unsatisfiedRangeSize(const QByteArray &contentRange)
{
    const QByteArray value = contentRange.trimmed();
    if (!value.startsWith(kUnsatisfiedUnit))
        return -1;
    bool ok = false;
    const qint64 size = value.mid(qstrlen(kUnsatisfiedUnit)).trimmed().toLongLong(&ok);
    return ok ? size : -1;
}

qint64 withOffset(qint64 length, qint64 offset)
{
    qint64 sum = 0;
    // When qAddOverflow reports an overflow, the largest qint64 is returned instead of the sum.
    return qAddOverflow(length, offset, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

bool StreamIdentity::differsFrom(const StreamIdentity &other) const
{
    return (total >= 0 && other.total >= 0 && total != other.total)
        || (!validator.isEmpty() && !other.validator.isEmpty() && validator != other.validator);
}

StreamIdentity StreamIdentity::mergedWith(const StreamIdentity &other) const
{
    return {total >= 0 ? total : other.total, validator.isEmpty() ? other.validator : validator};
}

QByteArray validatorOf(const QByteArray &etag, const QByteArray &lastModified)
{
    const QByteArray tag = etag.trimmed();
    // A weak ETag, with its "W/" prefix, is passed over for Last-Modified, which may be empty and
    // leave no validator.
    if (!tag.isEmpty() && !tag.startsWith("W/"))
        return tag;
    return lastModified.trimmed();
}

Verdict classify(const Answer &answer, qint64 offset, const StreamIdentity &known)
{
    Verdict verdict;
    const QByteArray encoding = answer.contentEncoding.trimmed().toLower();
    // A byte range of a compressed body is no byte range of the stream.
    if (!encoding.isEmpty() && encoding != "identity")
        return verdict;
    const QByteArray validator = validatorOf(answer.etag, answer.lastModified);

    if (answer.status == kHttpOk) {
        // A server that ignores "Range", or knows that the file changed, sends it all.
        verdict.kind = Kind::Stream;
        // contentLength may be -1 here, which leaves both end and total unknown.
        verdict.end = answer.contentLength;
        verdict.identity = {answer.contentLength, validator};
        return verdict;
    }
    if (answer.status != kHttpPartialContent)
        return verdict;

    const qint64 start = rangeStart(answer.contentRange);
    const qint64 last = rangeLast(answer.contentRange);
    const qint64 total = rangeTotal(answer.contentRange);
    verdict.identity = {total, validator};
    // For "bytes 100-199/1000", end becomes 200. A total below last + 1 caps it, and a range with
    // no usable end leaves end at the total.
    if (last >= start && start >= 0)
        verdict.end = withOffset(last, 1);
    if (total >= 0)
        verdict.end = verdict.end < 0 ? total : qMin(verdict.end, total);

    // A start of 0 keeps verdict.start at 0, whatever the offset and the known identity.
    if (start == 0) {
        // The whole stream from its first byte, changed or not, replaces the file.
        verdict.kind = Kind::Stream;
    } else if (start < 0 || start != offset) {
        verdict.kind = Kind::RestartFromZero;
    } else if (known.differsFrom(verdict.identity)) {
        verdict.kind = Kind::ChangedStream;
    } else {
        verdict.kind = Kind::Stream;
        verdict.start = start;
    }
    return verdict;
}

} // namespace ContentRange
