#include "site/videocache.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>

#include <cstdlib>

namespace {

QPointer<VideoCache> g_cache;

} // namespace

VideoCache *VideoCache::instance()
{
    if (!g_cache)
        g_cache = new VideoCache(QCoreApplication::instance());
    return g_cache;
}

VideoCache::VideoCache(QObject *parent) : QObject(parent)
{
    // A process that ends without deleting its application object (a fuzzing run does) must
    // not tear down what a read or write of the store uses while it runs.
    static const bool waitsAtExit = std::atexit([] {
                                        if (g_cache)
                                            g_cache->thread_.waitForDone();
                                    })
        == 0;
    Q_UNUSED(waitsAtExit)
    // One thread: each write follows the first read and the write before it.
    thread_.setMaxThreadCount(1);
    thread_.start([this] { read(); });
}

VideoCache::~VideoCache()
{
    waitForThread();
    handOverUnwritten();
    settings_->sync();
}

QVariantHash VideoCache::entry(const QString &id) const
{
    if (isLoaded() && !unwritten_.contains(id) && !storeBusy())
        return settings_->value(id).toHash();
    return entries_.value(id);
}

void VideoCache::store(const QString &id, const QVariantHash &entry)
{
    // Only a feed search that ends before the start's first read can find it unread.
    if (!isLoaded())
        waitForThread();
    entries_.insert(id, entry);
    storeValue(id, entry);
}

QVariant VideoCache::setting(const QString &key) const
{
    const auto unwritten = unwritten_.constFind(key);
    if (unwritten != unwritten_.cend())
        return *unwritten;
    // Before the first read has ended, the store holds nothing that its file lacks.
    if (!isLoaded())
        return QSettings().value(key);
    if (storeBusy())
        return others_.value(key);
    const QVariant value = settings_->value(key);
    others_.insert(key, value);
    return value;
}

void VideoCache::setSetting(const QString &key, const QVariant &value)
{
    if (!isLoaded())
        waitForThread();
    others_.insert(key, value);
    storeValue(key, value);
    flush();
}

void VideoCache::storeValue(const QString &key, const QVariant &value)
{
    if (storeBusy()) {
        unwritten_.insert(key, value);
        return;
    }
    putValue(key, value);
    changed_ = true;
}

void VideoCache::putValue(const QString &key, const QVariant &value)
{
    if (value.isValid())
        settings_->setValue(key, value);
    else
        settings_->remove(key);
}

void VideoCache::flush()
{
    if (writeQueued_)
        return;
    writeQueued_ = true;
    QMetaObject::invokeMethod(this, &VideoCache::write, Qt::QueuedConnection);
}

void VideoCache::write()
{
    writeQueued_ = false;
    if (writing_) {
        writeWanted_ = true;
        return;
    }
    writeWanted_ = false;
    if (!changed_) {
        emit written();
        return;
    }
    changed_ = false;
    writing_ = true;
    thread_.start([this] {
        // A settings object writes, as it opens, what the store holds and its file does not.
        QSettings().sync();
        QMetaObject::invokeMethod(this, &VideoCache::writeEnded, Qt::QueuedConnection);
    });
}

// On the cache's thread: the first read parses the whole file; the values are copied for
// the times when the file is being written.
void VideoCache::read()
{
    auto *settings = new QSettings;
    const QStringList keys = settings->childKeys();
    QHash<QString, QVariantHash> entries;
    QVariantHash others;
    entries.reserve(keys.size());
    for (const QString &key : keys) {
        const QVariant value = settings->value(key);
        QVariantHash entry = value.toHash();
        if (!entry.isEmpty())
            entries.insert(key, std::move(entry));
        else
            others.insert(key, value);
    }
    settings->moveToThread(thread());
    load_ = {settings, std::move(entries), std::move(others)};
    QMetaObject::invokeMethod(this, &VideoCache::finishLoad, Qt::QueuedConnection);
}

void VideoCache::adoptLoad()
{
    if (isLoaded())
        return;
    settings_ = load_.settings;
    settings_->setParent(this);
    settings_->installEventFilter(this);
    lockFile_ = settings_->fileName() + QStringLiteral(".lock");
    entries_ = std::move(load_.entries);
    others_ = std::move(load_.others);
    load_ = {};
}

void VideoCache::finishLoad()
{
    adoptLoad();
    emit loaded();
}

void VideoCache::waitForThread()
{
    thread_.waitForDone();
    adoptLoad();
}

void VideoCache::handOverUnwritten()
{
    for (auto it = unwritten_.cbegin(); it != unwritten_.cend(); ++it)
        putValue(it.key(), it.value());
    changed_ = changed_ || !unwritten_.isEmpty();
    unwritten_.clear();
}

void VideoCache::writeEnded()
{
    writing_ = false;
    handOverUnwritten();
    if (writeWanted_)
        write();
    else if (!writeQueued_)
        emit written();
}

// Qt writes the file under a lock file of its own, which it removes before it lets go of the
// parsed copy: without the lock file, a read waits at most for the last steps of a write.
bool VideoCache::storeBusy() const
{
    return writing_ && QFileInfo::exists(lockFile_);
}

// The settings object would write its file in the next turn after every change; the
// entries of one listing arrive over many turns, and the file is written on the cache's
// thread.
bool VideoCache::eventFilter(QObject *watched, QEvent *event)
{
    return watched == settings_ && event->type() == QEvent::UpdateRequest;
}
