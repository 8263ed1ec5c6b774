#pragma once

#include "contentrange.h"
#include "conversion.h"
#include "mp3name.h"
#include "ui_downloaditem.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <memory>

// The form part answers a cast by its class name, as a public base would.
Q_DECLARE_INTERFACE(Ui_DownloadItem, "Ui_DownloadItem")

class QAbstractButton;
class StallWatch;
class TemporaryFile;
class Video;

// One row of the download list: fetches a video's stream into a temporary file, with
// resume, and converts it to an MP3 file with the transcoder.
class DownloadItem final : public QWidget, private Ui_DownloadItem
{
    Q_OBJECT
    Q_INTERFACES(Ui_DownloadItem)
    Q_DISABLE_COPY_MOVE(DownloadItem)

public:
    // What a reply of the row may hold before the network module stops reading for it; the
    // benchmarks give their plain replies the same.
    static constexpr qint64 kReadBufferSize = 1024 * 1024;

    // Takes ownership of `video`; `downloadButton` is not owned and may be none.
    DownloadItem(Video *video, QAbstractButton *downloadButton, QWidget *parent = nullptr);
    ~DownloadItem() override;

    void start();
    void stop();
    // Removes the temporary file, its record and its lock when the row is under way: for a
    // row given up with what it fetched.
    void discardIfRunning();

    bool isFinished() const { return finished_; }
    bool isRunning() const { return running_; }
    // The transfer is complete and its conversion under way: the hidden output being made,
    // or the transcoder running.
    bool converting() const { return running_ && transcoding_ && !finished_; }

    Video *video() const { return video_; }
    QString name() const { return name_.name(); }
    QString temporaryFileName() const;
    QString infoText() const;

    qint64 bytesReceived() const { return bytesReceived_; }
    bool downloading() const;
    qint64 bytesTotal() const;
    double currentSpeed() const;
    double remainingTime() const;
    void clearDownloadButton() { downloadButton_ = nullptr; }
    // Makes the row's widgets now; a row makes them itself when it is first painted, or
    // polished on its own.
    void ensureWidgets();
    // Whether the stop button takes clicks, made or still to be made.
    bool stopButtonEnabled() const;

    // The program the row starts to convert its stream: "ffmpeg", or "ffmpeg.exe" on Windows.
    static QString transcoderProgram();
    // What the row gives the transcoder to convert `input` into the MP3 file `output`.
    static QStringList transcoderArguments(const QString &input, const QString &output);
    // Removes what conversions of an ended program left in the downloads directory; for the
    // program's start, once the settings store is named.
    static void removeConversionLeftovers();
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

protected:
    bool event(QEvent *event) override;

private:
    // What the current reply's body is for the temporary file.
    enum class Body { Unknown, Stream, Other };

    // What belongs to one reply; every request starts it anew.
    struct AnswerState
    {
        Body body = Body::Unknown;
        qint64 end = -1; // where the body must end in the file, -1 when nothing says
        ContentRange::StreamIdentity identity; // what the answer says of the stream
        bool rangeComplete = false; // a 416 said the temporary file is the whole stream
        qint64 written = 0; // bytes the reply has appended
        bool restartPending = false; // the file starts again at the reply's first byte
        bool cut = false; // the body ran past its end and was cut there
    };
    // What bounds the requests of one start of a transfer; every start starts it anew.
    struct StartState
    {
        int redirects = 0;
        int restarts = 0; // fetches from byte 0 of a server that cannot resume
        int changes = 0; // fetches from byte 0 of a stream that changed on the server
        int losses = 0; // fetches anew of a temporary file that went away
        bool reasking = false; // the current request asks for the rest of a short transfer
        int fruitless = 0; // requests in a row that moved the file's end no further
        qint64 furthest = 0; // the furthest end the file reached
    };

    // The progress bar's value and maximum, as the bar keeps them.
    struct Bar
    {
        int value = 0;
        int maximum = 100;
        void setValue(int newValue);
        void setMaximum(int newMaximum);
    };
    // What the row's widgets show; kept while they do not exist.
    struct Looks
    {
        QString info; // null: the form's own text
        Bar bar;
        const char *stopImage = nullptr; // none: the form's own sheet
    };

    void setInfoText(const QString &text);
    void setProgress(int value, int maximum);
    void setStopSheet(const char *image);
    void request(const QUrl &url);
    void transcode();
    void startTranscoder(const Conversion::OutputOutcome &output);
    void showConverting();
    void updateInfoLabel();

    Body checkBody();
    void restartFromZero();
    void streamChanged();
    void temporaryFileLost();
    void endCutAnswer();
    QUrl dropReply();
    void fetchFromZero(const QUrl &url);
    void failTransfer(const QString &reason);
    void failSaving(const QString &reason);
    void failConversion(const QString &text);
    bool moveToMp3Name(QString *reason);
    void saveArrivedBytes();
    void failOpening(const QString &reason);
    void pauseWithText(const QString &text);
    void stalled();
    QString downloadsDirectory() const;
    QString mp3Directory() const;
    void chooseMp3Name(bool recheck);
    void chooseMp3Name(const QString &dir, bool recheck);
    void showFileName();
    qint64 contentLength() const;
    qint64 msecsSinceProgressUpdate() const;

    Video *video_ = nullptr;
    QString baseName_; // the usable name, before any "-N" suffix
    Mp3Name name_;
    qint64 bytesReceived_ = 0;
    QElapsedTimer downloadTime_;
    bool downloadOk_ = false;
    bool transcoding_ = false;
    bool finished_ = false;
    bool running_ = false;
    bool started_ = false;
    QElapsedTimer lastProgressUpdate_;
    std::unique_ptr<TemporaryFile> outputFile_;
    QNetworkReply *reply_ = nullptr;
    QAbstractButton *downloadButton_ = nullptr;
    qint64 resumeOffset_ = 0;
    Conversion *process_ = nullptr;
    QString writtenMp3_; // the MP3 file that the finished row wrote
    qint64 transferredSize_ = -1; // the temporary file's size when its transfer ended
    AnswerState answer_;
    StartState start_;
    qint64 progressClockAtUpdate_ = 0;
    StallWatch *stallWatch_ = nullptr;
    Looks looks_;
};
