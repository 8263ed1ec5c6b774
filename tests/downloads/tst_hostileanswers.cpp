// DownloadItem's transfer against a media server of the test's own, whose answers lie, send
// no stream or stop sending: the row's sums must stay sound, and every transfer ends in the
// whole stream on disk or in an error text on a paused row that one start resumes. The row's
// other behaviour is in tst_downloaditem, a stream larger than its buffer in tst_largestream.

#include "downloads/downloaditem.h"
#include "net/sharednetworkmanager.h"
#include "site/video.h"
#include "tests/support/downloadfixture.h"
#include "tests/support/files.h"
#include "tests/support/scopedpath.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProgressBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QToolButton>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A loopback port whose listener never accepts and whose queue is full: the system drops
// every further connection attempt unanswered, as a link that drops every packet does.
class DeafListener final
{
public:
    DeafListener()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0
            || ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener_, 0) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Connections until one is left waiting: the queue is full from then on.
        for (int i = 0; i < kMaxFillers && !full_; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(filler);
            ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
            pollfd connecting {filler, POLLOUT, 0};
            full_ = ::poll(&connecting, 1, kConnectedWithinMs) == 0;
        }
    }
    ~DeafListener()
    {
        for (const int filler : fillers_)
            ::close(filler);
        if (listener_ >= 0)
            ::close(listener_);
    }
    DeafListener(const DeafListener &) = delete;
    DeafListener &operator=(const DeafListener &) = delete;

    bool isFull() const { return full_; }
    quint16 port() const { return port_; }

private:
    static constexpr int kMaxFillers = 16;
    static constexpr int kConnectedWithinMs = 500;

    int listener_ = -1;
    quint16 port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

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
    void answersThatEndInTheStream_data();
    void answersThatEndInTheStream();
    void changingStream_data();
    void changingStream();
    void changedBetweenRuns_data();
    void changedBetweenRuns();
    void fileRemovedMidTransfer_data();
    void fileRemovedMidTransfer();
    void heldUpEventLoopIsNoStall();
    void pauseAfterAnErrorReportsItOnce_data();
    void pauseAfterAnErrorReportsItOnce();
    void errorTextsHideTheAddressUser();
    void startsWhileTheLinkIsDown_data();
    void startsWhileTheLinkIsDown();

private:
    // A Video whose stream is at `port`, this test's server when none.
    Video *streamVideo(const QByteArray &userInfo = QByteArray(), quint16 port = 0);
    static QNetworkReply *currentReply();
    void answer(QTcpSocket *socket, const QByteArray &head);
    QByteArray scriptedAnswer(const QByteArray &kind, qint64 offset, bool *keepOpen) const;
    void sendSlowly(QTcpSocket *socket, const QByteArray &bytes);
    QByteArray served() const;
    QList<qint64> askedOffsets() const;
    QByteArray etag() const;
    DownloadItem *startedRow(bool partial);
    void resumeToTheWholeStream(DownloadItem *row);

    QTcpServer server_;
    QByteArray answer_;
    // When set, request K gets the answer of kind script_[K] (the last one repeats) for the
    // stream below, after the Range the request asked for.
    QList<QByteArray> script_;
    QList<qint64> offsets_; // the Range offset of every scripted request, -1 for none
    // What the row asked for: the request of each reply of the shared manager that ended, in
    // order. The server may see more: under load the network module sends a request once
    // more on a connection of its own when the server closes the first one as it answers.
    QList<QNetworkRequest> asked_;
    QList<QByteArray> heads_; // the head of every scripted request, in lower case
    // The server's file at request K (the last one repeats; none: stream_), and its ETag
    // (empty: none). An If-Range that names another ETag gets the whole file with a 200.
    QList<QByteArray> served_;
    QList<QByteArray> etags_;
    bool released_ = false; // the server sends the rest of a held answer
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

    connect(sharedNetworkManager(), &QNetworkAccessManager::finished, this,
            [this](QNetworkReply *reply) { asked_.append(reply->request()); });

    QVERIFY(stream_.size() > 3 * kShortAnswer);
}

