#include "core/settingsstore.h"
#include "localsite/localsite.h"
#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "site/video.h"
#include "site/videodefinition.h"
#include "tests/support/logcapture.h"
#include "tests/support/readtimeout.h"
#include "tests/support/siteanswers.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using LocalSite::Formats;

namespace {

constexpr int kWaitMs = 30000;
const char kInfoPath[] = "/get_video_info";
const char kProbePath[] = "/get_video";

QString watchPage(const QString &id)
{
    return QLatin1String("http://www.youtube.com/watch?v=") + id;
}

QByteArray infoTarget(const QString &id, const QString &suffix)
{
    return QString(QLatin1String("http://www.youtube.com/get_video_info?video_id=") + id + suffix
                   + QLatin1String("&ps=default&eurl=&gl=US&hl=en"))
        .toUtf8();
}

// One stream item as the map holds it once decoded: its address is still encoded once.
QByteArray item(int itag, const QByteArray &address)
{
    return "type=video%2Fmp4&itag=" + QByteArray::number(itag)
        + "&url=" + QUrl::toPercentEncoding(QString::fromUtf8(address)) + "&quality=medium";
}

// A video-information answer with a token and the items, the map encoded as a whole.
QByteArray infoBody(const QByteArrayList &items)
{
    return "status=ok&token=vjVQa1PpcFNhI3jvTmd%253D&url_encoded_fmt_stream_map="
        + QUrl::toPercentEncoding(QString::fromLatin1(items.join(','))) + "&title=Song";
}

// Records the outcomes of a Video in the order it signals them.
class Outcomes
{
public:
    explicit Outcomes(Video *video)
    {
        QObject::connect(video, &Video::gotStreamUrl, video, [this](const QUrl &url) {
            events.append(QLatin1String("stream ") + url.toString(QUrl::FullyEncoded));
        });
        QObject::connect(video, &Video::errorStreamUrl, video, [this](const QString &message) {
            events.append(QLatin1String("error ") + message);
        });
    }

    QStringList events;
};

} // namespace

class TstVideoResolution : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void resolution_data();
    void resolution();
    void exhaustedVariantsFailAgainAtOnce();
    void failedVariantThenStream();
    void networkErrorWithoutUserInfo();
    void stalledServiceEndsTheResolution();
    void secondCallWhileRunning();
    void receiverCallsBackIn_data();
    void receiverCallsBackIn();
    void tokenDecodedInFull_data();
    void tokenDecodedInFull();
    void definitionTable();

    void watchPageProbe_data();
    void watchPageProbe();
    void watchPageWithoutToken();

private:
    const LocalSite::CatalogVideo *catalogVideo(Formats formats);
    // Waits until the site has answered a request sent now, so every request sent before
    // it has been recorded too.
    void settle();
    QList<LocalSite::RecordedRequest> requestsTo(const QString &path) const;

    LocalSite::Server server_;
};

void TstVideoResolution::initTestCase()
{
    QVERIFY(server_.listen());
    qputenv("http_proxy", server_.proxyAddress().toUtf8());
}

void TstVideoResolution::init()
{
    server_.clearFaults();
    server_.clearRequests();
}

const LocalSite::CatalogVideo *TstVideoResolution::catalogVideo(Formats formats)
{
    const LocalSite::CatalogVideo *video = server_.catalog().firstWith(formats);
    if (!video)
        qFatal("The catalog lacks a video for a resolution path");
    return video;
}

void TstVideoResolution::settle()
{
    server_.setFault(QStringLiteral("/settle"), TestSupport::answer(200, "settled", "text/plain"));
    NetworkReply *reply =
        sharedNetworkAccess()->get(QUrl(QStringLiteral("http://www.youtube.com/settle")));
    QSignalSpy answered(reply, &NetworkReply::data);
    QVERIFY(answered.wait(kWaitMs));
}

QList<LocalSite::RecordedRequest> TstVideoResolution::requestsTo(const QString &path) const
{
    QList<LocalSite::RecordedRequest> result;
    const QList<LocalSite::RecordedRequest> all = server_.requests();
    for (const LocalSite::RecordedRequest &request : all) {
        if (request.url.path() == path)
            result.append(request);
    }
    return result;
}

