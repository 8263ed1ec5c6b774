#include "downloaditem.h"

#include "contentrange.h"
#include "downloadfiles.h"
#include "downloadmanager.h"
#include "net/sharednetworkmanager.h"
#include "net/urlrules.h"
#include "site/settingskeys.h"
#include "site/video.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPalette>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using ContentRange::rangeStart;
using ContentRange::rangeTotal;
using ContentRange::unsatisfiedRangeSize;
using ContentRange::withOffset;
using DownloadFiles::checkPrivateDirectory;
using DownloadFiles::ensurePrivateDirectory;
using DownloadFiles::isUsableName;
using DownloadFiles::Move;
using DownloadFiles::moveWithoutReplacing;
using DownloadFiles::mp3PathsInUse;
using DownloadFiles::notRegularFile;
using DownloadFiles::plainFileOrNothing;
using DownloadFiles::present;
using DownloadFiles::randomName;
using DownloadFiles::sanitised;
using DownloadFiles::shortened;
using DownloadFiles::temporaryPathsInUse;
using DownloadFiles::utf8Size;

namespace {

constexpr qint64 kProgressIntervalMs = 199;
constexpr qint64 kReadBufferSize = 1024 * 1024;
// The stream reaches the file in writes of at least this size, since few large writes cost
// less than many small ones. It stays below the read buffer's size: a reply whose buffer
// is full reads nothing more from the network, and would wait for the row for ever.
constexpr qint64 kMinWriteBytes = 512 * 1024;
static_assert(kMinWriteBytes < kReadBufferSize, "a write must not wait for a full buffer");
// What a slow stream has brought waits no longer than this before it is written.
constexpr qint64 kMaxWriteDelayMs = 200;
constexpr int kMaxRestarts = 1;
constexpr int kMaxFruitlessRequests = 3;
constexpr int kStallTimeoutMs = 30000;
constexpr int kHttpOk = 200;
constexpr int kHttpPartialContent = 206;
constexpr int kHttpRangeNotSatisfiable = 416;

const char kConverting[] = "Converting...";
const char kCompleted[] = "Completed";
const char kMp3Ending[] = ".mp3";
const char kLockEnding[] = ".lock";
// QLockFile puts a lock of its own beside a stale lock while it removes it.
const char kLongestLockEnding[] = ".lock.rmlock";

qint64 g_clockSkewMs = 0;
int g_stallTimeoutMs = kStallTimeoutMs;

QString buttonSheet(const char *image)
{
    return QStringLiteral("margin: 0;padding: 0;border: 0;background-color: transparent;"
                          "color: transparent;background-image: url(:/images/%1_normal.png) "
                          "none center center;}QToolButton::hover {        background-image: "
                          "url(:/images/%1_hover.png) none center center;}QToolButton::pressed{"
                          "        background-image: url(:/images/%1_pressed.png) none center "
                          "center;")
        .arg(QLatin1String(image));
}

QString absolutePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

} // namespace

DownloadItem::DownloadItem(Video *video, QAbstractButton *downloadButton, QWidget *parent)
    : QWidget(parent), video_(video), name_(video->title()), downloadButton_(downloadButton)
{
    setupUi(this);
    progressBar->setTextVisible(true);

    name_ = sanitised(name_);
    if (!isUsableName(name_))
        name_ = sanitised(video_->id());
    if (!isUsableName(name_))
        name_ = QStringLiteral("video");
    baseName_ = name_;
    name_ = mp3Name(0);

    while (temporaryPathsInUse().contains(temporaryPath(temporarySuffix_)))
        ++temporarySuffix_;
    temporaryPathsInUse().insert(temporaryPath(temporarySuffix_));
    outputFile_ = new QFile(temporaryPath(temporarySuffix_));
    stallTimer_ = new QTimer(this);
    stallTimer_->setSingleShot(true);
    connect(stallTimer_, &QTimer::timeout, this, &DownloadItem::stalled);

    QPalette palette = downloadInfoLabel->palette();
    palette.setBrush(QPalette::Text, QBrush(Qt::darkGray));
    downloadInfoLabel->setPalette(palette);

    chooseMp3Name(false);
    showFileName();

    connect(closeButton, &QToolButton::clicked, this, &DownloadItem::removeItem);
    connect(stopButton, &QToolButton::clicked, this, &DownloadItem::switchItemState);
}

