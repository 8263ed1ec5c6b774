/*
 * Tests the in-process localsite server from end to end: a catalog of videos, generated or read
 * from a JSON file, is served as feeds, chart pages, video information, suggestions and byte
 * streams, and each answer is compared with what the catalog says it should hold. Requests travel
 * either through manager_, which uses the server as its HTTP proxy, or through RawClient, which
 * writes request bytes by hand and parses answers itself, so that malformed requests, pipelining
 * and faults can be watched on the wire. readFeed, chartIds and decodeVideoInfo read each kind of
 * answer the way the program does. init clears faults and recorded requests before every test, so
 * nothing carries over from one row to the next.
 */
#include "localsite/localsite.h"
#include "site/sitehosts.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtEndian>

using LocalSite::Formats;

// Registered so that Formats and Fault values can be columns of the data-driven tests.
Q_DECLARE_METATYPE(LocalSite::Formats)
Q_DECLARE_METATYPE(LocalSite::Fault)

namespace {

// The bound on every wait, reached only when an answer never comes.
constexpr int kWaitMs = 30000;
// Namespace URIs that the feed must declare, and in which readFeed recognises statistics, group
// and totalResults.
const QString kAtom = QStringLiteral("http://www.w3.org/2005/Atom");
const QString kMedia = QStringLiteral("http://search.yahoo.com/mrss/");
const QString kYouTube = QStringLiteral("http://gdata.youtube.com/schemas/2007");
const QString kOpenSearch = QStringLiteral("http://a9.com/-/spec/opensearch/1.1/");
// The program's own pattern for the chart page's links.
const QString kChartPattern = QStringLiteral(
    "<a href=\"/watch\\?v=(([0-9]|[a-z]|[A-Z]|\\d|\\w|_|\\-)*)\" class=\"video-title\" title=\"");

// One answer read off a raw connection.
struct RawReply
{
    // Taken from the status line; 0 when none was parsed.
    int status = 0;
    // Kept in arrival order, duplicates included; header() and hasHeader() take the first match
    // and ignore case.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // True when the body is whole: its Content-Length was reached or, for an answer without a
    // length, the connection closed.
    bool complete = false;

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return h.second;
        }
        return QByteArray();
    }
    bool hasHeader(const QByteArray &name) const
    {
        for (const auto &h : headers) {
            if (h.first.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    }
};

// A client that speaks HTTP by hand, so that every byte on the wire can be chosen and seen.
class RawClient
{
public:
    // Runs a local event loop until the socket is connected, giving false after kWaitMs.
    bool connectTo(quint16 port)
    {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([this] { return socket_.state() == QAbstractSocket::ConnectedState; });
    }

    void send(const QByteArray &bytes) { socket_.write(bytes); }

    // The next answer; `headOnly` for the answer to a HEAD request.
    RawReply read(bool headOnly = false)
    {
        RawReply reply;
        waitUntil([&] { return parse(headOnly, &reply) || closed(); });
        // When the wait ended on a close or a time-out rather than a whole answer, a last parse
        // with atEnd takes whatever the connection left.
        if (!reply.complete)
            parse(headOnly, &reply, true);
        return reply;
    }

    bool closed()
    {
        // Counts as closed only once disconnected with every received byte read, so unread data
        // still counts as open.
        return socket_.state() == QAbstractSocket::UnconnectedState && !socket_.bytesAvailable();
    }
    bool waitForClose()
    {
        // Keeps collecting bytes while waiting, so pending() still shows what arrived before the
        // close.
        return waitUntil([this] {
            received_ += socket_.readAll();
            return socket_.state() == QAbstractSocket::UnconnectedState;
        });
    }
    QByteArray pending()
    {
        received_ += socket_.readAll();
        return received_;
    }

private:
    // Any connect, readyRead, disconnect or error on the socket, or the single-shot timer, quits
    // the loop so that done is evaluated again; false once the timer has run out with done still
    // false.
    template<typename Predicate>
    bool waitUntil(Predicate done, int timeoutMs = kWaitMs)
    {
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&socket_, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket_, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&socket_, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
        QObject::connect(&socket_, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        timer.start(timeoutMs);
        // done is tested before the first exec, so a condition that already holds returns at once.
        while (!done()) {
            if (!timer.isActive())
                return false;
            loop.exec();
        }
        return true;
    }

    // Takes one answer off the received bytes when it is all there (or, with `atEnd`,
    // whatever the closed connection left).
    bool parse(bool headOnly, RawReply *reply, bool atEnd = false)
    {
        received_ += socket_.readAll();
        // Nothing is taken until the blank line that ends the head has arrived.
        const qsizetype headEnd = received_.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        const QList<QByteArray> lines = received_.left(headEnd).split('\n');
        RawReply r;
        // The status is the second blank-separated word: "HTTP/1.1 206 Partial Content" gives 206,
        // and a missing word gives 0.
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        r.status = statusLine.value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            r.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        const qsizetype bodyStart = headEnd + 4;
        qint64 length = -1;
        // A HEAD answer has no body, whatever its Content-Length says.
        if (headOnly)
            length = 0;
        else if (r.hasHeader("Content-Length"))
            length = r.header("Content-Length").toLongLong();
        // Example: with the blank line found at 100, the body starts at 104; with Content-Length
        // 50 the answer is complete once 154 bytes are held, and removing those 154 lets a
        // pipelined next answer start the buffer.
        if (length >= 0 && received_.size() - bodyStart >= length) {
            r.body = received_.mid(bodyStart, length);
            received_.remove(0, bodyStart + length);
            r.complete = true;
        } else if (atEnd) {
            r.body = received_.mid(bodyStart);
            received_.clear();
            r.complete = length < 0; // an answer without length ends with the connection
        } else {
            // Still incomplete on an open connection: the bytes stay for a later call.
            return false;
        }
        *reply = r;
        return true;
    }

    QTcpSocket socket_;
    // Bytes read but not yet consumed by parse; they persist across reads, so pipelined answers
    // can be split apart.
    QByteArray received_;
};

// -1 marks a viewCount or duration that was never read, so a missing element fails the comparison
// with the catalog.
struct FeedEntry
{
    QString id;
    QString webpage;
    QString author;
    int viewCount = -1;
    QString title;
    int thumbnails = 0;
    int duration = -1;
    QDateTime published;
};

// root and rootNamespace come from the first start element; wellFormed is false when the XML
// reader stopped on an error.
struct Feed
{
    QString root;
    QString rootNamespace;
    QStringList declaredNamespaces;
    int totalResults = -1;
    QList<FeedEntry> entries;
    bool wellFormed = false;
};

// Reads a feed the way the program's feed reader does: author only when its name follows
// at once, statistics and group only in their namespaces.
Feed readFeed(const QByteArray &body)
{
    Feed feed;
    QXmlStreamReader xml(body);
    FeedEntry *entry = nullptr;
    bool inGroup = false;
    while (!xml.atEnd()) {
        xml.readNext();
        // End tags reset state: once an entry ends, no more fields are stored, and once a group
        // ends, entry-level elements count again.
        if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("entry"))
                entry = nullptr;
            else if (xml.name() == QLatin1String("group"))
                inGroup = false;
            continue;
        }
        if (!xml.isStartElement())
            continue;
        const QStringView name = xml.name();
        // Only the first start element is the root; its declarations show whether the media and
        // statistics namespaces were declared.
        if (feed.root.isEmpty()) {
            feed.root = name.toString();
            feed.rootNamespace = xml.namespaceUri().toString();
            for (const QXmlStreamNamespaceDeclaration &declaration : xml.namespaceDeclarations())
                feed.declaredNamespaces.append(declaration.namespaceUri().toString());
        }
        if (name == QLatin1String("entry")) {
            feed.entries.append(FeedEntry());
            // entry points at the element just appended and is replaced by the next entry start,
            // before the list grows again.
            entry = &feed.entries.last();
        } else if (name == QLatin1String("totalResults") && xml.namespaceUri() == kOpenSearch) {
            feed.totalResults = xml.readElementText().toInt();
        }
        // Outside an entry, only the root and totalResults matter.
        if (!entry)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        if (inGroup) {
            if (name == QLatin1String("thumbnail"))
                ++entry->thumbnails;
            else if (name == QLatin1String("title"))
                entry->title = xml.readElementText();
            else if (name == QLatin1String("duration"))
                entry->duration = attributes.value(QLatin1String("seconds")).toInt();
        } else if (name == QLatin1String("link")
                   && attributes.value(QLatin1String("rel")) == QLatin1String("alternate")
                   && attributes.value(QLatin1String("type")) == QLatin1String("text/html")) {
            entry->webpage = attributes.value(QLatin1String("href")).toString();
        } else if (name == QLatin1String("author")) {
            // Only the very next token is looked at: whitespace or another element before name
            // leaves the author empty.
            xml.readNext();
            if (xml.name() == QLatin1String("name"))
                entry->author = xml.readElementText();
        } else if (name == QLatin1String("published")) {
            entry->published = QDateTime::fromString(xml.readElementText(), Qt::ISODate);
        } else if (name == QLatin1String("statistics") && xml.namespaceUri() == kYouTube) {
            entry->viewCount = attributes.value(QLatin1String("viewCount")).toInt();
        } else if (name == QLatin1String("group") && xml.namespaceUri() == kMedia) {
            inGroup = true;
        } else if (name == QLatin1String("id")) {
            entry->id = xml.readElementText();
        }
    }
    // A truncated or broken document still yields whatever was read before the error.
    feed.wellFormed = xml.error() == QXmlStreamReader::NoError;
    return feed;
}

