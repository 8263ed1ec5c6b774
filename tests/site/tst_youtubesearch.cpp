#include "core/settingsstore.h"
#include "localsite/formquery.h"
#include "localsite/localsite.h"
#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "site/searchcriteria.h"
#include "site/video.h"
#include "site/youtubesearch.h"
#include "tests/support/logcapture.h"
#include "tests/support/readtimeout.h"
#include "tests/support/siteanswers.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QtTest>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kZoneOffsetSeconds = 13 * 3600;
constexpr int kChartListings = 10;

const QString kChartPath = QStringLiteral("/charts/videos_views/music");
const QString kEntryPath = QStringLiteral("/feeds/api/videos/");

QString yesterday()
{
    return QDateTime::currentDateTime().addSecs(-86400).toString(QStringLiteral("yyyyMMdd"));
}

QByteArray chartLink(const QString &id)
{
    return "<li><a href=\"/watch?v=" + id.toLatin1() + "\" class=\"video-title\" title=\"Song "
        + id.toLatin1() + "\">Song</a></li>\n";
}

QByteArray chartPage(const QStringList &ids)
{
    QByteArray page = "<html><body><ol>\n";
    for (const QString &id : ids)
        page += chartLink(id);
    return page + "</ol></body></html>";
}

QByteArray feedEntry(const QString &id)
{
    return "<entry><id>http://gdata.youtube.com/feeds/api/videos/" + id.toLatin1()
        + "</id><media:group><media:title>Title " + id.toLatin1()
        + "</media:title></media:group></entry>";
}

QByteArray feed(const QByteArray &entries)
{
    return "<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom'"
           " xmlns:media='http://search.yahoo.com/mrss/'>"
        + entries + "</feed>";
}

// The terms as the service reads them from the request it got.
QString termsReceived(const LocalSite::RecordedRequest &request)
{
    const QByteArray query = request.target.mid(request.target.indexOf('?') + 1);
    return LocalSite::FormQuery(query).value(QStringLiteral("q"));
}

// `userInfo` ("name:password@") goes into the cached watch-page address.
void cache(const LocalSite::CatalogVideo &video, const QString &userInfo = QString())
{
    QVariantHash entry;
    entry.insert(QStringLiteral("title"), video.title);
    entry.insert(QStringLiteral("duration"), video.duration);
    entry.insert(QStringLiteral("webpage"),
                 QUrl(QStringLiteral("http://") + userInfo
                      + QStringLiteral("www.youtube.com/watch?v=") + video.id));
    SettingsStore::instance()->setValue(video.id, entry);
}

// What a client published, one item per finished(int).
struct Listing
{
    Listing() = default;
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;
    ~Listing() { qDeleteAll(videos); }

    QList<Video *> videos; // every video published, released with the listing
    QList<int> totals;
    QStringList ids; // the first video's identifier, or "" for an empty list
    QList<Video *> firsts; // the first video itself, or null for an empty list
    QList<int> entryRequests; // single-entry requests the site had seen at that moment
    QStringList errors;
    int gotVideos = 0;
};

} // namespace

class TstYouTubeSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void feedSearchPaging_data();
    void feedSearchPaging();
    void plusInTermsReachesTheService();
    void feedSearchFillsVideos();
    void singleResultIsCached();

    void chartDate_data();
    void chartDate();
    void chartPageAndOffset_data();
    void chartPageAndOffset();
    void chartWithoutTwentyLinks_data();
    void chartWithoutTwentyLinks();
    void chartIdentifiers_data();
    void chartIdentifiers();
    void chartAllCached();
    void chartMixedCache();
    void chartCacheValuesWithDefaults();
    void chartFailedEntryInTheMiddle();

    void errorTextWithoutUserInfo();
    void answersThatAreNoFeedFail_data();
    void answersThatAreNoFeedFail();
    void stalledFeedReportsAnError();
    void slowFeedEndsWithAnError_data();
    void slowFeedEndsWithAnError();
    void cancelBeforeFeedReply();
    void cancelBeforeFailedReply();
    void cancelDuringChartListing();
    void replacedClientsGiveTheirConnectionsBack_data();
    void replacedClientsGiveTheirConnectionsBack();

    void feedAnswerWithMoreEntriesThanAsked();
    void chartLinkWithoutIdentifier();
    void chartEntryAnswerNamingOthers_data();
    void chartEntryAnswerNamingOthers();

private:
    void watch(YouTubeSearch &search, Listing &listing);
    void startFeedSearch(YouTubeSearch &search, Listing &listing, const QString &terms,
                         int max = 50, int start = 1);
    // Waits until the search has published its listing.
    bool searchFeed(YouTubeSearch &search, Listing &listing, const QString &terms, int max = 50,
                    int start = 1);
    // Cancels the search as soon as it has started; true when, once a request sent after it
    // has been answered, its answer has not been read.
    bool cancelFeedSearch(YouTubeSearch &search, Listing &listing, const QString &terms);
    // Waits until the chart's ten entries have been published.
    bool listChart(YouTubeSearch &search, Listing &listing, int skip);
    QList<LocalSite::RecordedRequest> requestsFor(const QString &pathPrefix) const;
    QStringList requestedEntries() const;
    void settle();
    QStringList kept(int skip, const QString &date) const;

    LocalSite::Server server_;
    QString commonWord_;
    QString uniqueWord_;
    QString plusTerms_;
};

