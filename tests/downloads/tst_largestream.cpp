// DownloadItem's transfer of a stream several times the row's read buffer. The row's other
// behaviour is in tst_downloaditem and tst_hostileanswers.

#include "core/settingsstore.h"
#include "downloads/downloaditem.h"
#include "localsite/localsite.h"
#include "site/video.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QtTest>

namespace {

// Several times the row's read buffer, so that the stream reaches the file in many full
// writes and a tail.
constexpr qint64 kStreamBytes = 6 * 1024 * 1024 + 12345;
constexpr int kTimeoutMs = 60000;
const char kStreamPath[] = "/videoplayback";

} // namespace

// A stream larger than what the row buffers reaches its temporary file whole, in order.
class TstLargeStream : public QObject
{
    Q_OBJECT

private slots:
    void wholeStreamReachesTheFile();
};

void TstLargeStream::wholeStreamReachesTheFile()
{
    LocalSite::Server server;
    QVERIFY(server.listen());
    qputenv("http_proxy", server.proxyAddress().toUtf8());
    const LocalSite::CatalogVideo *entry = server.catalog().firstWith(LocalSite::Formats::All);
    QVERIFY(entry);

    auto *video = new Video;
    video->setTitle(QStringLiteral("Large Stream"));
    video->setWebpage(QUrl("http://www.youtube.com/watch?v=" + entry->id));
    QSignalSpy resolved(video, &Video::gotStreamUrl);
    video->resolveStreamUrl();
    QVERIFY(resolved.wait(kTimeoutMs));

    // The row's request is sent on to a longer stream of the same video.
    QUrl longer = LocalSite::streamUrl(*entry);
    QUrlQuery query(longer);
    query.addQueryItem(QStringLiteral("bytes"), QString::number(kStreamBytes));
    longer.setQuery(query);
    LocalSite::Fault redirect;
    redirect.redirectTarget = longer.toEncoded();
    redirect.times = 1;
    server.setFault(QLatin1String(kStreamPath), redirect);

    // No downloads folder can be made where a file stands, so the conversion fails at
    // once and leaves the temporary file for the comparison.
    const QString blocked = TestSupport::TestEnvironment::root() + "/not-a-folder";
    QFile blocker(blocked);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore::instance()->setValue(QStringLiteral("downloadsLocation"), blocked);

    DownloadItem row(video, nullptr);
    row.start();
    QTRY_VERIFY_WITH_TIMEOUT(!row.isRunning(), kTimeoutMs);
    QVERIFY2(row.infoText().startsWith("Cannot create the downloads folder"),
             qPrintable(row.infoText()));

    QFile file(row.temporaryFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    QCOMPARE(written.size(), kStreamBytes);
    const QByteArray expected = LocalSite::streamBytes(*entry, 0, kStreamBytes, kStreamBytes);
    QCOMPARE(QCryptographicHash::hash(written, QCryptographicHash::Sha1),
             QCryptographicHash::hash(expected, QCryptographicHash::Sha1));
    // The redirect and one answer: no tail was lost and asked for again.
    QList<LocalSite::RecordedRequest> requests = server.requests();
    requests.removeIf([](const LocalSite::RecordedRequest &request) {
        return request.url.path() != QLatin1String(kStreamPath);
    });
    QCOMPARE(requests.size(), 2);
    QVERIFY(!requests.last().hasHeader("Range"));
    SettingsStore::instance()->setValue(QStringLiteral("downloadsLocation"), {});
    QFile::remove(blocked);
}

TANDREL_TEST_MAIN(TstLargeStream)
#include "tst_largestream.moc"
