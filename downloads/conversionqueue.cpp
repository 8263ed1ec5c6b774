/*
 * Hands out conversion turns: a caller asks with a callback, which runs at once while fewer than
 * limit() hold a turn, or later in asking order. leave() either frees a turn and serves the next
 * in line, or drops a waiting place.
 */
#include "conversionqueue.h"

#include <QThread>

namespace {

int g_limitForTesting = 0;

int limit()
{
    // A test limit above zero wins; otherwise the core count, never below 1.
    return g_limitForTesting > 0 ? g_limitForTesting : qMax(1, QThread::idealThreadCount());
}

} // namespace

ConversionQueue *ConversionQueue::instance()
{
    static ConversionQueue queue;
    return &queue;
}

void ConversionQueue::ask(const void *who, std::function<void()> go)
{
    // A repeated ask first gives up the caller's turn or place, so no caller holds two.
    leave(who);
    waiting_.append({who, std::move(go)});
    serve();
}

void ConversionQueue::leave(const void *who)
{
    if (holding_.remove(who)) {
        serve();
        return;
    }
    for (qsizetype i = 0; i < waiting_.size(); ++i) {
        if (waiting_.at(i).first == who) {
            waiting_.removeAt(i);
            return;
        }
    }
}

bool ConversionQueue::isWaiting(const void *who) const
{
    for (const auto &waiting : waiting_) {
        if (waiting.first == who)
            return true;
    }
    return false;
}

void ConversionQueue::setLimitForTesting(int limit)
{
    g_limitForTesting = qMax(0, limit);
    instance()->serve();
}

// Whoever is served may leave at once, or ask again.
void ConversionQueue::serve()
{
    while (!waiting_.isEmpty() && holding_.size() < limit()) {
        // Taken and recorded before go() runs, so a go() that leaves or asks again finds
        // consistent lists.
        auto [who, go] = waiting_.takeFirst();
        holding_.insert(who);
        go();
    }
}
