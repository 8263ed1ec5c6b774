#include "sharednetworkmanager.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QNetworkRequest>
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
    QString text = environmentProxyText(&found);
    if (!found)
        return;

    const QString prefix = QStringLiteral("http://");
    if (text.startsWith(prefix))
        text.remove(0, prefix.size());
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);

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
    if (host.isEmpty())
        return;

    QNetworkProxy proxy(QNetworkProxy::HttpProxy);
    proxy.setHostName(host);
    if (!portText.isEmpty())
        proxy.setPort(portText.toUShort());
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
        if (proxy.hostName().isEmpty())
            continue;
        qDebug() << "Using proxy:" << proxy.hostName() << proxy.port();
        QNetworkProxy::setApplicationProxy(proxy);
        return;
    }
}
