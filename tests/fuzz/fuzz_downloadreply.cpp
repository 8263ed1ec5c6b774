// The HTTP answers of the download row: the input is the raw bytes that a small server on
// 127.0.0.1 sends back for every request of one row (redirects and resumes included),
// closing the connection after them. The length of the input also picks a pause (none, a
// pause with a later resume, or a pause and resume inside the row's own signal) and whether
// a partial temporary file of 100 bytes is there to resume.
// The row writes only inside the process's private temporary and desktop directories; the
// transcoder is a stand-in that creates the MP3 file it is given and exits normally.

#include "fuzzsupport.h"

#include "core/workerthreads.h"
#include "downloads/downloaditem.h"
#include "net/sharednetworkmanager.h"
#include "site/video.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace {

constexpr int kSettleTimeoutMs = 20000;
constexpr int kPartialFileSize = 100;
// Qt 6.4 can leave a reply unfinished for good when the connection closes after a chunked
// body whose last chunk line is malformed (corpus/downloadreply/qt-chunked-hang). The row's
// stall time-out pauses a reply that brings no byte; shortened here, so that such an input
// settles in a fraction of a second.
constexpr int kStallTimeoutMs = 1000;

QTcpServer *g_server = nullptr;
QByteArray g_answer;
int g_openConnections = 0;
int g_connections = 0;
Video *g_video = nullptr;

void answerConnections()
{
    while (QTcpSocket *socket = g_server->nextPendingConnection()) {
        ++g_openConnections;
        ++g_connections;
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
            if (received->contains("\r\n\r\n"))
                return socket->readAll(), void();
            received->append(socket->readAll());
            if (received->contains("\r\n\r\n")) {
                socket->write(g_answer);
                socket->disconnectFromHost();
            }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket] {
            --g_openConnections;
            socket->deleteLater();
        });
    }
}

// The transcoder's stand-in: creates its last argument, the MP3 file, and succeeds.
void installTranscoder()
{
    const QString bin = FuzzSupport::root() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    QFile script(bin + QLatin1Char('/') + DownloadItem::transcoderProgram());
    FuzzSupport::check(script.open(QIODevice::WriteOnly), "cannot write the transcoder");
    script.write("#!/bin/sh\nfor last; do :; done\nprintf mp3 > \"$last\"\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");
}

// A Video whose stream address is the server, resolved the way the program resolves one.
Video *streamVideo()
{
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(g_server->serverPort())
        + "/videoplayback?id=fuzzVideo01&itag=18";
    const QByteArray item = "itag=18&url=" + address.toPercentEncoding();
    const QByteArray body = "status=ok&token=fuzz&url_encoded_fmt_stream_map="
        + item.toPercentEncoding() + "&title=Fuzz";
    auto *video = new Video;
    video->setTitle(QStringLiteral("Fuzz Video"));
    video->setId(QStringLiteral("fuzzVideo01"));
    video->setWebpage(QUrl(QStringLiteral("http://www.youtube.com/watch?v=fuzzVideo01")));
    QMetaObject::invokeMethod(video, "gotVideoInfo", Qt::DirectConnection, Q_ARG(QByteArray, body));
    FuzzSupport::check(video->streamUrl() == QUrl(QString::fromLatin1(address)),
                       "the stream address did not resolve to the server");
    return video;
}

void writePartialFile(const QString &path)
{
    const QByteArray directory = QFile::encodeName(DownloadItem::temporaryDirectory());
    FuzzSupport::check(::mkdir(directory.constData(), 0700) == 0 || errno == EEXIST,
                       "cannot create the temporary directory");
    QFile file(path);
    FuzzSupport::check(file.open(QIODevice::WriteOnly), "cannot write the partial file");
    file.write(QByteArray(kPartialFileSize, 'p'));
}

bool allRepliesFinished()
{
    const QList<QNetworkReply *> replies = sharedNetworkManager()->findChildren<QNetworkReply *>();
    for (const QNetworkReply *reply : replies) {
        if (!reply->isFinished())
            return false;
    }
    return true;
}

