// The video cache is a view of the settings store, which writes its file on a thread of its
// own: the program's settings must stay visible beside it, and what it caches must reach the
// file beside their keys, also while it is being written and when the program ends.

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "localsite/localsite.h"
#include "site/video.h"
#include "site/videocache.h"
#include "site/youtubesearch.h"
#include "tests/support/queuedsignalspy.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <optional>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kKept = 10;
const QString kEntryPath = QStringLiteral("/feeds/api/videos/");
const QString kDownloadsKey = QLatin1String(SettingsKeys::kDownloadsLocation);
// Enough entries that a write of the file lasts a while.
constexpr int kFillerEntries = 20000;
// Set in a child run of this test: the directory of its settings and the proxy (the test
// environment clears "http_proxy" before a test starts).
const char kChildConfigVariable[] = "TANDREL_VIDEOCACHE_CHILD_CONFIG";
const char kChildProxyVariable[] = "TANDREL_VIDEOCACHE_CHILD_PROXY";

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

void clearStore()
{
    SettingsStore *store = SettingsStore::instance();
    // Its keys are known once it has read its file.
    if (!store->isLoaded())
        QSignalSpy(store, &SettingsStore::loaded).wait(kWaitMs);
    for (const QString &key : store->keys())
        store->setValue(key, {});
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

// Entries enough that a write of the store's file lasts a while; their keys.
QStringList addFiller()
{
    QStringList keys;
    for (int i = 0; i < kFillerEntries; ++i) {
        keys.append(QStringLiteral("filler%1").arg(i));
        SettingsStore::instance()->setValue(keys.last(),
                                            QVariantHash {{QStringLiteral("title"), i}});
    }
    return keys;
}

// The entry that a child run stores last, as a feed search with one result would.
LocalSite::CatalogVideo lastStored()
{
    LocalSite::CatalogVideo video;
    video.id = QStringLiteral("storedLast1");
    video.title = QStringLiteral("Stored as the run ends");
    video.duration = 215;
    return video;
}

// The store's file read afresh, as the next run of the program reads it.
struct StoreOnDisk
{
    explicit StoreOnDisk(const QString &path)
    {
        QFile::remove(copy);
        if (QFile::copy(path, copy))
            settings.emplace(copy, QSettings::IniFormat);
    }
    ~StoreOnDisk() { QFile::remove(copy); }

    const QString copy = TestSupport::TestEnvironment::tempDir() + QStringLiteral("/store.conf");
    std::optional<QSettings> settings;
};

// The entry of `video` in `settings`, of the framework's hash type with its three values.
bool holdsEntry(const QSettings &settings, const LocalSite::CatalogVideo &video)
{
    const QVariant value = settings.value(video.id);
    const QVariantHash entry = value.toHash();
    return value.metaType() == QMetaType::fromType<QVariantHash>() && entry.size() == 3
        && entry.value(QStringLiteral("title")) == QVariant(video.title)
        && entry.value(QStringLiteral("duration")) == QVariant(video.duration)
        && entry.value(QStringLiteral("webpage")).metaType() == QMetaType::fromType<QUrl>();
}

} // namespace

class TstVideoCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void storeOfAnEarlierRun();
    void entriesSurviveTheProgramsOwnWrites();
    void listingsWhileTheFileIsWritten();
    void settingsBetweenTheEntriesOfAListing();
    void entriesReachTheFileBeforeTheProgramEnds();
    void childListsAndEnds();

private:
    // What an earlier run left in `settings`: the downloads directory and the first kept
    // video, under a title of its own.
    void writeEarlierRun(QSettings *settings) const;
    // Runs one chart listing to its last entry; the identifiers published, in order.
    // `afterFirst` runs once, as the first entry is published.
    QStringList list(int skip = 0, const std::function<void()> &afterFirst = {});
    QStringList requestedEntries() const;

    LocalSite::Server server_;
    QStringList kept_;
    QString storeFile_;
    QHash<QString, QString> titles_; // of the last listing's videos
};

void TstVideoCache::initTestCase()
{
    if (qEnvironmentVariableIsSet(kChildConfigVariable)) {
        qputenv("http_proxy", qgetenv(kChildProxyVariable));
        qputenv("XDG_CONFIG_HOME", qgetenv(kChildConfigVariable));
        return;
    }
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
        writeEarlierRun(&earlier);
    }
    storeFile_ =
        TestSupport::TestEnvironment::configDir() + QStringLiteral("/Tandrel Org./Tandrel.conf");
    QVERIFY(QFileInfo(storeFile_).dir().mkpath(QStringLiteral(".")));
    QVERIFY(QFile::copy(earlierFile, storeFile_));
}

