#include "site/youtubesearch.h"

#include "core/settingsstore.h"
#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "net/urlrules.h"
#include "site/gdatafeedreader.h"
#include "site/searchcriteria.h"
#include "site/sitehosts.h"
#include "site/video.h"
#include "site/videocache.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

namespace {

constexpr int kChartPageSize = 20;
constexpr int kChartKept = 10;
constexpr qint64 kSecondsPerDay = 86400;

QUrl feedUrl(const QString &path)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QLatin1String(SiteHosts::kFeed));
    url.setPath(path);
    return url;
}

// QUrlQuery leaves "+" as it is, and the service reads it as a blank: the terms must
// reach it as typed.
QString encodePlusInTerms(const QUrlQuery &query)
{
    QStringList items = query.toString(QUrl::FullyEncoded).split(QLatin1Char('&'));
    for (QString &item : items) {
        if (item.startsWith(QLatin1String("q=")))
            item.replace(QLatin1Char('+'), QLatin1String("%2B"));
    }
    return items.join(QLatin1Char('&'));
}

// QUrlQuery keeps a "%" followed by two hex digits as an escape; the terms must reach the
// service as typed.
QString withPercentEncoded(QString terms)
{
    return terms.replace(QLatin1Char('%'), QLatin1String("%25"));
}

// The cache stands beside the program's own settings: only an identifier of the kind the
// chart page gives may become a key, so a feed answer cannot choose a key of another kind
// (the cache itself refuses the settings' keys).
bool isCacheKey(const QString &id)
{
    static const QRegularExpression videoId(QStringLiteral("^[0-9A-Za-z_-]+$"));
    return videoId.match(id).hasMatch();
}

// A chart entry counts only with the video it was asked for: an answer that names others
// must neither add rows nor cache them under their identifiers.
QList<Video *> onlyEntry(const QList<Video *> &videos, const QString &id)
{
    QList<Video *> kept;
    for (Video *video : videos) {
        if (video->id() == id && kept.isEmpty())
            kept.append(video);
        else
            delete video;
    }
    return kept;
}

void storeInCache(const Video *video)
{
    if (!isCacheKey(video->id()))
        return;
    VideoCache::store(video->id(), {video->title(), video->duration(), video->webpage()});
}

} // namespace

