#include "scopedfilepermissionsobeyed.h"

#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace TestSupport {

namespace {

// A thread's capabilities are its own: `step` runs once on every thread the global pool may
// use, all of them held at once so that no two runs share a thread. Threads the pool makes
// later copy the capabilities of the thread that starts them, this one.
void onEveryThreadOfThePool(const std::function<void()> &step)
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    const auto arrived = std::make_shared<QSemaphore>();
    const auto leave = std::make_shared<QSemaphore>();
    for (int i = 0; i < threads; ++i) {
        pool->start([step, arrived, leave] {
            step();
            arrived->release();
            leave->acquire();
        });
    }
    arrived->acquire(threads);
    leave->release(threads);
}

} // namespace

ScopedFilePermissionsObeyed::ScopedFilePermissionsObeyed()
{
    if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0)
        return;
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(saved_), std::end(saved_), std::begin(reduced));
    reduced[0].effective &= ~(1U << CAP_DAC_OVERRIDE);
    dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    if (dropped_) {
        __user_cap_header_struct header = header_;
        onEveryThreadOfThePool(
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
    onEveryThreadOfThePool([header, saved]() mutable { ::syscall(SYS_capset, &header, saved); });
    ::syscall(SYS_capset, &header_, saved_);
}

} // namespace TestSupport