void TstVideoResolution::resolution_data()
{
    // clang-format off
    QTest::addColumn<QString>("webpage");
    QTest::addColumn<QByteArray>("answer"); // served for every request when not empty
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("suffixes"); // of the requests, in the order sent
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<int>("formatCode");

    const QStringList variants = infoVariantSuffixes();
    const QStringList first {variants.at(0)};
    auto stream = [](const QUrl &url) -> QString {
        return QLatin1String("stream ") + url.toString(QUrl::FullyEncoded);
    };
    auto noStream = [](const QString &webpage) -> QString {
        return QLatin1String("error Cannot get video stream for ") + webpage;
    };
    auto noId = [](const QString &webpage) -> QString {
        return QLatin1String("error Cannot get video id for ") + webpage;
    };
    const QString noInfo = QStringLiteral("error Cannot get video info");

    const LocalSite::CatalogVideo *all = catalogVideo(Formats::All);
    QTest::newRow("22, 18 and 5 give 18") << watchPage(all->id) << QByteArray() << all->id << first << stream(LocalSite::streamUrl(*all, 18)) << 18;
    const LocalSite::CatalogVideo *no360p = catalogVideo(Formats::No360p);
    QTest::newRow("22 and 5 give 5") << watchPage(no360p->id) << QByteArray() << no360p->id << first << stream(LocalSite::streamUrl(*no360p, 5)) << 5;
    const LocalSite::CatalogVideo *hdOnly = catalogVideo(Formats::HdOnly);
    QTest::newRow("22 and 37 give no stream") << watchPage(hdOnly->id) << QByteArray() << hdOnly->id << first << noStream(watchPage(hdOnly->id)) << 0;
    const LocalSite::CatalogVideo *late = catalogVideo(Formats::TokenLate);
    QTest::newRow("a later variant has the token") << watchPage(late->id) << QByteArray() << late->id << variants.mid(0, 3) << stream(LocalSite::streamUrl(*late, 18)) << 18;
    const LocalSite::CatalogVideo *unavailable = catalogVideo(Formats::Unavailable);
    QTest::newRow("never a token") << watchPage(unavailable->id) << QByteArray() << unavailable->id << variants << noInfo << 0;

    const QString https = QStringLiteral("https://www.youtube.com/watch?v=abcDEF12_-x");
    QTest::newRow("https watch page") << https << QByteArray() << QString() << QStringList() << noId(https) << 0;
    const QString otherHost = QStringLiteral("http://youtube.com/watch?v=abcDEF12_-x");
    QTest::newRow("another host") << otherHost << QByteArray() << QString() << QStringList() << noId(otherHost) << 0;
    const QString notADot = QStringLiteral("http://wwwxyoutube.com/watch?v=abcDEF12_-x");
    QTest::newRow("host dots are dots") << notADot << QByteArray() << QString() << QStringList() << noId(notADot) << 0;
    const QString withUser =
        QStringLiteral("http://alice:s3cret@www.youtube.com/watch?v=abcDEF12_-x");
    QTest::newRow("user info left out of the text") << withUser << QByteArray() << QString() << QStringList() << noId(QStringLiteral("http://www.youtube.com/watch?v=abcDEF12_-x")) << 0;
    const QString emptyId = QStringLiteral("http://www.youtube.com/watch?v=&feature=related");
    QTest::newRow("v= directly followed by &") << emptyId << QByteArray() << QString() << QStringList() << noId(emptyId) << 0;
    QTest::newRow("&feature=related after the id") << watchPage(all->id) + QLatin1String("&feature=related") << QByteArray() << all->id << first << stream(LocalSite::streamUrl(*all, 18)) << 18;

    const QString id = QStringLiteral("abcDEF12_-x");
    const QByteArray a = "http://media.localsite.test/stream/a?sig=1";
    const QByteArray b = "http://media.localsite.test/stream/b?sig=2";
    const QByteArray c = "http://media.localsite.test/stream/c?sig=3";
    QTest::newRow("two items with 18: the first") << watchPage(id) << infoBody({item(22, c), item(18, a), item(18, b)}) << id << first << stream(QUrl(QString::fromLatin1(a))) << 18;
    QTest::newRow("18 without an address is skipped") << watchPage(id) << infoBody({"itag=18&quality=medium", item(18, b)}) << id << first << stream(QUrl(QString::fromLatin1(b))) << 18;
    QTest::newRow("two items with 5: the later") << watchPage(id) << infoBody({item(5, a), item(22, c), item(5, b)}) << id << first << stream(QUrl(QString::fromLatin1(b))) << 5;
    QTest::newRow("%253D arrives as =") << watchPage(id) << QByteArray("&token=t1&url_encoded_fmt_stream_map=itag%3D18%26url%3Dhttp%253A%252F%252Fmedia.localsite.test%252Fs%253Fsig%253Dab%253D") << id << first << QStringLiteral("stream http://media.localsite.test/s?sig=ab=") << 18;
    QTest::newRow("token as the first field") << watchPage(id) << QByteArray("token=t1&url_encoded_fmt_stream_map=" + item(18, a).toPercentEncoding()) << id << variants << noInfo << 0;
    QTest::newRow("token without stream map") << watchPage(id) << QByteArray("status=ok&token=t1&title=Song") << id << variants << noInfo << 0;
    QTest::newRow("token that keeps a percent sign") << watchPage(id) << QByteArray("&token=t1%2525&url_encoded_fmt_stream_map=" + item(18, a).toPercentEncoding()) << id << first << stream(QUrl(QString::fromLatin1(a))) << 18;
    QTest::newRow("a file: address is skipped") << watchPage(id) << infoBody({item(18, "file:///etc/passwd"), item(5, b)}) << id << first << stream(QUrl(QString::fromLatin1(b))) << 5;
    QTest::newRow("18 with a blank in its address: 5") << watchPage(id) << infoBody({item(18, "http://media.localsite.test/a b"), item(5, b)}) << id << first << stream(QUrl(QString::fromLatin1(b))) << 5;
    QTest::newRow("18 with a bad escape: 5") << watchPage(id) << infoBody({item(18, "http://media.localsite.test/a%zz"), item(5, b)}) << id << first << stream(QUrl(QString::fromLatin1(b))) << 5;
    QTest::newRow("18 without a host: 5") << watchPage(id) << infoBody({item(18, "http:nohost"), item(5, b)}) << id << first << stream(QUrl(QString::fromLatin1(b))) << 5;
    QTest::newRow("18 with an empty authority: 5") << watchPage(id) << infoBody({item(18, "http://"), item(5, b)}) << id << first << stream(QUrl(QString::fromLatin1(b))) << 5;
    QTest::newRow("a bad 5 after a good one: the good") << watchPage(id) << infoBody({item(5, a), item(5, "http://media.localsite.test/a b")}) << id << first << stream(QUrl(QString::fromLatin1(a))) << 5;
    QTest::newRow("only other schemes") << watchPage(id) << infoBody({item(18, "ftp://media.localsite.test/a"), item(5, "data:,x"), "itag=18&url="}) << id << first << noStream(watchPage(id)) << 0;
    // clang-format on
}

