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
    void variableThenPlatform_data();
    void variableThenPlatform();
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
    QTest::addColumn<QString>("host"); // empty: no proxy taken
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("notUsed"); // the log lines when no proxy is taken

    const QByteArray unset;
    const QStringList silent;
    const auto notUsed = [](const char *text) {
        return QStringList {QStringLiteral("HTTP proxy not used: \"%1\"").arg(QLatin1String(text))};
    };
    QTest::newRow("neither variable set") << unset << unset << "" << 0 << "" << "" << silent;
    QTest::newRow("user, password, host, port and trailing slash") << QByteArray("http://alice:s3cret@proxy.example:3128/") << unset << "proxy.example" << 3128 << "alice" << "s3cret" << silent;
    QTest::newRow("two colons before the at sign") << QByteArray("http://alice:s3:cret@proxy.example:3128") << unset << "proxy.example" << 3128 << "alice" << "" << silent;
    QTest::newRow("user without password") << QByteArray("http://alice@proxy.example:3128") << unset << "proxy.example" << 3128 << "alice" << "" << silent;
    QTest::newRow("credentials taken as they stand") << QByteArray("al%40ice:p%3Ass@proxy.example:8080") << unset << "proxy.example" << 8080 << "al%40ice" << "p%3Ass" << silent;
    QTest::newRow("user info ends at the last at sign") << QByteArray("alice:s3cret@proxy.example:3128@other.example:1") << unset << "other.example" << 1 << "alice" << "" << silent;
    QTest::newRow("a password holding an at sign") << QByteArray("http://alice:p@ss@proxy.example:3128") << unset << "proxy.example" << 3128 << "alice" << "p@ss" << silent;
    QTest::newRow("host without port takes the default") << QByteArray("http://proxy.example") << unset << "proxy.example" << 8080 << "" << "" << silent;
    QTest::newRow("credentials without port") << QByteArray("http://alice:s3cret@proxy.example/") << unset << "proxy.example" << 8080 << "alice" << "s3cret" << silent;
    QTest::newRow("trailing line break") << QByteArray("http://proxy.example:3128\n") << unset << "proxy.example" << 3128 << "" << "" << silent;
    QTest::newRow("blanks and line breaks around") << QByteArray(" \t\r\nhttp://alice:s3cret@proxy.example:3128/\r\n ") << unset << "proxy.example" << 3128 << "alice" << "s3cret" << silent;
    QTest::newRow("largest port") << QByteArray("proxy.example:65535") << unset << "proxy.example" << 65535 << "" << "" << silent;
    QTest::newRow("upper-case name alone") << unset << QByteArray("proxy.example:8080") << "proxy.example" << 8080 << "" << "" << silent;
    QTest::newRow("lower-case name first") << QByteArray("first.example:1") << QByteArray("second.example:2") << "first.example" << 1 << "" << "" << silent;
    QTest::newRow("empty lower-case value still used") << QByteArray("") << QByteArray("second.example:2") << "" << 0 << "" << "" << silent;
    QTest::newRow("blanks alone") << QByteArray(" \n") << unset << "" << 0 << "" << "" << silent;
    QTest::newRow("IPv6 address in brackets") << QByteArray("http://alice:s3cret@[2001:db8::1]:3128/") << unset << "2001:db8::1" << 3128 << "alice" << "s3cret" << silent;
    QTest::newRow("IPv6 address in brackets without port") << QByteArray("[::1]") << unset << "::1" << 8080 << "" << "" << silent;
    QTest::newRow("IPv6 address without brackets") << QByteArray("http://2001::1") << unset << "" << 0 << "" << "" << notUsed("2001");
    QTest::newRow("IPv6 address without brackets, with a port") << QByteArray("2001:db8::1:3128") << unset << "" << 0 << "" << "" << notUsed("2001");
    QTest::newRow("brackets around a name") << QByteArray("[proxy.example]:3128") << unset << "" << 0 << "" << "" << notUsed(":3128");
    QTest::newRow("text after the brackets") << QByteArray("[::1]3128") << unset << "" << 0 << "" << "" << notUsed("[::1]");
    QTest::newRow("empty port text") << QByteArray("proxy.example:") << unset << "" << 0 << "" << "" << notUsed("proxy.example");
    QTest::newRow("http scheme alone") << QByteArray("http:") << unset << "" << 0 << "" << "" << notUsed("http");
    QTest::newRow("file scheme alone") << QByteArray("file:") << unset << "" << 0 << "" << "" << notUsed("file");
    QTest::newRow("ftp scheme") << QByteArray("ftp://foo:21/") << unset << "" << 0 << "" << "" << notUsed("ftp://foo:21");
    QTest::newRow("port past 2^64") << QByteArray("proxy.example:18446744073709551697") << unset << "" << 0 << "" << "" << notUsed("proxy.example:18446744073709551697");
    QTest::newRow("port with a path after it") << QByteArray("http://proxy.example:3128/path/") << unset << "" << 0 << "" << "" << notUsed("proxy.example");
    QTest::newRow("port above 65535") << QByteArray("http://alice:s3cret@proxy.example:65536") << unset << "" << 0 << "" << "" << notUsed("proxy.example:65536");
    QTest::newRow("port zero") << QByteArray("proxy.example:0") << unset << "" << 0 << "" << "" << notUsed("proxy.example:0");
    QTest::newRow("port with a sign") << QByteArray("proxy.example:+3128") << unset << "" << 0 << "" << "" << notUsed("proxy.example");
    QTest::newRow("scheme in capitals") << QByteArray("HTTP://proxy.example:3128") << unset << "" << 0 << "" << "" << notUsed("HTTP://proxy.example:3128");
    QTest::newRow("https scheme") << QByteArray("https://alice:s3cret@proxy.example:3128") << unset << "" << 0 << "" << "" << notUsed("https://proxy.example:3128");
    QTest::newRow("socks scheme") << QByteArray("socks5://proxy.example:1080") << unset << "" << 0 << "" << "" << notUsed("socks5://proxy.example:1080");
    QTest::newRow("blank inside the host") << QByteArray("proxy example:3128") << unset << "" << 0 << "" << "" << notUsed("proxy example:3128");
    QTest::newRow("empty host") << QByteArray("http://alice:s3cret@:3128") << unset << "" << 0 << "" << "" << notUsed(":3128");
    QTest::newRow("password without a host") << QByteArray("http://bob:s3cret") << unset << "" << 0 << "" << "" << notUsed("bob");
    QTest::newRow("credentials alone") << QByteArray("alice:s3cret@") << unset << "" << 0 << "" << "" << notUsed("");
    // clang-format on
}

