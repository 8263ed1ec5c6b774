#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>

class QTimer;

// Wraps one request of NetworkAccess: guards the first byte, re-issues on time-out,
// follows redirects and hands the client the whole body at the end. It is a child of
// the reply it currently wraps and goes with it.
class NetworkReply final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkReply)

public:
    NetworkReply(QNetworkReply *networkReply, bool retryEnabled);

    // Shortens the first-byte time-out of the wrappers made from now on, so that tests need
    // not wait for it; 0 restores the normal one.
    static void setReadTimeoutForTesting(int msecs);

signals:
    void data(const QByteArray &bytes);
    void error(QNetworkReply *reply);
    void finished(QNetworkReply *reply);

private slots:
    void finished();
    void requestError(QNetworkReply::NetworkError code);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void readTimeout();

private:
    friend class NetworkAccess; // connects the first reply to the slots above

    void reissue(const QUrl &url, QNetworkAccessManager::Operation operation);
    void fail(QNetworkReply::NetworkError code, const QString &text);
    void attach(QNetworkReply *reply);

    QNetworkReply *networkReply_;
    QTimer *readTimeoutTimer_;
    bool retryEnabled_;
    int redirects_ = 0;
    int timeouts_ = 0;
};
