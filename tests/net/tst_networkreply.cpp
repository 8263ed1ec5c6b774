#include "localsite/localsite.h"
#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "net/sharednetworkmanager.h"
#include "site/sitehosts.h"
#include "tests/support/logcapture.h"
#include "tests/support/readtimeout.h"
#include "tests/support/siteanswers.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using Faults = QList<QPair<QString, LocalSite::Fault>>;
Q_DECLARE_METATYPE(Faults)

namespace {

const QByteArray kUserAgent =
    "Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_6; en-US) AppleWebKit/534.10 (KHTML, "
    "like Gecko) Chrome/8.0.552.237 Safari/534.10";

QUrl siteUrl(const QString &path)
{
    return QUrl(QStringLiteral("http://%1%2").arg(QLatin1String(SiteHosts::kSite), path));
}

QString getLine(const QUrl &url)
{
    return QStringLiteral("GET \"%1\"").arg(QString::fromLatin1(url.toEncoded()));
}

using TestSupport::answer;

LocalSite::Fault redirects(int count, const QByteArray &target = QByteArray(),
                           bool relative = false)
{
    LocalSite::Fault fault = answer(200, "the final page");
    fault.redirects = count;
    fault.redirectTarget = target;
    fault.relativeRedirects = relative;
    return fault;
}

// Empty when the request carries the five browser headers once each, in their order and
// with their exact values, wherever the network module puts its own headers around them.
QString browserHeadersProblem(const LocalSite::RecordedRequest &request)
{
    const QList<QPair<QByteArray, QByteArray>> expected {
        {"User-Agent", kUserAgent},
        {"Accept-Charset", "ISO-8859-1,utf-8;q=0.7,*;q=0.7"},
        {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
        {"Accept-Language", "en-us,en;q=0.5"},
        {"Connection", "Keep-Alive"}};
    int previous = -1;
    for (const auto &[name, value] : expected) {
        int index = -1;
        int count = 0;
        for (int i = 0; i < request.headers.size(); ++i) {
            if (request.headers.at(i).first.compare(name, Qt::CaseInsensitive) == 0) {
                index = i;
                ++count;
            }
        }
        const QString where = QString::fromLatin1(request.target + " " + name + ": ");
        if (count != 1)
            return where + QStringLiteral("present %1 times").arg(count);
        if (request.headers.at(index).first != name)
            return where + QStringLiteral("sent as ")
                + QString::fromLatin1(request.headers.at(index).first);
        if (request.headers.at(index).second != value)
            return where + QString::fromLatin1(request.headers.at(index).second);
        if (index < previous)
            return where + QStringLiteral("out of order");
        previous = index;
    }
    return QString();
}

// True when `wanted` appear in `lines` in this order, each as the start of a line.
bool inOrder(const QStringList &lines, const QStringList &wanted)
{
    int next = 0;
    for (const QString &line : lines) {
        if (next < wanted.size() && line.startsWith(wanted.at(next)))
            ++next;
    }
    return next == wanted.size();
}

// What a client of the wrapper sees, in order. After an error it also notes when control
// is back in the event loop, to show that the rest of the failure came before that.
class ClientView final
{
public:
    explicit ClientView(NetworkReply *reply) : wrapper_(reply)
    {
        QObject::connect(reply, &NetworkReply::error, &context_, [this](QNetworkReply *failed) {
            events << QStringLiteral("error");
            errorReply = failed;
            errorCode = failed->error();
            errorText = failed->errorString();
            QMetaObject::invokeMethod(
                &context_, [this] { events << QStringLiteral("event loop"); },
                Qt::QueuedConnection);
        });
        QObject::connect(reply, qOverload<QNetworkReply *>(&NetworkReply::finished), &context_,
                         [this](QNetworkReply *ended) {
                             events << QStringLiteral("finished");
                             finishedReply = ended;
                         });
        QObject::connect(reply, &NetworkReply::data, &context_, [this](const QByteArray &bytes) {
            events << QStringLiteral("data");
            body = bytes;
        });
    }

    // Waits until the wrapper has gone, so nothing more can reach the client.
    bool waitForRelease(int timeoutMs = 60000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!wrapper_.isNull() && !deadline.hasExpired())
            QTest::qWait(10);
        QTest::qWait(50);
        return wrapper_.isNull();
    }

    QStringList events;
    QByteArray body;
    QPointer<QNetworkReply> errorReply;
    QPointer<QNetworkReply> finishedReply;
    QNetworkReply::NetworkError errorCode = QNetworkReply::NoError;
    QString errorText;

private:
    QObject context_;
    QPointer<NetworkReply> wrapper_;
};

} // namespace

