/*
 * Keeps the settings store. A mapped copy of the INI file answers reads under lock_, while
 * setValue() collects changes in pending_. A write is queued to the SettingsWriter on the store's
 * thread, or runs at once after that thread has ended. It moves the changes to writing_, has a
 * QSettings on a temporary file encode them, and splices the encoded lines into the current file's
 * bytes through a QSaveFile under a QLockFile. load() publishes the mapped file before indexing it
 * and announces each stage on this object's thread, while writeMutex_ keeps load() and write()
 * apart and guards stamp_.
 */
#include "core/settingsstore.h"

#include "core/settingswriter.h"
#include "core/workerthreads.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QWaitCondition>

#include <algorithm>

namespace {

// Another process of the program writes the same store for as long as a write takes.
constexpr int kLockWaitMs = 30000;

// While g_held is true, load() waits on g_released before it maps the file;
// releaseLoadForTesting() clears the flag and wakes every waiter.
QMutex g_holdMutex;
QWaitCondition g_released;
bool g_held = false;

// The path is the generic config location, then the organisation, with a fixed name when it is
// unset. When an application name is set, it becomes a file in a folder of that organisation; e.g.
// "Org" and "App" give "<config>/Org/App.conf". Without an application name it is
// "<config>/Org.conf".
QString storeFileName()
{
    QString organisation = QCoreApplication::organizationName();
    if (organisation.isEmpty())
        organisation = QStringLiteral("Unknown Organization");
    const QString application = QCoreApplication::applicationName();
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1Char('/') + organisation;
    if (application.isEmpty())
        return base + QStringLiteral(".conf");
    return base + QLatin1Char('/') + application + QStringLiteral(".conf");
}

// LockFailedError here means that kLockWaitMs ran out while another process held the lock.
QString lockError(const QLockFile &lock, const QString &path)
{
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return QStringLiteral("%1 is held by another process").arg(path);
    case QLockFile::PermissionError:
        return QStringLiteral("cannot create %1: permission denied").arg(path);
    default:
        return QStringLiteral("cannot create %1").arg(path);
    }
}

// A piece of the new file: `drop` bytes of the old one from `at` are left out, `insert` goes
// in their place.
struct Splice
{
    // An insertion alone has drop 0; a removal has an empty insert.
    qint64 at = 0;
    qint64 drop = 0;
    QByteArray insert;
};

// Lines sliced out of a SettingsFile come without their break, so each gets exactly one before
// being concatenated.
QByteArray withNewline(QByteArrayView line)
{
    QByteArray text = line.toByteArray();
    if (!text.endsWith('\n'))
        text += '\n';
    return text;
}

} // namespace

SettingsStore *SettingsStore::instance()
{
    // A function-local static is built once, even under concurrent first calls, and is never
    // deleted.
    static SettingsStore *const store = new SettingsStore;
    return store;
}

// Without a store thread the file is read here, synchronously, and no writer exists. Otherwise the
// writer is adopted by that thread and its load is queued to run there.
SettingsStore::SettingsStore() : fileName_(storeFileName())
{
    WorkerThreads *threads = WorkerThreads::instance();
    if (!threads->thread(WorkerThreads::Thread::Store)) {
        load();
        return;
    }
    auto *writer = new SettingsWriter(this);
    writer_ = writer;
    // This is set before any write can be scheduled, so scheduleWrite() queues to the writer
    // rather than writing on the caller's thread.
    writerAlive_ = true;
    threads->adopt(WorkerThreads::Thread::Store, writer);
    QMetaObject::invokeMethod(writer, &SettingsWriter::load, Qt::QueuedConnection);
}

void SettingsStore::tell(std::atomic<bool> *state, void (SettingsStore::*signal)())
{
    // The flag is set and the signal emitted in one queued call on this object's thread. On that
    // thread, whenLoaded() therefore either sees loaded_ true or connects before loaded() is
    // emitted.
    QMetaObject::invokeMethod(
        this,
        [this, state, signal] {
            *state = true;
            emit(this->*signal)();
        },
        Qt::QueuedConnection);
}

