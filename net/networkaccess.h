#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

class NetworkReply;
class QNetworkRequest;
class QUrl;

// The User-Agent of every request this layer sends.
extern const char browserUserAgent[];

// Sends the video-site clients' requests with browser-like headers and wraps each
// reply in a NetworkReply. One instance per process: see sharedNetworkAccess().
class NetworkAccess final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NetworkAccess)

public:
    enum Operation {
        HeadOperation = QNetworkAccessManager::HeadOperation,
        GetOperation = QNetworkAccessManager::GetOperation
    };

    NetworkAccess() = default;

    NetworkReply *get(const QUrl &url);
    NetworkReply *head(const QUrl &url);
    QNetworkReply *request(const QUrl &url, int operation);
    QNetworkReply *dispatch(const QNetworkRequest &request, int operation);

    // Blocking GET; it runs a nested event loop, so nothing of the program uses it.
    QNetworkReply *syncGet(const QUrl &url);
    QByteArray syncGetBytes(const QUrl &url);
    QString syncGetString(const QUrl &url);

public slots:
    void error(QNetworkReply::NetworkError code);

private slots:
    void syncMetaDataChanged();
    void syncFinished();

private:
    static NetworkReply *wrapped(QNetworkReply *reply);
    void startSyncRequest(const QUrl &url);

    QNetworkReply *networkReply_ = nullptr;
    bool working_ = false;
    QPointer<QNetworkReply> syncReply_;
    int redirects_ = 0;
};

NetworkAccess *sharedNetworkAccess();