class TstNetworkReply final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void everyRequestCarriesTheBrowserHeaders();
    void clientView_data();
    void clientView();
    void refusedConnection();
    void headRequest();
    void unknownOperation();
    void errorSlotWithoutSender();
    void blockingGetFollowsRedirects();
    void userInfoNeverLogged();

private:
    LocalSite::Server server_;
};

void TstNetworkReply::initTestCase()
{
    QVERIFY(server_.listen());
    qputenv("http_proxy", server_.proxyAddress().toUtf8());
}

void TstNetworkReply::init()
{
    server_.clearFaults();
    server_.clearRequests();
}

void TstNetworkReply::everyRequestCarriesTheBrowserHeaders()
{
    server_.setFault(QStringLiteral("/net/headers"), redirects(2));
    server_.setFault(QStringLiteral("/net/headers-relative"), redirects(1, QByteArray(), true));

    for (const QString &path :
         {QStringLiteral("/net/headers"), QStringLiteral("/net/headers-relative")}) {
        ClientView view(sharedNetworkAccess()->get(siteUrl(path)));
        QVERIFY(view.waitForRelease());
        QCOMPARE(view.events, (QStringList {"finished", "data"}));
    }

    const QList<LocalSite::RecordedRequest> requests = server_.requests();
    QCOMPARE(requests.size(), 5);
    for (const LocalSite::RecordedRequest &request : requests) {
        const QString problem = browserHeadersProblem(request);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

void TstNetworkReply::clientView_data()
{
    // clang-format off
    QTest::addColumn<QString>("path");
    QTest::addColumn<Faults>("faults");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QByteArray>("body"); // null: not checked
    QTest::addColumn<int>("gets");
    QTest::addColumn<int>("redirectLines");
    QTest::addColumn<QStringList>("logOrder"); // line beginnings, in this order
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorText"); // empty: not checked
    QTest::addColumn<int>("readTimeoutMs"); // 0: the normal one
    QTest::addColumn<int>("transferLimitMs"); // 0: the normal one

    const QStringList ends {"finished", "data"};
    const QStringList fails {"error", "finished", "data", "event loop"};
    const QString failureLog = QStringLiteral("Network error: ");
    const QString wrapperLog = QStringLiteral("NetworkReply::requestError  ");
    const QString tooMany = QStringLiteral("Too many redirects (more than 10)");
    const QString noFile = QStringLiteral("Redirect to an unsupported protocol: file");
    const QString noAnswer = QStringLiteral("No answer from www.youtube.com after 4 tries");
    const LocalSite::Fault never = TestSupport::neverAnswered();
    const QString timeout = QStringLiteral("HTTP read timeout ");
    const QString stalled = QStringLiteral("The answer from www.youtube.com stalled");
    const QString tooLong = QStringLiteral("The answer from www.youtube.com took too long");
    LocalSite::Fault stall = answer(200, QByteArray(1000, 'x'));
    stall.stallAfterBytes = 100;
    // A byte every 200 ms.
    LocalSite::Fault trickle = answer(200, QByteArray(100, 'x'));
    trickle.bytesPerSecond = 5;
    LocalSite::Fault shortTrickle = trickle;
    shortTrickle.body = "fifteen bytes!!";

    QTest::newRow("reply ends normally") << "/net/normal" << Faults {{"/net/normal", answer(200, "hello")}} << ends << QByteArray("hello") << 1 << 0 << QStringList {getLine(siteUrl("/net/normal"))} << int(QNetworkReply::NoError) << QString() << 0 << 0;
    QTest::newRow("two redirects then a body") << "/net/two" << Faults {{"/net/two", redirects(2)}} << ends << QByteArray("the final page") << 3 << 2 << QStringList {"GET ", "Redirect! ", "GET ", "Redirect! ", "GET "} << int(QNetworkReply::NoError) << QString() << 0 << 0;
    QTest::newRow("404 page after the error") << "/net/missing" << Faults {{"/net/missing", answer(404, "no such page")}} << fails << QByteArray("no such page") << 1 << 0 << QStringList {"GET ", failureLog, wrapperLog} << int(QNetworkReply::ContentNotFoundError) << QString() << 0 << 0;
    QTest::newRow("empty body") << "/net/empty" << Faults {{"/net/empty", answer(204, "")}} << ends << QByteArray("") << 1 << 0 << QStringList {"GET "} << int(QNetworkReply::NoError) << QString() << 0 << 0;
    QTest::newRow("relative target resolved against the request") << "/net/relative" << Faults {{"/net/relative", redirects(1, QByteArray(), true)}} << ends << QByteArray("the final page") << 2 << 1 << QStringList {getLine(siteUrl("/net/relative")), "Redirect! QUrl(\"http://www.youtube.com/", "GET \"http://www.youtube.com/"} << int(QNetworkReply::NoError) << QString() << 0 << 0;
    QTest::newRow("absolute target used as named") << "/net/absolute" << Faults {{"/net/absolute", redirects(1, "http://gdata.youtube.com/net/elsewhere?b=2&a=1")}, {"/net/elsewhere", answer(200, "elsewhere")}} << ends << QByteArray("elsewhere") << 2 << 1 << QStringList {"GET ", "Redirect! QUrl(\"http://gdata.youtube.com/net/elsewhere?b=2&a=1\")", "GET \"http://gdata.youtube.com/net/elsewhere?b=2&a=1\""} << int(QNetworkReply::NoError) << QString() << 0 << 0;
    QTest::newRow("ten redirects followed") << "/net/ten" << Faults {{"/net/ten", redirects(10)}} << ends << QByteArray("the final page") << 11 << 10 << QStringList {"GET "} << int(QNetworkReply::NoError) << QString() << 0 << 0;
    QTest::newRow("eleventh redirect reaches the limit") << "/net/eleven" << Faults {{"/net/eleven", redirects(11)}} << fails << QByteArray() << 11 << 10 << QStringList {"Redirect! ", "GET ", "Redirect limit reached: 10 QUrl(", failureLog + '"' + tooMany + "\" " + QString::number(QNetworkReply::TooManyRedirectsError), wrapperLog + '"' + tooMany + '"'} << int(QNetworkReply::TooManyRedirectsError) << tooMany << 0 << 0;
    QTest::newRow("file target not followed") << "/net/file" << Faults {{"/net/file", redirects(1, "file:///etc/passwd")}} << fails << QByteArray() << 1 << 0 << QStringList {"GET ", "Redirect not followed: QUrl(\"file:///etc/passwd\")", failureLog + '"' + noFile + "\" " + QString::number(QNetworkReply::ProtocolUnknownError), wrapperLog + '"' + noFile + '"'} << int(QNetworkReply::ProtocolUnknownError) << noFile << 0 << 0;
    QTest::newRow("never answered: four tries, then a time-out error") << "/net/never" << Faults {{"/net/never", never}} << fails << QByteArray("") << 4 << 0 << QStringList {"GET ", timeout, "GET ", timeout, "GET ", timeout, "GET ", timeout, failureLog + '"' + noAnswer + "\" " + QString::number(QNetworkReply::TimeoutError), wrapperLog + '"' + noAnswer + '"'} << int(QNetworkReply::TimeoutError) << noAnswer << 200 << 0;
    QTest::newRow("stalled after the first bytes: a time-out error, not asked again") << "/net/stall" << Faults {{"/net/stall", stall}} << fails << QByteArray("") << 1 << 0 << QStringList {"GET ", timeout, failureLog + '"' + stalled + "\" " + QString::number(QNetworkReply::TimeoutError), wrapperLog + '"' + stalled + '"'} << int(QNetworkReply::TimeoutError) << stalled << 300 << 0;
    QTest::newRow("every byte restarts the read time-out") << "/net/slow" << Faults {{"/net/slow", shortTrickle}} << ends << shortTrickle.body << 1 << 0 << QStringList {"GET "} << int(QNetworkReply::NoError) << QString() << 1000 << 0;
    QTest::newRow("trickle past the transfer limit") << "/net/trickle" << Faults {{"/net/trickle", trickle}} << fails << QByteArray("") << 1 << 0 << QStringList {"GET ", "HTTP transfer limit reached QUrl(\"http://www.youtube.com/net/trickle\")", failureLog + '"' + tooLong + "\" " + QString::number(QNetworkReply::TimeoutError), wrapperLog + '"' + tooLong + '"'} << int(QNetworkReply::TimeoutError) << tooLong << 1000 << 1500;
    // clang-format on
}

void TstNetworkReply::clientView()
{
    QFETCH(QString, path);
    QFETCH(Faults, faults);
    QFETCH(QStringList, events);
    QFETCH(QByteArray, body);
    QFETCH(int, gets);
    QFETCH(int, redirectLines);
    QFETCH(QStringList, logOrder);
    QFETCH(int, errorCode);
    QFETCH(QString, errorText);
    QFETCH(int, readTimeoutMs);
    QFETCH(int, transferLimitMs);

    for (const auto &[faultPath, fault] : faults)
        server_.setFault(faultPath, fault);
    const TestSupport::ReadTimeoutForTesting readTimeout(readTimeoutMs, transferLimitMs);

    TestSupport::LogCapture log;
    ClientView view(sharedNetworkAccess()->get(siteUrl(path)));
    QVERIFY(view.waitForRelease());

    QCOMPARE(view.events, events);
    if (!body.isNull())
        QCOMPARE(view.body, body);
    const QStringList lines = log.lines();
    QVERIFY2(inOrder(lines, logOrder), qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(log.startingWith(QStringLiteral("GET ")).size(), gets);
    QCOMPARE(log.startingWith(QStringLiteral("Redirect! ")).size(), redirectLines);
    QCOMPARE(server_.requests().size(), gets);
    QCOMPARE(int(view.errorCode), errorCode);
    if (!errorText.isEmpty())
        QCOMPARE(view.errorText, errorText);
    if (events.contains(QStringLiteral("error"))) {
        QVERIFY(view.finishedReply == view.errorReply);
    }
    // The final reply goes with its wrapper.
    QVERIFY(view.finishedReply.isNull());
}

void TstNetworkReply::refusedConnection()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/refused").arg(closed.serverPort()));
    closed.close();

    TestSupport::LogCapture log;
    ClientView view(sharedNetworkAccess()->get(url));
    QVERIFY(view.waitForRelease());

    QCOMPARE(view.events, (QStringList {"error", "finished", "data", "event loop"}));
    QCOMPARE(view.errorCode, QNetworkReply::ConnectionRefusedError);
    QVERIFY(view.body.isEmpty());
    QVERIFY(inOrder(log.lines(),
                    {getLine(url), "Network error: \"Connection refused\" 1",
                     "NetworkReply::requestError  \"Connection refused\""}));
}

void TstNetworkReply::headRequest()
{
    server_.setFault(QStringLiteral("/net/head"), answer(200, "a body HEAD never gets"));
    TestSupport::LogCapture log;
    ClientView view(sharedNetworkAccess()->head(siteUrl(QStringLiteral("/net/head"))));
    QVERIFY(view.waitForRelease());

    QCOMPARE(view.events, (QStringList {"finished", "data"}));
    QVERIFY(view.body.isEmpty());
    QVERIFY(log.contains(QStringLiteral("HEAD \"http://www.youtube.com/net/head\"")));
    QCOMPARE(server_.requests().size(), 1);
    QCOMPARE(server_.requests().constFirst().method, QByteArray("HEAD"));
    const QString problem = browserHeadersProblem(server_.requests().constFirst());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TstNetworkReply::unknownOperation()
{
    sharedNetworkManager(); // the proxy lines of the first use are not this test's concern
    TestSupport::LogCapture log;
    QNetworkReply *reply = sharedNetworkAccess()->request(siteUrl(QStringLiteral("/net/op")), 3);
    QVERIFY(!reply);
    QCOMPARE(log.lines(), QStringList {QStringLiteral("Unknown operation: 3")});
    QTest::qWait(100);
    QCOMPARE(server_.requests().size(), 0);
}

void TstNetworkReply::errorSlotWithoutSender()
{
    TestSupport::LogCapture log;
    sharedNetworkAccess()->error(QNetworkReply::HostNotFoundError);
    QCOMPARE(log.lines(), QStringList {QStringLiteral("Cannot get sender")});
}

void TstNetworkReply::blockingGetFollowsRedirects()
{
    server_.setFault(QStringLiteral("/net/blocking"), redirects(2));
    TestSupport::LogCapture log;
    const QString body =
        sharedNetworkAccess()->syncGetString(siteUrl(QStringLiteral("/net/blocking")));

    QCOMPARE(body, QStringLiteral("the final page"));
    QCOMPARE(log.startingWith(QStringLiteral("Redirect QUrl(")).size(), 2);
    QCOMPARE(log.startingWith(QStringLiteral("GET ")).size(), 3);
}

void TstNetworkReply::userInfoNeverLogged()
{
    server_.setFault(QStringLiteral("/net/secret"), answer(404, "no such page"));
    server_.setFault(QStringLiteral("/net/to-secret"),
                     redirects(1, "http://bob:t0ps3cret@www.youtube.com/net/secret"));

    for (const QString &address : {QStringLiteral("http://alice:s3cret@www.youtube.com/net/secret"),
                                   QStringLiteral("http://www.youtube.com/net/to-secret")}) {
        TestSupport::LogCapture log;
        ClientView view(sharedNetworkAccess()->get(QUrl(address)));
        QVERIFY(view.waitForRelease());
        QCOMPARE(view.events, (QStringList {"error", "finished", "data", "event loop"}));
        const QStringList lines = log.lines();
        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(inOrder(lines, {"Network error: ", "NetworkReply::requestError  "}),
                 qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("www.youtube.com/net/secret")), qPrintable(all));
        for (const char *secret : {"alice", "s3cret", "bob", "t0ps3cret"})
            QVERIFY2(!all.contains(QLatin1String(secret)), qPrintable(all));
    }
}

TANDREL_TEST_MAIN(TstNetworkReply)
#include "tst_networkreply.moc"
