#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace LocalSite {

// One request as it came off the wire.
struct HttpRequest
{
    QByteArray method;
    QByteArray target; // as on the request line
    QByteArray version;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool absoluteForm = false; // "GET http://host/path HTTP/1.1", as a proxy receives it
    QByteArray scheme; // "http" for the origin form
    QByteArray authority; // host[:port] from the target, or the Host header
    QByteArray host; // lower case, without port
    QByteArray path; // raw, without the query
    QByteArray query; // raw, without "?"
    bool keepAlive = true;

    QByteArray header(const QByteArray &name) const;
};

// Reads one request from the start of a connection's input.
class HttpRequestParser final
{
public:
    static constexpr int kMaxHeadBytes = 16 * 1024;
    static constexpr int kMaxHeaders = 100;
    static constexpr qint64 kMaxBodyBytes = 1024 * 1024;

    enum class Result { Incomplete, Complete, Error };

    struct Outcome
    {
        Result result = Result::Incomplete;
        HttpRequest request;
        qsizetype consumed = 0; // the head and any body
        int status = 0; // for Result::Error
        QByteArray reason; // for Result::Error, a short text for the answer
    };

    static Outcome parse(const QByteArray &input);
};

} // namespace LocalSite