void TstVideoResolution::resolution()
{
    QFETCH(QString, webpage);
    QFETCH(QByteArray, answer);
    QFETCH(QString, id);
    QFETCH(QStringList, suffixes);
    QFETCH(QString, outcome);
    QFETCH(int, formatCode);

    if (!answer.isEmpty()) {
        server_.setFault(QLatin1String(kInfoPath),
                         TestSupport::answer(200, answer, "application/x-www-form-urlencoded"));
    }
    TestSupport::LogCapture log;
    Video video;
    video.setTitle(QStringLiteral("Night Drive"));
    video.setWebpage(QUrl(webpage));
    Outcomes outcomes(&video);

    video.resolveStreamUrl();
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.events.isEmpty(), kWaitMs);
    settle();

    QCOMPARE(outcomes.events, QStringList {outcome});
    QCOMPARE(video.id(), id);
    QCOMPARE(video.formatCode(), formatCode);
    QList<QByteArray> targets;
    for (const LocalSite::RecordedRequest &request : requestsTo(QLatin1String(kInfoPath)))
        targets.append(request.target);
    QList<QByteArray> expectedTargets;
    for (const QString &suffix : suffixes)
        expectedTargets.append(infoTarget(id, suffix));
    QCOMPARE(targets, expectedTargets);
    if (formatCode != 0) {
        QCOMPARE(QLatin1String("stream ") + video.streamUrl().toString(QUrl::FullyEncoded),
                 outcome);
        QCOMPARE(log.lines().filter(QStringLiteral("Found format")),
                 QStringList {QLatin1String("Found format ") + QString::number(formatCode)});
    } else {
        QVERIFY(video.streamUrl().isEmpty());
    }
}

