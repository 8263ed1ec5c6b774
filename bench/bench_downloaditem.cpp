// One download row fetching a 1 GiB stream from tandrel-localsite over loopback, against
// curl and Qt's own reply fetching the same address through the same proxy in the same
// run. Prints the throughput of the row, of `curl -o FILE` (FILE in the directory of the
// row's temporary file), of `curl -o /dev/null` and of a bare Qt reply loop, the ratios
// row/curl-file and row/bare-Qt of every round with their median and spread, the row's peak
// memory above idle in every round and its progress updates per second. It prints figures
// and never judges them.
//
//   bench_downloaditem [--localsite PATH] [--bytes N] [--rounds N] [--tmp DIR]
//
// The four take turns for a few rounds, and the spread of the rounds shows how much the
// shared machine moved the figures. The row's clock stops when its transfer ends (its text turns to
// "Converting..."), before the conversion and before any file is removed. The row's
// temporary files go to DIR (default: /dev/shm when it exists), so that the disk's speed
// is not measured. The transcoder is replaced by a stand-in that writes a few bytes and
// exits at once, so that the row finishes without converting a stream of 37 hours.

#include "benchsupport.h"
#include "downloads/downloaditem.h"
#include "localsiteprocess.h"
#include "net/sharednetworkmanager.h"
#include "site/video.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 kDefaultBytes = 1024LL * 1024 * 1024;
constexpr int kDefaultRounds = 5;
constexpr double kTargetRowToCurlFile = 1.3;
constexpr double kMaxGrowthMB = 32;
constexpr qint64 kSecondNs = 1000000000;
const char kBench[] = "bench_downloaditem";
const char kVideoId[] = "benchStream";
const char kConverting[] = "Converting...";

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

RowRun runRow(Video *video)
{
    RowRun run;
    BenchSupport::MemoryPeak memory;
    memory.start();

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
    BenchSupport::waitUntil(transferEnded);
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.peakGrowth = memory.growth();
    run.transferred = row->infoText() == QLatin1String(kConverting) || row->isFinished();
    run.text = row->infoText();
    run.bytes = row->bytesReceived();
    run.updates = int(updatesNs.size());
    run.busiestSecond = busiestSecond(updatesNs);

    BenchSupport::waitUntil([row] { return row->isFinished() || !row->isRunning(); });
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
    QTimer::singleShot(BenchSupport::kTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    reply->deleteLater();
    return received / seconds / 1e6;
}

// MB/s of curl fetching `url` into `output`; 0 when curl fails or falls short.
double curlRate(const QString &proxy, const QUrl &url, const QString &output, qint64 bytes)
{
    QElapsedTimer clock;
    clock.start();
    if (BenchSupport::curl(proxy, url, output) != bytes)
        return 0;
    return bytes / (clock.nsecsElapsed() / 1e9) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (!BenchSupport::prepareEnvironment(kBench))
        return BenchSupport::fail(QStringLiteral("cannot create a private directory"));
    const QHash<QByteArray, QString> options = BenchSupport::options(argc, argv);
    const qint64 bytes = options.value("--bytes", QString::number(kDefaultBytes)).toLongLong();
    const int rounds = BenchSupport::count(options, "--rounds", kDefaultRounds);
    QString error;
    if (!BenchSupport::useFastTemporaryDir(options, &error))
        return BenchSupport::fail(error);
    QApplication app(argc, argv);

    LocalSiteProcess server;
    Video video;
    if (!BenchSupport::serveVideo(&server, options.value("--localsite"),
                                  LocalSiteProcess::catalogVideo(QLatin1String(kVideoId),
                                                                 QStringLiteral("Benchmark stream"),
                                                                 bytes),
                                  &video, &error))
        return BenchSupport::fail(error);
    const QString proxy = server.proxy();
    const QUrl stream = video.streamUrl();
    if (!BenchSupport::installStandInTranscoder())
        return BenchSupport::fail(QStringLiteral("cannot write the stand-in transcoder"));

    // curl's file goes where the row's temporary file goes.
    const QString rowDirectory = DownloadItem::temporaryDirectory();
    if (!BenchSupport::makePrivateDir(rowDirectory))
        return BenchSupport::fail("cannot create " + rowDirectory);
    const QString curlFile = rowDirectory + "/curl-output";
    // The stream's length, from a first transfer that is not counted.
    const qint64 streamBytes = BenchSupport::curl(proxy, stream, QStringLiteral("/dev/null"));
    if (streamBytes < 0)
        return BenchSupport::fail(QStringLiteral("curl failed"));

    QList<double> rowRates;
    QList<double> curlFileRates;
    QList<double> curlNullRates;
    QList<double> bareRates;
    QList<double> toCurlFile;
    QList<double> toBare;
    QList<double> growthsMB;
    qint64 worstGrowth = 0;
    int worstSecond = 0;
    for (int round = 1; round <= rounds; ++round) {
        const double curlNull = curlRate(proxy, stream, QStringLiteral("/dev/null"), streamBytes);
        const double curlFileRate = curlRate(proxy, stream, curlFile, streamBytes);
        QFile::remove(curlFile);
        if (curlNull <= 0 || curlFileRate <= 0)
            return BenchSupport::fail(QStringLiteral("curl failed"));
        const double bareRate = bareReplyRate(stream, DownloadItem::kReadBufferSize);
        const RowRun run = runRow(video.duplicate());
        if (!run.transferred || run.bytes != streamBytes)
            return BenchSupport::fail("the row did not transfer the stream: " + run.text);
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
        toCurlFile.append(rowRate / curlFileRate);
        toBare.append(rowRate / bareRate);
        growthsMB.append(run.peakGrowth / 1e6);
        worstGrowth = std::max(worstGrowth, run.peakGrowth);
        worstSecond = std::max(worstSecond, run.busiestSecond);
    }

    const double row = BenchSupport::median(rowRates);
    const double curlFileMedian = BenchSupport::median(curlFileRates);
    const double bare = BenchSupport::median(bareRates);
    std::printf("stream: %lld bytes; the row's temporary file and curl's file in %s\n",
                static_cast<long long>(streamBytes), qPrintable(rowDirectory));
    std::printf("medians of %d rounds, MB/s:\n", rounds);
    std::printf("  row:               %.1f\n", row);
    std::printf("  curl -o file:      %.1f\n", curlFileMedian);
    std::printf("  curl -o /dev/null: %.1f\n", BenchSupport::median(curlNullRates));
    std::printf("  bare Qt reply:     %.1f\n", bare);
    // The ratios of each round, whose two sides ran one after the other, spread less than
    // the ratio of two medians taken from different rounds.
    std::printf("row / curl -o file, per round: %s (target at least %.2f)\n",
                qPrintable(BenchSupport::spread(toCurlFile, 2)), kTargetRowToCurlFile);
    std::printf("row / bare Qt reply, per round: %s (the limit of the row's network stack)\n",
                qPrintable(BenchSupport::spread(toBare, 2)));
    std::printf("ratios of the medians: row / curl -o file %.2f, row / bare Qt reply %.2f\n",
                row / curlFileMedian, row / bare);
    std::printf("row memory above idle at peak, per round: %s MB; at most %.1f (target at most "
                "%.0f)\n",
                qPrintable(BenchSupport::spread(growthsMB, 1)), worstGrowth / 1e6, kMaxGrowthMB);
    std::printf("progress updates: at most %d in one second\n", worstSecond);
    return 0;
}