void TstYouTubeSearch::initTestCase()
{
    QVERIFY(server_.listen());
    qputenv("http_proxy", server_.proxyAddress().toUtf8());

    // Terms with many results, with exactly one, and with a "+", all taken from the catalog.
    QHash<QString, int> wordCount;
    QStringList plusCandidates;
    for (const LocalSite::CatalogVideo &video : server_.catalog().videos()) {
        const QStringList words = video.title.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words)
            wordCount[word.toLower()]++;
        const int plus = words.indexOf(QStringLiteral("+"));
        if (plus > 0 && plus + 1 < words.size()) {
            plusCandidates << words.mid(plus - 1, 3).join(QLatin1Char(' '))
                           << words.mid(plus - 1, 2).join(QLatin1Char(' '))
                           << words.mid(plus, 2).join(QLatin1Char(' '));
        }
    }
    // Terms whose "+", read as a blank, would find more than the titles that hold it.
    plusCandidates << QStringLiteral("+");
    for (const QString &terms : std::as_const(plusCandidates)) {
        const auto found = server_.catalog().search(terms);
        if (!found.isEmpty()
            && server_.catalog().search(QString(terms).replace(QLatin1Char('+'), QLatin1Char(' ')))
                != found) {
            plusTerms_ = terms;
            break;
        }
    }
    int best = 0;
    for (auto it = wordCount.cbegin(); it != wordCount.cend(); ++it) {
        const bool plainWord = it.key().size() > 3
            && std::all_of(it.key().cbegin(), it.key().cend(),
                           [](QChar c) { return c.isLetter() && c.unicode() < 128; });
        if (!plainWord)
            continue;
        if (it.value() > best) {
            best = it.value();
            commonWord_ = it.key();
        }
        if (uniqueWord_.isEmpty() && server_.catalog().search(it.key()).size() == 1)
            uniqueWord_ = it.key();
    }
    QVERIFY(server_.catalog().search(commonWord_).size() >= 60);
    QVERIFY(!uniqueWord_.isEmpty());
    QVERIFY2(!plusTerms_.isEmpty(), "the catalog holds a title with \"+\"");
}

void TstYouTubeSearch::init()
{
    SettingsStore *store = SettingsStore::instance();
    for (const QString &key : store->keys())
        store->setValue(key, {});
    server_.clearFaults();
    server_.clearRequests();
}

void TstYouTubeSearch::watch(YouTubeSearch &search, Listing &listing)
{
    connect(&search, &YouTubeSearch::finished, this, [this, &search, &listing](int total) {
        listing.totals.append(total);
        const QList<Video *> videos = search.getVideos();
        listing.ids.append(videos.isEmpty() ? QString() : videos.first()->id());
        listing.firsts.append(videos.isEmpty() ? nullptr : videos.first());
        listing.entryRequests.append(requestedEntries().size());
    });
    connect(&search, &YouTubeSearch::gotVideo, this, [&listing](Video *video) {
        listing.gotVideos++;
        listing.videos.append(video);
    });
    connect(&search, qOverload<const QString &>(&YouTubeSearch::error), this,
            [&listing](const QString &message) { listing.errors.append(message); });
}

void TstYouTubeSearch::startFeedSearch(YouTubeSearch &search, Listing &listing,
                                       const QString &terms, int max, int start)
{
    SearchCriteria criteria;
    criteria.setKeywords(terms);
    watch(search, listing);
    search.runQuery(&criteria, max, start);
}

bool TstYouTubeSearch::searchFeed(YouTubeSearch &search, Listing &listing, const QString &terms,
                                  int max, int start)
{
    startFeedSearch(search, listing, terms, max, start);
    return QTest::qWaitFor([&listing] { return listing.totals.size() == 1; }, kWaitMs);
}

bool TstYouTubeSearch::cancelFeedSearch(YouTubeSearch &search, Listing &listing,
                                        const QString &terms)
{
    TestSupport::LogCapture log;
    startFeedSearch(search, listing, terms);
    search.cancel();
    settle();
    return !log.anyContains(QStringLiteral("YouTubeSearch::parseResults"));
}

bool TstYouTubeSearch::listChart(YouTubeSearch &search, Listing &listing, int skip)
{
    watch(search, listing);
    search.searchTop100(skip);
    return QTest::qWaitFor([&listing] { return listing.totals.size() == kChartListings; }, kWaitMs);
}

QList<LocalSite::RecordedRequest> TstYouTubeSearch::requestsFor(const QString &pathPrefix) const
{
    QList<LocalSite::RecordedRequest> result;
    for (const LocalSite::RecordedRequest &request : server_.requests()) {
        if (request.url.path().startsWith(pathPrefix))
            result.append(request);
    }
    return result;
}

QStringList TstYouTubeSearch::requestedEntries() const
{
    QStringList ids;
    for (const LocalSite::RecordedRequest &request : requestsFor(kEntryPath))
        ids.append(request.url.path().mid(kEntryPath.size()));
    return ids;
}

// Lets every request sent so far reach the site: a request sent after them all has
// been answered.
void TstYouTubeSearch::settle()
{
    NetworkReply *reply =
        sharedNetworkAccess()->get(QUrl(QStringLiteral("http://www.youtube.com/settle")));
    QSignalSpy answered(reply, &NetworkReply::data);
    QVERIFY(answered.wait(kWaitMs));
}

