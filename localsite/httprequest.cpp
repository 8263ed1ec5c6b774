/*
 * Reads one request from the front of a connection's buffered input and reports it as Incomplete,
 * Error (status and reason) or Complete. The anonymous helpers check tokens, cut CR LF or LF
 * lines, split the target into scheme, authority, path and query, and derive host and keep-alive.
 * Connection removes `consumed` bytes after each call and parses again, so pipelined requests come
 * out in order. The head limit is counted from the first byte after any leading blank lines.
 */
#include "localsite/httprequest.h"

namespace LocalSite {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c != '\0' && QByteArray("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

bool hasControlCharacters(const QByteArray &text)
{
    for (char c : text) {
        if (quint8(c) < 0x20 || quint8(c) == 0x7F)
            return true;
    }
    return false;
}

// An error leaves `consumed` at zero and the request empty; the caller drops its whole buffer
// instead.
HttpRequestParser::Outcome error(int status, const char *reason)
{
    HttpRequestParser::Outcome outcome;
    outcome.result = HttpRequestParser::Result::Error;
    outcome.status = status;
    outcome.reason = reason;
    return outcome;
}

// The line starting at `from`, without its CR LF or LF; `next` is where the line after
// it starts, or -1 when the line is not complete yet.
QByteArray lineAt(const QByteArray &input, qsizetype from, qsizetype *next)
{
    const qsizetype lf = input.indexOf('\n', from);
    if (lf < 0) {
        *next = -1;
        return QByteArray();
    }
    *next = lf + 1;
    // A bare LF also ends a line; a CR is only dropped directly before the LF. For "GET /
    // HTTP/1.1\r\n" from 0, the LF is at 15, `next` is 16 and the line is its first 14 bytes.
    qsizetype end = lf;
    if (end > from && input.at(end - 1) == '\r')
        --end;
    return input.mid(from, end - from);
}

bool splitTarget(HttpRequest &r)
{
    QByteArray rest;
    // The origin form leaves `authority` empty here; parse fills it from Host later.
    if (r.target.startsWith('/')) {
        rest = r.target;
        r.scheme = "http";
    } else {
        const qsizetype colon = r.target.indexOf("://");
        // Rejects both a target with no "://" and one that starts with it, such as "*".
        if (colon <= 0)
            return false;
        r.scheme = r.target.left(colon).toLower();
        const QByteArray afterScheme = r.target.mid(colon + 3);
        qsizetype end = 0;
        while (end < afterScheme.size() && !QByteArray("/?#").contains(afterScheme.at(end)))
            ++end;
        r.authority = afterScheme.left(end);
        const qsizetype at = r.authority.lastIndexOf('@');
        if (at >= 0)
            r.authority = r.authority.mid(at + 1);
        if (r.authority.isEmpty())
            return false;
        rest = afterScheme.mid(end);
        if (!rest.startsWith('/'))
            rest.prepend('/');
        r.absoluteForm = true;
    }
    // The fragment is cut first, so a "#" never reaches the path or the query.
    const qsizetype hash = rest.indexOf('#');
    if (hash >= 0)
        rest.truncate(hash);
    const qsizetype question = rest.indexOf('?');
    r.path = question < 0 ? rest : rest.left(question);
    r.query = question < 0 ? QByteArray() : rest.mid(question + 1);
    return true;
}

QByteArray hostOf(const QByteArray &authority)
{
    QByteArray host = authority.trimmed().toLower();
    // A bracketed IPv6 address loses its brackets and port: "[::1]:8080" gives "::1". Without a
    // closing bracket the lowered text comes back whole.
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        return close < 0 ? host : host.mid(1, close - 1);
    }
    const qsizetype colon = host.indexOf(':');
    return colon < 0 ? host : host.left(colon);
}

bool listHas(const QByteArray &value, const char *item)
{
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(item, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

// The first match wins; an absent header and an empty value both give an empty array.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

HttpRequestParser::Outcome HttpRequestParser::parse(const QByteArray &input)
{
    // Empty lines before a request are allowed, as after a body that ended with CR LF.
    qsizetype start = 0;
    while (start < input.size() && (input.at(start) == '\r' || input.at(start) == '\n'))
        ++start;
    // Input of nothing but blank lines reports them as consumed, so Connection discards them while
    // it waits.
    if (start == input.size()) {
        Outcome waiting;
        waiting.consumed = start;
        return waiting;
    }

    qsizetype next = 0;
    const QByteArray requestLine = lineAt(input, start, &next);
    // Without a full request line, more than kMaxHeadBytes buffered is refused as too large; less
    // means wait for more.
    if (next < 0)
        return input.size() - start > kMaxHeadBytes
            ? error(431, "The request line and headers are too large.")
            : Outcome();

    Outcome outcome;
    HttpRequest &r = outcome.request;
    // A double or trailing space yields more than three parts and is refused.
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || !isToken(parts.at(0)) || parts.at(1).isEmpty()
        || hasControlCharacters(parts.at(1)))
        return error(400, "Malformed request line.");
    r.method = parts.at(0);
    r.target = parts.at(1);
    r.version = parts.at(2);
    if (r.version != "HTTP/1.1" && r.version != "HTTP/1.0") {
        // "HTTP/2.0" has eight characters with a dot at index 6, so it gets 505; anything else
        // unknown gets 400.
        const bool looksLikeHttp =
            r.version.size() == 8 && r.version.startsWith("HTTP/") && r.version.at(6) == '.';
        return looksLikeHttp ? error(505, "Only HTTP/1.0 and HTTP/1.1 are served.")
                             : error(400, "Malformed request line.");
    }
    const bool servable = r.method == "GET" || r.method == "HEAD";
    // Only GET and HEAD need a usable target; other methods pass so that Connection can answer
    // 405.
    if (!splitTarget(r) && servable)
        return error(400, "Malformed request target.");

    qsizetype position = next;
    for (;;) {
        const QByteArray line = lineAt(input, position, &next);
        if (next < 0)
            return input.size() - start > kMaxHeadBytes
                ? error(431, "The request line and headers are too large.")
                : Outcome();
        if (next - start > kMaxHeadBytes)
            return error(431, "The request line and headers are too large.");
        position = next;
        if (line.isEmpty())
            break;
        if (line.startsWith(' ') || line.startsWith('\t'))
            return error(400, "Folded header lines are not accepted.");
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return error(400, "Malformed header line.");
        // Checked before appending, so the 101st header is the one refused.
        if (r.headers.size() == kMaxHeaders)
            return error(431, "Too many headers.");
        const QByteArray value = line.mid(colon + 1).trimmed();
        // Tabs are control characters to the check, so simplified() first turns whitespace runs
        // into single spaces.
        if (hasControlCharacters(value.simplified()))
            return error(400, "Malformed header value.");
        r.headers.append({line.left(colon), value});
    }

    qint64 bodyLength = 0;
    if (!r.header("Transfer-Encoding").isEmpty())
        return error(400, "Request bodies in transfer encoding are not accepted.");
    bool seenLength = false;
    for (const auto &header : r.headers) {
        if (header.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 length = header.second.toLongLong(&ok);
        // Repeated Content-Length headers must agree; a leading "+" is refused even where the
        // conversion succeeds.
        if (!ok || length < 0 || (seenLength && length != bodyLength)
            || header.second.startsWith('+'))
            return error(400, "Malformed Content-Length.");
        seenLength = true;
        bodyLength = length;
    }
    if (bodyLength > kMaxBodyBytes)
        return error(413, "The request body is too large.");
    if (input.size() < position + bodyLength)
        return Outcome();

    // An absolute-form target keeps its own authority and any Host header is ignored.
    if (!r.absoluteForm)
        r.authority = r.header("Host");
    r.host = hostOf(r.authority);
    // Both headers are joined into one list. HTTP/1.1 persists unless "close" is listed; HTTP/1.0
    // needs "keep-alive" and no "close".
    const QByteArray connection = r.header("Connection") + ',' + r.header("Proxy-Connection");
    if (r.version == "HTTP/1.1")
        r.keepAlive = !listHas(connection, "close");
    else
        r.keepAlive = listHas(connection, "keep-alive") && !listHas(connection, "close");

    outcome.result = Result::Complete;
    // Covers leading blank lines, head and body, so the next pipelined request starts the
    // remaining input.
    outcome.consumed = position + bodyLength;
    return outcome;
}

} // namespace LocalSite
