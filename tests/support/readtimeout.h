#pragma once

#include "net/networkreply.h"

namespace TestSupport {

// Short enough that a stalled answer fails at once, long enough for loopback to answer.
inline constexpr int kShortReadTimeoutMs = 100;

// Shortens the HTTP layer's read time-out, and its transfer limit when one is given, for the
// requests made while it lives (0: the normal one), so that a test need not wait for them.
class ReadTimeoutForTesting final
{
public:
    explicit ReadTimeoutForTesting(int msecs = kShortReadTimeoutMs, int transferLimitMs = 0)
    {
        NetworkReply::setReadTimeoutForTesting(msecs, transferLimitMs);
    }
    ~ReadTimeoutForTesting() { NetworkReply::setReadTimeoutForTesting(0); }

    ReadTimeoutForTesting(const ReadTimeoutForTesting &) = delete;
    ReadTimeoutForTesting &operator=(const ReadTimeoutForTesting &) = delete;
};

} // namespace TestSupport
