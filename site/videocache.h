#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariantHash>

class QSettings;

// The video cache's entries in the per-user settings store. While one settings object of the
// store lives, Qt keeps its file parsed once for the whole process, and every settings object
// of that file shares the copy behind one lock; the cache keeps one for the life of the
// application, so that the program's other settings objects never read the file again.
//
// With many thousands of entries, the first read of the file and every write of it take
// seconds, and the lock is held all the while: both run on a thread of the cache's own. The
// window's thread never waits for them. Until the first read has ended the cache is not
// loaded; while the file is written the cache answers from its own copy of the entries, and
// entries stored meanwhile wait for the next write. Otherwise it reads the store itself, which
// stays the truth for what other settings objects change.
//
// A settings object made while the store holds changes that its file lacks writes the whole
// file as it opens, one that was changed writes it as it goes, and any of them waits for a
// write that runs: the program's own settings ("downloadsLocation") are read and set through
// the cache, which keeps a copy of them as it does of the entries.
class VideoCache final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoCache)

public:
    static VideoCache *instance();
    // Writes what is still unwritten before it goes.
    ~VideoCache() override;

    // The store's first read has ended.
    bool isLoaded() const { return settings_ != nullptr; }
    // The entry under `id`; empty when there is none or it is no hash.
    QVariantHash entry(const QString &id) const;
    // Every settings object of the process sees the entry at once, unless the file is being
    // written; then it joins the store when the write has ended. Waits for the first read
    // when that has not ended yet.
    void store(const QString &id, const QVariantHash &entry);
    // Writes the stored entries to the file, on the cache's thread, from the next turn of
    // the event loop.
    void flush();
    // A setting of the program's beside the entries, as set last; invalid when there is none.
    QVariant setting(const QString &key) const;
    // Sets it as store() stores an entry, and flushes; an invalid value removes it.
    void setSetting(const QString &key, const QVariant &value);

signals:
    void loaded();
    // The entries stored before the last flush are in the file.
    void written();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the first read hands over to the window's thread.
    struct Load
    {
        QSettings *settings = nullptr;
        QHash<QString, QVariantHash> entries;
        QVariantHash others;
    };

    explicit VideoCache(QObject *parent);
    void read();
    void adoptLoad();
    void finishLoad();
    // Waits for the first read and the write that runs.
    void waitForThread();
    void write();
    void writeEnded();
    void storeValue(const QString &key, const QVariant &value);
    void putValue(const QString &key, const QVariant &value);
    void handOverUnwritten();
    bool storeBusy() const;

    QThreadPool thread_; // the cache's thread
    Load load_; // filled on the cache's thread, taken on the window's
    QSettings *settings_ = nullptr;
    QString lockFile_;
    QHash<QString, QVariantHash> entries_; // the store's entries, for the times of a write
    mutable QVariantHash others_; // the store's other values as last read, for a write's times
    QVariantHash unwritten_; // entries and settings stored while the file was being written
    bool changed_ = false; // the store holds entries that its file may lack
    bool writeQueued_ = false;
    bool writing_ = false;
    bool writeWanted_ = false; // by a flush during the write
};
