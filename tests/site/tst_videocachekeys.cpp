// YouTubeSearch's writes to the video cache, which shares the settings store with the
// program's own settings: a feed answer must not choose a key that is not a video identifier.

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "localsite/localsite.h"
#include "site/searchcriteria.h"
#include "site/video.h"
#include "site/youtubesearch.h"
#include "tests/support/siteanswers.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QtTest>

namespace {

constexpr int kWaitMs = 30000;
const QString kDownloads = QStringLiteral("/home/someone/Music");
const QString kDefinition = QStringLiteral("720p");

QByteArray oneEntryFeed(const QByteArray &idText)
{
    return "<?xml version='1.0' encoding='UTF-8'?>"
           "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:media='http://search.yahoo.com/mrss/'>"
           "<entry><id>"
        + idText
        + "</id><media:group><media:title>Song</media:title>"
          "<yt:duration xmlns:yt='http://gdata.youtube.com/schemas/2007' seconds='215'/>"
          "</media:group></entry></feed>";
}

} // namespace

class TstVideoCacheKeys : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void feedEntryKeys_data();
    void feedEntryKeys();

private:
    LocalSite::Server server_;
};

void TstVideoCacheKeys::initTestCase()
{
    QVERIFY(server_.listen());
    qputenv("http_proxy", server_.proxyAddress().toUtf8());
}

void TstVideoCacheKeys::feedEntryKeys_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("idText");
    QTest::addColumn<QString>("cachedKey"); // empty: nothing may be cached

    const QByteArray base = "http://gdata.youtube.com/feeds/api/videos/";
    QTest::newRow("a video identifier is cached") << base + "aB3_x-Z9q0w" << "aB3_x-Z9q0w";
    QTest::newRow("the downloads directory's key") << base + "downloadsLocation" << QString();
    QTest::newRow("that key in other letter case") << base + "DownloadsLocation" << QString();
    QTest::newRow("that key in capitals") << base + "DOWNLOADSLOCATION" << QString();
    QTest::newRow("the definition's key") << base + "definition" << QString();
    QTest::newRow("the definition in other letter case") << base + "Definition" << QString();
    QTest::newRow("an encoded slash") << base + "music%2FdownloadsLocation" << QString();
    QTest::newRow("a backslash") << base + "a\\downloadsLocation" << QString();
    QTest::newRow("no identifier at all") << base << QString();
    // clang-format on
}

void TstVideoCacheKeys::feedEntryKeys()
{
    QFETCH(QByteArray, idText);
    QFETCH(QString, cachedKey);

    SettingsStore &settings = *SettingsStore::instance();
    for (const QString &key : settings.keys())
        settings.setValue(key, {});
    settings.setValue(QLatin1String(SettingsKeys::kDownloadsLocation), kDownloads);
    settings.setValue(QLatin1String(SettingsKeys::kDefinition), kDefinition);
    server_.setFault(
        QStringLiteral("/feeds/api/videos"),
        TestSupport::answer(200, oneEntryFeed(idText), "application/atom+xml; charset=UTF-8"));

    SearchCriteria criteria;
    criteria.setKeywords(QStringLiteral("song"));
    YouTubeSearch search;
    QSignalSpy finished(&search, &YouTubeSearch::finished);
    search.runQuery(&criteria, 50, 1);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(finished.first().first().toInt(), 1);
    qDeleteAll(search.getVideos());

    QCOMPARE(settings.value(QLatin1String(SettingsKeys::kDownloadsLocation)), QVariant(kDownloads));
    QCOMPARE(settings.value(QLatin1String(SettingsKeys::kDefinition)), QVariant(kDefinition));
    QStringList expectedKeys {QLatin1String(SettingsKeys::kDownloadsLocation),
                              QLatin1String(SettingsKeys::kDefinition)};
    if (!cachedKey.isEmpty())
        expectedKeys.append(cachedKey);
    expectedKeys.sort();
    QStringList keys = settings.keys();
    keys.sort();
    QCOMPARE(keys, expectedKeys);
    server_.clearFaults();
}

TANDREL_TEST_MAIN(TstVideoCacheKeys)
#include "tst_videocachekeys.moc"
