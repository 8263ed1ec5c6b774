#pragma once

#include "core/settingskeys.h"
#include "downloads/downloaditem.h"
#include "localsite/localsite.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QLabel;
class QProgressBar;
class QToolButton;
class Video;

namespace TestSupport {

using SettingsKeys::kDownloadsLocation;
// localsite's paths of the media streams and of the video information.
inline constexpr char kStreamPath[] = "/videoplayback";
inline constexpr char kVideoInfoPath[] = "/get_video_info";
// How long a row may take to download and convert a short stream.
inline constexpr int kRunTimeoutMs = 60000;

// What the download tests share. The in-process localsite, which startSite() makes the HTTP
// proxy (tests with a server of their own leave that out), and a short video of its catalog
// with its stream. For each test function a downloads directory of its own, named in the
// settings. The rows a test made, stopped and deleted at its end, as are the rows' private
// directory and the stand-ins for the transcoder. A test class derives from it and calls
// startSite() from initTestCase(), setUp() from init() and tearDown() from cleanup().
class DownloadFixture
{
protected:
    DownloadFixture();
    ~DownloadFixture();

    DownloadFixture(const DownloadFixture &) = delete;
    DownloadFixture &operator=(const DownloadFixture &) = delete;

    void startSite();
    void setUp();
    void tearDown();

    QString downloadsDir() const;
    QString mp3(const QString &name) const;
    // Whether the media file lasts as long as the stream.
    bool lastsAsTheStream(const QString &path) const;

    // Streams slow enough that a short one takes half a minute or more: rows stay in transfer.
    void slowStreams();
    // The next `times` video-information requests fail with 503 (-1: all of them).
    void failVideoInfoRequests(int times);

    // A video of the catalog (the short one by default) as a search would give it.
    Video *newVideo(const QString &title, const LocalSite::CatalogVideo *entry = nullptr) const;
    // The short video with its stream address; nullptr when that does not come.
    Video *resolvedVideo(const QString &title);
    // A row with the manager's part played by the test: the stop button pauses a running row
    // and starts a paused one, the close button stops the row and deletes it.
    DownloadItem *newRow(Video *video);
    DownloadItem *newRow(const QString &title, const QString &id = QString());
    DownloadItem *newResolvedRow(const QString &title);

    // The rows' private directory as the program makes it.
    static void makeTemporaryDirectory();
    // A part that an earlier run left at the row's temporary name.
    [[nodiscard]] static bool writeLeftover(DownloadItem *row, const QByteArray &bytes);

    // A PATH with a stand-in for the transcoder first: a shell script in which $output is the
    // last argument and $dir its directory, and which keeps its arguments for
    // transcoderArguments(). One fixture has one stand-in at a time.
    QString pathWithTranscoder(const QByteArray &script);
    // The same with one that copies its input to its output: the MP3 file shows the bytes
    // that the temporary file held.
    QString pathWithCopyingTranscoder();
    // What the stand-in was last given, one argument an entry.
    QStringList transcoderArguments() const;
    // Whether a transcoder has written into a hidden output in the downloads directory. The
    // output is there, empty, before the row starts its transcoder, and the row looks the
    // transcoder up on PATH only then.
    bool transcoderHasWritten() const;

    // Starts the row and waits until it has converted or stopped, with `path` as PATH when
    // one is given.
    static void runToConversionEnd(DownloadItem *row, const QString &path = QString());

    LocalSite::Server server_;
    const LocalSite::CatalogVideo *entry_ = nullptr;
    QByteArray stream_;

private:
    std::unique_ptr<QTemporaryDir> downloads_;
    std::unique_ptr<QTemporaryDir> stubs_;
    QList<QPointer<DownloadItem>> rows_;
};

// The row's parts.
QLabel *infoLabel(const DownloadItem *row);
QLabel *fileNameLabel(const DownloadItem *row);
QProgressBar *progressBar(const DownloadItem *row);
QToolButton *stopButton(const DownloadItem *row);
QToolButton *closeButton(const DownloadItem *row);

} // namespace TestSupport
