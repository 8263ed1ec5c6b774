/*
 * Builds a private directory tree under the system temporary directory and points HOME, the XDG
 * variables and TMPDIR into it. It also clears proxy variables and sets the application identity.
 * The root is kept in a file-scope variable, so the static accessors give the same paths from any
 * code once an instance exists. The destructor removes the tree.
 */
#include "testenvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdlib>
#include <unistd.h>

namespace TestSupport {

namespace {
QString g_root;

void setEnv(const char *name, const QString &value)
{
    qputenv(name, QFile::encodeName(value));
}
} // namespace

TestEnvironment::TestEnvironment()
{
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the directory, so the
    // buffer then holds the real path.
    QByteArray pattern =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/tandrel-test-XXXXXX"));
    if (!mkdtemp(pattern.data()))
        qFatal("cannot create the test's private directory");
    root_ = QFile::decodeName(pattern);
    // Set before the list below, which builds its paths from g_root through the accessors.
    g_root = root_;
    const QStringList dirs {configDir(),
                            tempDir(),
                            homeDir(),
                            desktopDir(),
                            root_ + QStringLiteral("/data"),
                            root_ + QStringLiteral("/cache"),
                            root_ + QStringLiteral("/runtime")};
    for (const QString &dir : dirs)
        QDir().mkpath(dir);
    // Owner-only access, the mode the XDG rules ask of the runtime directory.
    QFile::setPermissions(root_ + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    setEnv("HOME", homeDir());
    setEnv("XDG_CONFIG_HOME", configDir());
    setEnv("XDG_DATA_HOME", root_ + QStringLiteral("/data"));
    setEnv("XDG_CACHE_HOME", root_ + QStringLiteral("/cache"));
    setEnv("XDG_RUNTIME_DIR", root_ + QStringLiteral("/runtime"));
    setEnv("TMPDIR", tempDir());
    // Only when unset, so a platform chosen in the shell still wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A proxy of the developer's shell must not steer the tests; each test sets its own.
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    qunsetenv("https_proxy");
    qunsetenv("no_proxy");

    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tandrel.example.org"));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
}

TestEnvironment::~TestEnvironment()
{
    // Setting TANDREL_KEEP_TEST_DIRS leaves the tree on disk after the run.
    if (qEnvironmentVariableIsEmpty("TANDREL_KEEP_TEST_DIRS"))
        QDir(root_).removeRecursively();
}

QString TestEnvironment::root()
{
    return g_root;
}

QString TestEnvironment::configDir()
{
    return g_root + QStringLiteral("/config");
}

QString TestEnvironment::tempDir()
{
    return g_root + QStringLiteral("/tmp");
}

QString TestEnvironment::homeDir()
{
    return g_root + QStringLiteral("/home");
}

QString TestEnvironment::desktopDir()
{
    return homeDir() + QStringLiteral("/Desktop");
}

} // namespace TestSupport
