// One download row fetching a 1 GiB stream from tandrel-localsite over loopback, against
// `curl -o /dev/null` fetching the same address in the same run. Prints both throughputs,
// their ratio, the row's peak memory above idle and its progress updates per second, and
// exits non-zero when the row reaches less than 0.9 of curl, grows more than 32 MB, or
// updates its progress more than five times in one second.
//
//   bench_downloaditem [--localsite PATH] [--bytes N] [--rounds N] [--tmp DIR]
//
// curl and the row take turns for a few rounds, and the best round of each counts: the
// machine is shared, and a slow round says more about the neighbours than about either.
// The row's temporary file goes to DIR (default: /dev/shm when it exists), so that the
// disk's speed is not measured; curl writes nothing either. The transcoder is replaced by
// a stand-in that writes a few bytes and exits at once: converting a stream of 37 hours is
// not what is measured.

#include "downloads/downloaditem.h"
#include "net/sharednetworkmanager.h"
#include "site/video.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
constexpr qint64 kStreamBytesPerSecond = 8000;
constexpr qint64 kWavHeaderSize = 44;
constexpr int kDefaultRounds = 3;
constexpr qint64 kRowReadBufferSize = 1024 * 1024; // what the row gives its replies
constexpr double kMinRatio = 0.9;
constexpr double kMaxGrowthMB = 32;
constexpr int kMaxUpdatesPerSecond = 5;
constexpr int kTimeoutMs = 600000;
constexpr int kSampleMs = 10;
constexpr qint64 kSecondNs = 1000000000;
const char kVideoId[] = "benchStream";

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

bool writeCatalog(const QString &path, qint64 bytes)
{
    const qint64 seconds =
        (bytes - kWavHeaderSize + kStreamBytesPerSecond - 1) / kStreamBytesPerSecond;
    const QJsonObject video {
        {"id", kVideoId},
        {"title", "Benchmark stream"},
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
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(QJsonDocument(QJsonArray {video}).toJson()) > 0;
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

struct RowRun
{
    bool finished = false;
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

    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&loop, row] {
        if (row->isFinished() || !row->isRunning())
            loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    row->start();
    poll.start(1);
    loop.exec();
    run.seconds = clock.nsecsElapsed() / 1e9;
    sampler.stop();
    run.peakGrowth = std::max(peak, residentBytes()) - idle;
    run.finished = row->isFinished();
    run.text = row->infoText();
    run.bytes = row->bytesReceived();
    run.updates = int(updatesNs.size());
    run.busiestSecond = busiestSecond(updatesNs);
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
    QTemporaryDir temporaryRoot(temporary + "/bench-downloaditem-XXXXXX");
    if (!temporaryRoot.isValid())
        return fail("cannot create a directory in " + temporary);
    QDir(root.path()).mkpath(QStringLiteral("config"));
    QDir(root.path()).mkpath(QStringLiteral("downloads"));
    QDir(root.path()).mkpath(QStringLiteral("bin"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.path() + "/config"));
    qputenv("TMPDIR", QFile::encodeName(temporaryRoot.path()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
    if (localsite.isEmpty())
        localsite = QCoreApplication::applicationDirPath() + "/../localsite/tandrel-localsite";

    const QString catalog = root.path() + "/catalog.json";
    if (!writeCatalog(catalog, bytes))
        return fail(QStringLiteral("cannot write the catalog"));
    const QString portFile = root.path() + "/port";
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(localsite, {"--catalog", catalog, "--port-file", portFile, "--quiet"});
    if (!server.waitForStarted(10000))
        return fail(
            QStringLiteral("cannot start %1 (give its path with --localsite)").arg(localsite));
    QElapsedTimer waiting;
    waiting.start();
    while (!QFile::exists(portFile) && waiting.elapsed() < 10000)
        server.waitForReadyRead(100);
    QFile portText(portFile);
    if (!portText.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("tandrel-localsite did not say its port"));
    const QString proxy = "http://127.0.0.1:" + QString::fromLatin1(portText.readAll().trimmed());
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
        QTimer::singleShot(30000, &resolving, &QEventLoop::quit);
        video.resolveStreamUrl();
        resolving.exec();
    }
    if (!video.streamUrl().isValid())
        return fail(QStringLiteral("the stream address was not resolved"));
    const QUrl stream = video.streamUrl();

    double bestCurl = 0;
    double bestRow = 0;
    double bestBare = 0;
    qint64 curlBytes = 0;
    qint64 worstGrowth = 0;
    int worstSecond = 0;
    RowRun run;
    for (int round = 1; round <= rounds; ++round) {
        QProcess curl;
        QElapsedTimer clock;
        clock.start();
        curl.start(QStringLiteral("curl"),
                   {"-s", "-S", "-f", "-x", proxy, "-o", "/dev/null", "-w", "%{size_download}",
                    stream.toString(QUrl::FullyEncoded)});
        if (!curl.waitForFinished(kTimeoutMs) || curl.exitCode() != 0)
            return fail(QStringLiteral("curl failed"));
        const double curlSeconds = clock.nsecsElapsed() / 1e9;
        curlBytes = curl.readAllStandardOutput().trimmed().toLongLong();

        const double bareRate = bareReplyRate(stream, kRowReadBufferSize);
        run = runRow(video.duplicate());
        if (!run.finished)
            return fail("the row did not finish: " + run.text);
        const double curlRate = curlBytes / curlSeconds / 1e6;
        const double rowRate = run.bytes / run.seconds / 1e6;
        std::printf("round %d: curl %.1f MB/s, bare Qt reply %.1f MB/s, row %.1f MB/s, row "
                    "memory +%.1f MB, %d progress updates (at most %d in one second)\n",
                    round, curlRate, bareRate, rowRate, run.peakGrowth / 1e6, run.updates,
                    run.busiestSecond);
        std::fflush(stdout);
        bestCurl = std::max(bestCurl, curlRate);
        bestRow = std::max(bestRow, rowRate);
        bestBare = std::max(bestBare, bareRate);
        worstGrowth = std::max(worstGrowth, run.peakGrowth);
        worstSecond = std::max(worstSecond, run.busiestSecond);
    }

    const double ratio = bestRow / bestCurl;
    std::printf("stream: %lld bytes, row's temporary file in %s\n",
                static_cast<long long>(run.bytes), qPrintable(temporary));
    std::printf("curl:   %.1f MB/s (best of %d)\n", bestCurl, rounds);
    std::printf("bare Qt reply: %.1f MB/s (best of %d)\n", bestBare, rounds);
    std::printf("row:    %.1f MB/s (best of %d)\n", bestRow, rounds);
    std::printf("ratio:  %.2f (at least %.2f)\n", ratio, kMinRatio);
    std::printf("memory: %.1f MB above idle at peak (at most %.0f)\n", worstGrowth / 1e6,
                kMaxGrowthMB);
    std::printf("progress updates: at most %d in one second (at most %d)\n", worstSecond,
                kMaxUpdatesPerSecond);

    server.terminate();
    server.waitForFinished(5000);
    const bool ok = run.bytes == curlBytes && ratio >= kMinRatio
        && worstGrowth <= kMaxGrowthMB * 1e6 && worstSecond <= kMaxUpdatesPerSecond;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
