/*
 * Builds the response bodies the local site serves: Atom feeds and single entries, an HTML chart
 * page, form-encoded video info and XML search suggestions, each returned as a QByteArray. Feed
 * and entry share writeEntry, which turns one CatalogVideo into an Atom entry with media, gd and
 * yt extensions. Ratings, raters, favourites and comment counts are derived from the video's view
 * count, so the same video always gets the same figures. Text headed for XML passes through
 * xmlSafe, and values headed for query strings pass through formEncoded. Video info lists the
 * streams chosen by the video's Formats and adds a token derived from its id.
 */
#include "localsite/pages.h"

#include "localsite/seededrandom.h"

#include <QUrlQuery>
#include <QXmlStreamWriter>

namespace LocalSite::Pages {

namespace {

// Base of every feed and entry address; an entry's own address is this plus "/" and the id.
const QString kFeedBase = QStringLiteral("http://gdata.youtube.com/feeds/api/videos");
const QString kWatchBase = QStringLiteral("http://www.youtube.com/watch?v=");
const QString kVideoKind = QStringLiteral("http://gdata.youtube.com/schemas/2007#video");
const QString kKindScheme = QStringLiteral("http://schemas.google.com/g/2005#kind");
const QString kCategoryScheme =
    QStringLiteral("http://gdata.youtube.com/schemas/2007/categories.cat");

// Turns a namespace URI given as a C string into the QString form QXmlStreamWriter takes.
QString ns(const char *uri)
{
    return QString::fromLatin1(uri);
}

// XML 1.0 cannot carry most control characters at all, not even escaped.
QString xmlSafe(const QString &text)
{
    QString safe;
    safe.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x20 || u == '\t' || u == '\n' || u == '\r')
            safe += c;
    }
    return safe;
}

QString isoTime(const QDateTime &time)
{
    // Converts to UTC first so the literal Z is true; milliseconds are always written as .000.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'.000Z'"));
}

QString durationText(int seconds)
{
    // Formats seconds as M:SS under an hour and H:MM:SS from an hour up. Trace: 75 gives mmss
    // "1:15" and, being under 3600, "1" plus ":15". 3725 gives mmss "2:05", padded to "02:05",
    // then "1:02:05".
    const QString mmss =
        QStringLiteral("%1:%2").arg(seconds / 60 % 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds < 3600)
        return QString::number(seconds / 60) + mmss.mid(mmss.indexOf(QLatin1Char(':')));
    return QStringLiteral("%1:%2")
        .arg(seconds / 3600)
        .arg(mmss.rightJustified(5, QLatin1Char('0')));
}

void writeText(QXmlStreamWriter &w, const char *uri, const QString &name, const QString &text)
{
    w.writeTextElement(ns(uri), name, xmlSafe(text));
}

// Writes an Atom link as an empty element. Only href goes through xmlSafe, since rel and type come
// from literals in this file.
void writeLink(QXmlStreamWriter &w, const QString &rel, const QString &type, const QString &href)
{
    w.writeEmptyElement(ns(kAtomNamespace), QStringLiteral("link"));
    w.writeAttribute(QStringLiteral("rel"), rel);
    w.writeAttribute(QStringLiteral("type"), type);
    w.writeAttribute(QStringLiteral("href"), xmlSafe(href));
}

// Must be called before the root start tag so the declarations land on the root. The openSearch
// prefix is declared only for feeds, which use its counters.
void writeNamespaces(QXmlStreamWriter &w, bool withOpenSearch)
{
    w.writeDefaultNamespace(ns(kAtomNamespace));
    w.writeNamespace(ns(kMediaNamespace), QStringLiteral("media"));
    if (withOpenSearch)
        w.writeNamespace(ns(kOpenSearchNamespace), QStringLiteral("openSearch"));
    w.writeNamespace(ns(kGDataNamespace), QStringLiteral("gd"));
    w.writeNamespace(ns(kYouTubeNamespace), QStringLiteral("yt"));
}