QStringList chartIds(const QByteArray &page)
{
    // The program reads the page as Latin-1 up to the first NUL.
    const QString text =
        QString::fromLatin1(page.left(page.indexOf('\0') < 0 ? page.size() : page.indexOf('\0')));
    // Group 1 is the id after v=; each match on the page adds one, in page order, duplicates kept.
    const QRegularExpression pattern(kChartPattern);
    QStringList ids;
    for (QRegularExpressionMatchIterator it = pattern.globalMatch(text); it.hasNext();)
        ids.append(it.next().captured(1));
    return ids;
}

// itags keeps the order in which formats appear in the map; urls gives each its address, and a
// later duplicate itag replaces the earlier address.
struct StreamChoice
{
    QString token;
    QList<int> itags;
    QHash<int, QUrl> urls;
};

// The video information decoded as the program decodes it.
StreamChoice decodeVideoInfo(const QByteArray &body)
{
    StreamChoice choice;
    const QString text = QString::fromUtf8(body);
    // The token counts only after an &, so a body that begins with token= gives none; the greedy
    // leading .* makes the last occurrence win.
    const QRegularExpression token(QStringLiteral("^.*&token=([^&]+).*$"),
                                   QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch tokenMatch = token.match(text);
    // With no token nothing more is decoded, and the choice stays empty.
    if (!tokenMatch.hasMatch())
        return choice;
    choice.token = tokenMatch.captured(1);
    const QRegularExpression map(QStringLiteral("^.*&url_encoded_fmt_stream_map=([^&]+).*$"),
                                 QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch mapMatch = map.match(text);
    if (!mapMatch.hasMatch())
        return choice;
    // The map is percent-decoded once as a whole, and each item's url once more, because the
    // address is encoded inside an item that is itself encoded.
    const QString decoded =
        QString::fromLatin1(QByteArray::fromPercentEncoding(mapMatch.captured(1).toUtf8()));
    // Items are separated by commas and their fields by &: "itag=18&url=..." gives itag 18 and its
    // decoded address.
    for (const QString &item : decoded.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        int itag = -1;
        QString url;
        bool hasUrl = false;
        for (const QString &piece : item.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            if (piece.startsWith(QLatin1String("itag=")))
                itag = piece.mid(5).toInt();
            else if (piece.startsWith(QLatin1String("url="))) {
                url = QString::fromLatin1(QByteArray::fromPercentEncoding(piece.mid(4).toUtf8()));
                hasUrl = true;
            }
        }
        // An item without a url, or without an itag (or with a negative one), is skipped.
        if (itag < 0 || !hasUrl)
            continue;
        choice.itags.append(itag);
        // StrictMode makes a malformed address invalid, which the isValid check in
        // videoInformation then catches.
        choice.urls.insert(itag, QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode));
    }
    return choice;
}

QByteArray sha1(const QByteArray &bytes)
{
    // Hex, so that a mismatch prints readably when a comparison fails.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

QByteArray streamTarget(const LocalSite::CatalogVideo &video,
                        const QByteArray &extra = QByteArray())
{
    // extra is appended to the encoded address, so it must begin with & to add a query field.
    return LocalSite::streamUrl(video).toEncoded() + extra;
}

} // namespace

// Each private slot is a test function run by QTest, and each _data slot supplies the rows of the
// slot of the same name.
class TstLocalSite : public QObject
{
    Q_OBJECT

private slots:
    // initTestCase runs once; init runs before every test function and every data row.
    void initTestCase();
    void init();

    void generatedCatalog();
    void catalogFile();
    void feedSearch_data();
    void feedSearch();
    void singleEntry();
    void chartPages_data();
    void chartPages();
    void videoInformation_data();
    void videoInformation();
    void rangesAndByteIdentity();
    void rangeEdges_data();
    void rangeEdges();
    void suggestions_data();
    void suggestions();
    void proxyAndOriginForms();
    void otherHosts_data();
    void otherHosts();
    void malformedRequests_data();
    void malformedRequests();
    void pipelinedAndHead();
    void faults_data();
    void faults();
    void neverAnswerHoldsOnlyItsConnection();
    void stalledAnswerHoldsItsConnection();

private:
    // fetch sends one GET over a fresh raw connection; get goes through manager_ and so through
    // the proxy.
    RawReply fetch(const QByteArray &target, const QByteArray &extraHeaders = QByteArray());
    QNetworkReply *get(const QUrl &url, const QByteArray &range = QByteArray());

    // A single server and manager serve every test; init resets their state instead of recreating
    // them.
    LocalSite::Server server_;
    QNetworkAccessManager manager_;
};

void TstLocalSite::initTestCase()
{
    // Port 0 picks a free port; manager_ then sends every request, whatever its host, to the
    // server as an HTTP proxy.
    QVERIFY(server_.listen(0));
    manager_.setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), server_.port()));
    // A 302 comes back as the reply instead of being followed, so each hop can be seen.
    manager_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