DownloadItem::~DownloadItem()
{
    temporaryPathsInUse().remove(outputFile_->fileName());
    mp3PathsInUse().remove(claimedMp3_);
    delete outputFile_;
    delete lock_;
    delete video_;
    if (reply_)
        reply_->deleteLater();
}

QString DownloadItem::transcoderProgram()
{
#ifdef Q_OS_WIN
    return QStringLiteral("ffmpeg.exe");
#else
    return QStringLiteral("ffmpeg");
#endif
}

QString DownloadItem::temporaryDirectory()
{
#ifdef Q_OS_UNIX
    return QDir::tempPath() + QStringLiteral("/tandrel-%1").arg(::geteuid());
#else
    return QDir::tempPath() + QStringLiteral("/Tandrel");
#endif
}

void DownloadItem::advanceClockForTesting(qint64 msecs)
{
    g_clockSkewMs += msecs;
}

void DownloadItem::setStallTimeoutForTesting(int msecs)
{
    g_stallTimeoutMs = msecs > 0 ? msecs : kStallTimeoutMs;
}

QString DownloadItem::temporaryFileName() const
{
    return outputFile_->fileName();
}

QString DownloadItem::infoText() const
{
    return downloadInfoLabel->text();
}

bool DownloadItem::downloading() const
{
    return progressBar->value() != 100;
}

qint64 DownloadItem::bytesTotal() const
{
    return contentLength();
}

double DownloadItem::currentSpeed() const
{
    if (!downloading())
        return -1;
    const qint64 msecs = downloadTime_.isValid() ? downloadTime_.elapsed() : 0;
    return bytesReceived_ * 1000.0 / qMax<qint64>(msecs, 1);
}

double DownloadItem::remainingTime() const
{
    if (!downloading())
        return -1;
    const double speed = currentSpeed();
    const qint64 remaining = withOffset(contentLength(), resumeOffset_) - bytesReceived_;
    qint64 seconds = speed > 0 ? qint64(remaining / speed) : 0;
    if (seconds == 0)
        seconds = 1;
    return seconds;
}

void DownloadItem::start()
{
    if (running_)
        return;
    if (transcoding_) {
        running_ = true;
        stopButton->setStyleSheet(buttonSheet("stop"));
        transcode();
        return;
    }
    qDebug() << "start item: " << name_;
    downloadInfoLabel->setText(tr("Connecting..."));
    stopButton->setStyleSheet(buttonSheet("pause"));
    running_ = true;
    downloadOk_ = false;
    transcoding_ = false;
    redirects_ = 0;
    restarts_ = 0;
    streamSize_ = -1;
    reasking_ = false;
    fruitless_ = 0;
    QString reason;
    if (!claimTemporaryFile(&reason)) {
        failOpening(reason);
        return;
    }
    request(video_->streamUrl());
}

void DownloadItem::stop()
{
    if (!running_)
        return;
    stallTimer_->stop();
    // What has arrived belongs in the file; a removed row's file is not made again.
    if (outputFile_->isOpen()) {
        saveArrivedBytes();
        if (!running_)
            return;
    }
    // Closed while paused, the file is looked up again by its name when the row starts: one
    // deleted meanwhile is fetched anew instead of written into unseen.
    if (outputFile_->isOpen())
        outputFile_->close();
    downloadInfoLabel->setText(tr("Paused"));
    const quint64 expectedSize = quint64(withOffset(contentLength(), resumeOffset_));
    qDebug() << "stoped item: " << name_ << " size: " << expectedSize;
    setUpdatesEnabled(false);
    stopButton->setStyleSheet(buttonSheet("resume"));
    setUpdatesEnabled(true);
    running_ = false;
    if (transcoding_ && !finished_) {
        qDebug() << "close process";
        if (process_)
            process_->close();
        removeTranscodeOutput();
    } else if (reply_) {
        reply_->abort();
    }
}

