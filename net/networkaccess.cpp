/*
 * NetworkAccess sends GET and HEAD requests through the shared QNetworkAccessManager with fixed
 * browser-like headers and logs each URL through UrlRules::forLog. Asynchronous callers get the
 * reply wrapped in a NetworkReply. syncGet instead runs the event loop until the awaited reply
 * finishes, following redirects itself: each followable redirect drops the current reply and
 * starts a new request, up to UrlRules::kMaxRedirects. networkReply_ is the reply being awaited,
 * and syncReply_ is what syncGet hands back.
 */
#include "networkaccess.h"

#include "networkreply.h"
#include "sharednetworkmanager.h"
#include "urlrules.h"

#include <QCoreApplication>
#include <QDebug>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

const char browserUserAgent[] =
    "Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_6; en-US) AppleWebKit/534.10 (KHTML, "
    "like Gecko) Chrome/8.0.552.237 Safari/534.10";

NetworkReply *NetworkAccess::get(const QUrl &url)
{
    return wrapped(request(url, GetOperation));
}

NetworkReply *NetworkAccess::head(const QUrl &url)
{
    return wrapped(request(url, HeadOperation));
}

NetworkReply *NetworkAccess::wrapped(QNetworkReply *reply)
{
    // Errors and completion of the raw reply are forwarded to the wrapper; dispatch has already
    // connected error() too.
    auto *networkReply = new NetworkReply(reply, true);
    connect(reply, &QNetworkReply::errorOccurred, networkReply, &NetworkReply::requestError);
    connect(reply, &QNetworkReply::finished, networkReply, qOverload<>(&NetworkReply::finished));
    return networkReply;
}

QNetworkReply *NetworkAccess::request(const QUrl &url, int operation)
{
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", QString::fromUtf8(browserUserAgent).toUtf8());
    request.setRawHeader("Accept-Charset", "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    request.setRawHeader("Accept",
                         "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    request.setRawHeader("Accept-Language", "en-us,en;q=0.5");
    request.setRawHeader("Connection", "Keep-Alive");
    return dispatch(request, operation);
}

QNetworkReply *NetworkAccess::dispatch(const QNetworkRequest &request, int operation)
{
    QNetworkAccessManager *manager = sharedNetworkManager();
    const QByteArray encodedUrl = UrlRules::forLog(request.url()).toEncoded();

    QNetworkReply *reply = nullptr;
    switch (operation) {
    case HeadOperation:
        qDebug() << "HEAD" << encodedUrl;
        reply = manager->head(request);
        break;
    case GetOperation:
        qDebug() << "GET" << encodedUrl;
        reply = manager->get(request);
        break;
    // An unknown operation returns null without sending; get() and head() pass only the two
    // handled ones.
    default:
        qDebug() << "Unknown operation:" << operation;
        return nullptr;
    }

    // Every dispatched reply reports failures to error(), which decides when the reply is
    // released.
    connect(reply, &QNetworkReply::errorOccurred, this, &NetworkAccess::error);
    return reply;
}

void NetworkAccess::error(QNetworkReply::NetworkError code)
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        qDebug() << "Cannot get sender";
        return;
    }
    qDebug() << "Network error:" << UrlRules::errorText(reply) << static_cast<int>(code);
    // Failed HEAD replies are only logged and left to whoever holds them.
    if (reply->operation() == QNetworkAccessManager::HeadOperation)
        return;
    // Qt 6 may finish a failed reply in a later turn of the event loop; releasing it
    // before then would take the wrapper along and the client would never get the body.
    if (reply->isFinished())
        reply->deleteLater();
    else
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QNetworkReply *NetworkAccess::syncGet(const QUrl &url)
{
    // working_ is cleared only by syncFinished for the awaited reply, so the wait lasts across
    // redirects.
    working_ = true;
    redirects_ = 0;
    startSyncRequest(url);
    // WaitForMoreEvents blocks until something arrives instead of spinning. Other slots run here
    // too, so callers can be re-entered.
    while (working_)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // The requester's error slot may have released a failed reply while events ran.
    QNetworkReply *reply = syncReply_;
    // With networkReply_ cleared, later signals from the returned reply are ignored by the sync
    // slots.
    networkReply_ = nullptr;
    // The reply is scheduled for deletion, so the caller must read it before control returns to
    // the event loop, as syncGetBytes does.
    if (reply)
        reply->deleteLater();
    return reply;
}

QByteArray NetworkAccess::syncGetBytes(const QUrl &url)
{
    QNetworkReply *reply = syncGet(url);
    return reply ? reply->readAll() : QByteArray();
}

QString NetworkAccess::syncGetString(const QUrl &url)
{
    return QString::fromUtf8(syncGetBytes(url));
}

void NetworkAccess::startSyncRequest(const QUrl &url)
{
    networkReply_ = request(url, GetOperation);
    syncReply_ = networkReply_;
    connect(networkReply_, &QNetworkReply::metaDataChanged, this,
            &NetworkAccess::syncMetaDataChanged);
    connect(networkReply_, &QNetworkReply::finished, this, &NetworkAccess::syncFinished);
    // dispatch already made this connection, so UniqueConnection keeps error() from running twice
    // per failure.
    connect(networkReply_, &QNetworkReply::errorOccurred, this, &NetworkAccess::error,
            Qt::UniqueConnection);
}

void NetworkAccess::syncMetaDataChanged()
{
    // Only the reply currently awaited counts; signals from replies already replaced are dropped.
    if (!networkReply_ || sender() != networkReply_)
        return;
    const QUrl target = UrlRules::redirectTarget(networkReply_);
    if (!target.isValid())
        return;
    // A redirect that is not followed ends the blocking GET with the redirect reply itself.
    if (!UrlRules::isFollowable(target)) {
        qDebug() << "Redirect not followed:" << UrlRules::forLog(target);
        return;
    }
    if (redirects_ >= UrlRules::kMaxRedirects) {
        qDebug() << "Redirect limit reached:" << UrlRules::kMaxRedirects
                 << UrlRules::forLog(target);
        return;
    }
    ++redirects_;
    qDebug() << "Redirect" << UrlRules::forLog(target);
    // Disconnecting cuts every link from the old reply to this object, including error(), so it
    // neither ends the wait nor gets a second deleteLater.
    networkReply_->disconnect(this);
    networkReply_->deleteLater();
    startSyncRequest(target);
}

void NetworkAccess::syncFinished()
{
    // A finish from the current reply ends the wait in syncGet, whether it succeeded, failed or is
    // an unfollowed redirect.
    if (sender() == networkReply_)
        working_ = false;
}

NetworkAccess *sharedNetworkAccess()
{
    // Created on the first call and kept for the rest of the process.
    static NetworkAccess *access = nullptr;
    if (!access)
        access = new NetworkAccess;
    return access;
}
