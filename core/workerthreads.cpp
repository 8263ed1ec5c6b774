#include "core/workerthreads.h"

#include <QCoreApplication>

#include <cstdlib>
#include <utility>

namespace {

constexpr int kTranscoders = 0;
constexpr int kStore = 1;

int indexOf(WorkerThreads::Thread which)
{
    return which == WorkerThreads::Thread::Transcoders ? kTranscoders : kStore;
}

} // namespace

WorkerThreads *WorkerThreads::instance()
{
    // Kept for the life of the process: code that runs after the end still asks it, and is
    // then told that the threads are gone.
    static WorkerThreads *const threads = [] {
        auto *made = new WorkerThreads;
        qAddPostRoutine(&WorkerThreads::end);
        // A process that ends without deleting its application object must not tear down
        // what a worker uses while it runs.
        std::atexit(&WorkerThreads::end);
        return made;
    }();
    return threads;
}

WorkerThreads::WorkerThreads()
{
    workers_[kTranscoders].thread.setObjectName(QStringLiteral("Transcoders"));
    workers_[kStore].thread.setObjectName(QStringLiteral("Settings store"));
    pool_.setObjectName(QStringLiteral("Disk jobs"));
    for (Worker &worker : workers_) {
        worker.home = new QObject;
        worker.home->moveToThread(&worker.thread);
        worker.thread.start();
    }
}

QThread *WorkerThreads::thread(Thread which)
{
    Worker &worker = workers_[indexOf(which)];
    return worker.home ? &worker.thread : nullptr;
}

void WorkerThreads::adopt(Thread which, QObject *worker)
{
    Worker &owner = workers_[indexOf(which)];
    QObject *home = owner.home;
    if (!home)
        return;
    worker->moveToThread(&owner.thread);
    QMetaObject::invokeMethod(home, [worker, home] { worker->setParent(home); });
}

void WorkerThreads::run(std::function<void()> job)
{
    if (ended_) {
        job();
        return;
    }
    pool_.start(std::move(job));
}

void WorkerThreads::waitForPool()
{
    pool_.waitForDone();
}

void WorkerThreads::end()
{
    WorkerThreads *threads = instance();
    if (threads->ended_)
        return;
    threads->endThread(Thread::Transcoders);
    threads->pool_.waitForDone();
    threads->endThread(Thread::Store);
    threads->ended_ = true;
}

// The home's deletion, queued behind what the thread was asked before, deletes its workers
// there; then the thread stops.
void WorkerThreads::endThread(Thread which)
{
    Worker &worker = workers_[indexOf(which)];
    QObject *home = std::exchange(worker.home, nullptr);
    QMetaObject::invokeMethod(
        home, [home] { delete home; }, Qt::BlockingQueuedConnection);
    worker.thread.quit();
    worker.thread.wait();
}
