// Many download rows at once, against the same transfers without the rows. For every N of
// --rows, N rows of the download list (the manager on a shown list view, as the program has
// it) fetch N different streams from tandrel-localsite, in turn with N plain Qt replies on
// the program's network manager writing the same streams into files, and with one
// `curl --parallel` fetching them, all through the same proxy. Prints the aggregate speed
// of each and the rows' share of it, the CPU time (and the part of it of the window's
// thread, which writes the files), the memory per row above idle and how late the event
// loop ran a timer due every 5 ms (median, 99th percentile, longest).
// Then it adds --add rows one per turn of the event loop, as the stream addresses of a
// user's clicks come in, and prints what the 100th, 1,000th and last row cost (the call,
// the turn of the loop it starts, and the window thread's CPU time in that turn, which the
// other work of a shared machine moves less), and how the rows of that run ended.
//
//   bench_rows [--localsite PATH] [--rows 1,10,50,200] [--bytes TOTAL] [--rounds N]
//              [--add N] [--tmp DIR] [--only rows|replies|curl]
//
// TOTAL bytes (default 2 GiB) are shared out over the N streams of a run. The rows' widgets
// are made before their clock starts; their clock runs from the first row's insertion into
// the list until every transfer has ended. The three take turns in every round; the medians
// of the rounds, with their spread, count. The files go
// to DIR (default /dev/shm when it exists), so that the disk's speed is not measured, and
// the transcoder is a stand-in that exits at once. --only runs one of the three (for a
// profiler; the shares then print as 0). It prints figures and never judges them.

#include "benchsupport.h"
#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "downloads/edittableview.h"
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
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kDefaultTotalBytes = 2048LL * 1024 * 1024;
constexpr qint64 kMinStreamBytes = 256 * 1024;
constexpr qint64 kAddStreamBytes = 64 * 1024;
constexpr int kDefaultRounds = 3;
constexpr int kDefaultAdds = 5000;
constexpr int kPollMs = 10;
constexpr int kAddPollMs = 100;
constexpr int kAddWindow = 50; // the rows up to the one named, whose median is printed
constexpr int kCurlMaxParallel = 300;
constexpr int kViewWidth = 781;
constexpr int kViewHeight = 400;
const int kNamedAdds[] = {100, 1000, 5000};
const char kBench[] = "bench_rows";
const char kConverting[] = "Converting...";
const char kDefaultRows[] = "1,10,50,200";

double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The CPU time of the calling thread: what the window's thread spends, whatever else the
// shared machine runs.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The CPU time of the children that have ended and been waited for.
double childCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Run
{
    bool ok = false;
    qint64 bytes = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double windowCpuSeconds = 0; // the window's thread's share of cpuSeconds
    double startMs = 0; // the rows' insertion, which starts them, in one turn of the loop
    qint64 memoryGrowth = 0;
    QList<double> lateMs;
    QString problem;

    double rate() const { return seconds > 0 ? double(bytes) / seconds / 1e6 : 0; }
};

// Everything a measured stretch of the event loop records besides its bytes.
class Measurement
{
public:
    Measurement()
    {
        memory_.start();
        lateness_.start();
        cpu_ = processCpuSeconds();
        windowCpuMs_ = threadCpuMs();
        clock_.start();
    }

    void end(Run *run)
    {
        run->seconds = double(clock_.nsecsElapsed()) / 1e9;
        run->cpuSeconds = processCpuSeconds() - cpu_;
        run->windowCpuSeconds = (threadCpuMs() - windowCpuMs_) / 1e3;
        lateness_.stop();
        run->lateMs = lateness_.lateMs();
        run->memoryGrowth = memory_.growth();
    }

private:
    BenchSupport::MemoryPeak memory_;
    BenchSupport::LoopLateness lateness_;
    double cpu_ = 0;
    double windowCpuMs_ = 0;
    QElapsedTimer clock_;
};

bool transferEnded(const DownloadItem *row)
{
    return row->isFinished() || !row->isRunning() || row->infoText() == QLatin1String(kConverting);
}

bool rowEnded(const DownloadItem *row)
{
    return row->isFinished() || !row->isRunning();
}

