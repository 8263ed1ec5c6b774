#include "conversion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLockFile>
#include <QMutex>
#include <QPromise>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <utility>

using DownloadFiles::kMp3Ending;
using DownloadFiles::Move;
using DownloadFiles::moveWithoutReplacing;
using DownloadFiles::present;
using DownloadFiles::randomName;

namespace {

// The containers a stream of the site comes in. A playlist or a concat list among the
// server's bytes would have the transcoder read other files or addresses instead.
const char kInputFormats[] = "mov,mp4,m4a,3gp,3g2,mj2,flv,matroska,webm,mpegts,wav,mp3,aac";
const char kOutputPrefix[] = ".tandrel-";
const char kLockEnding[] = ".lock";
constexpr int kMaxOutputNameTries = 100;
constexpr int kRandomNameLength = 6;

// ".tandrel-XXXXXX.mp3", the name of every hidden output.
bool isOutputName(const QString &name)
{
    const qsizetype prefix = qstrlen(kOutputPrefix);
    if (name.size() != prefix + kRandomNameLength + qsizetype(qstrlen(kMp3Ending))
        || !name.startsWith(QLatin1String(kOutputPrefix))
        || !name.endsWith(QLatin1String(kMp3Ending)))
        return false;
    for (const QChar c : name.mid(prefix, kRandomNameLength)) {
        if (c.unicode() > 0x7f || !c.isLetterOrNumber())
            return false;
    }
    return true;
}

bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && !info.isSymLink();
}

// Paths that the window's thread and a sweep's thread both read and write.
class PathSet
{
public:
    bool contains(const QString &path)
    {
        const QMutexLocker locker(&mutex_);
        return paths_.contains(path);
    }
    // False when the path was there already.
    bool insert(const QString &path)
    {
        const QMutexLocker locker(&mutex_);
        const qsizetype before = paths_.size();
        paths_.insert(path);
        return paths_.size() > before;
    }
    void remove(const QString &path)
    {
        const QMutexLocker locker(&mutex_);
        paths_.remove(path);
    }

private:
    QMutex mutex_;
    QSet<QString> paths_;
};

// The locks this program has made for its outputs, kept for as long as it runs. A sweep
// never tries them: rows that end their transfers together convert together, and each
// would otherwise try every other's lock; and a sweep on its thread that tried one just as
// its conversion let it go would make the lock file anew for a moment.
PathSet &locksMadeHere()
{
    static PathSet locks;
    return locks;
}

// The directories whose sweep waits for a thread: a conversion that asks for one meanwhile
// is served by it, since it lists the directory after the ask.
PathSet &waitingSweeps()
{
    static PathSet dirs;
    return dirs;
}

void sweep(const QString &dir)
{
    const QStringList locks =
        QDir(dir).entryList({QLatin1String(kOutputPrefix) + QLatin1Char('*')
                             + QLatin1String(kMp3Ending) + QLatin1String(kLockEnding)},
                            QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &lockName : locks) {
        const QString output = lockName.chopped(qstrlen(kLockEnding));
        const QString lockPath = dir + QLatin1Char('/') + lockName;
        if (!isOutputName(output) || locksMadeHere().contains(lockPath))
            continue;
        QLockFile lock(lockPath);
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        const QString path = dir + QLatin1Char('/') + output;
        if (isRegularFile(path))
            QFile::remove(path);
        lock.unlock();
    }
}

// The thread on which every transcoder starts and ends. Starting a program and hearing of its
// end and of its error lines wait for the system; the window's thread waits for the user.
struct TranscoderThread
{
    QThread thread;
    QObject *object = new QObject; // lives there, for what is handed to the thread
};

TranscoderThread *g_transcoders = nullptr;

void stopTranscoderThread()
{
    g_transcoders->object->deleteLater();
    g_transcoders->thread.quit();
    g_transcoders->thread.wait();
    delete g_transcoders;
    g_transcoders = nullptr;
}

TranscoderThread *transcoders()
{
    if (!g_transcoders) {
        g_transcoders = new TranscoderThread;
        g_transcoders->thread.setObjectName(QStringLiteral("Transcoders"));
        g_transcoders->object->moveToThread(&g_transcoders->thread);
        g_transcoders->thread.start();
        // The conversions have ended their transcoders by then.
        qAddPostRoutine(stopTranscoderThread);
    }
    return g_transcoders;
}

QThread *transcoderThread()
{
    return &transcoders()->thread;
}

QObject *transcoderObject()
{
    return transcoders()->object;
}

} // namespace