// The row has nothing more coming: no transfer, no conversion and no connection open.
bool settled(const DownloadItem *row, const bool *resumePending)
{
    if (*resumePending || g_openConnections > 0 || g_server->hasPendingConnections())
        return false;
    if (!allRepliesFinished())
        return false;
    if (row->isFinished() || !row->isRunning())
        return true;
    return !row->converting();
}

// Everything the row may write lies in its temporary directory or the desktop (the default
// downloads directory); the rest of the process's private tree stays as prepared.
void checkAndCleanFiles()
{
    // A finished conversion's lock goes on a thread of the pool.
    WorkerThreads::instance()->waitForPool();
    const QString temporary = DownloadItem::temporaryDirectory();
    const QString desktop = FuzzSupport::desktopDir();
    QDirIterator it(FuzzSupport::root(), QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.startsWith(temporary + QLatin1Char('/'))) {
            QFile::remove(path);
        } else if (path.startsWith(desktop + QLatin1Char('/'))) {
            FuzzSupport::check(path.endsWith(QLatin1String(".mp3")), "a file on the desktop");
            QFile::remove(path);
        } else if (!path.startsWith(FuzzSupport::configDir() + QLatin1Char('/'))
                   && !path.startsWith(FuzzSupport::root() + QLatin1String("/bin/"))
                   && !path.startsWith(FuzzSupport::root() + QLatin1String("/cache/"))
                   && !path.startsWith(FuzzSupport::root() + QLatin1String("/runtime/"))) {
            std::fprintf(stderr, "unexpected file: %s\n", qPrintable(path));
            FuzzSupport::check(false, "the row wrote outside its files");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::prepareEnvironment();
    installTranscoder();
    new QApplication(FuzzSupport::appArgc(), FuzzSupport::appArgv());

    g_server = new QTcpServer;
    FuzzSupport::check(g_server->listen(QHostAddress::LocalHost), "the server does not listen");
    QObject::connect(g_server, &QTcpServer::newConnection, g_server, answerConnections);
    // Redirects to other hosts reach the same server, as a proxy.
    FuzzSupport::useProxy("http://127.0.0.1:" + QByteArray::number(g_server->serverPort()));
    g_video = streamVideo();
    DownloadItem::setStallTimeoutForTesting(kStallTimeoutMs);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_answer = FuzzSupport::input(data, size);
    g_connections = 0;
    const int pauseMode = static_cast<int>(size % 3);
    // Every other length finds a partial temporary file left by an earlier row.
    const bool partialFile = (size / 3) % 2 == 1;

    auto *row = new DownloadItem(g_video->duplicate(), nullptr);
    if (partialFile)
        writePartialFile(row->temporaryFileName());
    bool paused = false;
    bool resumePending = false;
    QObject::connect(row, &DownloadItem::statusChanged, row, [&] {
        if (pauseMode == 0 || paused || !row->isRunning() || row->isFinished())
            return;
        paused = true;
        row->stop();
        if (pauseMode == 1) {
            resumePending = true;
            QTimer::singleShot(0, row, [&] {
                resumePending = false;
                row->start();
            });
        } else {
            row->start();
        }
    });
    // As the download manager does: a click on the row's stop button switches the row.
    QObject::connect(row, &DownloadItem::itemStateSwitched, row, [row] {
        if (row->isRunning())
            row->stop();
        else
            row->start();
    });

    row->start();
    const bool done =
        FuzzSupport::runUntil([&] { return settled(row, &resumePending); }, kSettleTimeoutMs);
    if (!done) {
        std::fprintf(stderr, "row running %d finished %d text \"%s\"; %d connections open\n",
                     row->isRunning(), row->isFinished(), qPrintable(row->infoText()),
                     g_openConnections);
        const QList<QNetworkReply *> replies =
            sharedNetworkManager()->findChildren<QNetworkReply *>();
        for (const QNetworkReply *reply : replies)
            std::fprintf(stderr, "reply %s finished %d error %d\n",
                         qPrintable(reply->url().toString()), reply->isFinished(),
                         int(reply->error()));
    }
    FuzzSupport::check(done, "the row never settled");
    // Redirects and restarts are bounded: a handful of requests per start at most.
    FuzzSupport::check(g_connections <= 40, "too many requests for one answer");

    delete row;
    FuzzSupport::drainNetwork();
    checkAndCleanFiles();
    return 0;
}
