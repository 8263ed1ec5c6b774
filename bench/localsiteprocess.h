#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>

// tandrel-localsite run as a process of its own with a catalog of its own, so that the
// server's work does not share the event loop that is measured, and curl can reach it
// while the benchmark waits.
class LocalSiteProcess final
{
public:
    LocalSiteProcess() = default;
    ~LocalSiteProcess();

    LocalSiteProcess(const LocalSiteProcess &) = delete;
    LocalSiteProcess &operator=(const LocalSiteProcess &) = delete;

    // A catalog entry for `id` whose stream is at least `streamBytes` long.
    static QJsonObject catalogVideo(const QString &id, const QString &title, qint64 streamBytes);
    // The length of the stream of a video that lasts `seconds`.
    static qint64 streamBytes(int seconds);

    // Starts `program` (empty: the one built beside the benchmark) with `video` as its
    // catalog, files in `workDir`; false with `error` set when it does not come up.
    bool start(const QString &program, const QJsonObject &video, const QString &workDir,
               QString *error);
    // The same with the catalog `videos`.
    bool start(const QString &program, const QJsonArray &videos, const QString &workDir,
               QString *error);
    // "http://127.0.0.1:PORT" once started.
    QString proxy() const { return proxy_; }

private:
    QProcess process_;
    QString proxy_;
};
