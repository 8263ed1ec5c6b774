#include "site/youtubesuggest.h"

#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "site/sitehosts.h"

#include <QLocale>
#include <QUrl>
#include <QXmlStreamReader>

void YouTubeSuggest::suggest(const QString &query)
{
    QString language = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (language.size() < 2)
        language = QStringLiteral("en-US");

    // Tolerant parsing keeps "%" with two hex digits as an escape: the service must get
    // the term as typed.
    const QString term = QString(query).replace(QLatin1Char('%'), QLatin1String("%25"));
    const QString text =
        QString(QLatin1String("http://") + QLatin1String(SiteHosts::kSuggest)
                + QLatin1String("/complete/search?ds=yt&output=toolbar&hl=%1&q=%2"))
            .arg(language, term);
    NetworkReply *reply = sharedNetworkAccess()->get(QUrl(text, QUrl::TolerantMode));
    connect(reply, &NetworkReply::data, this, &YouTubeSuggest::handleNetworkData);
}

void YouTubeSuggest::handleNetworkData(const QByteArray &bytes)
{
    QStringList suggestions;
    QXmlStreamReader xml(bytes);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("suggestion"))
            suggestions.append(xml.attributes().value(QLatin1String("data")).toString());
    }
    emit ready(suggestions);
}
