/*
 * Builds one HTTP answer of the local site and the words of its status line. The body is either
 * bytes in memory or a slice of a shared media stream, and readBody hides which one it is. Headers
 * are set by name, ignoring case. page is the base that text and redirect build on.
 */
#include "localsite/answer.h"

#include <QString>

#include <cstring>

namespace LocalSite {

// Reads from the stream when there is one, counting from streamOffset, so byte 0 of the answer is
// byte streamOffset of the stream. Without a stream it copies from body. The range is used as
// given, so the caller keeps it within bodyLength().
void Answer::readBody(qint64 offset, qint64 length, char *out) const
{
    if (stream)
        stream->read(streamOffset + offset, length, out);
    else
        std::memcpy(out, body.constData() + offset, size_t(length));
}

void Answer::setHeader(const QByteArray &name, const QByteArray &value)
{
    // A name already present in any case gets its value replaced in place, so setting
    // "content-type" after "Content-Type" leaves one header. A new name is added after the others
    // in the order of the calls.
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    headers.append({name, value});
}

Answer Answer::page(int status, const QByteArray &contentType, const QByteArray &body)
{
    Answer answer;
    answer.status = status;
    answer.body = body;
    // An empty content type adds no Content-Type header.
    if (!contentType.isEmpty())
        answer.setHeader("Content-Type", contentType);
    return answer;
}

Answer Answer::text(int status, const QByteArray &text)
{
    return page(status, "text/plain; charset=utf-8", text + '\n');
}

Answer Answer::redirect(const QByteArray &location)
{
    // The location is HTML-escaped inside the body only. The Location header carries it unchanged.
    Answer answer = page(302, "text/html; charset=utf-8",
                         "<html><head><title>Moved</title></head><body>The document has moved "
                         "<a href=\""
                             + QString::fromLatin1(location).toHtmlEscaped().toLatin1()
                             + "\">here</a>.</body></html>\n");
    answer.setHeader("Location", location);
    return answer;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    // Any status not listed still gets a phrase, so the status line never lacks one.
    default:
        return "Status";
    }
}

} // namespace LocalSite
