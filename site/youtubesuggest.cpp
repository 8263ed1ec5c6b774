/*
 * Asks the search-suggestion service for completions of the typed text and reads them from its XML
 * answer. `suggest` builds the request URL from the system locale and the query, registers the
 * reply with `awaitAnswerFrom` and routes its data to `handleNetworkData`. That slot ignores data
 * from any sender for which `isAwaited` is false. Otherwise it emits `ready` once, with at most
 * `kMaxSuggestions` strings, each cut to `TextLimits::kMaxSuggestionLength`.
 */
#include "site/youtubesuggest.h"

#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "site/queryencoding.h"
#include "site/sitehosts.h"
#include "site/textlimits.h"

#include <QLocale>
#include <QUrl>
#include <QXmlStreamReader>

void YouTubeSuggest::suggest(const QString &query)
{
    // The locale name's underscore becomes a hyphen, so "de_DE" is sent as "de-DE". A name shorter
    // than two characters, such as the C locale's "C", falls back to en-US.
    QString language = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (language.size() < 2)
        language = QStringLiteral("en-US");

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QLatin1String(SiteHosts::kSuggest));
    url.setPath(QStringLiteral("/complete/search"));
    url.setQuery(QueryEncoding::encoded({{QStringLiteral("ds"), QStringLiteral("yt")},
                                         {QStringLiteral("output"), QStringLiteral("toolbar")},
                                         {QStringLiteral("hl"), language},
                                         {QStringLiteral("q"), query}}),
                 QUrl::StrictMode);
    NetworkReply *reply = sharedNetworkAccess()->get(url);
    awaitAnswerFrom(reply);
    connect(reply, &NetworkReply::data, this, &YouTubeSuggest::handleNetworkData);
}

void YouTubeSuggest::handleNetworkData(const QByteArray &bytes)
{
    if (!isAwaited(sender()))
        return;

    QStringList suggestions;
    // An answer longer than `kMaxAnswerBytes` is never parsed. `ready` still fires, with an empty
    // list, just as it does when a DTD is met, so a listener always gets one answer per awaited
    // reply.
    if (bytes.size() <= kMaxAnswerBytes) {
        QXmlStreamReader xml(bytes);
        while (!xml.atEnd() && suggestions.size() < kMaxSuggestions) {
            xml.readNext();
            // The service declares no entities; an answer that does could make its few
            // bytes expand to gigabytes.
            if (xml.isDTD()) {
                suggestions.clear();
                break;
            }
            if (xml.isStartElement() && xml.name() == QLatin1String("suggestion")) {
                suggestions.append(
                    TextLimits::cut(xml.attributes().value(QLatin1String("data")).toString(),
                                    TextLimits::kMaxSuggestionLength));
            }
        }
    }
    emit ready(suggestions);
}