void DownloadItem::request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    const qint64 partialSize = temporarySize();
    if (partialSize >= 0) {
        resumeOffset_ = partialSize;
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeOffset_) + '-');
        qDebug() << "Requesting from " << resumeOffset_;
    } else {
        resumeOffset_ = 0;
    }
    body_ = Body::Unknown;
    rangeComplete_ = false;
    replyWritten_ = 0;
    restartPending_ = false;
    lastWrite_.invalidate();

    QNetworkReply *previous = reply_;
    reply_ = sharedNetworkManager()->get(request);
    // Bounds what the reply holds for the row; the network waits while the row writes.
    reply_->setReadBufferSize(kReadBufferSize);
    if (previous) {
        disconnect(previous, nullptr, this, nullptr);
        previous->deleteLater();
    }

    connect(reply_, &QNetworkReply::readyRead, this, &DownloadItem::downloadReadyRead);
    connect(reply_, &QNetworkReply::errorOccurred, this, &DownloadItem::error);
    connect(reply_, &QNetworkReply::downloadProgress, this, &DownloadItem::downloadProgress);
    connect(reply_, &QNetworkReply::finished, this, &DownloadItem::finished);
    // The wait counts from when the request leaves, not while it queues behind the other
    // rows' transfers to the same host; any byte, headers included, starts it again.
    stallTimer_->stop();
    stallTimer_->setInterval(g_stallTimeoutMs);
    const auto restartStallTimer = qOverload<>(&QTimer::start);
    connect(reply_, &QNetworkReply::socketStartedConnecting, stallTimer_, restartStallTimer);
    connect(reply_, &QNetworkReply::requestSent, stallTimer_, restartStallTimer);
    connect(reply_, &QNetworkReply::metaDataChanged, stallTimer_, restartStallTimer);
    connect(reply_, &QNetworkReply::readyRead, stallTimer_, restartStallTimer);
    connect(reply_, &QNetworkReply::downloadProgress, stallTimer_, restartStallTimer);
    downloadTime_.start();

    if (reply_->error() != QNetworkReply::NoError) {
        qDebug() << "reply->error() != QNetworkReply::NoError";
        error(reply_->error());
        finished();
    }
}

// Decides, once per reply, whether its body belongs into the temporary file: only the
// stream's own bytes do, at the offset where the file ends.
DownloadItem::Body DownloadItem::checkBody()
{
    if (body_ != Body::Unknown || !reply_)
        return body_;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return Body::Unknown;

    body_ = Body::Other;
    bool fromZero = false;
    if (status.toInt() == kHttpOk) {
        // A server that ignores "Range" sends the whole stream.
        fromZero = resumeOffset_ > 0;
        body_ = Body::Stream;
        streamSize_ =
            reply_->header(QNetworkRequest::ContentLengthHeader).isValid() ? contentLength() : -1;
    } else if (status.toInt() == kHttpPartialContent) {
        const QByteArray contentRange = reply_->rawHeader("Content-Range");
        const qint64 start = rangeStart(contentRange);
        if (start == resumeOffset_) {
            body_ = Body::Stream;
        } else if (start == 0) {
            fromZero = true;
            body_ = Body::Stream;
        } else {
            restartFromZero();
            return Body::Other;
        }
        streamSize_ = rangeTotal(contentRange);
    }
    if (fromZero) {
        // The partial file gives way only to a first byte: an answer that brings none
        // leaves it as it was.
        restartPending_ = true;
        resumeOffset_ = 0;
    }
    return body_;
}

// Fetches the stream again from its first byte, once per start; a second time the row
// shows why instead.
void DownloadItem::restartFromZero()
{
    stallTimer_->stop();
    const QUrl url = reply_->url();
    disconnect(reply_, nullptr, this, nullptr);
    if (reply_->isRunning())
        reply_->abort();
    if (restarts_ >= kMaxRestarts) {
        failTransfer(tr("The server cannot resume the download"));
        return;
    }
    ++restarts_;
    QString reason;
    if (!truncateTemporaryFile(&reason)) {
        failSaving(reason);
        return;
    }
    request(url);
}

void DownloadItem::failTransfer(const QString &reason)
{
    downloadInfoLabel->setText(tr("Network Error: %1").arg(reason));
}

// The temporary file cannot be written: the row pauses, as a click on its button would
// pause it, with the error in place of "Paused".
void DownloadItem::failSaving(const QString &reason)
{
    pauseWithText(tr("Error saving: %1").arg(reason));
}

void DownloadItem::downloadReadyRead()
{
    QNetworkReply *reply = reply_;
    const Body body = checkBody();
    if (body != Body::Stream) {
        // An error page or a redirect's body never reaches the temporary file.
        if (body == Body::Other)
            reply->readAll();
        return;
    }
    // An answer's first bytes are written at once; the reply's end and a pause write what
    // is left.
    if (reply_->bytesAvailable() < kMinWriteBytes && lastWrite_.isValid()
        && lastWrite_.elapsed() < kMaxWriteDelayMs)
        return;
    saveArrivedBytes();
}