void TstLocalSite::init()
{
    // Otherwise faults and recorded requests would leak from one test or row into the next.
    server_.clearFaults();
    server_.clearRequests();
}

RawReply TstLocalSite::fetch(const QByteArray &target, const QByteArray &extraHeaders)
{
    RawClient client;
    if (!client.connectTo(server_.port()))
        return RawReply();
    // An origin-form target gets a loopback Host; an absolute target uses its own host, as a
    // request to a proxy would.
    const QByteArray host =
        target.startsWith('/') ? "127.0.0.1" : QUrl::fromEncoded(target).host().toLatin1();
    client.send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders + "\r\n");
    // One request per connection: the client is destroyed on return, which closes it.
    return client.read();
}

QNetworkReply *TstLocalSite::get(const QUrl &url, const QByteArray &range)
{
    QNetworkRequest request(url);
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    // The reply is not deleted here; each caller calls deleteLater once it has read it.
    QNetworkReply *reply = manager_.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that has already finished emits nothing more, so the spy waits only on one still
    // running; after kWaitMs it is returned as it is, and the caller's checks fail.
    if (!reply->isFinished())
        finished.wait(kWaitMs);
    return reply;
}

void TstLocalSite::generatedCatalog()
{
    const LocalSite::Catalog catalog = LocalSite::Catalog::generated();
    const QList<LocalSite::CatalogVideo> &videos = catalog.videos();
    QVERIFY(videos.size() >= 1000);

    // Generation is repeatable: a second call gives the same ids and titles at the sampled
    // positions, while another argument gives a different first id.
    const LocalSite::Catalog again = LocalSite::Catalog::generated();
    QCOMPARE(again.videos().size(), videos.size());
    for (int i : {0, 17, 500, int(videos.size()) - 1}) {
        QCOMPARE(again.videos().at(i).id, videos.at(i).id);
        QCOMPARE(again.videos().at(i).title, videos.at(i).title);
    }
    QVERIFY(LocalSite::Catalog::generated(2).videos().at(0).id != videos.at(0).id);

    const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]{11}$"));
    QSet<QString> ids;
    QSet<QString> titles;
    bool dashAndUnderscore = false, awkward = false, plusAndAmpersand = false, nonAscii = false,
         sameTitle = false, zero = false, overAnHour = false;
    for (const LocalSite::CatalogVideo &v : videos) {
        QVERIFY2(idPattern.match(v.id).hasMatch(), qPrintable(v.id));
        QVERIFY2(!ids.contains(v.id), qPrintable(v.id));
        ids.insert(v.id);
        // find must return a pointer into the catalog's own list, not to a copy.
        QCOMPARE(catalog.find(v.id), &v);
        QCOMPARE(v.thumbnails.size(), 3);
        QVERIFY(!v.author.isEmpty() && v.published.isValid() && v.viewCount > 0);
        dashAndUnderscore |= v.id.contains(QLatin1Char('-')) && v.id.contains(QLatin1Char('_'));
        for (QChar c : QStringLiteral("/\\:*?\"<>|"))
            awkward |= v.title.contains(c);
        plusAndAmpersand |=
            v.title.contains(QLatin1Char('+')) && v.title.contains(QLatin1Char('&'));
        nonAscii |= std::any_of(v.title.cbegin(), v.title.cend(),
                                [](QChar c) { return c.unicode() > 0x7F; });
        sameTitle |= titles.contains(v.title);
        titles.insert(v.title);
        zero |= v.duration == 0;
        overAnHour |= v.duration > 3600;
    }
    QVERIFY(dashAndUnderscore && awkward && plusAndAmpersand && nonAscii && sameTitle && zero
            && overAnHour);

    // firstWith must find a video of each kind, and the video it returns must really have that
    // kind.
    for (Formats kind : {Formats::All, Formats::No360p, Formats::HdOnly, Formats::TokenLate,
                         Formats::Unavailable}) {
        const LocalSite::CatalogVideo *video = catalog.firstWith(kind);
        QVERIFY2(video, qPrintable(LocalSite::formatsName(kind)));
        QCOMPARE(video->formats, kind);
        QVERIFY(video->duration > 0 && video->duration < 30); // quick to download and convert
    }
    // 1000 matches for music, the total that the feedSearch rows page through.
    QCOMPARE(catalog.search(QStringLiteral("music")).size(), 1000);
    QCOMPARE(catalog.find(QStringLiteral("nosuchvideo")), nullptr);
}

void TstLocalSite::catalogFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("catalog.json"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first video sets every field, its formats kind included; the second gives only an id, a
    // title and a duration.
    file.write(R"({"videos": [
        {"id": "abc-DEF_123", "title": "Own & Only", "author": "me", "duration": 3,
         "published": "2010-05-01T10:00:00.000Z", "viewCount": 42, "formats": "No360p"},
        {"id": "second", "title": "Two", "duration": 2}
    ]})");
    file.close();
    QString error;
    const LocalSite::Catalog catalog = LocalSite::Catalog::fromJsonFile(path, &error);
    QCOMPARE(error, QString());
    QCOMPARE(catalog.videos().size(), 2);
    const LocalSite::CatalogVideo *own = catalog.find(QStringLiteral("abc-DEF_123"));
    QVERIFY(own);
    QCOMPARE(own->formats, Formats::No360p);
    // The trailing Z makes the published time UTC.
    QCOMPARE(own->published, QDateTime(QDate(2010, 5, 1), QTime(10, 0), Qt::UTC));
    // The file names no thumbnails, yet three are there, so the loader supplies them.
    QCOMPARE(own->thumbnails.size(), 3);

    // The file's catalog is what a server built on it serves.
    LocalSite::Server server(catalog);
    QVERIFY(server.listen(0));
    RawClient client;
    QVERIFY(client.connectTo(server.port()));
    client.send("GET /feeds/api/videos?q=own HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const Feed feed = readFeed(client.read().body);
    QCOMPARE(feed.entries.size(), 1);
    QCOMPARE(feed.entries.first().title, QStringLiteral("Own & Only"));

    // A truncated JSON document gives no videos and a non-empty error; a missing file gives no
    // videos either.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{\"videos\": [");
    file.close();
    QVERIFY(LocalSite::Catalog::fromJsonFile(path, &error).videos().isEmpty());
    QVERIFY(!error.isEmpty());
    QVERIFY(LocalSite::Catalog::fromJsonFile(dir.filePath(QStringLiteral("missing.json")), &error)
                .videos()
                .isEmpty());
}

