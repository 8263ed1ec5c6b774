#pragma once

#include <QByteArray>
#include <QtGlobal>

// What the row reads from the Content-Range of an answer to its "Range" request, and what
// it makes of an answer as a whole.
namespace ContentRange {

// The Content-Range of a 206 answer, "bytes START-END/TOTAL": START, or -1.
qint64 rangeStart(const QByteArray &contentRange);

// The Content-Range of a 206 answer, "bytes START-END/TOTAL": END, or -1.
qint64 rangeLast(const QByteArray &contentRange);

// The Content-Range of a 206 answer, "bytes START-END/TOTAL": TOTAL, or -1 when the
// server does not know it ("*").
qint64 rangeTotal(const QByteArray &contentRange);

// The Content-Range of a 416 answer, "bytes */SIZE": SIZE, or -1.
qint64 unsatisfiedRangeSize(const QByteArray &contentRange);

// A reply's length plus the resume offset. The length is the server's word and may be as
// large as a 64-bit number gets, so the sum stops there instead of overflowing.
qint64 withOffset(qint64 length, qint64 offset);

// What tells one state of the server's file from another: its size, and the strong ETag or
// the Last-Modified date when the server gives one. Unknown parts stay -1 and empty.
struct StreamIdentity
{
    qint64 total = -1;
    QByteArray validator;

    bool isKnown() const { return total >= 0 || !validator.isEmpty(); }
    // True only when both know a part and it differs: an answer that leaves a part out
    // says nothing about it.
    bool differsFrom(const StreamIdentity &other) const;
    // This one, with the parts it does not know taken from `other`.
    StreamIdentity mergedWith(const StreamIdentity &other) const;
};

// The headers of an answer that decide what its body is.
struct Answer
{
    int status = 0;
    QByteArray contentRange;
    qint64 contentLength = -1; // -1: none, or not a number
    QByteArray contentEncoding;
    QByteArray etag;
    QByteArray lastModified;
};

enum class Kind {
    Stream, // the body is the stream's, from `Verdict::start` on
    RestartFromZero, // a range of the stream, but not where the file ends
    ChangedStream, // the server's file is not the one the temporary file holds the start of
    NotStream, // an error page, a redirect's body, a compressed body: never written
};

struct Verdict
{
    Kind kind = Kind::NotStream;
    qint64 start = 0; // where the body begins in the stream
    qint64 end = -1; // where the body must end in the stream; -1 when nothing says
    StreamIdentity identity; // what the answer says of the stream
};

// The validator that If-Range may carry: a weak ETag may not.
QByteArray validatorOf(const QByteArray &etag, const QByteArray &lastModified);

// What the answer to a request for the stream from `offset` on is, for a file whose stream
// `known` identifies. Reads nothing but its arguments.
Verdict classify(const Answer &answer, qint64 offset, const StreamIdentity &known);

} // namespace ContentRange