void TstVideoCache::writeEarlierRun(QSettings *settings) const
{
    settings->setValue(kDownloadsKey, QStringLiteral("/home/someone/Music"));
    settings->setValue(
        kept_.first(),
        entryFor(*server_.catalog().find(kept_.first()), QStringLiteral("Stored last week")));
}

QStringList TstVideoCache::list(int skip, const std::function<void()> &afterFirst)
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
        if (published.size() == 1 && afterFirst)
            afterFirst();
    });
    search.searchTop100(skip);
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
    if (qEnvironmentVariableIsSet(kChildConfigVariable))
        QSKIP("runs only in the test itself");
    server_.clearRequests();
    QCOMPARE(SettingsStore::instance()->fileName(), storeFile_);
    QVERIFY(SettingsStore::instance()->isLoaded()
            || QSignalSpy(SettingsStore::instance(), &SettingsStore::loaded).wait(kWaitMs));
    QCOMPARE(SettingsStore::instance()->value(kDownloadsKey).toString(),
             QStringLiteral("/home/someone/Music"));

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
    if (qEnvironmentVariableIsSet(kChildConfigVariable))
        QSKIP("runs only in the test itself");
    clearStore();
    server_.clearRequests();
    QCOMPARE(list().size(), kKept);
    QCOMPARE(requestedEntries().size(), kKept);
    QTRY_VERIFY_WITH_TIMEOUT(holdsAll(keysOnDisk(storeFile_), kept_), kWaitMs);

    // The program's settings, set beside the entries.
    const QString downloads = TestSupport::TestEnvironment::homeDir() + QStringLiteral("/Music");
    SettingsStore *store = SettingsStore::instance();
    store->setValue(kDownloadsKey, downloads);
    store->setValue(QStringLiteral("definition"), QStringLiteral("360p"));

    server_.clearRequests();
    QStringList expected = kept_;
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(list(), expected);
    QVERIFY(requestedEntries().isEmpty());

    QCOMPARE(store->value(kDownloadsKey).toString(), downloads);
    QCOMPARE(store->value(QStringLiteral("definition")).toString(), QStringLiteral("360p"));
    store->flush();
    QTRY_VERIFY_WITH_TIMEOUT(
        holdsAll(keysOnDisk(storeFile_),
                 kept_ + QStringList {kDownloadsKey, QStringLiteral("definition")}),
        kWaitMs);
}

// A fetched listing, the same listing at once from the cache and another fetched one while
// the file is being written, and the window's thread reading and setting the downloads
// directory meanwhile: the cached listing asks the site for nothing, the directory read is
// the one set last, and the file ends up with every entry, the directory and the entries it
// held before.
void TstVideoCache::listingsWhileTheFileIsWritten()
{
    if (qEnvironmentVariableIsSet(kChildConfigVariable))
        QSKIP("runs only in the test itself");
    clearStore();
    const QStringList filler = addFiller();
    SettingsStore *store = SettingsStore::instance();
    const QString earlier = TestSupport::TestEnvironment::homeDir() + QStringLiteral("/Earlier");
    TestSupport::QueuedSignalSpy written(store, &SettingsStore::written);
    store->setValue(kDownloadsKey, earlier);
    store->flush();
    QVERIFY(written.wait(kWaitMs));
    written.clear();
    server_.clearRequests();

    QStringList expected = kept_;
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(list(), expected);
    QCOMPARE(requestedEntries().size(), kKept);
    QCOMPARE(list(), expected);
    QCOMPARE(requestedEntries().size(), kKept);
    QCOMPARE(list(kKept).size(), kKept);
    QCOMPARE(requestedEntries().size(), 2 * kKept);

    // A write of the file runs on the store's thread; the window's thread does not wait for
    // it to read and set the store's settings.
    written.clear();
    store->flush();
    QCOMPARE(store->value(kDownloadsKey).toString(), earlier);
    const QString downloads = TestSupport::TestEnvironment::homeDir() + QStringLiteral("/Chosen");
    store->setValue(kDownloadsKey, downloads);
    QCOMPARE(store->value(kDownloadsKey).toString(), downloads);
    store->flush();
    // Set while the file was being written, it reaches the file with the next write.
    QTRY_VERIFY_WITH_TIMEOUT(store->isWritten(kDownloadsKey), kWaitMs);

    const QStringList listed = kept_ + server_.catalog().chart(yesterday()).mid(kKept, kKept);
    QTRY_VERIFY_WITH_TIMEOUT(holdsAll(keysOnDisk(storeFile_), listed), kWaitMs);
    const StoreOnDisk onDisk(storeFile_);
    QVERIFY(onDisk.settings);
    for (const QString &id : listed)
        QVERIFY2(holdsEntry(*onDisk.settings, *server_.catalog().find(id)), qPrintable(id));
    QCOMPARE(onDisk.settings->value(kDownloadsKey).toString(), downloads);
    QVERIFY(holdsAll(onDisk.settings->childKeys(), filler));
}

