#include "urlrules.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace UrlRules {

QUrl redirectTarget(const QNetworkReply *reply)
{
    const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isValid() && target.isRelative())
        return reply->url().resolved(target);
    return target;
}

bool isFollowable(const QUrl &target)
{
    const QString scheme = target.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QUrl forLog(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveUserInfo);
}

} // namespace UrlRules
