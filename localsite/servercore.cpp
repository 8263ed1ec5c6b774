/*
 * ServerCore turns a parsed HttpRequest into an Answer. answer() first looks up a Fault registered
 * for the path and either builds the altered response itself or hands off to route(). route()
 * checks scheme and host and dispatches by path to the feed, entry, chart, video-info, suggestion
 * and media-stream builders. Pages supply the body text; this code picks status, content type and,
 * for streams, the byte range. record() keeps a copy of each request and signals the Server, and
 * log() writes to stderr only when logging is on.
 */
#include "localsite/servercore.h"

#include "localsite/formquery.h"
#include "localsite/pages.h"
#include "site/sitehosts.h"

#include <cstdio>

namespace LocalSite {

namespace {

constexpr int kDefaultMaxResults = 25;
constexpr int kMaxMaxResults = 50;
constexpr int kChartPageSize = 20;
const QString kHopItem = QStringLiteral("lsHop");

const QByteArray kAtomType = "application/atom+xml; charset=UTF-8";
const QByteArray kHtmlType = "text/html; charset=utf-8";

bool isLoopback(const QByteArray &host)
{
    // An empty Host counts as loopback, so a request without one reaches every service.
    return host.isEmpty() || host == "127.0.0.1" || host == "localhost" || host == "::1";
}

// When suffix >= 0 the header was "bytes=-K" and first and last are unused. Otherwise the range is
// first..last, where last -1 means open-ended.
struct Range
{
    bool valid = false;
    qint64 first = 0;
    qint64 last = -1; // -1: to the end
    qint64 suffix = -1;
};

// "bytes=N-", "bytes=N-M" or "bytes=-K"; anything else is no usable range.
Range parseRange(const QByteArray &header)
{
    Range range;
    const QByteArray value = header.trimmed();
    // Multi-range requests are not parsed at all, so the stream code only ever serves a single
    // part.
    if (!value.startsWith("bytes=") || value.contains(','))
        return range;
    const QByteArray spec = value.mid(6).trimmed();
    const qsizetype dash = spec.indexOf('-');
    if (dash < 0)
        return range;
    const QByteArray from = spec.left(dash).trimmed();
    const QByteArray to = spec.mid(dash + 1).trimmed();
    // toLongLong alone would accept a sign or inner spaces; the digit check keeps values like "+5"
    // out.
    auto number = [](const QByteArray &digits, bool *ok) {
        for (char c : digits) {
            if (c < '0' || c > '9') {
                *ok = false;
                return qint64(0);
            }
        }
        return digits.toLongLong(ok);
    };
    bool ok = true;
    if (from.isEmpty()) {
        if (to.isEmpty())
            return range;
        range.suffix = number(to, &ok);
    } else {
        range.first = number(from, &ok);
        if (ok && !to.isEmpty())
            range.last = number(to, &ok);
        // Example: "bytes=500-100" is invalid, while "bytes=100-" gives first 100 and last -1.
        if (ok && range.last >= 0 && range.last < range.first)
            ok = false;
    }
    range.valid = ok;
    return range;
}

} // namespace

ServerCore::ServerCore(Server *server, const Catalog &catalog) : server_(server), catalog_(catalog)
{ }

void ServerCore::log(const QByteArray &line) const
{
    if (!logging_)
        return;
    // Straight to stderr, not through Qt's message handler: the tests of the program read
    // the debug log, and the stand-in must not write into it.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void ServerCore::record(const HttpRequest &request)
{
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.target = request.target;
    // An absolute-form target is already a full URL. Otherwise the URL is rebuilt from the
    // authority, falling back to the listening port when Host was absent.
    if (request.absoluteForm) {
        recorded.url = QUrl::fromEncoded(request.target, QUrl::TolerantMode);
    } else {
        const QByteArray authority = request.authority.isEmpty()
            ? "127.0.0.1:" + QByteArray::number(port_)
            : request.authority;
        recorded.url =
            QUrl::fromEncoded("http://" + authority + request.target, QUrl::TolerantMode);
    }
    recorded.headers = request.headers;
    recorded.time = QDateTime::currentDateTime();
    requests_.append(recorded);
    // The counter only grows, unlike requests_, which clearRequests() can empty; waitForRequest()
    // relies on that.
    ++requestsReceived_;
    emit server_->requestReceived(recorded);
}

ServerCore::FaultEntry *ServerCore::faultFor(const QString &path)
{
    // An exact key beats any wildcard. Among keys ending in '*', the longest matching prefix wins:
    // with "/feeds*" and "/feeds/api*", the path "/feeds/api/videos" takes the second. A bare "*"
    // matches every path.
    const auto exact = faults_.find(path);
    if (exact != faults_.end())
        return &exact.value();
    FaultEntry *best = nullptr;
    qsizetype bestLength = -1;
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!it.key().endsWith(QLatin1Char('*')))
            continue;
        const QString prefix = it.key().chopped(1);
        if (path.startsWith(prefix) && prefix.size() > bestLength) {
            best = &it.value();
            bestLength = prefix.size();
        }
    }
    return best;
}

