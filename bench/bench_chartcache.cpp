// One chart listing (ten entries) against a video cache of 0, 10000 and 50000 entries,
// once with all ten entries cached and once with all ten fetched from the feed, timed to
// the tenth entry; the fetched listing's write of the store's file, which follows in the
// next turn of the event loop, is timed on its own. Also times the one read of the whole
// store that a process makes when it first opens it. Prints the ratios of the largest
// store to the empty one. Runs against an in-process localsite with a private settings
// store.

#include "benchsupport.h"
#include "localsite/localsite.h"
#include "site/settingskeys.h"
#include "site/youtubesearch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariantHash>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kRuns = 5;
constexpr int kEntries = 10;
constexpr int kTimeoutMs = 60000;

QString yesterday()
{
    return QDateTime::currentDateTime().addSecs(-86400).toString(QStringLiteral("yyyyMMdd"));
}

void fillStore(int size)
{
    QSettings settings;
    settings.clear();
    for (int i = 0; i < size; ++i) {
        const QString id = QStringLiteral("b%1").arg(i, 10, 10, QLatin1Char('0'));
        settings.setValue(
            id,
            QVariantHash {{QStringLiteral("title"),
                           QStringLiteral("Artist %1 - Song title number %1").arg(i)},
                          {QStringLiteral("duration"), 60 + i % 600},
                          {QStringLiteral("webpage"),
                           QUrl(QStringLiteral("http://www.youtube.com/watch?v=") + id)}});
    }
    settings.sync();
}

void forget(const QStringList &ids)
{
    QSettings settings;
    for (const QString &id : ids)
        settings.remove(id);
    settings.sync();
}

struct Listing
{
    double toTenthMs = -1; // -1 on a time-out
    double writeMs = 0; // what the event loop does after the tenth entry
};

Listing listOnce()
{
    Listing listing;
    YouTubeSearch search;
    int published = 0;
    QEventLoop loop;
    QObject::connect(&search, &YouTubeSearch::finished, &loop, [&] {
        if (++published == kEntries)
            loop.quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, [&] { loop.exit(1); });

    QElapsedTimer timer;
    timer.start();
    search.searchTop100(0);
    if (published < kEntries && loop.exec() != 0)
        return listing;
    listing.toTenthMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    QCoreApplication::processEvents();
    listing.writeMs = timer.nsecsElapsed() / 1e6;
    return listing;
}

// A store file of the same content at a path that no settings object of the process
// holds: what opening the store and reading one key costs the first time.
double firstReadMs(const QString &storeFile, const QString &copyDir)
{
    const QString copy = copyDir + QStringLiteral("/first-read.conf");
    QFile::remove(copy);
    if (!QFile::copy(storeFile, copy))
        return -1;
    QElapsedTimer timer;
    timer.start();
    QSettings settings(copy, QSettings::IniFormat);
    settings.value(QLatin1String(SettingsKeys::kDownloadsLocation));
    return timer.nsecsElapsed() / 1e6;
}

// "min/median" of the runs: a loopback answer now and then waits some 40 ms longer.
QByteArray minMedian(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return QByteArray::number(values.first(), 'f', 1) + '/'
        + QByteArray::number(values.at(values.size() / 2), 'f', 1);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("QT_LOGGING_RULES", "default.debug=false");

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));

    LocalSite::Server server;
    if (!server.listen())
        return 1;
    qputenv("http_proxy", server.proxyAddress().toUtf8());
    const QStringList kept = server.catalog().chart(yesterday()).mid(0, kEntries);

    std::printf("chart listing of %d entries, milliseconds as min/median of %d runs\n", kEntries,
                kRuns);
    std::printf("%13s %14s %14s %14s %12s %16s\n", "cached videos", "all cached", "all fetched",
                "then written", "first read", "store file bytes");
    const QList<int> sizes {0, 10000, 50000};
    QList<double> cachedMedians;
    QList<double> fetchedMedians;
    for (int size : sizes) {
        fillStore(size);
        QList<double> fetched;
        QList<double> written;
        QList<double> cached;
        for (int run = 0; run < kRuns; ++run) {
            forget(kept);
            const Listing fetching = listOnce();
            fetched.append(fetching.toTenthMs);
            written.append(fetching.writeMs);
            cached.append(listOnce().toTenthMs);
        }
        const QString storeFile = QSettings().fileName();
        const qint64 bytes = QFileInfo(storeFile).size();
        std::printf("%13d %14s %14s %14s %12.1f %16lld\n", size, minMedian(cached).constData(),
                    minMedian(fetched).constData(), minMedian(written).constData(),
                    firstReadMs(storeFile, config.path()), static_cast<long long>(bytes));
        std::fflush(stdout);
        cachedMedians.append(BenchSupport::median(cached));
        fetchedMedians.append(BenchSupport::median(fetched));
    }
    std::printf("medians, %d cached videos against none: all cached %.2fx (target at most 2), "
                "all fetched %.2fx (target at most 4)\n",
                sizes.last(), cachedMedians.last() / cachedMedians.first(),
                fetchedMedians.last() / fetchedMedians.first());
    return 0;
}
