#include "scopedfilepermissionsobeyed.h"

#include <algorithm>
#include <iterator>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

ScopedFilePermissionsObeyed::ScopedFilePermissionsObeyed()
{
    if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0)
        return;
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_), std::end(saved_), std::begin(reduced));
    reduced[0].effective &= ~(1U << CAP_DAC_OVERRIDE);
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
}

ScopedFilePermissionsObeyed::~ScopedFilePermissionsObeyed()
{
    if (dropped_)
        ::syscall(SYS_capset, &header_, saved_);
}

} // namespace TestSupport
