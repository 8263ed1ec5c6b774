#pragma once

#include "downloadfiles.h"
#include "transcoder.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;
template<typename T>
class QFutureWatcher;

// One run of the transcoder for a row: its process, started and watched on the transcoders'
// thread and ended with the conversion; the hidden output it writes, created here under a name no
// file had, with a lock beside it that tells a leftover of an ended program from the output of a
// running one; the transcoder's last error line; and the move of the output to the MP3 name.
class Conversion final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Conversion)

public:
    explicit Conversion(QObject *parent);
    ~Conversion() override;

    // The program that converts: "ffmpeg", or "ffmpeg.exe" on Windows.
    static QString program();
    // What the transcoder is given to convert `input` into the MP3 file `output`.
    static QStringList arguments(const QString &input, const QString &output);
    // Removes the hidden outputs in `dir` whose program has ended without removing them:
    // only those with a lock beside them that no running program holds. The removal runs
    // on a thread of the pool, which the end of the worker threads waits for.
    static void removeLeftovers(const QString &dir);

    // What making the downloads folder and the hidden output in it came to.
    struct OutputOutcome
    {
        bool ok = false;
        bool folderMissing = false; // the folder itself could not be made
        QString dir;
        QString reason; // why no output could be made in the folder
    };

    // Creates the hidden output in `dir`; false, with the reason, when none can be made.
    bool createOutput(const QString &dir, QString *reason);
    // Makes `dir` when it is missing and the hidden output in it on a thread of the pool,
    // since both wait for the user's disk, which may be slow or far away; outputCreated()
    // tells how it went. That waits for the conversion's turn, at most one a core at once,
    // which it keeps until its transcoder ends. A later call, or removeOutput(), drops what
    // this one would make.
    void createOutputInBackground(const QString &dir);
    // The conversion waits for its turn.
    bool isWaiting() const;
    bool ownsOutput() const { return ownsOutput_; }
    QString output() const { return output_; }
    qint64 outputSize() const;
    // The output and its lock, when they are this conversion's, or the one being made.
    void removeOutput();

    // Starts the transcoder on `input`, writing the output, and logs its command line;
    // failedToStart() tells of a start that fails. The program is looked up on PATH as it
    // is now.
    void start(const QString &input);
    bool isRunning() const { return transcoder_ != nullptr; }
    // Kills the transcoder; its end is reported before this returns.
    void kill();

    // `text`, followed by the transcoder's last error line when it wrote one.
    QString withLastError(const QString &text) const;

    // Gives the output the name `target` while nothing has it.
    DownloadFiles::Move moveTo(const QString &target, QString *reason);

signals:
    void ended(int exitCode, QProcess::ExitStatus exitStatus);
    void failedToStart(const QString &reason);
    void outputCreated(const Conversion::OutputOutcome &outcome);

private:
    struct MadeOutput;

    static void makeOutput(const QString &dir, MadeOutput *made);
    void makeOutputInBackground(const QString &dir);
    void adopt(MadeOutput *made);
    void dropPendingOutput();
    void hear(const Transcoder::End &end);
    Transcoder::End stopTranscoder();
    void releaseTranscoder();

    Transcoder *transcoder_ = nullptr; // the worker of the run that runs or is starting
    bool adopted_ = false; // it lives on the transcoders' thread
    quint64 runs_ = 0;
    QString output_; // the file the current or last transcoder was given to write
    bool ownsOutput_ = false; // that file is this conversion's and still there
    QLockFile *outputLock_ = nullptr;
    QFutureWatcher<std::shared_ptr<MadeOutput>> *pendingOutput_ = nullptr; // being made
    QString lastError_; // the last line the transcoder wrote on its error channel
};