// Appends what the stream's reply holds to the temporary file.
void DownloadItem::saveArrivedBytes()
{
    QNetworkReply *reply = reply_;
    if (body_ != Body::Stream || !reply || reply->bytesAvailable() <= 0)
        return;

    if (!outputFile_->isOpen()) {
        QString reason;
        if (!openTemporaryFile(&reason)) {
            failOpening(reason);
            return;
        }
        emit statusChanged();
        // Whoever heard it may have paused the row, or started it anew on another reply.
        if (!running_ || reply != reply_)
            return;
    }
    // The bytes leave the reply before any failure can pause the row, so that the pause
    // finds nothing more to write.
    const QByteArray data = reply_->readAll();
    lastWrite_.start();

    if (restartPending_) {
        restartPending_ = false;
        QString reason;
        if (!truncateTemporaryFile(&reason)) {
            failSaving(reason);
            return;
        }
    }

    if (!appendToTemporaryFile(data)) {
        const QString reason = outputFile_->errorString();
        failSaving(reason);
        qDebug() << "-1 == outputFile_->write(reply_->readAll()): " << reason;
        return;
    }
    downloadOk_ = true;
    emit statusChanged();
}

void DownloadItem::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (checkBody() != Body::Stream)
        return;
    bytesReceived_ = bytesReceived + resumeOffset_;
    if (lastProgressUpdate_.isValid() && msecsSinceProgressUpdate() <= kProgressIntervalMs)
        return;
    lastProgressUpdate_.start();
    progressClockAtUpdate_ = g_clockSkewMs;

    const qint64 size = bytesTotal < 0 ? 0 : withOffset(bytesTotal, resumeOffset_);
    if (size > 0) {
        progressBar->setValue(int((bytesReceived_ * 100) / size));
        progressBar->setMaximum(100);
    } else {
        progressBar->setValue(0);
        progressBar->setMaximum(0);
    }
    updateInfoLabel();
}

void DownloadItem::updateInfoLabel()
{
    if (reply_ && reply_->error() != QNetworkReply::NoError && !rangeComplete_)
        return;
    // Without a length the rest is of unknown size, and so is the whole, resumed or not.
    const bool sized = reply_ && reply_->header(QNetworkRequest::ContentLengthHeader).isValid();
    const qint64 total = rangeComplete_ ? resumeOffset_
        : sized                         ? withOffset(contentLength(), resumeOffset_)
                                        : 0;
    QString text;
    if (finished_) {
        if (bytesReceived_ == total)
            text = QLatin1String(kCompleted);
        else
            text = tr("%1 of %2 - Download Complete")
                       .arg(DownloadManager::formatSize(bytesReceived_))
                       .arg(DownloadManager::formatSize(total));
    } else {
        text = tr("%1 of %2")
                   .arg(DownloadManager::formatSize(bytesReceived_))
                   .arg(total == 0 ? tr("?") : DownloadManager::formatSize(total));
    }
    downloadInfoLabel->setText(text);
}

void DownloadItem::finished()
{
    stallTimer_->stop();
    // The reply's tail, or what came before its error. Whoever hears of the write may
    // start the row anew on another reply, which this end is not for.
    QNetworkReply *reply = reply_;
    if (running_)
        saveArrivedBytes();
    if (reply != reply_)
        return;
    const QUrl next = UrlRules::redirectTarget(reply_);
    if (next.isValid() && running_) {
        qDebug() << "Redirect!";
        if (++redirects_ > UrlRules::kMaxRedirects) {
            failTransfer(tr("Too many redirects"));
            return;
        }
        if (!UrlRules::isFollowable(next)) {
            failTransfer(tr("Redirect to an unsupported address: %1").arg(next.toDisplayString()));
            return;
        }
        // The redirect's own body never reached the file: the followed request asks for the
        // rest of what the file holds.
        request(next);
        return;
    }

    qDebug() << "DownloadItem::finished()";
    if (!running_)
        return;
    if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
        == kHttpRangeNotSatisfiable) {
        const qint64 size = unsatisfiedRangeSize(reply_->rawHeader("Content-Range"));
        if (size < 0 || temporarySize() != size) {
            if (restarts_ >= kMaxRestarts)
                failTransfer(tr("The server cannot resume the download"));
            else
                restartFromZero();
            return;
        }
        // The file holds the whole stream already.
        rangeComplete_ = true;
        downloadOk_ = true;
        bytesReceived_ = size;
    } else if (reply_->error() != QNetworkReply::NoError) {
        // An interrupted transfer is resumed by the next start, not converted.
        return;
    } else if (replyWritten_ == 0) {
        const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!reasking_) {
            pauseWithText(
                tr("Network Error: %1").arg(tr("The server sent no stream (HTTP %1)").arg(status)));
            return;
        }
        if (++fruitless_ >= kMaxFruitlessRequests) {
            pauseWithText(tr("Network Error: %1")
                              .arg(tr("The server sent only %1 of %2")
                                       .arg(DownloadManager::formatSize(temporarySize()))
                                       .arg(DownloadManager::formatSize(streamSize_))));
            return;
        }
        request(reply_->url());
        return;
    } else if (streamSize_ >= 0 && temporarySize() < streamSize_) {
        // The answer ended cleanly short of the size it gave: the rest is asked for.
        fruitless_ = 0;
        reasking_ = true;
        request(reply_->url());
        return;
    }
    if (downloadOk_) {
        transcoding_ = true;
        stopButton->setStyleSheet(buttonSheet("stop"));
        qDebug() << "DownloadItem::finished(): do transcode";
        // Closed, every byte has reached the file that the transcoder reads.
        if (outputFile_->isOpen())
            outputFile_->close();
        transcode();
    }
}

