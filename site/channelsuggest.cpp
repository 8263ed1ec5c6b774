#include "site/channelsuggest.h"

#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "site/sitehosts.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {
constexpr int kMaxSuggestions = 10;
}

void ChannelSuggest::suggest(const QString &query)
{
    QUrl url(QLatin1String("http://") + QLatin1String(SiteHosts::kSite)
             + QLatin1String("/results?search_type=search_users"));
    QUrlQuery items(url);
    items.addQueryItem(QStringLiteral("search_query"),
                       QString::fromLatin1(QUrl::toPercentEncoding(query)));
    url.setQuery(items);
    NetworkReply *reply = sharedNetworkAccess()->get(url);
    connect(reply, &NetworkReply::data, this, &ChannelSuggest::handleNetworkData);
}

void ChannelSuggest::handleNetworkData(const QByteArray &bytes)
{
    static const QRegularExpression userLink(QStringLiteral("/user/([a-zA-Z0-9]+)"));
    QStringList choices;
    QRegularExpressionMatchIterator matches = userLink.globalMatch(QString::fromUtf8(bytes));
    while (matches.hasNext() && choices.size() < kMaxSuggestions) {
        const QString name = matches.next().captured(1);
        if (!choices.contains(name))
            choices.append(name);
    }
    emit ready(choices);
}