QStringList TstYouTubeSearch::kept(int skip, const QString &date) const
{
    const QStringList chart = server_.catalog().chart(date);
    return chart.mid((skip / 20) * 20 + (skip % 20 == 0 ? 0 : 10), 10);
}

void TstYouTubeSearch::feedSearchPaging_data()
{
    // clang-format off
    QTest::addColumn<QString>("terms");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("start");

    QTest::newRow("first page of fifty") << QStringLiteral("common") << 50 << 1;
    QTest::newRow("second page of ten") << QStringLiteral("common") << 10 << 11;
    QTest::newRow("no terms, no q item") << QString() << 5 << 1;
    QTest::newRow("start past the end") << QStringLiteral("unique") << 10 << 2;
    QTest::newRow("a percent escape as typed") << QStringLiteral("AC%DC") << 10 << 1;
    QTest::newRow("an encoded plus as typed") << QStringLiteral("%2B") << 10 << 1;
    QTest::newRow("an encoded letter and a blank") << QStringLiteral("%41 100%") << 10 << 1;
    // clang-format on
}

void TstYouTubeSearch::feedSearchPaging()
{
    QFETCH(QString, terms);
    QFETCH(int, max);
    QFETCH(int, start);
    if (terms == QLatin1String("common"))
        terms = commonWord_;
    else if (terms == QLatin1String("unique"))
        terms = uniqueWord_;

    YouTubeSearch search;
    Listing listing;
    QVERIFY(searchFeed(search, listing, terms, max, start));

    const QList<LocalSite::RecordedRequest> requests =
        requestsFor(QStringLiteral("/feeds/api/videos"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().url.host(), QStringLiteral("gdata.youtube.com"));
    QCOMPARE(requests.first().url.path(), QStringLiteral("/feeds/api/videos"));
    const QUrlQuery query(requests.first().url);
    QStringList keys;
    for (const auto &item : query.queryItems())
        keys.append(item.first);
    QCOMPARE(keys,
             terms.isEmpty() ? QStringList({"max-results", "start-index"})
                             : QStringList({"max-results", "start-index", "q"}));
    QCOMPARE(query.queryItemValue(QStringLiteral("max-results")), QString::number(max));
    QCOMPARE(query.queryItemValue(QStringLiteral("start-index")), QString::number(start));
    QCOMPARE(query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), terms);
    QCOMPARE(termsReceived(requests.first()), terms);

    QStringList expected;
    const QList<const LocalSite::CatalogVideo *> found = server_.catalog().search(terms);
    for (const LocalSite::CatalogVideo *video : found.mid(start - 1, max))
        expected.append(video->id);
    QStringList ids;
    for (const Video *video : search.getVideos())
        ids.append(video->id());
    QCOMPARE(ids, expected);
    QCOMPARE(listing.totals, QList<int> {int(expected.size())});
    QCOMPARE(listing.gotVideos, expected.size());
    QVERIFY(listing.errors.isEmpty());
}

void TstYouTubeSearch::plusInTermsReachesTheService()
{
    const QList<const LocalSite::CatalogVideo *> found = server_.catalog().search(plusTerms_);

    YouTubeSearch search;
    Listing listing;
    QVERIFY(searchFeed(search, listing, plusTerms_));

    const QList<LocalSite::RecordedRequest> requests =
        requestsFor(QStringLiteral("/feeds/api/videos"));
    QCOMPARE(requests.size(), 1);
    QVERIFY2(requests.first().target.contains("%2B"), requests.first().target.constData());
    QVERIFY(!requests.first().target.contains('+'));

    QStringList expected;
    for (const LocalSite::CatalogVideo *video : found.mid(0, 50))
        expected.append(video->id);
    QStringList ids;
    bool titleFound = false;
    for (const Video *video : search.getVideos()) {
        ids.append(video->id());
        titleFound = titleFound || video->title().contains(QLatin1Char('+'));
    }
    QVERIFY(titleFound);
    QCOMPARE(ids, expected);
}

void TstYouTubeSearch::feedSearchFillsVideos()
{
    TestSupport::LogCapture log;
    Listing listing;
    YouTubeSearch search;
    QVERIFY(searchFeed(search, listing, commonWord_, 3));

    QCOMPARE(log.count(QStringLiteral("YouTubeSearch::parseResults")), 1);
    QCOMPARE(log.count(QStringLiteral("videos = reader.getVideos()")), 1);
    QVERIFY(!log.contains(QStringLiteral("Error parsing XML")));

    const QList<Video *> videos = search.getVideos();
    QCOMPARE(videos.size(), 3);
    const LocalSite::CatalogVideo *expected = server_.catalog().find(videos.first()->id());
    QVERIFY(expected);
    QCOMPARE(videos.first()->title(), expected->title);
    QCOMPARE(videos.first()->author(), expected->author);
    QCOMPARE(videos.first()->duration(), expected->duration);
    QCOMPARE(videos.first()->viewCount(), expected->viewCount);
    QCOMPARE(videos.first()->published(), expected->published);
    QCOMPARE(videos.first()->description(), expected->description);
    QCOMPARE(videos.first()->thumbnailUrls(), expected->thumbnails);
    QCOMPARE(QUrlQuery(videos.first()->webpage()).queryItemValue(QStringLiteral("v")),
             expected->id);
    QCOMPARE(videos.first()->webpage().path(), QStringLiteral("/watch"));
    // Two or more results write no cache entry.
    QVERIFY(SettingsStore::instance()->keys().isEmpty());
}

