// Many download rows at once, from the first click on. For every stream size of --sizes and
// every N of --rows, N rows are added to the download list (the manager on a shown list view,
// as the program has it) the way clicks add them: one DownloadManager::add() a turn of the
// event loop, each with a video copy that the manager resolves and turns into its row. Their
// clock starts at the first add and runs until every transfer has ended. In turn, N plain Qt
// replies on the program's network manager write the same streams into files, and one
// `curl --parallel` fetches them, all through the same stand-in site (a process of its own)
// as the proxy. For each it prints the aggregate speed and the rows' share of the others',
// how late the event loop ran a timer due every 5 ms (median, 99th percentile, longest; and
// the same less the window thread's waits for a processor, which a loaded machine adds), the
// window thread's CPU time per row (in add(); from the first add until every row has had its
// first byte, alone and above the plain replies' time until theirs; and the whole run's above
// the plain replies'), and the open files at the peak. Then it fills the list with --clear
// finished rows, added as clicks add them, and times "Clear list" until the rows are gone,
// with the event loop's lateness.
//
//   bench_rows [--localsite PATH] [--sizes 1,12] [--rows 1,10,200,1000] [--rounds 5]
//              [--limited 1000] [--clear 5000,10000] [--only rows|replies|curl] [--tmp DIR]
//
// Sizes are in MiB. --limited names the N that are run once more in a child of the benchmark
// whose soft and hard limit of open files are both 1,024 ("none": no child). --clear "none"
// leaves out the clearing. The rounds take the three in turn; the medians of the rounds,
// with their range, count. The files go to DIR (default /dev/shm when it exists), so that the
// disk's speed is not measured, and the transcoder is a stand-in that exits at once. --only
// runs one of the three (for a profiler; the shares then print as 0). The program raises its
// soft limit of open files to the hard one at its start, and so does the benchmark. It prints
// figures and never judges them.

#include "benchsupport.h"
#include "core/openfilelimit.h"
#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "downloads/downloadmodel.h"
#include "downloads/edittableview.h"
#include "localsiteprocess.h"
#include "net/sharednetworkmanager.h"
#include "site/video.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kClearStreamBytes = 64 * 1024;
constexpr qint64 kMostKeptBytes = 2048 * kMiB;
constexpr int kDefaultRounds = 5;
constexpr int kPollMs = 10;
constexpr int kFileSampleMs = 50;
constexpr int kCurlMaxParallel = 300;
constexpr int kViewWidth = 781;
constexpr int kViewHeight = 400;
constexpr rlim_t kLimitedFiles = 1024;
const char kBench[] = "bench_rows";
const char kConverting[] = "Converting...";
const char kDefaultSizes[] = "1,12";
const char kDefaultRows[] = "1,10,200,1000";
const char kDefaultLimited[] = "1000";
const char kDefaultClear[] = "5000,10000";
const char kNone[] = "none";
const char kWatchPage[] = "http://www.youtube.com/watch?v=";

// The CPU time of the calling thread: what the window's thread spends, whatever else the
// shared machine runs.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

int openFiles()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    int count = -3; // ".", ".." and the directory's own
    while (::readdir(dir))
        ++count;
    ::closedir(dir);
    return count;
}

QList<int> numbers(const QString &list, const char *fallback)
{
    QList<int> values;
    if (list == QLatin1String(kNone))
        return values;
    for (const QString &n : (list.isEmpty() ? QString::fromLatin1(fallback) : list).split(','))
        values.append(std::max(1, n.toInt()));
    return values;
}

// The most files open at once while the event loop runs.
class OpenFilePeak final
{
public:
    OpenFilePeak()
    {
        QObject::connect(&sampler_, &QTimer::timeout, [this] { sample(); });
        sample();
        sampler_.start(kFileSampleMs);
    }
    int peak() const { return peak_; }
    void sample() { peak_ = std::max(peak_, openFiles()); }

private:
    QTimer sampler_;
    int peak_ = 0;
};