// What the window's thread and the transcoders' thread share of one run. The process is made
// on the window's thread and then belongs to the transcoders' thread, which alone touches it,
// and lets it go when it has ended or failed to start.
struct Conversion::Run
{
    // On the transcoders' thread. Keeps the transcoder's last error line; its error channel
    // holds nothing else, since it runs with "-loglevel error".
    void readErrors(bool ended)
    {
        if (!process)
            return;
        process->setReadChannel(QProcess::StandardError);
        QList<QByteArray> lines;
        while (process->canReadLine())
            lines.append(process->readLine());
        if (ended)
            lines.append(process->readAll());
        QString last;
        for (const QByteArray &line : std::as_const(lines)) {
            const QList<QByteArray> parts = line.split('\r');
            for (const QByteArray &part : parts) {
                const QString text = QString::fromLocal8Bit(part).trimmed();
                if (!text.isEmpty())
                    last = text;
            }
        }
        if (!last.isEmpty()) {
            const QMutexLocker locker(&mutex);
            lastError_ = last;
        }
    }
    void end(int code, QProcess::ExitStatus status)
    {
        readErrors(true);
        {
            const QMutexLocker locker(&mutex);
            ended_ = true;
            code_ = code;
            status_ = status;
        }
        letGo();
    }
    void failStart()
    {
        {
            const QMutexLocker locker(&mutex);
            startError_ = process->errorString();
        }
        letGo();
    }
    void letGo()
    {
        process->deleteLater();
        process = nullptr;
    }

    // On either thread.
    QString lastError() const
    {
        const QMutexLocker locker(&mutex);
        return lastError_;
    }
    QString startError() const
    {
        const QMutexLocker locker(&mutex);
        return startError_;
    }
    bool ended(int *code, QProcess::ExitStatus *status) const
    {
        const QMutexLocker locker(&mutex);
        *code = code_;
        *status = status_;
        return ended_;
    }

    QProcess *process = nullptr; // until it has ended or failed to start
    mutable QMutex mutex;
    QString lastError_;
    QString startError_;
    bool ended_ = false;
    int code_ = 0;
    QProcess::ExitStatus status_ = QProcess::NormalExit;
};

Conversion::Conversion(QObject *parent) : QObject(parent) { }

Conversion::~Conversion()
{
    if (const std::shared_ptr<Run> run = std::exchange(run_, nullptr))
        stopRun(run);
    removeOutput();
}

QString Conversion::program()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ffmpeg.exe");
#else
    return QStringLiteral("ffmpeg");
#endif
}

QStringList Conversion::arguments(const QString &input, const QString &output)
{
    // -xerror turns an error while writing (a full disk) into a failing exit code.
    return {QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-xerror"),
            QStringLiteral("-y"),
            QStringLiteral("-format_whitelist"),
            QLatin1String(kInputFormats),
            QStringLiteral("-i"),
            input,
            QStringLiteral("-ab"),
            QStringLiteral("320000"),
            QStringLiteral("-f"),
            QStringLiteral("mp3"),
            output};
}

// A lock that a tryLock takes was held by a program that has ended (or by none): the output
// beside it is that program's leftover. A file of the user's of the same name has no lock.
// The listing grows with the directory, a user's music folder, so a thread of the pool
// does it; an output that this program is making has its lock taken before the file is
// created, and a lock held by a running program is never taken.
void Conversion::removeLeftovers(const QString &dir)
{
    if (!waitingSweeps().insert(dir))
        return;
    QThreadPool::globalInstance()->start([dir] {
        waitingSweeps().remove(dir);
        sweep(dir);
    });
}

// A hidden output with its lock held, or why none was made. The output goes, and then its
// lock, with this record unless a conversion adopted them: one made for a conversion that
// moved on meanwhile leaves nothing behind.
struct Conversion::MadeOutput
{
    MadeOutput() = default;
    Q_DISABLE_COPY_MOVE(MadeOutput)
    ~MadeOutput()
    {
        if (lock)
            QFile::remove(path);
    }

    QString path;
    std::unique_ptr<QLockFile> lock;
    bool folderMissing = false;
    QString reason;
};

// Creates the output as QTemporaryFile does, under a name that no file had, with its lock
// taken first, so that no moment passes in which the output stands there without it.
// Touches nothing but the files, so that any thread may run it.
void Conversion::makeOutput(const QString &dir, MadeOutput *made)
{
    for (int i = 0; i < kMaxOutputNameTries; ++i) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(kOutputPrefix) + randomName()
            + QLatin1String(kMp3Ending);
        QFile file(path);
        const QString lockPath = path + QLatin1String(kLockEnding);
        auto lock = std::make_unique<QLockFile>(lockPath);
        lock->setStaleLockTime(0);
        if (present(path))
            continue;
        if (!lock->tryLock(0)) {
            if (lock->error() == QLockFile::LockFailedError)
                continue;
            // The directory refuses new files: the file's own error says why.
            if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                made->reason = file.errorString();
                return;
            }
            file.remove();
            made->reason = QCoreApplication::translate("DownloadItem", "Cannot lock %1")
                               .arg(QDir::toNativeSeparators(path));
            return;
        }
        locksMadeHere().insert(lockPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            made->path = path;
            made->lock = std::move(lock);
            return;
        }
        if (!present(path)) {
            made->reason = file.errorString();
            return;
        }
    }
    made->reason = QCoreApplication::translate("DownloadItem", "No free name for a temporary file");
}