void YouTubeSearch::runQuery(SearchCriteria *searchCriteria, int max, int start)
{
    abort_ = false;
    chartIds_.clear();
    videos_.clear();

    QUrl url = feedUrl(QStringLiteral("/feeds/api/videos"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("max-results"), QString::number(max));
    query.addQueryItem(QStringLiteral("start-index"), QString::number(start));
    if (!searchCriteria->keywords().isEmpty())
        query.addQueryItem(QStringLiteral("q"), withPercentEncoded(searchCriteria->keywords()));
    if (!searchCriteria->author().isEmpty())
        query.addQueryItem(QStringLiteral("author"), searchCriteria->author());
    if (searchCriteria->sortOrder() == SearchCriteria::NewestFirst)
        query.addQueryItem(QStringLiteral("orderby"), QStringLiteral("published"));
    else if (searchCriteria->sortOrder() == SearchCriteria::MostViewedFirst)
        query.addQueryItem(QStringLiteral("orderby"), QStringLiteral("viewCount"));
    url.setQuery(encodePlusInTerms(query), QUrl::StrictMode);
    feedRequest_ = {max, QString()};

    NetworkReply *reply = tracked(sharedNetworkAccess()->get(url));
    connect(reply, &NetworkReply::data, this, &YouTubeSearch::parseResults);
    connect(reply, &NetworkReply::error, this, qOverload<QNetworkReply *>(&YouTubeSearch::error));
}

void YouTubeSearch::searchTop100(int skip)
{
    abort_ = false;
    chartOffset_ = skip;
    chartPage_ = skip / kChartPageSize + 1;
    videos_.clear();
    // The cache's first read of the store runs while the chart page is on its way.
    VideoCache::open();

    const QString date = chartDate(QDateTime::currentDateTime());
    const QUrl url(QStringLiteral("http://") + QLatin1String(SiteHosts::kSite)
                   + QStringLiteral("/charts/videos_views/music?d=%1&p=%2")
                         .arg(date, QString::number(chartPage_)));

    NetworkReply *reply = tracked(sharedNetworkAccess()->get(url));
    connect(reply, &NetworkReply::data, this, &YouTubeSearch::parseTop100Results);
    connect(reply, &NetworkReply::error, this, qOverload<QNetworkReply *>(&YouTubeSearch::error));
}

QString YouTubeSearch::chartDate(const QDateTime &now)
{
    return now.addSecs(-kSecondsPerDay).toLocalTime().toString(QStringLiteral("yyyyMMdd"));
}

YouTubeSearch::~YouTubeSearch()
{
    abortPending();
}

void YouTubeSearch::cancel()
{
    abort_ = true;
    chartIds_.clear();
    abortPending();
    VideoCache::flush();
}

void YouTubeSearch::parseResults(const QByteArray &data)
{
    qDebug() << "YouTubeSearch::parseResults";

    const FeedRequest request = feedRequest_;
    const bool failed = std::exchange(requestFailed_, false);
    GDataFeedReader reader(request.maxEntries);
    const bool parsed = reader.read(data);
    if (!parsed)
        qDebug() << "Error parsing XML";
    QList<Video *> videos = reader.getVideos();
    if (!request.entryId.isEmpty())
        videos = onlyEntry(videos, request.entryId);

    if (abort_) {
        // Nobody has seen these videos, so nobody else would ever release them.
        qDeleteAll(videos);
        chartIds_.clear();
        return;
    }

    // The next chart entry goes out before this reply is published.
    const bool lastEntry = chartIds_.isEmpty();
    loadNextChartEntry();

    qDebug() << "videos = reader.getVideos()";
    videos_ = videos;

    if (videos_.size() == 1)
        storeInCache(videos_.first());
    // A listing's entries reach the store's file together, once no entry is on its way.
    if (lastEntry)
        VideoCache::flush();

    // An answer that is no feed (a 304 that nothing asked for has no body at all) is a failed
    // search, not one that found nothing; a failed request has said so already.
    if (!parsed && !failed)
        emit error(tr("The answer from %1 is not a well-formed feed")
                       .arg(QLatin1String(SiteHosts::kFeed)));

    for (Video *video : std::as_const(videos_))
        emit gotVideo(video);

    if (!videos_.isEmpty() && abort_)
        return;
    emit finished(videos_.size());
}

void YouTubeSearch::parseTop100Results(const QByteArray &data)
{
    // One character class: alternatives that overlap make the matcher backtrack without end
    // on a long identifier-like run that is not followed by the rest of the link. A link
    // without an identifier names no video.
    static const QRegularExpression videoTitleLink(
        QStringLiteral(R"re(<a href="/watch\?v=([0-9A-Za-z_-]+)" class="video-title" title=")re"));
    const bool failed = std::exchange(requestFailed_, false);

    const int nul = data.indexOf('\0');
    const QString page = QString::fromLatin1(nul < 0 ? data : data.left(nul));

    chartIds_.clear();
    qsizetype offset = 0;
    for (;;) {
        const QRegularExpressionMatch match = videoTitleLink.match(page, offset);
        if (!match.isValid()) {
            qDebug() << "Chart page match failed at" << offset;
            break;
        }
        if (!match.hasMatch())
            break;
        chartIds_.append(match.captured(1));
        offset = match.capturedEnd();
    }

    qDebug() << "Count: " << chartIds_.size();

    if (chartIds_.size() != kChartPageSize) {
        // A failed request has said so already.
        if (!failed)
            emit error(tr("The chart page lists %1 videos, not %2")
                           .arg(chartIds_.size())
                           .arg(kChartPageSize));
        return;
    }

    if (chartOffset_ % kChartPageSize == 0)
        chartIds_ = chartIds_.mid(0, kChartKept);
    else
        chartIds_ = chartIds_.mid(kChartKept);

    if (abort_)
        chartIds_.clear();
    loadNextChartEntry();
}

void YouTubeSearch::error(QNetworkReply *reply)
{
    requestFailed_ = true;
    emit error(UrlRules::errorText(reply));
}

void YouTubeSearch::loadNextChartEntry()
{
    if (chartIds_.isEmpty())
        return;
    // The store may not have its file in memory yet: the listing goes on once it has.
    if (!VideoCache::isOpen()) {
        connect(SettingsStore::instance(), &SettingsStore::opened, this,
                &YouTubeSearch::loadNextChartEntry,
                Qt::ConnectionType(Qt::UniqueConnection | Qt::SingleShotConnection));
        return;
    }
    loadChartEntry(chartIds_.takeLast());
}

void YouTubeSearch::loadChartEntry(const QString &id)
{
    abort_ = false;

    const std::optional<VideoCache::Entry> entry = VideoCache::entry(id);
    if (!entry) {
        feedRequest_ = {1, id};
        NetworkReply *reply =
            tracked(sharedNetworkAccess()->get(feedUrl(QStringLiteral("/feeds/api/videos/") + id)));
        connect(reply, &NetworkReply::data, this, &YouTubeSearch::parseResults);
        connect(reply, &NetworkReply::error, this,
                qOverload<QNetworkReply *>(&YouTubeSearch::error));
        return;
    }

    auto *video = new Video;
    video->setId(id);
    video->setTitle(entry->title);
    video->setDuration(entry->duration);
    video->setWebpage(entry->webpage);

    qDebug() << "Video feed in the cache: " << id << " " << video->title() << " "
             << UrlRules::forLog(video->webpage());

    videos_ = {video};
    emit gotVideo(video);
    emit finished(1);

    if (abort_)
        chartIds_.clear();
    if (chartIds_.isEmpty())
        VideoCache::flush();
    loadNextChartEntry();
}

NetworkReply *YouTubeSearch::tracked(NetworkReply *reply)
{
    pending_.removeAll(nullptr);
    pending_.append(reply);
    // Its answer is being handled from here on: there is nothing left to give up.
    connect(reply, qOverload<QNetworkReply *>(&NetworkReply::finished), this,
            [this, reply] { pending_.removeAll(reply); });
    return reply;
}

void YouTubeSearch::abortPending()
{
    const QList<QPointer<NetworkReply>> pending = std::exchange(pending_, {});
    for (NetworkReply *reply : pending) {
        if (reply)
            reply->abort();
    }
}