struct Run
{
    bool ok = false;
    qint64 bytes = 0;
    double seconds = 0;
    double windowCpuMs = 0;
    double addCpuMs = 0; // in add(), all rows
    double toFirstBytesCpuMs = 0; // from the start until every transfer has had its first byte
    int peakFiles = 0;
    QList<double> lateMs;
    QList<double> ranLateMs; // less the waits for a processor
    QString problem;

    double rate() const { return seconds > 0 ? double(bytes) / seconds / 1e6 : 0; }
};

// What a measured stretch of the event loop records besides its bytes.
class Measurement
{
public:
    Measurement()
    {
        lateness_.start();
        windowCpuMs_ = threadCpuMs();
        clock_.start();
    }

    // The window thread's time so far, once every one of `n` transfers has had its first byte.
    void firstByte(Run *run, int n)
    {
        if (++firstBytes_ == n)
            run->toFirstBytesCpuMs = threadCpuMs() - windowCpuMs_;
    }

    void end(Run *run)
    {
        run->seconds = double(clock_.nsecsElapsed()) / 1e9;
        run->windowCpuMs = threadCpuMs() - windowCpuMs_;
        lateness_.stop();
        run->lateMs = lateness_.lateMs();
        run->ranLateMs = lateness_.ranLateMs();
        files_.sample();
        run->peakFiles = files_.peak();
    }

private:
    BenchSupport::LoopLateness lateness_;
    OpenFilePeak files_;
    double windowCpuMs_ = 0;
    int firstBytes_ = 0;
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

// The video copy that a results row's download button hands to the manager.
Video *clickedVideo(const QJsonObject &entry, const QString &title)
{
    auto *video = new Video;
    video->setTitle(title);
    video->setDuration(entry.value(QLatin1String("duration")).toInt());
    video->setWebpage(QUrl(kWatchPage + entry.value(QLatin1String("id")).toString()));
    return video;
}

// Adds a row for every entry of `entries`, one add() a turn of the event loop as clicks
// come, and counts the window thread's time in add(). `titles` are the rows' titles.
class Clicks final
{
public:
    Clicks(DownloadManager *manager, const QList<QJsonObject> &entries, const QStringList &titles)
        : manager_(manager), entries_(entries), titles_(titles)
    { }

    void start()
    {
        QTimer::singleShot(0, [this] { next(); });
    }
    double addCpuMs() const { return cpuMs_; }
    int added() const { return int(added_); }

private:
    void next()
    {
        if (added_ == entries_.size())
            return;
        const double before = threadCpuMs();
        manager_->add(clickedVideo(entries_.at(added_), titles_.at(added_)));
        ++added_;
        cpuMs_ += threadCpuMs() - before;
        QTimer::singleShot(0, [this] { next(); });
    }