// Writes one Atom entry for v with all its media and statistics children. Both feed and entry use
// it, so a change here shows up in both.
void writeEntry(QXmlStreamWriter &w, const CatalogVideo &v)
{
    const QString self = kFeedBase + QLatin1Char('/') + v.id;
    const QString duration = QString::number(v.duration);
    w.writeStartElement(ns(kAtomNamespace), QStringLiteral("entry"));
    writeText(w, kAtomNamespace, QStringLiteral("id"), self);
    writeText(w, kAtomNamespace, QStringLiteral("published"), isoTime(v.published));
    // The updated time is always three days after published, which keeps it stable for a given
    // video.
    writeText(w, kAtomNamespace, QStringLiteral("updated"), isoTime(v.published.addDays(3)));
    w.writeEmptyElement(ns(kAtomNamespace), QStringLiteral("category"));
    w.writeAttribute(QStringLiteral("scheme"), kKindScheme);
    w.writeAttribute(QStringLiteral("term"), kVideoKind);
    w.writeEmptyElement(ns(kAtomNamespace), QStringLiteral("category"));
    w.writeAttribute(QStringLiteral("scheme"), kCategoryScheme);
    w.writeAttribute(QStringLiteral("term"), QStringLiteral("Music"));
    w.writeAttribute(QStringLiteral("label"), QStringLiteral("Music"));
    w.writeStartElement(ns(kAtomNamespace), QStringLiteral("title"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("text"));
    w.writeCharacters(xmlSafe(v.title));
    w.writeEndElement();
    w.writeStartElement(ns(kAtomNamespace), QStringLiteral("content"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("text"));
    w.writeCharacters(xmlSafe(v.description));
    w.writeEndElement();
    writeLink(w, QStringLiteral("alternate"), QStringLiteral("text/html"),
              kWatchBase + v.id + QStringLiteral("&feature=youtube_gdata"));
    writeLink(w, QStringLiteral("alternate"), QStringLiteral("application/atom+xml"),
              self + QStringLiteral("?v=2"));
    writeLink(w, QStringLiteral("http://gdata.youtube.com/schemas/2007#video.related"),
              QStringLiteral("application/atom+xml"), self + QStringLiteral("/related"));
    writeLink(w, QStringLiteral("self"), QStringLiteral("application/atom+xml"), self);
    // The program reads the author's name only when it follows "author" directly.
    w.writeStartElement(ns(kAtomNamespace), QStringLiteral("author"));
    writeText(w, kAtomNamespace, QStringLiteral("name"), v.author);
    writeText(w, kAtomNamespace, QStringLiteral("uri"),
              QStringLiteral("http://gdata.youtube.com/feeds/api/users/") + v.author.toLower());
    w.writeEndElement();
    w.writeStartElement(ns(kGDataNamespace), QStringLiteral("comments"));
    w.writeEmptyElement(ns(kGDataNamespace), QStringLiteral("feedLink"));
    w.writeAttribute(QStringLiteral("href"), self + QStringLiteral("/comments"));
    // Comment count, raters and favourites come from viewCount by fixed divisors; for example,
    // 731000 views give a countHint of 1000.
    w.writeAttribute(QStringLiteral("countHint"), QString::number(v.viewCount / 731));
    w.writeEndElement();

    w.writeStartElement(ns(kMediaNamespace), QStringLiteral("group"));
    w.writeStartElement(ns(kMediaNamespace), QStringLiteral("category"));
    w.writeAttribute(QStringLiteral("label"), QStringLiteral("Music"));
    w.writeAttribute(QStringLiteral("scheme"), kCategoryScheme);
    w.writeCharacters(QStringLiteral("Music"));
    w.writeEndElement();
    w.writeEmptyElement(ns(kMediaNamespace), QStringLiteral("content"));
    w.writeAttribute(QStringLiteral("url"),
                     QStringLiteral("http://www.youtube.com/v/") + v.id
                         + QStringLiteral("?f=videos&app=youtube_gdata"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("application/x-shockwave-flash"));
    w.writeAttribute(QStringLiteral("medium"), QStringLiteral("video"));
    w.writeAttribute(QStringLiteral("isDefault"), QStringLiteral("true"));
    w.writeAttribute(QStringLiteral("expression"), QStringLiteral("full"));
    w.writeAttribute(QStringLiteral("duration"), duration);
    w.writeAttribute(ns(kYouTubeNamespace), QStringLiteral("format"), QStringLiteral("5"));
    w.writeStartElement(ns(kMediaNamespace), QStringLiteral("description"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("plain"));
    w.writeCharacters(xmlSafe(v.description));
    w.writeEndElement();
    writeText(w, kMediaNamespace, QStringLiteral("keywords"), QStringLiteral("music, video"));
    w.writeEmptyElement(ns(kMediaNamespace), QStringLiteral("player"));
    w.writeAttribute(QStringLiteral("url"),
                     kWatchBase + v.id + QStringLiteral("&feature=youtube_gdata_player"));
    // Thumbnail sizes go by position: the first is 120x90, the second 320x180, and the third and
    // any later one 480x360, through the qMin clamp on the index.
    static const int sizes[][2] = {{120, 90}, {320, 180}, {480, 360}};
    for (int i = 0; i < v.thumbnails.size(); ++i) {
        w.writeEmptyElement(ns(kMediaNamespace), QStringLiteral("thumbnail"));
        w.writeAttribute(QStringLiteral("url"), xmlSafe(v.thumbnails.at(i).toString()));
        w.writeAttribute(QStringLiteral("height"), QString::number(sizes[qMin(i, 2)][1]));
        w.writeAttribute(QStringLiteral("width"), QString::number(sizes[qMin(i, 2)][0]));
        // The time attribute numbers thumbnails from 1, so index 0 gives "00:00:01.500".
        w.writeAttribute(QStringLiteral("time"), QStringLiteral("00:00:0%1.500").arg(i + 1));
    }
    w.writeStartElement(ns(kMediaNamespace), QStringLiteral("title"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("plain"));
    w.writeCharacters(xmlSafe(v.title));
    w.writeEndElement();
    w.writeEmptyElement(ns(kYouTubeNamespace), QStringLiteral("duration"));
    w.writeAttribute(QStringLiteral("seconds"), duration);
    w.writeEndElement(); // group

    w.writeEmptyElement(ns(kGDataNamespace), QStringLiteral("rating"));
    // The average is "4." followed by the last three digits of viewCount, zero-padded, so 123456
    // views give 4.456 and 1005 views give 4.005.
    w.writeAttribute(QStringLiteral("average"),
                     QStringLiteral("4.%1").arg(v.viewCount % 1000, 3, 10, QLatin1Char('0')));
    w.writeAttribute(QStringLiteral("max"), QStringLiteral("5"));
    w.writeAttribute(QStringLiteral("min"), QStringLiteral("1"));
    w.writeAttribute(QStringLiteral("numRaters"), QString::number(v.viewCount / 397));
    w.writeAttribute(QStringLiteral("rel"),
                     QStringLiteral("http://schemas.google.com/g/2005#overall"));
    w.writeEmptyElement(ns(kYouTubeNamespace), QStringLiteral("statistics"));
    w.writeAttribute(QStringLiteral("favoriteCount"), QString::number(v.viewCount / 211));
    w.writeAttribute(QStringLiteral("viewCount"), QString::number(v.viewCount));
    w.writeEndElement(); // entry
}

// Builds a feed URL for a given start index with the same query and page size, leaving out q for
// an empty query. Example: an empty query, start 26 and 25 results give
// ...videos?start-index=26&max-results=25.
QString feedAddress(const FeedPage &page, int startIndex)
{
    QUrlQuery query;
    if (!page.query.isEmpty())
        query.addQueryItem(QStringLiteral("q"), QString::fromLatin1(formEncoded(page.query)));
    query.addQueryItem(QStringLiteral("start-index"), QString::number(startIndex));
    query.addQueryItem(QStringLiteral("max-results"), QString::number(page.maxResults));
    return kFeedBase + QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
}

// One downloadable stream: its itag, the MIME type sent in the map, the quality label and its
// fmt_list entry.
struct Stream
{
    int itag;
    const char *type;
    const char *quality;
    const char *fmt;
};

const Stream kStreams[] = {
    {37, "video/mp4; codecs=\"avc1.64001F, mp4a.40.2\"", "hd1080", "37/1920x1080/9/0/115"},
    {22, "video/mp4; codecs=\"avc1.64001F, mp4a.40.2\"", "hd720", "22/1280x720/9/0/115"},
    {18, "video/mp4; codecs=\"avc1.42001E, mp4a.40.2\"", "medium", "18/640x360/9/0/115"},
    {5, "video/x-flv", "small", "5/320x240/7/0/0"},
};

// Lists the itags a video offers, in the order they appear in the stream map. Unavailable gets
// none, and any value not handled also falls out of the switch to the empty list.
QList<int> itagsFor(Formats formats)
{
    switch (formats) {
    case Formats::All:
    case Formats::TokenLate:
        return {22, 18, 5};
    case Formats::No360p:
        return {22, 5};
    case Formats::HdOnly:
        return {37, 22};
    case Formats::Unavailable:
        break;
    }
    return {};
}

// Builds a failure answer. For example, code 100 with "This video does not exist." gives
// status=fail&errorcode=100&reason=This+video+does+not+exist.
QByteArray failure(int code, const QString &reason)
{
    return "status=fail&errorcode=" + QByteArray::number(code) + "&reason=" + formEncoded(reason);
}

// Derives the token from the id alone through a seeded generator, so the same id gets the same
// token in every run. The token is 43 characters from a 64-character URL-safe alphabet, then
// "%3D".
QByteArray tokenFor(const QString &id)
{
    SeededRandom random(stableHash(id.toUtf8()) ^ 0x70CE7ull);
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QByteArray token;
    for (int i = 0; i < 43; ++i)
        token += alphabet[random.bounded(64)];
    return token + "%3D"; // the site sent its tokens with the padding encoded
}

} // namespace

// Percent-encodes everything except unreserved characters, then writes spaces as '+', so "a b&c"
// becomes "a+b%26c".
QByteArray formEncoded(const QString &value)
{
    return QUrl::toPercentEncoding(value).replace("%20", "+");
}

// Returns a whole Atom feed document for one page of results: feed metadata, paging links and the
// openSearch counters, then one entry per element of page.entries, in order.
QByteArray feed(const FeedPage &page)
{
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    writeNamespaces(w, true);
    w.writeStartElement(ns(kAtomNamespace), QStringLiteral("feed"));
    writeText(w, kAtomNamespace, QStringLiteral("id"), kFeedBase);
    // Uses the current time, so two feeds for the same page differ in this element.
    writeText(w, kAtomNamespace, QStringLiteral("updated"),
              isoTime(QDateTime::currentDateTimeUtc()));
    w.writeEmptyElement(ns(kAtomNamespace), QStringLiteral("category"));
    w.writeAttribute(QStringLiteral("scheme"), kKindScheme);
    w.writeAttribute(QStringLiteral("term"), kVideoKind);
    w.writeStartElement(ns(kAtomNamespace), QStringLiteral("title"));
    w.writeAttribute(QStringLiteral("type"), QStringLiteral("text"));
    w.writeCharacters(page.query.isEmpty() ? QStringLiteral("YouTube Videos")
                                           : QStringLiteral("YouTube Videos matching query: ")
                              + xmlSafe(page.query));
    w.writeEndElement();
    writeText(w, kAtomNamespace, QStringLiteral("logo"),
              QStringLiteral("http://www.youtube.com/img/pic_youtubelogo_123x63.gif"));
    writeLink(w, QStringLiteral("alternate"), QStringLiteral("text/html"),
              QStringLiteral("http://www.youtube.com"));
    writeLink(w, QStringLiteral("http://schemas.google.com/g/2005#feed"),
              QStringLiteral("application/atom+xml"), kFeedBase);
    writeLink(w, QStringLiteral("self"), QStringLiteral("application/atom+xml"),
              feedAddress(page, page.startIndex));
    // A next link appears only while another page can start within totalResults. With 25 per page
    // and 60 results, start 26 links to 51, but start 51 (next 76) gets none; maxResults 0 never
    // links.
    const int next = page.startIndex + page.maxResults;
    if (page.maxResults > 0 && next <= page.totalResults)
        writeLink(w, QStringLiteral("next"), QStringLiteral("application/atom+xml"),
                  feedAddress(page, next));
    w.writeStartElement(ns(kAtomNamespace), QStringLiteral("author"));
    writeText(w, kAtomNamespace, QStringLiteral("name"), QStringLiteral("YouTube"));
    writeText(w, kAtomNamespace, QStringLiteral("uri"), QStringLiteral("http://www.youtube.com/"));
    w.writeEndElement();
    w.writeStartElement(ns(kAtomNamespace), QStringLiteral("generator"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("2.0"));
    w.writeAttribute(QStringLiteral("uri"), QStringLiteral("http://gdata.youtube.com/"));
    w.writeCharacters(QStringLiteral("YouTube data API"));
    w.writeEndElement();
    writeText(w, kOpenSearchNamespace, QStringLiteral("totalResults"),
              QString::number(page.totalResults));
    writeText(w, kOpenSearchNamespace, QStringLiteral("startIndex"),
              QString::number(page.startIndex));
    writeText(w, kOpenSearchNamespace, QStringLiteral("itemsPerPage"),
              QString::number(page.maxResults));
    for (const CatalogVideo *video : page.entries) {
        // A newline before each entry and before the closing tag puts each entry on its own line
        // in the output.
        w.writeCharacters(QStringLiteral("\n"));
        writeEntry(w, *video);
    }
    w.writeCharacters(QStringLiteral("\n"));
    w.writeEndElement();
    w.writeEndDocument();
    return body;
}

// Returns a standalone Atom entry document for one video, ending in a newline.
QByteArray entry(const CatalogVideo &video)
{
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    // Declared before the first start tag, the namespaces land on the root: the entry.
    writeNamespaces(w, false);
    writeEntry(w, video);
    w.writeEndDocument();
    return body + '\n';
}

// Renders the HTML chart page for one page of 20 ranks. Ranks start at (page - 1) * 20 + 1, so
// page 2 starts the list at 21. Ids missing from the catalog are skipped without using up a rank.
QByteArray chart(const Catalog &catalog, const QStringList &ids, const QString &date, int page)
{
    QString html;
    html +=
        QStringLiteral(
            "<!DOCTYPE html>\n<html lang=\"en\" dir=\"ltr\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<title>Most Viewed Music Videos - YouTube</title>\n"
            "<link rel=\"stylesheet\" href=\"http://s.ytimg.com/yt/cssbin/www-core-vfl8Xk.css\">\n"
            "<link rel=\"alternate\" media=\"handheld\" href=\"http://m.youtube.com/charts\">\n"
            "<script>var yt = yt || {}; yt.timing = {start: new Date().getTime()};</script>\n"
            "</head>\n<body class=\"date-%1 en_US ltr\">\n<div id=\"page\" class=\"charts\">\n"
            "<div id=\"masthead\"><a href=\"/\" id=\"logo-container\" title=\"YouTube home\">"
            "<img id=\"logo\" src=\"http://s.ytimg.com/yt/img/pixel-vfl3z5WfW.gif\" "
            "alt=\"YouTube\">"
            "</a>\n<form id=\"masthead-search\" action=\"/results\" method=\"get\">"
            "<input id=\"masthead-search-term\" name=\"search_query\" type=\"text\">"
            "<button type=\"submit\" class=\"search-btn\">Search</button></form></div>\n"
            "<div id=\"content\">\n<h1 class=\"chart-title\">Most Viewed &raquo; Music &raquo; "
            "Today</h1>\n<ol class=\"chart-list\" start=\"%2\">\n")
            .arg(date.toHtmlEscaped())
            .arg((page - 1) * 20 + 1);
    int rank = (page - 1) * 20;
    for (const QString &id : ids) {
        const CatalogVideo *video = catalog.find(id);
        if (!video)
            continue;
        ++rank;
        const QString title = video->title.toHtmlEscaped();
        // The multi-argument arg fills %1 to %7 in one pass, so a title containing "%2" is not
        // substituted again. The title is escaped once and used both as an attribute and as text.
        // View counts use the C locale, so 1234567 becomes "1,234,567".
        html +=
            QStringLiteral(
                "<li class=\"chart-item\" data-rank=\"%1\">\n<span class=\"rank\">%1</span>\n"
                "<a href=\"/watch?v=%2\" class=\"ux-thumb-wrap\"><img src=\"%3\" alt=\"Thumbnail\" "
                "width=\"120\" height=\"90\"><span class=\"video-time\">%4</span></a>\n"
                "<div class=\"video-details\">\n"
                "<a href=\"/watch?v=%2\" class=\"video-title\" title=\"%5\" dir=\"ltr\">%5</a>\n"
                "<span class=\"video-owner\">by <a href=\"/user/%6\">%6</a></span>\n"
                "<span class=\"video-view-count\">%7 views</span>\n</div>\n</li>\n")
                .arg(QString::number(rank), id,
                     video->thumbnails.isEmpty()
                         ? QString()
                         : video->thumbnails.first().toString().toHtmlEscaped(),
                     durationText(video->duration), title, video->author.toHtmlEscaped(),
                     QLocale::c().toString(video->viewCount));
    }
    // If rank never moved, no video was rendered, so the list gets a placeholder item instead.
    if (rank == (page - 1) * 20)
        html += QStringLiteral("<li class=\"chart-empty\">No more videos in this chart.</li>\n");
    html += QStringLiteral("</ol>\n<div class=\"yt-uix-pager\">");
    // The pager always offers pages 1 and 2 and marks the current one as selected.
    for (int p = 1; p <= 2; ++p) {
        html += QStringLiteral(" <a href=\"/charts/videos_views/music?d=%1&amp;p=%2\" "
                               "class=\"yt-uix-pager-link%3\">%2</a>")
                    .arg(date.toHtmlEscaped())
                    .arg(p)
                    .arg(p == page ? QStringLiteral(" selected") : QString());
    }
    html += QStringLiteral("</div>\n</div>\n<div id=\"footer\"><a href=\"/t/about\">About</a> "
                           "<a href=\"/t/terms\">Terms</a> <a href=\"/t/privacy\">Privacy</a> "
                           "<span class=\"copyright\">&copy; 2011 YouTube, "
                           "LLC</span></div>\n</div>\n</body>\n</html>\n");
    return html.toUtf8();
}

// Answers a video info request with a form-encoded string. The checks run in a fixed order: empty
// id (code 2), unknown video (100), Unavailable formats (150), then TokenLate refused with 150
// when el is embedded or vevo. Any other el, including an empty one, gets the full answer.
QByteArray videoInfo(const CatalogVideo *video, const QString &requestedId, const QString &el)
{
    if (requestedId.isEmpty())
        return failure(2, QStringLiteral("Invalid parameters."));
    if (!video)
        return failure(100, QStringLiteral("This video does not exist."));
    if (video->formats == Formats::Unavailable)
        return failure(150,
                       QStringLiteral("This video contains content from LocalSite Records, "
                                      "who has blocked it on copyright grounds."));
    if (video->formats == Formats::TokenLate
        && (el == QLatin1String("embedded") || el == QLatin1String("vevo")))
        return failure(150, QStringLiteral("Embedding disabled by request"));

    QByteArrayList items;
    QStringList fmtList;
    // For each itag in itagsFor order, the matching kStreams row gives one map item and one
    // fmt_list entry; an itag with no row adds nothing.
    for (int itag : itagsFor(video->formats)) {
        for (const Stream &stream : kStreams) {
            if (stream.itag != itag)
                continue;
            // Inside an item the stream URL is percent-encoded and the type form-encoded, so the
            // item's own '&' and '=' stay separators.
            items.append(
                "itag=" + QByteArray::number(itag) + "&url="
                + QUrl::toPercentEncoding(QString::fromLatin1(streamUrl(*video, itag).toEncoded()))
                + "&type=" + formEncoded(QString::fromLatin1(stream.type))
                + "&quality=" + stream.quality);
            fmtList.append(QString::fromLatin1(stream.fmt));
        }
    }
    // The joined map is encoded once more, so the commas between items become %2C in the body. A
    // reader decodes the value once to split the items, then again for each field.
    const QByteArray map = QUrl::toPercentEncoding(QString::fromLatin1(items.join(',')));
    QByteArray body =
        "status=ok&allow_embed=1&length_seconds=" + QByteArray::number(video->duration)
        + "&title=" + formEncoded(video->title) + "&author=" + formEncoded(video->author)
        + "&view_count=" + QByteArray::number(video->viewCount) + "&thumbnail_url="
        + formEncoded(video->thumbnails.isEmpty() ? QString()
                                                  : video->thumbnails.first().toString())
        + "&keywords=music%2Cvideo&token=" + tokenFor(video->id) + "&fmt_list="
        + formEncoded(fmtList.join(QLatin1Char(','))) + "&url_encoded_fmt_stream_map=" + map
        + "&video_id=" + formEncoded(video->id) + "&timestamp=1299000000";
    return body;
}

// Returns the suggestion XML: a toplevel element holding one CompleteSuggestion per completion,
// whose data attribute carries the text. An empty list gives an empty toplevel.
QByteArray suggestions(const QStringList &completions)
{
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("toplevel"));
    for (const QString &completion : completions) {
        w.writeStartElement(QStringLiteral("CompleteSuggestion"));
        w.writeEmptyElement(QStringLiteral("suggestion"));
        w.writeAttribute(QStringLiteral("data"), xmlSafe(completion));
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return body;
}

} // namespace LocalSite::Pages
