#include "localsite/connection.h"

#include "localsite/servercore.h"

#include <QDateTime>
#include <QLocale>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace LocalSite {

namespace {

constexpr qint64 kChunkBytes = 2 * 1024 * 1024;
constexpr qint64 kLowWaterBytes = 2 * 1024 * 1024;
constexpr qint64 kSocketReadBuffer = 256 * 1024;
constexpr int kThrottleTickMs = 20;
constexpr int kLingerMs = 2000;

QByteArray httpDate()
{
    return QLocale::c()
        .toString(QDateTime::currentDateTimeUtc(),
                  QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

} // namespace

Connection::Connection(QTcpSocket *socket, ServerCore *core, QObject *parent)
    : QObject(parent),
      socket_(socket),
      core_(core),
      delayTimer_(new QTimer(this)),
      throttleTimer_(new QTimer(this)),
      lingerTimer_(new QTimer(this))
{
    socket_->setParent(this);
    // A head and its body go out in separate writes: with Nagle's algorithm the body of a
    // small answer would wait some 40 ms for the client's delayed acknowledgement.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A client that sends more while a long answer runs is read no further than this.
    socket_->setReadBufferSize(kSocketReadBuffer);
    delayTimer_->setSingleShot(true);
    throttleTimer_->setInterval(kThrottleTickMs);
    connect(delayTimer_, &QTimer::timeout, this, &Connection::sendHead);
    connect(throttleTimer_, &QTimer::timeout, this, &Connection::pump);
    lingerTimer_->setSingleShot(true);
    connect(lingerTimer_, &QTimer::timeout, socket_, &QTcpSocket::abort);
    connect(socket_, &QTcpSocket::readyRead, this, &Connection::readIncoming);
    connect(socket_, &QTcpSocket::bytesWritten, this, &Connection::pump);
    connect(socket_, &QTcpSocket::bytesWritten, this, &Connection::halfCloseWhenWritten);
    connect(socket_, &QTcpSocket::disconnected, this, &Connection::dropped);
    QMetaObject::invokeMethod(this, &Connection::readIncoming, Qt::QueuedConnection);
}

Connection::~Connection() = default;

void Connection::readIncoming()
{
    if (closing_) {
        socket_->readAll(); // whatever else the client sends goes unanswered
        return;
    }
    if (incoming_.size() < HttpRequestParser::kMaxHeadBytes + HttpRequestParser::kMaxBodyBytes)
        incoming_ += socket_->read(kSocketReadBuffer);
    processNext();
}

void Connection::processNext()
{
    if (busy_ || closing_)
        return;
    if (incoming_.size() < HttpRequestParser::kMaxHeadBytes + HttpRequestParser::kMaxBodyBytes)
        incoming_ += socket_->read(kSocketReadBuffer);

    const HttpRequestParser::Outcome outcome = HttpRequestParser::parse(incoming_);
    switch (outcome.result) {
    case HttpRequestParser::Result::Incomplete:
        incoming_.remove(0, outcome.consumed);
        return;
    case HttpRequestParser::Result::Error:
        incoming_.clear();
        refuse(outcome.status, outcome.reason);
        return;
    case HttpRequestParser::Result::Complete:
        break;
    }
    incoming_.remove(0, outcome.consumed);
    const HttpRequest &request = outcome.request;
    core_->record(request);
    if (closing_ || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    if (request.method != "GET" && request.method != "HEAD") {
        refuse(405, "Only GET and HEAD are served.", request.method, request.target);
        return;
    }
    begin(core_->answer(request), request);
}

void Connection::begin(const Answer &answer, const HttpRequest &request)
{
    busy_ = true;
    headSent_ = false;
    answer_ = answer;
    headOnly_ = request.method == "HEAD";
    keepAlive_ = request.keepAlive && !answer.closeConnection && !answer.noContentLength;
    logMethod_ = request.method;
    logUrl_ =
        request.absoluteForm ? request.target : "http://" + request.authority + request.target;
    logRange_ = request.header("Range");
    if (answer_.neverAnswer)
        return;
    if (answer_.firstByteDelayMs > 0)
        delayTimer_->start(answer_.firstByteDelayMs);
    else
        sendHead();
}

void Connection::refuse(int status, const QByteArray &reason, const QByteArray &method,
                        const QByteArray &target)
{
    busy_ = true;
    headSent_ = false;
    answer_ = Answer::text(status, "localsite: " + reason);
    if (status == 405)
        answer_.setHeader("Allow", "GET, HEAD");
    headOnly_ = false;
    keepAlive_ = false;
    logMethod_ = method;
    logUrl_ = target;
    logRange_.clear();
    sendHead();
}

void Connection::sendHead()
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer_.status) + ' '
        + reasonPhrase(answer_.status) + "\r\nDate: " + httpDate() + "\r\nServer: localsite\r\n";
    for (const auto &header : answer_.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (!answer_.noContentLength)
        head += "Content-Length: " + QByteArray::number(answer_.bodyLength()) + "\r\n";
    head += keepAlive_ ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    socket_->write(head);
    headSent_ = true;

    bodySent_ = 0;
    bodyEnd_ = headOnly_ ? 0 : answer_.bodyLength();
    if (answer_.closeAfterBytes >= 0)
        bodyEnd_ = qMin(bodyEnd_, answer_.closeAfterBytes);
    if (answer_.stallAfterBytes >= 0)
        bodyEnd_ = qMin(bodyEnd_, answer_.stallAfterBytes);
    if (answer_.bytesPerSecond > 0 && bodyEnd_ > 0) {
        throttleClock_.start();
        throttleTimer_->start();
    }
    pump();
}

void Connection::pump()
{
    if (!busy_ || !headSent_)
        return;
    while (bodySent_ < bodyEnd_ && socket_->bytesToWrite() < kLowWaterBytes) {
        qint64 n = qMin(kChunkBytes, bodyEnd_ - bodySent_);
        if (answer_.bytesPerSecond > 0) {
            const qint64 allowed =
                answer_.bytesPerSecond * throttleClock_.elapsed() / 1000 - bodySent_;
            if (allowed <= 0)
                return;
            n = qMin(n, allowed);
        }
        QByteArray &chunk = freeChunk(n);
        answer_.readBody(bodySent_, n, chunk.data());
        socket_->write(chunk);
        bodySent_ += n;
    }
    // A stalled answer keeps the connection until the client gives up.
    if (bodySent_ == bodyEnd_ && answer_.stallAfterBytes < 0)
        endAnswer();
}

// The socket keeps a written chunk by reference until it is sent; taking a fresh 2 MiB
// buffer for every chunk would cost a round of page faults each time.
QByteArray &Connection::freeChunk(qint64 size)
{
    for (QByteArray &chunk : chunks_) {
        if (chunk.isDetached()) {
            chunk.resize(qsizetype(size));
            return chunk;
        }
    }
    chunks_.append(QByteArray(qsizetype(qMax(size, kChunkBytes)), Qt::Uninitialized));
    chunks_.last().resize(qsizetype(size));
    return chunks_.last();
}

void Connection::endAnswer()
{
    throttleTimer_->stop();
    const bool cut = !headOnly_ && bodyEnd_ < answer_.bodyLength();
    writeLog(cut ? "(closed early)" : nullptr);
    busy_ = false;
    headSent_ = false;
    answer_ = Answer();
    if (!keepAlive_ || cut) {
        closeGracefully();
        return;
    }
    QMetaObject::invokeMethod(this, &Connection::processNext, Qt::QueuedConnection);
}

// Closing at once while the client still sends (a request after one that ends the
// connection, the rest of an oversized head) would make the kernel reset the connection,
// and the client could lose the answer. So the sending side is shut down first and the
// rest of the input read and dropped until the client closes, for a while at most.
void Connection::closeGracefully()
{
    closing_ = true;
    incoming_.clear();
    halfCloseWhenWritten();
}

void Connection::halfCloseWhenWritten()
{
    if (!closing_ || halfClosed_ || socket_->bytesToWrite() > 0)
        return;
    halfClosed_ = true;
#ifdef Q_OS_UNIX
    if (socket_->state() == QAbstractSocket::ConnectedState
        && ::shutdown(int(socket_->socketDescriptor()), SHUT_WR) == 0) {
        lingerTimer_->start(kLingerMs);
        socket_->readAll();
        return;
    }
#endif
    socket_->disconnectFromHost();
}

void Connection::dropped()
{
    delayTimer_->stop();
    throttleTimer_->stop();
    lingerTimer_->stop();
    if (busy_)
        writeLog(answer_.neverAnswer || !headSent_ ? "(no answer sent)" : "(client went away)");
    busy_ = false;
    closing_ = true;
    deleteLater();
}

void Connection::writeLog(const char *note)
{
    QByteArray line = logMethod_ + ' ' + logUrl_
        + " Range: " + (logRange_.isEmpty() ? QByteArray("-") : logRange_) + ' '
        + QByteArray::number(answer_.status) + ' ' + QByteArray::number(bodySent_) + " bytes";
    if (note)
        line += QByteArray(" ") + note;
    core_->log(line);
}

} // namespace LocalSite
