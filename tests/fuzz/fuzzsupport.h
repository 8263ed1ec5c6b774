#pragma once

// What every fuzz target shares: private directories for the process, its application
// object, the proxy and an in-process localsite, a quiet debug log, and ways to run the event
// loop until the program's work for one input has ended.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace LocalSite {
class Server;
}

namespace FuzzSupport {

// Gives the process private HOME, XDG_CONFIG_HOME (settings), TMPDIR and Desktop directories,
// the offscreen platform and the program's settings identity, and drops any proxy of the
// shell. Call it first in LLVMFuzzerInitialize, before the application object exists; the
// directories are removed when the process exits.
void prepareEnvironment();
QString root();
QString tempDir();
QString homeDir();
QString desktopDir();
QString configDir();

// argc and argv for the application object: the target's name alone, so that no option of
// the fuzzer is taken for one of Qt's.
int &appArgc();
char **appArgv();
// prepareEnvironment(), then the application object of a target without widgets.
void startCoreApplication();

// Makes `proxyAddress` the proxy of the shared network manager, which chooses it once, when
// it is made: here.
void useProxy(const QByteArray &proxyAddress);
// startCoreApplication(), then an in-process localsite on a free loopback port, made the
// proxy as above; localSite() is that server, which lives as long as the process.
void startCoreApplicationWithLocalSite();
LocalSite::Server *localSite();

// The input as bytes of its own.
QByteArray input(const uint8_t *data, size_t size);

// Debug, info and warning lines are dropped (TANDREL_FUZZ_VERBOSE=1 shows them); with a
// listener set, every line also goes to it, formatted as the debug stream writes it.
void installMessageHandler();
void setMessageListener(std::function<void(const QString &line)> listener);

// Runs the event loop, deferred deletions included, until `done` holds; gives up after
// `timeoutMs` and returns false then.
bool runUntil(const std::function<bool()> &done, int timeoutMs);
// Runs the event loop until the shared network manager holds no reply any more. A reply
// that is still there after a generous bound is a hang: the process aborts.
void drainNetwork();

// Aborts with the message when `condition` is false: the fuzzer records the input.
void check(bool condition, const char *what);

// Every file under the given paths (files, or directories read one level deep).
QStringList inputFiles(const QStringList &paths);

} // namespace FuzzSupport
