// Answers of a media server that lies about its sizes: the row's sums of a reply's
// Content-Length and the resume offset must stay sound.

#include "downloads/downloaditem.h"
#include "site/video.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <sys/stat.h>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kPartialSize = 100;
constexpr int kSecondChunkMs = 300;

} // namespace

class TstHostileAnswers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void hugeContentLength_data();
    void hugeContentLength();

private:
    Video *streamVideo();

    QTcpServer server_;
    QByteArray answer_;
};

void TstHostileAnswers::initTestCase()
{
    QVERIFY(server_.listen(QHostAddress::LocalHost));
    // Each connection gets the answer and stays open: the transfer goes on.
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                if (!socket->readAll().contains("\r\n\r\n"))
                    return;
                socket->write(answer_);
                // The framework reports progress at most every 100 ms: a second chunk later.
                QTimer::singleShot(kSecondChunkMs, socket,
                                   [socket] { socket->write("abcdefghij"); });
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void TstHostileAnswers::cleanup()
{
    QDir(DownloadItem::temporaryDirectory()).removeRecursively();
}

// A Video whose stream is this test's server, resolved from a video-information answer.
Video *TstHostileAnswers::streamVideo()
{
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(server_.serverPort())
        + "/videoplayback?id=hostile&itag=18";
    const QByteArray item = "itag=18&url=" + address.toPercentEncoding();
    const QByteArray body =
        "status=ok&token=t&url_encoded_fmt_stream_map=" + item.toPercentEncoding();
    auto *video = new Video;
    video->setTitle(QStringLiteral("Hostile"));
    QMetaObject::invokeMethod(video, "gotVideoInfo", Qt::DirectConnection, Q_ARG(QByteArray, body));
    return video;
}

void TstHostileAnswers::hugeContentLength_data()
{
    QTest::addColumn<bool>("partial");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("barMaximum"); // 100: a bar in percent; 0: a busy indicator

    const QByteArray largest = QByteArray::number(std::numeric_limits<qint64>::max());
    QTest::newRow("largest length, fresh transfer")
        << false << "HTTP/1.1 200 OK\r\nContent-Length: " + largest + "\r\n\r\n0123456789" << 100;
    QTest::newRow("largest length on a resume")
        << true
        << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/200\r\n"
           "Content-Length: "
            + largest + "\r\n\r\n0123456789"
        << 100;
    QTest::newRow("negative length on a resume")
        << true
        << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/200\r\n"
                      "Content-Length: -9223372036854775808\r\n\r\n0123456789")
        << 0;
}

void TstHostileAnswers::hugeContentLength()
{
    QFETCH(bool, partial);
    QFETCH(QByteArray, answer);
    QFETCH(int, barMaximum);
    answer_ = answer;

    auto *row = new DownloadItem(streamVideo(), nullptr);
    if (partial) {
        QVERIFY(::mkdir(QFile::encodeName(DownloadItem::temporaryDirectory()).constData(), 0700)
                    == 0
                || errno == EEXIST);
        QFile file(row->temporaryFileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(kPartialSize, 'p'));
    }
    auto *label = row->findChild<QLabel *>(QStringLiteral("downloadInfoLabel"));
    auto *bar = row->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QVERIFY(label && bar);

    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(label->text() != DownloadItem::tr("Connecting..."), kWaitMs);
    QCOMPARE(bar->maximum(), barMaximum);
    QVERIFY2(!label->text().contains(QLatin1Char('-')), qPrintable(label->text()));
    QVERIFY(row->bytesTotal() >= 0);
    QVERIFY(row->remainingTime() >= 0);
    row->stop();
    delete row;
}

TANDREL_TEST_MAIN(TstHostileAnswers)
#include "tst_hostileanswers.moc"