void DownloadItem::error(QNetworkReply::NetworkError code)
{
    if (!running_)
        return;
    qDebug() << "Error code:" << int(code);
    if (code == QNetworkReply::UnknownContentError) {
        // A 416 is settled when the reply ends.
        if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
            != kHttpRangeNotSatisfiable)
            failTransfer(reply_->errorString());
        return;
    }
    qDebug() << "DownloadItem::"
             << "error" << reply_->errorString();
    failTransfer(reply_->errorString());
}

namespace {

// The containers a stream of the site comes in. A playlist or a concat list among the
// server's bytes would have the transcoder read other files or addresses instead.
const char kInputFormats[] = "mov,mp4,m4a,3gp,3g2,mj2,flv,matroska,webm,mpegts,wav,mp3,aac";
const char kOutputPrefix[] = ".tandrel-";
constexpr int kMaxOutputNameTries = 100;
constexpr int kMaxMp3NameTries = 100;

} // namespace

QStringList DownloadItem::transcoderArguments(const QString &input, const QString &output)
{
    // -xerror turns an error while writing (a full disk) into a failing exit code.
    return {QStringLiteral("-loglevel"),
            QStringLiteral("error"),
            QStringLiteral("-xerror"),
            QStringLiteral("-y"),
            QStringLiteral("-format_whitelist"),
            QLatin1String(kInputFormats),
            QStringLiteral("-i"),
            input,
            QStringLiteral("-ab"),
            QStringLiteral("320000"),
            QStringLiteral("-f"),
            QStringLiteral("mp3"),
            output};
}

// The transcoder writes into a file of a short name that the row has just created, so a
// crash, a kill or a failure never leaves a cut file under the MP3 name, and no file of
// someone else's is ever written into.
void DownloadItem::transcode()
{
    removeTranscodeOutput();
    chooseMp3Name(true);
    const QString dir = absolutePath(downloadsDirectory());
    if (!QDir().mkpath(dir)) {
        failConversion(
            tr("Cannot create the downloads folder %1").arg(QDir::toNativeSeparators(dir)));
        return;
    }
    QString reason;
    if (!createTranscodeOutput(dir, &reason)) {
        failConversion(tr("Cannot write into %1: %2").arg(QDir::toNativeSeparators(dir), reason));
        return;
    }
    transcoderError_.clear();

    const QString input = absolutePath(outputFile_->fileName());
    const QString program = transcoderProgram();
    const QStringList arguments = transcoderArguments(input, transcodeOutput_);
    QString commandLine = program;
    for (const QString &argument : arguments) {
        if (argument == input || argument == transcodeOutput_)
            commandLine += QStringLiteral(" \"") + argument + QLatin1Char('"');
        else
            commandLine += QLatin1Char(' ') + argument;
    }
    qDebug() << commandLine;

    process_ = new QProcess;
    QProcess *process = process_;
    connect(process, &QProcess::finished, this, &DownloadItem::transcodeFinished);
    connect(process, &QProcess::errorOccurred, this, &DownloadItem::transcodeError);
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { readTranscoderErrors(process, false); });
    process->start(program, arguments, QIODevice::ReadWrite);
    // A start that fails at once (no pipes, no fork) has been failed by transcodeError().
    if (!process_)
        return;
    downloadInfoLabel->setText(QLatin1String(kConverting));
    if (downloadButton_)
        downloadButton_->setText(QLatin1String(kConverting));
}