void TstProxy::environmentProxy()
{
    QFETCH(QByteArray, lowerCase);
    QFETCH(QByteArray, upperCase);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QStringList, notUsed);

    setVariable("http_proxy", lowerCase);
    setVariable("HTTP_PROXY", upperCase);
    TestSupport::LogCapture log;
    applyEnvironmentProxy();

    for (const char *secret : {"alice", "s3cret", "p@ss"})
        QVERIFY2(!log.anyContains(QLatin1String(secret)), qPrintable(log.lines().join('\n')));
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (host.isEmpty()) {
        QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
        QCOMPARE(log.lines(), notUsed);
        return;
    }
    QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxy.hostName(), host);
    QCOMPARE(int(proxy.port()), port);
    QCOMPARE(proxy.user(), user);
    QCOMPARE(proxy.password(), password);
    QCOMPARE(log.lines(),
             QStringList {QStringLiteral("Using HTTP proxy: \"%1\" %2").arg(host).arg(port)});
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

void TstProxy::variableThenPlatform_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("host"); // of the proxy in force; empty: no proxy
    QTest::addColumn<int>("port");

    const QString fromVariable = QStringLiteral("Using HTTP proxy: \"127.0.0.1\" %1");
    const auto notUsed = [](const char *text) {
        return QStringList {QStringLiteral("HTTP proxy not used: \"%1\"").arg(QLatin1String(text))};
    };
    QTest::newRow("good value: the platform names the same") << QByteArray("http://127.0.0.1:3128") << QStringList {fromVariable.arg(3128), QStringLiteral("Using proxy: \"127.0.0.1\" 3128")} << "127.0.0.1" << 3128;
    QTest::newRow("trailing line break: not the platform's port 0") << QByteArray("http://127.0.0.1:3128\n") << QStringList {fromVariable.arg(3128)} << "127.0.0.1" << 3128;
    QTest::newRow("missing port: the default, not the platform's port 0") << QByteArray("http://127.0.0.1") << QStringList {fromVariable.arg(8080)} << "127.0.0.1" << 8080;
    QTest::newRow("IPv6 address in brackets: the platform names the same") << QByteArray("http://[::1]:3128") << QStringList {QStringLiteral("Using HTTP proxy: \"::1\" 3128"), QStringLiteral("Using proxy: \"::1\" 3128")} << "::1" << 3128;
    QTest::newRow("port out of range: no proxy from either") << QByteArray("http://127.0.0.1:65536") << notUsed("127.0.0.1:65536") << "" << 0;
    QTest::newRow("https proxy: no proxy from either") << QByteArray("https://127.0.0.1:3128") << notUsed("https://127.0.0.1:3128") << "" << 0;
    QTest::newRow("ftp proxy: no proxy from either") << QByteArray("ftp://127.0.0.1:21/") << notUsed("ftp://127.0.0.1:21") << "" << 0;
    QTest::newRow("port past 2^64: no proxy from either") << QByteArray("http://127.0.0.1:18446744073709551697") << notUsed("127.0.0.1:18446744073709551697") << "" << 0;
    QTest::newRow("IPv6 address without brackets: no proxy from either") << QByteArray("http://2001::1") << notUsed("2001") << "" << 0;
    QTest::newRow("http scheme alone: no proxy from either") << QByteArray("http:") << notUsed("http") << "" << 0;
    QTest::newRow("file scheme alone: no proxy from either") << QByteArray("file:") << notUsed("file") << "" << 0;
    // clang-format on
}

// The two steps in the order the shared manager takes them.
void TstProxy::variableThenPlatform()
{
    QFETCH(QByteArray, variable);
    QFETCH(QStringList, lines);
    QFETCH(QString, host);
    QFETCH(int, port);

    setVariable("http_proxy", variable);
    TestSupport::LogCapture log;
    applyEnvironmentProxy();
    applySystemProxy();

    QCOMPARE(log.lines(), lines);
    const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
    if (host.isEmpty()) {
        QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
        return;
    }
    QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
    QCOMPARE(proxy.hostName(), host);
    QCOMPARE(int(proxy.port()), port);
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
