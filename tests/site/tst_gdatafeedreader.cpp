/*
 * Drives GDataFeedReader over hand-built Atom documents and checks the Video objects it returns.
 * feed(), entry() and group() wrap fragments in a feed element declaring the Atom, media and yt
 * namespaces, in an entry carrying an id, and in a media:group. read() compares the success flag,
 * every id in order, and the fields of the last video against one data row.
 * readsNoMoreEntriesThanAsked checks that the count passed to the constructor caps how many
 * entries are read. Both tests delete the returned videos themselves with qDeleteAll.
 */
#include "site/gdatafeedreader.h"
#include "site/textlimits.h"
#include "site/video.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QtTest>

namespace {

// Declares the default Atom namespace and the media and yt prefixes. Rows below expect elements
// outside these namespaces to be ignored.
const QByteArray kNamespaces = " xmlns='http://www.w3.org/2005/Atom'"
                               " xmlns:media='http://search.yahoo.com/mrss/'"
                               " xmlns:yt='http://gdata.youtube.com/schemas/2007'";

QByteArray feed(const QByteArray &entries)
{
    // Wraps entries in a feed whose own title comes before them.
    return "<?xml version='1.0' encoding='UTF-8'?><feed" + kNamespaces + "><title>Videos</title>"
        + entries + "</feed>";
}

QByteArray entry(const QByteArray &id, const QByteArray &inner = {})
{
    // The id text ends in the video id, and the expected id is its last path segment: entry("v1")
    // is read as id "v1".
    return "<entry><id>http://gdata.youtube.com/feeds/api/videos/" + id + "</id>" + inner
        + "</entry>";
}

QByteArray group(const QByteArray &inner)
{
    return "<media:group>" + inner + "</media:group>";
}

} // namespace

class TstGDataFeedReader : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void readsNoMoreEntriesThanAsked_data();
    void readsNoMoreEntriesThanAsked();
};

