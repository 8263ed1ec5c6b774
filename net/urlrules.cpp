/*
 * Screens redirect targets and keeps user names and passwords out of addresses and error texts. A
 * finished reply's target comes from redirectTarget and is checked by isFollowable before it is
 * followed; forLog strips the user info, and forText and errorText build on it for text.
 */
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

QString forText(const QUrl &url)
{
    return forLog(url).toString();
}

QString errorText(const QNetworkReply *reply)
{
    QString text = reply->errorString();
    // Only an address that carries user info is handled, and both its decoded and its encoded
    // spelling are replaced.
    for (const QUrl &url : {reply->url(), reply->request().url()}) {
        if (url.userInfo().isEmpty())
            continue;
        const QUrl stripped = forLog(url);
        text.replace(url.toString(), stripped.toString());
        text.replace(QString::fromLatin1(url.toEncoded()),
                     QString::fromLatin1(stripped.toEncoded()));
        // Any other spelling of the address still names them.
        for (const QUrl::ComponentFormattingOption option :
             {QUrl::PrettyDecoded, QUrl::FullyEncoded}) {
            // Removing "user:password@" catches the full user info; the user name alone catches a
            // text that names only the user.
            text.replace(url.userInfo(option) + QLatin1Char('@'), QString());
            if (!url.userName(option).isEmpty())
                text.replace(url.userName(option) + QLatin1Char('@'), QString());
        }
    }
    return text;
}

} // namespace UrlRules