void SettingsStore::whenLoaded(QObject *context, std::function<void()> done)
{
    if (loaded_) {
        done();
        return;
    }
    connect(this, &SettingsStore::loaded, context, std::move(done), Qt::SingleShotConnection);
}

QVariant SettingsStore::value(const QString &key) const
{
    return valueOf(key, false);
}

QVariant SettingsStore::provisionalValue(const QString &key) const
{
    return valueOf(key, true);
}

// Lookup runs newest first: pending_, writing_, then written_ (lines this process wrote since the
// file was read), then the index or, when provisional, the binary search. A removal in either
// change map returns invalid at once. Only the bytes are taken under the read lock; decoding runs
// after it is released.
QVariant SettingsStore::valueOf(const QString &key, bool provisional) const
{
    QByteArray bytes;
    std::shared_ptr<const void> kept;
    QByteArrayView text;
    {
        QReadLocker locker(&lock_);
        for (const Changes *changes : {&pending_, &writing_}) {
            const auto change = changes->constFind(key);
            if (change != changes->cend())
                return change->value_or(QVariant());
        }
        const auto written = written_.constFind(key);
        std::optional<SettingsFile::Line> line;
        if (written != written_.cend()) {
            // A removed key has an empty written line. text stays empty, so the key reads invalid
            // and does not fall through to the file's older line.
            bytes = written->line;
            text = QByteArrayView(bytes).chopped(bytes.endsWith('\n') ? 1 : 0);
        } else if (file_.isIndexed()) {
            const auto found = file_.lines().constFind(key);
            if (found != file_.lines().cend())
                line = *found;
        } else if (provisional) {
            line = file_.findInOrder(key);
        }
        if (line) {
            // Kept, not copied: a later read of the file replaces it without touching these.
            kept = file_.keepBytes();
            text = file_.bytes().sliced(line->offset, line->length);
        }
    }
    if (text.isEmpty())
        return {};
    return SettingsFile::valueOf(text);
}

void SettingsStore::setValue(const QString &key, const QVariant &value)
{
    {
        QWriteLocker locker(&lock_);
        // An invalid value becomes nullopt, meaning removal. A later call for the same key
        // replaces the earlier change, so only the last one is written.
        pending_.insert(key, value.isValid() ? std::optional<QVariant>(value) : std::nullopt);
    }
    scheduleWrite(false);
}

void SettingsStore::flush()
{
    scheduleWrite(true);
}

// Layers are applied oldest first, each overriding the one before. E.g. a key in the file, removed
// in writing_ and set again in pending_ ends up present.
QStringList SettingsStore::keys() const
{
    QReadLocker locker(&lock_);
    QSet<QString> keys;
    for (auto it = file_.lines().cbegin(); it != file_.lines().cend(); ++it)
        keys.insert(it.key());
    for (auto it = written_.cbegin(); it != written_.cend(); ++it) {
        if (it->line.isEmpty())
            keys.remove(it.key());
        else
            keys.insert(it.key());
    }
    for (const Changes *changes : {&writing_, &pending_}) {
        for (auto it = changes->cbegin(); it != changes->cend(); ++it) {
            if (it.value())
                keys.insert(it.key());
            else
                keys.remove(it.key());
        }
    }
    return keys.values();
}

bool SettingsStore::isWritten(const QString &key) const
{
    QReadLocker locker(&lock_);
    return !pending_.contains(key) && !writing_.contains(key);
}

// now picks SettingsWriter::flush over changed. After writerEnded(), write() runs synchronously on
// the calling thread.
void SettingsStore::scheduleWrite(bool now)
{
    if (writerAlive_) {
        QMetaObject::invokeMethod(writer_.data(),
                                  now ? &SettingsWriter::flush : &SettingsWriter::changed,
                                  Qt::QueuedConnection);
        return;
    }
    // The store's thread has ended: nobody writes later.
    write();
}

