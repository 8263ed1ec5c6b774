#include "transcoder.h"

#include <QList>

#include <utility>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

Transcoder::Transcoder() = default;

Transcoder::~Transcoder()
{
    if (!process_)
        return;
    disconnect(process_, nullptr, this, nullptr);
    process_->kill();
    process_->waitForFinished(-1);
}

void Transcoder::start(const QString &program, const QStringList &arguments)
{
    process_ = new QProcess(this);
#ifdef Q_OS_LINUX
    // A program that is killed leaves no transcoder writing for nobody. The kernel sends the
    // signal when the thread that forked ends, and this thread lives until the program's end;
    // a parent that died before the request was made is seen by the check after it.
    const pid_t parent = ::getpid();
    process_->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
    });
#endif
    connect(process_, &QProcess::readyReadStandardError, this, [this] { readErrors(false); });
    connect(process_, &QProcess::finished, this, &Transcoder::finish);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            failStart();
    });
    process_->start(program, arguments, QIODevice::ReadWrite);
}

Transcoder::End Transcoder::kill()
{
    // Closing kills the transcoder and reports its end before it returns.
    if (process_)
        process_->close();
    if (hasEnded_)
        return end_;
    End none;
    none.started = false;
    return none;
}

// Keeps the transcoder's last error line; its error channel holds nothing else, since it runs
// with "-loglevel error".
void Transcoder::readErrors(bool all)
{
    process_->setReadChannel(QProcess::StandardError);
    QList<QByteArray> lines;
    while (process_->canReadLine())
        lines.append(process_->readLine());
    if (all)
        lines.append(process_->readAll());
    for (const QByteArray &line : std::as_const(lines)) {
        const QList<QByteArray> parts = line.split('\r');
        for (const QByteArray &part : parts) {
            const QString text = QString::fromLocal8Bit(part).trimmed();
            if (!text.isEmpty())
                end_.lastError = text;
        }
    }
}

void Transcoder::finish(int exitCode, QProcess::ExitStatus exitStatus)
{
    readErrors(true);
    end_.exitCode = exitCode;
    end_.exitStatus = exitStatus;
    hasEnded_ = true;
    letGo();
    emit ended(end_);
}

void Transcoder::failStart()
{
    end_.started = false;
    end_.startError = process_->errorString();
    letGo();
    emit ended(end_);
}

void Transcoder::letGo()
{
    disconnect(process_, nullptr, this, nullptr);
    std::exchange(process_, nullptr)->deleteLater();
}