void TstHostileAnswers::init()
{
    setUp();
    copyingTranscoder_ = std::make_unique<ScopedPath>(pathWithCopyingTranscoder());
    script_.clear();
    offsets_.clear();
    asked_.clear();
    heads_.clear();
    served_.clear();
    etags_.clear();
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
    QByteArray kind = script_.at(qMin(offsets_.size(), script_.size() - 1));
    const QByteArray lower = head.toLower();
    offsets_.append(offset);
    heads_.append(lower);
    const qsizetype ifRange = lower.indexOf("if-range:");
    if (ifRange >= 0 && !etag().isEmpty()
        && head.mid(ifRange + 9, head.indexOf('\r', ifRange) - ifRange - 9).trimmed() != etag())
        kind = "whole from 0";
    if (kind == "compressed unless asked not to" && lower.contains("accept-encoding: identity"))
        kind = "whole";
    bool keepOpen = false;
    const QByteArray answer = scriptedAnswer(kind, qMax<qint64>(offset, 0), &keepOpen);
    if (kind == "slow") {
        sendSlowly(socket, answer);
        return;
    }
    if (kind == "the rest when released") {
        // Half of the stream at once, the other half once the test releases it.
        const qsizetype half = answer.size() - stream_.size() / 2;
        socket->write(answer.left(half));
        auto *timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [this, socket, answer, half, timer] {
            if (!released_)
                return;
            timer->stop();
            socket->write(answer.mid(half));
            socket->disconnectFromHost();
        });
        timer->start(kSecondChunkMs / 30);
        return;
    }
    socket->write(answer);
    if (!keepOpen)
        socket->disconnectFromHost();
}

