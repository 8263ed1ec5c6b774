/*
 * Server binds a QTcpServer to the loopback address and hands each accepted socket to a
 * Connection, which works against the ServerCore held in d_. The public setters write straight
 * into that core: faults, stream rate and logging. requests() and waitForRequest() read back what
 * the core records as requests arrive. Connections are children of the TCP server, so deleting the
 * TCP server removes them before the core they point at.
 */
#include "localsite/localsite.h"

#include "localsite/connection.h"
#include "localsite/servercore.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace LocalSite {

struct Server::Private : ServerCore
{
    Private(Server *server, const Catalog &catalog) : ServerCore(server, catalog) { }

    QTcpServer *tcpServer = nullptr;
};

// Names compare case-insensitively, and with duplicates the first in received order wins. A
// missing header and a present but empty one both give an empty array; hasHeader tells them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Server::Server(QObject *parent) : Server(Catalog::generated(), parent) { }

Server::Server(const Catalog &catalog, QObject *parent)
    : QObject(parent), d_(std::make_unique<Private>(this, catalog))
{
    d_->tcpServer = new QTcpServer(this);
    // One newConnection can stand for several queued sockets, so the loop drains them all. Each
    // Connection is parented to the TCP server, not to Server.
    connect(d_->tcpServer, &QTcpServer::newConnection, this, [this]() {
        while (QTcpSocket *socket = d_->tcpServer->nextPendingConnection())
            new Connection(socket, d_.get(), d_->tcpServer);
    });
}

Server::~Server()
{
    // The connections live under the TCP server and point at d_: they go first.
    delete d_->tcpServer;
    d_->tcpServer = nullptr;
}

bool Server::listen(quint16 port)
{
    if (!d_->tcpServer->listen(QHostAddress::LocalHost, port))
        return false;
    // Reading serverPort back matters when port is 0, because the system then picks a free port
    // and the core needs the real one to build absolute URLs.
    d_->port_ = d_->tcpServer->serverPort();
    return true;
}

quint16 Server::port() const
{
    return d_->tcpServer->isListening() ? d_->tcpServer->serverPort() : 0;
}

QString Server::proxyAddress() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(port());
}

const Catalog &Server::catalog() const
{
    return d_->catalog_;
}

void Server::setFault(const QString &path, const Fault &fault)
{
    d_->faults_.insert(path, {fault, fault.times});
}

void Server::clearFaults()
{
    d_->faults_.clear();
}

void Server::setStreamRate(qint64 bytesPerSecond)
{
    d_->streamRate_ = qMax<qint64>(0, bytesPerSecond);
}

void Server::setLogging(bool enabled)
{
    d_->logging_ = enabled;
}

QList<RecordedRequest> Server::requests() const
{
    return d_->requests_;
}

void Server::clearRequests()
{
    d_->requests_.clear();
}

bool Server::waitForRequest(int timeoutMs)
{
    // A counter is compared rather than requests_, so clearRequests() during the wait does no
    // harm. Requests that arrived before the call do not count. The loop re-checks because it may
    // return while nothing new has arrived, and the result is false only when the timer ran out
    // first.
    const quint64 before = d_->requestsReceived_;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &Server::requestReceived, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    while (d_->requestsReceived_ == before && timer.isActive())
        loop.exec();
    return d_->requestsReceived_ != before;
}

} // namespace LocalSite
