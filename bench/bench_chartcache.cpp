// The chart listing as a user makes it, against a video cache of 0, 50,000 and 200,000
// entries. Each round is a process of its own that starts as the program does, on a copy of
// a store filled by this benchmark: the first listing of the run (the store's first read
// comes with it), then a fetched listing and, at once, the same listing again from the
// cache. A timer on the listing's thread measures how late the event loop runs during each,
// and during the writing of the store that follows. Then, while the store's file is being
// written, the listing's thread reads "downloadsLocation" (a download click) and sets it (a
// chosen directory) as the program does, reads it again between the entries of one more
// fetched listing, and once the cache has written its entries the round checks that the file
// holds both them and the chosen directory. The framework's cost of a first read of the store
// is timed on its own. Prints the medians of the rounds, the longest lateness of any round and
// the ratios to the empty cache; it never fails on a figure. The stand-in site runs in this
// process, the rounds' processes reach it as their proxy.

#include "benchsupport.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "localsite/localsite.h"
#include "site/video.h"
#include "site/youtubesearch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QVariantHash>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kRuns = 5;
constexpr int kEntries = 10;
constexpr int kTimeoutMs = 120000;
constexpr int kProbeMs = 2;
constexpr int kLateGoalMs = 50;
constexpr double kCachedGoal = 2.0;
const char kChildOption[] = "--round";
const QString kChosen = QStringLiteral("/chosen/by/the/user");

// How late the event loop of this thread runs: a timer that should fire every kProbeMs.
class LatenessProbe final
{
public:
    LatenessProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            worst_ = std::max(worst_, clock_.nsecsElapsed() / 1e6 - kProbeMs);
            clock_.restart();
        });
        clock_.start();
        timer_.start(kProbeMs);
    }

    // The longest lateness since the last call.
    double take()
    {
        const double worst = std::max(worst_, clock_.nsecsElapsed() / 1e6 - kProbeMs);
        worst_ = 0;
        return worst;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double worst_ = 0;
};

QString entryId(int i)
{
    return QStringLiteral("b%1").arg(i, 10, 10, QLatin1Char('0'));
}

void fillStore(const QString &file, int size)
{
    QSettings settings(file, QSettings::IniFormat);
    settings.clear();
    settings.setValue(QLatin1String(SettingsKeys::kDownloadsLocation), QStringLiteral("/music"));
    for (int i = 0; i < size; ++i) {
        settings.setValue(
            entryId(i),
            QVariantHash {{QStringLiteral("title"),
                           QStringLiteral("Artist %1 - Song title number %1").arg(i)},
                          {QStringLiteral("duration"), 60 + i % 600},
                          {QStringLiteral("webpage"),
                           QUrl(QStringLiteral("http://www.youtube.com/watch?v=") + entryId(i))}});
    }
}

// What opening a store and reading one key costs the first time, at a path that no settings
// object of the process holds.
double firstReadMs(const QString &storeFile)
{
    const QString copy = storeFile + QStringLiteral(".first-read");
    QFile::remove(copy);
    if (!QFile::copy(storeFile, copy))
        return -1;
    QElapsedTimer timer;
    timer.start();
    {
        QSettings settings(copy, QSettings::IniFormat);
        settings.value(QLatin1String(SettingsKeys::kDownloadsLocation));
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    QFile::remove(copy);
    return ms;
}

// --- one round, in a process of its own ---

struct Stamp
{
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const Stamp &other) const
    {
        return size == other.size && modified == other.modified;
    }
};

Stamp stamp(const QString &file)
{
    const QFileInfo info(file);
    return {info.size(), info.lastModified()};
}

