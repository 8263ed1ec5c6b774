// The first-byte time-out in real time. Both tests are slow (about 15 s each) and are the
// only real-time tests of the HTTP layer.
#include "localsite/localsite.h"
#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "site/sitehosts.h"
#include "tests/support/logcapture.h"
#include "tests/support/siteanswers.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// The first-byte time-out the tests measure against; both tests compare elapsed wall-clock time
// with it and do not read it from the client.
constexpr int kReadTimeoutMs = 15000;

QUrl siteUrl(const QString &path)
{
    // Builds an absolute URL on the site's host. With http_proxy set to server_ in initTestCase,
    // requests for it are the ones server_ records and answers.
    return QUrl(QStringLiteral("http://%1%2").arg(QLatin1String(SiteHosts::kSite), path));
}

QString getLine(const QUrl &url)
{
    // The log line expected each time a GET is issued for url, with the URL in encoded form inside
    // quotes.
    return QStringLiteral("GET \"%1\"").arg(QString::fromLatin1(url.toEncoded()));
}

// True only when all five names appear in the listed order and Connection and Accept-Language have
// exactly these values. Each name's position is its last occurrence in the header list.
bool carriesBrowserHeaders(const LocalSite::RecordedRequest &request)
{
    const QList<QByteArray> names {"User-Agent", "Accept-Charset", "Accept", "Accept-Language",
                                   "Connection"};
    int previous = -1;
    for (const QByteArray &name : names) {
        int index = -1;
        for (int i = 0; i < request.headers.size(); ++i) {
            if (request.headers.at(i).first == name)
                index = i;
        }
        // Positions must strictly increase. A missing name gives -1, which is never above
        // previous, so a request without User-Agent fails on the first pass.
        if (index <= previous)
            return false;
        previous = index;
    }
    return request.header("Connection") == "Keep-Alive"
        && request.header("Accept-Language") == "en-us,en;q=0.5";
}

} // namespace

class TstReadTimeout final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void slowNoFirstByteReissues();
    void slowLateFirstByteIsNotReissued();

private:
    LocalSite::Server server_;
};

void TstReadTimeout::initTestCase()
{
    QVERIFY(server_.listen());
    // Set only after listen() succeeds, because proxyAddress() is needed for the value.
    qputenv("http_proxy", server_.proxyAddress().toUtf8());
}

void TstReadTimeout::init()
{
    // Faults and recorded requests are reset before each test, so requests().size() counts only
    // that test's requests.
    server_.clearFaults();
    server_.clearRequests();
}