// Rebuilds the query with every earlier lsHop item dropped and the new number appended, so each
// hop carries one counter. Example: path /x with query a=1&lsHop=1 and hop 2 gives /x?a=1&lsHop=2.
QByteArray ServerCore::hopLocation(const HttpRequest &request, int hop, bool relative) const
{
    QByteArrayList items;
    for (const QByteArray &item : request.query.split('&')) {
        const QByteArray key = item.left(item.indexOf('='));
        if (!item.isEmpty() && key != kHopItem.toLatin1())
            items.append(item);
    }
    items.append(kHopItem.toLatin1() + '=' + QByteArray::number(hop));
    const QByteArray pathAndQuery = request.path + '?' + items.join('&');
    if (relative)
        return pathAndQuery;
    const QByteArray authority =
        request.authority.isEmpty() ? "127.0.0.1:" + QByteArray::number(port_) : request.authority;
    return "http://" + authority + pathAndQuery;
}

Answer ServerCore::answer(const HttpRequest &request)
{
    const QString path = QString::fromUtf8(request.path);
    const FormQuery query(request.query);
    // hop marks a request that is itself a step of a redirect chain this code started.
    const bool hop = query.contains(kHopItem);
    const int hopIndex = int(query.number(kHopItem, 0));

    // The hops of a redirect chain belong to the request that started it: they neither
    // count against `times` nor wait again.
    const Fault *fault = nullptr;
    if (FaultEntry *entry = faultFor(path)) {
        // remaining counts uses left: a negative value never runs out, and 0 means used up.
        // Example: with times 2, the first two non-hop requests are altered and the third is
        // answered normally.
        if (hop || entry->remaining != 0) {
            fault = &entry->fault;
            if (!hop && entry->remaining > 0)
                --entry->remaining;
        }
    }
    if (!fault)
        return route(request, query, nullptr);

    const Fault f = *fault; // route() may not keep the pointer, faults can change meanwhile
    Answer answer;
    bool final = false;
    // Precedence is a fixed redirect target, then the numbered chain, then a canned status page,
    // then the normal answer with the Fault passed along for stream options. Example: with
    // redirects 2, the request is sent to lsHop=1, that hop to lsHop=2, and the lsHop=2 request
    // gets the final answer.
    if (!f.redirectTarget.isEmpty()) {
        answer = Answer::redirect(f.redirectTarget);
    } else if (hopIndex < f.redirects) {
        answer = Answer::redirect(hopLocation(request, hopIndex + 1, f.relativeRedirects));
    } else if (f.status != 0) {
        answer = Answer::page(f.status, f.contentType, f.body);
        final = true;
    } else {
        answer = route(request, query, &f);
        final = true;
    }
    // Delays and never-answering apply to the first request only, not its hops. Byte-level limits
    // apply only to the final answer, never to a redirect.
    if (!hop) {
        answer.firstByteDelayMs = f.firstByteDelayMs;
        answer.neverAnswer = f.neverAnswer;
    }
    if (final) {
        answer.closeAfterBytes = f.closeAfterBytes;
        answer.stallAfterBytes = f.stallAfterBytes;
        answer.noContentLength = f.noContentLength;
        // A zero rate here leaves the server-wide rate that stream() already set.
        if (f.bytesPerSecond > 0)
            answer.bytesPerSecond = f.bytesPerSecond;
    }
    return answer;
}