void DownloadItem::transcodeError(QProcess::ProcessError processError)
{
    QProcess *process = qobject_cast<QProcess *>(sender());
    if (processError != QProcess::FailedToStart || !process)
        return;
    const QString reason = process->errorString();
    process->deleteLater();
    if (process == process_)
        process_ = nullptr;
    failConversion(tr("Cannot start %1: %2").arg(transcoderProgram(), reason));
}

void DownloadItem::transcodeFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    QProcess *process = qobject_cast<QProcess *>(sender());
    if (process) {
        readTranscoderErrors(process, true);
        process->deleteLater();
        if (process == process_)
            process_ = nullptr;
    }
    qDebug() << "Transcode finished with exit code: " << exitCode << " and status "
             << int(exitStatus);
    // A pause kills the transcoder; the paused row converts again when it starts.
    if (!running_)
        return;
    if (exitStatus != QProcess::NormalExit) {
        failConversion(withTranscoderError(tr("The transcoder crashed")));
        return;
    }
    if (exitCode != 0) {
        failConversion(
            withTranscoderError(tr("Conversion failed with exit code %1").arg(exitCode)));
        return;
    }
    if (!ownsTranscodeOutput_ || QFileInfo(transcodeOutput_).size() <= 0) {
        failConversion(withTranscoderError(tr("The transcoder wrote no MP3 data")));
        return;
    }
    QString reason;
    if (!moveToMp3Name(&reason)) {
        failConversion(tr("Error saving: %1").arg(reason));
        return;
    }
    finished_ = true;
    progressBar->setValue(100);
    stopButton->setEnabled(true);
    stopButton->setStyleSheet(buttonSheet("open"));
    removeTemporaryFile();
    updateInfoLabel();
    emit statusChanged();
    if (downloadButton_) {
        downloadButton_->setEnabled(true);
        downloadButton_->setText(tr("Download"));
    }
}

// The conversion did not produce the MP3 file: what it left is removed, the temporary
// file stays, and a start converts again.
void DownloadItem::failConversion(const QString &text)
{
    running_ = false;
    removeTranscodeOutput();
    stopButton->setStyleSheet(buttonSheet("resume"));
    downloadInfoLabel->setText(text);
    emit statusChanged();
}

// Keeps the transcoder's last error line; its error channel holds nothing else, since it
// runs with "-loglevel error".
void DownloadItem::readTranscoderErrors(QProcess *process, bool ended)
{
    process->setReadChannel(QProcess::StandardError);
    QList<QByteArray> lines;
    while (process->canReadLine())
        lines.append(process->readLine());
    if (ended)
        lines.append(process->readAll());
    for (const QByteArray &line : std::as_const(lines)) {
        const QList<QByteArray> parts = line.split('\r');
        for (const QByteArray &part : parts) {
            const QString text = QString::fromLocal8Bit(part).trimmed();
            if (!text.isEmpty())
                transcoderError_ = text;
        }
    }
}

QString DownloadItem::withTranscoderError(const QString &text) const
{
    return transcoderError_.isEmpty() ? text : tr("%1: %2").arg(text, transcoderError_);
}

// Creates the transcoder's output as QTemporaryFile does, under a name that no file had.
bool DownloadItem::createTranscodeOutput(const QString &dir, QString *reason)
{
    for (int i = 0; i < kMaxOutputNameTries; ++i) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(kOutputPrefix) + randomName()
            + QLatin1String(kMp3Ending);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            transcodeOutput_ = path;
            ownsTranscodeOutput_ = true;
            return true;
        }
        if (!present(path)) {
            *reason = file.errorString();
            return false;
        }
    }
    *reason = tr("No free name for a temporary file");
    return false;
}

void DownloadItem::removeTranscodeOutput()
{
    if (ownsTranscodeOutput_ && (QFile::remove(transcodeOutput_) || !present(transcodeOutput_)))
        ownsTranscodeOutput_ = false;
}

