/*
 * Copies a video's fields, fetches its first thumbnail address and decodes the answer into an
 * image, and reports the formats its drag data offers.
 */
#include "site/video.h"

#include "net/networkaccess.h"
#include "net/networkreply.h"

// The stream-address resolution of a Video lives in videostreamresolution.cpp.

Video *Video::duplicate() const
{
    // infoVariant_ and the two resolution flags are not copied, so the copy's resolution starts
    // again from the first information variant.
    auto *copy = new Video;
    copy->title_ = title_;
    copy->description_ = description_;
    copy->author_ = author_;
    copy->webpage_ = webpage_;
    copy->streamUrl_ = streamUrl_;
    copy->thumbnail_ = thumbnail_;
    copy->thumbnailUrls_ = thumbnailUrls_;
    copy->duration_ = duration_;
    copy->published_ = published_;
    copy->viewCount_ = viewCount_;
    copy->id_ = id_;
    copy->streamToken_ = streamToken_;
    copy->formatCode_ = formatCode_;
    return copy;
}

void Video::requestThumbnail()
{
    // With no thumbnail address nothing is requested, and gotThumbnail() is never emitted.
    if (thumbnailUrls_.isEmpty())
        return;
    NetworkReply *reply = sharedNetworkAccess()->get(thumbnailUrls_.first());
    connect(reply, &NetworkReply::data, this, &Video::setThumbnail);
}

void Video::setThumbnail(const QByteArray &bytes)
{
    // Bytes that are no image give a null QImage, and gotThumbnail() is emitted all the same.
    thumbnail_ = QImage::fromData(bytes);
    emit gotThumbnail();
}

// --- Drag data ---------------------------------------------------------------------------

bool VideoDragData::hasFormat(const QString &mimeType) const
{
    // Only the video type is reported, whatever the base class holds.
    return mimeType == QLatin1String(kMimeType);
}

QStringList VideoDragData::formats() const
{
    // The video type goes after the base class's own formats.
    QStringList result = QMimeData::formats();
    result.append(QLatin1String(kMimeType));
    return result;
}
