// The video cache reads and writes the settings store through one settings object that
// lives with the process: what the program's other settings objects write must stay
// visible to it, and what it caches must reach the file beside their keys.

#include "localsite/localsite.h"
#include "site/settingskeys.h"
#include "site/video.h"
#include "site/youtubesearch.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kKept = 10;
const QString kEntryPath = QStringLiteral("/feeds/api/videos/");
const QString kDownloadsKey = QLatin1String(SettingsKeys::kDownloadsLocation);

QString yesterday()
{
    return QDateTime::currentDateTime().addSecs(-86400).toString(QStringLiteral("yyyyMMdd"));
}

QVariantHash entryFor(const LocalSite::CatalogVideo &video, const QString &title)
{
    return {{QStringLiteral("title"), title},
            {QStringLiteral("duration"), video.duration},
            {QStringLiteral("webpage"),
             QUrl(QStringLiteral("http://www.youtube.com/watch?v=") + video.id)}};
}

// The keys of the store's file as it stands on disk, not as this process holds it.
QStringList keysOnDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList keys;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            keys.append(QString::fromLatin1(line.left(equals)));
    }
    return keys;
}

bool holdsAll(const QStringList &keys, const QStringList &wanted)
{
    return std::all_of(wanted.cbegin(), wanted.cend(),
                       [&keys](const QString &key) { return keys.contains(key); });
}

} // namespace

class TstVideoCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeOfAnEarlierRun();
    void entriesSurviveTheProgramsOwnWrites();

private:
    // Runs one chart listing to its last entry; the identifiers published, in order.
    QStringList list();
    QStringList requestedEntries() const;

    LocalSite::Server server_;
    QStringList kept_;
    QString storeFile_;
    QHash<QString, QString> titles_; // of the last listing's videos
};

void TstVideoCache::initTestCase()
{
    QVERIFY(server_.listen());
    qputenv("http_proxy", server_.proxyAddress().toUtf8());
    kept_ = server_.catalog().chart(yesterday()).mid(0, kKept);
    QCOMPARE(kept_.size(), kKept);

    // A store written by an earlier run, before anything of this process opened it.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString earlierFile = dir.filePath(QStringLiteral("earlier.conf"));
    {
        QSettings earlier(earlierFile, QSettings::IniFormat);
        earlier.setValue(kDownloadsKey, QStringLiteral("/home/someone/Music"));
        earlier.setValue(
            kept_.first(),
            entryFor(*server_.catalog().find(kept_.first()), QStringLiteral("Stored last week")));
    }
    // Asking a settings object for its file would write the store when it goes.
    storeFile_ = QSettings().fileName();
    QFile::remove(storeFile_);
    QVERIFY(QFileInfo(storeFile_).dir().mkpath(QStringLiteral(".")));
    QVERIFY(QFile::copy(earlierFile, storeFile_));
}

QStringList TstVideoCache::list()
{
    YouTubeSearch search;
    QStringList published;
    titles_.clear();
    connect(&search, &YouTubeSearch::finished, this, [&](int) {
        const QList<Video *> videos = search.getVideos();
        published.append(videos.isEmpty() ? QString() : videos.first()->id());
        for (Video *video : videos) {
            titles_.insert(video->id(), video->title());
            delete video;
        }
    });
    search.searchTop100(0);
    // The callers compare the count.
    static_cast<void>(QTest::qWaitFor([&published] { return published.size() == kKept; }, kWaitMs));
    return published;
}

QStringList TstVideoCache::requestedEntries() const
{
    QStringList ids;
    for (const LocalSite::RecordedRequest &request : server_.requests()) {
        if (request.url.path().startsWith(kEntryPath))
            ids.append(request.url.path().mid(kEntryPath.size()));
    }
    return ids;
}

void TstVideoCache::storeOfAnEarlierRun()
{
    server_.clearRequests();
    QCOMPARE(QSettings().value(kDownloadsKey).toString(), QStringLiteral("/home/someone/Music"));

    QCOMPARE(list().size(), kKept);
    QVERIFY(!requestedEntries().contains(kept_.first()));
    QCOMPARE(requestedEntries().size(), kKept - 1);
    QCOMPARE(titles_.value(kept_.first()), QStringLiteral("Stored last week"));
    // The fetched entries join the earlier one and the program's key in the file.
    QTRY_VERIFY_WITH_TIMEOUT(holdsAll(keysOnDisk(storeFile_), kept_ + QStringList {kDownloadsKey}),
                             kWaitMs);
}

void TstVideoCache::entriesSurviveTheProgramsOwnWrites()
{
    QSettings().clear();
    server_.clearRequests();
    QCOMPARE(list().size(), kKept);
    QCOMPARE(requestedEntries().size(), kKept);
    QTRY_VERIFY_WITH_TIMEOUT(holdsAll(keysOnDisk(storeFile_), kept_), kWaitMs);

    // The main window and the download rows write through settings objects of their own.
    const QString downloads = TestSupport::TestEnvironment::homeDir() + QStringLiteral("/Music");
    {
        QSettings settings;
        settings.setValue(kDownloadsKey, downloads);
    }
    QSettings().setValue(QStringLiteral("definition"), QStringLiteral("360p"));

    server_.clearRequests();
    QStringList expected = kept_;
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(list(), expected);
    QVERIFY(requestedEntries().isEmpty());

    QSettings settings;
    QCOMPARE(settings.value(kDownloadsKey).toString(), downloads);
    QCOMPARE(settings.value(QStringLiteral("definition")).toString(), QStringLiteral("360p"));
    QTRY_VERIFY_WITH_TIMEOUT(
        holdsAll(keysOnDisk(storeFile_),
                 kept_ + QStringList {kDownloadsKey, QStringLiteral("definition")}),
        kWaitMs);
}

TANDREL_TEST_MAIN(TstVideoCache)
#include "tst_videocache.moc"
