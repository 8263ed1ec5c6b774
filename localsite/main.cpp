// tandrel-localsite: the stand-in for the video site as a program, for the demo run and the
// benchmarks.

#include "localsite/localsite.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QSaveFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

// Appended to the --help text after the description. The keys listed here are the ones
// setFaultItem accepts, and parseFault hands body and target the rest of RULE, so their text may
// contain commas.
const char kFaultHelp[] =
    "\n\nFaults (--fault PATH=RULE, repeatable) apply to requests whose path is PATH, or starts\n"
    "with it when PATH ends in \"*\". RULE is a list of comma-separated items:\n"
    "  delay:MS          wait MS milliseconds before the first byte\n"
    "  never             accept the request and never answer\n"
    "  rate:BPS          send the body at BPS bytes per second\n"
    "  redirects:N       answer with a chain of N redirects (302) first\n"
    "  relative          give the redirects relative Location addresses\n"
    "  status:CODE       answer with this HTTP status and the body below\n"
    "  close-after:N     close the connection after N bytes of the body\n"
    "  stall-after:N     send N bytes of the body, then nothing more\n"
    "  ignore-range      answer a Range request with 200 and the whole stream\n"
    "  416               answer every stream request with 416\n"
    "  no-content-length send no Content-Length and close at the end\n"
    "  times:N           apply the fault to N requests only\n"
    "  body:TEXT         the body for status:CODE (the rest of RULE)\n"
    "  target:URL        redirect every request to URL (the rest of RULE)\n"
    "Example: --fault '/videoplayback=delay:2000,rate:50000'";

// Sets the rule item `key` (with `value`) on `fault`; false for an unknown key or a malformed
// number.
bool setFaultItem(const QString &key, const QString &value, LocalSite::Fault *fault)
{
    using LocalSite::Fault;
    // Each table maps a key to a pointer-to-member of Fault, so one assignment per value type
    // serves every key of that type. The tables are checked in the order below and the first one
    // holding the key wins.
    static const QHash<QString, int Fault::*> counts {{"delay", &Fault::firstByteDelayMs},
                                                      {"redirects", &Fault::redirects},
                                                      {"status", &Fault::status},
                                                      {"times", &Fault::times}};
    static const QHash<QString, qint64 Fault::*> sizes {{"rate", &Fault::bytesPerSecond},
                                                        {"close-after", &Fault::closeAfterBytes},
                                                        {"stall-after", &Fault::stallAfterBytes}};
    static const QHash<QString, bool Fault::*> flags {
        {"never", &Fault::neverAnswer},
        {"relative", &Fault::relativeRedirects},
        {"ignore-range", &Fault::ignoreRange},
        {"416", &Fault::always416},
        {"no-content-length", &Fault::noContentLength}};
    static const QHash<QString, QByteArray Fault::*> texts {{"body", &Fault::body},
                                                            {"target", &Fault::redirectTarget}};
    bool ok = true;
    // A malformed number still stores 0 in the field before ok turns false (e.g. "delay:abc"), and
    // the caller then discards the fault. Flags ignore their value, so "never:5" still sets
    // neverAnswer. An empty key, such as the item between the two commas in "a,,b", is accepted
    // and changes nothing.
    if (counts.contains(key))
        fault->*counts.value(key) = value.toInt(&ok);
    else if (sizes.contains(key))
        fault->*sizes.value(key) = value.toLongLong(&ok);
    else if (flags.contains(key))
        fault->*flags.value(key) = true;
    else if (texts.contains(key))
        fault->*texts.value(key) = value.toUtf8();
    else
        ok = key.isEmpty();
    return ok;
}

// Splits OPTION at its first '=' into PATH and RULE, then passes each item to setFaultItem. On the
// first bad item it returns false with *error set, leaving *fault partly filled. Example:
// "/v=status:404,body:gone, sorry" gives path "/v", status 404 and the body "gone, sorry".
bool parseFault(const QString &option, QString *path, LocalSite::Fault *fault, QString *error)
{
    const int equals = option.indexOf(QLatin1Char('='));
    // Rejects a missing '=' (index -1) and an empty PATH (index 0). Any later '=' signs stay in
    // RULE, so a target URL may carry a query.
    if (equals <= 0) {
        *error = QStringLiteral("a fault needs PATH=RULE: %1").arg(option);
        return false;
    }
    *path = option.left(equals);
    QString rule = option.mid(equals + 1);
    while (!rule.isEmpty()) {
        QString item;
        // These two keys take the whole rest of RULE, commas included, so they only work as the
        // last item.
        if (rule.startsWith(QLatin1String("body:")) || rule.startsWith(QLatin1String("target:"))) {
            item = rule;
            rule.clear();
        } else {
            const int comma = rule.indexOf(QLatin1Char(','));
            item = comma < 0 ? rule : rule.left(comma);
            rule = comma < 0 ? QString() : rule.mid(comma + 1);
        }
        // An item without ':' gets an empty value, which is what the flag keys use.
        const int colon = item.indexOf(QLatin1Char(':'));
        const QString key = colon < 0 ? item : item.left(colon);
        const QString value = colon < 0 ? QString() : item.mid(colon + 1);
        if (!setFaultItem(key, value, fault)) {
            *error = QStringLiteral("unknown or malformed fault item \"%1\"").arg(item);
            return false;
        }
    }
    return true;
}