    DownloadManager *manager_;
    QList<QJsonObject> entries_;
    QStringList titles_;
    qsizetype added_ = 0;
    double cpuMs_ = 0;
};

Run runRows(const QList<QJsonObject> &entries, qint64 streamBytes)
{
    Run run;
    ShownList list;
    QStringList titles;
    for (const QJsonObject &entry : entries)
        titles.append(entry.value(QLatin1String("title")).toString());
    Clicks clicks(&list.manager, entries, titles);
    const int n = int(entries.size());
    const QList<DownloadItem *> &rows = list.manager.items();
    Measurement measurement;
    QSet<const DownloadItem *> arrived;
    QObject::connect(list.manager.model(), &QAbstractItemModel::rowsInserted, &list.manager,
                     [&](const QModelIndex &, int first, int last) {
                         for (int i = first; i <= last; ++i) {
                             const DownloadItem *row = rows.at(i);
                             QObject::connect(
                                 row, &DownloadItem::statusChanged, &list.manager, [&, row] {
                                     if (row->bytesReceived() > 0 && !arrived.contains(row)) {
                                         arrived.insert(row);
                                         measurement.firstByte(&run, n);
                                     }
                                 });
                         }
                     });
    clicks.start();
    const bool came = BenchSupport::waitUntil(
        [&rows, n] {
            return rows.size() == n && std::all_of(rows.begin(), rows.end(), transferEnded);
        },
        kPollMs);
    measurement.end(&run);
    run.addCpuMs = clicks.addCpuMs();
    run.ok = came;
    if (!came)
        run.problem = QStringLiteral("%1 of %2 rows came").arg(rows.size()).arg(n);
    for (const DownloadItem *row : rows) {
        run.bytes += row->bytesReceived();
        if (!row->isFinished() && row->infoText() != QLatin1String(kConverting)) {
            run.ok = false;
            run.problem = row->infoText();
        }
    }
    if (run.bytes != streamBytes * n)
        run.ok = false;
    // A conversion that could not start (too many open files) ends its row unfinished.
    BenchSupport::waitUntil([&rows] { return std::all_of(rows.begin(), rows.end(), rowEnded); },
                            kPollMs);
    for (const DownloadItem *row : rows) {
        if (!row->isFinished() || row->bytesReceived() != streamBytes) {
            run.ok = false;
            run.problem = row->infoText();
        }
    }
    return run;
}

// One plain reply writing its stream into a file, with the row's read buffer. As a row does,
// it opens the file at its first byte and removes it at its end.
struct PlainTransfer
{
    PlainTransfer(const QUrl &url, const QString &path, int *done, std::function<void()> firstByte)
        : file(path), firstByte(std::move(firstByte))
    {
        reply = sharedNetworkManager()->get(QNetworkRequest(url));
        reply->setReadBufferSize(DownloadItem::kReadBufferSize);
        QObject::connect(reply, &QNetworkReply::readyRead, [this] { write(); });
        QObject::connect(reply, &QNetworkReply::finished, [this, done] {
            write();
            file.close();
            file.remove();
            ++*done;
        });
    }
    void write()
    {
        if (!file.isOpen() && !file.open(QIODevice::WriteOnly))
            return;
        const bool first = written == 0;
        written += file.write(reply->readAll());
        if (first && written > 0)
            firstByte();
    }
    ~PlainTransfer()
    {
        reply->deleteLater();
        file.remove();
    }

    QFile file;
    std::function<void()> firstByte;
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
            urls.at(i), dir + QStringLiteral("/reply-%1").arg(i), &done,
            [&measurement, &run, &urls] { measurement.firstByte(&run, int(urls.size())); }));
    BenchSupport::waitUntil([&] { return done == int(urls.size()); }, kPollMs);
    measurement.end(&run);
    run.ok = done == int(urls.size());
    for (const auto &transfer : transfers)
        run.bytes += transfer->written;
    return run;
}

// Beyond kMostKeptBytes in all, curl writes to /dev/null: it keeps every file until its end.
Run runCurl(const QString &proxy, const QList<QUrl> &urls, const QString &dir, qint64 streamBytes)
{
    const bool keep = streamBytes * urls.size() <= kMostKeptBytes;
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
        files.append(keep ? dir + QStringLiteral("/curl-%1").arg(i) : QStringLiteral("/dev/null"));
        arguments << "-o" << files.last() << urls.at(i).toString(QUrl::FullyEncoded);
    }
    QElapsedTimer clock;
    clock.start();
    run.ok = BenchSupport::run(QStringLiteral("curl"), arguments);
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    for (const QString &file : std::as_const(files)) {
        if (!keep)
            break;
        run.bytes += QFileInfo(file).size();
        QFile::remove(file);
    }
    if (!keep && run.ok)
        run.bytes = streamBytes * urls.size();
    return run;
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

struct LatenessFigures
{
    QList<double> median, p99, max;

    void add(const QList<double> &lateMs)
    {
        if (lateMs.isEmpty())
            return;
        median.append(BenchSupport::median(lateMs));
        p99.append(BenchSupport::percentile(lateMs, 0.99));
        max.append(*std::max_element(lateMs.begin(), lateMs.end()));
    }
    QString text() const
    {
        return QStringLiteral("median %1, 99th percentile %2, max %3")
            .arg(BenchSupport::spread(median, 1), BenchSupport::spread(p99, 1),
                 BenchSupport::spread(max, 1));
    }
};

