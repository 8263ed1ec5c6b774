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
        readToken();
        if (isDTD()) {
            raiseError(QStringLiteral("A document type declaration in a feed"));
            break;
        }
        if (!isStartElement())
            continue;
        if (name() == QLatin1String("feed")) {
            while (!atEnd() && !isFull()) {
                readToken();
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
    // An entry may hold elements of other documents (an Atom "source" names the feed the
    // entry came from, with an id and links of its own): only the entry's own say which
    // video it is and where its page is.
    const int entry = depth_;
    while (readNextStartWithin(entry)) {
        const QStringView element = name();
        const bool own = depth_ == entry + 1;
        if (element == QLatin1String("link")) {
            if (own && attributes().value(QLatin1String("rel")) == QLatin1String("alternate")
                && attributes().value(QLatin1String("type")) == QLatin1String("text/html")) {
                video->setWebpage(
                    QUrl(attributes().value(QLatin1String("href")).toString(), QUrl::TolerantMode));
            }
        } else if (element == QLatin1String("author")) {
            readAuthor(video);
        } else if (element == QLatin1String("published")) {
            video->setPublished(QDateTime::fromString(elementText(), Qt::ISODate));
        } else if (element == QLatin1String("statistics")
                   && namespaceUri() == kGData2007Namespace) {
            video->setViewCount(toInt(attributes().value(QLatin1String("viewCount"))));
        } else if (element == QLatin1String("group") && namespaceUri() == kMediaRssNamespace) {
            readMediaGroup(video);
        } else if (element == QLatin1String("id") && own) {
            video->setId(QUrl(elementText()).path().section(QLatin1Char('/'), -1));
        }
    }
    videos_.append(video);
}

void GDataFeedReader::readToken()
{
    readNext();
    if (isStartElement())
        ++depth_;
    else if (isEndElement())
        --depth_;
}

bool GDataFeedReader::readNextStartWithin(int level)
{
    while (!atEnd()) {
        readToken();
        if (depth_ < level)
            return false;
        if (isStartElement())
            return true;
    }
    return false;
}

// The feed writes "name" straight after "author"; anything else in between means no name.
void GDataFeedReader::readAuthor(Video *video)
{
    readToken();
    if (isStartElement() && name() == QLatin1String("name"))
        video->setAuthor(elementText());
}

// A "content" element of the group may carry a title, a description and thumbnails of its
// own, for that one rendition: the video's are the group's own children.
void GDataFeedReader::readMediaGroup(Video *video)
{
    const int group = depth_;
    while (readNextStartWithin(group)) {
        if (depth_ != group + 1)
            continue;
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
    const QString text = readElementText(IncludeChildElements);
    // The text was read up to the element's end tag.
    --depth_;
    return text;
}
