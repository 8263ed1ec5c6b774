// Answers of a media server that lies, sends no stream or stops sending: the row's sums
// must stay sound, and every transfer ends in the whole stream on disk or in an error text
// on a paused row that one start resumes.

#include "downloads/downloaditem.h"
#include "site/video.h"
#include "tests/support/downloadfixture.h"
#include "tests/support/files.h"
#include "tests/support/scopedpath.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace TestSupport;

namespace {

constexpr int kWaitMs = 30000;
constexpr int kPartialSize = 100;
constexpr int kSecondChunkMs = 300;
constexpr qint64 kResumedPart = 3000;
constexpr qint64 kShortAnswer = 7000; // bytes that a "short" answer carries at most
constexpr int kStallMs = 300; // the row's no-byte time-out in these tests

// The offset of "Range: bytes=N-" in a request's head, or -1.
qint64 rangeOffset(const QByteArray &head)
{
    for (const QByteArray &line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("range: bytes="))
            return trimmed.mid(13, trimmed.indexOf('-') - 13).toLongLong();
    }
    return -1;
}

} // namespace

class TstHostileAnswers : public QObject, private DownloadFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void hugeContentLength_data();
    void hugeContentLength();
    void answersWithoutTheWholeStream_data();
    void answersWithoutTheWholeStream();
    void stalls_data();
    void stalls();

private:
    Video *streamVideo();
    void answer(QTcpSocket *socket, const QByteArray &head);
    QByteArray scriptedAnswer(const QByteArray &kind, qint64 offset, bool *keepOpen) const;
    DownloadItem *startedRow(bool partial);
    void resumeToTheWholeStream(DownloadItem *row);

    QTcpServer server_;
    QByteArray answer_;
    // When set, request K gets the answer of kind script_[K] (the last one repeats) for the
    // stream below, after the Range the request asked for.
    QList<QByteArray> script_;
    QList<qint64> offsets_; // the Range offset of every scripted request, -1 for none
    // A transcoder that copies its input to its output, so that the MP3 file shows the bytes
    // of the temporary file it was made from.
    std::unique_ptr<ScopedPath> copyingTranscoder_;
};

void TstHostileAnswers::initTestCase()
{
    QVERIFY(server_.listen(QHostAddress::LocalHost));
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            auto head = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
                head->append(socket->readAll());
                if (!head->contains("\r\n\r\n"))
                    return;
                answer(socket, *head);
                head->clear();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    QVERIFY(stream_.size() > 3 * kShortAnswer);
}

void TstHostileAnswers::init()
{
    setUp();
    copyingTranscoder_ = std::make_unique<ScopedPath>(pathWithCopyingTranscoder());
    script_.clear();
    offsets_.clear();
}

void TstHostileAnswers::cleanup()
{
    tearDown();
    DownloadItem::setStallTimeoutForTesting(0);
    copyingTranscoder_.reset();
}

void TstHostileAnswers::answer(QTcpSocket *socket, const QByteArray &head)
{
    if (script_.isEmpty()) {
        // The answer, and the connection stays open: the transfer goes on.
        socket->write(answer_);
        // The framework reports progress at most every 100 ms: a second chunk later.
        QTimer::singleShot(kSecondChunkMs, socket, [socket] { socket->write("abcdefghij"); });
        return;
    }
    const qint64 offset = rangeOffset(head);
    const QByteArray kind = script_.at(qMin(offsets_.size(), script_.size() - 1));
    offsets_.append(offset);
    bool keepOpen = false;
    socket->write(scriptedAnswer(kind, qMax<qint64>(offset, 0), &keepOpen));
    if (!keepOpen)
        socket->disconnectFromHost();
}

