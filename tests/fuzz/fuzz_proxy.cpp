// The proxy variable: the input is the text of "http_proxy" when the proxy is chosen.

#include "fuzzsupport.h"

#include "net/sharednetworkmanager.h"

#include <QDebug>
#include <QHostAddress>
#include <QNetworkProxy>

namespace {

QStringList g_lines;

QString expectedLogLine(const QNetworkProxy &proxy)
{
    QString line;
    QDebug(&line) << "Using HTTP proxy:" << proxy.hostName() << proxy.port();
    return line.trimmed();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::startCoreApplication();
    FuzzSupport::setMessageListener([](const QString &line) { g_lines.append(line); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray value = FuzzSupport::input(data, size);
    // An environment variable ends at its first NUL.
    const qsizetype nul = value.indexOf('\0');
    if (nul >= 0)
        value.truncate(nul);

    const QNetworkProxy none(QNetworkProxy::NoProxy);
    QNetworkProxy::setApplicationProxy(none);
    qputenv("http_proxy", value);
    g_lines.clear();

    applyEnvironmentProxy();

    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (g_lines.isEmpty() || g_lines.first().startsWith(QLatin1String("HTTP proxy not used:"))) {
        FuzzSupport::check(g_lines.size() <= 1, "more than one log line");
        FuzzSupport::check(proxy == none, "the proxy changed without being used");
        // Nor does the platform's reading of the same value make a proxy of it.
        if (!g_lines.isEmpty()) {
            applySystemProxy();
            FuzzSupport::check(g_lines.size() == 1, "a refused value logged a proxy");
            FuzzSupport::check(QNetworkProxy::applicationProxy() == none,
                               "the platform's proxy replaced a refused value");
        }
    } else {
        FuzzSupport::check(g_lines.size() == 1, "more than one log line");
        FuzzSupport::check(proxy.type() == QNetworkProxy::HttpProxy, "not an HTTP proxy");
        const QString host = proxy.hostName();
        FuzzSupport::check(!host.isEmpty(), "a proxy without a host");
        FuzzSupport::check(proxy.port() != 0, "a proxy of port 0");
        const bool ipv6 = QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
        FuzzSupport::check((ipv6 || !host.contains(QLatin1Char(':')))
                               && !host.contains(QLatin1Char('@')),
                           "the host holds a separator");
        // The line carries the host and the port alone: never the user or the password.
        FuzzSupport::check(g_lines.first() == expectedLogLine(proxy), "unexpected log line");
    }

    qunsetenv("http_proxy");
    QNetworkProxy::setApplicationProxy(none);
    return 0;
}
