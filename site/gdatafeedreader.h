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
    // The most entries one feed request may ask for.
    static constexpr int kMaxEntriesPerRequest = 50;

    // Reads at most `maxEntries` entries: the request asked for no more, and an answer with
    // many more would only cost time and memory.
    explicit GDataFeedReader(int maxEntries = kMaxEntriesPerRequest) : maxEntries_(maxEntries) { }

    // True when the body was read without an XML error up to its end or its last entry
    // wanted; the entries read before an error stay in the list. A body with a document
    // type is refused: the feed has none, and its entities could make a small body expand
    // to gigabytes.
    bool read(const QByteArray &data);
    QList<Video *> getVideos() const { return videos_; }

    // Reads one entry; the parser stands just after the entry's start tag.
    void readEntry();

private:
    // Reads the next token, keeping count of the elements the parser stands in.
    void readToken();
    // Moves on to the next start tag inside the element at depth `level`; false at its end
    // tag or at the end of the data.
    bool readNextStartWithin(int level);
    void readAuthor(Video *video);
    void readMediaGroup(Video *video);
    bool isFull() const { return videos_.size() >= maxEntries_; }
    // The text of the element, also of the elements inside it (a "<b>" in a title).
    QString elementText();

    int maxEntries_;
    int depth_ = 0; // elements the parser stands in, one whose start tag it just read included
    QList<Video *> videos_;
};
