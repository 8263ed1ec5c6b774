#include "benchsupport.h"

#include "localsiteprocess.h"
#include "site/settingskeys.h"
#include "site/video.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace BenchSupport {

namespace {

constexpr int kResolveTimeoutMs = 30000;
constexpr int kPollMs = 1;

const char *g_bench = "bench";
QTemporaryDir *g_root = nullptr;

void removeRoot()
{
    delete g_root;
    g_root = nullptr;
}

} // namespace

bool prepareEnvironment(const char *bench)
{
    g_bench = bench;
    g_root = new QTemporaryDir;
    std::atexit(removeRoot);
    if (!g_root->isValid())
        return false;
    QDir(root()).mkpath(QStringLiteral("config"));
    QDir(root()).mkpath(QStringLiteral("downloads"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root() + "/config"));
    qputenv("QT_LOGGING_RULES", "default.debug=false");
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
    return value == options.constEnd() ? fallback : std::max(1, value->toInt());
}

bool serveVideo(LocalSiteProcess *server, const QString &program, const QJsonObject &entry,
                Video *video, QString *error)
{
    if (!server->start(program, entry, root(), error))
        return false;
    qputenv("http_proxy", server->proxy().toUtf8());
    QSettings().setValue(QLatin1String(SettingsKeys::kDownloadsLocation), downloadsDir());

    video->setTitle(entry.value(QLatin1String("title")).toString());
    video->setWebpage(QUrl(QStringLiteral("http://www.youtube.com/watch?v=")
                           + entry.value(QLatin1String("id")).toString()));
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

bool waitUntil(const std::function<bool()> &done)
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

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

} // namespace BenchSupport