// The MP3 name must still be free: a file that took it during the conversion keeps it,
// and the row moves on to the next free "-N".
bool DownloadItem::moveToMp3Name(QString *reason)
{
    for (int i = 0; i < kMaxMp3NameTries; ++i) {
        const QString target = mp3Destination(name_);
        switch (moveWithoutReplacing(transcodeOutput_, target, reason)) {
        case Move::Done:
            ownsTranscodeOutput_ = false;
            writtenMp3_ = target;
            return true;
        case Move::Failed:
            return false;
        case Move::Taken:
            chooseMp3Name(true);
            break;
        }
    }
    *reason = tr("No free name for %1").arg(name_ + QLatin1String(kMp3Ending));
    return false;
}

// Writes all of `data`; a write that stops short is tried again for the rest, so a
// failing one reports its error.
bool DownloadItem::appendToTemporaryFile(const QByteArray &data)
{
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 count = outputFile_->write(data.constData() + written, data.size() - written);
        if (count <= 0)
            return false;
        written += count;
        replyWritten_ += count;
    }
    return true;
}

bool DownloadItem::truncateTemporaryFile(QString *reason)
{
    if (!outputFile_->isOpen()) {
        if (temporarySize() < 0)
            return true;
        if (!openTemporaryFile(reason))
            return false;
    }
    if (!outputFile_->resize(0)) {
        *reason = outputFile_->errorString();
        return false;
    }
    return true;
}

void DownloadItem::removeTemporaryFile()
{
    if (outputFile_->isOpen())
        outputFile_->close();
    QString reason;
    if (checkPrivateDirectory(temporaryDirectory(), &reason))
        outputFile_->remove();
    delete lock_;
    lock_ = nullptr;
}

// Makes the temporary file the row's own before a transfer: its directory is sound, no
// other instance of the program writes it (one that holds its lock sends the row to the
// next free name), and nothing but a regular file stands at its name.
bool DownloadItem::claimTemporaryFile(QString *reason)
{
    if (!ensurePrivateDirectory(temporaryDirectory(), reason))
        return false;
    while (!lock_) {
        const QString path = temporaryPath(temporarySuffix_);
        if (path == outputFile_->fileName() || !temporaryPathsInUse().contains(path)) {
            auto *lock = new QLockFile(path + QLatin1String(kLockEnding));
            // The lock is held for as long as the row lives, however long that is.
            lock->setStaleLockTime(0);
            if (lock->tryLock(0)) {
                lock_ = lock;
                temporaryPathsInUse().remove(outputFile_->fileName());
                temporaryPathsInUse().insert(path);
                outputFile_->setFileName(path);
                break;
            }
            const bool heldElsewhere = lock->error() == QLockFile::LockFailedError;
            delete lock;
            if (!heldElsewhere) {
                *reason = tr("Cannot lock %1").arg(QDir::toNativeSeparators(path));
                return false;
            }
        }
        ++temporarySuffix_;
    }
    return plainFileOrNothing(outputFile_->fileName(), reason);
}

// Opens the temporary file for appending. A link is never followed and only a regular file
// is taken: the lstat before keeps a FIFO from blocking the open, the checks after make
// sure that what was opened is the plain file that stands at the name.
bool DownloadItem::openTemporaryFile(QString *reason)
{
    if (!ensurePrivateDirectory(temporaryDirectory(), reason))
        return false;
    const QString path = outputFile_->fileName();
    if (!plainFileOrNothing(path, reason))
        return false;
    if (!outputFile_->open(QIODevice::Append | QIODevice::Unbuffered)) {
        *reason = outputFile_->errorString();
        return false;
    }
#ifdef Q_OS_UNIX
    struct stat opened;
    struct stat named;
    if (::fstat(outputFile_->handle(), &opened) != 0
        || ::lstat(QFile::encodeName(path).constData(), &named) != 0 || !S_ISREG(opened.st_mode)
        || !S_ISREG(named.st_mode) || opened.st_dev != named.st_dev
        || opened.st_ino != named.st_ino) {
        outputFile_->close();
        *reason = notRegularFile(path);
        return false;
    }
#endif
    return true;
}

void DownloadItem::failOpening(const QString &reason)
{
    stop();
    downloadInfoLabel->setText(tr("Error opening output file: %1").arg(reason));
    qDebug() << "!outputFile_->open(QIODevice::WriteOnly";
    emit statusChanged();
}

// Pauses the row so that one start tries again, with `text` in place of "Paused".
void DownloadItem::pauseWithText(const QString &text)
{
    stop();
    downloadInfoLabel->setText(text);
    emit statusChanged();
}

void DownloadItem::stalled()
{
    if (!running_ || transcoding_)
        return;
    pauseWithText(tr("Network Error: %1").arg(tr("The server stopped sending")));
}

