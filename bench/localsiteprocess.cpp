/*
 * Runs the local site server as a child process for a benchmark. start() writes the catalog as
 * JSON into the work directory, launches the server with that catalog and a port file, waits for
 * the port file to appear and builds the proxy address from the port written in it. The two static
 * helpers convert between a video's duration and its stream length, so catalog entries and
 * expected byte counts agree. The destructor stops a server that is still running.
 */
#include "localsiteprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr qint64 kStreamBytesPerSecond = 8000;
constexpr qint64 kWavHeaderSize = 44;
constexpr int kStartTimeoutMs = 10000;
constexpr int kPollMs = 100;
constexpr int kStopTimeoutMs = 5000;

} // namespace

// A server that never started or has already exited is left alone; otherwise it is asked to
// terminate and given up to kStopTimeoutMs.
LocalSiteProcess::~LocalSiteProcess()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    process_.waitForFinished(kStopTimeoutMs);
}

QJsonObject LocalSiteProcess::catalogVideo(const QString &id, const QString &title,
                                           qint64 streamBytes)
{
    // Ceiling division of the bytes after the header: streamBytes(10) is 80044, which gives (80044
    // - 44 + 7999) / 8000 = 10 seconds, and one byte more gives 11, so the stream of that duration
    // is never shorter than asked.
    const qint64 seconds =
        (streamBytes - kWavHeaderSize + kStreamBytesPerSecond - 1) / kStreamBytesPerSecond;
    return {
        {"id", id},
        {"title", title},
        {"author", "bench"},
        {"duration", int(seconds)},
        {"published", "2011-03-01T12:00:00.000Z"},
        {"viewCount", 1},
        {"description", "music video"},
        {"thumbnails",
         QJsonArray {"http://i.ytimg.com/vi/a/0.jpg", "http://i.ytimg.com/vi/a/1.jpg",
                     "http://i.ytimg.com/vi/a/2.jpg"}},
        {"formats", "All"},
    };
}

qint64 LocalSiteProcess::streamBytes(int seconds)
{
    // The header plus a fixed byte rate, the inverse of the rounding in catalogVideo(): 10 seconds
    // give 44 + 80000 = 80044 bytes.
    return kWavHeaderSize + kStreamBytesPerSecond * seconds;
}

bool LocalSiteProcess::start(const QString &program, const QJsonObject &video,
                             const QString &workDir, QString *error)
{
    return start(program, QJsonArray {video}, workDir, error);
}

bool LocalSiteProcess::start(const QString &program, const QJsonArray &videos,
                             const QString &workDir, QString *error)
{
    // An empty program means the server's path relative to the benchmark's own directory.
    const QString localsite = program.isEmpty()
        ? QCoreApplication::applicationDirPath() + "/../localsite/tandrel-localsite"
        : program;
    const QString catalog = workDir + "/catalog.json";
    QFile catalogFile(catalog);
    if (!catalogFile.open(QIODevice::WriteOnly)
        || catalogFile.write(QJsonDocument(videos).toJson()) <= 0) {
        *error = "cannot write " + catalog;
        return false;
    }
    catalogFile.close();

    // The server writes its port into this file; the file's appearance is the only sign of
    // readiness that start() waits for.
    const QString portFile = workDir + "/port";
    // The server's stderr goes straight to the benchmark's own stderr.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(localsite, {"--catalog", catalog, "--port-file", portFile, "--quiet"});
    if (!process_.waitForStarted(kStartTimeoutMs)) {
        *error = QStringLiteral("cannot start %1 (give its path with --localsite)").arg(localsite);
        return false;
    }
    QElapsedTimer waiting;
    waiting.start();
    // waitForReadyRead serves as a pause of at most kPollMs between checks; if the file never
    // appears, the open below fails and start() reports it.
    while (!QFile::exists(portFile) && waiting.elapsed() < kStartTimeoutMs)
        process_.waitForReadyRead(kPollMs);
    QFile port(portFile);
    if (!port.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("tandrel-localsite did not say its port");
        return false;
    }
    // Trimming drops a trailing line break from the port number.
    proxy_ = "http://127.0.0.1:" + QString::fromLatin1(port.readAll().trimmed());
    return true;
}
