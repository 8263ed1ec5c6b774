#pragma once

#include "core/settingsfile.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <optional>

class SettingsWriter;

// The program's settings and the video cache's entries: the per-user settings file of the
// application's organisation and name ("~/.config/Tandrel Org./Tandrel.conf", Qt's INI
// format), with its copy in memory as the truth. The file is read once, on the store's
// thread; every read answers from memory on the caller's thread, and every change is written
// there later, coalesced.
//
// Why not a settings object over the whole file: Qt parses every value of it into a variant
// map (about 30 µs and 4 kB a cached video) and keeps the parsed copy for the process; a store
// of years holds a million entries. The copy in memory is instead the file's own pages,
// mapped (a copy of hundreds of megabytes would cost as much time again as the disk), with
// an index of the line of each key (about 100 bytes a key beside the line itself); a value is
// decoded when it is asked for, by Qt's rules of that format and its variant serialisation,
// so it reads exactly as a settings object would read it.
//
// What the window's first chart needs from the store is ten entries of the cache, seconds
// before an index of a million keys is built: Qt's settings code writes the keys of a section
// in order (and so does this store), so provisionalValue() finds them by a binary search of
// the mapped bytes as soon as they are mapped. The program's settings wait for the index.
//
// A write takes what other processes wrote since the last read or write (the file changed
// under its lock), puts its own changes over it, has Qt's settings code serialise the changed
// values (a settings object on a small file of their own, whose lines it takes), and writes a
// new file beside the old one, with every other line as it stood, that replaces the old one
// by a rename: a kill at any moment leaves the old file or the new one. Qt's own lock file
// keeps two processes from doing so at once. Keys keep their places; new ones go to the end
// of their section.
//
// Reads take the lock only for the copy of a few bytes; a write holds it only to take the
// changes and to put what it wrote in place, never for its disk work.
class SettingsStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsStore)

public:
    // The first call names the file (the application's organisation and name must be set by
    // then) and starts the read on the store's thread. Kept for the life of the process.
    static SettingsStore *instance();

    QString fileName() const { return fileName_; }
    // The file is in memory, its keys not yet indexed: provisionalValue() answers. False before
    // and on other threads than the store's owner's until it has told them.
    bool isOpen() const { return opened_; }
    // The first read has ended: value() answers for every key. As isOpen(), on the owner's
    // thread.
    bool isLoaded() const { return loaded_; }
    // Calls `done` once the store has loaded: at once when it has, otherwise from the event
    // loop of `context`'s thread when the read ends (not at all when `context` goes first).
    void whenLoaded(QObject *context, std::function<void()> done);

    // The value of `key`: what was set last, or what the file holds; invalid when there is
    // none. Before the first read has ended only what was set since the start.
    QVariant value(const QString &key) const;
    // As value(), and while the file's keys are being indexed what a binary search of its
    // top level finds: right for a file that Qt's settings code (or this store) wrote, and
    // otherwise maybe a miss where the index will find the key. For a cache that can fetch
    // what it misses.
    QVariant provisionalValue(const QString &key) const;
    // An invalid value removes the key. The change is written with the next write.
    void setValue(const QString &key, const QVariant &value);
    // Writes the changes from the next turn of the store's thread.
    void flush();
    // Every key that has a value; before the first read has ended, those set since the start.
    QStringList keys() const;
    // No change of `key` waits to be written.
    bool isWritten(const QString &key) const;

    // Until released, the first read waits before it starts (a store whose disk is slow).
    static void holdLoadForTesting();
    static void releaseLoadForTesting();

signals:
    void opened();
    void loaded();
    // Every change made before the write began is in the file.
    void written();
    // A write failed; its changes wait for the next one.
    void writeFailed(const QString &cause);

private:
    friend class SettingsWriter;

    // Removed keys map to nothing.
    using Changes = QHash<QString, std::optional<QVariant>>;
    // A line written by this process since the file was read, in Qt's form; empty for a
    // removed key.
    struct Written
    {
        QByteArray line;
        QString section; // the section's prefix
        QByteArray header; // its "[name]" line
    };

    SettingsStore();

    // On the store's thread (or the caller's, after the end).
    void load();
    QVariant valueOf(const QString &key, bool provisional) const;
    // On the owner's thread.
    void tell(std::atomic<bool> *state, void (SettingsStore::*signal)());
    // Writes what waits; false when there was something and it failed.
    bool write();
    void writerEnded();
    void scheduleWrite(bool now);

    QByteArray encoded(const Changes &changes, QString *error) const;
    bool readFile(SettingsFile *file, QString *error) const;
    bool writeFile(const Changes &changes, const SettingsFile &encoded, QString *error);
    void mergeWritten(const Changes &changes, const SettingsFile &encoded);

    const QString fileName_;
    mutable QReadWriteLock lock_;
    // Under lock_: the file as read, the lines written since, and the changes not yet written
    // or being written.
    SettingsFile file_;
    QHash<QString, Written> written_;
    Changes pending_;
    Changes writing_;

    QMutex writeMutex_; // one write at a time, also after the end
    SettingsFile::Stamp stamp_; // of the file as last read or written (writeMutex_)

    std::atomic<bool> opened_ {false};
    std::atomic<bool> loaded_ {false};
    std::atomic<bool> writerAlive_ {false};
    QPointer<SettingsWriter> writer_;
};
