/*
 * Runs ffprobe to read a media file's duration in seconds, and compares it with an expected value,
 * allowing a 0.2-second difference.
 */
#include "mediaprobe.h"

#include <QProcess>
#include <QStringList>

namespace TestSupport {

namespace {
constexpr int kProbeTimeoutMs = 30000;
constexpr double kDurationToleranceSeconds = 0.2;
} // namespace

double mediaDuration(const QString &path)
{
    QProcess probe;
    // "csv=p=0" makes ffprobe print only the value, which is then trimmed and parsed.
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), path});
    // A timeout, or an ffprobe that never starts, gives -1.
    if (!probe.waitForFinished(kProbeTimeoutMs))
        return -1;
    bool ok = false;
    const double seconds = probe.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

bool lasts(const QString &path, double seconds)
{
    // For 5 seconds, a reading of 4.9 passes, since 0.1 < 0.2, while a failed reading of -1 is 6
    // away and fails.
    return qAbs(mediaDuration(path) - seconds) < kDurationToleranceSeconds;
}

} // namespace TestSupport
