#pragma once

#include "localsite/wavstream.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>

namespace LocalSite {

// One answer: status, headers, a body in memory or a slice of a media stream, and how
// it is to be sent (the faults' delays, throttles and cuts).
struct Answer
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>>
        headers; // besides Date, Server, Content-Length, Connection
    QByteArray body;
    std::shared_ptr<const WavStream> stream;
    qint64 streamOffset = 0;
    qint64 streamLength = 0;

    int firstByteDelayMs = 0;
    bool neverAnswer = false;
    qint64 bytesPerSecond = 0;
    qint64 closeAfterBytes = -1;
    qint64 stallAfterBytes = -1;
    bool noContentLength = false;
    bool closeConnection = false;

    qint64 bodyLength() const { return stream ? streamLength : body.size(); }
    // Bytes [offset, offset + length) of the body.
    void readBody(qint64 offset, qint64 length, char *out) const;
    void setHeader(const QByteArray &name, const QByteArray &value);

    static Answer page(int status, const QByteArray &contentType, const QByteArray &body);
    static Answer text(int status, const QByteArray &text);
    static Answer redirect(const QByteArray &location);
};

QByteArray reasonPhrase(int status);

} // namespace LocalSite
