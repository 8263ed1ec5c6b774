/*
 * Tests the YouTube and channel suggesters against a local site that records every request and can
 * be told how to answer each path. Most tests spy on a suggester's ready signal, then check the
 * requests recorded under the suggestion path; faults and records are cleared before each test.
 * Tests that need their own locale or proxy rerun this executable for childProbe alone, passing
 * the term, output file and proxy in environment variables. The child writes the suggestions it
 * received to that file, one per line, and the parent reads them back while its own event loop
 * keeps serving the child.
 */
#include "localsite/formquery.h"
#include "localsite/localsite.h"
#include "net/networkreply.h"
#include "net/sharednetworkmanager.h"
#include "site/channelsuggest.h"
#include "site/textlimits.h"
#include "site/youtubesuggest.h"
#include "tests/support/readtimeout.h"
#include "tests/support/siteanswers.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

// Upper bound for every wait on a signal or condition; runChild gives a child twice this to
// finish.
constexpr int kWaitMs = 30000;
// Path that suggestRequests filters on and that the suggestion faults are set for.
const char kSuggestPath[] = "/complete/search";
// Set in a child run of this test: the term to ask for, the file that gets the answer and
// the proxy (the test environment clears "http_proxy" before a test starts).
const char kProbeTermVariable[] = "TANDREL_SUGGEST_PROBE_TERM";
const char kProbeOutputVariable[] = "TANDREL_SUGGEST_PROBE_OUTPUT";
const char kProbeProxyVariable[] = "TANDREL_SUGGEST_PROBE_PROXY";

// Wraps elements in a suggestion answer's declaration and root, e.g. "<suggestion data=\"a\"/>"
// becomes "<?xml version=\"1.0\"?><toplevel><suggestion data=\"a\"/></toplevel>".
QByteArray suggestionPage(const QByteArray &inner)
{
    return "<?xml version=\"1.0\"?><toplevel>" + inner + "</toplevel>";
}

} // namespace

class TstSuggesters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void languageFromLocale_data();
    void languageFromLocale();
    void queryText_data();
    void queryText();
    void answers_data();
    void answers();
    void refusedConnectionGivesEmptyList();
    void stalledServiceGivesEmptyList();
    void anEarlierAnswerThatEndsLaterIsDropped();
    void replacedRequestsGiveTheirConnectionsBack();
    void readyByName();
    void channelNames();

    // Not a test of its own: what a child run of languageFromLocale and
    // refusedConnectionGivesEmptyList does.
    void childProbe();

private:
    // Runs this test executable once more, for childProbe alone, with `environment` added
    // (the proxy is this test's localsite unless `environment` names one); false when the
    // child failed, else `suggestions` holds what it received and `log` what it printed.
    bool runChild(const QProcessEnvironment &environment, QStringList *suggestions,
                  QByteArray *log = nullptr);
    // The requests recorded by server_ whose URL path is kSuggestPath, in recorded order.
    QList<LocalSite::RecordedRequest> suggestRequests() const;
    // Asks a fresh YouTubeSuggest for `term` and returns its first ready list, or the single item
    // "<no answer>" when nothing comes within kWaitMs, so a comparison with any expected list
    // fails visibly.
    QStringList suggestOnce(const QString &term);

    // Started in the parent run only; the proxy variable points at it, so it answers and records
    // the requests of the parent and, by default, of its children.
    LocalSite::Server server_;
    // Holds the output files of child runs; checked only in the parent run.
    QTemporaryDir scratch_;
    // Child runs so far; numbers each child's output file, probe-1, probe-2 and so on.
    int children_ = 0;
};

void TstSuggesters::initTestCase()
{
    // A child run starts no site of its own: its proxy is whatever the parent passed, which may be
    // the parent's site or a closed port.
    if (qEnvironmentVariableIsSet(kProbeTermVariable)) {
        qputenv("http_proxy", qgetenv(kProbeProxyVariable));
        return;
    }
    QVERIFY(scratch_.isValid());
    QVERIFY(server_.listen());
    // With the site as HTTP proxy, the suggester's absolute URLs such as suggestqueries.google.com
    // are answered and recorded locally.
    qputenv("http_proxy", server_.proxyAddress().toUtf8());
}

void TstSuggesters::init()
{
    // Each test starts from default answers and an empty record, so counts such as requests.size()
    // == 1 hold per test.
    server_.clearFaults();
    server_.clearRequests();
}

