#include "sharednetworkmanager.h"

#include <QDebug>
#include <QHostAddress>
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

// What the variable's value names, read as curl reads it: a host, or an IPv6 address in
// brackets, then ":" and the port, or nothing.
struct HostAndPort
{
    QString host;
    QString shownHost; // empty when the brackets hold no address
    bool hasPort = false; // a ":" follows the host
    QString portText;
    bool usable = false;
};

HostAndPort hostAndPort(const QString &text)
{
    HostAndPort named;
    QString rest;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return named;
        named.host = text.mid(1, close - 1);
        rest = text.mid(close + 1);
        named.usable = QHostAddress(named.host).protocol() == QAbstractSocket::IPv6Protocol;
        if (named.usable)
            named.shownHost = QLatin1Char('[') + named.host + QLatin1Char(']');
    } else {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        named.host = text.left(colon);
        named.shownHost = named.host;
        rest = colon < 0 ? QString() : text.mid(colon);
        // An IPv6 address needs its brackets: without them its colons cannot be told from
        // the one before the port.
        named.usable = isUsableHost(named.host) && rest.count(QLatin1Char(':')) <= 1;
    }
    named.hasPort = rest.startsWith(QLatin1Char(':'));
    if (named.hasPort)
        named.portText = rest.mid(1);
    else if (!rest.isEmpty())
        named.usable = false;
    return named;
}

// The variable as the program reads it; `found` is false when no variable holds more than
// blanks.
struct EnvironmentProxy
{
    bool found = false;
    bool usable = false;
    QNetworkProxy proxy {QNetworkProxy::HttpProxy};
    QString shown; // the value without its user info, for the log
};

EnvironmentProxy readEnvironmentProxy()
{
    EnvironmentProxy read;
    // A value written to a file or pasted often brings a line break or blanks along.
    QString text = environmentProxyText(&read.found).trimmed();
    if (!read.found || text.isEmpty()) {
        read.found = false;
        return read;
    }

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

    const HostAndPort named = hostAndPort(text);
    // A ":" with no port after it is no value curl takes ("http:", "file:").
    const quint16 port = named.hasPort ? proxyPort(named.portText) : kDefaultProxyPort;
    // The user info stays out, and so does a port text that is no number: a value without
    // its host ("user:password") would put a password there.
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    read.shown = otherScheme + named.shownHost
        + (number.match(named.portText).hasMatch() ? QLatin1Char(':') + named.portText : QString());
    read.usable = otherScheme.isEmpty() && named.usable && port != 0;
    if (!read.usable)
        return read;

    read.proxy.setHostName(named.host);
    read.proxy.setPort(port);
    if (!user.isEmpty())
        read.proxy.setUser(user);
    if (!password.isEmpty())
        read.proxy.setPassword(password);
    return read;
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
    const EnvironmentProxy read = readEnvironmentProxy();
    if (!read.found)
        return;
    if (!read.usable) {
        qDebug() << "HTTP proxy not used:" << read.shown;
        return;
    }
    qDebug() << "Using HTTP proxy:" << read.proxy.hostName() << read.proxy.port();
    QNetworkProxy::setApplicationProxy(read.proxy);
}

void applySystemProxy()
{
    // The platform reads the same variable by rules of its own, and makes a proxy of values
    // that name none ("ftp://host:21/", a port past 2^64 taken modulo 2^16).
    const EnvironmentProxy variable = readEnvironmentProxy();
    if (variable.found && !variable.usable)
        return;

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
