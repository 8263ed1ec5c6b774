#pragma once

#include <QObject>
#include <QString>
#include <QVariantHash>

class QSettings;

// The video cache's entries in the per-user settings store, read and written through one
// settings object that lives as long as the application. While it lives, Qt keeps the
// store's file parsed once for the whole process, and every other settings object shares
// that copy: an entry stored here is seen by all of them at once, and what they write is
// seen here. The file is rewritten whole at every write, so stored entries reach it only
// when the caller says that its entries are complete (or another settings object writes,
// or the application ends).
class VideoCache final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoCache)

public:
    static VideoCache *instance();

    // The entry under `id`; empty when there is none or it is no hash.
    QVariantHash entry(const QString &id) const;
    void store(const QString &id, const QVariantHash &entry);
    // Writes the stored entries to the file in the next turn of the event loop.
    void flush();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit VideoCache(QObject *parent);
    void write();

    QSettings *settings_ = nullptr;
    bool writeQueued_ = false;
};
