/*
 * As root, clears CAP_DAC_OVERRIDE from the effective set of the constructing thread and, through
 * HeldPool, of the pool's threads. The destructor puts the saved sets back the same way, the pool
 * first and then this thread. Only the effective bit changes, so the permitted set still allows
 * raising it again.
 */
#include "scopedfilepermissionsobeyed.h"

#include "heldpool.h"

#include <algorithm>
#include <iterator>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

ScopedFilePermissionsObeyed::ScopedFilePermissionsObeyed()
{
    // A non-root run or a failed capget leaves dropped_ false, so the destructor restores nothing.
    if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0)
        return;
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_), std::end(saved_), std::begin(reduced));
    reduced[0].effective &= ~(1U << CAP_DAC_OVERRIDE);
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    if (dropped_) {
        __user_cap_header_struct header = header_;
        // A thread's capabilities are its own; threads the pool makes later copy those of the
        // thread that starts them, this one.
        const HeldPool held(
            [header, reduced]() mutable { ::syscall(SYS_capset, &header, reduced); });
    }
}

ScopedFilePermissionsObeyed::~ScopedFilePermissionsObeyed()
{
    if (!dropped_)
        return;
    __user_cap_header_struct header = header_;
    __user_cap_data_struct saved[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_), std::end(saved_), std::begin(saved));
    const HeldPool held([header, saved]() mutable { ::syscall(SYS_capset, &header, saved); });
    ::syscall(SYS_capset, &header_, saved_);
}

} // namespace TestSupport