QList<LocalSite::RecordedRequest> TstSuggesters::suggestRequests() const
{
    QList<LocalSite::RecordedRequest> result;
    const QList<LocalSite::RecordedRequest> all = server_.requests();
    for (const LocalSite::RecordedRequest &request : all) {
        if (request.url.path() == QLatin1String(kSuggestPath))
            result.append(request);
    }
    return result;
}

QStringList TstSuggesters::suggestOnce(const QString &term)
{
    YouTubeSuggest suggester;
    QSignalSpy ready(&suggester, &YouTubeSuggest::ready);
    suggester.suggest(term);
    if (!ready.wait(kWaitMs))
        return {QStringLiteral("<no answer>")};
    // takeFirst removes the record; its first argument is the suggestion list.
    return ready.takeFirst().at(0).toStringList();
}

bool TstSuggesters::runChild(const QProcessEnvironment &environment, QStringList *suggestions,
                             QByteArray *log)
{
    // Incremented before use, so the first child writes probe-1 and no two children share a file.
    const QString output = scratch_.filePath(QStringLiteral("probe-%1").arg(++children_));
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    // Set before `environment` is merged, so a caller's own proxy variable replaces it, as
    // refusedConnectionGivesEmptyList needs.
    childEnvironment.insert(QLatin1String(kProbeProxyVariable), server_.proxyAddress());
    childEnvironment.insert(environment);
    // The output path and the platform are set after the merge, so a caller cannot override them;
    // the offscreen platform lets the child's application start without a display.
    childEnvironment.insert(QLatin1String(kProbeOutputVariable), output);
    childEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess child;
    child.setProcessEnvironment(childEnvironment);
    // Merged channels put the child's standard error into the log as well, where its warnings
    // appear.
    child.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&child, &QProcess::finished);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childProbe")});
    // The parent's event loop must run meanwhile: its localsite answers the child.
    if (!child.waitForStarted(kWaitMs) || !finished.wait(2 * kWaitMs)) {
        // On a start or finish timeout the child is killed and reaped so its output can still be
        // printed.
        child.kill();
        child.waitForFinished();
        qWarning("The child did not finish:\n%s", child.readAll().constData());
        return false;
    }
    QFile file(output);
    // A crash, a nonzero exit such as a failed QVERIFY in childProbe, or a missing output file all
    // count as failure.
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0
        || !file.open(QIODevice::ReadOnly)) {
        qWarning("The child failed:\n%s", child.readAll().constData());
        return false;
    }
    if (log)
        *log = child.readAll();
    const QString text = QString::fromUtf8(file.readAll());
    *suggestions = text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    return true;
}

void TstSuggesters::childProbe()
{
    // Skipped in an ordinary run, where no term variable is set.
    if (!qEnvironmentVariableIsSet(kProbeTermVariable))
        QSKIP("runs only in a child run");
    YouTubeSuggest suggester;
    QSignalSpy ready(&suggester, &YouTubeSuggest::ready);
    suggester.suggest(qEnvironmentVariable(kProbeTermVariable));
    QVERIFY(ready.wait(kWaitMs));
    QFile file(qEnvironmentVariable(kProbeOutputVariable));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only the first ready signal is written; an empty list leaves the file empty.
    file.write(ready.at(0).at(0).toStringList().join(QLatin1Char('\n')).toUtf8());
}

void TstSuggesters::languageFromLocale_data()
{
    // clang-format off
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");

    // The expected "hl" value drops any character set and turns the underscore into a hyphen; the
    // C and POSIX locales expect "en-US".
    QTest::newRow("German in Germany") << "de_DE" << "de-DE";
    QTest::newRow("with a character set") << "pt_BR.UTF-8" << "pt-BR";
    QTest::newRow("C locale") << "C" << "en-US";
    QTest::newRow("POSIX locale") << "POSIX" << "en-US";
    // clang-format on
}

void TstSuggesters::languageFromLocale()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    const QString term = QStringLiteral("probe");

    QProcessEnvironment environment;
    // Both variables are set so the row's locale wins whatever the parent's environment holds.
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);
    environment.insert(QLatin1String(kProbeTermVariable), term);
    QStringList suggestions;
    QVERIFY(runChild(environment, &suggestions));

    // The child used the parent's site as proxy, so its one request is recorded here.
    const QList<LocalSite::RecordedRequest> requests = suggestRequests();
    QCOMPARE(requests.size(), 1);
    // The whole target is compared: the absolute URL a proxy receives, with the parameters in
    // exactly this order.
    QCOMPARE(requests[0].target,
             QByteArray("http://suggestqueries.google.com/complete/search?ds=yt&output=toolbar&hl=")
                 + language.toLatin1() + "&q=" + term.toLatin1());
}

