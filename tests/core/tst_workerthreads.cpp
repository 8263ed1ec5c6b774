/*
 * Checks how WorkerThreads shuts down, using workers that write a line to a shared Journal when
 * they are destroyed. Each worker is adopted onto a named thread, and threadOf confirms where it
 * lives. A pool job blocks on a semaphore that only the transcoder's destructor releases. The
 * order of the journal lines then shows the order end() followed, and later calls show how run,
 * adopt and a second end() behave afterwards.
 */
#include "core/workerthreads.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kWaitMs = 60000;

// What the end did, in the order it did it, with the thread it did it on.
class Journal
{
public:
    // The mutex matters because workers are destroyed on different threads. A thread with no
    // object name leaves the text after '@' empty.
    void note(const QString &what)
    {
        const QMutexLocker locker(&mutex_);
        lines_.append(what + QLatin1Char('@') + QThread::currentThread()->objectName());
    }
    QStringList lines()
    {
        const QMutexLocker locker(&mutex_);
        return lines_;
    }

private:
    QMutex mutex_;
    QStringList lines_;
};

class Worker final : public QObject
{
public:
    Worker(Journal *journal, QString name, std::function<void()> atEnd = {})
        : journal_(journal), name_(std::move(name)), atEnd_(std::move(atEnd))
    { }
    // The note comes before atEnd_ runs, so the transcoder's line is already in the journal when
    // the waiting job is released.
    ~Worker() override
    {
        journal_->note(name_);
        if (atEnd_)
            atEnd_();
    }

private:
    Journal *journal_;
    QString name_;
    std::function<void()> atEnd_;
};

QThread *threadOf(QObject *object)
{
    QThread *thread = nullptr;
    // BlockingQueuedConnection runs the lambda on the object's thread and waits for it, so thread
    // is set before the return. Calling this for an object on the current thread would deadlock.
    QMetaObject::invokeMethod(
        object, [&thread] { thread = QThread::currentThread(); }, Qt::BlockingQueuedConnection);
    return thread;
}

} // namespace

class TstWorkerThreads : public QObject
{
    Q_OBJECT

private slots:
    void endsInOrderOnce();
};

// The transcoders' workers go first, on their thread; the pool's jobs are then waited for,
// and the store's workers go last. After the end, work is done where it is asked for.
void TstWorkerThreads::endsInOrderOnce()
{
    WorkerThreads *threads = WorkerThreads::instance();
    Journal journal;
    QThread *main = QThread::currentThread();
    main->setObjectName(QStringLiteral("main"));

    const auto transcodersGone = std::make_shared<QSemaphore>();
    auto *transcoder = new Worker(&journal, QStringLiteral("transcoder"),
                                  [transcodersGone] { transcodersGone->release(); });
    threads->adopt(WorkerThreads::Thread::Transcoders, transcoder);
    QCOMPARE(threadOf(transcoder), threads->thread(WorkerThreads::Thread::Transcoders));
    auto *store = new Worker(&journal, QStringLiteral("store"));
    threads->adopt(WorkerThreads::Thread::Store, store);
    QCOMPARE(threadOf(store), threads->thread(WorkerThreads::Thread::Store));

    // A job that is still running when the end begins.
    QSemaphore jobRuns;
    // If end() waited for the pool before destroying transcoders, this job would wait out kWaitMs
    // and note first, failing the order check below.
    threads->run([&journal, &jobRuns, transcodersGone] {
        jobRuns.release();
        transcodersGone->tryAcquire(1, kWaitMs);
        journal.note(QStringLiteral("job"));
    });
    QVERIFY(jobRuns.tryAcquire(1, kWaitMs));

    WorkerThreads::end();
    const QStringList lines = journal.lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines.at(0), QStringLiteral("transcoder@Transcoders"));
    QVERIFY2(lines.at(1).startsWith(QLatin1String("job@")) && lines.at(1) != "job@main",
             qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QStringLiteral("store@Settings store"));

    QVERIFY(threads->hasEnded());
    QVERIFY(!threads->thread(WorkerThreads::Thread::Transcoders));
    QVERIFY(!threads->thread(WorkerThreads::Thread::Store));
    QThread *ranOn = nullptr;
    threads->run([&ranOn] { ranOn = QThread::currentThread(); });
    // After end(), run executes the job at once on the calling thread.
    QCOMPARE(ranOn, main);
    QObject late;
    threads->adopt(WorkerThreads::Thread::Transcoders, &late);
    QCOMPARE(late.thread(), main);
    // A second end() must add no journal lines.
    WorkerThreads::end();
    QCOMPARE(journal.lines(), lines);
}

QTEST_GUILESS_MAIN(TstWorkerThreads)
#include "tst_workerthreads.moc"
