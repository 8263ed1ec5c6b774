#include "temporaryfile.h"

#include "core/workerthreads.h"
#include "downloadfiles.h"
#include "namelock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using DownloadFiles::checkPrivateDirectory;
using DownloadFiles::ensurePrivateDirectory;
using DownloadFiles::notRegularFile;
using DownloadFiles::plainFileOrNothing;
using DownloadFiles::shortened;
using DownloadFiles::temporaryPathsInUse;
using DownloadFiles::utf8Size;

namespace {

const char kLockEnding[] = ".lock";
// QLockFile puts a lock of its own beside a stale lock while it removes it.
const char kLongestLockEnding[] = ".lock.rmlock";
const char kRecordEnding[] = ".stream";

QString translated(const char *text)
{
    return QCoreApplication::translate("DownloadItem", text);
}

// A file's pages are freed when the last descriptor of its removed name closes, which for a
// whole stream on a memory file system takes the window's thread milliseconds. A descriptor
// taken before the removal lets a thread of the pool close it, and pay for that instead.
int holdForRelease(const QString &path)
{
#ifdef Q_OS_UNIX
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    Q_UNUSED(path);
    return -1;
#endif
}

void releaseElsewhere(int fd)
{
#ifdef Q_OS_UNIX
    if (fd >= 0)
        WorkerThreads::instance()->run([fd] { ::close(fd); });
#else
    Q_UNUSED(fd);
#endif
}

} // namespace

TemporaryFile::TemporaryFile(std::function<QString(int)> pathOf) : pathOf_(std::move(pathOf))
{
    while (temporaryPathsInUse().contains(pathOf_(suffix_)))
        ++suffix_;
    temporaryPathsInUse().insert(pathOf_(suffix_));
    file_ = new QFile(pathOf_(suffix_));
}

TemporaryFile::~TemporaryFile()
{
    temporaryPathsInUse().remove(file_->fileName());
    delete file_;
}

QString TemporaryFile::directory()
{
#ifdef Q_OS_UNIX
    // Finding the system's temporary directory resolves its links, a walk of the file system,
    // and a row asks for its directory at every step of a transfer; the answer changes only
    // with TMPDIR.
    thread_local QByteArray namedBy;
    thread_local QString found;
    const QByteArray tmpdir = qgetenv("TMPDIR");
    if (!found.isEmpty() && tmpdir == namedBy)
        return found;
    const QString temp = QDir::tempPath();
    const QString dir = temp + QStringLiteral("/tandrel-%1").arg(::geteuid());
    // One that is not there yet is looked for again.
    if (QFileInfo(temp).isDir()) {
        namedBy = tmpdir;
        found = dir;
    }
    return dir;
#else
    return QDir::tempPath() + QStringLiteral("/Tandrel");
#endif
}

// The video's identifier and the stream's format code keep the streams of videos of one
// title apart, so that a leftover is resumed only by the same stream; the identifier is
// encoded so that it holds no "." and cannot run into the format code.
QString TemporaryFile::pathFor(const QString &baseName, const QString &videoId, int formatCode,
                               int suffix)
{
    QString tail = QLatin1Char('.')
        + QString::fromLatin1(QUrl::toPercentEncoding(videoId, QByteArray(), "."))
        + QLatin1Char('.') + QString::number(formatCode);
    if (suffix > 0)
        tail += QStringLiteral("-%1").arg(suffix);
    return directory() + QLatin1Char('/')
        + shortened(baseName, utf8Size(tail) + qsizetype(qstrlen(kLongestLockEnding))) + tail;
}

QString TemporaryFile::fileName() const
{
    return file_->fileName();
}

bool TemporaryFile::isOpen() const
{
    return file_->isOpen();
}

qint64 TemporaryFile::size() const
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (::lstat(QFile::encodeName(file_->fileName()).constData(), &info) != 0)
        return -1;
    return info.st_size;
#else
    const QFileInfo info(file_->fileName());
    return info.exists() ? info.size() : -1;
#endif
}

TemporaryFile::Outcome TemporaryFile::claim()
{
    Outcome outcome;
    if (!ensurePrivateDirectory(directory(), &outcome.reason))
        return {false, outcome.reason};
    // A lock whose file went away with its directory holds nothing against anyone.
    if (lock_ && !lock_->isInPlace()) {
        lock_->forget();
        lock_.reset();
    }
    while (!lock_) {
        const QString path = pathOf_(suffix_);
        if (path == file_->fileName() || !temporaryPathsInUse().contains(path)) {
            // The lock is held for as long as the row lives, however long that is.
            auto lock = std::make_unique<NameLock>(path + QLatin1String(kLockEnding));
            const NameLock::Outcome locked = lock->tryLock();
            if (locked == NameLock::Outcome::Taken) {
                lock_ = std::move(lock);
                temporaryPathsInUse().remove(file_->fileName());
                temporaryPathsInUse().insert(path);
                file_->setFileName(path);
                identityRead_ = false;
                break;
            }
            if (locked == NameLock::Outcome::Failed)
                return {false, translated("Cannot lock %1").arg(QDir::toNativeSeparators(path))};
        }
        ++suffix_;
    }
    if (!plainFileOrNothing(file_->fileName(), &outcome.reason))
        return {false, outcome.reason};
    return outcome;
}