void TstYouTubeSearch::singleResultIsCached()
{
    Listing listing;
    YouTubeSearch search;
    QVERIFY(searchFeed(search, listing, uniqueWord_));
    QCOMPARE(listing.totals, QList<int> {1});

    const Video *video = search.getVideos().first();
    SettingsStore &settings = *SettingsStore::instance();
    QCOMPARE(settings.keys(), QStringList {video->id()});
    const QVariant value = settings.value(video->id());
    QCOMPARE(value.metaType(), QMetaType::fromType<QVariantHash>());
    const QVariantHash entry = value.toHash();
    QCOMPARE(entry.keys().size(), 3);
    QCOMPARE(entry.value("title").metaType(), QMetaType::fromType<QString>());
    QCOMPARE(entry.value("title").toString(), video->title());
    QCOMPARE(entry.value("duration").metaType(), QMetaType::fromType<int>());
    QCOMPARE(entry.value("duration").toInt(), video->duration());
    QCOMPARE(entry.value("webpage").metaType(), QMetaType::fromType<QUrl>());
    QCOMPARE(entry.value("webpage").toUrl(), video->webpage());
}

void TstYouTubeSearch::chartDate_data()
{
    // clang-format off
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("date");

    QTest::newRow("just after local midnight") << QDate(2011, 3, 2) << QTime(0, 0, 30) << "20110301";
    QTest::newRow("half an hour after local midnight") << QDate(2011, 3, 2) << QTime(0, 30) << "20110301";
    QTest::newRow("half an hour before local midnight") << QDate(2011, 3, 2) << QTime(23, 30) << "20110301";
    QTest::newRow("just before local midnight") << QDate(2011, 3, 2) << QTime(23, 59, 30) << "20110301";
    QTest::newRow("first day of a month") << QDate(2011, 3, 1) << QTime(0, 10) << "20110228";
    QTest::newRow("first day of a year") << QDate(2011, 1, 1) << QTime(23, 50) << "20101231";
    // clang-format on
}

void TstYouTubeSearch::chartDate()
{
    QFETCH(QDate, day);
    QFETCH(QTime, time);
    QFETCH(QString, date);

    const QDateTime local(day, time);
    // The zone the test runs in (see main()), far enough from UTC that its date differs.
    QCOMPARE(local.offsetFromUtc(), kZoneOffsetSeconds);
    QCOMPARE(YouTubeSearch::chartDate(local), date);
    QCOMPARE(YouTubeSearch::chartDate(local.toUTC()), date);
}

void TstYouTubeSearch::chartPageAndOffset_data()
{
    // clang-format off
    QTest::addColumn<int>("skip");
    QTest::addColumn<QString>("page");

    QTest::newRow("skip 0: page 1, first ten") << 0 << "1";
    QTest::newRow("skip 10: page 1, last ten") << 10 << "1";
    QTest::newRow("skip 30: page 2, last ten") << 30 << "2";
    // clang-format on
}

// Nothing cached: ten single-entry requests one after another, each published and cached.
void TstYouTubeSearch::chartPageAndOffset()
{
    QFETCH(int, skip);
    QFETCH(QString, page);

    TestSupport::LogCapture log;
    const QString before = yesterday();
    YouTubeSearch search;
    Listing listing;
    QVERIFY(listChart(search, listing, skip));

    const QList<LocalSite::RecordedRequest> charts = requestsFor(kChartPath);
    QCOMPARE(charts.size(), 1);
    QCOMPARE(charts.first().url.host(), QStringLiteral("www.youtube.com"));
    const QUrlQuery query(charts.first().url);
    const QString date = query.queryItemValue(QStringLiteral("d"));
    QVERIFY2(date == before || date == yesterday(), qPrintable(date));
    QCOMPARE(query.queryItemValue(QStringLiteral("p")), page);
    QVERIFY(log.contains(QStringLiteral("Count:  20")));

    QStringList expected = kept(skip, date);
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(listing.ids, expected);
    QCOMPARE(listing.totals, QList<int>(10, 1));
    QCOMPARE(requestedEntries(), expected);
    QCOMPARE(listing.entryRequests, QList<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    SettingsStore &settings = *SettingsStore::instance();
    for (const QString &id : expected) {
        const QVariantHash entry = settings.value(id).toHash();
        QCOMPARE(entry.value("title").toString(), server_.catalog().find(id)->title);
        QCOMPARE(entry.value("duration").toInt(), server_.catalog().find(id)->duration);
    }
}

void TstYouTubeSearch::chartWithoutTwentyLinks_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("count");

    const QStringList chart = server_.catalog().chart(yesterday());
    QTest::newRow("19 links") << 200 << chartPage(chart.mid(0, 19)) << 19;
    QTest::newRow("21 links") << 200 << chartPage(chart.mid(0, 21)) << 21;
    QTest::newRow("changed markup") << 200 << chartPage(chart.mid(0, 20)).replace("video-title", "video-name") << 0;
    QTest::newRow("error page") << 500 << QByteArray("<html>Server error</html>") << 0;
    // clang-format on
}

