#pragma once

// What the benchmarks share: a private environment, tandrel-localsite serving the one video
// they time, and the small tools of their rounds.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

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
// Makes `dir` as the row makes its temporary directory, open to its owner only (the row
// refuses one that others may enter); false when that fails.
bool makePrivateDir(const QString &dir);

// "BENCH: message" on stderr; returns the exit status of a benchmark that cannot run.
int fail(const QString &message);

// The "--name value" pairs of the command line by name; of a name given twice, the last.
QHash<QByteArray, QString> options(int argc, char **argv);
// Option `name` as a count of at least one; `fallback` when it is not given.
int count(const QHash<QByteArray, QString> &options, const char *name, int fallback);

// Starts `server` (`program`, empty: the one built beside the benchmark) with `entry` as its
// catalog, makes it the HTTP proxy, points downloadsLocation at downloadsDir() and resolves
// the stream of `entry` into `video` as the program does; false with `error` set when any of
// it fails.
bool serveVideo(LocalSiteProcess *server, const QString &program, const QJsonObject &entry,
                Video *video, QString *error);

// Runs the event loop until `done` holds, looking at every turn of a 1 ms timer; false when
// kTimeoutMs pass first.
bool waitUntil(const std::function<bool()> &done);

// Runs `program` to its end; true when it exits normally with status 0. Its standard output
// goes to `output` when given.
bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);

// curl fetching `url` through `proxy` into `output`: the bytes it received, -1 when it fails.
qint64 curl(const QString &proxy, const QUrl &url, const QString &output);

double median(QList<double> values);

} // namespace BenchSupport