Answer ServerCore::route(const HttpRequest &request, const FormQuery &query, const Fault *fault)
{
    const QByteArray &host = request.host;
    // Any scheme other than http gets a 502 without touching the network.
    if (request.scheme != "http")
        return Answer::text(502,
                            "localsite: only plain http is served; no connection to "
                                + request.authority + " was made.");
    // Loopback requests reach every service by path; a named host reaches only its own service.
    const bool loopback = isLoopback(host);
    const bool feedHost = loopback || host == SiteHosts::kFeed;
    const bool siteHost = loopback || host == SiteHosts::kSite;
    const bool suggestHost = loopback || host == SiteHosts::kSuggest;
    const bool mediaHost = loopback || host == kMediaHost;
    if (!feedHost && !siteHost && !suggestHost && !mediaHost)
        return Answer::text(502,
                            "localsite: no connection to " + request.authority
                                + ": this stand-in serves only " + SiteHosts::kSite + ", "
                                + SiteHosts::kFeed + ", " + SiteHosts::kSuggest + " and "
                                + kMediaHost + ", and never connects anywhere.");

    const QByteArray &path = request.path;
    static const QByteArray feedPath = "/feeds/api/videos";
    // The bare path and its trailing-slash form both give the search feed; anything longer names
    // an entry.
    if (feedHost && (path == feedPath || path == feedPath + '/'))
        return feed(query);
    // The rest of the path is the id, still percent-encoded; entry() decodes it.
    if (feedHost && path.startsWith(QByteArray(feedPath + '/')))
        return entry(path.mid(feedPath.size() + 1));
    if (siteHost && path == "/charts/videos_views/music")
        return chart(query);
    if (siteHost && path == "/get_video_info")
        return videoInfo(query);
    if (suggestHost && path == "/complete/search")
        return suggestions(query);
    if (mediaHost && path == "/videoplayback")
        return stream(request, query, fault);
    return Answer::page(404, kHtmlType,
                        "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body>"
                        "<h1>Not Found</h1><p>The requested URL was not found on this server.</p>"
                        "</body></html>\n");
}

Answer ServerCore::feed(const FormQuery &query)
{
    Pages::FeedPage page;
    page.query = query.value(QStringLiteral("q"));
    // max-results is capped at 50, and a negative value falls back to 25. 0 stays 0, giving an
    // empty page while the total is still counted.
    const qint64 max = query.number(QStringLiteral("max-results"), kDefaultMaxResults);
    page.maxResults = max < 0 ? kDefaultMaxResults : int(qMin<qint64>(max, kMaxMaxResults));
    // start-index is 1-based, and anything below 1 becomes 1. Example: start-index 26 with max 25
    // takes matches 25..49 by index. Past the end, mid gives an empty list while totalResults
    // still reports every match.
    page.startIndex =
        int(qBound<qint64>(1, query.number(QStringLiteral("start-index"), 1), qint64(1) << 30));
    const QList<const CatalogVideo *> found = catalog_.search(page.query);
    page.totalResults = int(found.size());
    page.entries = found.mid(page.startIndex - 1, page.maxResults);
    return Answer::page(200, kAtomType, Pages::feed(page));
}

Answer ServerCore::entry(const QByteArray &encodedId)
{
    const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(encodedId));
    const CatalogVideo *video = catalog_.find(id);
    // An unknown id gets a plain-text 404, not an Atom document.
    if (!video)
        return Answer::page(404, "text/plain; charset=utf-8", "Video not found\n");
    return Answer::page(200, kAtomType, Pages::entry(*video));
}

Answer ServerCore::chart(const FormQuery &query)
{
    const QString date = query.value(QStringLiteral("d"));
    // Each chart page holds 20 ids, so page 3 takes indexes 40..59 of that date's chart. The upper
    // bound keeps (page - 1) * 20 within int.
    const int page = int(qBound<qint64>(1, query.number(QStringLiteral("p"), 1), qint64(1) << 20));
    const QStringList ids = catalog_.chart(date).mid((page - 1) * kChartPageSize, kChartPageSize);
    return Answer::page(200, kHtmlType, Pages::chart(catalog_, ids, date, page));
}