void TstYouTubeSearch::chartWithoutTwentyLinks()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, count);

    server_.setFault(kChartPath, TestSupport::answer(status, body));

    TestSupport::LogCapture log;
    YouTubeSearch search;
    Listing listing;
    watch(search, listing);
    search.searchTop100(0);
    QVERIFY(log.waitFor(QStringLiteral("Count:  ") + QString::number(count), kWaitMs));
    settle();

    QCOMPARE(listing.totals.size(), 0);
    QCOMPARE(listing.gotVideos, 0);
    // The failed request's error, or the client's own.
    QCOMPARE(listing.errors.size(), 1);
    if (status < 400)
        QCOMPARE(listing.errors.first(),
                 QStringLiteral("The chart page lists %1 videos, not 20").arg(count));
    QVERIFY(requestedEntries().isEmpty());
}

void TstYouTubeSearch::chartIdentifiers_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QByteArray>("before"); // markup before the chart's links

    QStringList marked;
    QStringList plain;
    for (int i = 0; i < 20; ++i) {
        marked.append(QStringLiteral("a-b_c") + QString::number(i) + QStringLiteral("-_Z"));
        plain.append(QStringLiteral("chartId%1").arg(i, 4, 10, QLatin1Char('0')));
    }
    // An identifier-like run in a link that is not a video-title link.
    const QByteArray run = "Ab0Cd1Ef2Gh3Ij4Kl5Mn6Op7Qr8St9Uv0Wx1Yz2";

    QTest::newRow("hyphen and underscore captured whole") << marked << QByteArray();
    QTest::newRow("a long run in an earlier link") << plain << QByteArray("<a href=\"/watch?v=" + run + "\" class=\"yt-uix-sessionlink\">Promo</a>\n");
    // clang-format on
}

void TstYouTubeSearch::chartIdentifiers()
{
    QFETCH(QStringList, ids);
    QFETCH(QByteArray, before);

    server_.setFault(
        kChartPath,
        TestSupport::answer(
            200, chartPage(ids).replace(QByteArray("<ol>"), QByteArray("<ol>").append(before))));
    for (const QString &id : ids) {
        LocalSite::CatalogVideo video;
        video.id = id;
        video.title = id;
        cache(video);
    }

    TestSupport::LogCapture log;
    YouTubeSearch search;
    Listing listing;
    QVERIFY(listChart(search, listing, 10));

    QVERIFY(log.contains(QStringLiteral("Count:  20")));
    QStringList expected = ids.mid(10);
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(listing.ids, expected);
}

void TstYouTubeSearch::chartAllCached()
{
    const QStringList ids = kept(0, yesterday());
    for (const QString &id : ids)
        cache(*server_.catalog().find(id));
    cache(*server_.catalog().find(ids.last()), QStringLiteral("alice:s3cret@"));

    TestSupport::LogCapture log;
    YouTubeSearch search;
    Listing listing;
    QVERIFY(listChart(search, listing, 0));
    settle();

    QStringList expected = ids;
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(listing.ids, expected);
    QCOMPARE(listing.totals, QList<int>(10, 1));
    QVERIFY(requestedEntries().isEmpty());
    QCOMPARE(server_.requests().size(), 2); // the chart page and the settling request

    const LocalSite::CatalogVideo *first = server_.catalog().find(ids.first());
    const Video *video = listing.firsts.last();
    QCOMPARE(video->title(), first->title);
    QCOMPARE(video->duration(), first->duration);
    QCOMPARE(video->webpage(), QUrl(QStringLiteral("http://www.youtube.com/watch?v=") + first->id));
    QCOMPARE(video->viewCount(), -1);
    QVERIFY(video->author().isEmpty());
    QCOMPARE(log.startingWith(QStringLiteral("Video feed in the cache: ")).size(), 10);
    // The debug stream escapes some characters of a title; plain titles show as they are.
    int checked = 0;
    for (const QString &id : ids) {
        const LocalSite::CatalogVideo *entry = server_.catalog().find(id);
        const bool plain = std::all_of(entry->title.cbegin(), entry->title.cend(), [](QChar c) {
            return c.unicode() >= 32 && c.unicode() < 127 && c != QLatin1Char('"')
                && c != QLatin1Char('\\');
        });
        if (!plain)
            continue;
        QVERIFY(log.contains(QStringLiteral("Video feed in the cache:  \"%1\"   \"%2\"   "
                                            "QUrl(\"http://www.youtube.com/watch?v=%1\")")
                                 .arg(id, entry->title)));
        ++checked;
    }
    QVERIFY(checked > 0);
    const QStringList withUserInfo =
        log.startingWith(QStringLiteral("Video feed in the cache:  \"%1\"").arg(ids.last()));
    QCOMPARE(withUserInfo.size(), 1);
    QVERIFY2(withUserInfo.first().endsWith(
                 QStringLiteral("QUrl(\"http://www.youtube.com/watch?v=%1\")").arg(ids.last())),
             qPrintable(withUserInfo.first()));
    for (const char *secret : {"alice", "s3cret"})
        QVERIFY(!log.anyContains(QLatin1String(secret)));
}

