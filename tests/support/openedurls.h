#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

namespace TestSupport {

// Records what the program asks the desktop to open; install it with
// QDesktopServices::setUrlHandler("file", &urls, "open").
class OpenedUrls final : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }
};

} // namespace TestSupport