void TstVideoResolution::tokenDecodedInFull_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("token"); // as the answer carries it
    QTest::addColumn<QString>("decoded");

    QTest::newRow("plain") << QByteArray("vjVQa1Pp") << "vjVQa1Pp";
    QTest::newRow("encoded twice") << QByteArray("ab%253D%253D") << "ab==";
    QTest::newRow("a percent sign encoded twice at the end") << QByteArray("t1%2525") << "t1%";
    QTest::newRow("a percent sign before no escape") << QByteArray("t%zz%4") << "t%zz%4";
    QTest::newRow("an escape of NUL ends it") << QByteArray("ab%2500cd") << "ab";
    QTest::newRow("escapes that meet only once decoded") << QByteArray("%25%34%31") << "A";
    QTest::newRow("sixty thousand layers") << "%" + QByteArray("25").repeated(60000) + "41" << "A";
    // clang-format on
}

// Checked by what is kept: the token of sixty thousand layers shows that the decoding goes
// through all of them.
void TstVideoResolution::tokenDecodedInFull()
{
    QFETCH(QByteArray, token);
    QFETCH(QString, decoded);

    const QByteArray address = "http://media.localsite.test/stream/t?sig=1";
    server_.setFault(QLatin1String(kInfoPath),
                     TestSupport::answer(200,
                                         "status=ok&token=" + token + "&url_encoded_fmt_stream_map="
                                             + item(18, address).toPercentEncoding(),
                                         "application/x-www-form-urlencoded"));
    Video video;
    video.setWebpage(QUrl(watchPage(QStringLiteral("abcDEF12_-x"))));
    QSignalSpy stream(&video, &Video::gotStreamUrl);
    video.resolveStreamUrl();
    QVERIFY(stream.wait(kWaitMs));
    QCOMPARE(video.streamToken(), decoded);
}

void TstVideoResolution::exhaustedVariantsFailAgainAtOnce()
{
    const LocalSite::CatalogVideo *unavailable = catalogVideo(Formats::Unavailable);
    Video video;
    video.setWebpage(QUrl(watchPage(unavailable->id)));
    Outcomes outcomes(&video);
    video.resolveStreamUrl();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.events.size(), 1, kWaitMs);
    settle();
    server_.clearRequests();

    video.resolveStreamUrl();
    QCOMPARE(outcomes.events, QStringList(2, QStringLiteral("error Cannot get video info")));
    settle();
    QVERIFY(requestsTo(QLatin1String(kInfoPath)).isEmpty());
}

void TstVideoResolution::failedVariantThenStream()
{
    LocalSite::Fault fault =
        TestSupport::answer(500, "<html><body>Internal Server Error</body></html>");
    fault.times = 1;
    server_.setFault(QLatin1String(kInfoPath), fault);
    const LocalSite::CatalogVideo *all = catalogVideo(Formats::All);
    Video video;
    video.setWebpage(QUrl(watchPage(all->id)));
    Outcomes outcomes(&video);

    video.resolveStreamUrl();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.events.size(), 2, kWaitMs);
    settle();

    const QString failedAddress = QString::fromUtf8(infoTarget(all->id, infoVariantSuffixes()[0]));
    QVERIFY2(outcomes.events[0].startsWith(QLatin1String("error Network error: ")),
             qPrintable(outcomes.events[0]));
    QVERIFY2(outcomes.events[0].endsWith(QLatin1String(" for ") + failedAddress),
             qPrintable(outcomes.events[0]));
    QVERIFY(outcomes.events[0].size()
            > QStringLiteral("error Network error:  for ").size() + failedAddress.size());
    QCOMPARE(outcomes.events[1],
             QLatin1String("stream ")
                 + LocalSite::streamUrl(*all, 18).toString(QUrl::FullyEncoded));
    const QList<LocalSite::RecordedRequest> requests = requestsTo(QLatin1String(kInfoPath));
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests[1].target, infoTarget(all->id, infoVariantSuffixes()[1]));
}

