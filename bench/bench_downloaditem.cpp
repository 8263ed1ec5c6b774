// One download row fetching a 1 GiB stream from tandrel-localsite over loopback, against
// curl and Qt's own reply fetching the same address through the same proxy in the same
// run. Prints the throughput of the row, of `curl -o FILE` (FILE in the directory of the
// row's temporary file), of `curl -o /dev/null` and of a bare Qt reply loop, the ratios
// row/curl-file and row/bare-Qt, the row's peak memory above idle and its progress
// updates per second. It prints figures and never judges them.
//
//   bench_downloaditem [--localsite PATH] [--bytes N] [--rounds N] [--tmp DIR]
//
// The four take turns for a few rounds, and the medians of the rounds count: the machine
// is shared. The row's clock stops when its transfer ends (its text turns to
// "Converting..."), before the conversion and before any file is removed. The row's
// temporary files go to DIR (default: /dev/shm when it exists), so that the disk's speed
// is not measured. The transcoder is replaced by a stand-in that writes a few bytes and
// exits at once, so that the row finishes without converting a stream of 37 hours.

#include "downloads/downloaditem.h"
#include "localsiteprocess.h"
#include "net/sharednetworkmanager.h"
#include "site/video.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProgressBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kDefaultBytes = 1024LL * 1024 * 1024;
constexpr int kDefaultRounds = 5;
constexpr qint64 kRowReadBufferSize = 1024 * 1024; // what the row gives its replies
constexpr double kTargetRowToCurlFile = 1.3;
constexpr double kMaxGrowthMB = 32;
constexpr int kTimeoutMs = 600000;
constexpr int kResolveTimeoutMs = 30000;
constexpr int kSampleMs = 10;
constexpr int kPollMs = 1;
constexpr qint64 kSecondNs = 1000000000;
const char kVideoId[] = "benchStream";
const char kConverting[] = "Converting...";

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

bool writeStandInTranscoder(const QString &path)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)
        || script.write("#!/bin/sh\nfor last; do :; done\nprintf mp3 > \"$last\"\n") < 0)
        return false;
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int fail(const QString &message)
{
    std::fprintf(stderr, "bench_downloaditem: %s\n", qPrintable(message));
    return 2;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct RowRun
{
    bool transferred = false;
    QString text;
    qint64 bytes = 0;
    double seconds = 0;
    qint64 peakGrowth = 0;
    int busiestSecond = 0;
    int updates = 0;
};

// Most progress updates that fall into one second.
int busiestSecond(const QList<qint64> &updatesNs)
{
    int most = 0;
    for (int i = 0; i < updatesNs.size(); ++i) {
        int inWindow = 0;
        for (int j = i; j < updatesNs.size() && updatesNs.at(j) - updatesNs.at(i) < kSecondNs; ++j)
            ++inWindow;
        most = std::max(most, inWindow);
    }
    return most;
}

// Waits until `done` holds, looking at every turn of a 1 ms timer; false on a time-out.
template<typename Done>
bool waitUntil(Done done)
{
    QEventLoop loop;
    QTimer poll;
    bool held = false;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    poll.start(kPollMs);
    loop.exec();
    return held;
}

RowRun runRow(Video *video)
{
    RowRun run;
    const qint64 idle = residentBytes();
    qint64 peak = idle;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&peak] { peak = std::max(peak, residentBytes()); });
    sampler.start(kSampleMs);

    auto *row = new DownloadItem(video, nullptr);
    auto *bar = row->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QElapsedTimer clock;
    QList<qint64> updatesNs;
    // The bar moves at each progress update of a stream this size; the completion's own
    // setting of 100 is no progress update.
    QObject::connect(bar, &QProgressBar::valueChanged, [&updatesNs, &clock, row](int) {
        if (!row->isFinished())
            updatesNs.append(clock.nsecsElapsed());
    });

    const auto transferEnded = [row] {
        return row->infoText() == QLatin1String(kConverting) || !row->isRunning();
    };
    clock.start();
    row->start();
    waitUntil(transferEnded);
    run.seconds = clock.nsecsElapsed() / 1e9;
    sampler.stop();
    run.peakGrowth = std::max(peak, residentBytes()) - idle;
    run.transferred = row->infoText() == QLatin1String(kConverting) || row->isFinished();
    run.text = row->infoText();
    run.bytes = row->bytesReceived();
    run.updates = int(updatesNs.size());
    run.busiestSecond = busiestSecond(updatesNs);

    waitUntil([row] { return row->isFinished() || !row->isRunning(); });
    const QString temporary = row->temporaryFileName();
    delete row;
    QFile::remove(temporary);
    return run;
}

// Qt's own reply for the same address, read and thrown away with the read buffer the row
// uses: the most that any row on the shared network manager can reach.
double bareReplyRate(const QUrl &url, qint64 readBufferSize)
{
    QNetworkRequest request(url);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = sharedNetworkManager()->get(request);
    reply->setReadBufferSize(readBufferSize);
    qint64 received = 0;
    QObject::connect(reply, &QNetworkReply::readyRead,
                     [reply, &received] { received += reply->readAll().size(); });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    reply->deleteLater();
    return received / seconds / 1e6;
}

