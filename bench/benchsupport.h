#pragma once

// What the benchmarks share: a private environment, tandrel-localsite serving the one video
// they time, and the small tools of their rounds.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class LocalSiteProcess;
class QUrl;
class Video;

namespace BenchSupport {

// What any one transfer, conversion or wait of a round may take.
constexpr int kTimeoutMs = 600000;

// Gives the benchmark `bench` a private directory, removed when the process ends, with the
// settings in config/ and an empty downloads/; no debug lines, the offscreen platform unless
// another is set, and the program's settings identity. Call it first, before the application
// object exists; false when the directory cannot be made.
bool prepareEnvironment(const char *bench);
QString root();
QString downloadsDir();
// Temporary files (TMPDIR) go to `dir`, made when missing.
void setTemporaryDir(const QString &dir);
// Temporary files go to a directory of their own, removed when the process ends, in the
// directory of the option "--tmp", by default /dev/shm when it exists (so that the disk's
// speed is not measured) and otherwise root(); false with `error` set when it cannot be made.
bool useFastTemporaryDir(const QHash<QByteArray, QString> &options, QString *error);
// Makes `dir` as the row makes its temporary directory, open to its owner only (the row
// refuses one that others may enter); false when that fails.
bool makePrivateDir(const QString &dir);

// "BENCH: message" on stderr; returns the exit status of a benchmark that cannot run.
int fail(const QString &message);

// The "--name value" pairs of the command line by name; of a name given twice, the last.
QHash<QByteArray, QString> options(int argc, char **argv);
// Option `name` as a count of at least one; `fallback` when it is not given.
int count(const QHash<QByteArray, QString> &options, const char *name, int fallback);

// Starts `server` (`program`, empty: the one built beside the benchmark) with `entries` as
// its catalog, makes it the HTTP proxy and points downloadsLocation at downloadsDir(); false
// with `error` set when any of it fails.
bool serveCatalog(LocalSiteProcess *server, const QString &program, const QJsonArray &entries,
                  QString *error);
// Resolves the stream of the catalog's `entry` into `video` as the program does; false with
// `error` set when it fails.
bool resolveVideo(const QJsonObject &entry, Video *video, QString *error);
// serveCatalog() with `entry` alone, then resolveVideo() of it.
bool serveVideo(LocalSiteProcess *server, const QString &program, const QJsonObject &entry,
                Video *video, QString *error);

// Puts a transcoder first on PATH that writes a few bytes and exits at once (the stand-in
// built beside the benchmarks), so that a row finishes without converting its stream; false
// when it cannot be put there.
bool installStandInTranscoder();

// Runs the event loop until `done` holds, looking at every turn of a `pollMs` timer; false
// when kTimeoutMs pass first.
bool waitUntil(const std::function<bool()> &done, int pollMs = 1);

// Runs `program` to its end; true when it exits normally with status 0. Its standard output
// goes to `output` when given.
bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

// curl fetching `url` through `proxy` into `output`: the bytes it received, -1 when it fails.
qint64 curl(const QString &proxy, const QUrl &url, const QString &output);

double median(QList<double> values);
// The value below which `share` (0 to 1) of `values` lie; 0 for none.
double percentile(QList<double> values, double share);
// "median (min to max)" of `values`, with `decimals` places.
QString spread(const QList<double> &values, int decimals);

qint64 residentBytes();

// The peak of the resident memory above what it was at start(), sampled every 10 ms while
// the event loop runs. start() first hands the memory that earlier rounds freed back to the
// system, so that every round starts from its own idle level.
class MemoryPeak final
{
public:
    MemoryPeak();
    void start();
    // Bytes above idle at the peak so far.
    qint64 growth() const;

private:
    QTimer sampler_;
    qint64 idle_ = 0;
    qint64 peak_ = 0;
};

// The calling thread's time on a processor and waiting for one, in nanoseconds, as the kernel
// counts them; zeros where it does not.
struct ThreadTimes
{
    qint64 ranNs = 0;
    qint64 waitedNs = 0;

    static ThreadTimes now();
};

// How late the event loop runs a timer due every few milliseconds: the longest any event
// kept the loop from it. Each lateness is split by the kernel's account of the thread over
// its tick: the part it ran (the program's and Qt's work) and the part it waited for a
// processor (a loaded machine).
class LoopLateness final
{
public:
    LoopLateness();
    void start();
    void stop();
    QList<double> lateMs() const { return late_; }
    // Each lateness less the thread's wait for a processor over its tick: what its own work
    // held the timer up.
    QList<double> ranLateMs() const;
    double worstMs() const;
    // Of the tick of the longest lateness.
    double worstRanMs() const;
    double worstWaitedMs() const;

private:
    void tick();
    qsizetype worst() const;

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 dueNs_ = 0;
    ThreadTimes times_;
    QList<double> late_;
    QList<ThreadTimes> spent_; // over each tick
};

} // namespace BenchSupport
