#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <memory>

class QUrl;

// Tells when a transfer has brought nothing for a given time, counting only the time in
// which the program could have read: while the event loop is held up elsewhere (many rows
// added at once, a slow step of the window) bytes may wait unread, so that time is no stall.
// A request that waits for a connection behind other transfers from its server is no stall
// either while they bring bytes; once nothing comes from there, it is.
class StallWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StallWatch)

public:
    explicit StallWatch(QObject *parent);

    // Counts from zero towards `timeoutMs`; each byte that arrives starts it again.
    void start(int timeoutMs);
    // The same for a request to `url` that has just been sent: until it has a connection
    // of its own, what arrives from that server starts it again as well.
    void startWaiting(const QUrl &url, int timeoutMs);
    // The request is on its way to the server: only its own bytes count from here on.
    void connected();
    // A byte of the request arrived.
    void arrived();
    void stop();
    bool isActive() const { return timer_.isActive(); }

signals:
    void stalled();

private:
    void tick();

    QTimer timer_;
    QElapsedTimer lastTick_;
    qint64 idleMs_ = 0;
    int timeoutMs_ = 0;
    std::shared_ptr<quint64> server_; // what arrived from the request's server so far
    quint64 serverSeen_ = 0; // the count when the watch last looked, while waiting
    bool waiting_ = false;
};
