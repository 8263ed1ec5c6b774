#include "site/videocache.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QSettings>

VideoCache *VideoCache::instance()
{
    static QPointer<VideoCache> cache;
    if (!cache)
        cache = new VideoCache(QCoreApplication::instance());
    return cache;
}

VideoCache::VideoCache(QObject *parent) : QObject(parent), settings_(new QSettings(this))
{
    settings_->installEventFilter(this);
}

QVariantHash VideoCache::entry(const QString &id) const
{
    return settings_->value(id).toHash();
}

void VideoCache::store(const QString &id, const QVariantHash &entry)
{
    settings_->setValue(id, entry);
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
    settings_->sync();
}

// The settings object would write its file in the next turn after every change; the
// entries of one listing arrive over many turns.
bool VideoCache::eventFilter(QObject *watched, QEvent *event)
{
    return watched == settings_ && event->type() == QEvent::UpdateRequest;
}
