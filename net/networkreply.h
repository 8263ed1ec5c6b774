#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>

class QTimer;

// Wraps one request of NetworkAccess: guards the first byte, re-issues on time-out,
// follows redirects and hands the client the whole body at the end. An answer that stops
// between bytes for the read time-out, or that has not ended within the transfer limit,
// fails. It is a child of the reply it currently wraps and goes with it.
class NetworkReply final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkReply)

public:
    NetworkReply(QNetworkReply *networkReply, bool retryEnabled);

    // Shortens the read time-out and the transfer limit of the wrappers made from now on,
    // so that tests need not wait for them; 0 restores the normal one.
    static void setReadTimeoutForTesting(int msecs, int transferLimitMsecs = 0);

    // Gives the request up: the client hears nothing more of it, and its connection is
    // closed, so that it no longer holds one of the few a host gets.
    void abort();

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
    void watchBytes(QNetworkReply *reply);
    void bytesArrived();
    void transferLimitReached();
    void stopTimers();
    void cutOff();

    QNetworkReply *networkReply_;
    QTimer *readTimeoutTimer_;
    bool retryEnabled_;
    int redirects_ = 0;
    int timeouts_ = 0;
    QTimer *transferTimer_;
    bool receiving_ = false; // a byte of the current reply's body has come
};
