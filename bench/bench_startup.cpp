// The program's start as the user waits for it: the real main window, against stores of 0,
// 50,000, 200,000 and 1,000,000 cached videos and a store file of 1 GB, each round a process
// of its own (a store is read once per process). A round times the constructor to the first
// paint of the results view that shows the chart's ten rows, watches the event loop's
// lateness from the window's first turn until the chart is painted and the store has read its
// file, and then takes the process's resident memory. The longest lateness is split by the
// kernel's account of the window's thread: the part it ran (the program's and Qt's work) and
// the part it waited for a processor (a loaded machine). The store's videos are not on the
// day's chart, so every size fetches the same ten entries from tandrel-localsite, which runs
// as a process of its own. Prints the median and range of the rounds, the ratio to the empty
// store and the memory per cached video above the empty store's; it never fails on a figure.
//
//     bench_startup [--runs 5] [--sizes 0,50000,200000,1000000,gigabyte] [--fixtures DIR]
//
// --fixtures keeps the stores it fills (they take a while) in DIR for later runs.

#include "app/mainwindow.h"
#include "benchsupport.h"
#include "core/settingsstore.h"
#include "localsiteprocess.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVariantHash>

#include <cstdio>
#include <malloc.h>

namespace {

constexpr int kRuns = 5;
constexpr int kChartRows = 10;
constexpr int kCatalogVideos = 60;
constexpr int kFillBatch = 20000;
constexpr qint64 kGigabyte = 1000000000;
constexpr double kTimeGoal = 1.5;
constexpr int kLateGoalMs = 50;
constexpr int kMemoryGoal = 600;
const char kRoundOption[] = "--round";

QString entryId(int i)
{
    return QStringLiteral("b%1").arg(i, 10, 10, QLatin1Char('0'));
}

// Appends entries [from, to) as Qt's settings code writes them, a batch at a time, so that a
// store of millions is made without holding them all.
bool appendEntries(QFile *out, int from, int to, const QString &scratch)
{
    QFile::remove(scratch);
    {
        QSettings settings(scratch, QSettings::IniFormat);
        for (int i = from; i < to; ++i) {
            settings.setValue(
                entryId(i),
                QVariantHash {
                    {QStringLiteral("title"),
                     QStringLiteral("Artist %1 - Song title number %1").arg(i)},
                    {QStringLiteral("duration"), 60 + i % 600},
                    {QStringLiteral("webpage"),
                     QUrl(QStringLiteral("http://www.youtube.com/watch?v=") + entryId(i))}});
        }
    }
    QFile part(scratch);
    if (!part.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = part.readAll();
    // Its lines without the "[General]" header.
    const qsizetype body = bytes.indexOf('\n') + 1;
    const bool ok = out->write(bytes.constData() + body, bytes.size() - body) >= 0;
    QFile::remove(scratch);
    return ok;
}

// A store of `count` entries, or of entries up to `bytes` when that is given, with the
// downloads directory; false when it cannot be written.
bool fillStore(const QString &file, int count, qint64 bytes)
{
    if (QFile::exists(file))
        return true;
    const QString partial = file + QStringLiteral(".partial");
    QFile out(partial);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write("[General]\n");
    out.write("downloadsLocation=" + QFile::encodeName(BenchSupport::downloadsDir()) + '\n');
    for (int from = 0; bytes > 0 ? out.size() < bytes : from < count; from += kFillBatch) {
        const int to = bytes > 0 ? from + kFillBatch : std::min(count, from + kFillBatch);
        if (!appendEntries(&out, from, to, file + QStringLiteral(".batch.conf")))
            return false;
    }
    out.close();
    return QFile::rename(partial, file);
}

int entriesIn(const QString &file)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 0;
    int count = 0;
    while (!in.atEnd())
        count += in.readLine().startsWith('b');
    return count;
}

// --- one round, in a process of its own ---

int round(int argc, char **argv)
{
    QApplication app(argc, argv);
    QElapsedTimer clock;
    double paintedMs = -1;
    double loadedMs = -1;
    BenchSupport::LoopLateness lateness;

    clock.start();
    MainWindow window;
    auto *view = window.findChild<QTreeView *>(QStringLiteral("searchView"));
    if (!view)
        return BenchSupport::fail(QStringLiteral("no results view"));
    struct PaintWatch : QObject
    {
        std::function<void()> painted;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                QMetaObject::invokeMethod(this, painted, Qt::QueuedConnection);
            return false;
        }
    } watch;
    watch.painted = [&] {
        if (paintedMs < 0 && view->model()->rowCount() == kChartRows)
            paintedMs = clock.nsecsElapsed() / 1e6;
    };
    view->viewport()->installEventFilter(&watch);
    SettingsStore *store = SettingsStore::instance();
    store->whenLoaded(&app, [&] { loadedMs = clock.nsecsElapsed() / 1e6; });
    window.show();
    lateness.start();
    if (!BenchSupport::waitUntil([&] { return paintedMs >= 0 && loadedMs >= 0; }))
        return BenchSupport::fail(QStringLiteral("the chart was not painted"));
    lateness.stop();

    malloc_trim(0);
    std::printf("%.2f %.2f %lld %.2f %.2f %.2f\n", paintedMs, lateness.worstMs(),
                static_cast<long long>(BenchSupport::residentBytes()), loadedMs,
                lateness.worstRanMs(), lateness.worstWaitedMs());
    return 0;
}

// --- the benchmark ---

struct Round
{
    double paintedMs = 0;
    double lateMs = 0;
    double resident = 0;
    double loadedMs = 0;
    double lateRanMs = 0;
    double lateWaitedMs = 0;
};