void SettingsStore::holdLoadForTesting()
{
    QMutexLocker locker(&g_holdMutex);
    g_held = true;
}

void SettingsStore::releaseLoadForTesting()
{
    QMutexLocker locker(&g_holdMutex);
    g_held = false;
    g_released.wakeAll();
}

void SettingsStore::load()
{
    {
        QMutexLocker locker(&g_holdMutex);
        // The loop re-checks g_held after each wakeup, including a spurious one.
        while (g_held)
            g_released.wait(&g_holdMutex);
    }
    // This is held for the whole read, so a write cannot merge against a half-loaded file_ or
    // stamp_.
    QMutexLocker writing(&writeMutex_);
    SettingsFile file;
    QString error;
    // On failure `file` stays empty. The store still opens and loads, holding only what is set in
    // memory.
    if (!SettingsFile::map(fileName_, &file, &error))
        qWarning() << "Settings not read:" << fileName_ << error;
    // The stamp comes from the mapped descriptor, so a replacement after mapping shows in write()
    // as a stamp mismatch.
    stamp_ = file.stamp();
    {
        QWriteLocker locker(&lock_);
        // The unindexed file is published first, so provisionalValue() can binary-search it while
        // index() runs.
        file_ = file;
    }
    // Told on the owner's thread, where isOpen(), isLoaded() and whenLoaded() look.
    tell(&opened_, &SettingsStore::opened);
    // Indexing runs on the local copy without lock_, so reads are not blocked meanwhile.
    file.index();
    {
        QWriteLocker locker(&lock_);
        std::swap(file_, file);
    }
    tell(&loaded_, &SettingsStore::loaded);
}

bool SettingsStore::readFile(SettingsFile *file, QString *error) const
{
    if (!SettingsFile::map(fileName_, file, error))
        return false;
    file->index();
    return true;
}

bool SettingsStore::write()
{
    QMutexLocker writing(&writeMutex_);
    Changes changes;
    {
        QWriteLocker locker(&lock_);
        // With nothing pending, every change made before this call is already in the file, so
        // written() is still emitted.
        if (pending_.isEmpty()) {
            locker.unlock();
            emit written();
            return true;
        }
        // The changes move to writing_ so reads still see them, while new setValue() calls fill a
        // fresh pending_.
        writing_ = std::exchange(pending_, {});
        changes = writing_;
    }

    QString error;
    bool ok = false;
    // Encoding happens before the file lock is taken, so the lock covers only the merge and the
    // replace.
    const SettingsFile encodedFile(encoded(changes, &error));
    QLockFile lock(fileName_ + QStringLiteral(".lock"));
    if (!error.isEmpty()) {
        // Qt's settings code could not serialise the values.
    } else if (!QDir().mkpath(QFileInfo(fileName_).absolutePath())) {
        error =
            QStringLiteral("cannot create the folder %1").arg(QFileInfo(fileName_).absolutePath());
    } else if (!lock.tryLock(kLockWaitMs)) {
        error = lockError(lock, lock.fileName());
    } else {
        // What another process wrote since; a file that is gone or is no file leaves the copy
        // in memory as the whole store.
        if (!(SettingsFile::stampOf(fileName_) == stamp_) && QFileInfo(fileName_).isFile()) {
            SettingsFile fresh;
            // If reading fails, error is set, the write is skipped and the changes go back to
            // pending_.
            if (readFile(&fresh, &error)) {
                stamp_ = fresh.stamp();
                QWriteLocker locker(&lock_);
                std::swap(file_, fresh);
                written_.clear();
            }
        }
        if (error.isEmpty())
            ok = writeFile(changes, encodedFile, &error);
        // Nobody else replaces the file while this process holds the lock.
        if (ok)
            stamp_ = SettingsFile::stampOf(fileName_);
    }

    {
        QWriteLocker locker(&lock_);
        if (ok) {
            // From now on, written_ answers for these keys until the next re-read.
            mergeWritten(changes, encodedFile);
        } else {
            // A change set while this write ran is newer and stays; only keys not set again go
            // back to pending_.
            for (auto it = writing_.cbegin(); it != writing_.cend(); ++it) {
                if (!pending_.contains(it.key()))
                    pending_.insert(it.key(), it.value());
            }
        }
        writing_.clear();
    }
    if (!ok) {
        qWarning() << "Settings not written:" << fileName_ << error;
        emit writeFailed(error);
        return false;
    }
    emit written();
    return true;
}