void TstLocalSite::feedSearch_data()
{
    // startIndex is 1-based like the query's start-index; expectedEntries is how many entries the
    // page must hold.
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("terms");
    QTest::addColumn<int>("startIndex");
    QTest::addColumn<int>("expectedEntries");

    // clang-format off
    QTest::newRow("two terms, + for the blank") << QByteArray("q=luna+parade&max-results=5&start-index=1") << "luna parade" << 1 << 5;
    QTest::newRow("%20 for the blank, upper case") << QByteArray("q=LUNA%20Parade&max-results=5&start-index=1") << "luna parade" << 1 << 5;
    // A max-results above 50 is capped at 50.
    QTest::newRow("more than 50 asked") << QByteArray("max-results=80&start-index=1&q=music") << "music" << 1 << 50;
    QTest::newRow("the last page of 1000") << QByteArray("max-results=50&start-index=951&q=music") << "music" << 951 << 50;
    // Of 1000 matches, start-index 951 gives the last full page and 1001 an empty one, while
    // totalResults stays at the match count.
    QTest::newRow("past 1000") << QByteArray("max-results=50&start-index=1001&q=music") << "music" << 1001 << 0;
    QTest::newRow("nothing matches") << QByteArray("q=zzqqxx&max-results=50&start-index=1") << "zzqqxx" << 1 << 0;
    // clang-format on
}

void TstLocalSite::feedSearch()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, terms);
    QFETCH(int, startIndex);
    QFETCH(int, expectedEntries);

    QNetworkReply *reply =
        get(QUrl::fromEncoded("http://gdata.youtube.com/feeds/api/videos?" + query));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const Feed feed = readFeed(reply->readAll());
    reply->deleteLater();
    QVERIFY(feed.wellFormed);
    QCOMPARE(feed.root, QStringLiteral("feed"));
    QCOMPARE(feed.rootNamespace, kAtom);
    QVERIFY(feed.declaredNamespaces.contains(kMedia) && feed.declaredNamespaces.contains(kYouTube));

    // The catalog's own search is the reference: totalResults is its size, and entry i of the page
    // is its element startIndex - 1 + i.
    const QList<const LocalSite::CatalogVideo *> expected = server_.catalog().search(terms);
    QCOMPARE(feed.totalResults, int(expected.size()));
    QCOMPARE(feed.entries.size(), expectedEntries);
    // The webpage must be the watch address carrying the id and the feature field, and nothing
    // else.
    const QRegularExpression watch(QStringLiteral(
        "^http://www\\.youtube\\.com/watch\\?v=([0-9A-Za-z_-]+)&feature=youtube_gdata$"));
    const QStringList words = terms.split(QLatin1Char(' '));
    for (int i = 0; i < feed.entries.size(); ++i) {
        const FeedEntry &e = feed.entries.at(i);
        const LocalSite::CatalogVideo *v = expected.at(startIndex - 1 + i);
        QCOMPARE(e.id, QStringLiteral("http://gdata.youtube.com/feeds/api/videos/") + v->id);
        QCOMPARE(watch.match(e.webpage).captured(1), v->id);
        QCOMPARE(e.author, v->author); // the name follows its author at once
        QCOMPARE(e.viewCount, v->viewCount);
        QCOMPARE(e.title, v->title);
        QCOMPARE(e.thumbnails, 3);
        QCOMPARE(e.duration, v->duration);
        QCOMPARE(e.published, v->published);
        // Entries come most viewed first within the page.
        if (i > 0)
            QVERIFY(feed.entries.at(i - 1).viewCount >= e.viewCount);
        // Every word must occur in the lower-cased title, author or description: a search matches
        // all terms, each in any of them.
        const QString all = (v->title + v->author + v->description).toLower();
        for (const QString &word : words)
            QVERIFY2(all.contains(word), qPrintable(v->title));
    }
}

void TstLocalSite::singleEntry()
{
    const LocalSite::CatalogVideo &video = server_.catalog().videos().at(5); // an awkward title
    QNetworkReply *reply =
        get(QUrl(QStringLiteral("http://gdata.youtube.com/feeds/api/videos/") + video.id));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    const Feed entry = readFeed(reply->readAll());
    reply->deleteLater();
    QVERIFY(entry.wellFormed);
    QCOMPARE(entry.root, QStringLiteral("entry"));
    QCOMPARE(entry.rootNamespace, kAtom);
    QVERIFY(entry.declaredNamespaces.contains(kMedia)
            && entry.declaredNamespaces.contains(kYouTube));
    // A single entry's root is the entry element itself, which readFeed counts as the one entry.
    QCOMPARE(entry.entries.size(), 1);
    QCOMPARE(entry.entries.first().title, video.title);
    QCOMPARE(entry.entries.first().author, video.author);

    const RawReply missing = fetch("http://gdata.youtube.com/feeds/api/videos/noSuchVideo");
    QCOMPARE(missing.status, 404);
    // An unknown id gives 404 with a short text body, not a feed.
    QVERIFY(!missing.body.isEmpty() && missing.body.size() < 100);
}

void TstLocalSite::chartPages_data()
{
    // Each page holds 20 links, and page 3 is past the end of the chart, so it holds none.
    QTest::addColumn<QByteArray>("date");
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("links");

    // clang-format off
    QTest::newRow("page 1") << QByteArray("20110301") << 1 << 20;
    QTest::newRow("page 2") << QByteArray("20110301") << 2 << 20;
    QTest::newRow("page 3") << QByteArray("20110301") << 3 << 0;
    QTest::newRow("another day, page 1") << QByteArray("20110302") << 1 << 20;
    // clang-format on
}

void TstLocalSite::chartPages()
{
    QFETCH(QByteArray, date);
    QFETCH(int, page);
    QFETCH(int, links);

    const QByteArray target = "http://www.youtube.com/charts/videos_views/music?d=" + date
        + "&p=" + QByteArray::number(page);
    const RawReply reply = fetch(target);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.startsWith("<!DOCTYPE html>"));
    const QStringList ids = chartIds(reply.body);
    QCOMPARE(ids.size(), links);
    // Page p holds positions (p - 1) * 20 to p * 20 - 1 of the day's chart: page 2 is positions 20
    // to 39, and page 3 starts past the end, so mid gives an empty list.
    QCOMPARE(ids, server_.catalog().chart(QString::fromLatin1(date)).mid((page - 1) * 20, 20));
    for (const QString &id : ids)
        QVERIFY(server_.catalog().find(id));
    // No video appears twice on a page.
    QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), ids.size());
    QCOMPARE(fetch(target).body, reply.body); // the same chart all day
    // Another date gives a different chart.
    if (page == 1)
        QVERIFY(server_.catalog().chart(QString::fromLatin1(date))
                != server_.catalog().chart(QStringLiteral("20110228")));
}