void clearDownloads()
{
    QDir downloads(BenchSupport::downloadsDir());
    for (const QString &name : downloads.entryList(QDir::Files))
        downloads.remove(name);
}

// Empties the list and removes what its rows left behind, so that no later run resumes.
void clearList(DownloadManager *manager)
{
    QStringList temporaries;
    for (const DownloadItem *row : manager->items())
        temporaries.append(row->temporaryFileName());
    manager->removeAllItems();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QString &file : std::as_const(temporaries))
        QFile::remove(file);
    clearDownloads();
}

struct ShownList
{
    ShownList() : manager(&view)
    {
        view.resize(kViewWidth, kViewHeight);
        view.show();
        QCoreApplication::processEvents();
    }
    ~ShownList() { clearList(&manager); }

    EditTableView view;
    DownloadManager manager;
};

Run runRows(const QList<Video *> &videos, qint64 streamBytes)
{
    Run run;
    ShownList list;
    // Making a row's widget is no part of its transfer: the add run measures it.
    QList<DownloadItem *> made;
    for (const Video *video : videos)
        made.append(new DownloadItem(video->duplicate(), nullptr));
    Measurement measurement;
    QElapsedTimer starting;
    starting.start();
    for (DownloadItem *row : std::as_const(made))
        list.manager.addItem(row);
    run.startMs = double(starting.nsecsElapsed()) / 1e6;
    const QList<DownloadItem *> &rows = list.manager.items();
    BenchSupport::waitUntil(
        [&rows] { return std::all_of(rows.begin(), rows.end(), transferEnded); }, kPollMs);
    measurement.end(&run);
    run.ok = true;
    for (const DownloadItem *row : rows) {
        run.bytes += row->bytesReceived();
        if (!row->isFinished() && row->infoText() != QLatin1String(kConverting)) {
            run.ok = false;
            run.problem = row->infoText();
        }
    }
    if (run.bytes != streamBytes * videos.size())
        run.ok = false;
    BenchSupport::waitUntil([&rows] { return std::all_of(rows.begin(), rows.end(), rowEnded); },
                            kPollMs);
    return run;
}