// One chart listing from `skip` to its tenth entry: milliseconds, -1 on a time-out.
// `afterFirst` runs once the first entry is published, while the others are on their way.
double listChart(int skip, QStringList *ids = nullptr, const std::function<void()> &afterFirst = {})
{
    YouTubeSearch search;
    int published = 0;
    QEventLoop loop;
    QObject::connect(&search, &YouTubeSearch::finished, &loop, [&] {
        for (Video *video : search.getVideos()) {
            if (ids)
                ids->append(video->id());
            delete video;
        }
        if (++published == 1 && afterFirst)
            afterFirst();
        if (published == kEntries)
            loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, [&] { loop.exit(1); });
    QElapsedTimer timer;
    timer.start();
    search.searchTop100(skip);
    if (published < kEntries && loop.exec() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

// Waits until the store's file differs from `before`; the milliseconds from `since` (wall
// clock) to the file's last modification, -1 on a time-out.
double writtenAfter(const QString &file, const Stamp &before, qint64 since)
{
    if (!BenchSupport::waitUntil([&] { return !(stamp(file) == before); }))
        return -1;
    return double(stamp(file).modified.toMSecsSinceEpoch() - since);
}

// The file holds every one of `ids` and `downloads` as the downloads directory.
bool holds(const QString &file, const QStringList &ids, const QString &downloads)
{
    QFile store(file);
    if (!store.open(QIODevice::ReadOnly))
        return false;
    QSet<QString> keys;
    bool downloadsKept = false;
    const QByteArray downloadsLine =
        QByteArray(SettingsKeys::kDownloadsLocation) + '=' + downloads.toUtf8();
    for (const QByteArray &line : store.readAll().split('\n')) {
        downloadsKept = downloadsKept || line == downloadsLine;
        const int equals = line.indexOf('=');
        if (equals > 0)
            keys.insert(QString::fromLatin1(line.left(equals)));
    }
    return downloadsKept && std::all_of(ids.cbegin(), ids.cend(), [&](const QString &id) {
               return keys.contains(id);
           });
}

double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
    }
    return -1;
}

// The figures of one round, in the order the round prints them.
enum Figure {
    StartupMs,
    StartupLate,
    FetchedMs,
    FetchedLate,
    CachedMs,
    CachedLate,
    WriteMs,
    WriteLate,
    ClickMs,
    ChooseMs,
    ListingClickMs,
    Kept,
    PeakMb,
    FigureCount
};

// A write under way when the flush is asked for ends first, without the changes made since
// it began: those are written once none of `keys` waits any more.
void waitUntilWritten(const QStringList &keys)
{
    SettingsStore *store = SettingsStore::instance();
    store->flush();
    BenchSupport::waitUntil([&] {
        return std::all_of(keys.cbegin(), keys.cend(),
                           [store](const QString &key) { return store->isWritten(key); });
    });
}

int round(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
    const QString storeFile = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                                  .filePath(QStringLiteral("Tandrel Org./Tandrel.conf"));
    QList<double> figures(FigureCount, -1);
    LatenessProbe probe;

    // The program's start: its window opens on the chart.
    Stamp before = stamp(storeFile);
    figures[StartupMs] = listChart(0);
    qint64 tenth = QDateTime::currentMSecsSinceEpoch();
    writtenAfter(storeFile, before, tenth);
    figures[StartupLate] = probe.take();

    // The next page, then the same page again at once.
    before = stamp(storeFile);
    figures[FetchedMs] = listChart(10);
    tenth = QDateTime::currentMSecsSinceEpoch();
    figures[FetchedLate] = probe.take();
    figures[CachedMs] = listChart(10);
    figures[CachedLate] = probe.take();
    figures[WriteMs] = writtenAfter(storeFile, before, tenth);
    figures[WriteLate] = probe.take();

    // Another page, and the settings of the window's thread while its entries are written.
    QStringList ids;
    listChart(20, &ids);
    // Its entries go to the file now, on the store's thread.
    SettingsStore::instance()->flush();
    QElapsedTimer timer;
    timer.start();
    SettingsStore::instance()->value(QLatin1String(SettingsKeys::kDownloadsLocation));
    figures[ClickMs] = timer.nsecsElapsed() / 1e6;
    timer.restart();
    SettingsStore::instance()->setValue(QLatin1String(SettingsKeys::kDownloadsLocation), kChosen);
    figures[ChooseMs] = timer.nsecsElapsed() / 1e6;
    waitUntilWritten(ids + QStringList {QLatin1String(SettingsKeys::kDownloadsLocation)});

    // One more page, with a download click between its entries, which the store holds and
    // its file does not yet.
    listChart(30, &ids, [&] {
        timer.restart();
        SettingsStore::instance()->value(QLatin1String(SettingsKeys::kDownloadsLocation));
        figures[ListingClickMs] = timer.nsecsElapsed() / 1e6;
    });
    waitUntilWritten(ids + QStringList {QLatin1String(SettingsKeys::kDownloadsLocation)});
    figures[Kept] = holds(storeFile, ids, kChosen) ? 1 : 0;
    figures[PeakMb] = peakMegabytes();

    QByteArray line;
    for (double figure : std::as_const(figures))
        line += QByteArray::number(figure, 'f', 2) + ' ';
    std::printf("%s\n", line.trimmed().constData());
    return 0;
}

// --- the benchmark ---

// Runs one round on a copy of `storeTemplate`; its figures, empty when it fails.
QList<double> runRound(const QString &storeTemplate)
{
    const QString configDir = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString storeFile = configDir + QStringLiteral("/Tandrel Org./Tandrel.conf");
    QDir(configDir).mkpath(QStringLiteral("Tandrel Org."));
    QFile::remove(storeFile);
    if (!QFile::copy(storeTemplate, storeFile))
        return {};

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(kTimeoutMs * 4, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kChildOption)});
    loop.exec();
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
        return {};
    }
    QList<double> figures;
    for (const QByteArray &item : child.readAllStandardOutput().trimmed().split(' '))
        figures.append(item.toDouble());
    if (child.exitCode() != 0 || figures.size() != FigureCount)
        return {};
    return figures;
}

struct Row
{
    int size = 0;
    QList<QList<double>> rounds;