void TstSuggesters::queryText_data()
{
    // clang-format off
    QTest::addColumn<QString>("term");
    QTest::addColumn<QByteArray>("sent"); // the end of the request target
    QTest::addColumn<QString>("query"); // what the service reads as "q"

    // Each row expects the term percent-encoded as a whole, so '&', '+', '#', '=' and '%' stay
    // inside q; e.g. "%41" goes out as "%2541" and must read back as "%41", not "A".
    QTest::newRow("blanks") << "daft punk live" << QByteArray("&q=daft%20punk%20live") << "daft punk live";
    QTest::newRow("an ampersand") << "rock&roll" << QByteArray("&q=rock%26roll") << "rock&roll";
    QTest::newRow("an ampersand between blanks") << "rock & roll" << QByteArray("&q=rock%20%26%20roll") << "rock & roll";
    QTest::newRow("R&B") << "R&B" << QByteArray("&q=R%26B") << "R&B";
    QTest::newRow("a hash") << "C#" << QByteArray("&q=C%23") << "C#";
    QTest::newRow("a plus") << "a+b" << QByteArray("&q=a%2Bb") << "a+b";
    QTest::newRow("an equals sign") << "a=b" << QByteArray("&q=a%3Db") << "a=b";
    QTest::newRow("a percent sign") << "100%" << QByteArray("&q=100%25") << "100%";
    QTest::newRow("a percent escape") << "AC%DC" << QByteArray("&q=AC%25DC") << "AC%DC";
    QTest::newRow("an encoded letter") << "%41" << QByteArray("&q=%2541") << "%41";
    QTest::newRow("an encoded blank") << "a%20b" << QByteArray("&q=a%2520b") << "a%20b";
    QTest::newRow("beyond ASCII") << QStringLiteral("Bj\u00f6rk") << QByteArray("&q=Bj%C3%B6rk") << QStringLiteral("Bj\u00f6rk");
    // clang-format on
}

void TstSuggesters::queryText()
{
    QFETCH(QString, term);
    QFETCH(QByteArray, sent);
    QFETCH(QString, query);

    suggestOnce(term);
    const QList<LocalSite::RecordedRequest> requests = suggestRequests();
    QCOMPARE(requests.size(), 1);
    // endsWith also requires q to be the last parameter.
    QVERIFY2(requests[0].target.endsWith(sent), requests[0].target.constData());
    const QUrlQuery items(requests[0].url);
    QCOMPARE(items.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded), query);
    const QByteArray received = requests[0].target.mid(requests[0].target.indexOf('?') + 1);
    // The raw text after '?' is decoded a second way, by LocalSite::FormQuery, which must agree
    // with QUrlQuery's fully decoded value.
    QCOMPARE(LocalSite::FormQuery(received).value(QStringLiteral("q")), query);
    QCOMPARE(items.queryItemValue(QStringLiteral("ds")), QStringLiteral("yt"));
    // An unencoded '&' in "rock&roll" would have split off an item named "roll".
    QVERIFY(!items.hasQueryItem(QStringLiteral("roll")));
    QCOMPARE(items.queryItemValue(QStringLiteral("output")), QStringLiteral("toolbar"));
}

void TstSuggesters::answers_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("suggestions");

    // Every suggestion element counts, nested or not, in document order with duplicates kept;
    // other elements are ignored and "&amp;" is decoded.
    QTest::newRow("three in document order") << 200 << suggestionPage("<CompleteSuggestion><suggestion data=\"rocket\"/><num_queries int=\"7\"/></CompleteSuggestion><CompleteSuggestion><suggestion data=\"rock &amp; roll\"/></CompleteSuggestion><suggestion data=\"rocket\"/>") << QStringList {"rocket", "rock & roll", "rocket"};
    // A suggestion without a data attribute gives an empty string in its place.
    QTest::newRow("a suggestion without data") << 200 << suggestionPage("<suggestion data=\"a\"/><suggestion/><suggestion data=\"b\"/>") << QStringList {"a", "", "b"};
    // A document cut off mid-element still gives the suggestions read before the cut.
    QTest::newRow("cut off after two") << 200 << QByteArray("<toplevel><suggestion data=\"a\"/><suggestion data=\"b\"/><sug") << QStringList {"a", "b"};
    QTest::newRow("an empty answer") << 200 << QByteArray() << QStringList();
    // Statuses other than 200 give an empty list, whatever the body.
    QTest::newRow("an error page") << 500 << QByteArray("<html><body><h1>Internal Server Error</h1></body></html>") << QStringList();
    QTest::newRow("not found, without a body") << 404 << QByteArray() << QStringList();
    // A document that declares entities gives no suggestions, and the next row expects the same
    // for any document type declaration.
    QTest::newRow("entities declared") << 200 << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE toplevel [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><toplevel><suggestion data=\"&b;&b;&b;\"/></toplevel>") << QStringList();
    QTest::newRow("a document type without entities") << 200 << QByteArray("<!DOCTYPE toplevel><toplevel><suggestion data=\"a\"/></toplevel>") << QStringList();
    // Ten thousand suggestions are cut to Suggester::kMaxSuggestions.
    QTest::newRow("many suggestions") << 200 << suggestionPage(QByteArray("<suggestion data=\"s\"/>").repeated(10000)) << QStringList(Suggester::kMaxSuggestions, QStringLiteral("s"));
    // A 200000-character suggestion is cut to TextLimits::kMaxSuggestionLength characters.
    QTest::newRow("a long suggestion") << 200 << suggestionPage("<suggestion data=\"" + QByteArray(200000, 'x') + "\"/>") << QStringList {QString(TextLimits::kMaxSuggestionLength, QLatin1Char('x'))};
    // The padding alone is kMaxAnswerBytes, so the body exceeds the limit and even the suggestion
    // before it is dropped.
    QTest::newRow("an answer above the size limit") << 200 << suggestionPage("<suggestion data=\"a\"/><suggestion data=\"" + QByteArray(Suggester::kMaxAnswerBytes, 'x') + "\"/>") << QStringList();
    // clang-format on
}

