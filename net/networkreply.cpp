#include "networkreply.h"

#include "networkaccess.h"
#include "urlrules.h"

#include <QDebug>
#include <QNetworkRequest>
#include <QTimer>

#include <cstring>

namespace {

constexpr int kReadTimeoutMs = 15000;
int g_readTimeoutMs = kReadTimeoutMs;

// However the bytes come, a request ends within this: a site answer that trickles in a byte
// at a time must not hold its connection, and its client, without end. Far above what the
// site's answers take, re-issues and redirects included.
constexpr int kTransferLimitMs = 120000;
int g_transferLimitMs = kTransferLimitMs;

// A request re-issued this many times after a time-out fails when its last try times out
// too: a server that accepts requests and never answers must not keep one going for ever.
constexpr int kMaxReissues = 3;

// Stands in for a reply that the wrapper gives up on (a redirect whose target is not
// followed, a request that got no answer): it carries the reply's address, headers and
// body, but finishes with an error code and text of its own, so the client reads a clear
// reason from it, as from any failed reply.
class FailedReply final : public QNetworkReply
{
public:
    FailedReply(QNetworkReply *original, NetworkError code, const QString &text)
        : body_(original->isOpen() ? original->readAll() : QByteArray())
    {
        setRequest(original->request());
        setUrl(original->url());
        setOperation(original->operation());
        const QList<RawHeaderPair> headers = original->rawHeaderPairs();
        for (const RawHeaderPair &header : headers)
            setRawHeader(header.first, header.second);
        for (const QNetworkRequest::Attribute attribute :
             {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute})
            setAttribute(attribute, original->attribute(attribute));
        setError(code, text);
        setOpenMode(QIODevice::ReadOnly);
        setFinished(true);
    }

    // Reports the failure the way the network module reports one: error, then finished.
    void fail()
    {
        emit errorOccurred(error());
        emit finished();
    }

    void abort() override { }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return QNetworkReply::bytesAvailable() + body_.size() - offset_;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(body_.size()) - offset_);
        if (count <= 0)
            return -1;
        std::memcpy(data, body_.constData() + offset_, size_t(count));
        offset_ += count;
        return count;
    }

private:
    QByteArray body_;
    qint64 offset_ = 0;
};

} // namespace

NetworkReply::NetworkReply(QNetworkReply *networkReply, bool retryEnabled)
    : QObject(networkReply),
      networkReply_(networkReply),
      readTimeoutTimer_(new QTimer(this)),
      retryEnabled_(retryEnabled),
      transferTimer_(new QTimer(this))
{
    watchBytes(networkReply_);
    readTimeoutTimer_->setInterval(g_readTimeoutMs);
    readTimeoutTimer_->setSingleShot(true);
    readTimeoutTimer_->setTimerType(Qt::PreciseTimer);
    connect(readTimeoutTimer_, &QTimer::timeout, this, &NetworkReply::readTimeout);
    readTimeoutTimer_->start();
    transferTimer_->setInterval(g_transferLimitMs);
    transferTimer_->setSingleShot(true);
    connect(transferTimer_, &QTimer::timeout, this, &NetworkReply::transferLimitReached);
    transferTimer_->start();
}

void NetworkReply::setReadTimeoutForTesting(int msecs, int transferLimitMsecs)
{
    g_readTimeoutMs = msecs > 0 ? msecs : kReadTimeoutMs;
    g_transferLimitMs = transferLimitMsecs > 0 ? transferLimitMsecs : kTransferLimitMs;
}

void NetworkReply::abort()
{
    stopTimers();
    cutOff();
    networkReply_->deleteLater();
}

void NetworkReply::finished()
{
    const QUrl target = UrlRules::redirectTarget(networkReply_);
    if (target.isValid()) {
        if (!UrlRules::isFollowable(target)) {
            qDebug() << "Redirect not followed:" << UrlRules::forLog(target);
            fail(QNetworkReply::ProtocolUnknownError,
                 tr("Redirect to an unsupported protocol: %1").arg(target.scheme()));
            return;
        }
        if (redirects_ >= UrlRules::kMaxRedirects) {
            qDebug() << "Redirect limit reached:" << UrlRules::kMaxRedirects
                     << UrlRules::forLog(target);
            fail(QNetworkReply::TooManyRedirectsError,
                 tr("Too many redirects (more than %1)").arg(UrlRules::kMaxRedirects));
            return;
        }
        ++redirects_;
        qDebug() << "Redirect!" << UrlRules::forLog(target);
        reissue(target, networkReply_->operation());
        return;
    }

    stopTimers();
    emit finished(networkReply_);
    emit data(networkReply_->readAll());
    networkReply_->deleteLater();
}