// MB/s of curl fetching `url` into `output`; 0 when curl fails or falls short.
double curlRate(const QString &proxy, const QUrl &url, const QString &output, qint64 bytes)
{
    QProcess curl;
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"),
               {"-s", "-S", "-f", "-x", proxy, "-o", output, "-w", "%{size_download}",
                url.toString(QUrl::FullyEncoded)});
    if (!curl.waitForFinished(kTimeoutMs) || curl.exitCode() != 0)
        return 0;
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (curl.readAllStandardOutput().trimmed().toLongLong() != bytes)
        return 0;
    return bytes / seconds / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir root;
    if (!root.isValid())
        return fail(QStringLiteral("cannot create a private directory"));
    QString localsite;
    qint64 bytes = kDefaultBytes;
    int rounds = kDefaultRounds;
    QString temporary = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm")
                                                                  : root.path() + "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        const QString value = QString::fromLocal8Bit(argv[i + 1]);
        if (option == "--localsite")
            localsite = value;
        else if (option == "--bytes")
            bytes = value.toLongLong();
        else if (option == "--rounds")
            rounds = std::max(1, value.toInt());
        else if (option == "--tmp")
            temporary = value;
    }
    QDir().mkpath(temporary);
    QTemporaryDir temporaryRoot(temporary + "/bench-downloaditem-XXXXXX");
    if (!temporaryRoot.isValid())
        return fail("cannot create a directory in " + temporary);
    QDir(root.path()).mkpath(QStringLiteral("config"));
    QDir(root.path()).mkpath(QStringLiteral("downloads"));
    QDir(root.path()).mkpath(QStringLiteral("bin"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
    qputenv("TMPDIR", QFile::encodeName(temporaryRoot.path()));
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));

    LocalSiteProcess server;
    QString error;
    if (!server.start(localsite,
                      LocalSiteProcess::catalogVideo(QLatin1String(kVideoId),
                                                     QStringLiteral("Benchmark stream"), bytes),
                      root.path(), &error))
        return fail(error);
    const QString proxy = server.proxy();
    qputenv("http_proxy", proxy.toUtf8());

    if (!writeStandInTranscoder(root.path() + "/bin/" + DownloadItem::transcoderProgram()))
        return fail(QStringLiteral("cannot write the stand-in transcoder"));
    qputenv("PATH", QFile::encodeName(root.path() + "/bin:") + qgetenv("PATH"));
    QSettings().setValue(QStringLiteral("downloadsLocation"), QString(root.path() + "/downloads"));

    Video video;
    video.setTitle(QStringLiteral("Benchmark stream"));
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

    // curl's file goes where the row's temporary file goes.
    const QString rowDirectory = DownloadItem::temporaryDirectory();
    if (!QDir().mkpath(rowDirectory))
        return fail("cannot create " + rowDirectory);
    const QString curlFile = rowDirectory + "/curl-output";
    qint64 streamBytes = 0;
    {
        // The stream's length, from a first transfer that is not counted.
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {"-s", "-S", "-f", "-x", proxy, "-o", "/dev/null", "-w", "%{size_download}",
                    stream.toString(QUrl::FullyEncoded)});
        if (!curl.waitForFinished(kTimeoutMs) || curl.exitCode() != 0)
            return fail(QStringLiteral("curl failed"));
        streamBytes = curl.readAllStandardOutput().trimmed().toLongLong();
    }

    QList<double> rowRates;
    QList<double> curlFileRates;
    QList<double> curlNullRates;
    QList<double> bareRates;
    qint64 worstGrowth = 0;
    int worstSecond = 0;
    for (int round = 1; round <= rounds; ++round) {
        const double curlNull = curlRate(proxy, stream, QStringLiteral("/dev/null"), streamBytes);
        const double curlFileRate = curlRate(proxy, stream, curlFile, streamBytes);
        QFile::remove(curlFile);
        if (curlNull <= 0 || curlFileRate <= 0)
            return fail(QStringLiteral("curl failed"));
        const double bareRate = bareReplyRate(stream, kRowReadBufferSize);
        const RowRun run = runRow(video.duplicate());
        if (!run.transferred || run.bytes != streamBytes)
            return fail("the row did not transfer the stream: " + run.text);
        const double rowRate = run.bytes / run.seconds / 1e6;
        std::printf("round %d: row %.1f MB/s, curl -o file %.1f MB/s, curl -o /dev/null %.1f "
                    "MB/s, bare Qt reply %.1f MB/s, row memory +%.1f MB, %d progress updates "
                    "(at most %d in one second)\n",
                    round, rowRate, curlFileRate, curlNull, bareRate, run.peakGrowth / 1e6,
                    run.updates, run.busiestSecond);
        std::fflush(stdout);
        rowRates.append(rowRate);
        curlFileRates.append(curlFileRate);
        curlNullRates.append(curlNull);
        bareRates.append(bareRate);
        worstGrowth = std::max(worstGrowth, run.peakGrowth);
        worstSecond = std::max(worstSecond, run.busiestSecond);
    }

    const double row = median(rowRates);
    const double curlFileMedian = median(curlFileRates);
    const double bare = median(bareRates);
    std::printf("stream: %lld bytes; the row's temporary file and curl's file in %s\n",
                static_cast<long long>(streamBytes), qPrintable(rowDirectory));
    std::printf("medians of %d rounds, MB/s:\n", rounds);
    std::printf("  row:               %.1f\n", row);
    std::printf("  curl -o file:      %.1f\n", curlFileMedian);
    std::printf("  curl -o /dev/null: %.1f\n", median(curlNullRates));
    std::printf("  bare Qt reply:     %.1f\n", bare);
    std::printf("row / curl -o file: %.2f (target at least %.2f)\n", row / curlFileMedian,
                kTargetRowToCurlFile);
    std::printf("row / bare Qt reply: %.2f\n", row / bare);
    std::printf("row memory: %.1f MB above idle at peak (target at most %.0f)\n", worstGrowth / 1e6,
                kMaxGrowthMB);
    std::printf("progress updates: at most %d in one second\n", worstSecond);
    return 0;
}