void TstVideoResolution::networkErrorWithoutUserInfo()
{
    LocalSite::Fault redirect;
    redirect.redirects = 1;
    redirect.redirectTarget = "http://alice:s3cret@www.youtube.com/gone";
    redirect.times = 1;
    server_.setFault(QLatin1String(kInfoPath), redirect);
    server_.setFault(QStringLiteral("/gone"), TestSupport::answer(404, "gone"));
    const LocalSite::CatalogVideo *all = catalogVideo(Formats::All);
    TestSupport::LogCapture log;
    Video video;
    video.setWebpage(QUrl(watchPage(all->id)));
    Outcomes outcomes(&video);

    video.resolveStreamUrl();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.events.size(), 2, kWaitMs);

    const QString message = outcomes.events.at(0);
    QVERIFY2(message.startsWith(QLatin1String("error Network error: ")), qPrintable(message));
    QVERIFY2(message.endsWith(QLatin1String(" for http://www.youtube.com/gone")),
             qPrintable(message));
    const QString logText = log.lines().join(QLatin1Char('\n'));
    for (const char *secret : {"alice", "s3cret"}) {
        QVERIFY2(!message.contains(QLatin1String(secret)), qPrintable(message));
        QVERIFY2(!logText.contains(QLatin1String(secret)), qPrintable(logText));
    }
    QVERIFY(outcomes.events.at(1).startsWith(QLatin1String("stream ")));
}

void TstVideoResolution::stalledServiceEndsTheResolution()
{
    server_.setFault(QLatin1String(kInfoPath), TestSupport::neverAnswered());
    const TestSupport::ReadTimeoutForTesting shortTimeout;
    const QString id = QStringLiteral("abcDEF12_-x");
    Video video;
    video.setWebpage(QUrl(watchPage(id)));
    Outcomes outcomes(&video);

    video.resolveStreamUrl();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.events.size(), 5, kWaitMs);

    QStringList expected;
    for (const QString &suffix : infoVariantSuffixes()) {
        expected.append(QLatin1String("error Network error: No answer from www.youtube.com after "
                                      "4 tries for ")
                        + QString::fromUtf8(infoTarget(id, suffix)));
    }
    expected.append(QStringLiteral("error Cannot get video info"));
    QCOMPARE(outcomes.events, expected);
    QVERIFY(!video.isResolving());
    QCOMPARE(requestsTo(QLatin1String(kInfoPath)).size(), 16);
}

void TstVideoResolution::secondCallWhileRunning()
{
    const LocalSite::CatalogVideo *all = catalogVideo(Formats::All);
    TestSupport::LogCapture log;
    Video video;
    video.setTitle(QStringLiteral("Night Drive"));
    video.setWebpage(QUrl(watchPage(all->id)));
    Outcomes outcomes(&video);

    video.resolveStreamUrl();
    video.resolveStreamUrl();
    QCOMPARE(log.startingWith(QStringLiteral("Already loading")),
             QStringList {QStringLiteral("Already loading stream URL for \"Night Drive\"")});
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.events.size(), 1, kWaitMs);
    settle();

    QCOMPARE(outcomes.events[0],
             QLatin1String("stream ")
                 + LocalSite::streamUrl(*all, 18).toString(QUrl::FullyEncoded));
    QCOMPARE(requestsTo(QLatin1String(kInfoPath)).size(), 1);

    // Once it has ended, a new resolution may start.
    log.clear();
    video.resolveStreamUrl();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.events.size(), 2, kWaitMs);
    QVERIFY(log.startingWith(QStringLiteral("Already loading")).isEmpty());
}

void TstVideoResolution::receiverCallsBackIn_data()
{
    // clang-format off
    QTest::addColumn<bool>("withId");
    QTest::addColumn<QString>("signalName");

    QTest::newRow("a stream") << true << "stream";
    QTest::newRow("no video id") << false << "error";
    // clang-format on
}

// A receiver of the outcome that asks again sees a finished resolution, and yet its call
// only writes the log line: the outcome's own resolution is still being reported.
void TstVideoResolution::receiverCallsBackIn()
{
    QFETCH(bool, withId);
    QFETCH(QString, signalName);

    const LocalSite::CatalogVideo *all = catalogVideo(Formats::All);
    TestSupport::LogCapture log;
    Video video;
    video.setTitle(QStringLiteral("Night Drive"));
    video.setWebpage(QUrl(withId ? watchPage(all->id) : QStringLiteral("https://example.com/")));
    QStringList seen;
    const auto askAgain = [&video, &seen](const QString &outcome) {
        seen.append(outcome + (video.isResolving() ? QLatin1String(" resolving") : QString()));
        video.resolveStreamUrl();
    };
    connect(&video, &Video::gotStreamUrl, this,
            [&askAgain] { askAgain(QStringLiteral("stream")); });
    connect(&video, &Video::errorStreamUrl, this,
            [&askAgain] { askAgain(QStringLiteral("error")); });

    video.resolveStreamUrl();
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), kWaitMs);
    settle();

    QCOMPARE(seen, QStringList {signalName});
    QCOMPARE(log.startingWith(QStringLiteral("Already loading")),
             QStringList {QStringLiteral("Already loading stream URL for \"Night Drive\"")});
    QCOMPARE(requestsTo(QLatin1String(kInfoPath)).size(), withId ? 1 : 0);
    QVERIFY(!video.isResolving());
}