void TstGDataFeedReader::read_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("body");
    // The return value of read(). Failing rows can still list the ids read before the failure, as
    // the cut row shows.
    QTest::addColumn<bool>("ok");
    // Every video read, in document order.
    QTest::addColumn<QStringList>("ids");
    // The fields of the last video read.
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("author");
    QTest::addColumn<QUrl>("webpage");
    // -1 is expected where an entry has no statistics element in the yt namespace, and 0 where
    // statistics lack a usable viewCount.
    QTest::addColumn<int>("viewCount");
    // 0 is expected when no duration is read.
    QTest::addColumn<int>("duration");
    QTest::addColumn<QList<QUrl>>("thumbnails");
    // An invalid QDateTime means no publication time; read() compares validity before comparing
    // values.
    QTest::addColumn<QDateTime>("published");

    // The empty thumbnail list used by rows that have no thumbnails.
    const QList<QUrl> none;

    QByteArray five;
    for (const char *id : {"v1", "v2", "v3", "v4", "v5"})
        five += entry(id);
    // Five bare entries give only ids; the last video's fields stay at their defaults.
    QTest::newRow("five entries") << feed(five) << true << QStringList {"v1", "v2", "v3", "v4", "v5"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();

    // A standalone entry document, not wrapped in a feed, read as one video. The media:title wins
    // over the Atom title, &amp; is decoded in both title and link, the view count comes from
    // yt:statistics, and the webpage comes from the alternate link.
    const QByteArray full = "<?xml version='1.0'?>\n<entry" + kNamespaces
        + "><id>http://gdata.youtube.com/feeds/api/videos/Ab-c_D12345</id>"
          "<published>2011-03-01T12:34:56.000Z</published>"
          "<title type='text'>Atom title</title>"
          "<link rel='alternate' type='text/html' "
          "href='http://www.youtube.com/watch?v=Ab-c_D12345&amp;feature=youtube_gdata'/>"
          "<author><name>Some Band</name><uri>http://gdata.youtube.com/u</uri></author>"
          "<media:group><media:title type='plain'>Song &amp; Dance</media:title>"
          "<media:description type='plain'>Live</media:description>"
          "<yt:duration seconds='215'/></media:group>"
          "<yt:statistics favoriteCount='3' viewCount='123456'/></entry>\n";
    QTest::newRow("single-entry document") << full << true << QStringList {"Ab-c_D12345"} << "Song & Dance" << "Live" << "Some Band" << QUrl("http://www.youtube.com/watch?v=Ab-c_D12345&feature=youtube_gdata") << 123456 << 215 << none << QDateTime(QDate(2011, 3, 1), QTime(12, 34, 56), Qt::UTC);

    // An empty body fails and yields no videos.
    QTest::newRow("empty body") << QByteArray() << false << QStringList() << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();

    const QByteArray whole =
        feed(entry("first") + entry("second", group("<media:title>Cut</media:title>")));
    const QByteArray titleEnd = "</media:title>";
    // Cuts the document right after the second entry's closing media:title tag. indexOf gives the
    // tag's start, and adding its length keeps the whole tag. The read fails, yet both entries are
    // returned and the second keeps the title "Cut".
    const QByteArray cut = whole.left(whole.indexOf(titleEnd) + titleEnd.size());
    QTest::newRow("cut inside the second entry") << cut << false << QStringList {"first", "second"} << "Cut" << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();

    QTest::newRow("id is the last path segment") << feed("<entry><id>http://gdata.youtube.com/feeds/api/videos/x-Y_z</id></entry>") << true << QStringList {"x-Y_z"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();

    // Only the first link with rel alternate and type text/html sets the webpage; the other type
    // and rel are ignored.
    QTest::newRow("first alternate text/html link") << feed(entry("l", "<link rel='alternate' type='text/html' href='http://a.test/watch?v=l'/><link rel='alternate' type='application/atom+xml' href='http://b.test/'/><link rel='self' type='text/html' href='http://c.test/'/>")) << true << QStringList {"l"} << QString() << QString() << QString() << QUrl("http://a.test/watch?v=l") << -1 << 0 << none << QDateTime();

    // A nested source element carrying its own id and link. The two rows using it expect neither
    // to replace or supply the entry's id or webpage.
    const QByteArray source = "<source><id>http://gdata.youtube.com/feeds/api/videos/fromFeed</id><link rel='alternate' type='text/html' href='http://other.test/watch?v=fromFeed'/></source>";
    QTest::newRow("a source feed after the entry's own id and link") << feed(entry("own", "<link rel='alternate' type='text/html' href='http://a.test/watch?v=own'/>" + source)) << true << QStringList {"own"} << QString() << QString() << QString() << QUrl("http://a.test/watch?v=own") << -1 << 0 << none << QDateTime();
    QTest::newRow("a source feed's link where the entry has none") << feed(entry("own", source)) << true << QStringList {"own"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();
    // An id and a link nested inside another element are not taken as the entry's: the id stays
    // "own" and the webpage stays empty.
    QTest::newRow("an id nested in another element") << feed(entry("own", "<app:control xmlns:app='http://www.w3.org/2007/app'><id>http://x.test/nested</id><link rel='alternate' type='text/html' href='http://x.test/'/></app:control>")) << true << QStringList {"own"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();
    // An element named entry in another namespace does not start a new video, and the link after
    // it is still read for the same entry.
    QTest::newRow("an element named entry inside the entry") << feed(entry("own", "<x:entry xmlns:x='urn:x'/><link rel='alternate' type='text/html' href='http://a.test/'/>")) << true << QStringList {"own"} << QString() << QString() << QString() << QUrl("http://a.test/") << -1 << 0 << none << QDateTime();
    // The author is expected only when name directly follows author; the next row expects
    // whitespace between them to leave the author empty.
    QTest::newRow("author followed by name") << feed(entry("a", "<author><name>Band</name></author>")) << true << QStringList {"a"} << QString() << QString() << "Band" << QUrl() << -1 << 0 << none << QDateTime();
    QTest::newRow("whitespace between author and name") << feed(entry("a", "<author>\n  <name>Band</name></author>")) << true << QStringList {"a"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();

    // Statistics without the yt prefix are ignored, so the view count stays -1.
    QTest::newRow("statistics outside the 2007 namespace") << feed(entry("s", "<statistics viewCount='99'/>")) << true << QStringList {"s"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();
    QTest::newRow("statistics without viewCount") << feed(entry("s", "<yt:statistics favoriteCount='1'/>")) << true << QStringList {"s"} << QString() << QString() << QString() << QUrl() << 0 << 0 << none << QDateTime();
    // A value above the 32-bit range is not stored and gives 0, as a missing viewCount does.
    QTest::newRow("viewCount beyond 32 bits") << feed(entry("s", "<yt:statistics viewCount='4294967296'/>")) << true << QStringList {"s"} << QString() << QString() << QString() << QUrl() << 0 << 0 << none << QDateTime();

    // Thumbnails are collected in document order, and a duration between them is still read.
    QTest::newRow("three thumbnails and a duration") << feed(entry("t", group("<media:thumbnail url='http://i.test/1.jpg'/><media:thumbnail url='http://i.test/2.jpg'/><yt:duration seconds='215'/><media:thumbnail url='http://i.test/3.jpg'/>"))) << true << QStringList {"t"} << QString() << QString() << QString() << QUrl() << -1 << 215 << QList<QUrl> {QUrl("http://i.test/1.jpg"), QUrl("http://i.test/2.jpg"), QUrl("http://i.test/3.jpg")} << QDateTime();

    // The title, thumbnail and duration inside media:content belong to a rendition and are
    // ignored, leaving title "Video", duration 60 and no thumbnails.
    QTest::newRow("a rendition's own title and thumbnail inside the group") << feed(entry("r", group("<media:title>Video</media:title><yt:duration seconds='60'/><media:content url='http://m.test/r.3gp' duration='30'><media:title>Rendition</media:title><media:thumbnail url='http://i.test/r.jpg'/><yt:duration seconds='30'/></media:content>"))) << true << QStringList {"r"} << "Video" << QString() << QString() << QUrl() << -1 << 60 << none << QDateTime();
    // The Atom title and description and a duration outside the media group are not used; only
    // fields inside media:group count.
    QTest::newRow("Atom title outside the group") << feed(entry("t", "<title>Atom only</title><description>no</description><yt:duration seconds='9'/>" + group("<media:keywords>k</media:keywords>"))) << true << QStringList {"t"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();
    // A group element without the media prefix is not treated as the media group.
    QTest::newRow("group outside the Media RSS namespace") << feed(entry("t", "<group><title>Not media</title></group>")) << true << QStringList {"t"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();

    // Fractional seconds and the Z suffix are read as UTC with milliseconds.
    QTest::newRow("published with fractions and Z") << feed(entry("p", "<published>2010-12-31T23:59:58.250Z</published>")) << true << QStringList {"p"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime(QDate(2010, 12, 31), QTime(23, 59, 58, 250), Qt::UTC);
    // An unparsable publication time leaves the date invalid while the read still succeeds.
    QTest::newRow("published as a plain word") << feed(entry("p", "<published>yesterday</published>")) << true << QStringList {"p"} << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();

    // A well-formed document with no entries succeeds with no videos.
    QTest::newRow("well-formed without entries") << QByteArray("<?xml version='1.0'?><html><body>chart</body></html>") << true << QStringList() << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();
    // Text inside child elements of a title is joined, giving "Rock and roll". Only the last
    // video, b, is checked, so entry a's published value is not compared.
    QTest::newRow("elements inside a title and a time") << feed(entry("a", "<published><b>x</b></published>") + entry("b", group("<media:title>Rock <b>and</b> roll</media:title>"))) << true << QStringList {"a", "b"} << QString("Rock and roll") << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();
    // 4 << 20 is 4194304 characters; the title is expected to be cut to
    // TextLimits::kMaxTitleLength.
    QTest::newRow("a title longer than any the site sends") << feed(entry("t", group("<media:title>" + QByteArray(4 << 20, 't') + "</media:title>"))) << true << QStringList {"t"} << QString(TextLimits::kMaxTitleLength, 't') << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();
    // The DOCTYPE is inserted after the XML declaration, the only "?>" in the document. The whole
    // read is expected to fail and return no videos.
    QTest::newRow("a document type declaring entities") << feed(entry("d", group("<media:title>&e;&e;</media:title>"))).replace("?>", "?><!DOCTYPE feed [<!ENTITY e 'eeeeeeeeee'>]>") << false << QStringList() << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();
    // An unclosed br makes this page ill-formed XML, so the read fails.
    QTest::newRow("HTML error page") << QByteArray("<html><body><p>Not found<br></body></html>") << false << QStringList() << QString() << QString() << QString() << QUrl() << -1 << 0 << none << QDateTime();
    // clang-format on
}

void TstGDataFeedReader::read()
{
    QFETCH(QByteArray, body);

    GDataFeedReader reader;
    QTEST(reader.read(body), "ok");
    const QList<Video *> videos = reader.getVideos();

    QStringList ids;
    for (const Video *video : videos)
        ids.append(video->id());
    QTEST(ids, "ids");

    // Field columns apply to the last video only, and rows with no videos skip them.
    if (!videos.isEmpty()) {
        const Video *last = videos.last();
        QTEST(last->title(), "title");
        QTEST(last->description(), "description");
        QTEST(last->author(), "author");
        QTEST(last->webpage(), "webpage");
        QTEST(last->viewCount(), "viewCount");
        QTEST(last->duration(), "duration");
        QTEST(last->thumbnailUrls(), "thumbnails");
        QFETCH(QDateTime, published);
        QCOMPARE(last->published().isValid(), published.isValid());
        if (published.isValid())
            QCOMPARE(last->published(), published);
    }
    // The test owns the returned videos and frees them here.
    qDeleteAll(videos);
}

void TstGDataFeedReader::readsNoMoreEntriesThanAsked_data()
{
    // clang-format off
    QTest::addColumn<int>("maxEntries");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("read");

    QTest::newRow("one of ten") << 1 << 10 << 1;
    QTest::newRow("fewer than asked for") << 10 << 3 << 3;
    // A document far longer than the cap must still yield exactly kMaxEntriesPerRequest videos.
    QTest::newRow("a hundred thousand") << GDataFeedReader::kMaxEntriesPerRequest << 100000 << GDataFeedReader::kMaxEntriesPerRequest;
    // clang-format on
}

void TstGDataFeedReader::readsNoMoreEntriesThanAsked()
{
    QFETCH(int, maxEntries);
    QFETCH(int, entries);

    QByteArray body;
    // Entries are named v0 to v(entries-1) in order.
    for (int i = 0; i < entries; ++i)
        body += entry("v" + QByteArray::number(i));
    GDataFeedReader reader(maxEntries);
    QVERIFY(reader.read(feed(body)));
    const QList<Video *> videos = reader.getVideos();
    QTEST(int(videos.size()), "read");
    // The last id must be v(size-1), so the first entries were read in order. For "one of ten"
    // that is v0.
    QCOMPARE(videos.last()->id(), QStringLiteral("v%1").arg(videos.size() - 1));
    qDeleteAll(videos);
}

TANDREL_TEST_MAIN(TstGDataFeedReader)
#include "tst_gdatafeedreader.moc"
