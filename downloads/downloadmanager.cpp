#include "downloadmanager.h"

#include <QtMath>

namespace {
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kGiB = 1024 * kMiB;
constexpr double kSecondsPerMinute = 60;
} // namespace

QString DownloadManager::formatSize(qint64 bytes)
{
    double size = bytes;
    QString unit;
    if (bytes < kKiB) {
        unit = tr("bytes");
    } else if (bytes < kMiB) {
        size /= kKiB;
        unit = tr("kB");
    } else if (bytes < kGiB) {
        size /= kMiB;
        unit = tr("MB");
    } else {
        size /= kGiB;
        unit = tr("GB");
    }
    return QStringLiteral("%1 %2").arg(QString::number(size, 'f', 1), unit);
}

QString DownloadManager::formatTime(double seconds)
{
    if (seconds > kSecondsPerMinute)
        return tr("%n mins", "", qFloor(seconds / kSecondsPerMinute));
    return tr("%n secs", "", qFloor(seconds));
}