void TstLocalSite::videoInformation_data()
{
    // variant is the el suffix put into the request; answers says whether a stream map comes back;
    // itags lists the formats in the order the map must give them.
    QTest::addColumn<Formats>("kind");
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QList<int>>("itags");

    // clang-format off
    const QList<int> all {22, 18, 5};
    QTest::newRow("all formats") << Formats::All << "&el=embedded" << true << all;
    QTest::newRow("no 360p") << Formats::No360p << "&el=embedded" << true << QList<int> {22, 5};
    QTest::newRow("720p and 1080p only") << Formats::HdOnly << "" << true << QList<int> {37, 22};
    // A TokenLate video is refused for the embedded and vevo variants and answered only for the
    // detail page; an Unavailable video is refused for every variant.
    QTest::newRow("late token, embedded") << Formats::TokenLate << "&el=embedded" << false << QList<int>();
    QTest::newRow("late token, vevo") << Formats::TokenLate << "&el=vevo" << false << QList<int>();
    QTest::newRow("late token, detail page") << Formats::TokenLate << "&el=detailpage" << true << all;
    QTest::newRow("unavailable, detail page") << Formats::Unavailable << "&el=detailpage" << false << QList<int>();
    QTest::newRow("unavailable, no suffix") << Formats::Unavailable << "" << false << QList<int>();
    // clang-format on
}

void TstLocalSite::videoInformation()
{
    QFETCH(Formats, kind);
    QFETCH(QString, variant);
    QFETCH(bool, answers);
    QFETCH(QList<int>, itags);

    const LocalSite::CatalogVideo *video = server_.catalog().firstWith(kind);
    QVERIFY(video);
    const QString address =
        QStringLiteral(
            "http://www.youtube.com/get_video_info?video_id=%1%2&ps=default&eurl=&gl=US&hl=en")
            .arg(video->id, variant);
    QNetworkReply *reply = get(QUrl(address, QUrl::TolerantMode));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    // The body must not begin with token=, since decodeVideoInfo finds a token only after an &.
    QVERIFY(!body.startsWith("token="));

    const StreamChoice choice = decodeVideoInfo(body);
    if (!answers) {
        // A refusal takes the failure form checked here and carries no token.
        QVERIFY2(body.startsWith("status=fail&errorcode=150&reason="), body.constData());
        QVERIFY(choice.token.isEmpty());
        return;
    }
    QVERIFY(body.startsWith("status=ok&"));
    QVERIFY(!choice.token.isEmpty());
    // Order matters: for all formats the map must give 22, 18, 5.
    QCOMPARE(choice.itags, itags);
    for (int itag : itags) {
        const QUrl url = choice.urls.value(itag);
        QVERIFY2(url.isValid(), qPrintable(url.errorString()));
        QCOMPARE(url, LocalSite::streamUrl(*video, itag));
        // Every address points at the localsite media host, so the stream request below goes to
        // the server as well.
        QCOMPARE(url.host(), QString::fromLatin1(LocalSite::kMediaHost));
    }
    // The address the program picks gives the video's stream.
    QNetworkReply *stream = get(choice.urls.value(itags.contains(18) ? 18 : itags.last()));
    // The address fetched is itag 18 when offered and otherwise the last one listed, 5 for No360p;
    // its body must be the whole stream from byte 0.
    QCOMPARE(stream->error(), QNetworkReply::NoError);
    QCOMPARE(stream->readAll(), LocalSite::streamBytes(*video, 0, LocalSite::streamSize(*video)));
    stream->deleteLater();
}