void TstSuggesters::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, suggestions);

    // Replaces the default answer for the suggestion path with this row's status and body, served
    // as UTF-8 XML.
    server_.setFault(QLatin1String(kSuggestPath),
                     TestSupport::answer(status, body, "text/xml; charset=utf-8"));
    QCOMPARE(suggestOnce(QStringLiteral("rock")), suggestions);
}

void TstSuggesters::refusedConnectionGivesEmptyList()
{
    // Listening and then closing yields a local port that nothing accepts on, so using it as proxy
    // gives a refused connection.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    QProcessEnvironment environment;
    environment.insert(QLatin1String(kProbeTermVariable), QStringLiteral("refused"));
    environment.insert(QLatin1String(kProbeProxyVariable),
                       QStringLiteral("http://127.0.0.1:%1").arg(port));
    // Prefilled so an empty result shows that runChild overwrote it.
    QStringList suggestions {QStringLiteral("not run")};
    QByteArray log;
    QVERIFY(runChild(environment, &suggestions, &log));
    QCOMPARE(suggestions, QStringList());
    QVERIFY2(log.contains("Connection refused"), log.constData());
}

void TstSuggesters::stalledServiceGivesEmptyList()
{
    server_.setFault(QLatin1String(kSuggestPath), TestSupport::neverAnswered());
    // Shortens the read timeout for as long as this object lives, so the stalled answers time out
    // within kWaitMs.
    const TestSupport::ReadTimeoutForTesting shortTimeout;

    QCOMPARE(suggestOnce(QStringLiteral("stalled")), QStringList());
    // The test expects four requests for the one term before the empty list is reported.
    QCOMPARE(suggestRequests().size(), 4);
}

void TstSuggesters::anEarlierAnswerThatEndsLaterIsDropped()
{
    LocalSite::Fault slow = TestSupport::answer(200, suggestionPage("<suggestion data=\"slow\"/>"));
    // The slow answer's first byte comes after 3 s, and it is served only once, to the first
    // request.
    slow.firstByteDelayMs = 3000;
    slow.times = 1;
    server_.setFault(QLatin1String(kSuggestPath), slow);

    YouTubeSuggest suggester;
    QSignalSpy ready(&suggester, &YouTubeSuggest::ready);
    // Spying on the shared manager counts finished replies, including one whose answer the
    // suggester drops.
    QSignalSpy answered(sharedNetworkManager(), &QNetworkAccessManager::finished);
    suggester.suggest(QStringLiteral("first"));
    // The fault is replaced only after the first request reached the site, so "slow" is sure to go
    // to "first".
    QVERIFY(server_.waitForRequest(kWaitMs));

    server_.setFault(QLatin1String(kSuggestPath),
                     TestSupport::answer(200, suggestionPage("<suggestion data=\"fast\"/>")));
    suggester.suggest(QStringLiteral("second"));

    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 2, kWaitMs);
    // Delivers any ready signal still queued after the second reply finished, so the count below
    // is final.
    QCoreApplication::processEvents();
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready[0].at(0).toStringList(), QStringList {"fast"});
    // Both requests reached the site: the second was sent without waiting for the first.
    QCOMPARE(suggestRequests().size(), 2);
}

