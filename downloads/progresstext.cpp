/*
 * Turns a row's progress figures into label text, update timing, rate and time left. Each function
 * reads only its arguments, and DownloadManager formats the sizes.
 */
#include "progresstext.h"

#include "downloadmanager.h"

#include <QCoreApplication>

namespace {

// A report 199 ms after the last update waits; one at 200 ms is due.
constexpr qint64 kProgressIntervalMs = 199;

const char kCompleted[] = "Completed";

QString translated(const char *text)
{
    return QCoreApplication::translate("DownloadItem", text);
}

} // namespace

namespace ProgressText {

QString infoText(const Progress &progress)
{
    const qint64 total = progress.lengthKnown ? progress.total : 0;
    if (progress.finished) {
        // With no total to compare with, the whole stream is what the transfer brought.
        if (progress.received == total || total == 0)
            return QLatin1String(kCompleted);
        return translated("%1 of %2 - Download Complete")
            .arg(DownloadManager::formatSize(progress.received))
            .arg(DownloadManager::formatSize(total));
    }
    return translated("%1 of %2")
        .arg(DownloadManager::formatSize(progress.received))
        .arg(total == 0 ? translated("?") : DownloadManager::formatSize(total));
}

bool updateDue(bool updatedBefore, qint64 msecsSinceUpdate)
{
    return !updatedBefore || msecsSinceUpdate > kProgressIntervalMs;
}

double currentSpeed(bool downloading, qint64 received, qint64 msecs)
{
    if (!downloading)
        return -1;
    // A time of 0 ms counts as 1: 500 bytes then gives 500000 bytes per second.
    return received * 1000.0 / qMax<qint64>(msecs, 1);
}

double remainingTime(bool downloading, qint64 remaining, double speed)
{
    if (!downloading)
        return -1;
    // Truncates toward zero, so 300 bytes at 400 per second gives 0 and then becomes 1.
    qint64 seconds = speed > 0 ? qint64(remaining / speed) : 0;
    if (seconds == 0)
        seconds = 1;
    return seconds;
}

} // namespace ProgressText
