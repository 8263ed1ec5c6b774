#pragma once

#include "core/workerthreads.h"

#include <QSemaphore>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace TestSupport {

// Holds every thread of the worker threads' pool, where the rows make and remove their files, until
// it is let go: what is handed to the pool meanwhile waits. `step` runs once on each thread
// as it is taken, all of them at once, so that no two runs share a thread.
class HeldPool final
{
public:
    explicit HeldPool(const std::function<void()> &step = {})
    {
        QThreadPool *pool = WorkerThreads::instance()->pool();
        threads_ = pool->maxThreadCount();
        for (int i = 0; i < threads_; ++i) {
            pool->start([step, arrived = arrived_, leave = leave_] {
                if (step)
                    step();
                arrived->release();
                leave->acquire();
            });
        }
        arrived_->acquire(threads_);
    }
    ~HeldPool() { letGo(); }
    HeldPool(const HeldPool &) = delete;
    HeldPool &operator=(const HeldPool &) = delete;

    void letGo()
    {
        leave_->release(threads_);
        threads_ = 0;
    }

private:
    std::shared_ptr<QSemaphore> arrived_ = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> leave_ = std::make_shared<QSemaphore>();
    int threads_ = 0;
};

} // namespace TestSupport