// A chunk every few milliseconds, then the end of the answer.
void TstHostileAnswers::sendSlowly(QTcpSocket *socket, const QByteArray &bytes)
{
    constexpr int kChunkBytes = 2000;
    constexpr int kChunkMs = 10;
    auto *timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    connect(timer, &QTimer::timeout, socket, [socket, bytes, sent, timer] {
        socket->write(bytes.mid(*sent, kChunkBytes));
        *sent += kChunkBytes;
        if (*sent >= bytes.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(kChunkMs);
}

QByteArray TstHostileAnswers::served() const
{
    return served_.isEmpty() ? stream_ : served_.at(qMin(offsets_.size() - 1, served_.size() - 1));
}

// The Range offset of every request the row asked for, -1 for none.
QList<qint64> TstHostileAnswers::askedOffsets() const
{
    QList<qint64> offsets;
    for (const QNetworkRequest &request : asked_) {
        const QByteArray range = request.rawHeader("Range");
        offsets.append(range.isEmpty() ? -1 : rangeOffset("Range: " + range));
    }
    return offsets;
}

QByteArray TstHostileAnswers::etag() const
{
    return etags_.isEmpty() ? QByteArray()
                            : etags_.at(qMin(offsets_.size() - 1, etags_.size() - 1));
}

QByteArray TstHostileAnswers::scriptedAnswer(const QByteArray &kind, qint64 offset,
                                             bool *keepOpen) const
{
    const QByteArray stream = served();
    const QByteArray size = QByteArray::number(stream.size());
    const QByteArray tag = etag().isEmpty() ? QByteArray() : "ETag: " + etag() + "\r\n";
    const auto range = [&](qint64 from, qint64 last, const QByteArray &total) -> QByteArray {
        return "HTTP/1.1 206 Partial Content\r\nConnection: close\r\n" + tag
            + "Content-Range: bytes " + QByteArray::number(from) + '-' + QByteArray::number(last)
            + '/' + total + "\r\n";
    };
    const auto partial = [&](qint64 from, qint64 length) -> QByteArray {
        const QByteArray body = stream.mid(from, length);
        return range(from, from + body.size() - 1, size)
            + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    const QByteArray whole =
        "HTTP/1.1 200 OK\r\nConnection: close\r\n" + tag + "Content-Length: " + size + "\r\n\r\n";
    const QByteArray empty = "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

    *keepOpen = kind.startsWith("stall");
    if (kind == "whole" || kind == "slow" || kind == "the rest when released") {
        if (offset >= stream.size())
            return "HTTP/1.1 416 Range Not Satisfiable\r\nConnection: close\r\nContent-Range: "
                   "bytes */"
                + size + "\r\nContent-Length: 0\r\n\r\n";
        if (offset > 0)
            return partial(offset, stream.size());
        return whole + stream;
    }
    if (kind == "whole from 0")
        return whole + stream;
    if (kind == "short")
        return partial(offset, kShortAnswer);
    if (kind == "short from 0")
        return partial(0, kShortAnswer);
    if (kind == "empty 206")
        return "HTTP/1.1 206 Partial Content\r\nConnection: close\r\nContent-Range: bytes "
            + QByteArray::number(offset) + '-' + QByteArray::number(stream.size() - 1) + '/' + size
            + "\r\nContent-Length: 0\r\n\r\n";
    if (kind == "range past the total, counted in its length")
        return range(offset, 2 * stream.size() - 1, size)
            + "Content-Length: " + QByteArray::number(stream.size() - offset + kShortAnswer)
            + "\r\n\r\n" + stream.mid(offset) + stream.left(kShortAnswer);
    // The bodies below have no length: they end where the server closes.
    if (kind == "past its range")
        return range(offset, stream.size() - 1, size) + "\r\n" + stream.mid(offset) + "EXTRA BYTES";
    if (kind == "range past the total")
        return range(offset, 2 * stream.size() - 1, size) + "\r\n" + stream.mid(offset)
            + stream.left(kShortAnswer);
    if (kind == "half of an unknown total")
        return range(offset, stream.size() - 1, "*") + "\r\n"
            + stream.mid(offset, (stream.size() - offset) / 2);
    if (kind == "compressed unless asked not to") {
        // A deflate body cut in the middle: Qt drops its length and ends without an error.
        const QByteArray deflated = qCompress(stream).mid(4);
        return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Encoding: deflate\r\n\r\n"
            + deflated.left(deflated.size() / 2);
    }
    if (kind == "stall in a 500")
        return "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1000\r\n\r\nerror page";
    if (kind == "stall before the headers")
        return QByteArray();
    if (kind == "stall after the headers")
        return whole;
    if (kind == "stall in the middle")
        return whole + stream.left(stream.size() / 2);
    if (kind == "stall before the last chunk")
        return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
            + QByteArray::number(stream.size(), 16) + "\r\n" + stream + "\r\n";
    // A status line with no body: "200 OK", "204 No Content", ...
    return "HTTP/1.1 " + kind + empty;
}

// A Video whose stream is this test's server, resolved from a video-information answer.
Video *TstHostileAnswers::streamVideo(const QByteArray &userInfo, quint16 port)
{
    const QByteArray address = "http://" + userInfo
        + "127.0.0.1:" + QByteArray::number(port ? port : server_.serverPort())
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
    QTest::newRow("short, then the same short answer from byte 0") << QList<QByteArray> {"short", "short from 0"} << false << QStringLiteral("Network Error: The server sent only ") << kShortAnswer;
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
        const QList<qint64> asked = askedOffsets();
        QCOMPARE(asked.first(), first);
        for (int i = 1; i < asked.size(); ++i)
            QCOMPARE(asked.at(i), (partial ? kResumedPart : 0) + i * kShortAnswer);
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
        QCOMPARE(asked_.size(), 4); // the short answer, then three asks for the rest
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

void TstHostileAnswers::answersThatEndInTheStream_data()
{
    // clang-format off
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<bool>("partial");
    QTest::addColumn<int>("requests");

    QTest::newRow("206 body past its range") << QList<QByteArray> {"past its range"} << false << 1;
    QTest::newRow("206 body past its range, resumed") << QList<QByteArray> {"past its range"} << true << 1;
    QTest::newRow("206 range past the total") << QList<QByteArray> {"range past the total"} << false << 1;
    QTest::newRow("206 range past the total, counted in its length") << QList<QByteArray> {"range past the total, counted in its length"} << false << 1;
    QTest::newRow("206 range past the total, counted in its length, resumed") << QList<QByteArray> {"range past the total, counted in its length"} << true << 1;
    QTest::newRow("unknown total, closed cleanly at half") << QList<QByteArray> {"half of an unknown total", "whole"} << false << 2;
    QTest::newRow("compressed where the client allows it") << QList<QByteArray> {"compressed unless asked not to"} << false << 1;
    QTest::newRow("compressed to a resume") << QList<QByteArray> {"compressed unless asked not to"} << true << 1;
    // clang-format on
}

// Only the stream's own bytes reach the file, however the answers end.
void TstHostileAnswers::answersThatEndInTheStream()
{
    QFETCH(QList<QByteArray>, script);
    QFETCH(bool, partial);
    QFETCH(int, requests);
    script_ = script;

    DownloadItem *row = startedRow(partial);
    QVERIFY(row);
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished() || !row->isRunning(), kWaitMs);
    QVERIFY2(row->isFinished(), qPrintable(row->infoText()));
    QCOMPARE(sha1(fileBytes(mp3(row->name()))), sha1(stream_));
    QCOMPARE(row->infoText(), QStringLiteral("Completed"));
    QCOMPARE(asked_.size(), requests);
    for (const QByteArray &head : std::as_const(heads_))
        QVERIFY(head.contains("accept-encoding: identity\r\n"));
}

void TstHostileAnswers::changingStream_data()
{
    // clang-format off
    QTest::addColumn<QList<QByteArray>>("script");
    QTest::addColumn<QList<QByteArray>>("etags");
    QTest::addColumn<int>("streams"); // how many different files the server has in turn
    QTest::addColumn<bool>("paused"); // the row pauses on the second change

    QTest::newRow("changed after a short answer, with an ETag") << QList<QByteArray> {"short", "whole"} << QList<QByteArray> {"\"one\"", "\"two\""} << 2 << false;
    QTest::newRow("changed after a short answer, without an ETag") << QList<QByteArray> {"short", "whole"} << QList<QByteArray>() << 2 << false;
    QTest::newRow("changed after a short answer, to one of the same size") << QList<QByteArray> {"short", "whole"} << QList<QByteArray> {"\"one\"", "\"two\""} << -2 << false;
    QTest::newRow("changed at every request") << QList<QByteArray> {"short"} << QList<QByteArray>() << 6 << true;
    // clang-format on
}

// The server's file changes between two requests of one start: the row ends in the new file,
// never in the start of one and the rest of another; a file that keeps changing pauses it.
void TstHostileAnswers::changingStream()
{
    QFETCH(QList<QByteArray>, script);
    QFETCH(QList<QByteArray>, etags);
    QFETCH(int, streams);
    QFETCH(bool, paused);
    script_ = script;
    etags_ = etags;
    // The same size with other bytes when `streams` is negative, else other sizes too.
    for (int i = 0; i < qAbs(streams); ++i) {
        QByteArray stream = stream_;
        if (streams > 0)
            stream.chop(i * 100);
        std::reverse(stream.begin() + i * kShortAnswer / 2, stream.end());
        served_.append(stream);
    }

    DownloadItem *row = startedRow(false);
    QVERIFY(row);
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished() || !row->isRunning(), kWaitMs);
    if (paused) {
        QCOMPARE(row->infoText(),
                 QStringLiteral("Network Error: The stream changed on the server"));
        served_.clear();
        etags_.clear();
        resumeToTheWholeStream(row);
        return;
    }
    QVERIFY2(row->isFinished(), qPrintable(row->infoText()));
    QCOMPARE(sha1(fileBytes(mp3(row->name()))), sha1(served_.last()));
    QCOMPARE(row->infoText(), QStringLiteral("Completed"));
    if (!etags.isEmpty())
        QCOMPARE(asked_.at(1).rawHeader("If-Range"), etags.first());
}

void TstHostileAnswers::changedBetweenRuns_data()
{
    QTest::addColumn<bool>("withEtag");
    QTest::newRow("the server answers If-Range") << true;
    QTest::newRow("the server has no ETag, its file another size") << false;
}

// A row pauses with part of the stream, the program ends, and the server's file changes: the
// row of the next run finds out from what it recorded beside the temporary file.
void TstHostileAnswers::changedBetweenRuns()
{
    QFETCH(bool, withEtag);
    script_ = {"stall in the middle"};
    if (withEtag)
        etags_ = {"\"first\""};
    DownloadItem::setStallTimeoutForTesting(kStallMs);
    DownloadItem *first = startedRow(false);
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(!first->isRunning(), kWaitMs);
    const QString temporary = first->temporaryFileName();
    QCOMPARE(fileBytes(temporary).size(), stream_.size() / 2);
    delete first;
    DownloadItem::setStallTimeoutForTesting(0);

    QByteArray changed = stream_;
    changed.chop(withEtag ? 0 : 500);
    std::reverse(changed.begin(), changed.end());
    served_ = {changed};
    script_ = {"whole"};
    heads_.clear();
    if (withEtag)
        etags_ = {"\"second\""};
    offsets_.clear();
    DownloadItem *second = startedRow(false);
    QVERIFY(second);
    QCOMPARE(second->temporaryFileName(), temporary);
    QTRY_VERIFY_WITH_TIMEOUT(second->isFinished() || !second->isRunning(), kWaitMs);
    QVERIFY2(second->isFinished(), qPrintable(second->infoText()));
    QCOMPARE(sha1(fileBytes(mp3(second->name()))), sha1(changed));
    QCOMPARE(offsets_.first(), stream_.size() / 2);
    if (withEtag)
        QVERIFY(heads_.first().contains("if-range: \"first\"\r\n"));
    QVERIFY(!QFile::exists(temporary));
    QCOMPARE(QDir(DownloadItem::temporaryDirectory()).entryList(QDir::Files), QStringList());
}

void TstHostileAnswers::fileRemovedMidTransfer_data()
{
    QTest::addColumn<bool>("directory");
    QTest::addColumn<int>("times");
    QTest::newRow("the file, once") << false << 1;
    QTest::newRow("its directory, once") << true << 1;
    QTest::newRow("the file, twice") << false << 2;
}

// The temporary file goes away while the row writes it: the row starts a new one once, and a
// second time pauses with the file's name; the disk is never filled with a file no one sees.
void TstHostileAnswers::fileRemovedMidTransfer()
{
    QFETCH(bool, directory);
    QFETCH(int, times);
    script_ = {"slow"};
    DownloadItem *row = startedRow(false);
    QVERIFY(row);
    const QString temporary = row->temporaryFileName();
    for (int i = 0; i < times; ++i) {
        const int requests = offsets_.size();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temporary).size() > 0, kWaitMs);
        if (directory)
            QVERIFY(QDir(DownloadItem::temporaryDirectory()).removeRecursively());
        else
            QVERIFY(QFile::remove(temporary));
        if (i + 1 < times)
            QTRY_VERIFY_WITH_TIMEOUT(offsets_.size() > requests, kWaitMs);
    }
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished() || !row->isRunning(), kWaitMs);
    if (times > 1) {
        QCOMPARE(row->infoText(), QStringLiteral("Error saving: %1 was removed").arg(temporary));
        QCOMPARE(asked_.size(), 2);
        resumeToTheWholeStream(row);
        return;
    }
    QVERIFY2(row->isFinished(), qPrintable(row->infoText()));
    QCOMPARE(sha1(fileBytes(mp3(row->name()))), sha1(stream_));
    QCOMPARE(askedOffsets(), (QList<qint64> {-1, -1}));
}

