#include "downloads/downloaditem.h"
#include "localsite/localsite.h"
#include "site/video.h"
#include "tests/support/logcapture.h"
#include "tests/support/mediaprobe.h"
#include "tests/support/openedurls.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char kDownloadsLocation[] = "downloadsLocation";
const char kStreamPath[] = "/videoplayback";
const char kInputFormats[] = "mov,mp4,m4a,3gp,3g2,mj2,flv,matroska,webm,mpegts,wav,mp3,aac";
constexpr int kRunTimeoutMs = 60000;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray sha1(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Sets PATH for one test and restores it.
class ScopedPath final
{
public:
    explicit ScopedPath(const QString &path) : saved_(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(path));
    }
    ~ScopedPath() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

void setWritable(const QString &dir, bool writable)
{
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser;
    QVERIFY(QFile::setPermissions(
        dir, writable ? readable | QFile::WriteOwner | QFile::WriteUser : readable));
}

// A root test run gives up, for this thread, its power to write where the modes forbid it,
// so that a read-only directory is one for the row as for any other user. Child processes
// get it back: they start afresh as root.
class ScopedFilePermissionsObeyed final
{
public:
    ScopedFilePermissionsObeyed()
    {
        if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(saved_), std::end(saved_), std::begin(reduced));
        reduced[0].effective &= ~(1U << CAP_DAC_OVERRIDE);
        dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~ScopedFilePermissionsObeyed()
    {
        if (dropped_)
            ::syscall(SYS_capset, &header_, saved_);
    }
    ScopedFilePermissionsObeyed(const ScopedFilePermissionsObeyed &) = delete;
    ScopedFilePermissionsObeyed &operator=(const ScopedFilePermissionsObeyed &) = delete;

private:
    __user_cap_header_struct header_ {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3] {};
    bool dropped_ = false;
};

} // namespace

class TstConversion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void failedConversionLeavesNoMp3_data();
    void failedConversionLeavesNoMp3();
    void readOnlyDownloadsDirectory_data();
    void readOnlyDownloadsDirectory();
    void mp3NameTakenDuringConversion_data();
    void mp3NameTakenDuringConversion();
    void fileOfTheUsersAtTheMp3NameIsNeverTouched();
    void inputFormats_data();
    void inputFormats();
    void downloadsDirectoryIsCreated_data();
    void downloadsDirectoryIsCreated();

private:
    Video *resolvedVideo(const QString &title);
    DownloadItem *newRow(Video *video);
    DownloadItem *newResolvedRow(const QString &title);
    QString stubTranscoder(const QByteArray &body);
    QString makeMedia(const QString &name, const QStringList &encoding);
    void runToConversionEnd(DownloadItem *row);
    void convertWithRealTranscoder(DownloadItem *row);

    static QLabel *infoLabel(DownloadItem *row)
    {
        return row->findChild<QLabel *>(QStringLiteral("downloadInfoLabel"));
    }
    static QToolButton *stopButton(DownloadItem *row)
    {
        return row->findChild<QToolButton *>(QStringLiteral("stopButton"));
    }
    QString mp3(const QString &name) const { return downloads_->path() + '/' + name + ".mp3"; }

    LocalSite::Server server_;
    const LocalSite::CatalogVideo *entry_ = nullptr;
    QByteArray stream_;
    QTemporaryDir media_ {TestSupport::TestEnvironment::root() + "/media-XXXXXX"};
    std::unique_ptr<QTemporaryDir> downloads_;
    std::unique_ptr<QTemporaryDir> stubs_;
    QList<QPointer<DownloadItem>> rows_;
};

void TstConversion::initTestCase()
{
    QVERIFY(server_.listen());
    qputenv("http_proxy", server_.proxyAddress().toUtf8());
    entry_ = server_.catalog().firstWith(LocalSite::Formats::All);
    QVERIFY(entry_);
    QVERIFY2(entry_->duration > 0 && entry_->duration <= 10, "a short catalog video");
    stream_ = LocalSite::streamBytes(*entry_, 0, LocalSite::streamSize(*entry_));
    QVERIFY(media_.isValid());
}