// A cached entry that follows a fetched one overtakes it.
void TstYouTubeSearch::chartMixedCache()
{
    const QStringList ids = kept(0, yesterday()); // A to J
    cache(*server_.catalog().find(ids.at(8))); // I
    cache(*server_.catalog().find(ids.at(7))); // H

    YouTubeSearch search;
    Listing listing;
    QVERIFY(listChart(search, listing, 0));

    const QStringList expected = {ids.at(8), ids.at(7), ids.at(9), ids.at(6), ids.at(5),
                                  ids.at(4), ids.at(3), ids.at(2), ids.at(1), ids.at(0)};
    QCOMPARE(listing.ids, expected);
    QCOMPARE(requestedEntries(),
             QStringList({ids.at(9), ids.at(6), ids.at(5), ids.at(4), ids.at(3), ids.at(2),
                          ids.at(1), ids.at(0)}));
}

void TstYouTubeSearch::chartCacheValuesWithDefaults()
{
    const QStringList ids = kept(0, yesterday());
    SettingsStore &settings = *SettingsStore::instance();
    for (const QString &id : ids)
        settings.setValue(id, QVariantHash {{QStringLiteral("title"), id}});
    settings.setValue(ids.at(9), QStringLiteral("not a hash"));
    settings.setValue(ids.at(8), QVariantHash());

    YouTubeSearch search;
    Listing listing;
    QVERIFY(listChart(search, listing, 0));

    // The two misses are fetched again and cached anew.
    QCOMPARE(requestedEntries(), QStringList({ids.at(9), ids.at(8)}));
    QCOMPARE(SettingsStore::instance()->value(ids.at(9)).toHash().value("title").toString(),
             server_.catalog().find(ids.at(9))->title);
    const auto first =
        std::find_if(listing.firsts.cbegin(), listing.firsts.cend(),
                     [&ids](const Video *video) { return video && video->id() == ids.first(); });
    QVERIFY(first != listing.firsts.cend());
    const Video *cached = *first;
    QCOMPARE(cached->title(), ids.first());
    QCOMPARE(cached->duration(), 0);
    QVERIFY(cached->webpage().isEmpty());
}

void TstYouTubeSearch::chartFailedEntryInTheMiddle()
{
    const QStringList ids = kept(0, yesterday());
    server_.setFault(kEntryPath + ids.at(5), TestSupport::answer(500, "Internal error"));

    TestSupport::LogCapture log;
    YouTubeSearch search;
    Listing listing;
    QVERIFY(listChart(search, listing, 0));

    QCOMPARE(listing.totals, QList<int>({1, 1, 1, 1, 0, 1, 1, 1, 1, 1}));
    QCOMPARE(listing.ids.at(4), QString());
    QCOMPARE(listing.errors.size(), 1);
    QVERIFY2(listing.errors.first().contains(ids.at(5)), qPrintable(listing.errors.first()));
    QCOMPARE(log.count(QStringLiteral("Error parsing XML")), 1);
    QCOMPARE(requestedEntries().size(), 10);
    QVERIFY(!SettingsStore::instance()->value(ids.at(5)).isValid());
    QVERIFY(SettingsStore::instance()->value(ids.at(4)).isValid());
}

void TstYouTubeSearch::errorTextWithoutUserInfo()
{
    LocalSite::Fault redirect;
    redirect.redirects = 1;
    redirect.redirectTarget = "http://alice:s3cret@gdata.youtube.com/gone";
    server_.setFault(QStringLiteral("/feeds/api/videos"), redirect);
    server_.setFault(QStringLiteral("/gone"), TestSupport::answer(404, "gone"));

    YouTubeSearch search;
    Listing listing;
    QVERIFY(searchFeed(search, listing, commonWord_));

    QCOMPARE(listing.errors.size(), 1);
    QVERIFY2(listing.errors.first().contains(QLatin1String("gdata.youtube.com/gone")),
             qPrintable(listing.errors.first()));
    for (const char *secret : {"alice", "s3cret"})
        QVERIFY2(!listing.errors.first().contains(QLatin1String(secret)),
                 qPrintable(listing.errors.first()));
}

void TstYouTubeSearch::answersThatAreNoFeedFail_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("fails");

    const QByteArray two = feed(feedEntry(QStringLiteral("first")) + feedEntry(QStringLiteral("second")));
    QTest::newRow("HTML that is not well-formed") << 200 << QByteArray("<html><body><p>Busy<br></body></html>") << 0 << true;
    QTest::newRow("an empty 200") << 200 << QByteArray() << 0 << true;
    QTest::newRow("a 304 nothing asked for") << 304 << QByteArray() << 0 << true;
    QTest::newRow("a feed cut after its first entry") << 200 << two.left(two.lastIndexOf("<entry>") + 1) << 1 << true;
    QTest::newRow("a well-formed feed without entries") << 200 << feed(QByteArray()) << 0 << false;
    // clang-format on
}

// An answer that is no feed is a failed search, not one that found nothing.
void TstYouTubeSearch::answersThatAreNoFeedFail()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, total);
    QFETCH(bool, fails);
    server_.setFault(QStringLiteral("/feeds/api/videos"), TestSupport::answer(status, body));

    TestSupport::LogCapture log;
    YouTubeSearch search;
    Listing listing;
    QVERIFY(searchFeed(search, listing, commonWord_));

    QCOMPARE(listing.totals, QList<int> {total});
    QCOMPARE(listing.errors,
             fails ? QStringList {QStringLiteral(
                 "The answer from gdata.youtube.com is not a well-formed feed")}
                   : QStringList());
    QCOMPARE(log.count(QStringLiteral("Error parsing XML")), fails ? 1 : 0);
    QCOMPARE(log.count(QStringLiteral("YouTubeSearch::parseResults")), 1);
}

