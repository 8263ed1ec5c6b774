#pragma once

#include <QByteArray>
#include <QList>
#include <QXmlStreamReader>

class Video;

// Reads the body of one feed reply of the site (a feed of entries, or a single entry)
// into new Video records. Whoever takes the list owns the records.
class GDataFeedReader : public QXmlStreamReader
{
public:
    GDataFeedReader() = default;

    // True when the whole body was read without an XML error; the entries read before
    // an error stay in the list.
    bool read(const QByteArray &data);
    QList<Video *> getVideos() const { return videos_; }

    // Reads one entry; the parser stands just after the entry's start tag.
    void readEntry();

private:
    // Moves on to the next start tag before the end tag of `element`; false at that end tag
    // or at the end of the data.
    bool readNextStartWithin(QLatin1String element);
    void readAuthor(Video *video);
    void readMediaGroup(Video *video);

    QList<Video *> videos_;
};
