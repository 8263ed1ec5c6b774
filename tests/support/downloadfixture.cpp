/*
 * Support for the download tests, built around a local site whose catalog supplies one short video
 * and its stream bytes. The constructor picks that entry, startSite() makes the site the HTTP
 * proxy and checks the entry, and setUp() and tearDown() bracket each test: a fresh downloads
 * directory goes into the settings, the site's faults and requests are cleared, and rows made
 * through newRow() are stopped and deleted afterwards. Videos and rows are built either bare or
 * with their stream address already resolved from the site. A shell-script transcoder can be
 * written into a temporary directory put first on PATH; it records its arguments to a file that
 * transcoderArguments() reads back. The free accessors build a row's widgets before fetching them.
 */
#include "downloadfixture.h"

#include "core/settingsstore.h"
#include "files.h"
#include "mediaprobe.h"
#include "parts.h"
#include "scopedpath.h"
#include "site/video.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace TestSupport {

namespace {
// newVideo() appends the catalog entry's id to this to make the video's webpage.
const char kWatchPage[] = "http://www.youtube.com/watch?v=";
// Relative to the stubs directory: the script prints its arguments into this file, one per line.
const char kArgumentsFile[] = "/args";

// True when mkdir succeeds or the directory is already there, so repeated calls succeed; any other
// failure gives false.
bool createTemporaryDirectory()
{
    constexpr mode_t kPrivateMode = 0700;
    const QByteArray dir = QFile::encodeName(DownloadItem::temporaryDirectory());
    // errno is read only after mkdir has failed, because || stops at a success.
    return ::mkdir(dir.constData(), kPrivateMode) == 0 || errno == EEXIST;
}

// A row makes its widgets only once it is painted or polished on its own.
DownloadItem *widgets(const DownloadItem *row)
{
    // ensureWidgets() is not const, so the const row is cast to a mutable one to call it.
    auto *made = const_cast<DownloadItem *>(row);
    made->ensureWidgets();
    return made;
}

} // namespace

DownloadFixture::DownloadFixture()
{
    // When no catalog video has every format, entry_ stays null and stream_ empty; startSite()
    // then fails on QVERIFY(entry_).
    entry_ = server_.catalog().firstWith(LocalSite::Formats::All);
    if (entry_)
        stream_ = LocalSite::streamBytes(*entry_, 0, LocalSite::streamSize(*entry_));
}

DownloadFixture::~DownloadFixture() = default;

void DownloadFixture::startSite()
{
    constexpr int kLongestDuration = 10;
    constexpr qsizetype kSmallestStream = 8192;
    // A failed QVERIFY returns from this function, so the checks after it are skipped.
    QVERIFY(server_.listen());
    // Pointing http_proxy at the local server sends the program's HTTP requests to it.
    qputenv("http_proxy", server_.proxyAddress().toUtf8());
    QVERIFY(entry_);
    QVERIFY2(entry_->duration > 0 && entry_->duration <= kLongestDuration, "a short catalog video");
    QVERIFY(stream_.size() > kSmallestStream);
}

void DownloadFixture::setUp()
{
    // QTemporaryDir fills in XXXXXX, so each test gets its own directory; replacing the pointer in
    // the next setUp() deletes the previous directory.
    downloads_ = std::make_unique<QTemporaryDir>(TestEnvironment::root() + "/downloads-XXXXXX");
    QVERIFY(downloads_->isValid());
    SettingsStore::instance()->setValue(kDownloadsLocation, downloads_->path());
    // Faults and recorded requests are cleared so one test's slow streams or failing requests do
    // not reach the next.
    server_.clearFaults();
    server_.clearRequests();
}

void DownloadFixture::tearDown()
{
    // A QPointer goes null once its row is deleted, for example by the close button's
    // deleteLater(), so only live rows are stopped and deleted.
    for (const QPointer<DownloadItem> &row : std::as_const(rows_)) {
        if (row) {
            row->stop();
            delete row.data();
        }
    }
    rows_.clear();
    QDir(DownloadItem::temporaryDirectory()).removeRecursively();
    SettingsStore::instance()->setValue(kDownloadsLocation, {});
    // Resetting deletes the stub script's directory; the next pathWithTranscoder() makes a new
    // one.
    stubs_.reset();
}

QString DownloadFixture::downloadsDir() const
{
    return downloads_->path();
}

QString DownloadFixture::mp3(const QString &name) const
{
    // For the name "song" this gives "<downloads>/song.mp3".
    return downloads_->path() + '/' + name + ".mp3";
}

bool DownloadFixture::lastsAsTheStream(const QString &path) const
{
    return lasts(path, entry_->duration);
}

void DownloadFixture::slowStreams()
{
    // At 1000 bytes a second, a stream of more than 8192 bytes, as startSite() requires, takes
    // over eight seconds to send.
    constexpr qint64 kSlowStreamBytesPerSecond = 1000;
    LocalSite::Fault slow;
    slow.bytesPerSecond = kSlowStreamBytesPerSecond;
    server_.setFault(kStreamPath, slow);
}

void DownloadFixture::failVideoInfoRequests(int times)
{
    constexpr int kUnavailableStatus = 503;
    LocalSite::Fault fault;
    fault.status = kUnavailableStatus;
    fault.body = "Service Unavailable";
    fault.times = times;
    server_.setFault(kVideoInfoPath, fault);
}

