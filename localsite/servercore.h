#pragma once

#include "localsite/answer.h"
#include "localsite/httprequest.h"
#include "localsite/localsite.h"

#include <QHash>

namespace LocalSite {

class FormQuery;

// What the connections share: the catalog, the faults, the record of requests and the
// routing of a request to its answer.
class ServerCore
{
public:
    ServerCore(Server *server, const Catalog &catalog);
    virtual ~ServerCore() = default;

    ServerCore(const ServerCore &) = delete;
    ServerCore &operator=(const ServerCore &) = delete;

    // The answer to a GET or HEAD, faults applied.
    Answer answer(const HttpRequest &request);
    void record(const HttpRequest &request);
    void log(const QByteArray &line) const;
    quint16 port() const { return port_; }

    struct FaultEntry
    {
        Fault fault;
        int remaining = -1;
    };

    Server *server_;
    Catalog catalog_;
    QHash<QString, FaultEntry> faults_;
    qint64 streamRate_ = 0;
    bool logging_ = false;
    quint16 port_ = 0;
    QList<RecordedRequest> requests_;
    quint64 requestsReceived_ = 0;

private:
    FaultEntry *faultFor(const QString &path);
    Answer route(const HttpRequest &request, const FormQuery &query, const Fault *fault);
    Answer feed(const FormQuery &query);
    Answer entry(const QByteArray &encodedId);
    Answer chart(const FormQuery &query);
    Answer videoInfo(const FormQuery &query);
    Answer suggestions(const FormQuery &query);
    Answer stream(const HttpRequest &request, const FormQuery &query, const Fault *fault);
    QByteArray hopLocation(const HttpRequest &request, int hop, bool relative) const;
};

} // namespace LocalSite