// The changed values as Qt's settings code writes them, in a file of their own.
QByteArray SettingsStore::encoded(const Changes &changes, QString *error) const
{
    // The temporary file is closed first so QSettings can open it by name. It is removed when
    // `temporary` goes out of scope.
    QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/tandrel-settings-XXXXXX.conf"));
    if (!temporary.open()) {
        *error = QStringLiteral("cannot serialise the settings: %1").arg(temporary.errorString());
        return {};
    }
    temporary.close();
    {
        QSettings settings(temporary.fileName(), QSettings::IniFormat);
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            // Removals get no line here. A key missing from the encoded file is treated as removed
            // in writeFile() and mergeWritten().
            if (it.value())
                settings.setValue(it.key(), *it.value());
        }
        // sync() puts the lines on disk before they are read back below.
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            *error =
                QStringLiteral("cannot serialise the settings in %1").arg(temporary.fileName());
            return {};
        }
    }
    QFile in(temporary.fileName());
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot serialise the settings: %1").arg(in.errorString());
        return {};
    }
    return in.readAll();
}

// Builds the new file as the old bytes plus splices. A key already in the file has its line
// replaced, or dropped when removed; new keys go at their section's end, or at their sorted place
// in an ordered top level. Sections the file lacks are appended with their header.
bool SettingsStore::writeFile(const Changes &changes, const SettingsFile &encoded, QString *error)
{
    const QByteArrayView bytes = file_.bytes();
    QList<Splice> splices;
    // New keys by the section they go to, in the order of the encoded file.
    QHash<QString, QByteArray> added;
    QHash<QString, QByteArray> addedHeaders;
    QStringList addedOrder;
    QStringList addedTopKeys;
    QHash<QString, QByteArray> addedTopLines;

    // For a key not in the file, empty text does nothing. Other text is grouped by section in
    // first-seen order, and the section's header is kept in case the file lacks it.
    const auto place = [&](const QString &key, const QByteArray &text, const QString &section,
                           const QByteArray &header) {
        const auto old = file_.lines().constFind(key);
        if (old != file_.lines().cend()) {
            splices.append({old->offset, SettingsFile::withBreak(bytes, *old).size(), text});
            return;
        }
        if (text.isEmpty())
            return;
        if (!added.contains(section)) {
            addedOrder.append(section);
            addedHeaders.insert(section, header);
        }
        added[section] += text;
        if (section.isEmpty()) {
            addedTopKeys.append(key);
            addedTopLines.insert(key, text);
        }
    };

    // Earlier duplicates are dropped, so only the line that the index reads stays.
    for (const SettingsFile::Line &line : file_.shadowed())
        splices.append({line.offset, SettingsFile::withBreak(bytes, line).size(), {}});
    // file_ is not re-read after this process's own writes, so lines it wrote before must be
    // applied again. A key that this write changes again is left to the loop below.
    for (auto it = written_.cbegin(); it != written_.cend(); ++it) {
        if (!changes.contains(it.key()))
            place(it.key(), it->line, it->section, it->header);
    }
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const auto line = encoded.lines().constFind(it.key());
        // A removed key, or one the encoded file lacks, is placed with empty text. This only takes
        // out an existing line.
        if (!it.value() || line == encoded.lines().cend()) {
            place(it.key(), {}, {}, {});
            continue;
        }
        const SettingsFile::Section &section = encoded.sections().at(line->section);
        place(it.key(),
              withNewline(QByteArrayView(encoded.bytes()).sliced(line->offset, line->length)),
              section.prefix, section.header);
    }

    QByteArray appended;
    // New keys of the top level of an ordered file go where Qt's settings code would put them.
    if (file_.isOrdered() && file_.sections().first().present && added.contains(QString())) {
        // Sorting the keys gives splices at one insertion point in key order, which the stable
        // sort keeps. E.g. "b" and "a" both before "c" come out "a", "b".
        addedTopKeys.sort();
        for (const QString &key : std::as_const(addedTopKeys)) {
            const qint64 at = file_.insertionPoint(key);
            // A break is prefixed when the byte before the point is not one, e.g. when the last
            // line lacks its break.
            const bool broken = at == 0 || bytes.at(at - 1) == '\n';
            splices.append(
                {at, 0, (broken ? QByteArray() : QByteArray("\n")) + addedTopLines.value(key)});
        }
        added.remove(QString());
        addedOrder.removeAll(QString());
    }
    for (const QString &section : std::as_const(addedOrder)) {
        const int index = file_.sectionOf(section);
        if (index >= 0 && file_.sections().at(index).present) {
            const qint64 end = file_.sections().at(index).end;
            const bool broken = end == 0 || bytes.at(end - 1) == '\n';
            splices.append(
                {end, 0, (broken ? QByteArray() : QByteArray("\n")) + added.value(section)});
            continue;
        }
        // A blank line separates each appended section from what precedes it, except at the very
        // start of an empty output.
        if (!(bytes.isEmpty() && appended.isEmpty()))
            appended += '\n';
        appended += withNewline(addedHeaders.value(section)) + added.value(section);
    }
    // Lines that go in before the line that a replacement or a removal takes out.
    std::stable_sort(splices.begin(), splices.end(), [](const Splice &a, const Splice &b) {
        // The sort is stable, so equal splices keep the order they were appended in.
        return a.at < b.at || (a.at == b.at && a.drop < b.drop);
    });

    // QSaveFile writes a temporary file beside the target and renames it over the target only on
    // commit().
    QSaveFile out(fileName_);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    qint64 cursor = 0;
    bool ok = true;
    for (const Splice &splice : std::as_const(splices)) {
        if (splice.at > cursor)
            ok = ok && out.write(bytes.constData() + cursor, splice.at - cursor) >= 0;
        ok = ok && out.write(splice.insert) >= 0;
        // The cursor never moves back, so bytes that an earlier drop skipped are not copied again.
        cursor = std::max(cursor, splice.at + splice.drop);
    }
    if (cursor < bytes.size())
        ok = ok && out.write(bytes.constData() + cursor, bytes.size() - cursor) >= 0;
    // Appended sections must start on a line of their own after old content that lacks a final
    // break.
    if (!appended.isEmpty() && !bytes.isEmpty() && !bytes.endsWith('\n'))
        ok = ok && out.write("\n", 1) >= 0;
    ok = ok && out.write(appended) >= 0;
    // cancelWriting() discards the temporary file, so the old file stays as it was.
    if (!ok || !out.commit()) {
        *error = out.errorString();
        out.cancelWriting();
        return false;
    }
    return true;
}

// Records each written key's exact line and section, so later reads and the next writeFile() use
// it without re-reading the file. Removals record an empty line.
void SettingsStore::mergeWritten(const Changes &changes, const SettingsFile &encoded)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const auto line = encoded.lines().constFind(it.key());
        if (!it.value() || line == encoded.lines().cend()) {
            written_.insert(it.key(), {});
            continue;
        }
        const SettingsFile::Section &section = encoded.sections().at(line->section);
        written_.insert(
            it.key(),
            {withNewline(QByteArrayView(encoded.bytes()).sliced(line->offset, line->length)),
             section.prefix, section.header});
    }
}

// After this, writes run on their caller's thread; writeMutex_ still keeps them one at a time.
void SettingsStore::writerEnded()
{
    writerAlive_ = false;
}
