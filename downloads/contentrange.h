#pragma once

#include <QtGlobal>

class QByteArray;

// What the row reads from the Content-Range of an answer to its "Range" request.
namespace ContentRange {

// The Content-Range of a 206 answer, "bytes START-END/TOTAL": START, or -1.
qint64 rangeStart(const QByteArray &contentRange);

// The Content-Range of a 206 answer, "bytes START-END/TOTAL": TOTAL, or -1 when the
// server does not know it ("*").
qint64 rangeTotal(const QByteArray &contentRange);

// The Content-Range of a 416 answer, "bytes */SIZE": SIZE, or -1.
qint64 unsatisfiedRangeSize(const QByteArray &contentRange);

// A reply's length plus the resume offset. The length is the server's word and may be as
// large as a 64-bit number gets, so the sum stops there instead of overflowing.
qint64 withOffset(qint64 length, qint64 offset);

} // namespace ContentRange