// The event loop is held up for twice the time-out while the stream's next bytes are on
// their way: that time is the program's own, and the row goes on when they come.
void TstHostileAnswers::heldUpEventLoopIsNoStall()
{
    // Longer than the other tests' time-out: only the held-up time may reach it.
    constexpr int kHeldStallMs = 1000;
    script_ = {"the rest when released"};
    released_ = false;
    DownloadItem::setStallTimeoutForTesting(kHeldStallMs);
    DownloadItem *row = startedRow(false);
    QVERIFY(row);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(row->temporaryFileName()).size() > 0, kWaitMs);
    QThread::msleep(2 * kHeldStallMs);
    released_ = true;
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished() || !row->isRunning(), kWaitMs);
    QVERIFY2(row->isFinished(), qPrintable(row->infoText()));
    QCOMPARE(sha1(fileBytes(mp3(row->name()))), sha1(stream_));
}

void TstHostileAnswers::pauseAfterAnErrorReportsItOnce_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("remove");
    QTest::newRow("500, paused") << QByteArray("500 Internal Server Error") << false;
    QTest::newRow("500, removed") << QByteArray("500 Internal Server Error") << true;
    QTest::newRow("416, paused") << QByteArray("416 Range Not Satisfiable") << false;
}

// A row paused or removed after its reply reported an error, and before the reply ended:
// the network module reports the two apart, and a pause may come between them.
void TstHostileAnswers::pauseAfterAnErrorReportsItOnce()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, remove);
    QTest::failOnWarning(QRegularExpression(QStringLiteral("must only be called once")));
    constexpr int kRepeats = 3;
    for (int i = 0; i < kRepeats; ++i) {
        script_ = {status};
        offsets_.clear();
        DownloadItem *row = startedRow(false);
        QVERIFY(row);
        QPointer<QNetworkReply> reply = currentReply();
        QVERIFY(reply);
        QPointer<DownloadItem> alive(row);
        connect(reply, &QNetworkReply::errorOccurred, row, [row, remove] {
            if (remove)
                closeButton(row)->click();
            else
                row->stop();
        });
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull() || !row->isRunning(), kWaitMs);
        // The row releases its reply once it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(reply.isNull() || reply->isFinished(), kWaitMs);
        QVERIFY(alive.isNull() == remove);
    }
}