// The network module opens six connections to a host at most: six requests left on answers
// that trickle in would hold them all, and the completions of the term typed next would wait.
void TstSuggesters::replacedRequestsGiveTheirConnectionsBack()
{
    constexpr int kHeld = 6;
    // Longer than the transfer limit at that rate.
    const QByteArray padding(1000, ' ');
    LocalSite::Fault trickle =
        TestSupport::answer(200, suggestionPage("<suggestion data=\"slow\"/>" + padding));
    // At 5 bytes a second, a body over 1000 bytes takes more than 200 s, far beyond kWaitMs, so a
    // held request never finishes by itself.
    trickle.bytesPerSecond = 5; // a byte every 200 ms
    trickle.times = kHeld;
    server_.setFault(QLatin1String(kSuggestPath), trickle);

    YouTubeSuggest suggester;
    QSignalSpy ready(&suggester, &YouTubeSuggest::ready);
    for (int i = 0; i < kHeld; ++i) {
        suggester.suggest(QStringLiteral("held %1").arg(i));
        // Each request must reach the site before the next is made, so all six connections are
        // open at once.
        QTRY_COMPARE_WITH_TIMEOUT(suggestRequests().size(), i + 1, kWaitMs);
    }
    server_.setFault(QLatin1String(kSuggestPath),
                     TestSupport::answer(200, suggestionPage("<suggestion data=\"typed\"/>")));
    suggester.suggest(QStringLiteral("typed"));

    // Arrives within kWaitMs only if the replaced requests gave back their connections; otherwise
    // the seventh request waits behind them.
    QVERIFY(ready.wait(kWaitMs));
    QCOMPARE(ready.size(), 1);
    QCOMPARE(ready[0].at(0).toStringList(), QStringList {"typed"});
    QCOMPARE(suggestRequests().size(), kHeld + 1);
}

void TstSuggesters::readyByName()
{
    server_.setFault(QLatin1String(kSuggestPath),
                     TestSupport::answer(200, suggestionPage("<suggestion data=\"by name\"/>")));

    // The completion pop-up holds a Suggester and connects to the signal by its name.
    YouTubeSuggest youTube;
    Suggester *suggester = &youTube;
    // The string-based form succeeds only if Suggester declares ready(QStringList) under that
    // name; isValid is false otherwise.
    QSignalSpy ready(suggester, SIGNAL(ready(QStringList)));
    QVERIFY(ready.isValid());
    suggester->suggest(QStringLiteral("by"));
    QVERIFY(ready.wait(kWaitMs));
    QCOMPARE(ready[0].at(0).toStringList(), QStringList {"by name"});
}

void TstSuggesters::channelNames()
{
    // Twelve user links, with "alpha" twice and one name containing an underscore.
    QByteArray page = "<html><body>";
    for (const char *name :
         {"alpha", "Beta9", "alpha", "gamma_two", "d1", "e2", "f3", "g4", "h5", "i6", "j7", "k8"})
        page += QByteArray("<a href=\"/user/") + name + "\">" + name + "</a>\n";
    page += "</body></html>";
    server_.setFault(QStringLiteral("/results"), TestSupport::answer(200, page));

    ChannelSuggest suggester;
    QSignalSpy ready(&suggester, &ChannelSuggest::ready);
    // Blank, '&', '+' and '#' in the term test the encoding of search_query, checked below.
    suggester.suggest(QStringLiteral("a b&c+d#e"));
    QVERIFY(ready.wait(kWaitMs));
    // Expected: the duplicate "alpha" dropped, "gamma_two" read only up to its underscore, and the
    // first ten names kept, so "k8" is left out.
    QCOMPARE(ready[0].at(0).toStringList(),
             (QStringList {"alpha", "Beta9", "gamma", "d1", "e2", "f3", "g4", "h5", "i6", "j7"}));

    // All requests are taken, not only the suggestion path: the channel suggester must make
    // exactly one.
    const QList<LocalSite::RecordedRequest> requests = server_.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].url.path(), QStringLiteral("/results"));
    const QUrlQuery items(requests[0].url);
    QCOMPARE(items.queryItemValue(QStringLiteral("search_type")), QStringLiteral("search_users"));
    const QByteArray received = requests[0].target.mid(requests[0].target.indexOf('?') + 1);
    QCOMPARE(LocalSite::FormQuery(received).value(QStringLiteral("search_query")),
             QStringLiteral("a b&c+d#e"));
}

TANDREL_TEST_MAIN(TstSuggesters)
#include "tst_suggesters.moc"