Answer ServerCore::videoInfo(const FormQuery &query)
{
    const QString id = query.value(QStringLiteral("video_id"));
    // Unknown ids still get 200: Pages::videoInfo receives a null video together with the
    // requested id and builds that body.
    return Answer::page(200, "application/x-www-form-urlencoded",
                        Pages::videoInfo(catalog_.find(id), id, query.value(QStringLiteral("el"))));
}

Answer ServerCore::suggestions(const FormQuery &query)
{
    return Answer::page(200, "text/xml; charset=utf-8",
                        Pages::suggestions(catalog_.suggest(query.value(QStringLiteral("q")))));
}

Answer ServerCore::stream(const HttpRequest &request, const FormQuery &query, const Fault *fault)
{
    const CatalogVideo *video = catalog_.find(query.value(QStringLiteral("id")));
    if (!video)
        return Answer::text(404, "No such stream.");
    // Size precedence is bytes over seconds over the video's duration. The clamp keeps room for
    // the header and stays within what a WAV header can describe. Example: seconds=2 gives
    // kWavHeaderSize + 2 * kStreamBytesPerSecond.
    qint64 size = streamSize(*video);
    if (query.contains(QStringLiteral("seconds")))
        size = kWavHeaderSize
            + qMax<qint64>(0, query.number(QStringLiteral("seconds"), 0)) * kStreamBytesPerSecond;
    if (query.contains(QStringLiteral("bytes")))
        size = query.number(QStringLiteral("bytes"), size);
    size = qBound(kWavHeaderSize, size, WavStream::maximumSize());

    Answer answer;
    answer.stream = std::make_shared<WavStream>(video->id, size);
    answer.bytesPerSecond = streamRate_;
    answer.setHeader("Content-Type", "audio/wav");
    answer.setHeader("Accept-Ranges", "bytes");
    answer.setHeader("Last-Modified", "Tue, 01 Mar 2011 12:00:00 GMT");
    answer.setHeader("Cache-Control", "private, max-age=21600");

    // A 416 reports the full size in Content-Range and keeps the configured pacing.
    auto unsatisfiable = [size, &answer]() {
        Answer refused = Answer::text(416, "Requested range not satisfiable.");
        refused.setHeader("Content-Range", "bytes */" + QByteArray::number(size));
        refused.bytesPerSecond = answer.bytesPerSecond;
        return refused;
    };
    if (fault && fault->always416)
        return unsatisfiable();

    answer.streamLength = size;
    const QByteArray rangeHeader = request.header("Range");
    // With no Range header, or a Fault set to ignore it, the whole stream goes out with status
    // 200.
    if (rangeHeader.isEmpty() || (fault && fault->ignoreRange))
        return answer;
    const Range range = parseRange(rangeHeader);
    // An unparsable range is ignored rather than refused, so the whole stream is sent.
    if (!range.valid)
        return answer;
    qint64 first = range.first;
    // An end beyond the stream is trimmed to the last byte. Example: for size 1000,
    // "bytes=900-2000" gives 206 with "bytes 900-999/1000".
    qint64 last = range.last < 0 ? size - 1 : qMin(range.last, size - 1);
    // A suffix asks for the last K bytes. "bytes=-5000" on a 1000-byte stream gives all 1000
    // bytes, while "bytes=-0" is unsatisfiable.
    if (range.suffix >= 0) {
        if (range.suffix == 0)
            return unsatisfiable();
        first = qMax<qint64>(0, size - range.suffix);
        last = size - 1;
    }
    if (first >= size)
        return unsatisfiable();
    answer.status = 206;
    answer.streamOffset = first;
    answer.streamLength = last - first + 1;
    answer.setHeader("Content-Range",
                     "bytes " + QByteArray::number(first) + '-' + QByteArray::number(last) + '/'
                         + QByteArray::number(size));
    return answer;
}

} // namespace LocalSite