void TstReadTimeout::slowNoFirstByteReissues()
{
    const QString path = QStringLiteral("/net/silent");
    LocalSite::Fault silent = TestSupport::neverAnswered();
    silent.times = 1;
    server_.setFault(path, silent);
    LocalSite::Fault answer = TestSupport::answer(200, "answered at last");
    const QUrl url = siteUrl(path);
    // note() records how often this line has been logged at each signal. That proves finished and
    // data came after exactly one time-out and not before it.
    const QString timeoutLine =
        QStringLiteral("HTTP read timeout QUrl(\"%1\")").arg(url.toString());

    // Beside it, a server that never answers at all: the timed-out request's connection
    // must really be given up, or a few time-outs would occupy every connection to a host.
    QTcpServer mute;
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    QList<QPointer<QTcpSocket>> muteConnections;
    // Keeps every accepted socket so the test can count connections and check the first one's
    // state later.
    connect(&mute, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *socket = mute.nextPendingConnection())
            muteConnections << socket;
    });
    const QUrl muteUrl(QStringLiteral("http://127.0.0.1:%1/mute").arg(mute.serverPort()));

    TestSupport::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    NetworkReply *reply = sharedNetworkAccess()->get(url);
    // The QPointer becomes null when the reply object is destroyed, and the test waits for that to
    // know the request has ended.
    QPointer<NetworkReply> wrapper(reply);
    // Each client signal, with the number of time-outs logged before it.
    QStringList events;
    const auto note = [&](const char *event) {
        events << QStringLiteral("%1 after %2 time-outs")
                      .arg(QLatin1String(event))
                      .arg(log.count(timeoutLine));
    };
    connect(reply, &NetworkReply::error, this, [&] { note("error"); });
    connect(reply, qOverload<QNetworkReply *>(&NetworkReply::finished), this,
            [&] { note("finished"); });
    QByteArray body;
    connect(reply, &NetworkReply::data, this, [&](const QByteArray &bytes) {
        note("data");
        body = bytes;
    });
    NetworkReply *muteReply = sharedNetworkAccess()->get(muteUrl);
    QPointer<NetworkReply> muteWrapper(muteReply);

    // The re-issued request is answered: set once the silent fault has been used up.
    QVERIFY(server_.waitForRequest(30000));
    server_.setFault(path, answer);

    // The 60 s limit covers the 15 s time-out plus the reissued request being answered.
    QTRY_VERIFY_WITH_TIMEOUT(!wrapper, 60000);
    // The whole exchange must take at least the time-out, with 50 ms of slack.
    QVERIFY2(clock.elapsed() >= kReadTimeoutMs - 50, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(events, (QStringList {"finished after 1 time-outs", "data after 1 time-outs"}));
    QCOMPARE(body, QByteArray("answered at last"));

    QStringList requestLines;
    // Only GET and time-out lines for url are kept, so the mute request's lines drop out. The
    // expected sequence is GET, time-out, GET.
    for (const QString &line : log.lines()) {
        if ((line.startsWith(QStringLiteral("GET "))
             || line.startsWith(QStringLiteral("HTTP read")))
            && line.contains(url.toString()))
            requestLines << line;
    }
    QCOMPARE(requestLines, (QStringList {getLine(url), timeoutLine, getLine(url)}));
    QVERIFY(!log.anyContains(QStringLiteral("Network error")));
    const QList<LocalSite::RecordedRequest> requests = server_.requests();
    // Exactly two requests reach server_, the original and its reissue, and both must carry the
    // browser headers.
    QCOMPARE(requests.size(), 2);
    for (const LocalSite::RecordedRequest &request : requests)
        QVERIFY(carriesBrowserHeaders(request));

    // The mute server: its first connection closed after the time-out, a second one made.
    QTRY_COMPARE_WITH_TIMEOUT(muteConnections.size(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(muteConnections.at(0)->state() == QAbstractSocket::UnconnectedState,
                             10000);
    // The mute request timed out exactly once by the time its second connection exists.
    QCOMPARE(log.count(QStringLiteral("HTTP read timeout QUrl(\"%1\")").arg(muteUrl.toString())),
             1);
    // With the server gone, that request ends in the failure sequence.
    mute.close();
    muteConnections.at(1)->close();
    QTRY_VERIFY_WITH_TIMEOUT(!muteWrapper, 10000);
}

void TstReadTimeout::slowLateFirstByteIsNotReissued()
{
    const QString path = QStringLiteral("/net/late");
    LocalSite::Fault late = TestSupport::answer(200, QByteArray(4000, 'x'));
    // The first byte arrives at 14 s, just under the 15 s time-out. At 1000 bytes/s the 4000-byte
    // body then takes about 4 s more, so it ends near 18 s.
    late.firstByteDelayMs = 14000;
    late.bytesPerSecond = 1000; // the body goes on well past the time-out
    server_.setFault(path, late);

    TestSupport::LogCapture log;
    QElapsedTimer clock;
    clock.start();
    NetworkReply *reply = sharedNetworkAccess()->get(siteUrl(path));
    QSignalSpy data(reply, &NetworkReply::data);
    QSignalSpy errors(reply, &NetworkReply::error);

    QVERIFY(data.wait(90000));
    // Over 16 s elapsed shows that the body was still arriving past the time-out mark, yet no
    // time-out fired once the first byte had come.
    QVERIFY2(clock.elapsed() > kReadTimeoutMs + 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(data.at(0).at(0).toByteArray(), late.body);
    QCOMPARE(errors.size(), 0);
    QVERIFY(log.startingWith(QStringLiteral("HTTP read timeout")).isEmpty());
    // One GET logged and one request at the server mean the slow reply was not reissued.
    QCOMPARE(log.startingWith(QStringLiteral("GET ")).size(), 1);
    QCOMPARE(server_.requests().size(), 1);
}

TANDREL_TEST_MAIN(TstReadTimeout)
#include "tst_readtimeout.moc"