void TstYouTubeSearch::stalledFeedReportsAnError()
{
    server_.setFault(QStringLiteral("/feeds/api/videos"), TestSupport::neverAnswered());
    const TestSupport::ReadTimeoutForTesting shortTimeout;

    YouTubeSearch search;
    Listing listing;
    QVERIFY(searchFeed(search, listing, commonWord_));

    QCOMPARE(listing.errors,
             QStringList {QStringLiteral("No answer from gdata.youtube.com after 4 tries")});
    QCOMPARE(listing.totals, QList<int> {0});
    QCOMPARE(requestsFor(QStringLiteral("/feeds/api/videos")).size(), 4);
}

void TstYouTubeSearch::slowFeedEndsWithAnError_data()
{
    // clang-format off
    QTest::addColumn<qint64>("stallAfterBytes"); // -1: a byte every 200 ms to the end
    QTest::addColumn<int>("transferLimitMs"); // 0: the normal one
    QTest::addColumn<QString>("message");

    QTest::newRow("stops after its first bytes") << qint64(200) << 0 << "The answer from gdata.youtube.com stalled";
    QTest::newRow("trickles past the transfer limit") << qint64(-1) << 1500 << "The answer from gdata.youtube.com took too long";
    // clang-format on
}

void TstYouTubeSearch::slowFeedEndsWithAnError()
{
    QFETCH(qint64, stallAfterBytes);
    QFETCH(int, transferLimitMs);
    QFETCH(QString, message);
    LocalSite::Fault slow;
    slow.stallAfterBytes = stallAfterBytes;
    if (stallAfterBytes < 0)
        slow.bytesPerSecond = 5;
    server_.setFault(QStringLiteral("/feeds/api/videos"), slow);
    const TestSupport::ReadTimeoutForTesting shortTimeouts(1000, transferLimitMs);

    YouTubeSearch search;
    Listing listing;
    QVERIFY(searchFeed(search, listing, commonWord_));

    QCOMPARE(listing.errors, QStringList {message});
    QCOMPARE(listing.totals, QList<int> {0});
    QCOMPARE(requestsFor(QStringLiteral("/feeds/api/videos")).size(), 1);
}

void TstYouTubeSearch::cancelBeforeFeedReply()
{
    YouTubeSearch search;
    Listing listing;
    QVERIFY(cancelFeedSearch(search, listing, uniqueWord_));

    QVERIFY(listing.totals.isEmpty());
    QCOMPARE(listing.gotVideos, 0);
    QVERIFY(listing.errors.isEmpty());
    QVERIFY(SettingsStore::instance()->keys().isEmpty());
}

void TstYouTubeSearch::cancelBeforeFailedReply()
{
    server_.setFault(QStringLiteral("/feeds/api/videos"), TestSupport::answer(503, "busy"));

    YouTubeSearch search;
    Listing listing;
    QVERIFY(cancelFeedSearch(search, listing, commonWord_));

    // The request was given up, so its failure is nobody's concern.
    QVERIFY(listing.errors.isEmpty());
    QVERIFY(listing.totals.isEmpty());
}

// A receiver that cancels inside finished(int) ends the listing there.
void TstYouTubeSearch::cancelDuringChartListing()
{
    const QStringList ids = kept(0, yesterday());
    for (const QString &id : ids.mid(5))
        cache(*server_.catalog().find(id));

    YouTubeSearch search;
    Listing listing;
    watch(search, listing);
    connect(&search, &YouTubeSearch::finished, this, [&search, &listing] {
        if (listing.totals.size() == 3)
            search.cancel();
    });
    TestSupport::LogCapture log;
    search.searchTop100(0);
    QVERIFY(log.waitFor(QStringLiteral("Count:  20"), kWaitMs));
    settle();

    QCOMPARE(listing.totals, QList<int>({1, 1, 1}));
    QVERIFY(requestedEntries().isEmpty());
}

void TstYouTubeSearch::replacedClientsGiveTheirConnectionsBack_data()
{
    // clang-format off
    QTest::addColumn<QString>("tricklingPath");
    QTest::addColumn<bool>("chart");
    QTest::addColumn<bool>("cancel"); // or deleted without a cancel, as the window's old client

    QTest::newRow("feed searches cancelled") << "/feeds/api/videos" << false << true;
    QTest::newRow("feed searches deleted") << "/feeds/api/videos" << false << false;
    QTest::newRow("chart pages cancelled") << kChartPath << true << true;
    QTest::newRow("chart entries deleted") << kEntryPath + '*' << true << false;
    // clang-format on
}

