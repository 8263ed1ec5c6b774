#pragma once

#include <QObject>
#include <QString>

// The owner of the download list. The size and time texts need no manager object.
class DownloadManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadManager)

public:
    static QString formatSize(qint64 bytes);
    static QString formatTime(double seconds);
};