bool Conversion::createOutput(const QString &dir, QString *reason)
{
    removeOutput();
    MadeOutput made;
    makeOutput(dir, &made);
    if (!made.lock) {
        *reason = made.reason;
        return false;
    }
    adopt(&made);
    return true;
}

void Conversion::createOutputInBackground(const QString &dir)
{
    removeOutput();
    auto promise = std::make_shared<QPromise<std::shared_ptr<MadeOutput>>>();
    pendingOutput_ = new QFutureWatcher<std::shared_ptr<MadeOutput>>(this);
    QFutureWatcher<std::shared_ptr<MadeOutput>> *watcher = pendingOutput_;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, dir] {
        const std::shared_ptr<MadeOutput> made = watcher->result();
        pendingOutput_ = nullptr;
        watcher->deleteLater();
        OutputOutcome outcome;
        outcome.dir = dir;
        outcome.ok = made->lock != nullptr;
        outcome.folderMissing = made->folderMissing;
        outcome.reason = made->reason;
        if (outcome.ok)
            adopt(made.get());
        emit outputCreated(outcome);
    });
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, dir] {
        auto made = std::make_shared<MadeOutput>();
        if (!QDir().mkpath(dir))
            made->folderMissing = true;
        else
            makeOutput(dir, made.get());
        promise->addResult(std::move(made));
        promise->finish();
    });
}

qint64 Conversion::outputSize() const
{
    return ownsOutput_ ? QFileInfo(output_).size() : -1;
}

void Conversion::removeOutput()
{
    dropPendingOutput();
    if (ownsOutput_ && (QFile::remove(output_) || !present(output_)))
        ownsOutput_ = false;
    // Removing the lock waits for the user's disk, as making it did, so a thread of the pool
    // lets it go; no sweep of this program tries it meanwhile.
    if (!ownsOutput_ && outputLock_) {
        QLockFile *lock = outputLock_;
        outputLock_ = nullptr;
        QThreadPool::globalInstance()->start([lock] { delete lock; });
    }
}

void Conversion::adopt(MadeOutput *made)
{
    output_ = made->path;
    ownsOutput_ = true;
    outputLock_ = made->lock.release();
}

// What the dropped making creates is removed with its record, on whichever thread lets it go
// last.
void Conversion::dropPendingOutput()
{
    delete pendingOutput_;
    pendingOutput_ = nullptr;
}

void Conversion::start(const QString &input)
{
    lastError_.clear();
    const auto run = std::make_shared<Run>();
    run_ = run;
    auto *process = new QProcess;
    run->process = process;
    // The program as PATH names it now, before the thread gets to it.
    const QString found = QStandardPaths::findExecutable(program());
    const QString path = found.isEmpty() ? program() : found;

    // On the transcoders' thread, before the window hears of it: the error lines are kept,
    // and an ended process lets go of its object.
    connect(process, &QProcess::readyReadStandardError, process, [run] { run->readErrors(false); });
    connect(process, &QProcess::finished, process,
            [run](int code, QProcess::ExitStatus status) { run->end(code, status); });
    connect(process, &QProcess::errorOccurred, process, [run](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            run->failStart();
    });
    // On the window's thread. A run that was killed or replaced meanwhile is no longer heard.
    connect(process, &QProcess::finished, this, [this, run](int code, QProcess::ExitStatus status) {
        if (run != run_)
            return;
        run_.reset();
        lastError_ = run->lastError();
        emit ended(code, status);
    });
    connect(process, &QProcess::errorOccurred, this, [this, run](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || run != run_)
            return;
        run_.reset();
        emit failedToStart(run->startError());
    });

    process->moveToThread(transcoderThread());
    const QStringList arguments = Conversion::arguments(input, output_);
    QMetaObject::invokeMethod(process, [process, path, arguments] {
        process->start(path, arguments, QIODevice::ReadWrite);
    });
}

// A transcoder that failed to start has no end to report, and its failure is no longer heard.
void Conversion::kill()
{
    const std::shared_ptr<Run> run = std::exchange(run_, nullptr);
    if (!run)
        return;
    stopRun(run);
    lastError_ = run->lastError();
    int code = 0;
    QProcess::ExitStatus status = QProcess::NormalExit;
    if (run->ended(&code, &status))
        emit ended(code, status);
}

QString Conversion::withLastError(const QString &text) const
{
    return lastError_.isEmpty()
        ? text
        : QCoreApplication::translate("DownloadItem", "%1: %2").arg(text, lastError_);
}

Move Conversion::moveTo(const QString &target, QString *reason)
{
    const Move move = moveWithoutReplacing(output_, target, reason);
    if (move == Move::Done) {
        ownsOutput_ = false;
        removeOutput();
    }
    return move;
}

// Closing the process kills the transcoder and waits for its end, on the thread that owns the
// process; the window's thread waits for that, as it waited for a close of its own.
void Conversion::stopRun(const std::shared_ptr<Run> &run)
{
    const auto close = [run] {
        if (run->process)
            run->process->close();
    };
    if (transcoderThread()->isRunning())
        QMetaObject::invokeMethod(transcoderObject(), close, Qt::BlockingQueuedConnection);
    else
        close();
}
