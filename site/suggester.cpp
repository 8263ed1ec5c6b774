/*
 * Remembers the newest request, aborting any earlier one still tracked, and tells whether an
 * answer belongs to it.
 */
#include "site/suggester.h"

#include "net/networkreply.h"

void Suggester::awaitAnswerFrom(NetworkReply *request)
{
    if (lastRequest_ && lastRequest_ != request)
        lastRequest_->abort();
    lastRequest_ = request;
}

bool Suggester::isAwaited(const QObject *answerSender) const
{
    return !answerSender || answerSender == lastRequest_;
}
