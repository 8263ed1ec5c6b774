// From a click to an MP3 file: one download row with the real transcoder fetching and
// converting a 4-minute stream from tandrel-localsite, from start() until its text says
// "Completed", against curl fetching the same address into a file and then ffmpeg
// converting it with the row's arguments, in the same run. Prints the medians of a few
// rounds that take turns and their ratio; it never judges them.
//
//   bench_clicktomp3 [--localsite PATH] [--seconds N] [--rounds N]

#include "downloads/downloaditem.h"
#include "localsiteprocess.h"
#include "site/video.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kStreamBytesPerSecond = 8000;
constexpr qint64 kWavHeaderSize = 44;
constexpr int kDefaultSeconds = 240;
constexpr int kDefaultRounds = 5;
constexpr double kTargetRatio = 1.05;
constexpr int kTimeoutMs = 600000;
constexpr int kResolveTimeoutMs = 30000;
constexpr int kPollMs = 1;
const char kVideoId[] = "clickStream";
const char kTitle[] = "Four minutes";
const char kCompleted[] = "Completed";

int fail(const QString &message)
{
    std::fprintf(stderr, "bench_clicktomp3: %s\n", qPrintable(message));
    return 2;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// Seconds from start() to "Completed"; -1 when the row ends otherwise.
double runRow(Video *video, QString *text)
{
    auto *row = new DownloadItem(video, nullptr);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&loop, row] {
        if (row->isFinished() || !row->isRunning())
            loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    row->start();
    poll.start(kPollMs);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    *text = row->infoText();
    const bool completed = row->isFinished() && *text == QLatin1String(kCompleted);
    delete row;
    return completed ? seconds : -1;
}

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(kTimeoutMs) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Seconds for curl into `input`, then the transcoder from `input` to `output` with the
// row's arguments; -1 when either fails.
double runCurlThenTranscoder(const QString &proxy, const QUrl &url, const QString &input,
                             const QString &output)
{
    QElapsedTimer clock;
    clock.start();
    if (!runTool(QStringLiteral("curl"),
                 {"-s", "-S", "-f", "-x", proxy, "-o", input, url.toString(QUrl::FullyEncoded)}))
        return -1;
    if (!runTool(DownloadItem::transcoderProgram(),
                 DownloadItem::transcoderArguments(input, output)))
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    if (!root.isValid())
        return fail(QStringLiteral("cannot create a private directory"));
    QString localsite;
    int seconds = kDefaultSeconds;
    int rounds = kDefaultRounds;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (option == "--localsite")
            localsite = value;
        else if (option == "--seconds")
            seconds = std::max(1, value.toInt());
        else if (option == "--rounds")
            rounds = std::max(1, value.toInt());
    }
    for (const char *dir : {"config", "downloads", "tmp"})
        QDir(root.path()).mkpath(QLatin1String(dir));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
    qputenv("TMPDIR", QFile::encodeName(root.path() + "/tmp"));
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));

    const qint64 streamBytes = kWavHeaderSize + kStreamBytesPerSecond * seconds;
    LocalSiteProcess server;
    QString error;
    if (!server.start(localsite,
                      LocalSiteProcess::catalogVideo(QLatin1String(kVideoId), QLatin1String(kTitle),
                                                     streamBytes),
                      root.path(), &error))
        return fail(error);
    const QString proxy = server.proxy();
    qputenv("http_proxy", proxy.toUtf8());
    const QString downloads = root.path() + "/downloads";
    QSettings().setValue(QStringLiteral("downloadsLocation"), downloads);

    Video video;
    video.setTitle(QLatin1String(kTitle));
    video.setWebpage(QUrl(QStringLiteral("http://www.youtube.com/watch?v=") + kVideoId));
    {
        QEventLoop resolving;
        QObject::connect(&video, &Video::gotStreamUrl, &resolving, &QEventLoop::quit);
        QObject::connect(&video, &Video::errorStreamUrl, &resolving, &QEventLoop::quit);
        QTimer::singleShot(kResolveTimeoutMs, &resolving, &QEventLoop::quit);
        video.resolveStreamUrl();
        resolving.exec();
    }
    if (!video.streamUrl().isValid())
        return fail(QStringLiteral("the stream address was not resolved"));
    const QUrl stream = video.streamUrl();

    // curl's file goes where the row's temporary file goes, its MP3 beside the row's.
    const QString rowDirectory = DownloadItem::temporaryDirectory();
    if (!QDir().mkpath(rowDirectory))
        return fail("cannot create " + rowDirectory);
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
            return fail(QStringLiteral("curl or the transcoder failed"));
        QString text;
        const double row = runRow(video.duplicate(), &text);
        if (row < 0)
            return fail("the row did not complete: " + text);
        QFile::remove(rowOutput);
        std::printf("round %d: row %.3f s, curl then %s %.3f s\n", round, row,
                    qPrintable(DownloadItem::transcoderProgram()), tools);
        std::fflush(stdout);
        rowTimes.append(row);
        toolTimes.append(tools);
    }

    const double row = median(rowTimes);
    const double tools = median(toolTimes);
    std::printf("stream of %d seconds (%lld bytes), medians of %d rounds:\n", seconds,
                static_cast<long long>(streamBytes), rounds);
    std::printf("  row, start() to \"Completed\": %.3f s\n", row);
    std::printf("  curl then %s:            %.3f s\n",
                qPrintable(DownloadItem::transcoderProgram()), tools);
    std::printf("row / (curl + %s): %.3f (target at most %.2f)\n",
                qPrintable(DownloadItem::transcoderProgram()), row / tools, kTargetRatio);
    return 0;
}