QByteArray TstHostileAnswers::scriptedAnswer(const QByteArray &kind, qint64 offset,
                                             bool *keepOpen) const
{
    const QByteArray size = QByteArray::number(stream_.size());
    const auto partial = [&](qint64 length) -> QByteArray {
        const QByteArray body = stream_.mid(offset, length);
        return "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Range: bytes "
            + QByteArray::number(offset) + '-' + QByteArray::number(offset + body.size() - 1) + '/'
            + size + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const QByteArray whole =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + size + "\r\n\r\n";
    const QByteArray empty = "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

    *keepOpen = kind.startsWith("stall");
    if (kind == "whole") {
        if (offset >= stream_.size())
            return "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\nContent-Range: "
                   "bytes */"
                + size + "\r\nContent-Length: 0\r\n\r\n";
        if (offset > 0)
            return partial(stream_.size());
        return whole + stream_;
    }
    if (kind == "short")
        return partial(kShortAnswer);
    if (kind == "empty 206")
        return "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Range: bytes "
            + QByteArray::number(offset) + '-' + QByteArray::number(stream_.size() - 1) + '/' + size
            + "\r\nContent-Length: 0\r\n\r\n";
    if (kind == "stall before the headers")
        return QByteArray();
    if (kind == "stall after the headers")
        return whole;
    if (kind == "stall in the middle")
        return whole + stream_.left(stream_.size() / 2);
    if (kind == "stall before the last chunk")
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            + QByteArray::number(stream_.size(), 16) + "\r\n" + stream_ + "\r\n";
    // A status line with no body: "200 OK", "204 No Content", ...
    return "HTTP/1.1 " + kind + empty;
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
    video->setId(QStringLiteral("hostile0001"));
    QMetaObject::invokeMethod(video, "gotVideoInfo", Qt::DirectConnection, Q_ARG(QByteArray, body));
    return video;
}

void TstHostileAnswers::hugeContentLength_data()
{
    // clang-format off
    QTest::addColumn<bool>("partial");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("barMaximum"); // 100: a bar in percent; 0: a busy indicator

    const QByteArray largest = QByteArray::number(std::numeric_limits<qint64>::max());
    QTest::newRow("largest length, fresh transfer") << false << "HTTP/1.1 200 OK\r\nContent-Length: " + largest + "\r\n\r\n0123456789" << 100;
    QTest::newRow("largest length on a resume") << true << "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/200\r\nContent-Length: " + largest + "\r\n\r\n0123456789" << 100;
    QTest::newRow("negative length on a resume") << true << QByteArray("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/200\r\nContent-Length: -9223372036854775808\r\n\r\n0123456789") << 0;
    // clang-format on
}

void TstHostileAnswers::hugeContentLength()
{
    QFETCH(bool, partial);
    QFETCH(QByteArray, answer);
    QFETCH(int, barMaximum);
    answer_ = answer;

    DownloadItem *row = newRow(streamVideo());
    if (partial)
        QVERIFY(writeLeftover(row, QByteArray(kPartialSize, 'p')));
    QLabel *label = infoLabel(row);
    QProgressBar *bar = progressBar(row);
    QVERIFY(label && bar);

    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(label->text() != DownloadItem::tr("Connecting..."), kWaitMs);
    QCOMPARE(bar->maximum(), barMaximum);
    QVERIFY2(!label->text().contains(QLatin1Char('-')), qPrintable(label->text()));
    QVERIFY(row->bytesTotal() >= 0);
    QVERIFY(row->remainingTime() >= 0);
}

// A row on the scripted server, started; with `partial`, the first bytes of the stream wait
// in its temporary file.
DownloadItem *TstHostileAnswers::startedRow(bool partial)
{
    DownloadItem *row = newRow(streamVideo());
    if (partial && !writeLeftover(row, stream_.left(kResumedPart)))
        return nullptr;
    row->start();
    return row;
}

// The server answers soundly now: one start of the paused row ends in the whole stream.
void TstHostileAnswers::resumeToTheWholeStream(DownloadItem *row)
{
    QVERIFY(!row->isRunning());
    script_ = {"whole"};
    offsets_.clear();
    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kWaitMs);
    QCOMPARE(sha1(fileBytes(mp3(row->name()))), sha1(stream_));
    QCOMPARE(row->infoText(), QStringLiteral("Completed"));
}