void TstLocalSite::rangesAndByteIdentity()
{
    const LocalSite::CatalogVideo *video = server_.catalog().firstWith(Formats::All);
    const qint64 size = LocalSite::streamSize(*video);
    // The stream is a WAV header followed by the video's duration at a fixed byte rate.
    QCOMPARE(size, LocalSite::kWavHeaderSize + video->duration * LocalSite::kStreamBytesPerSecond);

    QNetworkReply *whole = get(LocalSite::streamUrl(*video));
    QCOMPARE(whole->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(whole->header(QNetworkRequest::ContentLengthHeader).toLongLong(), size);
    const QByteArray bytes = whole->readAll();
    whole->deleteLater();
    QCOMPARE(bytes.size(), size);
    // Checks the RIFF and WAVE header and that the little-endian 32-bit field at offset 40, the
    // data chunk size, is the size less the 44 header bytes.
    QVERIFY(bytes.startsWith("RIFF") && bytes.mid(8, 8) == "WAVEfmt ");
    QCOMPARE(qFromLittleEndian<quint32>(bytes.constData() + 40), quint32(size - 44));

    // A transfer cut after some bytes, then resumed from there, makes the same file.
    LocalSite::Fault cut;
    // Applied once: the first stream request is cut at 12345 bytes, and the next one is answered
    // normally.
    cut.closeAfterBytes = 12345;
    cut.times = 1;
    server_.setFault(QStringLiteral("/videoplayback"), cut);
    QNetworkReply *first = get(LocalSite::streamUrl(*video));
    // The cut shows up as an error, yet the 12345 bytes already received can still be read.
    QVERIFY(first->error() != QNetworkReply::NoError);
    const QByteArray head = first->readAll();
    first->deleteLater();
    QCOMPARE(head.size(), 12345);
    QNetworkReply *rest = get(LocalSite::streamUrl(*video), "bytes=12345-");
    QCOMPARE(rest->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    // The partial answer names bytes 12345 to size - 1 of size, and its length is what remains.
    QCOMPARE(rest->rawHeader("Content-Range"),
             "bytes 12345-" + QByteArray::number(size - 1) + '/' + QByteArray::number(size));
    QCOMPARE(rest->header(QNetworkRequest::ContentLengthHeader).toLongLong(), size - 12345);
    const QByteArray tail = rest->readAll();
    rest->deleteLater();
    // Head and tail joined hash the same as the uncut download, so a resume gives the identical
    // file.
    QCOMPARE(sha1(head + tail), sha1(bytes));
    QCOMPARE(server_.requests().last().header("Range"), QByteArray("bytes=12345-"));

    // Every video has a tune of its own, and the sizes can be asked for.
    const LocalSite::CatalogVideo &other = server_.catalog().videos().at(7);
    // Another video's samples differ over the same 16000 bytes after the header.
    QVERIFY(LocalSite::streamBytes(other, 44, 16000) != bytes.mid(44, 16000));
    // seconds=3 gives 44 + 3 * 8000 = 24044 bytes, the same bytes that streamBytes builds for a
    // stream of that total size.
    RawReply sized = fetch(streamTarget(*video, "&seconds=3"));
    QCOMPARE(sized.body.size(), 44 + 3 * 8000);
    QCOMPARE(sized.body, LocalSite::streamBytes(*video, 0, 44 + 3 * 8000, 44 + 3 * 8000));
    sized = fetch(streamTarget(*video, "&bytes=100000"));
    QCOMPARE(sized.body.size(), 100000);
    // bytes=100000 gives exactly that many bytes, and the RIFF size at offset 4 is the total less
    // 8.
    QCOMPARE(qFromLittleEndian<quint32>(sized.body.constData() + 4), quint32(100000 - 8));

    // A stream sent in several chunks, whole and from an odd offset.
    const qint64 big = 9 * 1024 * 1024 + 7;
    // The range starts at the odd offset 1000001 and must return big - 1000001 bytes, compared by
    // hash with streamBytes for the same offset and total.
    QNetworkReply *large =
        get(QUrl::fromEncoded(streamTarget(*video, "&bytes=" + QByteArray::number(big))),
            "bytes=1000001-");
    QCOMPARE(large->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
    QCOMPARE(sha1(large->readAll()),
             sha1(LocalSite::streamBytes(*video, 1000001, big - 1000001, big)));
    large->deleteLater();
}

void TstLocalSite::rangeEdges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange"); // SIZE and LAST stand for the stream's
    QTest::addColumn<qint64>("length"); // -1: the stream's size

    // clang-format off
    QTest::newRow("from 0") << QByteArray("bytes=0-") << 206 << QByteArray("bytes 0-LAST/SIZE") << qint64(-1);
    QTest::newRow("the last byte") << QByteArray("bytes=LAST-") << 206 << QByteArray("bytes LAST-LAST/SIZE") << qint64(1);
    // A length of -2 leaves the body's size unchecked, apart from its agreement with
    // Content-Length.
    QTest::newRow("at the end") << QByteArray("bytes=SIZE-") << 416 << QByteArray("bytes */SIZE") << qint64(-2);
    QTest::newRow("past the end") << QByteArray("bytes=99999999-") << 416 << QByteArray("bytes */SIZE") << qint64(-2);
    // A Range header that is not in bytes is ignored: the whole stream comes back with 200 and no
    // Content-Range.
    QTest::newRow("not a range") << QByteArray("pages=3-") << 200 << QByteArray() << qint64(-1);
    // clang-format on
}

void TstLocalSite::rangeEdges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(qint64, length);

    const LocalSite::CatalogVideo *video = server_.catalog().firstWith(Formats::No360p);
    const QByteArray size = QByteArray::number(LocalSite::streamSize(*video));
    const QByteArray last = QByteArray::number(LocalSite::streamSize(*video) - 1);
    // SIZE and LAST become the stream size and size - 1: for a size of 1000, "bytes=LAST-" becomes
    // "bytes=999-" and expects "bytes 999-999/1000".
    range.replace("SIZE", size).replace("LAST", last);
    contentRange.replace("SIZE", size).replace("LAST", last);
    const RawReply reply = fetch(streamTarget(*video), "Range: " + range + "\r\n");
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.header("Content-Range"), contentRange);
    // -2 skips the size check; -1 expects the whole stream.
    if (length >= -1)
        QCOMPARE(reply.body.size(), length < 0 ? size.toLongLong() : length);
    // In every row, Content-Length must match the body received, 416 included.
    QCOMPARE(reply.header("Content-Length").toLongLong(), reply.body.size());
}

void TstLocalSite::suggestions_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("typed");

    // clang-format off
    QTest::newRow("two letters") << QByteArray("lu") << "lu";
    QTest::newRow("a blank as %20") << QByteArray("luna%20pa") << "luna pa";
    QTest::newRow("a blank as +") << QByteArray("luna+pa") << "luna pa";
    // An unencoded & ends the q field, so only "rock " counts as typed.
    QTest::newRow("cut at &") << QByteArray("rock%20&%20roll") << "rock ";
    QTest::newRow("non-ASCII") << QByteArray("bj%C3%B6") << QStringLiteral("bjö");
    QTest::newRow("nothing typed") << QByteArray("") << "";
    // clang-format on
}

void TstLocalSite::suggestions()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, typed);

    const RawReply reply =
        fetch("http://suggestqueries.google.com/complete/search?ds=yt&output=toolbar&hl=en-US&q="
              + query);
    QCOMPARE(reply.status, 200);
    QVERIFY(reply.body.startsWith("<?xml version=\"1.0\""));
    QXmlStreamReader xml(reply.body);
    QStringList found;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement
            && xml.name() == QLatin1String("suggestion"))
            found.append(xml.attributes().value(QLatin1String("data")).toString());
    }
    QCOMPARE(xml.error(), QXmlStreamReader::NoError);
    // The list must equal the catalog's suggest for the same text, in the same order.
    QCOMPARE(found, server_.catalog().suggest(typed));
    if (typed.isEmpty()) {
        QVERIFY(found.isEmpty());
        return;
    }
    // At most ten suggestions, each starting with the typed text whatever its case.
    QVERIFY(!found.isEmpty() && found.size() <= 10);
    for (const QString &suggestion : found)
        QVERIFY2(suggestion.startsWith(typed, Qt::CaseInsensitive), qPrintable(suggestion));
}

