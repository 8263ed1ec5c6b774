/*
 * Shared helpers for the benchmarks, which must call prepareEnvironment first: it creates a
 * temporary root holding config and downloads directories, points the settings path into it and
 * removes it at exit, and root() dereferences that root. Other helpers serve a catalog through a
 * LocalSiteProcess, resolve a video's stream address by spinning a local event loop, run child
 * programs and summarise lists of measurements as a median with a range. MemoryPeak samples
 * resident memory from /proc every 10 ms. LoopLateness re-arms a 5 ms timer and records how late
 * each firing came, with the thread's run and wait times from the kernel's schedstat.
 */
#include "benchsupport.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "downloads/downloaditem.h"
#include "localsiteprocess.h"
#include "site/video.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace BenchSupport {

namespace {

constexpr int kResolveTimeoutMs = 30000;
constexpr int kMemorySampleMs = 10;
// Period of the lateness timer; each tick's lateness is measured against this due time.
constexpr int kLatenessTickMs = 5;
constexpr qint64 kNsPerMs = 1000000;

// Prefixes error messages and names the fast temporary directory; prepareEnvironment replaces it.
const char *g_bench = "bench";
// Null until prepareEnvironment runs, and root() does not check it.
QTemporaryDir *g_root = nullptr;
QTemporaryDir *g_fastTemporary = nullptr;

// Runs at exit. The fast directory can sit inside the root when /dev/shm is missing, so it is
// deleted first.
void removeRoot()
{
    delete g_fastTemporary;
    g_fastTemporary = nullptr;
    delete g_root;
    g_root = nullptr;
}

} // namespace

bool prepareEnvironment(const char *bench)
{
    g_bench = bench;
    g_root = new QTemporaryDir;
    // Registered before the validity check, so a root that failed is still deleted at exit.
    std::atexit(removeRoot);
    if (!g_root->isValid())
        return false;
    QDir(root()).mkpath(QStringLiteral("config"));
    QDir(root()).mkpath(QStringLiteral("downloads"));
    // With the organization and application names set below, settings land in config/Tandrel
    // Org./Tandrel.conf under the root, the file bench_startup copies its stores to.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root() + "/config"));
    qputenv("QT_LOGGING_RULES", "default.debug=false");
    // Runs without a display unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
    return true;
}

QString root()
{
    return g_root->path();
}

QString downloadsDir()
{
    return root() + "/downloads";
}

void setTemporaryDir(const QString &dir)
{
    QDir().mkpath(dir);
    qputenv("TMPDIR", QFile::encodeName(dir));
}

bool useFastTemporaryDir(const QHash<QByteArray, QString> &options, QString *error)
{
    const QString shm = QStringLiteral("/dev/shm");
    // --tmp wins; otherwise /dev/shm when it exists, else a tmp directory under the root.
    const QString parent = options.value("--tmp", QDir(shm).exists() ? shm : root() + "/tmp");
    QDir().mkpath(parent);
    // Calling this again deletes the previous directory and its contents.
    delete g_fastTemporary;
    g_fastTemporary = new QTemporaryDir(parent + '/' + QLatin1String(g_bench) + "-XXXXXX");
    if (!g_fastTemporary->isValid()) {
        *error = "cannot create a directory in " + parent;
        return false;
    }
    setTemporaryDir(g_fastTemporary->path());
    return true;
}

bool makePrivateDir(const QString &dir)
{
    return QDir().mkpath(dir)
        && QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

int fail(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", g_bench, qPrintable(message));
    return 2;
}

// Takes arguments in name/value pairs, so "--runs 5 --sizes 0" gives {--runs: "5", --sizes: "0"}.
// An unpaired last argument is dropped, and a repeated name keeps its last value.
QHash<QByteArray, QString> options(int argc, char **argv)
{
    QHash<QByteArray, QString> values;
    for (int i = 1; i + 1 < argc; i += 2)
        values.insert(argv[i], QString::fromLocal8Bit(argv[i + 1]));
    return values;
}

int count(const QHash<QByteArray, QString> &options, const char *name, int fallback)
{
    const auto value = options.constFind(name);
    // Zero, negative or non-numeric values become 1.
    return value == options.constEnd() ? fallback : std::max(1, value->toInt());
}

bool serveCatalog(LocalSiteProcess *server, const QString &program, const QJsonArray &entries,
                  QString *error)
{
    if (!server->start(program, entries, root(), error))
        return false;
    // Set in this process's environment, so requests made after this go through the local site.
    qputenv("http_proxy", server->proxy().toUtf8());
    SettingsStore::instance()->setValue(QLatin1String(SettingsKeys::kDownloadsLocation),
                                        downloadsDir());
    return true;
}

bool resolveVideo(const QJsonObject &entry, Video *video, QString *error)
{
    video->setTitle(entry.value(QLatin1String("title")).toString());
    video->setWebpage(QUrl(QStringLiteral("http://www.youtube.com/watch?v=")
                           + entry.value(QLatin1String("id")).toString()));
    // Ends on the stream address, on an error or after 30 s. Success is judged by whether the
    // address is valid, not by which signal arrived.
    QEventLoop resolving;
    QObject::connect(video, &Video::gotStreamUrl, &resolving, &QEventLoop::quit);
    QObject::connect(video, &Video::errorStreamUrl, &resolving, &QEventLoop::quit);
    QTimer::singleShot(kResolveTimeoutMs, &resolving, &QEventLoop::quit);
    video->resolveStreamUrl();
    resolving.exec();
    if (video->streamUrl().isValid())
        return true;
    *error = QStringLiteral("the stream address was not resolved");
    return false;
}

bool serveVideo(LocalSiteProcess *server, const QString &program, const QJsonObject &entry,
                Video *video, QString *error)
{
    return serveCatalog(server, program, QJsonArray {entry}, error)
        && resolveVideo(entry, video, error);
}

bool installStandInTranscoder()
{
    const QString bin = root() + "/bin";
    QDir().mkpath(bin);
    const QString program = bin + '/' + DownloadItem::transcoderProgram();
    QFile::remove(program);
    if (!QFile::copy(QStringLiteral(TANDREL_TRANSCODER_STANDIN), program)
        || !QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner))
        return false;
    // Prepending the bin directory makes the copy be found before any installed program of that
    // name.
    qputenv("PATH", QFile::encodeName(bin + ':') + qgetenv("PATH"));
    return true;
}