void TstHostileAnswers::answersWithoutTheWholeStream_data()
{
    // clang-format off
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<bool>("partial");
    QTest::addColumn<QString>("error"); // empty: the stream is whole after the script
    QTest::addColumn<qint64>("kept"); // bytes of the stream on disk after an error

    const QString noStream = QStringLiteral("Network Error: The server sent no stream (HTTP %1)");
    QTest::newRow("206 short of the total, fresh") << QList<QByteArray> {"short"} << false << QString() << qint64(0);
    QTest::newRow("206 short of the total, resumed") << QList<QByteArray> {"short"} << true << QString() << qint64(0);
    QTest::newRow("short, then three answers without a byte") << QList<QByteArray> {"short", "empty 206"} << false << QStringLiteral("Network Error: The server sent only ") << kShortAnswer;
    QTest::newRow("empty 200, fresh") << QList<QByteArray> {"200 OK"} << false << noStream.arg(200) << qint64(-1);
    QTest::newRow("empty 200 to a resume") << QList<QByteArray> {"200 OK"} << true << noStream.arg(200) << kResumedPart;
    QTest::newRow("204") << QList<QByteArray> {"204 No Content"} << true << noStream.arg(204) << kResumedPart;
    QTest::newRow("304") << QList<QByteArray> {"304 Not Modified"} << true << noStream.arg(304) << kResumedPart;
    QTest::newRow("302 without Location") << QList<QByteArray> {"302 Found"} << true << noStream.arg(302) << kResumedPart;
    // clang-format on
}

void TstHostileAnswers::answersWithoutTheWholeStream()
{
    QFETCH(QList<QByteArray>, script);
    QFETCH(bool, partial);
    QFETCH(QString, error);
    QFETCH(qint64, kept);
    script_ = script;

    DownloadItem *row = startedRow(partial);
    QVERIFY(row);
    if (error.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kWaitMs);
        QCOMPARE(sha1(fileBytes(mp3(row->name()))), sha1(stream_));
        QCOMPARE(row->infoText(), QStringLiteral("Completed"));
        // Every answer after the first asked for the rest of what the file held.
        const qint64 first = partial ? kResumedPart : -1;
        QCOMPARE(offsets_.first(), first);
        for (int i = 1; i < offsets_.size(); ++i)
            QCOMPARE(offsets_.at(i), (partial ? kResumedPart : 0) + i * kShortAnswer);
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(!row->isRunning(), kWaitMs);
    QVERIFY2(row->infoText().startsWith(error), qPrintable(row->infoText()));
    QVERIFY(!row->isFinished());
    if (kept < 0) {
        QVERIFY(!QFile::exists(row->temporaryFileName()));
    } else {
        QCOMPARE(sha1(fileBytes(row->temporaryFileName())), sha1(stream_.left(kept)));
    }
    if (script.size() > 1)
        QCOMPARE(offsets_.size(), 4); // the short answer, then three asks for the rest
    resumeToTheWholeStream(row);
}

void TstHostileAnswers::stalls_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<qint64>("kept"); // bytes of the stream on disk at the time-out

    const qint64 size = stream_.size();
    QTest::newRow("before the headers") << QByteArray("stall before the headers") << qint64(-1);
    QTest::newRow("after the headers") << QByteArray("stall after the headers") << qint64(-1);
    QTest::newRow("in the middle") << QByteArray("stall in the middle") << size / 2;
    QTest::newRow("chunked, before the last chunk") << QByteArray("stall before the last chunk") << size;
    // clang-format on
}

void TstHostileAnswers::stalls()
{
    QFETCH(QByteArray, kind);
    QFETCH(qint64, kept);
    script_ = {kind};
    DownloadItem::setStallTimeoutForTesting(kStallMs);

    DownloadItem *row = startedRow(false);
    QVERIFY(row);
    QTRY_VERIFY_WITH_TIMEOUT(!row->isRunning(), kWaitMs);
    QCOMPARE(row->infoText(), QStringLiteral("Network Error: The server stopped sending"));
    QVERIFY(stopButton(row)->styleSheet().contains("resume_normal"));
    if (kept < 0)
        QVERIFY(!QFile::exists(row->temporaryFileName()));
    else
        QCOMPARE(sha1(fileBytes(row->temporaryFileName())), sha1(stream_.left(kept)));
    DownloadItem::setStallTimeoutForTesting(0);
    resumeToTheWholeStream(row);
    QCOMPARE(offsets_.first(), kept > 0 ? kept : -1);
}

TANDREL_TEST_MAIN(TstHostileAnswers)
#include "tst_hostileanswers.moc"
