#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QDateTime;
class NetworkReply;
class QNetworkReply;
class SearchCriteria;
class Video;

// Obtains videos from the site: a feed search published at once, or the day's music
// chart published entry by entry, each entry from the video cache in the settings
// store when it is there and from the single-entry feed otherwise.
class YouTubeSearch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(YouTubeSearch)

public:
    YouTubeSearch() = default;
    ~YouTubeSearch() override;

    void runQuery(SearchCriteria *searchCriteria, int max, int start);
    QList<Video *> getVideos() const { return videos_; }
    void cancel();

    // The chart page's date for the time `now`: the local date one day's seconds earlier.
    static QString chartDate(const QDateTime &now);

signals:
    void gotVideo(Video *video);
    void finished(int total);
    void error(const QString &message);

public slots:
    void searchTop100(int skip);

private slots:
    void parseResults(const QByteArray &data);
    void parseTop100Results(const QByteArray &data);
    void error(QNetworkReply *reply);

private:
    void loadChartEntry(const QString &id);
    void loadNextChartEntry();
    NetworkReply *tracked(NetworkReply *reply);
    void abortPending();

    // What the feed request that the client waits for asked for.
    struct FeedRequest
    {
        int maxEntries = 0;
        QString entryId; // a chart entry's identifier; empty for a feed search
    };

    QList<Video *> videos_;
    bool abort_ = false;
    int chartPage_ = 0;
    int chartOffset_ = 0;
    QStringList chartIds_;
    // The requests still waited for: a client that is replaced gives them up, or they would
    // hold the host's few connections and keep later requests from being sent.
    QList<QPointer<NetworkReply>> pending_;
    FeedRequest feedRequest_;
    // The request that the client waits for has failed; its error is already signalled.
    bool requestFailed_ = false;
};
