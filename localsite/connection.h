#pragma once

#include "localsite/answer.h"
#include "localsite/httprequest.h"

#include <QElapsedTimer>
#include <QObject>

class QTcpSocket;
class QTimer;

namespace LocalSite {

class ServerCore;

// One client connection: reads requests one after another (pipelined ones in order) and
// sends each answer, its body in large chunks as the socket drains.
class Connection final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Connection)

public:
    Connection(QTcpSocket *socket, ServerCore *core, QObject *parent);
    ~Connection() override;

private:
    void readIncoming();
    void processNext();
    void begin(const Answer &answer, const HttpRequest &request);
    void refuse(int status, const QByteArray &reason, const QByteArray &method = "-",
                const QByteArray &target = "-");
    void sendHead();
    void pump();
    void endAnswer();
    void closeGracefully();
    void halfCloseWhenWritten();
    void dropped();
    void writeLog(const char *note = nullptr);
    QByteArray &freeChunk(qint64 size);

    QTcpSocket *socket_;
    ServerCore *core_;
    QTimer *delayTimer_;
    QTimer *throttleTimer_;
    QTimer *lingerTimer_;
    QByteArray incoming_;
    QList<QByteArray> chunks_; // body buffers, reused once the socket has let go of them
    bool busy_ = false;
    bool headSent_ = false;
    bool closing_ = false;
    bool halfClosed_ = false;
    bool headOnly_ = false;
    bool keepAlive_ = true;
    Answer answer_;
    qint64 bodyEnd_ = 0;
    qint64 bodySent_ = 0;
    QElapsedTimer throttleClock_;
    QByteArray logMethod_;
    QByteArray logUrl_;
    QByteArray logRange_;
};

} // namespace LocalSite
