/*
 * File helpers for the tests: reading a whole file, writing one under test checks, a hexadecimal
 * SHA-1, and listing a directory once the worker pool has finished its queued work.
 */
#include "files.h"

#include "core/workerthreads.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

namespace TestSupport {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

QStringList entries(const QString &dir)
{
    // Waiting first ensures that files the pool's tasks are creating or removing appear in the
    // list as they end up.
    WorkerThreads::instance()->waitForPool();
    // Sorted by name; "." and ".." are left out.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace TestSupport