void TstConversion::init()
{
    downloads_ =
        std::make_unique<QTemporaryDir>(TestSupport::TestEnvironment::root() + "/downloads-XXXXXX");
    QVERIFY(downloads_->isValid());
    QSettings().setValue(kDownloadsLocation, downloads_->path());
    server_.clearFaults();
}

void TstConversion::cleanup()
{
    for (const QPointer<DownloadItem> &row : std::as_const(rows_)) {
        if (row) {
            row->stop();
            delete row.data();
        }
    }
    rows_.clear();
    QDir(DownloadItem::temporaryDirectory()).removeRecursively();
    QSettings().remove(kDownloadsLocation);
    stubs_.reset();
}

Video *TstConversion::resolvedVideo(const QString &title)
{
    auto *video = new Video;
    video->setTitle(title);
    video->setWebpage(QUrl("http://www.youtube.com/watch?v=" + entry_->id));
    QSignalSpy got(video, &Video::gotStreamUrl);
    video->resolveStreamUrl();
    if (!got.wait(30000)) {
        delete video;
        return nullptr;
    }
    return video;
}

// A row with the manager's part played by the test: the stop button pauses a running row
// and starts a paused one.
DownloadItem *TstConversion::newRow(Video *video)
{
    auto *row = new DownloadItem(video, nullptr);
    connect(row, &DownloadItem::itemStateSwitched, row, [row] {
        if (row->isRunning())
            row->stop();
        else
            row->start();
    });
    rows_.append(row);
    return row;
}

DownloadItem *TstConversion::newResolvedRow(const QString &title)
{
    Video *video = resolvedVideo(title);
    return video ? newRow(video) : nullptr;
}

// A transcoder on PATH in place of ffmpeg: $output is its last argument, and it writes
// the arguments it was given, one a line, to "args" beside itself.
QString TstConversion::stubTranscoder(const QByteArray &body)
{
    if (!stubs_)
        stubs_ =
            std::make_unique<QTemporaryDir>(TestSupport::TestEnvironment::root() + "/stubs-XXXXXX");
    const QString path = stubs_->path() + "/" + DownloadItem::transcoderProgram();
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    script.write("#!/bin/sh\nfor output; do :; done\ndir=$(dirname \"$output\")\nprintf '%s\\n' "
                 "\"$@\" > '"
                 + QFile::encodeName(stubs_->path()) + "/args'\n" + body);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return stubs_->path() + ':' + qEnvironmentVariable("PATH");
}

// A short media file made by the real ffmpeg, with a sound of its own.
QString TstConversion::makeMedia(const QString &name, const QStringList &encoding)
{
    const QString path = media_.path() + '/' + name;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=1000:duration=2"}
                     + encoding + QStringList {path});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return QString();
    return path;
}

void TstConversion::runToConversionEnd(DownloadItem *row)
{
    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished() || !row->isRunning(), kRunTimeoutMs);
}

// After a failure: the next start converts the kept stream with the real ffmpeg.
void TstConversion::convertWithRealTranscoder(DownloadItem *row)
{
    QCOMPARE(sha1(fileBytes(row->temporaryFileName())), sha1(stream_));
    runToConversionEnd(row);
    QVERIFY(row->isFinished());
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Completed"));
    QVERIFY(qAbs(TestSupport::mediaDuration(mp3(row->name())) - entry_->duration) < 0.2);
}

void TstConversion::failedConversionLeavesNoMp3_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("text");

    // clang-format off
    QTest::newRow("full disk: a cut file, and exit 0 without -xerror") << QByteArray("printf cut > \"$output\"\necho \"Error writing trailer of $output: No space left on device\" >&2\ncase \" $* \" in *\" -xerror \"*) exit 1;; esac\nexit 0\n") << "Conversion failed with exit code 1: Error writing trailer of %1: No space left on device";
    QTest::newRow("exit 0 without output") << QByteArray("exit 0\n") << "The transcoder wrote no MP3 data";
    QTest::newRow("killed while writing") << QByteArray("printf cut > \"$output\"\necho 'Killed midway' >&2\nkill -KILL $$\n") << "The transcoder crashed: Killed midway";
    QTest::newRow("last of several error lines") << QByteArray("printf 'first\\rsecond\\nthird  \\n\\n' >&2\nexit 3\n") << "Conversion failed with exit code 3: third";
    // clang-format on
}