// The temporary file's path. The video's identifier and the stream's format code keep the
// streams of videos of one title apart, so that a leftover is resumed only by the same
// stream; the identifier is encoded so that it holds no "." and cannot run into the format
// code.
QString DownloadItem::temporaryPath(int suffix) const
{
    QString tail = QLatin1Char('.')
        + QString::fromLatin1(QUrl::toPercentEncoding(video_->id(), QByteArray(), "."))
        + QLatin1Char('.') + QString::number(video_->formatCode());
    if (suffix > 0)
        tail += QStringLiteral("-%1").arg(suffix);
    return temporaryDirectory() + QLatin1Char('/')
        + shortened(baseName_, utf8Size(tail) + qsizetype(qstrlen(kLongestLockEnding))) + tail;
}

// The MP3 file's name without its ending, the "-N" of `suffix` included.
QString DownloadItem::mp3Name(int suffix) const
{
    const QString tail = suffix > 0 ? QStringLiteral("-%1").arg(suffix) : QString();
    return shortened(baseName_, utf8Size(tail) + qsizetype(qstrlen(kMp3Ending))) + tail;
}

// The temporary file's size, -1 when there is none.
qint64 DownloadItem::temporarySize() const
{
#ifdef Q_OS_UNIX
    struct stat info;
    if (::lstat(QFile::encodeName(outputFile_->fileName()).constData(), &info) != 0)
        return -1;
    return info.st_size;
#else
    const QFileInfo info(outputFile_->fileName());
    return info.exists() ? info.size() : -1;
#endif
}

QString DownloadItem::downloadsDirectory() const
{
    return QSettings()
        .value(QLatin1String(SettingsKeys::kDownloadsLocation),
               QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
        .toString();
}

QString DownloadItem::mp3Path(const QString &name) const
{
    return downloadsDirectory() + QLatin1Char('/') + name + QLatin1String(kMp3Ending);
}

// Picks the MP3 name: the plain name when its file is free, else the first free "-N".
// The conversion checks again when it starts and when its output gets the name, since
// files and other rows may have taken the name meanwhile; by then the name belongs in the
// directory of the transcoder's output.
void DownloadItem::chooseMp3Name(bool recheck)
{
    const auto taken = [this](const QString &name) {
        const QString path = mp3Destination(name);
        return present(path) || (path != claimedMp3_ && mp3PathsInUse().contains(path));
    };
    if (taken(name_)) {
        int i = recheck ? suffix_ : 0;
        QString candidate;
        do {
            ++i;
            candidate = mp3Name(i);
        } while (taken(candidate));
        name_ = candidate;
        suffix_ = i;
        if (recheck)
            showFileName();
    }
    const QString path = mp3Destination(name_);
    if (path != claimedMp3_) {
        mp3PathsInUse().remove(claimedMp3_);
        claimedMp3_ = path;
        mp3PathsInUse().insert(claimedMp3_);
    }
}

// Where the MP3 file of `name` goes: beside the transcoder's output while the row owns one,
// since the name is given there; in the downloads directory otherwise.
QString DownloadItem::mp3Destination(const QString &name) const
{
    if (ownsTranscodeOutput_)
        return QFileInfo(transcodeOutput_).absolutePath() + QLatin1Char('/') + name
            + QLatin1String(kMp3Ending);
    return absolutePath(mp3Path(name));
}

void DownloadItem::showFileName()
{
    fileNameLabel->setText(name_ + QLatin1String(kMp3Ending));
    fileNameLabel->setText(fileNameLabel->fontMetrics().elidedText(
        fileNameLabel->text(), Qt::ElideMiddle, fileNameLabel->width()));
}

qint64 DownloadItem::contentLength() const
{
    // A negative length is no length.
    return reply_
        ? qMax<qint64>(0, reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong())
        : 0;
}

qint64 DownloadItem::msecsSinceProgressUpdate() const
{
    return lastProgressUpdate_.elapsed() + (g_clockSkewMs - progressClockAtUpdate_);
}

void DownloadItem::removeItem()
{
    removeTemporaryFile();
    emit itemRemoved();
}

void DownloadItem::switchItemState()
{
    if (finished_)
        open();
    else
        emit itemStateSwitched();
}

void DownloadItem::open()
{
    const QString path =
        finished_ && !writtenMp3_.isEmpty() ? writtenMp3_ : absolutePath(mp3Path(name_));
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