struct Figures
{
    QList<double> rowRates, replyRates, curlRates, rowToReplies, rowToCurl;
    QList<double> rowCpuPerRow, windowCpuAboveReplies, toFirstByte, toFirstByteAboveReplies;
    QList<double> rowFiles, replyFiles;
    LatenessFigures rowLate, replyLate, rowRanLate, replyRanLate;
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

void printFigures(int n, qint64 streamBytes, const Figures &f)
{
    std::printf("N = %d, %.1f MiB streams, medians of the rounds (least to most):\n", n,
                double(streamBytes) / kMiB);
    printSpreads("aggregate MB/s", {"rows", "plain Qt replies", "curl --parallel"},
                 {f.rowRates, f.replyRates, f.curlRates}, 1);
    printSpreads("rows' share of", {"plain Qt replies", "curl --parallel"},
                 {f.rowToReplies, f.rowToCurl}, 2);
    printSpreads(
        "window thread per row, ms",
        {"in add()", "from the first add to the last first byte",
         "the same above the plain replies'",
         "whole run above the plain replies' (making, starting, transferring, finishing)"},
        {f.rowCpuPerRow, f.toFirstByte, f.toFirstByteAboveReplies, f.windowCpuAboveReplies}, 2);
    printSpreads("open files at the peak", {"rows", "plain Qt replies"}, {f.rowFiles, f.replyFiles},
                 0);
    std::printf("  event-loop lateness, ms: rows %s\n", qPrintable(f.rowLate.text()));
    std::printf("  event-loop lateness, ms: plain Qt replies %s\n", qPrintable(f.replyLate.text()));
    std::printf("  the same less the waits for a processor, ms: rows %s\n",
                qPrintable(f.rowRanLate.text()));
    std::printf("  the same less the waits for a processor, ms: plain Qt replies %s\n",
                qPrintable(f.replyRanLate.text()));
    std::fflush(stdout);
}

struct ClearRun
{
    int finished = 0;
    double fillSeconds = 0;
    double clearMs = 0;
    double callMs = 0; // in removeAllItems() itself
    QList<double> lateMs;
    QList<double> ranLateMs;
};

// Fills a shown list with `count` finished rows added as clicks add them, then clears it as
// the clear button does; the clock runs until the last row is gone.
ClearRun runClear(const QJsonObject &entry, int count)
{
    ClearRun run;
    ShownList list;
    QElapsedTimer fill;
    fill.start();
    QList<QJsonObject> entries;
    QStringList titles;
    for (int i = 0; i < count; ++i) {
        entries.append(entry);
        titles.append(QStringLiteral("Cleared row %1").arg(i + 1));
    }
    Clicks clicks(&list.manager, entries, titles);
    clicks.start();
    const QList<DownloadItem *> &rows = list.manager.items();
    BenchSupport::waitUntil(
        [&rows, count] {
            return rows.size() == count && std::all_of(rows.begin(), rows.end(), rowEnded);
        },
        kPollMs * 10);
    run.fillSeconds = double(fill.nsecsElapsed()) / 1e9;
    for (const DownloadItem *row : rows)
        run.finished += row->isFinished() ? 1 : 0;

    QList<QPointer<DownloadItem>> gone;
    for (DownloadItem *row : rows)
        gone.append(row);
    BenchSupport::LoopLateness lateness;
    lateness.start();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, &list.manager, [&run, &list, &clock] {
        const qint64 start = clock.nsecsElapsed();
        list.manager.removeAllItems();
        run.callMs = double(clock.nsecsElapsed() - start) / 1e6;
    });
    BenchSupport::waitUntil([&gone] {
        return std::all_of(gone.begin(), gone.end(), [](const auto &row) { return row.isNull(); });
    });
    run.clearMs = double(clock.nsecsElapsed()) / 1e6;
    lateness.stop();
    run.lateMs = lateness.lateMs();
    run.ranLateMs = lateness.ranLateMs();
    clearDownloads();
    return run;
}