void TstConversion::failedConversionLeavesNoMp3()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, text);

    TestSupport::LogCapture log;
    DownloadItem *row = newResolvedRow(QStringLiteral("Full Disk"));
    QVERIFY(row);
    {
        ScopedPath path(stubTranscoder(script));
        runToConversionEnd(row);
    }
    QVERIFY(!row->isFinished());
    QVERIFY(stopButton(row)->styleSheet().contains("resume_normal"));
    QCOMPARE(entries(downloads_->path()), QStringList());

    const QStringList arguments =
        QString::fromLocal8Bit(fileBytes(stubs_->path() + "/args")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(arguments.size(), 13);
    const QString output = arguments.last();
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QRegularExpression::escape(downloads_->path())
                                    + QStringLiteral("/\\.tandrel-[A-Za-z0-9]{6}\\.mp3")))
                 .match(output)
                 .hasMatch(),
             qPrintable(output));
    const QStringList expected {"-loglevel",
                                "error",
                                "-xerror",
                                "-y",
                                "-format_whitelist",
                                kInputFormats,
                                "-i",
                                row->temporaryFileName(),
                                "-ab",
                                "320000",
                                "-f",
                                "mp3",
                                output};
    QCOMPARE(arguments, expected);
    QString commandLine;
    QDebug(&commandLine) << QStringLiteral(
                                "ffmpeg -loglevel error -xerror -y -format_whitelist %1 -i \"%2\" "
                                "-ab 320000 -f mp3 \"%3\"")
                                .arg(kInputFormats, row->temporaryFileName(), output);
    QVERIFY(log.contains(commandLine.trimmed()));
    QCOMPARE(infoLabel(row)->text(), text.arg(output));

    convertWithRealTranscoder(row);
    QCOMPARE(entries(downloads_->path()), QStringList {"Full Disk.mp3"});
}

void TstConversion::readOnlyDownloadsDirectory_data()
{
    QTest::addColumn<bool>("atTheRename");
    QTest::addColumn<QString>("text");
    QTest::newRow("before the conversion") << false << "Cannot write into %1: Permission denied";
    QTest::newRow("when the output is renamed") << true << "Error saving: Permission denied";
}

// The real ffmpeg converts; the directory is read-only when the row creates the output,
// or from the transcoder's end on, when the row renames it.
void TstConversion::readOnlyDownloadsDirectory()
{
    QFETCH(bool, atTheRename);
    QFETCH(QString, text);

    DownloadItem *row = newResolvedRow(QStringLiteral("Read Only"));
    QVERIFY(row);
    const QString dir = downloads_->path();
    const QString ffmpeg = QStandardPaths::findExecutable(DownloadItem::transcoderProgram());
    QVERIFY(!ffmpeg.isEmpty());
    {
        ScopedFilePermissionsObeyed obeyed;
        if (atTheRename) {
            ScopedPath path(stubTranscoder("'" + QFile::encodeName(ffmpeg)
                                           + "' \"$@\" || exit\nchmod a-w \"$dir\"\n"));
            runToConversionEnd(row);
        } else {
            setWritable(dir, false);
            runToConversionEnd(row);
        }
    }
    setWritable(dir, true);
    QCOMPARE(infoLabel(row)->text(), text.arg(dir));
    QVERIFY(!row->isFinished());
    QVERIFY(!QFile::exists(mp3("Read Only")));

    convertWithRealTranscoder(row);
    QCOMPARE(entries(dir), QStringList {"Read Only.mp3"});
}