void NetworkReply::requestError(QNetworkReply::NetworkError code)
{
    Q_UNUSED(code)
    stopTimers();
    qDebug() << "NetworkReply::requestError " << UrlRules::errorText(networkReply_);
    emit error(networkReply_);
}

void NetworkReply::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    Q_UNUSED(bytesTotal)
    if (bytesReceived <= 0)
        return;
    bytesArrived();
    // Later bytes are seen through readyRead, which the network module does not thin out
    // as it does its progress signals.
    disconnect(networkReply_, &QNetworkReply::downloadProgress, this,
               &NetworkReply::downloadProgress);
}

void NetworkReply::readTimeout()
{
    qDebug() << "HTTP read timeout" << UrlRules::forLog(networkReply_->url());
    const bool stalled = receiving_;
    cutOff();
    if (stalled) {
        // Part of the answer has come: asking again would only start it over.
        fail(QNetworkReply::TimeoutError,
             tr("The answer from %1 stalled").arg(networkReply_->url().host()));
    } else if (retryEnabled_ && timeouts_ >= kMaxReissues) {
        fail(QNetworkReply::TimeoutError,
             tr("No answer from %1 after %2 tries")
                 .arg(networkReply_->url().host())
                 .arg(kMaxReissues + 1));
    } else if (retryEnabled_) {
        ++timeouts_;
        reissue(networkReply_->url(), networkReply_->operation());
    } else {
        emit error(networkReply_);
        networkReply_->deleteLater();
    }
}

void NetworkReply::reissue(const QUrl &url, QNetworkAccessManager::Operation operation)
{
    QNetworkReply *reply = sharedNetworkAccess()->request(url, operation);
    if (!reply) {
        emit error(networkReply_);
        return;
    }
    attach(reply);
    watchBytes(reply);
    readTimeoutTimer_->start();
    connect(reply, &QNetworkReply::errorOccurred, this, &NetworkReply::requestError);
}

void NetworkReply::fail(QNetworkReply::NetworkError code, const QString &text)
{
    auto *reply = new FailedReply(networkReply_, code, text);
    connect(reply, &QNetworkReply::errorOccurred, sharedNetworkAccess(), &NetworkAccess::error);
    attach(reply);
    stopTimers();
    connect(reply, &QNetworkReply::errorOccurred, this, &NetworkReply::requestError);
    reply->fail();
}

void NetworkReply::attach(QNetworkReply *reply)
{
    setParent(reply);
    networkReply_->deleteLater();
    networkReply_ = reply;
    receiving_ = false;
    connect(reply, &QNetworkReply::finished, this, qOverload<>(&NetworkReply::finished));
}

void NetworkReply::watchBytes(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::downloadProgress, this, &NetworkReply::downloadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &NetworkReply::bytesArrived);
}

// Every byte restarts the read time-out: after the first one it guards the gaps between them.
void NetworkReply::bytesArrived()
{
    receiving_ = true;
    readTimeoutTimer_->start();
}

void NetworkReply::transferLimitReached()
{
    qDebug() << "HTTP transfer limit reached" << UrlRules::forLog(networkReply_->url());
    cutOff();
    fail(QNetworkReply::TimeoutError,
         tr("The answer from %1 took too long").arg(networkReply_->url().host()));
}

void NetworkReply::stopTimers()
{
    readTimeoutTimer_->stop();
    transferTimer_->stop();
}

// Only the system's own receivers are cut off: the reply's links into the network module
// must stay, or the abort never reaches the connection, which then stays occupied and holds
// up every later request to that host.
void NetworkReply::cutOff()
{
    disconnect(networkReply_, nullptr, this, nullptr);
    disconnect(networkReply_, nullptr, sharedNetworkAccess(), nullptr);
    networkReply_->abort();
}