    QList<double> of(Figure figure) const
    {
        QList<double> values;
        for (const QList<double> &round : rounds)
            values.append(round.at(figure));
        return values;
    }
    double median(Figure figure) const { return BenchSupport::median(of(figure)); }
    double worst(Figure figure) const
    {
        const QList<double> values = of(figure);
        return *std::max_element(values.cbegin(), values.cend());
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kChildOption) == 0)
        return round(argc, argv);

    if (!BenchSupport::prepareEnvironment("bench_chartcache"))
        return BenchSupport::fail(QStringLiteral("no private directory"));
    QCoreApplication app(argc, argv);
    const int runs = BenchSupport::count(BenchSupport::options(argc, argv), "--runs", kRuns);

    LocalSite::Server server;
    if (!server.listen())
        return BenchSupport::fail(QStringLiteral("the stand-in site does not listen"));
    qputenv("http_proxy", server.proxyAddress().toUtf8());

    std::printf("chart listings of %d entries, each round a process of its own; milliseconds as "
                "medians of %d rounds\n",
                kEntries, runs);
    std::printf("%8s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s %10s %8s %8s\n", "cached",
                "start-up", "(late)", "fetched", "(late)", "then cached", "(late)", "written",
                "(late)", "click", "choose", "click 2", "first read", "file MB", "peak MB");
    std::fflush(stdout);

    QList<Row> rows;
    bool kept = true;
    for (int size : {0, 50000, 200000}) {
        const QString storeTemplate =
            BenchSupport::root() + QStringLiteral("/store-%1.conf").arg(size);
        fillStore(storeTemplate, size);
        Row row;
        row.size = size;
        for (int run = 0; run < runs; ++run) {
            const QList<double> figures = runRound(storeTemplate);
            if (figures.isEmpty())
                return BenchSupport::fail(QStringLiteral("a round at %1 entries failed").arg(size));
            row.rounds.append(figures);
        }
        kept = kept && row.worst(Kept) == 1;
        std::printf("%8d", size);
        for (Figure figure : {StartupMs, StartupLate, FetchedMs, FetchedLate, CachedMs, CachedLate,
                              WriteMs, WriteLate, ClickMs, ChooseMs, ListingClickMs})
            std::printf(" %9.1f", row.median(figure));
        std::printf(" %10.1f %8.1f %8.0f\n", firstReadMs(storeTemplate),
                    QFileInfo(storeTemplate).size() / 1e6, row.median(PeakMb));
        std::fflush(stdout);
        rows.append(row);
    }

    std::printf("(late): the longest lateness of the listing's event loop; written: from the "
                "tenth fetched entry to the file's last write; click, choose: the listing's "
                "thread reading and setting \"downloadsLocation\" as the program does while "
                "the entries are written; click 2: the same read between the entries of a "
                "fetched listing\n");
    const Row &empty = rows.first();
    for (int i = 1; i < rows.size(); ++i) {
        const Row &row = rows.at(i);
        std::printf("%d cached videos against none (medians): start-up %.2fx, fetched %.2fx, then "
                    "cached %.2fx (goal at most %.0f); longest lateness of any round: start-up "
                    "%.1f, fetched %.1f, then cached %.1f, written %.1f ms (goal at most %d)\n",
                    row.size, row.median(StartupMs) / empty.median(StartupMs),
                    row.median(FetchedMs) / empty.median(FetchedMs),
                    row.median(CachedMs) / empty.median(CachedMs), kCachedGoal,
                    row.worst(StartupLate), row.worst(FetchedLate), row.worst(CachedLate),
                    row.worst(WriteLate), kLateGoalMs);
    }
    std::printf("median (min to max) of the rounds; ratios of each round to the empty cache's "
                "median; memory: the peak above the empty cache's median peak, per cached video\n");
    std::printf("%8s %22s %22s %22s %22s %22s %22s\n", "cached", "fetched, ms", "then cached, ms",
                "cached ratio", "cached (late), ms", "peak MB", "bytes per video");
    for (const Row &row : std::as_const(rows)) {
        QList<double> ratios;
        QList<double> perVideo;
        for (const QList<double> &round : row.rounds) {
            ratios.append(round.at(CachedMs) / empty.median(CachedMs));
            if (row.size > 0)
                perVideo.append((round.at(PeakMb) - empty.median(PeakMb)) * 1024 * 1024 / row.size);
        }
        std::printf("%8d %22s %22s %22s %22s %22s %22s\n", row.size,
                    qPrintable(BenchSupport::spread(row.of(FetchedMs), 1)),
                    qPrintable(BenchSupport::spread(row.of(CachedMs), 1)),
                    qPrintable(BenchSupport::spread(ratios, 2)),
                    qPrintable(BenchSupport::spread(row.of(CachedLate), 1)),
                    qPrintable(BenchSupport::spread(row.of(PeakMb), 0)),
                    row.size > 0 ? qPrintable(BenchSupport::spread(perVideo, 0)) : "-");
    }
    std::printf("the chosen directory and the new entries in the file after every round: %s\n",
                kept ? "yes" : "NO");
    return 0;
}