void TstConversion::mp3NameTakenDuringConversion_data()
{
    QTest::addColumn<QByteArray>("clash");
    QTest::addColumn<QString>("name");
    // clang-format off
    QTest::newRow("a file") << QByteArray("printf theirs > \"$dir/Clash.mp3\"\n") << "Clash-1";
    QTest::newRow("a link that points nowhere") << QByteArray("ln -s \"$dir/nowhere\" \"$dir/Clash.mp3\"\n") << "Clash-1";
    QTest::newRow("the name and its -1") << QByteArray("printf theirs > \"$dir/Clash.mp3\"\nprintf theirs > \"$dir/Clash-1.mp3\"\n") << "Clash-2";
    // clang-format on
}

// Another program takes the MP3 name while the transcoder runs: the row keeps off it.
void TstConversion::mp3NameTakenDuringConversion()
{
    QFETCH(QByteArray, clash);
    QFETCH(QString, name);

    DownloadItem *row = newResolvedRow(QStringLiteral("Clash"));
    QVERIFY(row);
    QCOMPARE(row->name(), QStringLiteral("Clash"));
    {
        ScopedPath path(stubTranscoder("printf converted > \"$output\"\n" + clash));
        runToConversionEnd(row);
    }
    QVERIFY(row->isFinished());
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Completed"));
    QCOMPARE(row->name(), name);
    QCOMPARE(row->findChild<QLabel *>(QStringLiteral("fileNameLabel"))->text(), name + ".mp3");
    QCOMPARE(fileBytes(mp3(name)), QByteArray("converted"));
    const QFileInfo clashed(mp3("Clash"));
    if (clashed.isSymLink()) {
        QCOMPARE(clashed.symLinkTarget(), downloads_->path() + "/nowhere");
        QVERIFY(!QFile::exists(downloads_->path() + "/nowhere"));
    } else {
        QCOMPARE(fileBytes(mp3("Clash")), QByteArray("theirs"));
    }
    const QStringList files = entries(downloads_->path());
    QVERIFY2(files.filter(QStringLiteral(".tandrel-")).isEmpty(), qPrintable(files.join(' ')));

    TestSupport::OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    stopButton(row)->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.urls, QList<QUrl> {QUrl::fromLocalFile(mp3(name))});
}

// The row's output is removed by a pause and by a failure; a file of the user's at the
// MP3 name afterwards is neither written, nor replaced, nor removed.
void TstConversion::fileOfTheUsersAtTheMp3NameIsNeverTouched()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("Keep"));
    QVERIFY(row);
    const QString slow = stubTranscoder("printf partial > \"$output\"\nexec sleep 60\n");
    {
        ScopedPath path(slow);
        row->start();
        QTRY_COMPARE_WITH_TIMEOUT(entries(downloads_->path()).size(), 1, kRunTimeoutMs);
        stopButton(row)->click();
        QCOMPARE(infoLabel(row)->text(), QStringLiteral("Paused"));
        QCOMPARE(entries(downloads_->path()), QStringList());

        writeFile(mp3("Keep"), "mine");
        stopButton(row)->click();
        QTRY_COMPARE_WITH_TIMEOUT(entries(downloads_->path()).size(), 2, kRunTimeoutMs);
        stopButton(row)->click();
        QCOMPARE(entries(downloads_->path()), QStringList {"Keep.mp3"});
    }
    {
        ScopedPath path(stubTranscoder("printf partial > \"$output\"\nexit 1\n"));
        runToConversionEnd(row);
        QCOMPARE(infoLabel(row)->text(), QStringLiteral("Conversion failed with exit code 1"));
    }
    QCOMPARE(entries(downloads_->path()), QStringList {"Keep.mp3"});
    QCOMPARE(fileBytes(mp3("Keep")), QByteArray("mine"));

    convertWithRealTranscoder(row);
    QCOMPARE(row->name(), QStringLiteral("Keep-1"));
    QCOMPARE(fileBytes(mp3("Keep")), QByteArray("mine"));
    // The manager pauses a finished row when it removes it; the MP3 file stays.
    row->stop();
    QCOMPARE(entries(downloads_->path()), (QStringList {"Keep-1.mp3", "Keep.mp3"}));
}

