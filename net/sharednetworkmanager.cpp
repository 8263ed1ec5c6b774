#include "sharednetworkmanager.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

// Any single-label host serves: the query only asks which proxy plain http traffic takes.
constexpr char kProxyQueryUrl[] = "http://proxyquery";

QString environmentProxyText(bool *found)
{
    for (const char *name : {"http_proxy", "HTTP_PROXY"}) {
        if (qEnvironmentVariableIsSet(name)) {
            *found = true;
            return qEnvironmentVariable(name);
        }
    }
    *found = false;
    return QString();
}

// The port of a proxy named without one, as Qt's own reading of the variable takes it
// (where Qt leaves the reading to libproxy, a missing port comes back as 0).
constexpr quint16 kDefaultProxyPort = 8080;

// 0 when the text is not a port a connection can be made to.
quint16 proxyPort(const QString &text)
{
    if (text.isEmpty())
        return kDefaultProxyPort;
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return 0;
    const uint port = text.toUInt();
    return port <= 65535 ? quint16(port) : 0;
}

bool isUsableHost(const QString &host)
{
    if (host.isEmpty())
        return false;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

} // namespace

QNetworkAccessManager *sharedNetworkManager()
{
    static QNetworkAccessManager *manager = nullptr;
    if (!manager) {
        applyEnvironmentProxy();
        applySystemProxy();
        manager = new QNetworkAccessManager;
        // The reply wrapper and the download row follow redirects themselves.
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    return manager;
}

void applyEnvironmentProxy()
{
    bool found = false;
    // A value written to a file or pasted often brings a line break or blanks along.
    QString text = environmentProxyText(&found).trimmed();
    if (!found || text.isEmpty())
        return;

    const QString prefix = QStringLiteral("http://");
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // Only a plain http proxy is spoken to; the rest is read so that the log can name it.
    static const QRegularExpression schemePrefix(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QString otherScheme = schemePrefix.match(text).captured(0);
    text.remove(0, otherScheme.size());

    QString user;
    QString password;
    // The host follows the last "@": a password may hold one of its own.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const QStringList credentials = text.left(at).split(QLatin1Char(':'));
        user = credentials.at(0);
        if (credentials.size() == 2)
            password = credentials.at(1);
        text = text.mid(at + 1);
    }

    const QStringList hostParts = text.split(QLatin1Char(':'));
    const QString host = hostParts.at(0);
    const QString portText = hostParts.size() > 1 ? hostParts.at(1) : QString();
    const quint16 port = proxyPort(portText);
    if (!otherScheme.isEmpty() || !isUsableHost(host) || port == 0) {
        // The user info stays out, and so does a port text that is no number: a value
        // without its host ("user:password") would put a password there.
        static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
        const QString shownPort =
            number.match(portText).hasMatch() ? QLatin1Char(':') + portText : QString();
        qDebug() << "HTTP proxy not used:" << otherScheme + host + shownPort;
        return;
    }

    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    proxy.setHostName(host);
    proxy.setPort(port);
    if (!user.isEmpty())
        proxy.setUser(user);
    if (!password.isEmpty())
        proxy.setPassword(password);

    qDebug() << "Using HTTP proxy:" << proxy.hostName() << proxy.port();
    QNetworkProxy::setApplicationProxy(proxy);
}

void applySystemProxy()
{
    QNetworkProxyQuery query(QUrl(QLatin1String(kProxyQueryUrl)), QNetworkProxyQuery::UrlRequest);
    query.setProtocolTag(QStringLiteral("http"));

    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(query);
    for (const QNetworkProxy &proxy : proxies) {
        // The platform reads the same variable and names a proxy of port 0 for a value it
        // cannot read whole (a line break after it, a port out of range): no connection
        // can be made to that port, so it must not replace what the variable gave.
        if (proxy.hostName().isEmpty() || proxy.port() == 0)
            continue;
        qDebug() << "Using proxy:" << proxy.hostName() << proxy.port();
        QNetworkProxy::setApplicationProxy(proxy);
        return;
    }
}