// Prints the message to stderr and gives exit status 2, which main returns directly.
int fail(const QString &message)
{
    std::fprintf(stderr, "tandrel-localsite: %s\n", qPrintable(message));
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tandrel-localsite"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Tandrel's stand-in for the video site and the suggestion service: an HTTP "
            "proxy on 127.0.0.1 that serves %1 itself and never connects anywhere. Point "
            "\"http_proxy\" at it.")
            .arg(QStringLiteral("www.youtube.com, gdata.youtube.com, suggestqueries.google.com "
                                "and media.localsite.test"))
        + QString::fromLatin1(kFaultHelp));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Listen on port N (0: a free port)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption portFileOption(
        QStringLiteral("port-file"), QStringLiteral("Write the port to PATH once listening."),
        QStringLiteral("PATH"));
    const QCommandLineOption rateOption(
        QStringLiteral("stream-rate"),
        QStringLiteral("Send media streams at BYTES_PER_SECOND (0: full speed)."),
        QStringLiteral("BYTES_PER_SECOND"), QStringLiteral("0"));
    const QCommandLineOption catalogOption(
        QStringLiteral("catalog"),
        QStringLiteral("Serve the videos of FILE.json instead of the generated catalog."),
        QStringLiteral("FILE.json"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("Log no line per request."));
    const QCommandLineOption faultOption(
        QStringLiteral("fault"), QStringLiteral("Set a fault (see above); may be repeated."),
        QStringLiteral("PATH=RULE"));
    parser.addOptions(
        {portOption, portFileOption, rateOption, catalogOption, quietOption, faultOption});
    // process() handles --help itself and exits on unknown options before any value is read here.
    parser.process(app);

    bool ok = false;
    // 0 asks for a free port; the port actually chosen is read back from server.port() after
    // listen.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("--port needs a number from 0 to 65535"));
    const qint64 rate = parser.value(rateOption).toLongLong(&ok);
    if (!ok || rate < 0)
        return fail(QStringLiteral("--stream-rate needs a number of bytes per second"));

    LocalSite::Catalog catalog;
    // A catalog file that yields no videos counts as a failure, and the error text from
    // fromJsonFile is shown.
    if (parser.isSet(catalogOption)) {
        QString error;
        catalog = LocalSite::Catalog::fromJsonFile(parser.value(catalogOption), &error);
        if (catalog.videos().isEmpty())
            return fail(error);
    } else {
        catalog = LocalSite::Catalog::generated();
    }

    LocalSite::Server server(catalog);
    server.setStreamRate(rate);
    server.setLogging(!parser.isSet(quietOption));
    // Faults are installed before listen, so no request can arrive without them. Each --fault
    // option is parsed on its own, and any bad one ends the program.
    for (const QString &option : parser.values(faultOption)) {
        QString path;
        QString error;
        LocalSite::Fault fault;
        if (!parseFault(option, &path, &fault, &error))
            return fail(error);
        server.setFault(path, fault);
    }
    if (!server.listen(quint16(port)))
        return fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));

    // The handlers are installed only after the pair exists, so onSignal always has a valid socket
    // to write to.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return fail(QStringLiteral("cannot create the signal socket pair"));
    // Runs in the event loop. Disabling the notifier first keeps a second signal from queuing
    // another quit; then the byte is drained.
    QSocketNotifier notifier(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&notifier]() {
        notifier.setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A client that goes away mid-answer must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    // Written after listen, so it holds the real port even for --port 0. QSaveFile writes a
    // temporary file and renames it on commit, so a reader watching PATH never sees a partial
    // number.
    if (parser.isSet(portFileOption)) {
        QSaveFile file(parser.value(portFileOption));
        if (!file.open(QIODevice::WriteOnly)
            || file.write(QByteArray::number(server.port()) + '\n') < 0 || !file.commit())
            return fail(
                QStringLiteral("cannot write the port to %1").arg(parser.value(portFileOption)));
    }
    // The flush matters when stdout is a pipe and therefore fully buffered; without it, a parent
    // waiting for this line would wait until exit.
    std::printf("tandrel-localsite listening on 127.0.0.1:%u (%u videos); set http_proxy=%s\n",
                server.port(), uint(catalog.videos().size()), qPrintable(server.proxyAddress()));
    std::fflush(stdout);

    // Returns once the notifier has called quit() after SIGINT or SIGTERM.
    const int status = QCoreApplication::exec();
    std::fprintf(stderr, "tandrel-localsite stopped\n");
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return status;
}
