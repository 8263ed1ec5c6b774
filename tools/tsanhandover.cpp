// Linked into every target of a ThreadSanitizer build (TANDREL_TSAN) and nowhere else.
//
// Debian's Qt is not built for ThreadSanitizer: it hands work from one thread to another through
// futexes that the sanitizer cannot see (a contended QMutex, QReadWriteLock, the posted-event
// queues, the semaphore of a blocking queued call, the thread pool's queue). Without a mark at
// those points, a value written before a queued call and read in it is reported as a race with
// the program's frames on both sides. This unit marks them:
//
// - every signal's emission releases one sync address, and every delivery of an event acquires
//   it, so what was written before a queued signal or a posted event is seen where it arrives;
// - the Qt calls that the program's code makes to post work (QMetaObject::invokeMethod,
//   QCoreApplication::postEvent, QObject::deleteLater, QThreadPool::start) and to wait for it
//   (a blocking queued call, QThreadPool::waitForDone) are defined here, mark the handover and
//   call Qt's own; a call or job handed over releases again when it ends, for the one who waits;
// - QReadWriteLock, which Qt's library runs out of sight (QMutex marks itself in Qt's headers),
//   acquires and releases the lock's own address.
//
// Qt's own calls inside its library are not affected (it binds them to itself).

#include <QCoreApplication>
#include <QReadWriteLock>
#include <QThreadPool>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

// Qt's hooks for signal spies (QtCore's private API, exported by the library).
struct QSignalSpyCallbackSet
{
    using BeginCallback = void (*)(QObject *caller, int signalOrMethodIndex, void **argv);
    using EndCallback = void (*)(QObject *caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback;
    BeginCallback slot_begin_callback;
    EndCallback signal_end_callback;
    EndCallback slot_end_callback;
};
Q_CORE_EXPORT void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callbackSet);

// The sanitizers' allocation hooks (GCC ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void *,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void *));

namespace {

char g_handover;

// Above zero while this thread is inside Qt's code that posts work: what Qt allocates there
// (the event, the copies of a signal's arguments) is written after the mark of the handover,
// so each allocation marks it again.
thread_local int t_handingOver = 0;

void released()
{
    __tsan_release(&g_handover);
}

void acquired()
{
    __tsan_acquire(&g_handover);
}

class HandingOver final
{
public:
    HandingOver()
    {
        ++t_handingOver;
        released();
    }
    ~HandingOver() { --t_handingOver; }
    HandingOver(const HandingOver &) = delete;
    HandingOver &operator=(const HandingOver &) = delete;
};

void onAllocation(const volatile void *, size_t)
{
    if (t_handingOver > 0)
        released();
}

// The sanitizer takes the allocation hook only with a hook for the release beside it.
void onFree(const volatile void *) { }

// Qt's own definition of a function that this unit defines again for the program's calls.
template<typename Function>
Function qtOwn(const char *symbol)
{
    void *address = dlsym(RTLD_NEXT, symbol);
    if (!address) {
        std::fprintf(stderr, "tsanhandover: %s not found in Qt\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(address);
}

void onEmission(QObject *, int, void **)
{
    ++t_handingOver;
    released();
}

void onEmitted(QObject *, int)
{
    --t_handingOver;
}

bool onDelivery(void **)
{
    acquired();
    return false;
}

// Wraps the slot object of an invokeMethod call so that the call acquires before it runs and
// releases when it has run, which a blocking caller acquires again once it is woken.
class HandedCall final : public QtPrivate::QSlotObjectBase
{
public:
    explicit HandedCall(QtPrivate::QSlotObjectBase *call) : QSlotObjectBase(&impl), call_(call) { }

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *handed = static_cast<HandedCall *>(self);
        switch (which) {
        case Destroy:
            // A blocking caller lets go of the call before invokeMethod returns.
            acquired();
            handed->call_->destroyIfLastRef();
            delete handed;
            break;
        case Call:
            acquired();
            handed->call_->call(receiver, args);
            released();
            break;
        default:
            if (ret)
                *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase *call_;
};

std::function<void()> handedJob(std::function<void()> job)
{
    return [job = std::move(job)] {
        acquired();
        job();
        released();
    };
}

class HandedRunnable final : public QRunnable
{
public:
    explicit HandedRunnable(QRunnable *job) : job_(job) { setAutoDelete(true); }
    ~HandedRunnable() override
    {
        if (job_->autoDelete())
            delete job_;
    }

    void run() override
    {
        acquired();
        job_->run();
        released();
    }

private:
    QRunnable *job_;
};

struct Hooks
{
    Hooks()
    {
        static QSignalSpyCallbackSet callbacks = {&onEmission, nullptr, &onEmitted, nullptr};
        qt_register_signal_spy_callbacks(&callbacks);
        __sanitizer_install_malloc_and_free_hooks(&onAllocation, &onFree);
        QInternal::registerCallback(QInternal::EventNotifyCallback, &onDelivery);
    }
};

const Hooks g_hooks;

} // namespace

bool QMetaObject::invokeMethodImpl(QObject *object, QtPrivate::QSlotObjectBase *slot,
                                   Qt::ConnectionType type, void *ret)
{
    using Function = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static const auto own =
        qtOwn<Function>("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15"
                        "QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    auto *handed = new HandedCall(slot);
    bool invoked = false;
    {
        const HandingOver handingOver;
        invoked = own(object, handed, type, ret);
    }
    acquired();
    return invoked;
}

void QCoreApplication::postEvent(QObject *receiver, QEvent *event, int priority)
{
    using Function = void (*)(QObject *, QEvent *, int);
    static const auto own = qtOwn<Function>("_ZN16QCoreApplication9postEventEP7QObjectP6QEventi");
    const HandingOver handingOver;
    own(receiver, event, priority);
}

void QObject::deleteLater()
{
    using Function = void (*)(QObject *);
    static const auto own = qtOwn<Function>("_ZN7QObject11deleteLaterEv");
    const HandingOver handingOver;
    own(this);
}

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    using Function = void (*)(QThreadPool *, std::function<void()>, int);
    static const auto own = qtOwn<Function>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    std::function<void()> job = handedJob(std::move(functionToRun));
    const HandingOver handingOver;
    own(this, std::move(job), priority);
}

void QThreadPool::start(QRunnable *runnable, int priority)
{
    using Function = void (*)(QThreadPool *, QRunnable *, int);
    static const auto own = qtOwn<Function>("_ZN11QThreadPool5startEP9QRunnablei");
    auto *job = new HandedRunnable(runnable);
    const HandingOver handingOver;
    own(this, job, priority);
}

bool QThreadPool::waitForDone(int msecs)
{
    using Function = bool (*)(QThreadPool *, int);
    static const auto own = qtOwn<Function>("_ZN11QThreadPool11waitForDoneEi");
    const bool done = own(this, msecs);
    acquired();
    return done;
}

void QReadWriteLock::lockForRead()
{
    using Function = void (*)(QReadWriteLock *);
    static const auto own = qtOwn<Function>("_ZN14QReadWriteLock11lockForReadEv");
    own(this);
    __tsan_acquire(this);
}

void QReadWriteLock::lockForWrite()
{
    using Function = void (*)(QReadWriteLock *);
    static const auto own = qtOwn<Function>("_ZN14QReadWriteLock12lockForWriteEv");
    own(this);
    __tsan_acquire(this);
}

void QReadWriteLock::unlock()
{
    using Function = void (*)(QReadWriteLock *);
    static const auto own = qtOwn<Function>("_ZN14QReadWriteLock6unlockEv");
    __tsan_release(this);
    own(this);
}
