#include "downloadfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// The texts are the row's, and translated in its context.
namespace DownloadFiles {

namespace {

const char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kRandomNameLength = 6;

} // namespace

QString sanitised(QString name)
{
    name.remove(QLatin1Char('/'));
    name.remove(QLatin1Char('\\'));
    for (const QChar c : QStringLiteral(":*?\"<>|"))
        name.remove(c);
    // Control characters: a NUL would end the path where the system reads it, and the others
    // have no place in a file name.
    name.removeIf([](QChar c) {
        const char16_t unit = c.unicode();
        return unit <= 0x1f || (unit >= 0x7f && unit <= 0x9f);
    });
    return name;
}

bool isUsableName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

qsizetype utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

QString shortened(const QString &name, qsizetype reservedBytes)
{
    const qsizetype room = kMaxFileNameBytes - reservedBytes;
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < name.size()) {
        const bool pair =
            name.at(i).isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate();
        const char16_t unit = name.at(i).unicode();
        const qsizetype width = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + width > room)
            break;
        bytes += width;
        i += pair ? 2 : 1;
    }
    return name.left(i);
}

// Temporary files are appended to by a predictable name, so the directory that holds them
// must not be reachable by other local users. The program makes it with mode 0700: one
// found open to others was made by someone else, and what they may have planted in it is
// not to be trusted, so it is refused rather than repaired.
bool checkPrivateDirectory(const QString &dir, QString *reason)
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (::lstat(QFile::encodeName(dir).constData(), &info) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        *reason = QCoreApplication::translate("DownloadItem", "%1 is not a private directory")
                      .arg(QDir::toNativeSeparators(dir));
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        *reason = QCoreApplication::translate("DownloadItem", "%1 is open to other users")
                      .arg(QDir::toNativeSeparators(dir));
        return false;
    }
    return true;
#else
    Q_UNUSED(reason);
    return QFileInfo(dir).isDir();
#endif
}

bool ensurePrivateDirectory(const QString &dir, QString *reason)
{
#ifdef Q_OS_UNIX
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
#else
    if (!QDir().mkpath(dir)) {
        *reason = QCoreApplication::translate("DownloadItem", "%1 cannot be created")
                      .arg(QDir::toNativeSeparators(dir));
        return false;
    }
#endif
    return checkPrivateDirectory(dir, reason);
}

QString notRegularFile(const QString &path)
{
    return QCoreApplication::translate("DownloadItem", "%1 is not a regular file")
        .arg(QDir::toNativeSeparators(path));
}

bool plainFileOrNothing(const QString &path, QString *reason)
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        *reason = notRegularFile(path);
        return false;
    }
#else
    if (QFileInfo(path).isSymLink() || (QFileInfo::exists(path) && !QFileInfo(path).isFile())) {
        *reason = notRegularFile(path);
        return false;
    }
#endif
    return true;
}

QSet<QString> &temporaryPathsInUse()
{
    static QSet<QString> paths;
    return paths;
}

QSet<QString> &mp3PathsInUse()
{
    static QSet<QString> paths;
    return paths;
}

bool present(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString randomName()
{
    QString name;
    for (int i = 0; i < kRandomNameLength; ++i)
        name += QLatin1Char(
            kNameCharacters[QRandomGenerator::global()->bounded(int(sizeof(kNameCharacters) - 1))]);
    return name;
}

Move moveWithoutReplacing(const QString &from, const QString &to, QString *reason)
{
#ifdef Q_OS_UNIX
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE)
        == 0)
        return Move::Done;
    if (errno == EEXIST)
        return Move::Taken;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return Move::Failed;
    }
#endif
    if (::link(source.constData(), target.constData()) == 0) {
        ::unlink(source.constData());
        return Move::Done;
    }
    if (errno == EEXIST)
        return Move::Taken;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return Move::Failed;
    }
#endif
    // A file system without hard links: a file created between the check and the rename
    // would still be replaced; nothing narrower is to be had there.
    if (present(to))
        return Move::Taken;
    QFile file(from);
    if (file.rename(to))
        return Move::Done;
    *reason = file.errorString();
    return Move::Failed;
}

} // namespace DownloadFiles
