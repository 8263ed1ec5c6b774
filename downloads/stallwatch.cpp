#include "stallwatch.h"

#include <QHash>
#include <QUrl>

namespace {

// The watch looks this many times a time-out; a look that comes later than twice its
// interval found the event loop held up, and counts as one interval only.
constexpr int kTicksPerTimeout = 10;

// What has arrived from each server, for as long as a watch counts it.
std::shared_ptr<quint64> arrivalsFrom(const QUrl &url)
{
    static QHash<QString, std::weak_ptr<quint64>> servers;
    std::weak_ptr<quint64> &known =
        servers[url.host() + QLatin1Char(':') + QString::number(url.port(0))];
    std::shared_ptr<quint64> arrivals = known.lock();
    if (!arrivals) {
        arrivals = std::make_shared<quint64>(0);
        known = arrivals;
    }
    return arrivals;
}

} // namespace

StallWatch::StallWatch(QObject *parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, &StallWatch::tick);
}

void StallWatch::start(int timeoutMs)
{
    waiting_ = false;
    timeoutMs_ = timeoutMs;
    idleMs_ = 0;
    timer_.start(qMax(1, timeoutMs / kTicksPerTimeout));
    lastTick_.start();
}

void StallWatch::startWaiting(const QUrl &url, int timeoutMs)
{
    start(timeoutMs);
    server_ = arrivalsFrom(url);
    serverSeen_ = *server_;
    waiting_ = true;
}

void StallWatch::connected()
{
    start(timeoutMs_);
}

void StallWatch::arrived()
{
    if (server_)
        ++*server_;
    start(timeoutMs_);
}

void StallWatch::stop()
{
    timer_.stop();
    waiting_ = false;
}

void StallWatch::tick()
{
    const qint64 interval = timer_.interval();
    const qint64 since = lastTick_.restart();
    if (waiting_ && *server_ != serverSeen_) {
        serverSeen_ = *server_;
        idleMs_ = 0;
        return;
    }
    idleMs_ += since > 2 * interval ? interval : since;
    if (idleMs_ < timeoutMs_)
        return;
    timer_.stop();
    emit stalled();
}