// One plain reply writing its stream into a file, with the row's read buffer.
struct PlainTransfer
{
    PlainTransfer(const QUrl &url, const QString &path, int *done) : file(path)
    {
        file.open(QIODevice::WriteOnly);
        reply = sharedNetworkManager()->get(QNetworkRequest(url));
        reply->setReadBufferSize(DownloadItem::kReadBufferSize);
        QObject::connect(reply, &QNetworkReply::readyRead,
                         [this] { written += file.write(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, [this, done] {
            written += file.write(reply->readAll());
            file.close();
            ++*done;
        });
    }
    ~PlainTransfer()
    {
        reply->deleteLater();
        QFile::remove(file.fileName());
    }

    QFile file;
    QNetworkReply *reply = nullptr;
    qint64 written = 0;
};

Run runReplies(const QList<QUrl> &urls, const QString &dir)
{
    Run run;
    int done = 0;
    std::vector<std::unique_ptr<PlainTransfer>> transfers;
    Measurement measurement;
    for (int i = 0; i < urls.size(); ++i)
        transfers.push_back(std::make_unique<PlainTransfer>(
            urls.at(i), dir + QStringLiteral("/reply-%1").arg(i), &done));
    BenchSupport::waitUntil([&] { return done == int(urls.size()); }, kPollMs);
    measurement.end(&run);
    run.ok = done == int(urls.size());
    for (const auto &transfer : transfers)
        run.bytes += transfer->written;
    return run;
}

Run runCurl(const QString &proxy, const QList<QUrl> &urls, const QString &dir)
{
    Run run;
    QStringList arguments {"-s",
                           "-S",
                           "-f",
                           "--parallel",
                           "--parallel-immediate",
                           "--parallel-max",
                           QString::number(std::min(int(urls.size()), kCurlMaxParallel)),
                           "-x",
                           proxy};
    QStringList files;
    for (int i = 0; i < urls.size(); ++i) {
        files.append(dir + QStringLiteral("/curl-%1").arg(i));
        arguments << "-o" << files.last() << urls.at(i).toString(QUrl::FullyEncoded);
    }
    const double cpu = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    run.ok = BenchSupport::run(QStringLiteral("curl"), arguments);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpuSeconds = childCpuSeconds() - cpu;
    for (const QString &file : std::as_const(files)) {
        run.bytes += QFileInfo(file).size();
        QFile::remove(file);
    }
    return run;
}

struct AddRun
{
    QList<double> turnMs; // from the start of one add to the start of the next
    QList<double> turnCpuMs; // the window's thread's CPU time in that stretch
    QList<double> callMs; // addItem() alone
    QList<double> lateMs;
    double endSeconds = 0;
    int finished = 0;
    int stopped = 0;
    int unended = 0;
};

AddRun runAdds(const Video *video, int count)
{
    AddRun run;
    ShownList list;
    BenchSupport::LoopLateness lateness;
    lateness.start();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    qint64 lastStart = 0;
    double lastCpuMs = 0;
    std::function<void()> step = [&] {
        const qint64 now = clock.nsecsElapsed();
        const double cpuMs = threadCpuMs();
        if (!list.manager.items().isEmpty()) {
            run.turnMs.append(double(now - lastStart) / 1e6);
            run.turnCpuMs.append(cpuMs - lastCpuMs);
        }
        if (list.manager.items().size() == count) {
            loop.quit();
            return;
        }
        lastStart = now;
        lastCpuMs = cpuMs;
        Video *copy = video->duplicate();
        copy->setTitle(QStringLiteral("Row %1").arg(list.manager.items().size() + 1));
        list.manager.addItem(new DownloadItem(copy, nullptr));
        run.callMs.append(double(clock.nsecsElapsed() - now) / 1e6);
        QTimer::singleShot(0, &loop, step);
    };
    QTimer::singleShot(0, &loop, step);
    loop.exec();
    const QList<DownloadItem *> &rows = list.manager.items();
    BenchSupport::waitUntil([&rows] { return std::all_of(rows.begin(), rows.end(), rowEnded); },
                            kAddPollMs);
    run.endSeconds = double(clock.nsecsElapsed()) / 1e9;
    lateness.stop();
    run.lateMs = lateness.lateMs();
    for (const DownloadItem *row : rows) {
        if (row->isFinished())
            ++run.finished;
        else if (!row->isRunning())
            ++run.stopped;
        else
            ++run.unended;
    }
    return run;
}

// The median of the `kAddWindow` values up to the `nth` (counted from 1).
double aroundNth(const QList<double> &values, int nth)
{
    const int from = std::max(0, nth - kAddWindow);
    return BenchSupport::median(values.mid(from, nth - from));
}

QString lateness(const QList<double> &lateMs)
{
    if (lateMs.isEmpty())
        return QStringLiteral("-");
    return QStringLiteral("%1 / %2 / %3 ms")
        .arg(BenchSupport::median(lateMs), 0, 'f', 1)
        .arg(BenchSupport::percentile(lateMs, 0.99), 0, 'f', 1)
        .arg(*std::max_element(lateMs.begin(), lateMs.end()), 0, 'f', 1);
}

struct Figures
{
    QList<double> rowRates, replyRates, curlRates, rowToReplies, rowToCurl;
    QList<double> rowCpu, replyCpu, curlCpu, rowWindowCpu, replyWindowCpu;
    QList<double> rowMemoryMB, replyMemoryMB;
    QList<double> rowLate, replyLate;
    QList<double> rowStartMs;
};

// "  what: name value, name value" with the spread of each list of values.
void printSpreads(const char *what, const QStringList &names, const QList<QList<double>> &values,
                  int decimals)
{
    QStringList parts;
    for (int i = 0; i < names.size(); ++i)
        parts.append(names.at(i) + ' ' + BenchSupport::spread(values.at(i), decimals));
    std::printf("  %s: %s\n", what, qPrintable(parts.join(QLatin1String(", "))));
}

void printFigures(int n, const Figures &f)
{
    const QStringList all {"rows", "plain Qt replies", "curl --parallel"};
    const QStringList qt {"rows", "plain Qt replies"};
    std::printf("N = %d, medians of the rounds (least to most):\n", n);
    printSpreads("aggregate MB/s", all, {f.rowRates, f.replyRates, f.curlRates}, 1);
    printSpreads("rows' share of", {"plain Qt replies", "curl --parallel"},
                 {f.rowToReplies, f.rowToCurl}, 2);
    printSpreads("CPU s", all, {f.rowCpu, f.replyCpu, f.curlCpu}, 2);
    printSpreads("CPU s of the window's thread", qt, {f.rowWindowCpu, f.replyWindowCpu}, 2);
    printSpreads("memory per row above idle, MB", qt, {f.rowMemoryMB, f.replyMemoryMB}, 2);
    printSpreads("inserting and starting the rows, ms", {"rows"}, {f.rowStartMs}, 1);
    std::printf("  event-loop lateness, all rounds (median / 99th percentile / max): rows %s, "
                "plain Qt replies %s\n",
                qPrintable(lateness(f.rowLate)), qPrintable(lateness(f.replyLate)));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (!BenchSupport::prepareEnvironment(kBench))
        return BenchSupport::fail(QStringLiteral("cannot create a private directory"));
    const QHash<QByteArray, QString> options = BenchSupport::options(argc, argv);
    QString error;
    QList<int> counts;
    for (const QString &n : options.value("--rows", QLatin1String(kDefaultRows)).split(','))
        counts.append(std::max(1, n.toInt()));
    const qint64 total = options.value("--bytes", QString::number(kDefaultTotalBytes)).toLongLong();
    const int rounds = BenchSupport::count(options, "--rounds", kDefaultRounds);
    const int adds = BenchSupport::count(options, "--add", kDefaultAdds);
    const QString only = options.value("--only");
    if (!BenchSupport::useFastTemporaryDir(options, &error))
        return BenchSupport::fail(error);
    QApplication app(argc, argv);

    // The streams of every N, and one short stream that all the added rows share.
    const int most = *std::max_element(counts.begin(), counts.end());
    QJsonArray catalog;
    for (const int n : std::as_const(counts)) {
        const qint64 bytes = std::max(kMinStreamBytes, total / n);
        for (int i = 0; i < n; ++i)
            catalog.append(LocalSiteProcess::catalogVideo(
                QStringLiteral("n%1s%2").arg(n).arg(i),
                QStringLiteral("Stream %1 of %2").arg(i + 1).arg(n), bytes));
    }
    catalog.append(LocalSiteProcess::catalogVideo(QStringLiteral("addedRows"),
                                                  QStringLiteral("Added row"), kAddStreamBytes));
    LocalSiteProcess server;
    if (!BenchSupport::serveCatalog(&server, options.value("--localsite"), catalog, &error))
        return BenchSupport::fail(error);
    if (!BenchSupport::installStandInTranscoder())
        return BenchSupport::fail(QStringLiteral("cannot write the stand-in transcoder"));
    const QString rowDirectory = DownloadItem::temporaryDirectory();
    if (!BenchSupport::makePrivateDir(rowDirectory))
        return BenchSupport::fail("cannot create " + rowDirectory);
    std::printf("files in %s; %d round(s); up to %d streams at once\n", qPrintable(rowDirectory),
                rounds, most);

    int first = 0;
    for (int c = 0; c < counts.size(); ++c) {
        const int n = counts.at(c);
        std::vector<std::unique_ptr<Video>> videos;
        QList<Video *> rowVideos;
        QList<QUrl> urls;
        for (int i = 0; i < n; ++i) {
            videos.push_back(std::make_unique<Video>());
            if (!BenchSupport::resolveVideo(catalog.at(first + i).toObject(), videos.back().get(),
                                            &error))
                return BenchSupport::fail(error);
            rowVideos.append(videos.back().get());
            urls.append(videos.back()->streamUrl());
        }
        first += n;
        // The stream's real length: the stand-in rounds it to whole seconds of sound.
        const qint64 streamBytes = LocalSiteProcess::streamBytes(
            catalog.at(first - 1).toObject().value(QLatin1String("duration")).toInt());
        std::printf("N = %d: %d streams of %lld bytes\n", n, n,
                    static_cast<long long>(streamBytes));
        std::fflush(stdout);

        Figures figures;
        for (int round = 1; round <= rounds; ++round) {
            const auto runs = [&only](const char *kind) {
                return only.isEmpty() || only == QLatin1String(kind);
            };
            const Run curl = runs("curl") ? runCurl(server.proxy(), urls, rowDirectory) : Run();
            const Run replies = runs("replies") ? runReplies(urls, rowDirectory) : Run();
            const Run rows = runs("rows") ? runRows(rowVideos, streamBytes) : Run();
            if (runs("curl") && (!curl.ok || curl.bytes != streamBytes * n))
                return BenchSupport::fail(QStringLiteral("curl failed"));
            if (runs("replies") && (!replies.ok || replies.bytes != streamBytes * n))
                return BenchSupport::fail(QStringLiteral("the plain replies fell short"));
            if (runs("rows") && !rows.ok)
                return BenchSupport::fail("the rows did not transfer their streams: "
                                          + rows.problem);
            std::printf("  round %d: rows %.1f MB/s (CPU %.2f s), plain Qt replies %.1f MB/s "
                        "(CPU %.2f s), curl %.1f MB/s (CPU %.2f s)\n",
                        round, rows.rate(), rows.cpuSeconds, replies.rate(), replies.cpuSeconds,
                        curl.rate(), curl.cpuSeconds);
            std::fflush(stdout);
            figures.rowRates.append(rows.rate());
            figures.replyRates.append(replies.rate());
            figures.curlRates.append(curl.rate());
            figures.rowToReplies.append(replies.rate() > 0 ? rows.rate() / replies.rate() : 0);
            figures.rowToCurl.append(curl.rate() > 0 ? rows.rate() / curl.rate() : 0);
            figures.rowCpu.append(rows.cpuSeconds);
            figures.replyCpu.append(replies.cpuSeconds);
            figures.curlCpu.append(curl.cpuSeconds);
            figures.rowWindowCpu.append(rows.windowCpuSeconds);
            figures.replyWindowCpu.append(replies.windowCpuSeconds);
            figures.rowMemoryMB.append(double(rows.memoryGrowth) / n / 1e6);
            figures.replyMemoryMB.append(double(replies.memoryGrowth) / n / 1e6);
            figures.rowLate.append(rows.lateMs);
            figures.rowStartMs.append(rows.startMs);
            figures.replyLate.append(replies.lateMs);
        }
        printFigures(n, figures);
    }

    Video added;
    if (!BenchSupport::resolveVideo(catalog.last().toObject(), &added, &error))
        return BenchSupport::fail(error);
    const AddRun run = runAdds(&added, adds);
    std::printf("adding %d rows, one per turn of the event loop (median of the %d rows up to "
                "the one named):\n",
                adds, kAddWindow);
    for (const int nth : kNamedAdds) {
        if (nth > adds)
            continue;
        std::printf("  row %d: %.2f ms for the turn (%.2f ms CPU of the window's thread), %.2f "
                    "ms in addItem()\n",
                    nth, aroundNth(run.turnMs, nth), aroundNth(run.turnCpuMs, nth),
                    aroundNth(run.callMs, nth));
    }
    const int firstNamed = std::min(kNamedAdds[0], adds);
    std::printf("  last row / row %d: %.2f for the turn, %.2f for its CPU time\n", firstNamed,
                aroundNth(run.turnMs, adds) / aroundNth(run.turnMs, firstNamed),
                aroundNth(run.turnCpuMs, adds) / aroundNth(run.turnCpuMs, firstNamed));
    std::printf("  event-loop lateness (median / 99th percentile / max): %s\n",
                qPrintable(lateness(run.lateMs)));
    std::printf("  all rows ended after %.1f s: %d finished, %d stopped, %d still running\n",
                run.endSeconds, run.finished, run.stopped, run.unended);
    return 0;
}
