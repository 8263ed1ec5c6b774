#pragma once

#include "ui_downloaditem.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

// The form part answers a cast by its class name, as a public base would.
Q_DECLARE_INTERFACE(Ui_DownloadItem, "Ui_DownloadItem")

class QAbstractButton;
class QFile;
class QLockFile;
class QTimer;
class Video;

// One row of the download list: fetches a video's stream into a temporary file, with
// resume, and converts it to an MP3 file with the transcoder.
class DownloadItem final : public QWidget, private Ui_DownloadItem
{
    Q_OBJECT
    Q_INTERFACES(Ui_DownloadItem)
    Q_DISABLE_COPY_MOVE(DownloadItem)

public:
    // Takes ownership of `video`; `downloadButton` is not owned and may be none.
    DownloadItem(Video *video, QAbstractButton *downloadButton, QWidget *parent = nullptr);
    ~DownloadItem() override;

    void start();
    void stop();

    bool isFinished() const { return finished_; }
    bool isRunning() const { return running_; }

    Video *video() const { return video_; }
    QString name() const { return name_; }
    QString temporaryFileName() const;
    QString infoText() const;

    qint64 bytesReceived() const { return bytesReceived_; }
    bool downloading() const;
    qint64 bytesTotal() const;
    double currentSpeed() const;
    double remainingTime() const;
    void clearDownloadButton() { downloadButton_ = nullptr; }

    // The program the row starts to convert its stream: "ffmpeg", or "ffmpeg.exe" on Windows.
    static QString transcoderProgram();
    // What the row gives the transcoder to convert `input` into the MP3 file `output`.
    static QStringList transcoderArguments(const QString &input, const QString &output);
    // The private directory that holds the temporary files of the user's rows.
    static QString temporaryDirectory();
    // Moves the clock that the progress throttle reads forward; for tests.
    static void advanceClockForTesting(qint64 msecs);
    // How long a reply may deliver no byte before the row gives up on it; for tests.
    static void setStallTimeoutForTesting(int msecs);

signals:
    void statusChanged();
    void itemRemoved();
    void itemStateSwitched();

public slots:
    void open();

private slots:
    void downloadReadyRead();
    void error(QNetworkReply::NetworkError code);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void finished();
    void transcodeFinished(int exitCode, QProcess::ExitStatus exitStatus);

public slots:
    void removeItem();
    void switchItemState();

private:
    // What the current reply's body is for the temporary file.
    enum class Body { Unknown, Stream, Other };

    void request(const QUrl &url);
    void transcode();
    void updateInfoLabel();

    Body checkBody();
    void restartFromZero();
    void failTransfer(const QString &reason);
    void failSaving(const QString &reason);
    void transcodeError(QProcess::ProcessError processError);
    void failConversion(const QString &text);
    void readTranscoderErrors(QProcess *process, bool ended);
    QString withTranscoderError(const QString &text) const;
    bool createTranscodeOutput(const QString &dir, QString *reason);
    void removeTranscodeOutput();
    bool moveToMp3Name(QString *reason);
    void saveArrivedBytes();
    bool appendToTemporaryFile(const QByteArray &data);
    bool truncateTemporaryFile(QString *reason);
    void removeTemporaryFile();
    bool claimTemporaryFile(QString *reason);
    bool openTemporaryFile(QString *reason);
    void failOpening(const QString &reason);
    void pauseWithText(const QString &text);
    void stalled();
    QString temporaryPath(int suffix) const;
    QString mp3Name(int suffix) const;
    qint64 temporarySize() const;
    QString downloadsDirectory() const;
    QString mp3Path(const QString &name) const;
    QString mp3Destination(const QString &name) const;
    void chooseMp3Name(bool recheck);
    void showFileName();
    qint64 contentLength() const;
    qint64 msecsSinceProgressUpdate() const;

    Video *video_ = nullptr;
    QString name_;
    qint64 bytesReceived_ = 0;
    QElapsedTimer downloadTime_;
    bool downloadOk_ = false;
    bool transcoding_ = false;
    bool finished_ = false;
    bool running_ = false;
    QElapsedTimer lastProgressUpdate_;
    QFile *outputFile_ = nullptr;
    QNetworkReply *reply_ = nullptr;
    QAbstractButton *downloadButton_ = nullptr;
    qint64 resumeOffset_ = 0;
    QProcess *process_ = nullptr;

    QString baseName_; // the usable name, before any "-N" suffix
    int suffix_ = 0; // the "-N" of name_, 0 for none
    QString claimedMp3_; // the MP3 path this row holds against the other rows
    QString transcodeOutput_; // the file the current or last transcoder was given to write
    bool ownsTranscodeOutput_ = false; // that file is this row's and still there
    QString writtenMp3_; // the MP3 file that the finished row wrote
    QString transcoderError_; // the last line the transcoder wrote on its error channel
    Body body_ = Body::Unknown;
    bool rangeComplete_ = false; // a 416 said the temporary file is the whole stream
    int redirects_ = 0;
    int restarts_ = 0;
    qint64 progressClockAtUpdate_ = 0;
    int temporarySuffix_ = 0; // the "-N" of the temporary file, 0 for none
    QLockFile *lock_ = nullptr; // held against other instances from the first start on
    QTimer *stallTimer_ = nullptr;
    qint64 streamSize_ = -1; // the whole stream's size as the last answer gave it, -1 unknown
    qint64 replyWritten_ = 0; // bytes the current reply has appended
    QElapsedTimer lastWrite_; // the current reply's last write into the temporary file
    bool restartPending_ = false; // the file starts again at the reply's first byte
    bool reasking_ = false; // the current request asks for the rest of a short transfer
    int fruitless_ = 0; // requests in a row for the rest that brought nothing
};