// Runs this benchmark again for the N of `counts` alone, with a soft and hard limit of open
// files of kLimitedFiles, and prints what it prints.
bool runLimited(int argc, char **argv, const QList<int> &counts)
{
    QStringList arguments;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray name = argv[i];
        if (name != "--rows" && name != "--limited" && name != "--clear")
            arguments << QString::fromLocal8Bit(argv[i]) << QString::fromLocal8Bit(argv[i + 1]);
    }
    QStringList rows;
    for (const int n : counts)
        rows.append(QString::number(n));
    arguments << "--rows" << rows.join(',') << "--limited" << kNone << "--clear" << kNone;
    std::printf("under a soft and hard limit of %d open files:\n", int(kLimitedFiles));
    std::fflush(stdout);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.setChildProcessModifier([] {
        const rlimit limit {kLimitedFiles, kLimitedFiles};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            ::_exit(2);
    });
    child.start(QCoreApplication::applicationFilePath(), arguments);
    return child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit
        && child.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    OpenFileLimit::raiseToHardLimit();
    if (!BenchSupport::prepareEnvironment(kBench))
        return BenchSupport::fail(QStringLiteral("cannot create a private directory"));
    const QHash<QByteArray, QString> options = BenchSupport::options(argc, argv);
    QString error;
    const QList<int> sizes = numbers(options.value("--sizes"), kDefaultSizes);
    const QList<int> counts = numbers(options.value("--rows"), kDefaultRows);
    const QList<int> limited = numbers(options.value("--limited"), kDefaultLimited);
    const QList<int> clears = numbers(options.value("--clear"), kDefaultClear);
    const int rounds = BenchSupport::count(options, "--rounds", kDefaultRounds);
    const QString only = options.value("--only");
    if (!BenchSupport::useFastTemporaryDir(options, &error))
        return BenchSupport::fail(error);
    QApplication app(argc, argv);

    // The streams of every size and N, and one short stream that the cleared rows share.
    QJsonArray catalog;
    for (const int size : sizes) {
        for (const int n : counts) {
            for (int i = 0; i < n; ++i)
                catalog.append(LocalSiteProcess::catalogVideo(
                    QStringLiteral("m%1n%2s%3").arg(size).arg(n).arg(i),
                    QStringLiteral("Stream %1 of %2, %3 MiB").arg(i + 1).arg(n).arg(size),
                    size * kMiB));
        }
    }
    const QJsonObject clearEntry = LocalSiteProcess::catalogVideo(
        QStringLiteral("clearedRows"), QStringLiteral("Cleared row"), kClearStreamBytes);
    catalog.append(clearEntry);
    LocalSiteProcess server;
    if (!BenchSupport::serveCatalog(&server, options.value("--localsite"), catalog, &error))
        return BenchSupport::fail(error);
    if (!BenchSupport::installStandInTranscoder())
        return BenchSupport::fail(QStringLiteral("cannot write the stand-in transcoder"));
    const QString rowDirectory = DownloadItem::temporaryDirectory();
    if (!BenchSupport::makePrivateDir(rowDirectory))
        return BenchSupport::fail("cannot create " + rowDirectory);
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    std::printf("files in %s; %d round(s); open files at most %llu\n", qPrintable(rowDirectory),
                rounds, static_cast<unsigned long long>(files.rlim_cur));

    int first = 0;
    for (const int size : sizes) {
        for (const int n : counts) {
            QList<QJsonObject> entries;
            QList<QUrl> urls;
            for (int i = 0; i < n; ++i) {
                const QJsonObject entry = catalog.at(first + i).toObject();
                entries.append(entry);
                Video resolved;
                if (!BenchSupport::resolveVideo(entry, &resolved, &error))
                    return BenchSupport::fail(error);
                urls.append(resolved.streamUrl());
            }
            first += n;
            // The stream's real length: the stand-in rounds it to whole seconds of sound.
            const qint64 streamBytes = LocalSiteProcess::streamBytes(
                entries.last().value(QLatin1String("duration")).toInt());
            std::printf("N = %d: %d streams of %lld bytes (%d MiB asked for)\n", n, n,
                        static_cast<long long>(streamBytes), size);
            std::fflush(stdout);

            Figures figures;
            for (int round = 1; round <= rounds; ++round) {
                const auto runs = [&only](const char *kind) {
                    return only.isEmpty() || only == QLatin1String(kind);
                };
                const Run curl =
                    runs("curl") ? runCurl(server.proxy(), urls, rowDirectory, streamBytes) : Run();
                const Run replies = runs("replies") ? runReplies(urls, rowDirectory) : Run();
                const Run rows = runs("rows") ? runRows(entries, streamBytes) : Run();
                if (runs("curl") && (!curl.ok || curl.bytes != streamBytes * n))
                    return BenchSupport::fail(QStringLiteral("curl failed"));
                if (runs("replies") && (!replies.ok || replies.bytes != streamBytes * n))
                    return BenchSupport::fail(QStringLiteral("the plain replies fell short"));
                if (runs("rows") && !rows.ok)
                    return BenchSupport::fail("the rows did not transfer their streams: "
                                              + rows.problem);
                std::printf("  round %d: rows %.1f MB/s, plain Qt replies %.1f MB/s, curl %.1f "
                            "MB/s; rows' lateness %s\n",
                            round, rows.rate(), replies.rate(), curl.rate(),
                            qPrintable(lateness(rows.lateMs)));
                std::fflush(stdout);
                figures.rowRates.append(rows.rate());
                figures.replyRates.append(replies.rate());
                figures.curlRates.append(curl.rate());
                figures.rowToReplies.append(replies.rate() > 0 ? rows.rate() / replies.rate() : 0);
                figures.rowToCurl.append(curl.rate() > 0 ? rows.rate() / curl.rate() : 0);
                figures.rowCpuPerRow.append(rows.addCpuMs / n);
                figures.windowCpuAboveReplies.append((rows.windowCpuMs - replies.windowCpuMs) / n);
                figures.toFirstByte.append(rows.toFirstBytesCpuMs / n);
                figures.toFirstByteAboveReplies.append(
                    (rows.toFirstBytesCpuMs - replies.toFirstBytesCpuMs) / n);
                figures.rowFiles.append(rows.peakFiles);
                figures.replyFiles.append(replies.peakFiles);
                figures.rowLate.add(rows.lateMs);
                figures.replyLate.add(replies.lateMs);
                figures.rowRanLate.add(rows.ranLateMs);
                figures.replyRanLate.add(replies.ranLateMs);
            }
            printFigures(n, streamBytes, figures);
        }
    }

    for (const int count : clears) {
        QList<double> clearMs;
        LatenessFigures late, ranLate;
        for (int round = 1; round <= rounds; ++round) {
            const ClearRun run = runClear(clearEntry, count);
            std::printf("  clearing %d rows, round %d: %d finished (filled in %.1f s), cleared in "
                        "%.1f ms (%.1f ms in removeAllItems()), lateness %s\n",
                        count, round, run.finished, run.fillSeconds, run.clearMs, run.callMs,
                        qPrintable(lateness(run.lateMs)));
            std::fflush(stdout);
            clearMs.append(run.clearMs);
            late.add(run.lateMs);
            ranLate.add(run.ranLateMs);
        }
        std::printf("clearing %d finished rows: %s ms; event-loop lateness, ms: %s; the same less "
                    "the waits for a processor: %s\n",
                    count, qPrintable(BenchSupport::spread(clearMs, 1)), qPrintable(late.text()),
                    qPrintable(ranLate.text()));
        std::fflush(stdout);
    }

    if (!limited.isEmpty() && !runLimited(argc, argv, limited))
        return BenchSupport::fail(QStringLiteral("the run under the limit of open files failed"));
    return 0;
}
