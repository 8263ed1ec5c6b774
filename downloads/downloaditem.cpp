#include "downloaditem.h"

#include "contentrange.h"
#include "conversion.h"
#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "downloadfiles.h"
#include "downloadmanager.h"
#include "net/sharednetworkmanager.h"
#include "net/urlrules.h"
#include "progresstext.h"
#include "site/video.h"
#include "stallwatch.h"
#include "temporaryfile.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPalette>
#include <QStandardPaths>
#include <QToolButton>

// The row's steps, in the order a transfer takes them. Which helper leaves the row how:
// - pauseWithText(), and failSaving(), failOpening() and stalled() through it, pause the row
//   as its button would, with the cause in place of "Paused": one start tries again;
// - failTransfer() leaves the row running with a network error text: its reply ends on its
//   own, and the user pauses the row;
// - failConversion() stops a row whose transfer is complete, with the temporary file kept:
//   one start converts again, or fetches the file anew when it is gone.
// Whoever hears statusChanged() may pause the row, or start it anew on another reply, so
// every step after an emit checks that the row still runs and that its reply is current.

using ContentRange::withOffset;
using DownloadFiles::isUsableName;
using DownloadFiles::Move;
using DownloadFiles::sanitised;

namespace {

constexpr int kMaxRestarts = 1;
constexpr int kMaxChanges = 1;
constexpr int kMaxLosses = 1;
constexpr int kMaxFruitlessRequests = 3;
constexpr int kMaxMp3NameTries = 100;
constexpr int kStallTimeoutMs = 30000;
constexpr int kHttpRangeNotSatisfiable = 416;

const char kConverting[] = "Converting...";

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

// Setting a sheet, even the same one, makes the style sheet style polish a shown button
// again.
void setButtonSheet(QToolButton *button, const char *image)
{
    const QString sheet = buttonSheet(image);
    if (button->styleSheet() != sheet)
        button->setStyleSheet(sheet);
}

QString absolutePath(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QString usableName(const Video *video)
{
    QString name = sanitised(video->title());
    if (!isUsableName(name))
        name = sanitised(video->id());
    if (!isUsableName(name))
        name = QStringLiteral("video");
    return name;
}

QString downloadsLocation()
{
    // Finding the desktop reads the user's directory settings: only done when no location
    // is set.
    const QVariant location =
        SettingsStore::instance()->value(QLatin1String(SettingsKeys::kDownloadsLocation));
    return location.isValid() ? location.toString()
                              : QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// A reply that has reported an error ends on its own; aborting it would report a second.
void endReply(QNetworkReply *reply)
{
    if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
        reply->abort();
}

} // namespace

DownloadItem::DownloadItem(Video *video, QAbstractButton *downloadButton, QWidget *parent)
    : QWidget(parent),
      Ui_DownloadItem(), // no widgets until ensureWidgets() makes them
      video_(video),
      baseName_(usableName(video)),
      name_(baseName_),
      downloadButton_(downloadButton)
{
    outputFile_ = std::make_unique<TemporaryFile>([this](int suffix) {
        return TemporaryFile::pathFor(baseName_, video_->id(), video_->formatCode(), suffix);
    });
    stallWatch_ = new StallWatch(this);
    connect(stallWatch_, &StallWatch::stalled, this, &DownloadItem::stalled);
    process_ = new Conversion(this);
    connect(process_, &Conversion::ended, this, &DownloadItem::transcodeFinished);
    connect(process_, &Conversion::outputCreated, this, &DownloadItem::startTranscoder);
    connect(process_, &Conversion::failedToStart, this, [this](const QString &reason) {
        failConversion(tr("Cannot start %1: %2").arg(transcoderProgram(), reason));
    });

    chooseMp3Name(false);
}

// Most rows of a long list are never in view: a row makes its widgets when it is first
// painted, or polished on its own, and until then keeps what they would show.
void DownloadItem::ensureWidgets()
{
    if (downloadInfoLabel)
        return;
    // The form sizes the row; a row that has been placed keeps its place.
    const bool placed = testAttribute(Qt::WA_Resized) || testAttribute(Qt::WA_Moved);
    const QRect place = geometry();
    setupUi(this);
    if (placed)
        setGeometry(place);
    progressBar->setTextVisible(true);

    QPalette palette = downloadInfoLabel->palette();
    palette.setBrush(QPalette::Text, QBrush(Qt::darkGray));
    downloadInfoLabel->setPalette(palette);

    if (!looks_.info.isNull())
        downloadInfoLabel->setText(looks_.info);
    progressBar->setMaximum(looks_.bar.maximum);
    if (looks_.bar.value < 0)
        progressBar->reset();
    else
        progressBar->setValue(looks_.bar.value);
    if (looks_.stopImage)
        setButtonSheet(stopButton, looks_.stopImage);
    showFileName();

    connect(closeButton, &QToolButton::clicked, this, &DownloadItem::removeItem);
    connect(stopButton, &QToolButton::clicked, this, &DownloadItem::switchItemState);

    // Widgets made under a shown row stay hidden until they are shown.
    if (isVisible()) {
        for (QWidget *part : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            part->show();
    }
}

bool DownloadItem::stopButtonEnabled() const
{
    return stopButton ? stopButton->isEnabled() : isEnabled();
}

void DownloadItem::setInfoText(const QString &text)
{
    looks_.info = text;
    if (downloadInfoLabel)
        downloadInfoLabel->setText(text);
}

void DownloadItem::setProgress(int value, int maximum)
{
    looks_.bar.setValue(value);
    looks_.bar.setMaximum(maximum);
    if (progressBar) {
        progressBar->setValue(value);
        progressBar->setMaximum(maximum);
    }
}

void DownloadItem::setStopSheet(const char *image)
{
    looks_.stopImage = image;
    if (stopButton)
        setButtonSheet(stopButton, image);
}

// As a progress bar takes a value and a maximum, so that the row reads as its bar would.
void DownloadItem::Bar::setValue(int newValue)
{
    if ((newValue > maximum || newValue < 0) && maximum != 0)
        return;
    value = newValue;
}

void DownloadItem::Bar::setMaximum(int newMaximum)
{
    maximum = qMax(0, newMaximum);
    if (value < -1 || value > maximum)
        value = -1;
}

DownloadItem::~DownloadItem()
{
    delete video_;
    if (reply_)
        reply_->deleteLater();
}

QString DownloadItem::transcoderProgram()
{
    return Conversion::program();
}

QStringList DownloadItem::transcoderArguments(const QString &input, const QString &output)
{
    return Conversion::arguments(input, output);
}

// A program killed while it converted left its hidden output in the downloads directory.
void DownloadItem::removeConversionLeftovers()
{
    Conversion::removeLeftovers(absolutePath(downloadsLocation()));
}

QString DownloadItem::temporaryDirectory()
{
    return TemporaryFile::directory();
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
    if (downloadInfoLabel)
        return downloadInfoLabel->text();
    // The form's own text, until the row shows one of its own.
    return looks_.info.isNull() ? tr("DownloadInfo") : looks_.info;
}

bool DownloadItem::downloading() const
{
    return looks_.bar.value != 100;
}

qint64 DownloadItem::bytesTotal() const
{
    return contentLength();
}

double DownloadItem::currentSpeed() const
{
    const qint64 msecs = downloadTime_.isValid() ? downloadTime_.elapsed() : 0;
    return ProgressText::currentSpeed(downloading(), bytesReceived_, msecs);
}

double DownloadItem::remainingTime() const
{
    const qint64 remaining = withOffset(contentLength(), resumeOffset_) - bytesReceived_;
    return ProgressText::remainingTime(downloading(), remaining, currentSpeed());
}

bool DownloadItem::event(QEvent *event)
{
    // The view polishes a row as it shows it, just before it starts the row: the sheet the
    // start sets, set before the polish, spares the button a second one.
    if (event->type() == QEvent::Polish) {
        if (!started_)
            setStopSheet("pause");
        if (!parentWidget())
            ensureWidgets();
    } else if (event->type() == QEvent::Paint) {
        ensureWidgets();
    }
    return QWidget::event(event);
}

void DownloadItem::start()
{
    if (running_)
        return;
    started_ = true;
    // A conversion converts the file its transfer completed; one that went away meanwhile,
    // or changed, is fetched again first.
    if (transcoding_ && outputFile_->size() == transferredSize_) {
        running_ = true;
        setStopSheet("stop");
        transcode();
        return;
    }
    qDebug() << "start item: " << name();
    setInfoText(tr("Connecting..."));
    setStopSheet("pause");
    running_ = true;
    downloadOk_ = false;
    transcoding_ = false;
    start_ = {};
    const TemporaryFile::Outcome claimed = outputFile_->claim();
    if (!claimed.ok) {
        failOpening(claimed.reason);
        return;
    }
    request(video_->streamUrl());
}

void DownloadItem::stop()
{
    if (!running_)
        return;
    stallWatch_->stop();
    // What has arrived belongs in the file; a removed row's file is not made again.
    if (outputFile_->isOpen()) {
        saveArrivedBytes();
        if (!running_)
            return;
    }
    // Closed while paused, the file is looked up again by its name when the row starts: one
    // deleted meanwhile is fetched anew instead of written into unseen.
    outputFile_->close();
    setInfoText(tr("Paused"));
    const quint64 expectedSize = quint64(withOffset(contentLength(), resumeOffset_));
    qDebug() << "stoped item: " << name() << " size: " << expectedSize;
    setUpdatesEnabled(false);
    setStopSheet("resume");
    setUpdatesEnabled(true);
    running_ = false;
    if (transcoding_ && !finished_) {
        qDebug() << "close process";
        process_->kill();
        process_->removeOutput();
    } else if (reply_) {
        endReply(reply_);
    }
}

void DownloadItem::request(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // A compressed body is no byte range of the stream, and a cut one ends "without error".
    request.setRawHeader("Accept-Encoding", "identity");
    const qint64 partialSize = outputFile_->size();
    if (partialSize >= 0) {
        resumeOffset_ = partialSize;
        request.setRawHeader("Range", "bytes=" + QByteArray::number(resumeOffset_) + '-');
        // A server that knows the file changed sends all of the new one instead.
        const QByteArray validator = outputFile_->identity().validator;
        if (!validator.isEmpty())
            request.setRawHeader("If-Range", validator);
        qDebug() << "Requesting from " << resumeOffset_;
    } else {
        resumeOffset_ = 0;
        outputFile_->setIdentity({});
    }
    answer_ = {};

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
    // The wait counts from when the request is made; while it queues behind the other rows'
    // transfers to the same host, their bytes start it again, and from when it leaves, any
    // byte of its own, headers included.
    stallWatch_->startWaiting(reply_->url(), g_stallTimeoutMs);
    connect(reply_, &QNetworkReply::socketStartedConnecting, stallWatch_, &StallWatch::connected);
    connect(reply_, &QNetworkReply::requestSent, stallWatch_, &StallWatch::connected);
    connect(reply_, &QNetworkReply::metaDataChanged, stallWatch_, &StallWatch::arrived);
    connect(reply_, &QNetworkReply::readyRead, stallWatch_, &StallWatch::arrived);
    connect(reply_, &QNetworkReply::downloadProgress, stallWatch_, &StallWatch::arrived);
    downloadTime_.start();

    if (reply_->error() != QNetworkReply::NoError) {
        qDebug() << "reply->error() != QNetworkReply::NoError";
        error(reply_->error());
        finished();
    }
}

// Decides, once per reply, whether its body belongs into the temporary file: only the
// stream's own bytes do, at the offset where the file ends, and of the stream whose start
// the file holds.
DownloadItem::Body DownloadItem::checkBody()
{
    if (answer_.body != Body::Unknown || !reply_)
        return answer_.body;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return Body::Unknown;

    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    ContentRange::Answer answer;
    answer.status = status.toInt();
    answer.contentRange = reply_->rawHeader("Content-Range");
    answer.contentLength = length.isValid() && length.toLongLong() >= 0 ? length.toLongLong() : -1;
    answer.contentEncoding = reply_->rawHeader("Content-Encoding");
    answer.etag = reply_->rawHeader("ETag");
    answer.lastModified = reply_->rawHeader("Last-Modified");
    const ContentRange::StreamIdentity known = outputFile_->identity();
    const ContentRange::Verdict verdict = ContentRange::classify(answer, resumeOffset_, known);

    answer_.body = Body::Other;
    switch (verdict.kind) {
    case ContentRange::Kind::NotStream:
        return Body::Other;
    case ContentRange::Kind::RestartFromZero:
        restartFromZero();
        return Body::Other;
    case ContentRange::Kind::ChangedStream:
        streamChanged();
        return Body::Other;
    case ContentRange::Kind::Stream:
        break;
    }
    answer_.body = Body::Stream;
    answer_.end = verdict.end;
    if (verdict.start == 0) {
        answer_.identity = verdict.identity;
        // The partial file gives way only to a first byte: an answer that brings none
        // leaves it, and what identifies its stream, as they were.
        if (resumeOffset_ > 0) {
            answer_.restartPending = true;
            resumeOffset_ = 0;
            return Body::Stream;
        }
    } else {
        answer_.identity = known.mergedWith(verdict.identity);
    }
    outputFile_->setIdentity(answer_.identity);
    return Body::Stream;
}

// Fetches the stream again from its first byte, once per start; a second time the row
// shows why instead.
void DownloadItem::restartFromZero()
{
    const QUrl url = dropReply();
    if (start_.restarts >= kMaxRestarts) {
        failTransfer(tr("The server cannot resume the download"));
        return;
    }
    ++start_.restarts;
    fetchFromZero(url);
}

// The server's file is no longer the one whose start the temporary file holds: the file
// starts again with the new one, once per start; a file that keeps changing pauses the row.
void DownloadItem::streamChanged()
{
    const QUrl url = dropReply();
    if (start_.changes >= kMaxChanges) {
        pauseWithText(tr("Network Error: %1").arg(tr("The stream changed on the server")));
        return;
    }
    ++start_.changes;
    fetchFromZero(url);
}

// The open file no longer stands at its name (deleted, or its directory removed): nothing
// more goes into it. The stream is fetched anew into a new file once per start; a second
// loss pauses the row with the file's name.
void DownloadItem::temporaryFileLost()
{
    const QUrl url = dropReply();
    outputFile_->close();
    const QString path = QDir::toNativeSeparators(outputFile_->fileName());
    if (start_.losses >= kMaxLosses) {
        pauseWithText(tr("Error saving: %1").arg(tr("%1 was removed").arg(path)));
        return;
    }
    ++start_.losses;
    downloadOk_ = false;
    const TemporaryFile::Outcome claimed = outputFile_->claim();
    if (!claimed.ok) {
        failOpening(claimed.reason);
        return;
    }
    request(url);
}

// The body went on past the stream's end: the reply is given up there, and ends as one that
// closed cleanly at that point.
void DownloadItem::endCutAnswer()
{
    qDebug() << "The answer runs past the end of the stream at " << answer_.end;
    // The reply's own count, given up here, never reaches the row: the stream is all there.
    bytesReceived_ = answer_.end;
    dropReply();
    finished();
}

// Nothing the current reply still brings reaches the row; its address for the next request.
QUrl DownloadItem::dropReply()
{
    stallWatch_->stop();
    disconnect(reply_, nullptr, this, nullptr);
    endReply(reply_);
    return reply_->url();
}

void DownloadItem::fetchFromZero(const QUrl &url)
{
    const TemporaryFile::Outcome truncated = outputFile_->truncate();
    if (!truncated.ok) {
        failSaving(truncated.reason);
        return;
    }
    outputFile_->setIdentity({});
    request(url);
}

void DownloadItem::failTransfer(const QString &reason)
{
    setInfoText(tr("Network Error: %1").arg(reason));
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
        if (body == Body::Other && reply->isOpen())
            reply->readAll();
        return;
    }
    // Written as it arrives: a reply whose buffer is full reads nothing more from the
    // network, so bytes held back here would hold its transfer back.
    saveArrivedBytes();
}

// Appends what the stream's reply holds to the temporary file, up to the stream's end.
void DownloadItem::saveArrivedBytes()
{
    QNetworkReply *reply = reply_;
    if (answer_.body != Body::Stream || answer_.cut || !reply || reply->bytesAvailable() <= 0)
        return;

    if (!outputFile_->isOpen()) {
        const TemporaryFile::Outcome opened = outputFile_->open();
        if (!opened.ok) {
            failOpening(opened.reason);
            return;
        }
        emit statusChanged();
        if (!running_ || reply != reply_)
            return;
    }
    // The bytes leave the reply before any failure can pause the row, so that the pause
    // finds nothing more to write.
    // Asked for exactly what it holds, a reply hands over the piece it received without
    // copying it, where readAll() copies every byte.
    QByteArray data = reply_->read(reply_->bytesAvailable());

    if (answer_.restartPending) {
        answer_.restartPending = false;
        const TemporaryFile::Outcome truncated = outputFile_->truncate();
        if (!truncated.ok) {
            failSaving(truncated.reason);
            return;
        }
        outputFile_->setIdentity(answer_.identity);
    }
    if (answer_.end >= 0) {
        const qint64 room = qMax<qint64>(0, answer_.end - (resumeOffset_ + answer_.written));
        if (data.size() > room) {
            data.truncate(room);
            answer_.cut = true;
        }
    }

    switch (outputFile_->append(data)) {
    case TemporaryFile::Append::Failed: {
        const QString reason = outputFile_->errorString();
        failSaving(reason);
        qDebug() << "-1 == outputFile_->write(reply_->readAll()): " << reason;
        return;
    }
    case TemporaryFile::Append::Gone:
        temporaryFileLost();
        return;
    case TemporaryFile::Append::Done:
        break;
    }
    answer_.written += data.size();
    downloadOk_ = true;
    emit statusChanged();
    if (answer_.cut && running_ && reply == reply_)
        endCutAnswer();
}

void DownloadItem::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (checkBody() != Body::Stream)
        return;
    bytesReceived_ = bytesReceived + resumeOffset_;
    if (!ProgressText::updateDue(lastProgressUpdate_.isValid(), msecsSinceProgressUpdate()))
        return;
    lastProgressUpdate_.start();
    progressClockAtUpdate_ = g_clockSkewMs;

    const qint64 size = bytesTotal < 0 ? 0 : withOffset(bytesTotal, resumeOffset_);
    if (size > 0) {
        setProgress(int((bytesReceived_ * 100) / size), 100);
    } else {
        setProgress(0, 0);
    }
    updateInfoLabel();
}

void DownloadItem::updateInfoLabel()
{
    if (reply_ && reply_->error() != QNetworkReply::NoError && !answer_.rangeComplete
        && !answer_.cut)
        return;
    // Without a length the rest is of unknown size, and so is the whole, resumed or not.
    const bool sized = reply_ && reply_->header(QNetworkRequest::ContentLengthHeader).isValid();
    // An answer cut at the stream's end says where the whole ends, whatever its length said.
    ProgressText::Progress progress;
    progress.received = bytesReceived_;
    progress.lengthKnown = answer_.rangeComplete || answer_.cut || sized;
    progress.total = answer_.rangeComplete ? resumeOffset_
        : answer_.cut                      ? answer_.end
                                           : withOffset(contentLength(), resumeOffset_);
    progress.finished = finished_;
    setInfoText(ProgressText::infoText(progress));
}

void DownloadItem::finished()
{
    stallWatch_->stop();
    // The reply's tail, or what came before its error. Whoever hears of the write may
    // start the row anew on another reply, which this end is not for.
    QNetworkReply *reply = reply_;
    if (running_) {
        checkBody();
        if (reply == reply_)
            saveArrivedBytes();
    }
    if (reply != reply_)
        return;
    // Between replies the row holds no file open: the next byte opens it again, and checks it.
    const bool lost = outputFile_->isOpen() && !outputFile_->isAtItsName();
    outputFile_->close();
    const QUrl next = UrlRules::redirectTarget(reply_);
    if (next.isValid() && running_) {
        qDebug() << "Redirect!";
        if (++start_.redirects > UrlRules::kMaxRedirects) {
            failTransfer(tr("Too many redirects"));
            return;
        }
        if (!UrlRules::isFollowable(next)) {
            failTransfer(tr("Redirect to an unsupported address: %1")
                             .arg(UrlRules::forLog(next).toDisplayString()));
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
        const qint64 size = ContentRange::unsatisfiedRangeSize(reply_->rawHeader("Content-Range"));
        if (size < 0 || outputFile_->size() != size) {
            if (start_.restarts >= kMaxRestarts)
                failTransfer(tr("The server cannot resume the download"));
            else
                restartFromZero();
            return;
        }
        // The file holds the whole stream already.
        answer_.rangeComplete = true;
        downloadOk_ = true;
        bytesReceived_ = size;
    } else if (reply_->error() != QNetworkReply::NoError && !answer_.cut) {
        // An interrupted transfer is resumed by the next start, not converted.
        return;
    } else if (lost) {
        temporaryFileLost();
        return;
    } else {
        const qint64 size = outputFile_->size();
        const bool furtherThanBefore = size > start_.furthest;
        start_.furthest = qMax(start_.furthest, size);
        const qint64 total = outputFile_->identity().total;
        const bool shortAnswer = answer_.written > 0
            && ((answer_.end >= 0 && size < answer_.end) || (total >= 0 && size < total));
        if (answer_.written == 0 && !start_.reasking) {
            const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            pauseWithText(
                tr("Network Error: %1").arg(tr("The server sent no stream (HTTP %1)").arg(status)));
            return;
        }
        if (answer_.written == 0 || shortAnswer) {
            // The answer ended cleanly short of the size it gave: the rest is asked for, as
            // long as the file's end moves on.
            if (furtherThanBefore)
                start_.fruitless = 0;
            else if (++start_.fruitless >= kMaxFruitlessRequests) {
                pauseWithText(tr("Network Error: %1")
                                  .arg(tr("The server sent only %1 of %2")
                                           .arg(DownloadManager::formatSize(size))
                                           .arg(DownloadManager::formatSize(
                                               total >= 0 ? total : answer_.end))));
                return;
            }
            start_.reasking = true;
            request(reply_->url());
            return;
        }
    }
    if (downloadOk_) {
        transcoding_ = true;
        transferredSize_ = outputFile_->size();
        setStopSheet("stop");
        qDebug() << "DownloadItem::finished(): do transcode";
        transcode();
    }
}

void DownloadItem::error(QNetworkReply::NetworkError code)
{
    if (!running_)
        return;
    qDebug() << "Error code:" << int(code);
    // The row's texts and log show the address without its user's name and password.
    const QString text = UrlRules::errorText(reply_);
    if (code == QNetworkReply::UnknownContentError) {
        // A 416 is settled when the reply ends.
        if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
            != kHttpRangeNotSatisfiable)
            failTransfer(text);
        return;
    }
    qDebug() << "DownloadItem::"
             << "error" << text;
    failTransfer(text);
}

// The transcoder writes into a hidden file that the conversion has just created, so a
// crash, a kill or a failure never leaves a cut file under the MP3 name, and no file of
// someone else's is ever written into. The conversion makes the file away from the window,
// and startTranscoder() goes on once it is there.
void DownloadItem::transcode()
{
    process_->removeOutput();
    const QString dir = absolutePath(downloadsDirectory());
    chooseMp3Name(dir, true);
    // What an ended program left there goes before this conversion adds its own.
    Conversion::removeLeftovers(dir);
    process_->createOutputInBackground(dir);
    // A conversion that waits for its turn is under way for the user.
    if (process_->isWaiting())
        showConverting();
}

void DownloadItem::startTranscoder(const Conversion::OutputOutcome &output)
{
    if (output.folderMissing) {
        failConversion(
            tr("Cannot create the downloads folder %1").arg(QDir::toNativeSeparators(output.dir)));
        return;
    }
    if (!output.ok) {
        failConversion(tr("Cannot write into %1: %2")
                           .arg(QDir::toNativeSeparators(output.dir), output.reason));
        return;
    }

    process_->start(absolutePath(outputFile_->fileName()));
    // A start that fails at once has been failed already.
    if (process_->isRunning())
        showConverting();
}

void DownloadItem::showConverting()
{
    setInfoText(QLatin1String(kConverting));
    if (downloadButton_)
        downloadButton_->setText(QLatin1String(kConverting));
}

void DownloadItem::transcodeFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    qDebug() << "Transcode finished with exit code: " << exitCode << " and status "
             << int(exitStatus);
    // A pause kills the transcoder; the paused row converts again when it starts.
    if (!running_)
        return;
    if (exitStatus != QProcess::NormalExit) {
        failConversion(process_->withLastError(tr("The transcoder crashed")));
        return;
    }
    if (exitCode != 0) {
        failConversion(
            process_->withLastError(tr("Conversion failed with exit code %1").arg(exitCode)));
        return;
    }
    if (process_->outputSize() <= 0) {
        failConversion(process_->withLastError(tr("The transcoder wrote no MP3 data")));
        return;
    }
    QString reason;
    if (!moveToMp3Name(&reason)) {
        failConversion(tr("Error saving: %1").arg(reason));
        return;
    }
    finished_ = true;
    looks_.bar.setValue(100);
    if (progressBar) {
        progressBar->setValue(100);
        stopButton->setEnabled(true);
    }
    setStopSheet("open");
    outputFile_->remove();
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
    process_->removeOutput();
    setStopSheet("resume");
    setInfoText(text);
    emit statusChanged();
}

