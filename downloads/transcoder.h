#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// One run of the transcoder's process, on the transcoders' thread: the worker starts the
// process, watches it there and lets it go, and tells of the run's end by one signal. A
// worker serves one run; deleting it kills a process that still runs.
class Transcoder final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Transcoder)

public:
    // How a run ended: the process's exit, or a start that failed.
    struct End
    {
        bool started = true;
        QString startError; // why it did not start
        int exitCode = 0;
        QProcess::ExitStatus exitStatus = QProcess::NormalExit;
        QString lastError; // the last line the transcoder wrote on its error channel
    };

    Transcoder();
    ~Transcoder() override;

    // On the worker's thread. Starts `program`, a path, with `arguments`; on Linux the
    // transcoder is asked to die with the program.
    void start(const QString &program, const QStringList &arguments);
    // On the worker's thread. Kills the process and waits for its end, which it returns
    // (ended() tells of it too); a run that never started has none to return, started false.
    End kill();

signals:
    void ended(const Transcoder::End &end);

private:
    void readErrors(bool all);
    void finish(int exitCode, QProcess::ExitStatus exitStatus);
    void failStart();
    void letGo();

    QProcess *process_ = nullptr; // until it has ended or failed to start
    End end_;
    bool hasEnded_ = false;
};

Q_DECLARE_METATYPE(Transcoder::End)
