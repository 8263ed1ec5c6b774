#include "conversion.h"

#include "conversionqueue.h"
#include "core/workerthreads.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLockFile>
#include <QMutex>
#include <QPromise>
#include <QSet>
#include <QStandardPaths>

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

} // namespace

Conversion::Conversion(QObject *parent) : QObject(parent) { }

Conversion::~Conversion()
{
    stopTranscoder();
    removeOutput();
    ConversionQueue::instance()->leave(this);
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
    WorkerThreads::instance()->run([dir] {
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

// The output is made when the conversion's turn comes, so that a waiting one holds no file.
void Conversion::createOutputInBackground(const QString &dir)
{
    removeOutput();
    ConversionQueue::instance()->ask(this, [this, dir] { makeOutputInBackground(dir); });
}

bool Conversion::isWaiting() const
{
    return ConversionQueue::instance()->isWaiting(this);
}

void Conversion::makeOutputInBackground(const QString &dir)
{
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
        else
            ConversionQueue::instance()->leave(this);
        emit outputCreated(outcome);
    });
    watcher->setFuture(promise->future());
    promise->start();
    WorkerThreads::instance()->run([promise, dir] {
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
    if (!transcoder_)
        ConversionQueue::instance()->leave(this);
    if (ownsOutput_ && (QFile::remove(output_) || !present(output_)))
        ownsOutput_ = false;
    // Removing the lock waits for the user's disk, as making it did, so a thread of the pool
    // lets it go; no sweep of this program tries it meanwhile.
    if (!ownsOutput_ && outputLock_) {
        QLockFile *lock = outputLock_;
        outputLock_ = nullptr;
        WorkerThreads::instance()->run([lock] { delete lock; });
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
    stopTranscoder();
    lastError_.clear();
    // The program as PATH names it now, before the thread gets to it.
    const QString found = QStandardPaths::findExecutable(program());
    const QString path = found.isEmpty() ? program() : found;
    const QStringList arguments = Conversion::arguments(input, output_);
    QString commandLine = program();
    for (const QString &argument : arguments) {
        if (argument == input || argument == output_)
            commandLine += QStringLiteral(" \"") + argument + QLatin1Char('"');
        else
            commandLine += QLatin1Char(' ') + argument;
    }
    qDebug() << commandLine;

    auto *transcoder = new Transcoder;
    transcoder_ = transcoder;
    const quint64 run = ++runs_;
    // A run that was killed or replaced meanwhile is no longer heard.
    connect(transcoder, &Transcoder::ended, this, [this, run](const Transcoder::End &end) {
        if (run == runs_ && transcoder_)
            hear(end);
    });
    WorkerThreads::instance()->adopt(WorkerThreads::Thread::Transcoders, transcoder);
    adopted_ = transcoder->thread() != thread();
    if (!adopted_)
        transcoder->setParent(this);
    QMetaObject::invokeMethod(
        transcoder, [transcoder, path, arguments] { transcoder->start(path, arguments); });
}

// A transcoder that failed to start has no end to report, and its failure is no longer heard.
void Conversion::kill()
{
    if (!transcoder_)
        return;
    const Transcoder::End end = stopTranscoder();
    ConversionQueue::instance()->leave(this);
    lastError_ = end.lastError;
    if (end.started)
        emit ended(end.exitCode, end.exitStatus);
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

void Conversion::hear(const Transcoder::End &end)
{
    releaseTranscoder();
    ConversionQueue::instance()->leave(this);
    lastError_ = end.lastError;
    if (end.started)
        emit ended(end.exitCode, end.exitStatus);
    else
        emit failedToStart(end.startError);
}

// Killing the transcoder waits for its end, on the thread that owns the process; the window's
// thread waits for that, as it waited for a close of its own.
Transcoder::End Conversion::stopTranscoder()
{
    Transcoder::End end;
    end.started = false;
    Transcoder *transcoder = transcoder_;
    if (!transcoder)
        return end;
    if (!adopted_)
        end = transcoder->kill();
    else if (!WorkerThreads::instance()->hasEnded())
        QMetaObject::invokeMethod(
            transcoder, [transcoder] { return transcoder->kill(); }, Qt::BlockingQueuedConnection,
            &end);
    releaseTranscoder();
    return end;
}

// At the end of the threads the worker went with its thread.
void Conversion::releaseTranscoder()
{
    Transcoder *transcoder = std::exchange(transcoder_, nullptr);
    if (transcoder && (!adopted_ || !WorkerThreads::instance()->hasEnded()))
        transcoder->deleteLater();
}
