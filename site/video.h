#pragma once

#include "site/textlimits.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMimeData>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkReply;

// One video of the site. It resolves the address of its own media stream.
class Video final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Video)

public:
    Video() = default;

    // A new, unconnected copy that starts with no resolution under way.
    Video *duplicate() const;

    QString title() const { return title_; }
    // A title longer than the site ever sends is cut: the results table draws it at every
    // repaint.
    void setTitle(const QString &title)
    {
        title_ = TextLimits::cut(title, TextLimits::kMaxTitleLength);
    }
    QString description() const { return description_; }
    void setDescription(const QString &description) { description_ = description; }
    QString author() const { return author_; }
    void setAuthor(const QString &author) { author_ = author; }
    QUrl webpage() const { return webpage_; }
    void setWebpage(const QUrl &webpage) { webpage_ = webpage; }
    QUrl streamUrl() const { return streamUrl_; }
    QList<QUrl> thumbnailUrls() const { return thumbnailUrls_; }
    void addThumbnailUrl(const QUrl &url) { thumbnailUrls_.append(url); }
    int duration() const { return duration_; }
    void setDuration(int duration) { duration_ = duration; }
    QDateTime published() const { return published_; }
    void setPublished(const QDateTime &published) { published_ = published; }
    int viewCount() const { return viewCount_; }
    void setViewCount(int viewCount) { viewCount_ = viewCount; }
    QString id() const { return id_; }
    void setId(const QString &id) { id_ = id; }
    int formatCode() const { return formatCode_; }
    QString streamToken() const { return streamToken_; }

    void requestThumbnail();
    QImage thumbnailImage() const { return thumbnail_; }

    void resolveStreamUrl();
    // True from resolveStreamUrl() until the resolution has ended with a stream or failed
    // for good. A failed request leaves it set: the failed reply's body leads on to the
    // next variant, which may still find a stream.
    bool isResolving() const { return underWay_; }

signals:
    void gotThumbnail();
    void gotStreamUrl(const QUrl &streamUrl);
    void errorStreamUrl(const QString &message);

public slots:
    void setThumbnail(const QByteArray &bytes);

private slots:
    void gotVideoInfo(const QByteArray &bytes);
    void errorVideoInfo(QNetworkReply *reply);
    void scrapeWebPage(const QByteArray &bytes);
    void gotHeadHeaders(QNetworkReply *reply);

private:
    void requestVideoInfo();
    void useFormatUrl(const QString &url, int formatCode);
    void probeFormatUrl(int formatCode);
    void takeStream(const QString &address, int formatCode);
    void endResolution(const std::function<void()> &emitOutcome);

    QString title_;
    QString description_;
    QString author_;
    QUrl webpage_;
    QUrl streamUrl_;
    QImage thumbnail_;
    QList<QUrl> thumbnailUrls_;
    int duration_ = 0;
    QDateTime published_;
    int viewCount_ = -1;
    QString id_;
    QString streamToken_;
    int formatCode_ = 0;
    int infoVariant_ = 0;
    bool resolving_ = false;
    bool underWay_ = false;
};

// Drag-and-drop data for videos.
class VideoDragData final : public QMimeData
{
public:
    static constexpr char kMimeType[] = "application/x-corvelle-video";

    bool hasFormat(const QString &mimeType) const override;
    QStringList formats() const override;

    QList<Video *> videos() const { return videos_; }
    void setVideos(const QList<Video *> &videos) { videos_ = videos; }

private:
    QList<Video *> videos_;
};
