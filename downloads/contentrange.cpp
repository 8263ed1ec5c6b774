#include "contentrange.h"

#include <QByteArray>

#include <limits>

namespace ContentRange {

namespace {

const char kUnit[] = "bytes ";
const char kUnsatisfiedUnit[] = "bytes */";

} // namespace

qint64 rangeStart(const QByteArray &contentRange)
{
    const QByteArray value = contentRange.trimmed();
    if (!value.startsWith(kUnit))
        return -1;
    const qsizetype unit = qstrlen(kUnit);
    const qsizetype dash = value.indexOf('-');
    bool ok = false;
    const qint64 start = value.mid(unit, dash - unit).trimmed().toLongLong(&ok);
    return ok && dash > unit ? start : -1;
}

qint64 rangeTotal(const QByteArray &contentRange)
{
    const QByteArray value = contentRange.trimmed();
    const qsizetype slash = value.lastIndexOf('/');
    if (!value.startsWith(kUnit) || slash < 0)
        return -1;
    bool ok = false;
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
    return qAddOverflow(length, offset, &sum) ? std::numeric_limits<qint64>::max() : sum;
}

} // namespace ContentRange
