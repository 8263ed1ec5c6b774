#include "site/gdatafeedreader.h"

#include "site/video.h"

#include <QDateTime>
#include <QUrl>

namespace {

const QLatin1String kMediaRssNamespace("http://search.yahoo.com/mrss/");
const QLatin1String kGData2007Namespace("http://gdata.youtube.com/schemas/2007");

int toInt(QStringView text)
{
    return text.toInt(nullptr, 10);
}

} // namespace

bool GDataFeedReader::read(const QByteArray &data)
{
    addData(data);
    while (!atEnd() && !isFull()) {
        readNext();
        if (isDTD()) {
            raiseError(QStringLiteral("A document type declaration in a feed"));
            break;
        }
        if (!isStartElement())
            continue;
        if (name() == QLatin1String("feed")) {
            while (!atEnd() && !isFull()) {
                readNext();
                if (isStartElement() && name() == QLatin1String("entry"))
                    readEntry();
            }
        } else if (name() == QLatin1String("entry")) {
            readEntry();
        }
    }
    return error() == NoError;
}

void GDataFeedReader::readEntry()
{
    auto *video = new Video;
    while (readNextStartWithin(QLatin1String("entry"))) {
        const QStringView element = name();
        if (element == QLatin1String("link")
            && attributes().value(QLatin1String("rel")) == QLatin1String("alternate")
            && attributes().value(QLatin1String("type")) == QLatin1String("text/html")) {
            video->setWebpage(
                QUrl(attributes().value(QLatin1String("href")).toString(), QUrl::TolerantMode));
        } else if (element == QLatin1String("author")) {
            readAuthor(video);
        } else if (element == QLatin1String("published")) {
            video->setPublished(QDateTime::fromString(elementText(), Qt::ISODate));
        } else if (element == QLatin1String("statistics")
                   && namespaceUri() == kGData2007Namespace) {
            video->setViewCount(toInt(attributes().value(QLatin1String("viewCount"))));
        } else if (element == QLatin1String("group") && namespaceUri() == kMediaRssNamespace) {
            readMediaGroup(video);
        } else if (element == QLatin1String("id")) {
            video->setId(QUrl(elementText()).path().section(QLatin1Char('/'), -1));
        }
    }
    videos_.append(video);
}

bool GDataFeedReader::readNextStartWithin(QLatin1String element)
{
    while (!atEnd()) {
        readNext();
        if (isEndElement() && name() == element)
            return false;
        if (isStartElement())
            return true;
    }
    return false;
}

// The feed writes "name" straight after "author"; anything else in between means no name.
void GDataFeedReader::readAuthor(Video *video)
{
    readNext();
    if (isStartElement() && name() == QLatin1String("name"))
        video->setAuthor(elementText());
}

void GDataFeedReader::readMediaGroup(Video *video)
{
    while (readNextStartWithin(QLatin1String("group"))) {
        const QStringView element = name();
        if (element == QLatin1String("thumbnail"))
            video->addThumbnailUrl(QUrl(attributes().value(QLatin1String("url")).toString()));
        else if (element == QLatin1String("title"))
            video->setTitle(elementText());
        else if (element == QLatin1String("description"))
            video->setDescription(elementText());
        else if (element == QLatin1String("duration"))
            video->setDuration(toInt(attributes().value(QLatin1String("seconds"))));
    }
}

QString GDataFeedReader::elementText()
{
    return readElementText(IncludeChildElements);
}