void TstLocalSite::proxyAndOriginForms()
{
    const QByteArray path = "/charts/videos_views/music?d=20110401&p=2";
    RawClient client;
    QVERIFY(client.connectTo(server_.port()));
    // Two requests on one connection: the first in proxy form with headers of its own, the second
    // in origin form addressed to the server itself.
    client.send("GET http://www.youtube.com" + path
                + " HTTP/1.1\r\nHost: www.youtube.com\r\n"
                  "Proxy-Connection: keep-alive\r\nX-First: 1\r\nAccept: */*\r\nX-Last: 2\r\n\r\n");
    const RawReply proxied = client.read();
    client.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server_.port())
                + "\r\n\r\n");
    const RawReply direct = client.read();
    QCOMPARE(proxied.status, 200);
    QCOMPARE(direct.status, 200);
    // Proxy-Connection: keep-alive is answered with Connection: keep-alive, so the same connection
    // can serve the second request.
    QCOMPARE(proxied.header("Connection"), QByteArray("keep-alive"));
    QCOMPARE(chartIds(direct.body), chartIds(proxied.body));
    QCOMPARE(chartIds(direct.body).size(), 20);

    const QList<LocalSite::RecordedRequest> requests = server_.requests();
    QCOMPARE(requests.size(), 2);
    // A recorded request keeps its target as sent; an origin-form request's url takes its host and
    // port from the Host header.
    QCOMPARE(requests.at(0).target, "http://www.youtube.com" + path);
    QCOMPARE(requests.at(0).url, QUrl::fromEncoded("http://www.youtube.com" + path));
    QCOMPARE(requests.at(1).target, path);
    QCOMPARE(requests.at(1).url.host(), QStringLiteral("127.0.0.1"));
    QCOMPARE(requests.at(1).url.port(), int(server_.port()));
    QList<QByteArray> names;
    for (const auto &header : requests.at(0).headers)
        names.append(header.first);
    // Header names are recorded in arrival order and as written, while header() looks them up
    // ignoring case.
    QCOMPARE(names,
             (QList<QByteArray> {"Host", "Proxy-Connection", "X-First", "Accept", "X-Last"}));
    QCOMPARE(requests.at(0).header("x-last"), QByteArray("2"));
    QVERIFY(!requests.at(0).hasHeader("Range"));

    // waitForRequest() returns once a request arrives that was not there before.
    QSignalSpy received(&server_, &LocalSite::Server::requestReceived);
    // The spy above exists before the request is sent, so its single emission is caught.
    RawClient late;
    QVERIFY(late.connectTo(server_.port()));
    late.send("GET /complete/search?q=a HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QVERIFY(server_.waitForRequest(kWaitMs));
    QCOMPARE(received.size(), 1);
    QCOMPARE(server_.requests().size(), 3);
}

void TstLocalSite::otherHosts_data()
{
    // A host the server does not serve, or https through the proxy, is answered with 502 instead
    // of being forwarded.
    QTest::addColumn<QByteArray>("requestLine");

    // clang-format off
    QTest::newRow("another host, proxy form") << QByteArray("GET http://example.com/ HTTP/1.1\r\nHost: example.com");
    QTest::newRow("another host, origin form") << QByteArray("GET /feeds/api/videos HTTP/1.1\r\nHost: www.example.org");
    QTest::newRow("https through the proxy") << QByteArray("GET https://www.youtube.com/ HTTP/1.1\r\nHost: www.youtube.com");
    // clang-format on
}

void TstLocalSite::otherHosts()
{
    QFETCH(QByteArray, requestLine);
    RawClient client;
    QVERIFY(client.connectTo(server_.port()));
    client.send(requestLine + "\r\n\r\n");
    const RawReply reply = client.read();
    QCOMPARE(reply.status, 502);
    QVERIFY2(reply.body.contains("no connection to"), reply.body.constData());
}

void TstLocalSite::malformedRequests_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    // clang-format off
    QTest::newRow("garbage") << QByteArray("\x01\x02hello there\r\n\r\n") << 400;
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << 400;
    QTest::newRow("two blanks") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << 400;
    QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n") << 400;
    QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n") << 400;
    QTest::newRow("bad Content-Length") << QByteArray("GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n") << 400;
    QTest::newRow("chunked body") << QByteArray("GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n") << 400;
    // A head over 16 KiB, or a line that never ends, gets 431; a method other than GET and HEAD
    // gets 405.
    QTest::newRow("headers over 16 KiB") << QByteArray("GET / HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n") << 431;
    QTest::newRow("endless line") << QByteArray(40000, 'G') << 431;
    QTest::newRow("POST") << QByteArray("POST /feeds/api/videos HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc") << 405;
    QTest::newRow("CONNECT") << QByteArray("CONNECT www.youtube.com:443 HTTP/1.1\r\n\r\n") << 405;
    // clang-format on
}

void TstLocalSite::malformedRequests()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);

    RawClient client;
    QVERIFY(client.connectTo(server_.port()));
    client.send(bytes);
    const RawReply reply = client.read();
    QCOMPARE(reply.status, status);
    // Every refusal has a body starting with "localsite: " and closes the connection, and a 405
    // names GET and HEAD as allowed.
    QVERIFY(reply.body.startsWith("localsite: "));
    if (status == 405)
        QCOMPARE(reply.header("Allow"), QByteArray("GET, HEAD"));
    QCOMPARE(reply.header("Connection"), QByteArray("close"));
    QVERIFY(client.waitForClose());

    // The server goes on serving.
    QCOMPARE(fetch("/complete/search?q=lu").status, 200);
}

void TstLocalSite::pipelinedAndHead()
{
    const LocalSite::CatalogVideo *video = server_.catalog().firstWith(Formats::All);
    const QByteArray stream = streamTarget(*video);
    RawClient client;
    QVERIFY(client.connectTo(server_.port()));
    // Four requests go out in one write and their answers must come back in order; the fourth has
    // no Host header, and the HEAD's Host is the media host.
    client.send("GET /feeds/api/videos/" + video->id.toLatin1()
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                  "HEAD "
                + stream
                + " HTTP/1.1\r\nHost: media.localsite.test\r\n\r\n"
                  "GET /feeds/api/videos/nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                  "GET "
                + stream + " HTTP/1.1\r\nRange: bytes=100-\r\n\r\n");
    const RawReply entry = client.read();
    // read(true), because a HEAD answer carries Content-Length but no body; otherwise the parser
    // would take the next answer's bytes as its body.
    const RawReply head = client.read(true);
    const RawReply missing = client.read();
    const RawReply rest = client.read();
    QCOMPARE(entry.status, 200);
    QCOMPARE(readFeed(entry.body).entries.size(), 1);
    QCOMPARE(head.status, 200);
    QCOMPARE(head.header("Content-Length").toLongLong(), LocalSite::streamSize(*video));
    QCOMPARE(missing.status, 404);
    QCOMPARE(rest.status, 206);
    QCOMPARE(rest.body, LocalSite::streamBytes(*video, 100, LocalSite::streamSize(*video) - 100));
    // No stray bytes follow the fourth answer.
    QVERIFY(client.pending().isEmpty());

    // HTTP/1.0 without keep-alive ends the connection after its answer.
    client.send("GET /complete/search?q=lu HTTP/1.0\r\n\r\n");
    QCOMPARE(client.read().status, 200);
    QVERIFY(client.waitForClose());
}

