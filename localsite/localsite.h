#pragma once

// localsite: the project's stand-in for the video site's services and the suggestion
// service, for tests, benchmarks and the demo run. An HTTP/1.1 proxy-form server on
// 127.0.0.1 that serves the site's host names itself and never connects anywhere.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QTcpServer;

namespace LocalSite {

// The host localsite serves media streams from (a reserved .test name).
inline constexpr char kMediaHost[] = "media.localsite.test";

// Media streams are WAV files: 8000 Hz, mono, 8-bit unsigned PCM after a 44-byte header,
// so a video of N seconds has a stream of 44 + 8000 * N bytes. The stream address
// ("http://media.localsite.test/videoplayback?id=ID&itag=N&...") takes two more query
// items for benchmarks and tests: "seconds=N" makes the stream N seconds long, and
// "bytes=N" makes it exactly N bytes long in all (at least the header).
inline constexpr int kStreamSampleRate = 8000;
inline constexpr qint64 kStreamBytesPerSecond = 8000;
inline constexpr qint64 kWavHeaderSize = 44;

// How the video-information service answers for a video.
enum class Formats {
    All, // itag 22, 18 and 5: resolution picks 18
    No360p, // 22 and 5: picks 5
    HdOnly, // 22 and 37 only: no usable stream
    TokenLate, // the first variants answer without a token, a later one fully
    Unavailable, // never a token and a stream map
};

// The name of a Formats value as a catalog file writes it ("All", "No360p", ...).
QString formatsName(Formats formats);
// False when `name` names no Formats value.
bool formatsFromName(const QString &name, Formats *formats);

struct CatalogVideo
{
    QString id; // 11 characters of [A-Za-z0-9_-]
    QString title;
    QString author;
    int duration = 0; // seconds
    QDateTime published; // UTC
    int viewCount = 0;
    QString description;
    QList<QUrl> thumbnails; // three addresses
    Formats formats = Formats::All;
};

class Catalog
{
public:
    // The deterministic generated catalog (at least 1000 videos) for `seed`. Its first
    // videos are short ones of every Formats kind, so that firstWith() finds short streams;
    // every description holds "music video", so the term "music" matches every video.
    static Catalog generated(quint32 seed = 1);
    // A catalog from a JSON file: an array of videos, or an object with "videos" holding
    // one; each video an object with "id", "title", "author", "duration", "published"
    // (ISO 8601), "viewCount", "description", "thumbnails" (array) and "formats" (a name
    // of formatsName()). An empty catalog and `error` set when it cannot be read.
    static Catalog fromJsonFile(const QString &path, QString *error = nullptr);

    const QList<CatalogVideo> &videos() const { return videos_; }
    const CatalogVideo *find(const QString &id) const;
    const CatalogVideo *firstWith(Formats formats) const;
    // The feed search: all terms match (case-insensitive), by view count, at most 1000.
    QList<const CatalogVideo *> search(const QString &terms) const;
    // That day's chart: the top 40 identifiers, seeded by the date ("YYYYMMDD").
    QStringList chart(const QString &date) const;
    // Up to `max` completions of `typed` (case-insensitive) from the catalog's titles, the
    // artists of the titles and their words, in lower case, the most viewed first.
    QStringList suggest(const QString &typed, int max = 10) const;

    void append(const CatalogVideo &video);

private:
    QList<CatalogVideo> videos_;
    QHash<QString, int> index_;
    QStringList haystacks_; // case-folded title, author and description, per video
};

// What the stream of a video is: a WAV file as long as the video, generated on the fly.
qint64 streamSize(const CatalogVideo &video);
// Bytes [offset, offset + length) of the stream, the same on every call.
QByteArray streamBytes(const CatalogVideo &video, qint64 offset, qint64 length);
// The same for a stream of `totalSize` bytes, as "bytes=N" on the address asks for it.
QByteArray streamBytes(const CatalogVideo &video, qint64 offset, qint64 length, qint64 totalSize);
// The stream's address as the video-information service hands it out.
QUrl streamUrl(const CatalogVideo &video, int itag = 18);

// A fault set for requests whose path (without the query) equals `path`, or starts with
// it when `path` ends in "*" (an exact path wins, then the longest prefix). `times` limits
// how many requests it applies to (-1: all).
//
// A redirect chain is a run of 302 answers on the same path: the Location is the request's
// own address with the query item "lsHop=K" added (K = 1, 2, ...), absolute (on the host the
// request named) or, with `relativeRedirects`, only path and query. The requests of the
// chain belong to the request that started it: they do not count against `times`, get no
// delay, and after the last hop comes the real answer (or `status` with `body`), to which
// the throttle, `closeAfterBytes`, `stallAfterBytes` and `noContentLength` apply. With
// `redirectTarget` set, every request the fault applies to is answered with a 302 to exactly that
// Location (another scheme, another path, or the same path for a circle).
struct Fault
{
    int firstByteDelayMs = 0; // wait before the first byte of the answer
    bool neverAnswer = false; // accept the request and send nothing, ever
    qint64 bytesPerSecond = 0; // throttle the body (0: full speed)
    int redirects = 0; // a chain of this many 302s before the real answer
    bool relativeRedirects = false; // Location without scheme and host
    QByteArray redirectTarget; // an explicit Location for every redirect, when set
    int status = 0; // answer with this status and `body` instead
    QByteArray body;
    QByteArray contentType = "text/html; charset=utf-8";
    qint64 closeAfterBytes = -1; // close the connection after this many body bytes
    qint64 stallAfterBytes = -1; // after this many body bytes send nothing more, ever
    bool ignoreRange = false; // answer 200 with the whole stream to a Range request
    bool always416 = false; // answer every stream request with 416
    bool noContentLength = false; // no Content-Length; the connection closes at the end
    int times = -1;
};

struct RecordedRequest
{
    QByteArray method;
    QByteArray target; // as on the request line
    QUrl url; // absolute, with the host
    QList<QPair<QByteArray, QByteArray>> headers; // in the order received
    QDateTime time;

    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
    bool hasHeader(const QByteArray &name) const;
};

class Server final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Server)

public:
    explicit Server(QObject *parent = nullptr);
    explicit Server(const Catalog &catalog, QObject *parent = nullptr);
    ~Server() override;

    bool listen(quint16 port = 0); // 127.0.0.1 only; 0 picks a free port
    quint16 port() const;
    // "http://127.0.0.1:PORT": what "http_proxy" is set to.
    QString proxyAddress() const;

    const Catalog &catalog() const;

    void setFault(const QString &path, const Fault &fault);
    void clearFaults();
    // A throttle for every media stream (0: full speed), as the demo run uses it.
    void setStreamRate(qint64 bytesPerSecond);
    // Log one line per request on stderr.
    void setLogging(bool enabled);

    QList<RecordedRequest> requests() const;
    void clearRequests();
    // Runs the event loop until a request arrives that was not there when called.
    bool waitForRequest(int timeoutMs = 30000);

signals:
    void requestReceived(const LocalSite::RecordedRequest &request);

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace LocalSite
