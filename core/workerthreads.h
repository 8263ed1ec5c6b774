#pragma once

#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <array>
#include <atomic>
#include <functional>

// The one owner of the program's worker threads. Each thread has a home object that lives
// there: a worker adopted by a thread becomes a child of its home, so that the end deletes it
// on its own thread before that thread stops. The pool runs the short jobs that only wait for
// the disk (making and letting go of locks, listing a folder, closing a file).
//
// The end runs once, when the application object goes (or at the exit of a process that never
// deletes it), in this order: the transcoders' thread (its workers' destructors end their
// processes), then the pool's jobs, then the settings store's thread, whose workers write what
// is left; each is waited for.
class WorkerThreads final
{
    Q_DISABLE_COPY_MOVE(WorkerThreads)

public:
    enum class Thread { Transcoders, Store };

    static WorkerThreads *instance();

    // Null once that thread has ended.
    QThread *thread(Thread which);
    // Moves `worker`, which has no parent and lives on the caller's thread, to `which` and
    // makes it a child of that thread's home there; it then belongs to that thread alone.
    // After the end the worker stays where it is.
    void adopt(Thread which, QObject *worker);
    // Runs `job` on the pool; after the end, at once on the caller's thread.
    void run(std::function<void()> job);
    // Waits until the pool has no job left (tests, and the end).
    void waitForPool();
    // The pool itself, for tests that must hold its threads.
    QThreadPool *pool() { return &pool_; }
    bool hasEnded() const { return ended_; }

    // The named end; later calls do nothing. Called on the thread that made the instance.
    static void end();

private:
    struct Worker
    {
        QThread thread;
        QObject *home = nullptr;
    };

    WorkerThreads();
    void endThread(Thread which);

    std::array<Worker, 2> workers_;
    QThreadPool pool_;
    std::atomic<bool> ended_ = false;
};
