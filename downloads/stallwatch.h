#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// Tells when a transfer has brought nothing for a given time, counting only the time in
// which the program could have read: while the event loop is held up elsewhere (many rows
// added at once, a slow step of the window) bytes may wait unread, so that time is no stall.
class StallWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StallWatch)

public:
    explicit StallWatch(QObject *parent);

    // Counts from zero towards `timeoutMs`; each byte that arrives starts it again.
    void start(int timeoutMs);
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
};