Video *DownloadFixture::newVideo(const QString &title, const LocalSite::CatalogVideo *entry) const
{
    const LocalSite::CatalogVideo *of = entry ? entry : entry_;
    auto *video = new Video;
    video->setTitle(title);
    video->setDuration(of->duration);
    video->setWebpage(QUrl(kWatchPage + of->id));
    return video;
}

Video *DownloadFixture::resolvedVideo(const QString &title)
{
    constexpr int kResolveTimeoutMs = 30000;
    Video *video = newVideo(title);
    // On timeout the video is deleted and nullptr returned, which newResolvedRow() passes on.
    QSignalSpy got(video, &Video::gotStreamUrl);
    video->resolveStreamUrl();
    if (!got.wait(kResolveTimeoutMs)) {
        delete video;
        return nullptr;
    }
    return video;
}

DownloadItem *DownloadFixture::newRow(Video *video)
{
    auto *row = new DownloadItem(video, nullptr);
    // The row is the connection's context, so the connection goes away with the row.
    QObject::connect(row, &DownloadItem::itemStateSwitched, row, [row] {
        if (row->isRunning())
            row->stop();
        else
            row->start();
    });
    QObject::connect(row, &DownloadItem::itemRemoved, row, [row] {
        row->stop();
        row->deleteLater();
    });
    // Recorded here so that tearDown() stops and deletes the row.
    rows_.append(row);
    return row;
}

DownloadItem *DownloadFixture::newRow(const QString &title, const QString &id)
{
    // Unlike newVideo(), this video has no duration or webpage.
    auto *video = new Video;
    video->setTitle(title);
    video->setId(id);
    return newRow(video);
}

DownloadItem *DownloadFixture::newResolvedRow(const QString &title)
{
    Video *video = resolvedVideo(title);
    return video ? newRow(video) : nullptr;
}

void DownloadFixture::makeTemporaryDirectory()
{
    QVERIFY(createTemporaryDirectory());
}

bool DownloadFixture::writeLeftover(DownloadItem *row, const QByteArray &bytes)
{
    QFile file(row->temporaryFileName());
    // Short-circuit order: the directory is made first, and the result is false if it cannot be
    // made, the file does not open, or fewer bytes are written.
    return createTemporaryDirectory() && file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

QString DownloadFixture::pathWithTranscoder(const QByteArray &script)
{
    if (!stubs_)
        stubs_ = std::make_unique<QTemporaryDir>(TestEnvironment::root() + "/stubs-XXXXXX");
    QFile stub(stubs_->path() + '/' + DownloadItem::transcoderProgram());
    if (!stub.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    // The for loop walks the positional parameters, leaving the last one in output; the argument
    // file's path is single-quoted in the script, and the caller's script follows.
    stub.write("#!/bin/sh\nfor output; do :; done\ndir=$(dirname \"$output\")\nprintf '%s\\n' "
               "\"$@\" > '"
               + QFile::encodeName(stubs_->path()) + kArgumentsFile + "'\n" + script);
    stub.close();
    // The owner-execute bit lets the script be run when found on PATH.
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The stubs directory comes first, so the script is found before any other transcoder on PATH.
    return stubs_->path() + ':' + qEnvironmentVariable("PATH");
}

QString DownloadFixture::pathWithCopyingTranscoder()
{
    // The loop takes the argument after -i as input and stops with one argument left, the output:
    // "-i a.tmp -y b.mp3" shifts down to "b.mp3" and copies a.tmp to it.
    return pathWithTranscoder(
        "while [ $# -gt 1 ]; do [ \"$1\" = -i ] && input=\"$2\"; shift; done\n"
        "cp \"$input\" \"$1\"\n");
}

QStringList DownloadFixture::transcoderArguments() const
{
    // Before any script is written there is no argument file, so the list is empty.
    if (!stubs_)
        return QStringList();
    // SkipEmptyParts drops the part after the final newline, and any argument that was empty.
    return QString::fromLocal8Bit(fileBytes(stubs_->path() + kArgumentsFile))
        .split('\n', Qt::SkipEmptyParts);
}

bool DownloadFixture::transcoderHasWritten() const
{
    const QFileInfoList outputs =
        QDir(downloadsDir()).entryInfoList({".*.mp3"}, QDir::Files | QDir::Hidden);
    return std::any_of(outputs.cbegin(), outputs.cend(),
                       [](const QFileInfo &output) { return output.size() > 0; });
}

void DownloadFixture::runToConversionEnd(DownloadItem *row, const QString &path)
{
    std::unique_ptr<ScopedPath> scoped;
    // The ScopedPath object lives until this function returns, through the wait below.
    if (!path.isEmpty())
        scoped = std::make_unique<ScopedPath>(path);
    row->start();
    // QTRY_VERIFY_WITH_TIMEOUT polls while processing events, and fails the test after
    // kRunTimeoutMs if the row is still running and not finished.
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished() || !row->isRunning(), kRunTimeoutMs);
}

QLabel *infoLabel(const DownloadItem *row)
{
    return part<QLabel>(widgets(row), "downloadInfoLabel");
}

QLabel *fileNameLabel(const DownloadItem *row)
{
    return part<QLabel>(widgets(row), "fileNameLabel");
}

QProgressBar *progressBar(const DownloadItem *row)
{
    return part<QProgressBar>(widgets(row), "progressBar");
}

QToolButton *stopButton(const DownloadItem *row)
{
    return part<QToolButton>(widgets(row), "stopButton");
}

QToolButton *closeButton(const DownloadItem *row)
{
    return part<QToolButton>(widgets(row), "closeButton");
}

} // namespace TestSupport