// Opens the file for appending. A link is never followed and only a regular file is taken:
// the lstat before keeps a FIFO from blocking the open, the checks after make sure that what
// was opened is the plain file that stands at the name.
TemporaryFile::Outcome TemporaryFile::open()
{
    Outcome outcome;
    if (!ensurePrivateDirectory(directory(), &outcome.reason))
        return {false, outcome.reason};
    const QString path = file_->fileName();
    if (!plainFileOrNothing(path, &outcome.reason))
        return {false, outcome.reason};
    if (!file_->open(QIODevice::Append | QIODevice::Unbuffered))
        return {false, file_->errorString()};
    if (!isAtItsName()) {
        file_->close();
        return {false, notRegularFile(path)};
    }
    return outcome;
}

TemporaryFile::Append TemporaryFile::append(const QByteArray &data)
{
#ifdef Q_OS_UNIX
    // One fstat a write: a file unlinked under the row, alone or with its directory, takes
    // no more of the disk.
    struct stat opened;
    if (::fstat(file_->handle(), &opened) == 0 && opened.st_nlink == 0)
        return Append::Gone;
#endif
    qint64 written = 0;
    while (written < data.size()) {
        // A write that stops short is tried again for the rest, so a failing one reports
        // its error.
        const qint64 count = file_->write(data.constData() + written, data.size() - written);
        if (count <= 0)
            return Append::Failed;
        written += count;
    }
    return Append::Done;
}

QString TemporaryFile::errorString() const
{
    return file_->errorString();
}

bool TemporaryFile::isAtItsName() const
{
#ifdef Q_OS_UNIX
    struct stat opened;
    struct stat named;
    return ::fstat(file_->handle(), &opened) == 0
        && ::lstat(QFile::encodeName(file_->fileName()).constData(), &named) == 0
        && S_ISREG(opened.st_mode) && S_ISREG(named.st_mode) && opened.st_nlink > 0
        && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
#else
    return QFileInfo::exists(file_->fileName());
#endif
}

TemporaryFile::Outcome TemporaryFile::truncate()
{
    const bool wasOpen = file_->isOpen();
    if (!wasOpen) {
        if (size() < 0)
            return {};
        const Outcome opened = open();
        if (!opened.ok)
            return opened;
    }
    const bool resized = file_->resize(0);
    const QString reason = file_->errorString();
    // A file opened for this alone is not held while the next answer is awaited.
    if (!wasOpen)
        close();
    if (!resized)
        return {false, reason};
    return {};
}

void TemporaryFile::close()
{
    if (file_->isOpen())
        file_->close();
}

void TemporaryFile::remove()
{
    close();
    QString reason;
    if (checkPrivateDirectory(directory(), &reason)) {
        const int held = holdForRelease(file_->fileName());
        file_->remove();
        QFile::remove(recordName());
        releaseElsewhere(held);
    }
    identity_ = {};
    identityRead_ = true;
    releaseLock();
}

void TemporaryFile::releaseLock()
{
    lock_.reset();
}

// The record is read once a claim has made the name the row's; a file without one was left
// by a version that kept none, and its stream is taken as the answers give it.
ContentRange::StreamIdentity TemporaryFile::identity()
{
    if (identityRead_ || !lock_)
        return identity_;
    identityRead_ = true;
    QString reason;
    QFile record(recordName());
    if (size() < 0 || !plainFileOrNothing(recordName(), &reason)
        || !record.open(QIODevice::ReadOnly))
        return identity_;
    constexpr qint64 kMaxRecordBytes = 4096;
    const QList<QByteArray> lines = record.read(kMaxRecordBytes).split('\n');
    bool ok = false;
    const qint64 total = lines.value(0).toLongLong(&ok);
    identity_ = {ok && total >= 0 ? total : -1, lines.value(1).trimmed()};
    return identity_;
}

void TemporaryFile::setIdentity(const ContentRange::StreamIdentity &identity)
{
    const bool same = identityRead_ && identity.total == identity_.total
        && identity.validator == identity_.validator;
    identityRead_ = true;
    if (same)
        return;
    identity_ = identity;
    QString reason;
    if (!checkPrivateDirectory(directory(), &reason) || !plainFileOrNothing(recordName(), &reason))
        return;
    QFile record(recordName());
    if (!identity.isKnown()) {
        record.remove();
        return;
    }
    // The validator is the server's text: one line of it, no more.
    QByteArray validator = identity.validator;
    validator.replace('\n', ' ').replace('\r', ' ');
    if (record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        record.write(QByteArray::number(identity.total) + '\n' + validator + '\n');
}

QString TemporaryFile::recordName() const
{
    return file_->fileName() + QLatin1String(kRecordEnding);
}
