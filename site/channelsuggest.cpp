/*
 * Builds the site's channel search address for a query, fetches it, and turns the user links in
 * the answer into up to ten distinct names sent out through ready.
 */
#include "site/channelsuggest.h"

#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "site/queryencoding.h"
#include "site/sitehosts.h"

#include <QRegularExpression>
#include <QUrl>

namespace {
constexpr int kMaxChannels = 10;
}

void ChannelSuggest::suggest(const QString &query)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QLatin1String(SiteHosts::kSite));
    url.setPath(QStringLiteral("/results"));
    url.setQuery(
        QueryEncoding::encoded({{QStringLiteral("search_type"), QStringLiteral("search_users")},
                                {QStringLiteral("search_query"), query}}),
        QUrl::StrictMode);
    NetworkReply *reply = sharedNetworkAccess()->get(url);
    awaitAnswerFrom(reply);
    connect(reply, &NetworkReply::data, this, &ChannelSuggest::handleNetworkData);
}

void ChannelSuggest::handleNetworkData(const QByteArray &bytes)
{
    // sender() is the NetworkReply that emitted data; an answer that isAwaited turns down is
    // dropped without emitting ready.
    if (!isAwaited(sender()))
        return;

    // A name ends at the first character that is no ASCII letter or digit: "/user/abc_def" gives
    // "abc".
    static const QRegularExpression userLink(QStringLiteral("/user/([a-zA-Z0-9]+)"));
    QStringList choices;
    QRegularExpressionMatchIterator matches = userLink.globalMatch(QString::fromUtf8(bytes));
    // Repeats are skipped and do not count: "/user/a", "/user/a", "/user/b" give "a", "b".
    while (matches.hasNext() && choices.size() < kMaxChannels) {
        const QString name = matches.next().captured(1);
        if (!choices.contains(name))
            choices.append(name);
    }
    emit ready(choices);
}
