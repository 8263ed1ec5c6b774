#include "net/networkaccess.h"
#include "net/networkreply.h"
#include "net/sharednetworkmanager.h"
#include "tests/support/logcapture.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

namespace {

// A null value leaves the variable unset.
void setVariable(const char *name, const QByteArray &value)
{
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

void resetProxy()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

bool logShows(const TestSupport::LogCapture &log, const QString &secret)
{
    return !secret.isEmpty() && log.anyContains(secret);
}

} // namespace

class TstProxy final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void environmentProxy_data();
    void environmentProxy();
    void systemProxy_data();
    void systemProxy();
    void sharedManagerChoosesTheProxyOnce();
};

void TstProxy::init()
{
    qunsetenv("http_proxy");
    qunsetenv("HTTP_PROXY");
    resetProxy();
}

void TstProxy::environmentProxy_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("lowerCase");
    QTest::addColumn<QByteArray>("upperCase");
    QTest::addColumn<bool>("proxySet");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const QByteArray unset;
    QTest::newRow("neither variable set") << unset << unset << false << "" << 0 << "" << "";
    QTest::newRow("user, password, host, port and trailing slash") << QByteArray("http://alice:s3cret@proxy.example:3128/") << unset << true << "proxy.example" << 3128 << "alice" << "s3cret";
    QTest::newRow("two colons before the at sign") << QByteArray("http://alice:s3:cret@proxy.example:3128") << unset << true << "proxy.example" << 3128 << "alice" << "";
    QTest::newRow("user without password") << QByteArray("http://alice@proxy.example:3128") << unset << true << "proxy.example" << 3128 << "alice" << "";
    QTest::newRow("credentials taken as they stand") << QByteArray("al%40ice:p%3Ass@proxy.example:8080") << unset << true << "proxy.example" << 8080 << "al%40ice" << "p%3Ass";
    QTest::newRow("user info ends at the last at sign") << QByteArray("alice:s3cret@proxy.example:3128@other.example:1") << unset << true << "other.example" << 1 << "alice" << "";
    QTest::newRow("a password holding an at sign") << QByteArray("http://alice:p@ss@proxy.example:3128") << unset << true << "proxy.example" << 3128 << "alice" << "p@ss";
    QTest::newRow("host without port") << QByteArray("http://proxy.example") << unset << true << "proxy.example" << 0 << "" << "";
    QTest::newRow("port with a path after it") << QByteArray("http://proxy.example:3128/path/") << unset << true << "proxy.example" << 0 << "" << "";
    QTest::newRow("largest port") << QByteArray("proxy.example:65535") << unset << true << "proxy.example" << 65535 << "" << "";
    QTest::newRow("port above 65535") << QByteArray("http://proxy.example:65536") << unset << true << "proxy.example" << 0 << "" << "";
    QTest::newRow("scheme in capitals") << QByteArray("HTTP://proxy.example:3128") << unset << true << "HTTP" << 0 << "" << "";
    QTest::newRow("upper-case name alone") << unset << QByteArray("proxy.example:8080") << true << "proxy.example" << 8080 << "" << "";
    QTest::newRow("lower-case name first") << QByteArray("first.example:1") << QByteArray("second.example:2") << true << "first.example" << 1 << "" << "";
    QTest::newRow("empty lower-case value still used") << QByteArray("") << QByteArray("second.example:2") << false << "" << 0 << "" << "";
    QTest::newRow("empty host") << QByteArray("http://alice:s3cret@:3128") << unset << false << "" << 0 << "alice" << "s3cret";
    // clang-format on
}

void TstProxy::environmentProxy()
{
    QFETCH(QByteArray, lowerCase);
    QFETCH(QByteArray, upperCase);
    QFETCH(bool, proxySet);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);

    setVariable("http_proxy", lowerCase);
    setVariable("HTTP_PROXY", upperCase);
    TestSupport::LogCapture log;
    applyEnvironmentProxy();

    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (!proxySet) {
        QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
        QCOMPARE(log.lines(), QStringList());
        return;
    }
    QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxy.hostName(), host);
    QCOMPARE(int(proxy.port()), port);
    QCOMPARE(proxy.user(), user);
    QCOMPARE(proxy.password(), password);
    QCOMPARE(log.lines(),
             QStringList {QStringLiteral("Using HTTP proxy: \"%1\" %2").arg(host).arg(port)});
    QVERIFY(!logShows(log, user));
    QVERIFY(!logShows(log, password));
}

void TstProxy::systemProxy_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("no system proxy") << QByteArray() << QStringList();
    QTest::newRow("platform names the environment's proxy") << QByteArray("http://alice:s3cret@127.0.0.1:3128/") << QStringList {QStringLiteral("Using proxy: \"127.0.0.1\" 3128")};
    // clang-format on
}

void TstProxy::systemProxy()
{
    QFETCH(QByteArray, variable);
    QFETCH(QStringList, lines);

    setVariable("http_proxy", variable);
    TestSupport::LogCapture log;
    applySystemProxy();

    QCOMPARE(log.lines(), lines);
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (lines.isEmpty()) {
        QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
    } else {
        QCOMPARE(proxy.hostName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(proxy.port(), quint16(3128));
    }
    QVERIFY(!log.anyContains(QStringLiteral("alice")));
    QVERIFY(!log.anyContains(QStringLiteral("s3cret")));
}

// The proxy is chosen once per process, so this is the only test that makes the manager.
void TstProxy::sharedManagerChoosesTheProxyOnce()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // Loopback addresses bypass the proxy, so the request is refused at once.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/first").arg(closedPort));

    qputenv("http_proxy", "http://alice:s3cret@127.0.0.1:3128/");
    TestSupport::LogCapture log;
    NetworkReply *reply = sharedNetworkAccess()->get(url);
    QSignalSpy finished(reply, qOverload<QNetworkReply *>(&NetworkReply::finished));
    QVERIFY(finished.wait(30000));

    const QStringList lines = log.lines();
    QVERIFY2(lines.size() >= 3, qPrintable(lines.join(QLatin1Char('\n'))));
    QCOMPARE(
        lines.mid(0, 3),
        (QStringList {QStringLiteral("Using HTTP proxy: \"127.0.0.1\" 3128"),
                      QStringLiteral("Using proxy: \"127.0.0.1\" 3128"),
                      QStringLiteral("GET \"%1\"").arg(QString::fromLatin1(url.toEncoded()))}));
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    QCOMPARE(proxy.hostName(), QStringLiteral("127.0.0.1"));
    QCOMPARE(proxy.port(), quint16(3128));
    QVERIFY(!log.anyContains(QStringLiteral("alice")));
    QVERIFY(!log.anyContains(QStringLiteral("s3cret")));

    QNetworkAccessManager *manager = sharedNetworkManager();
    QCOMPARE(manager->redirectPolicy(), QNetworkRequest::ManualRedirectPolicy);

    log.clear();
    qputenv("http_proxy", "other.example:1");
    QCOMPARE(sharedNetworkManager(), manager);
    QCOMPARE(log.lines(), QStringList());
    QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("127.0.0.1"));
}

TANDREL_TEST_MAIN(TstProxy)
#include "tst_proxy.moc"