void TstLocalSite::faults_data()
{
    // statuses lists the status of each hop in turn, one request per entry.
    QTest::addColumn<LocalSite::Fault>("fault");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<QByteArray>("lastLocation"); // the Location of the last redirect
    QTest::addColumn<qint64>("bodyBytes"); // -1: the real answer's whole body
    QTest::addColumn<bool>("connectionCloses");

    // clang-format off
    const QByteArray chart = "http://www.youtube.com/charts/videos_views/music?d=20110301&p=1";
    LocalSite::Fault fault;
    fault.redirects = 3;
    // Each redirect adds lsHop to the address, counting the hops: the third points at lsHop=3, and
    // the request after it is answered normally.
    QTest::newRow("three absolute redirects") << fault << chart << QList<int> {302, 302, 302, 200} << chart + "&lsHop=3" << qint64(-1) << false;
    fault.relativeRedirects = true;
    // relativeRedirects gives a path-only Location, which faults() joins to the host before the
    // next hop.
    QTest::newRow("relative redirects") << fault << chart << QList<int> {302, 302, 302, 200} << QByteArray("/charts/videos_views/music?d=20110301&p=1&lsHop=3") << qint64(-1) << false;
    fault = LocalSite::Fault();
    fault.redirectTarget = "file:///etc/passwd";
    QTest::newRow("explicit target") << fault << chart << QList<int> {302} << QByteArray("file:///etc/passwd") << qint64(-1) << false;
    fault = LocalSite::Fault();
    fault.redirects = 1;
    fault.status = 503;
    fault.body = "busy, come back later";
    // After one redirect the fault's own status and body are sent; 21 is the length of that body.
    QTest::newRow("redirect, then a status with body") << fault << chart << QList<int> {302, 503} << chart + "&lsHop=1" << qint64(21) << false;
    fault = LocalSite::Fault();
    fault.closeAfterBytes = 1000;
    QTest::newRow("close after 1000 bytes") << fault << chart << QList<int> {200} << QByteArray() << qint64(1000) << true;
    fault = LocalSite::Fault();
    fault.noContentLength = true;
    QTest::newRow("no Content-Length") << fault << chart << QList<int> {200} << QByteArray() << qint64(-1) << true;
    fault = LocalSite::Fault();
    fault.firstByteDelayMs = 300;
    fault.bytesPerSecond = 100000;
    QTest::newRow("delay and throttle") << fault << chart << QList<int> {200} << QByteArray() << qint64(-1) << false;
    fault = LocalSite::Fault();
    fault.status = 404;
    fault.times = 1;
    // times = 1 applies the fault to a single request, so the second one gets 200.
    QTest::newRow("only once") << fault << chart << QList<int> {404, 200} << QByteArray() << qint64(-1) << false;
    // clang-format on
}

void TstLocalSite::faults()
{
    QFETCH(LocalSite::Fault, fault);
    QFETCH(QByteArray, target);
    QFETCH(QList<int>, statuses);
    QFETCH(QByteArray, lastLocation);
    QFETCH(qint64, bodyBytes);
    QFETCH(bool, connectionCloses);

    // The unfaulted body is fetched first as the reference; the request this makes is then
    // cleared, so the count below covers only the faulted ones.
    const QByteArray realBody = fetch(target).body;
    server_.setFault(QStringLiteral("/charts/*"), fault);
    server_.clearRequests();

    RawClient client;
    QVERIFY(client.connectTo(server_.port()));
    QElapsedTimer clock;
    clock.start();
    // Each 302 is followed by hand on the same connection, a relative Location being made absolute
    // for the proxy form.
    QByteArray next = target;
    RawReply reply;
    QByteArray location;
    for (int i = 0; i < statuses.size(); ++i) {
        client.send("GET " + next + " HTTP/1.1\r\nHost: www.youtube.com\r\n\r\n");
        reply = client.read();
        QCOMPARE(reply.status, statuses.at(i));
        if (reply.status == 302) {
            location = reply.header("Location");
            next = location.startsWith('/') ? "http://www.youtube.com" + location : location;
        }
    }
    QCOMPARE(location, lastLocation);
    QCOMPARE(server_.requests().size(), statuses.size());
    // The last body is checked by kind: the redirect text, the fault's own body, the real body
    // whole, or its first bodyBytes bytes.
    if (reply.status == 302)
        QVERIFY(reply.body.contains("moved"));
    else if (fault.status != 0 && reply.status == fault.status)
        QCOMPARE(reply.body, fault.body);
    else if (bodyBytes < 0)
        QCOMPARE(reply.body, realBody);
    else
        QCOMPARE(reply.body, realBody.left(bodyBytes));
    // noContentLength drops the header, and read then ends the body at the close.
    QCOMPARE(reply.hasHeader("Content-Length"), !fault.noContentLength);
    if (connectionCloses)
        QVERIFY(client.waitForClose());
    if (fault.bytesPerSecond > 0) // the lower bounds only: a loaded machine is slower still
        QVERIFY(clock.elapsed()
                >= fault.firstByteDelayMs + 1000 * realBody.size() / fault.bytesPerSecond - 50);
}

void TstLocalSite::neverAnswerHoldsOnlyItsConnection()
{
    LocalSite::Fault silent;
    silent.neverAnswer = true;
    silent.times = 1;
    server_.setFault(QStringLiteral("/get_video_info"), silent);
    RawClient waiting;
    QVERIFY(waiting.connectTo(server_.port()));
    waiting.send("GET /get_video_info?video_id=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Waiting for the request makes sure the first connection used up the silent fault before the
    // second one arrives.
    QVERIFY(server_.waitForRequest(kWaitMs));

    const RawReply second = fetch("/get_video_info?video_id=x");
    QCOMPARE(second.status, 200);
    // The second request is answered while the first still waits, so a silent answer holds only
    // its own connection.
    QVERIFY(second.body.startsWith("status=fail&errorcode=100&"));
    QVERIFY(waiting.pending().isEmpty());
    // The first connection has received no answer and stays open.
    QVERIFY(!waiting.closed());
}

void TstLocalSite::stalledAnswerHoldsItsConnection()
{
    const QByteArray target = "http://www.youtube.com/charts/videos_views/music?d=20110301&p=1";
    const QByteArray realBody = fetch(target).body;
    LocalSite::Fault stall;
    stall.stallAfterBytes = 100;
    stall.times = 1;
    server_.setFault(QStringLiteral("/charts/*"), stall);

    RawClient stalled;
    QVERIFY(stalled.connectTo(server_.port()));
    stalled.send("GET " + target + " HTTP/1.1\r\nHost: www.youtube.com\r\n\r\n");
    // Waits until exactly the first 100 body bytes have arrived after the head.
    QTRY_VERIFY_WITH_TIMEOUT(stalled.pending().endsWith(realBody.left(100)), kWaitMs);
    const QByteArray sent = stalled.pending();
    const QByteArray length = "Content-Length: " + QByteArray::number(realBody.size());
    // The head still announces the whole body's length, so the client sees an unfinished answer.
    QVERIFY(sent.contains(length));

    // Answered on another connection meanwhile, the stalled one has no byte more.
    QCOMPARE(fetch(target).body, realBody);
    // After a full fetch on another connection, the stalled one has received nothing more and is
    // still open.
    QCOMPARE(stalled.pending(), sent);
    QVERIFY(!stalled.closed());
}

TANDREL_TEST_MAIN(TstLocalSite)
#include "tst_localsite.moc"