// The address's user name and password stay out of the row's error texts.
void TstHostileAnswers::errorTextsHideTheAddressUser()
{
    script_ = {"500 Internal Server Error"};
    DownloadItem *row = newRow(streamVideo("someone:secret@"));
    row->start();
    QNetworkReply *reply = currentReply();
    QVERIFY(reply);
    QString text;
    connect(reply, &QNetworkReply::errorOccurred, row, [row, &text] { text = row->infoText(); });
    QTRY_VERIFY_WITH_TIMEOUT(!text.isEmpty(), kWaitMs);
    QVERIFY2(text.startsWith("Network Error: ") && text.contains("127.0.0.1"), qPrintable(text));
    QVERIFY2(!text.contains("secret") && !text.contains("someone"), qPrintable(text));
}

void TstHostileAnswers::startsWhileTheLinkIsDown_data()
{
    QTest::addColumn<bool>("accepts");
    QTest::newRow("a server that accepts and never answers") << true;
    QTest::newRow("a server that never accepts") << false;
}

// Every request of a row ends within the no-byte time-out when nothing comes: the first
// start, and a start while the link is still down.
void TstHostileAnswers::startsWhileTheLinkIsDown()
{
    QFETCH(bool, accepts);
    script_ = {"stall before the headers"};
    std::unique_ptr<DeafListener> deaf;
    if (!accepts) {
        deaf = std::make_unique<DeafListener>();
        QVERIFY(deaf->isFull());
    }
    DownloadItem::setStallTimeoutForTesting(kStallMs);
    DownloadItem *row = newRow(streamVideo(QByteArray(), deaf ? deaf->port() : 0));
    for (int start = 1; start <= 3; ++start) {
        row->start();
        QTRY_VERIFY2_WITH_TIMEOUT(!row->isRunning(), qPrintable(QString::number(start)), kWaitMs);
        QCOMPARE(row->infoText(), QStringLiteral("Network Error: The server stopped sending"));
    }
}

// The reply a row has just asked for: the newest of the shared manager's.
QNetworkReply *TstHostileAnswers::currentReply()
{
    const QList<QNetworkReply *> replies =
        sharedNetworkManager()->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    return replies.isEmpty() ? nullptr : replies.last();
}

TANDREL_TEST_MAIN(TstHostileAnswers)
#include "tst_hostileanswers.moc"