// Checks done every pollMs while the event loop keeps running other work. Returns false when
// kTimeoutMs passes without it holding.
bool waitUntil(const std::function<bool()> &done, int pollMs)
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
    poll.start(pollMs);
    loop.exec();
    return held;
}

bool run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// With -f an HTTP error status fails the run. Returns the downloaded byte count curl reports, or
// -1.
qint64 curl(const QString &proxy, const QUrl &url, const QString &output)
{
    QByteArray received;
    if (!run(QStringLiteral("curl"),
             {"-s", "-S", "-f", "-x", proxy, "-o", output, "-w", "%{size_download}",
              url.toString(QUrl::FullyEncoded)},
             &received))
        return -1;
    return received.trimmed().toLongLong();
}

// For an even count this takes the upper middle value: {1, 2, 3, 4} gives 3.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double percentile(QList<double> values, double share)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: share 0.9 of 5 values gives ceil(4.5) - 1 = 4, the largest; share 0 gives -1,
    // clamped to the first.
    const auto at = qsizetype(std::ceil(share * double(values.size()))) - 1;
    return values.at(std::clamp<qsizetype>(at, 0, values.size() - 1));
}

QString spread(const QList<double> &values, int decimals)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    return QStringLiteral("%1 (%2 to %3)")
        .arg(median(values), 0, 'f', decimals)
        .arg(*least, 0, 'f', decimals)
        .arg(*most, 0, 'f', decimals);
}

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

MemoryPeak::MemoryPeak()
{
    QObject::connect(&sampler_, &QTimer::timeout,
                     [this] { peak_ = std::max(peak_, residentBytes()); });
}

void MemoryPeak::start()
{
#if defined(__GLIBC__)
    // Without this the heap keeps what the last round freed, and a round that allocates as
    // much again shows no growth at all.
    malloc_trim(0);
#endif
    idle_ = residentBytes();
    peak_ = idle_;
    sampler_.start(kMemorySampleMs);
}

qint64 MemoryPeak::growth() const
{
    // Includes a fresh reading, since memory may have risen after the last 10 ms sample.
    return std::max(peak_, residentBytes()) - idle_;
}

ThreadTimes ThreadTimes::now()
{
    ThreadTimes times;
    // The first two fields are the nanoseconds the thread ran on a processor and waited in the run
    // queue.
    QFile stat(QStringLiteral("/proc/thread-self/schedstat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> items = stat.readAll().split(' ');
        if (items.size() >= 2)
            times = {items[0].toLongLong(), items[1].toLongLong()};
    }
    return times;
}

LoopLateness::LoopLateness()
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
}

void LoopLateness::start()
{
    late_.clear();
    spent_.clear();
    clock_.start();
    times_ = ThreadTimes::now();
    // The first tick is due one period after the clock starts.
    dueNs_ = kLatenessTickMs * kNsPerMs;
    timer_.start(kLatenessTickMs);
}

void LoopLateness::stop()
{
    timer_.stop();
}

void LoopLateness::tick()
{
    const qint64 now = clock_.nsecsElapsed();
    const ThreadTimes times = ThreadTimes::now();
    // Fired at 17 ms when due at 10 ms gives 7 ms. An early firing counts as 0.
    late_.append(double(std::max<qint64>(0, now - dueNs_)) / kNsPerMs);
    // Thread times since the previous tick, split into ran and waited, so each lateness can be
    // split the same way.
    spent_.append({times.ranNs - times_.ranNs, times.waitedNs - times_.waitedNs});
    times_ = times;
    // The next due time counts from now, not from the missed due time, so one late tick does not
    // carry into the ones after it.
    dueNs_ = now + kLatenessTickMs * kNsPerMs;
    timer_.start(kLatenessTickMs);
}

QList<double> LoopLateness::ranLateMs() const
{
    QList<double> ran;
    ran.reserve(late_.size());
    for (qsizetype i = 0; i < late_.size(); ++i)
        ran.append(std::max(0.0, late_.at(i) - double(spent_.at(i).waitedNs) / kNsPerMs));
    return ran;
}

qsizetype LoopLateness::worst() const
{
    // On ties the first maximum wins. The three worst readings all use this same tick.
    return late_.isEmpty() ? -1 : std::max_element(late_.begin(), late_.end()) - late_.begin();
}

double LoopLateness::worstMs() const
{
    return late_.isEmpty() ? 0 : late_.at(worst());
}

double LoopLateness::worstRanMs() const
{
    return late_.isEmpty() ? 0 : double(spent_.at(worst()).ranNs) / kNsPerMs;
}

double LoopLateness::worstWaitedMs() const
{
    return late_.isEmpty() ? 0 : double(spent_.at(worst()).waitedNs) / kNsPerMs;
}

} // namespace BenchSupport