// The MP3 name must still be free: a file that took it during the conversion keeps it,
// and the row moves on to the next free "-N".
bool DownloadItem::moveToMp3Name(QString *reason)
{
    for (int i = 0; i < kMaxMp3NameTries; ++i) {
        const QString target = name_.pathIn(mp3Directory());
        switch (process_->moveTo(target, reason)) {
        case Move::Done:
            writtenMp3_ = target;
            return true;
        case Move::Failed:
            return false;
        case Move::Taken:
            chooseMp3Name(true);
            break;
        }
    }
    *reason = tr("No free name for %1").arg(name_.fileName());
    return false;
}

void DownloadItem::failOpening(const QString &reason)
{
    stop();
    setInfoText(tr("Error opening output file: %1").arg(reason));
    qDebug() << "!outputFile_->open(QIODevice::WriteOnly";
    emit statusChanged();
}

// Pauses the row so that one start tries again, with `text` in place of "Paused".
void DownloadItem::pauseWithText(const QString &text)
{
    stop();
    setInfoText(text);
    emit statusChanged();
}

void DownloadItem::stalled()
{
    if (!running_ || transcoding_)
        return;
    pauseWithText(tr("Network Error: %1").arg(tr("The server stopped sending")));
}

QString DownloadItem::downloadsDirectory() const
{
    return downloadsLocation();
}

// Where the MP3 name is given: beside the transcoder's output while the row owns one; in
// the downloads directory otherwise.
QString DownloadItem::mp3Directory() const
{
    if (process_ && process_->ownsOutput())
        return QFileInfo(process_->output()).absolutePath();
    return downloadsDirectory();
}

// Picks the MP3 name: the plain name when its file is free, else the first free "-N".
// The conversion checks again when it starts and when its output gets the name, since
// files and other rows may have taken the name meanwhile.
void DownloadItem::chooseMp3Name(bool recheck)
{
    chooseMp3Name(mp3Directory(), recheck);
}

void DownloadItem::chooseMp3Name(const QString &dir, bool recheck)
{
    if (name_.choose(dir, recheck) && recheck)
        showFileName();
}

void DownloadItem::showFileName()
{
    if (!fileNameLabel)
        return;
    fileNameLabel->setText(name_.fileName());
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

void DownloadItem::discardIfRunning()
{
    if (running_ && !finished_)
        outputFile_->remove();
}

void DownloadItem::removeItem()
{
    outputFile_->remove();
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
    const QString path = finished_ && !writtenMp3_.isEmpty()
        ? writtenMp3_
        : absolutePath(downloadsDirectory() + QLatin1Char('/') + name_.fileName());
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