// The network module opens six connections to a host at most: six clients left waiting on
// answers that trickle in would hold them all, and a seventh request would never be sent.
void TstYouTubeSearch::replacedClientsGiveTheirConnectionsBack()
{
    QFETCH(QString, tricklingPath);
    QFETCH(bool, chart);
    QFETCH(bool, cancel);
    constexpr int kHeld = 6;

    LocalSite::Fault trickle;
    trickle.bytesPerSecond = 5; // a byte every 200 ms
    trickle.times = kHeld;
    server_.setFault(tricklingPath, trickle);
    const QString requestPath =
        tricklingPath.endsWith(QLatin1Char('*')) ? tricklingPath.chopped(1) : tricklingPath;

    SearchCriteria criteria;
    criteria.setKeywords(commonWord_);
    int reported = 0;
    QObject receiver; // what the held clients report ends with the test
    QList<YouTubeSearch *> held;
    for (int i = 0; i < kHeld; ++i) {
        auto *search = new YouTubeSearch;
        connect(search, &YouTubeSearch::finished, &receiver, [&reported] { ++reported; });
        connect(search, qOverload<const QString &>(&YouTubeSearch::error), &receiver,
                [&reported] { ++reported; });
        if (chart)
            search->searchTop100(0);
        else
            search->runQuery(&criteria, 50, 1);
        held.append(search);
    }
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(requestPath).size(), kHeld, kWaitMs);
    for (YouTubeSearch *search : std::as_const(held)) {
        if (cancel)
            search->cancel();
        else
            search->deleteLater();
    }

    YouTubeSearch seventh;
    Listing listing;
    QVERIFY(searchFeed(seventh, listing, commonWord_));
    QVERIFY(listing.errors.isEmpty());
    QCOMPARE(listing.totals, QList<int> {50});
    QCOMPARE(reported, 0);
    if (cancel)
        qDeleteAll(held);
}

void TstYouTubeSearch::feedAnswerWithMoreEntriesThanAsked()
{
    QByteArray entries;
    for (int i = 0; i < 1000; ++i)
        entries += feedEntry(QStringLiteral("many%1").arg(i));
    server_.setFault(QStringLiteral("/feeds/api/videos"), TestSupport::answer(200, feed(entries)));

    YouTubeSearch search;
    Listing listing;
    QVERIFY(searchFeed(search, listing, commonWord_, 10));
    QCOMPARE(listing.totals, QList<int> {10});
    QCOMPARE(listing.gotVideos, 10);
    QCOMPARE(search.getVideos().last()->id(), QStringLiteral("many9"));
}

// A link without an identifier names no video: it does not count towards the twenty, and
// the bare feed path is never asked for.
void TstYouTubeSearch::chartLinkWithoutIdentifier()
{
    QStringList ids = server_.catalog().chart(yesterday()).mid(0, 20);
    ids[3].clear();
    server_.setFault(kChartPath, TestSupport::answer(200, chartPage(ids)));

    TestSupport::LogCapture log;
    YouTubeSearch search;
    Listing listing;
    watch(search, listing);
    search.searchTop100(0);
    QTRY_COMPARE_WITH_TIMEOUT(listing.errors.size(), 1, kWaitMs);
    settle();

    QVERIFY(log.contains(QStringLiteral("Count:  19")));
    QCOMPARE(listing.errors.first(), QStringLiteral("The chart page lists 19 videos, not 20"));
    QVERIFY(listing.totals.isEmpty());
    QVERIFY(requestsFor(QStringLiteral("/feeds/api/videos")).isEmpty());
}

void TstYouTubeSearch::chartEntryAnswerNamingOthers_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("answered"); // the entries of the first entry's answer; "*": the one asked for
    QTest::addColumn<bool>("counts");

    QStringList others;
    for (int i = 0; i < 9; ++i)
        others.append(QStringLiteral("otherVid%1").arg(i));
    QTest::newRow("another video") << QStringList {"otherVid0"} << false;
    QTest::newRow("ten entries, the one asked for first") << (QStringList {"*"} + others) << true;
    QTest::newRow("ten entries, the one asked for later") << (others + QStringList {"*"}) << false;
    // clang-format on
}

// The chart's rows are the ten entries asked for, at most, and nothing is cached under an
// identifier that was not asked for.
void TstYouTubeSearch::chartEntryAnswerNamingOthers()
{
    QFETCH(QStringList, answered);
    QFETCH(bool, counts);

    const QStringList ids = kept(0, yesterday());
    const QString first = ids.last(); // the tenth kept is asked for first
    QByteArray entries;
    for (const QString &id : answered)
        entries += feedEntry(id == QLatin1String("*") ? first : id);
    server_.setFault(kEntryPath + first, TestSupport::answer(200, feed(entries)));

    YouTubeSearch search;
    Listing listing;
    QVERIFY(listChart(search, listing, 0));

    QCOMPARE(listing.totals.first(), counts ? 1 : 0);
    QCOMPARE(listing.ids.first(), counts ? first : QString());
    QCOMPARE(listing.gotVideos, counts ? 10 : 9);
    for (const Video *video : std::as_const(listing.videos))
        QVERIFY2(ids.contains(video->id()), qPrintable(video->id()));
    QCOMPARE(SettingsStore::instance()->value(first).isValid(), counts);
    for (const QString &id : answered)
        QVERIFY(id == QLatin1String("*") || !SettingsStore::instance()->value(id).isValid());
}

int main(int argc, char **argv)
{
    // New Zealand's rules, daylight time (UTC+13) from the end of September to the start of
    // April, set before Qt reads the zone: the chart's date is a local one.
    qputenv("TZ", "NZST-12NZDT,M9.5.0,M4.1.0/3");
    TestSupport::TestEnvironment environment;
    QApplication app(argc, argv);
    TstYouTubeSearch test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_youtubesearch.moc"
