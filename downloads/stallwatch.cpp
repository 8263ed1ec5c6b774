#include "stallwatch.h"

namespace {

// The watch looks this many times a time-out; a look that comes later than twice its
// interval found the event loop held up, and counts as one interval only.
constexpr int kTicksPerTimeout = 10;

} // namespace

StallWatch::StallWatch(QObject *parent) : QObject(parent)
{
    connect(&timer_, &QTimer::timeout, this, &StallWatch::tick);
}

void StallWatch::start(int timeoutMs)
{
    timeoutMs_ = timeoutMs;
    idleMs_ = 0;
    timer_.start(qMax(1, timeoutMs / kTicksPerTimeout));
    lastTick_.start();
}

void StallWatch::stop()
{
    timer_.stop();
}

void StallWatch::tick()
{
    const qint64 interval = timer_.interval();
    const qint64 since = lastTick_.restart();
    idleMs_ += since > 2 * interval ? interval : since;
    if (idleMs_ < timeoutMs_)
        return;
    timer_.stop();
    emit stalled();
}