void TstVideoResolution::definitionTable()
{
    QCOMPARE(videoDefinitionCodes(), (QList<int> {5, 18, 22, 37}));
    QCOMPARE(videoDefinitionNames(), (QStringList {"240p", "360p", "720p", "1080p"}));
    for (qsizetype i = 0; i < videoDefinitionNames().size(); ++i)
        QCOMPARE(videoDefinitionCode(videoDefinitionNames()[i]), videoDefinitionCodes()[i]);
    QCOMPARE(videoDefinitionCodeMap().size(), 4);
    QCOMPARE(videoDefinitionCode(QStringLiteral("480p")), 0);
    QCOMPARE(videoDefinitionCode(QString()), 0);
}

void TstVideoResolution::watchPageProbe_data()
{
    // clang-format off
    QTest::addColumn<QString>("definition");
    QTest::addColumn<int>("probeStatus");
    QTest::addColumn<QList<int>>("probes");
    QTest::addColumn<int>("formatCode");

    QTest::newRow("360p without a probe") << "360p" << 200 << QList<int> {} << 18;
    QTest::newRow("no definition set") << QString() << 200 << QList<int> {} << 18;
    QTest::newRow("720p answered") << "720p" << 200 << QList<int> {22} << 22;
    QTest::newRow("720p refused: 360p") << "720p" << 404 << QList<int> {22} << 18;
    QTest::newRow("1080p refused: 720p, then 360p") << "1080p" << 404 << QList<int> {37, 22} << 18;
    QTest::newRow("240p refused: 360p") << "240p" << 404 << QList<int> {5} << 18;
    QTest::newRow("240p answered") << "240p" << 200 << QList<int> {5} << 5;
    // clang-format on
}

void TstVideoResolution::watchPageProbe()
{
    QFETCH(QString, definition);
    QFETCH(int, probeStatus);
    QFETCH(QList<int>, probes);
    QFETCH(int, formatCode);

    server_.setFault(QLatin1String(kProbePath), TestSupport::answer(probeStatus));
    SettingsStore::instance()->setValue(QStringLiteral("definition"),
                                        definition.isNull() ? QVariant() : QVariant(definition));

    const QString id = QStringLiteral("abcDEF12_-x");
    Video video;
    video.setId(id);
    Outcomes outcomes(&video);
    const QByteArray page = "<html><script>var swfArgs = \"video_id=abcDEF12_-x&t=vjVQa1PpcFN%3D"
                            "&fmt_map=18\";</script></html>";
    QMetaObject::invokeMethod(&video, "scrapeWebPage", Qt::DirectConnection,
                              Q_ARG(QByteArray, page));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.events.size(), 1, kWaitMs);
    settle();

    const QString expected = QString(QLatin1String("http://www.youtube.com/get_video?video_id=")
                                     + id + QLatin1String("&t=vjVQa1PpcFN=&eurl=&el=&ps=&asv=&fmt=")
                                     + QString::number(formatCode));
    QCOMPARE(outcomes.events,
             QStringList {QLatin1String("stream ")
                          + QUrl(expected, QUrl::TolerantMode).toString(QUrl::FullyEncoded)});
    QCOMPARE(video.formatCode(), formatCode);
    QList<int> probed;
    for (const LocalSite::RecordedRequest &request : requestsTo(QLatin1String(kProbePath))) {
        QCOMPARE(request.method, QByteArray("HEAD"));
        probed.append(QUrlQuery(request.url).queryItemValue(QStringLiteral("fmt")).toInt());
    }
    QCOMPARE(probed, probes);
}

void TstVideoResolution::watchPageWithoutToken()
{
    Video video;
    video.setId(QStringLiteral("abcDEF12_-x"));
    Outcomes outcomes(&video);
    QMetaObject::invokeMethod(&video, "scrapeWebPage", Qt::DirectConnection,
                              Q_ARG(QByteArray, QByteArray("<html>This video is private</html>")));
    QCOMPARE(outcomes.events, QStringList {QStringLiteral("error Error parsing video page")});
    QVERIFY(video.streamUrl().isEmpty());
}

TANDREL_TEST_MAIN(TstVideoResolution)
#include "tst_videoresolution.moc"
