#include "openfilelimit.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif
#ifdef Q_OS_MACOS
#include <sys/syslimits.h>
#endif

namespace OpenFileLimit {

bool raiseToHardLimit()
{
#ifdef Q_OS_UNIX
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    rlim_t wanted = limit.rlim_max;
#ifdef Q_OS_MACOS
    // There the hard limit may be "unlimited", which the soft limit cannot be.
    if (wanted == RLIM_INFINITY || wanted > rlim_t(OPEN_MAX))
        wanted = OPEN_MAX;
#endif
    if (limit.rlim_cur == wanted)
        return true;
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
#else
    return true;
#endif
}

} // namespace OpenFileLimit
