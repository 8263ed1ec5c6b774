// One chart listing (ten entries) against a video cache of 0, 10000 and 50000 entries,
// once with all ten entries cached and once with all ten fetched from the feed.
// Runs against an in-process localsite with a private settings store.

#include "localsite/localsite.h"
#include "site/youtubesearch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVariantHash>

#include <algorithm>
#include <cstdio>
#include <optional>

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

// Milliseconds from the start of the listing to its tenth entry; -1 on a time-out.
double listOnce()
{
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
        return -1;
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
    // "held open": one more settings object lives through the listing, so the store's
    // file stays parsed in memory while the client opens its own objects.
    std::printf("%-10s %13s %18s %18s %16s\n", "settings", "cached videos", "all cached",
                "all fetched", "store file bytes");
    for (bool holdOpen : {false, true}) {
        for (int size : {0, 10000, 50000}) {
            fillStore(size);
            std::optional<QSettings> held;
            if (holdOpen)
                held.emplace();
            QList<double> fetched;
            QList<double> cached;
            for (int run = 0; run < kRuns; ++run) {
                forget(kept);
                fetched.append(listOnce());
                cached.append(listOnce());
            }
            const qint64 bytes = QFileInfo(QSettings().fileName()).size();
            std::printf("%-10s %13d %18s %18s %16lld\n", holdOpen ? "held open" : "as built", size,
                        minMedian(cached).constData(), minMedian(fetched).constData(),
                        static_cast<long long>(bytes));
            std::fflush(stdout);
        }
    }
    return 0;
}