// One round on a copy of `storeTemplate` (none: an empty store); false when it fails.
bool runRound(const QString &storeTemplate, const QString &proxy, Round *result)
{
    const QString configDir = BenchSupport::root() + QStringLiteral("/config");
    const QString storeFile = configDir + QStringLiteral("/Tandrel Org./Tandrel.conf");
    QDir(configDir).mkpath(QStringLiteral("Tandrel Org."));
    QFile::remove(storeFile);
    if (!storeTemplate.isEmpty() && !QFile::copy(storeTemplate, storeFile))
        return false;

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("http_proxy"), proxy);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kRoundOption)});
    if (!child.waitForFinished(BenchSupport::kTimeoutMs) || child.exitCode() != 0)
        return false;
    const QList<QByteArray> items = child.readAllStandardOutput().trimmed().split(' ');
    if (items.size() != 6)
        return false;
    *result = {items[0].toDouble(), items[1].toDouble(), items[2].toDouble(),
               items[3].toDouble(), items[4].toDouble(), items[5].toDouble()};
    return true;
}

struct Size
{
    QString name;
    int count = 0;
    qint64 bytes = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kRoundOption) == 0)
        return round(argc, argv);

    if (!BenchSupport::prepareEnvironment("bench_startup"))
        return BenchSupport::fail(QStringLiteral("no private directory"));
    QCoreApplication app(argc, argv);
    const QHash<QByteArray, QString> options = BenchSupport::options(argc, argv);
    const int runs = BenchSupport::count(options, "--runs", kRuns);
    const QString fixtures = options.value("--fixtures", BenchSupport::root());
    QDir().mkpath(fixtures);

    QList<Size> sizes;
    const QStringList names =
        options.value("--sizes", QStringLiteral("0,50000,200000,1000000,gigabyte"))
            .split(QLatin1Char(','));
    for (const QString &name : names) {
        if (name == QLatin1String("gigabyte"))
            sizes.append({QStringLiteral("1 GB"), 0, kGigabyte});
        else
            sizes.append({name, name.toInt(), 0});
    }

    QJsonArray catalog;
    for (int i = 0; i < kCatalogVideos; ++i) {
        catalog.append(LocalSiteProcess::catalogVideo(
            QStringLiteral("c%1").arg(i, 10, 10, QLatin1Char('0')),
            QStringLiteral("Chart song %1").arg(i), LocalSiteProcess::streamBytes(1)));
    }
    LocalSiteProcess server;
    QString error;
    if (!server.start(QString(), catalog, BenchSupport::root(), &error))
        return BenchSupport::fail(error);

    std::printf("start-up of the main window to its painted chart, each round a process of its "
                "own; median (min to max) of %d rounds\n",
                runs);
    std::printf("%10s %10s %9s %26s %22s %24s %24s %24s %22s %26s\n", "cached", "file MB",
                "entries", "to the painted chart, ms", "ratio to empty", "longest lateness, ms",
                "(of it ran, ms)", "(of it waited, ms)", "bytes per cached video",
                "store read, ms");
    std::fflush(stdout);

    double emptyMs = 0;
    double emptyResident = 0;
    for (const Size &size : std::as_const(sizes)) {
        QString storeTemplate;
        int entries = 0;
        if (size.count > 0 || size.bytes > 0) {
            storeTemplate = fixtures + QStringLiteral("/store-%1.conf").arg(size.name).remove(u' ');
            if (!fillStore(storeTemplate, size.count, size.bytes))
                return BenchSupport::fail(QStringLiteral("cannot fill ") + storeTemplate);
            entries = size.count > 0 ? size.count : entriesIn(storeTemplate);
        }
        QList<double> painted;
        QList<double> late;
        QList<double> resident;
        QList<double> loaded;
        QList<double> lateRan;
        QList<double> lateWaited;
        for (int run = 0; run < runs; ++run) {
            Round result;
            if (!runRound(storeTemplate, server.proxy(), &result))
                return BenchSupport::fail(QStringLiteral("a round of %1 failed").arg(size.name));
            painted.append(result.paintedMs);
            late.append(result.lateMs);
            resident.append(result.resident);
            loaded.append(result.loadedMs);
            lateRan.append(result.lateRanMs);
            lateWaited.append(result.lateWaitedMs);
        }
        if (entries == 0) {
            emptyMs = BenchSupport::median(painted);
            emptyResident = BenchSupport::median(resident);
        }
        QList<double> ratios;
        QList<double> perVideo;
        for (int run = 0; run < runs; ++run) {
            ratios.append(emptyMs > 0 ? painted.at(run) / emptyMs : 0);
            if (entries > 0)
                perVideo.append((resident.at(run) - emptyResident) / entries);
        }
        std::printf("%10s %10.1f %9d %26s %22s %24s %24s %24s %22s %26s\n", qPrintable(size.name),
                    storeTemplate.isEmpty() ? 0.0 : QFileInfo(storeTemplate).size() / 1e6, entries,
                    qPrintable(BenchSupport::spread(painted, 1)),
                    qPrintable(BenchSupport::spread(ratios, 2)),
                    qPrintable(BenchSupport::spread(late, 1)),
                    qPrintable(BenchSupport::spread(lateRan, 1)),
                    qPrintable(BenchSupport::spread(lateWaited, 1)),
                    entries > 0 ? qPrintable(BenchSupport::spread(perVideo, 0)) : "-",
                    qPrintable(BenchSupport::spread(loaded, 1)));
        std::fflush(stdout);
    }
    std::printf("goals: the chart painted within %.1fx of the empty store's median, no lateness "
                "above %d ms, at most %d bytes per cached video once loaded; of the longest "
                "lateness, the window's thread ran and waited for a processor as the kernel "
                "counts them\n",
                kTimeGoal, kLateGoalMs, kMemoryGoal);
    return 0;
}