// The program's settings read and set between the entries of a fetched listing, while the
// store holds entries that its file lacks: a settings object made then would write the whole
// file on the window's thread. The choice is seen at once and reaches the file with the
// entries.
void TstVideoCache::settingsBetweenTheEntriesOfAListing()
{
    if (qEnvironmentVariableIsSet(kChildConfigVariable))
        QSKIP("runs only in the test itself");
    clearStore();
    TestSupport::QueuedSignalSpy cleared(SettingsStore::instance(), &SettingsStore::written);
    SettingsStore::instance()->flush();
    QVERIFY(cleared.wait(kWaitMs));
    QVERIFY(!holdsAll(keysOnDisk(storeFile_), kept_.mid(kKept - 1)));
    server_.clearRequests();

    const QString chosen = TestSupport::TestEnvironment::homeDir() + QStringLiteral("/Between");
    QString before;
    QString seen;
    bool fileUntouched = false;
    QStringList expected = kept_;
    std::reverse(expected.begin(), expected.end());
    QCOMPARE(list(0,
                  [&] {
                      SettingsStore *store = SettingsStore::instance();
                      before = store->value(kDownloadsKey).toString();
                      store->setValue(kDownloadsKey, chosen);
                      seen = store->value(kDownloadsKey).toString();
                      fileUntouched = !keysOnDisk(storeFile_).contains(expected.first());
                  }),
             expected);
    QCOMPARE(requestedEntries().size(), kKept);
    QVERIFY(before.isEmpty());
    QCOMPARE(seen, chosen);
    QVERIFY(fileUntouched);

    QTRY_VERIFY_WITH_TIMEOUT(holdsAll(keysOnDisk(storeFile_), kept_ + QStringList {kDownloadsKey}),
                             kWaitMs);
    const StoreOnDisk onDisk(storeFile_);
    QVERIFY(onDisk.settings);
    QCOMPARE(onDisk.settings->value(kDownloadsKey).toString(), chosen);
}

// A run of the program that lists two chart pages and ends as soon as it has stored one more
// entry, while the file may still be written: every entry is in the file.
void TstVideoCache::entriesReachTheFileBeforeTheProgramEnds()
{
    if (qEnvironmentVariableIsSet(kChildConfigVariable))
        QSKIP("runs only in the test itself");
    QTemporaryDir config;
    QVERIFY(config.isValid());
    const QString childStore = config.filePath(QStringLiteral("Tandrel Org./Tandrel.conf"));
    QStringList filler;
    {
        QSettings earlier(childStore, QSettings::IniFormat);
        for (int i = 0; i < kFillerEntries; ++i) {
            filler.append(QStringLiteral("filler%1").arg(i));
            earlier.setValue(filler.last(), QVariantHash {{QStringLiteral("title"), i}});
        }
        writeEarlierRun(&earlier);
    }
    server_.clearRequests();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildConfigVariable), config.path());
    environment.insert(QLatin1String(kChildProxyVariable), server_.proxyAddress());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&child, &QProcess::finished);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childListsAndEnds")});
    // The event loop must run meanwhile: the site of this process answers the child.
    QVERIFY(child.waitForStarted(kWaitMs));
    QVERIFY(finished.wait(2 * kWaitMs));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             child.readAll().constData());
    QCOMPARE(requestedEntries().size(), 2 * kKept - 1);

    const StoreOnDisk onDisk(childStore);
    QVERIFY(onDisk.settings);
    const QStringList fetched =
        kept_.mid(1) + server_.catalog().chart(yesterday()).mid(kKept, kKept);
    for (const QString &id : fetched)
        QVERIFY2(holdsEntry(*onDisk.settings, *server_.catalog().find(id)), qPrintable(id));
    QVERIFY(holdsEntry(*onDisk.settings, lastStored()));
    QVERIFY(holdsAll(onDisk.settings->childKeys(), filler));
    QCOMPARE(onDisk.settings->value(kept_.first()).toHash().value(QStringLiteral("title")),
             QVariant(QStringLiteral("Stored last week")));
    QCOMPARE(onDisk.settings->value(kDownloadsKey).toString(),
             QStringLiteral("/home/someone/Music"));
}

void TstVideoCache::childListsAndEnds()
{
    if (!qEnvironmentVariableIsSet(kChildConfigVariable))
        QSKIP("runs only in a child run");
    QCOMPARE(list().size(), kKept);
    QCOMPARE(list(kKept).size(), kKept);
    // The first listing's entries are likely still being written.
    VideoCache::store(lastStored().id,
                      {lastStored().title, lastStored().duration,
                       QUrl(QStringLiteral("http://www.youtube.com/watch?v=") + lastStored().id)});
    VideoCache::flush();
}

TANDREL_TEST_MAIN(TstVideoCache)
#include "tst_videocache.moc"