void TstConversion::inputFormats_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("converts");
    QTest::newRow("HLS playlist naming a local file") << "hls" << false;
    QTest::newRow("concat list naming a local file") << "concat" << false;
    QTest::newRow("MP4 with AAC") << "mp4" << true;
    QTest::newRow("FLV with MP3") << "flv" << true;
    QTest::newRow("WebM with Opus") << "webm" << true;
    QTest::newRow("MPEG-TS") << "ts" << true;
}

// The server's bytes are the transcoder's input: only a media container is converted.
// The local file has a sound of its own, 2 s long, unlike the catalog's stream.
void TstConversion::inputFormats()
{
    QFETCH(QString, kind);
    QFETCH(bool, converts);

    QByteArray body;
    if (kind == QLatin1String("hls") || kind == QLatin1String("concat")) {
        const QString local = makeMedia(QStringLiteral("local.ts"), {"-c:a", "mp2"});
        QVERIFY(!local.isEmpty());
        if (kind == QLatin1String("hls"))
            body = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\n" + QFile::encodeName(local)
                + "\n#EXT-X-ENDLIST\n";
        else
            body = "ffconcat version 1.0\nfile '" + QFile::encodeName(local) + "'\n";
    } else {
        QStringList encoding;
        if (kind == QLatin1String("flv"))
            encoding = QStringList {"-ar", "22050", "-c:a", "libmp3lame"};
        else if (kind == QLatin1String("webm"))
            encoding = QStringList {"-c:a", "libopus"};
        const QString media = makeMedia("media." + kind, encoding);
        QVERIFY(!media.isEmpty());
        body = fileBytes(media);
    }
    LocalSite::Fault served;
    served.status = 200;
    served.body = body;
    served.contentType = "application/octet-stream";
    server_.setFault(kStreamPath, served);

    DownloadItem *row = newResolvedRow(QStringLiteral("Input ") + kind);
    QVERIFY(row);
    runToConversionEnd(row);
    if (converts) {
        QVERIFY2(row->isFinished(), qPrintable(infoLabel(row)->text()));
        QVERIFY(qAbs(TestSupport::mediaDuration(mp3(row->name())) - 2) < 0.2);
        return;
    }
    QVERIFY(!row->isFinished());
    const QString text = infoLabel(row)->text();
    QVERIFY2(text.startsWith(QStringLiteral("Conversion failed with exit code ")),
             qPrintable(text));
    // ffmpeg's own words follow.
    QVERIFY2(text.indexOf(QStringLiteral(": ")) > 0, qPrintable(text));
    QCOMPARE(entries(downloads_->path()), QStringList());
}

void TstConversion::downloadsDirectoryIsCreated_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("missing, with its parents") << "";
    QTest::newRow("a file stands in the way") << "in-the-way";
}

// Also: after "Choose folder", Open still opens the file that the row wrote.
void TstConversion::downloadsDirectoryIsCreated()
{
    QFETCH(QString, obstacle);

    const QString dir = downloads_->path() + "/in-the-way/music/new";
    QSettings().setValue(kDownloadsLocation, dir);
    DownloadItem *row = newResolvedRow(QStringLiteral("Created"));
    QVERIFY(row);
    if (!obstacle.isEmpty()) {
        writeFile(downloads_->path() + '/' + obstacle, "a file");
        runToConversionEnd(row);
        QCOMPARE(infoLabel(row)->text(),
                 QStringLiteral("Cannot create the downloads folder %1").arg(dir));
        QVERIFY(!row->isFinished());
        QCOMPARE(fileBytes(downloads_->path() + '/' + obstacle), QByteArray("a file"));
        QFile::remove(downloads_->path() + '/' + obstacle);
    }
    runToConversionEnd(row);
    QVERIFY(row->isFinished());
    const QString written = dir + "/Created.mp3";
    QVERIFY(qAbs(TestSupport::mediaDuration(written) - entry_->duration) < 0.2);

    QSettings().setValue(kDownloadsLocation, downloads_->path());
    TestSupport::OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    stopButton(row)->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.urls, QList<QUrl> {QUrl::fromLocalFile(written)});
}

TANDREL_TEST_MAIN(TstConversion)
#include "tst_conversion.moc"
