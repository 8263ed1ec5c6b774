#pragma once

#include "contentrange.h"

#include <QString>

#include <functional>
#include <memory>

class QFile;
class NameLock;

// The file a row downloads its stream into, in the private directory of the user's rows:
// which name it takes (the paths of the rows in the list are kept apart for as long as each
// row lives), its lock against other instances of the program, the checks that it is a
// plain file and still the one at its name, and the record of which stream it holds.
class TemporaryFile final
{
public:
    // `pathOf` gives the path of each "-N" suffix (0: none) in directory().
    explicit TemporaryFile(std::function<QString(int)> pathOf);
    ~TemporaryFile();

    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;

    struct Outcome
    {
        bool ok = true;
        QString reason; // the user's text when not ok
    };
    enum class Append { Done, Failed, Gone };

    // The private directory that holds the temporary files of the user's rows.
    static QString directory();
    // The path in directory() of the stream `formatCode` of the video `videoId`, for a row
    // whose usable name is `baseName`, with the "-N" suffix `suffix` (0: none).
    static QString pathFor(const QString &baseName, const QString &videoId, int formatCode,
                           int suffix);

    QString fileName() const;
    bool isOpen() const;
    // The size of the file at the name, -1 when there is none.
    qint64 size() const;

    // Makes the file the row's own before a transfer: its directory is sound, no other
    // instance of the program writes it (one that holds its lock sends the row to the next
    // free name), and nothing but a regular file stands at its name.
    Outcome claim();
    Outcome open();
    // Writes all of `data`. Gone: the open file no longer stands at its name, and nothing
    // was written.
    Append append(const QByteArray &data);
    QString errorString() const;
    // The open file is the one at its name, and still linked there.
    bool isAtItsName() const;
    Outcome truncate();
    void close();
    // The file, its record and its lock; the name stays the row's.
    void remove();
    // Gives up the lock of a file whose directory went away, so that a claim makes it anew.
    void releaseLock();

    // What identifies the stream whose start the file holds, as the record beside it says.
    ContentRange::StreamIdentity identity();
    void setIdentity(const ContentRange::StreamIdentity &identity);

private:
    QString recordName() const;

    std::function<QString(int)> pathOf_;
    int suffix_ = 0; // the "-N" of the name, 0 for none
    QFile *file_ = nullptr;
    std::unique_ptr<NameLock> lock_; // held against other instances from the first claim on
    ContentRange::StreamIdentity identity_;
    bool identityRead_ = false;
};
