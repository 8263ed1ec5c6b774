// From a click to an MP3 file: one download row with the real transcoder fetching and
// converting a 4-minute stream from tandrel-localsite, from start() until its text says
// "Completed", against curl fetching the same address into a file and then ffmpeg
// converting it with the row's arguments, in the same run. Prints the medians of a few
// rounds that take turns and their ratio; it never judges them.
//
//   bench_clicktomp3 [--localsite PATH] [--seconds N] [--rounds N]

#include "benchsupport.h"
#include "downloads/downloaditem.h"
#include "localsiteprocess.h"
#include "site/video.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

constexpr int kDefaultSeconds = 240;
constexpr int kDefaultRounds = 5;
constexpr double kTargetRatio = 1.05;
const char kBench[] = "bench_clicktomp3";
const char kVideoId[] = "clickStream";
const char kTitle[] = "Four minutes";
const char kCompleted[] = "Completed";

// Seconds from start() to "Completed"; -1 when the row ends otherwise.
double runRow(Video *video, QString *text)
{
    auto *row = new DownloadItem(video, nullptr);
    QElapsedTimer clock;
    clock.start();
    row->start();
    BenchSupport::waitUntil([row] { return row->isFinished() || !row->isRunning(); });
    const double seconds = clock.nsecsElapsed() / 1e9;
    *text = row->infoText();
    const bool completed = row->isFinished() && *text == QLatin1String(kCompleted);
    delete row;
    return completed ? seconds : -1;
}

// Seconds for curl into `input`, then the transcoder from `input` to `output` with the
// row's arguments; -1 when either fails.
double runCurlThenTranscoder(const QString &proxy, const QUrl &url, const QString &input,
                             const QString &output)
{
    QElapsedTimer clock;
    clock.start();
    if (BenchSupport::curl(proxy, url, input) < 0)
        return -1;
    if (!BenchSupport::run(DownloadItem::transcoderProgram(),
                           DownloadItem::transcoderArguments(input, output)))
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    if (!BenchSupport::prepareEnvironment(kBench))
        return BenchSupport::fail(QStringLiteral("cannot create a private directory"));
    BenchSupport::setTemporaryDir(BenchSupport::root() + "/tmp");
    const QHash<QByteArray, QString> options = BenchSupport::options(argc, argv);
    const int seconds = BenchSupport::count(options, "--seconds", kDefaultSeconds);
    const int rounds = BenchSupport::count(options, "--rounds", kDefaultRounds);
    QApplication app(argc, argv);

    const qint64 streamBytes = LocalSiteProcess::streamBytes(seconds);
    LocalSiteProcess server;
    Video video;
    QString error;
    if (!BenchSupport::serveVideo(&server, options.value("--localsite"),
                                  LocalSiteProcess::catalogVideo(
                                      QLatin1String(kVideoId), QLatin1String(kTitle), streamBytes),
                                  &video, &error))
        return BenchSupport::fail(error);
    const QString proxy = server.proxy();
    const QUrl stream = video.streamUrl();

    // curl's file goes where the row's temporary file goes, its MP3 beside the row's.
    const QString rowDirectory = DownloadItem::temporaryDirectory();
    if (!BenchSupport::makePrivateDir(rowDirectory))
        return BenchSupport::fail("cannot create " + rowDirectory);
    const QString downloads = BenchSupport::downloadsDir();
    const QString curlInput = rowDirectory + "/curl-input";
    const QString curlOutput = downloads + "/curl-output.mp3";
    const QString rowOutput = downloads + '/' + QLatin1String(kTitle) + ".mp3";

    QList<double> rowTimes;
    QList<double> toolTimes;
    for (int round = 1; round <= rounds; ++round) {
        const double tools = runCurlThenTranscoder(proxy, stream, curlInput, curlOutput);
        QFile::remove(curlInput);
        QFile::remove(curlOutput);
        if (tools < 0)
            return BenchSupport::fail(QStringLiteral("curl or the transcoder failed"));
        QString text;
        const double row = runRow(video.duplicate(), &text);
        if (row < 0)
            return BenchSupport::fail("the row did not complete: " + text);
        QFile::remove(rowOutput);
        std::printf("round %d: row %.3f s, curl then %s %.3f s\n", round, row,
                    qPrintable(DownloadItem::transcoderProgram()), tools);
        std::fflush(stdout);
        rowTimes.append(row);
        toolTimes.append(tools);
    }

    const double row = BenchSupport::median(rowTimes);
    const double tools = BenchSupport::median(toolTimes);
    std::printf("stream of %d seconds (%lld bytes), medians of %d rounds:\n", seconds,
                static_cast<long long>(streamBytes), rounds);
    std::printf("  row, start() to \"Completed\": %.3f s\n", row);
    std::printf("  curl then %s:            %.3f s\n",
                qPrintable(DownloadItem::transcoderProgram()), tools);
    std::printf("row / (curl + %s): %.3f (target at most %.2f)\n",
                qPrintable(DownloadItem::transcoderProgram()), row / tools, kTargetRatio);
    return 0;
}
