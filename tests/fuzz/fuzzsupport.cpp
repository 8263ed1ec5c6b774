/*
 * Sets up the process that every fuzz target shares. prepareEnvironment makes a private directory
 * tree under the system temporary directory, points HOME, the XDG variables and TMPDIR into it,
 * and registers the tree's removal at exit. The application object, an optional localsite used as
 * proxy and a message handler are made once during initialisation and kept in file-scope state.
 * runUntil turns the event loop until a predicate holds or time runs out; drainNetwork and the
 * targets' own settle checks build on it, while check aborts so that the fuzzer keeps the input.
 */
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "localsite/localsite.h"
#include "net/sharednetworkmanager.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace FuzzSupport {

namespace {

// Empty until prepareEnvironment runs, and removeRoot then does nothing.
QString g_root;
LocalSite::Server *g_localSite = nullptr;
std::function<void(const QString &)> g_listener;
bool g_verbose = false;

// Replies to loopback end in milliseconds; this bound only catches what never ends.
constexpr int kDrainTimeoutMs = 20000;

void setEnv(const char *name, const QString &value)
{
    qputenv(name, QFile::encodeName(value));
}

void removeRoot()
{
    // Any non-empty TANDREL_KEEP_TEST_DIRS leaves the tree in place for inspection.
    if (!g_root.isEmpty() && qEnvironmentVariableIsEmpty("TANDREL_KEEP_TEST_DIRS"))
        QDir(g_root).removeRecursively();
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The listener gets every message, including those kept out of stderr below.
    if (g_listener)
        g_listener(message);
    if (g_verbose || type == QtCriticalMsg || type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

void prepareEnvironment()
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory with owner-only
    // permissions, so the buffer must be writable and the final name is read back from it.
    QByteArray pattern =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/tandrel-fuzz-XXXXXX"));
    if (!mkdtemp(pattern.data()))
        qFatal("cannot create the fuzz target's private directory");
    g_root = QFile::decodeName(pattern);
    const QStringList dirs {configDir(),
                            tempDir(),
                            homeDir(),
                            desktopDir(),
                            g_root + QStringLiteral("/data"),
                            g_root + QStringLiteral("/cache"),
                            g_root + QStringLiteral("/runtime")};
    for (const QString &dir : dirs)
        QDir().mkpath(dir);
    // Owner-only, as the XDG base directory specification requires of the runtime directory.
    QFile::setPermissions(g_root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    std::atexit(removeRoot);

    // Settings, caches and the desktop all resolve through these variables, so whatever the
    // program writes lands inside the private tree.
    setEnv("HOME", homeDir());
    setEnv("XDG_CONFIG_HOME", configDir());
    setEnv("XDG_DATA_HOME", g_root + QStringLiteral("/data"));
    setEnv("XDG_CACHE_HOME", g_root + QStringLiteral("/cache"));
    setEnv("XDG_RUNTIME_DIR", g_root + QStringLiteral("/runtime"));
    setEnv("TMPDIR", tempDir());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "qt.*=false");
    // Proxy variables inherited from the shell are cleared, so only useProxy decides the proxy.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    qunsetenv("https_proxy");
    qunsetenv("no_proxy");

    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
    installMessageHandler();
}

QString root()
{
    return g_root;
}

QString tempDir()
{
    return g_root + QStringLiteral("/tmp");
}

QString homeDir()
{
    return g_root + QStringLiteral("/home");
}

QString desktopDir()
{
    return homeDir() + QStringLiteral("/Desktop");
}

QString configDir()
{
    return g_root + QStringLiteral("/config");
}

int &appArgc()
{
    // Static, because the application object keeps references to argc and argv for its whole life.
    static int argc = 1;
    return argc;
}

char **appArgv()
{
    static char name[] = "tandrel-fuzz";
    static char *argv[] = {name, nullptr};
    return argv;
}

void startCoreApplication()
{
    prepareEnvironment();
    new QCoreApplication(appArgc(), appArgv());
}

void useProxy(const QByteArray &proxyAddress)
{
    qputenv("http_proxy", proxyAddress);
    // Called only so that the shared manager is created now, while the variable holds this
    // address; its result is not needed.
    sharedNetworkManager();
}

void startCoreApplicationWithLocalSite()
{
    startCoreApplication();
    g_localSite = new LocalSite::Server;
    check(g_localSite->listen(), "localsite does not listen");
    useProxy(g_localSite->proxyAddress().toUtf8());
}

LocalSite::Server *localSite()
{
    return g_localSite;
}

QByteArray input(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

void installMessageHandler()
{
    g_verbose = qEnvironmentVariableIntValue("TANDREL_FUZZ_VERBOSE") != 0;
    qInstallMessageHandler(messageHandler);
}

void setMessageListener(std::function<void(const QString &)> listener)
{
    g_listener = std::move(listener);
}

bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Deletions requested with deleteLater are sent by hand on every turn, so sockets and
        // replies freed by the code under test are gone before done() looks for them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        if (clock.elapsed() > timeoutMs)
            return false;
        // Waits at most 5 ms for new events, so the loop neither spins nor overshoots the timeout
        // by much.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

void drainNetwork()
{
    QNetworkAccessManager *manager = sharedNetworkManager();
    const bool drained = runUntil(
        [manager] { return manager->findChildren<QNetworkReply *>().isEmpty(); }, kDrainTimeoutMs);
    check(drained, "a reply of the shared network manager never ended");
}

void check(bool condition, const char *what)
{
    if (condition)
        return;
    std::fprintf(stderr, "==FUZZ CHECK FAILED== %s\n", what);
    std::fflush(stderr);
    std::abort();
}

QStringList inputFiles(const QStringList &paths)
{
    QStringList files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        // A directory contributes its files in name order, one level deep, so a replay always runs
        // in the same order; a path that is neither a file nor a directory is skipped.
        if (info.isDir()) {
            const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files, QDir::Name);
            for (const QFileInfo &entry : entries)
                files.append(entry.filePath());
        } else if (info.isFile()) {
            files.append(path);
        }
    }
    return files;
}

} // namespace FuzzSupport
