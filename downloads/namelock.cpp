#include "namelock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// What QLockFile writes into a lock of this process, read once from one that it made: a
// lock made here must read to other instances as theirs do.
QByteArray lockContents(const QString &dir)
{
    static const QByteArray contents = [&dir] {
        QLockFile probe(
            dir + QStringLiteral("/.probe-%1.lock").arg(QCoreApplication::applicationPid()));
        probe.setStaleLockTime(0);
        if (!probe.tryLock(0))
            return QByteArray();
        QFile file(probe.fileName());
        QByteArray read;
        if (file.open(QIODevice::ReadOnly))
            read = file.readAll();
        probe.unlock();
        return read;
    }();
    return contents;
}

} // namespace

NameLock::NameLock(const QString &path) : path_(path) { }

NameLock::~NameLock()
{
    unlock();
}

void NameLock::forget()
{
    locked_ = false;
    heldLock_.reset();
}

NameLock::Outcome NameLock::tryLock()
{
    if (locked_)
        return Outcome::Taken;
    const Outcome made = create();
    if (made != Outcome::HeldElsewhere)
        return made;
    // QLockFile takes over a lock whose program has ended; taken, it is made anew in the same
    // form. Another program that makes it in between holds it.
    QLockFile stale(path_);
    stale.setStaleLockTime(0);
    if (!stale.tryLock(0))
        return stale.error() == QLockFile::LockFailedError ? Outcome::HeldElsewhere
                                                           : Outcome::Failed;
    stale.unlock();
    return create();
}

NameLock::Outcome NameLock::create()
{
#ifdef Q_OS_UNIX
    const QByteArray contents = lockContents(QFileInfo(path_).absolutePath());
    if (contents.isEmpty())
        return Outcome::Failed;
    const QByteArray name = QFile::encodeName(path_);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? Outcome::HeldElsewhere : Outcome::Failed;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    qsizetype written = 0;
    while (ok && written < contents.size()) {
        const ssize_t count =
            ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        ok = count > 0;
        written += count > 0 ? count : 0;
    }
    ::close(fd);
    if (!ok) {
        ::unlink(name.constData());
        return Outcome::Failed;
    }
    device_ = quint64(info.st_dev);
    inode_ = quint64(info.st_ino);
    locked_ = true;
    return Outcome::Taken;
#else
    // Elsewhere Qt's own lock holds it, with its file open.
    auto lock = std::make_unique<QLockFile>(path_);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return lock->error() == QLockFile::LockFailedError ? Outcome::HeldElsewhere
                                                           : Outcome::Failed;
    heldLock_ = std::move(lock);
    locked_ = true;
    return Outcome::Taken;
#endif
}

bool NameLock::isInPlace() const
{
    if (!locked_)
        return false;
#ifdef Q_OS_UNIX
    struct stat info;
    return ::lstat(QFile::encodeName(path_).constData(), &info) == 0
        && quint64(info.st_dev) == device_ && quint64(info.st_ino) == inode_;
#else
    return QFileInfo::exists(path_);
#endif
}

void NameLock::unlock()
{
    if (!locked_)
        return;
    locked_ = false;
#ifdef Q_OS_UNIX
    // Only the file this lock made: one that replaced it is someone else's lock.
    struct stat info;
    const QByteArray name = QFile::encodeName(path_);
    if (::lstat(name.constData(), &info) == 0 && quint64(info.st_dev) == device_
        && quint64(info.st_ino) == inode_)
        ::unlink(name.constData());
#else
    heldLock_.reset();
#endif
}
