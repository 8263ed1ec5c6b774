/*
 * Tests that turn a downloaded stream into an MP3, driving download rows through DownloadFixture
 * against a local site. The transcoder is either the real ffmpeg or a shell script reached through
 * PATH. They check failure texts, the hidden dot-prefixed output and the lock beside it, name
 * clashes, creation of the downloads folder, removal of leftovers, and the limit on transcoders
 * running at once. The same executable doubles as a child process: when the child variable is set,
 * main runs makeOutputAndWait instead of the tests, so a test can kill a real process
 * mid-conversion or act out a program start. init and cleanup wrap every test in the fixture's
 * setUp and tearDown.
 */
#include "core/settingsstore.h"
#include "core/workerthreads.h"
#include "downloads/conversion.h"
#include "downloads/conversionqueue.h"
#include "downloads/downloaditem.h"
#include "localsite/localsite.h"
#include "site/video.h"
#include "tests/support/downloadfixture.h"
#include "tests/support/files.h"
#include "tests/support/heldpool.h"
#include "tests/support/logcapture.h"
#include "tests/support/mediaprobe.h"
#include "tests/support/openedurls.h"
#include "tests/support/queuedsignalspy.h"
#include "tests/support/scopedfilepermissionsobeyed.h"
#include "tests/support/scopedpath.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/types.h>

using namespace TestSupport;

namespace {

// Set for a child run of this program that makes a hidden output in the directory it names
// and waits there to be killed, or ("start") that starts as the program does and ends, or
// ("transcode:" and a directory) that converts into that directory and waits to be killed.
const char kChildVariable[] = "TANDREL_CONVERSION_CHILD";
// Mode in which the child waits for the settings store to load, sweeps conversion leftovers as the
// program does at start, and quits.
const char kStartOnly[] = "start";
// Prefix of a mode value. The rest of the value is the directory that the child converts into.
const char kTranscode[] = "transcode:";

// The demuxers the transcoder is allowed. The HLS and concat rows of inputFormats rely on those
// two formats being absent from this list.
const char kInputFormats[] = "mov,mp4,m4a,3gp,3g2,mj2,flv,matroska,webm,mpegts,wav,mp3,aac";

void setWritable(const QString &dir, bool writable)
{
    // Owner and user keep read and search. Write is added only when writable is true. QVERIFY
    // records a failure if the change is refused.
    const QFile::Permissions readable =
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser;
    QVERIFY(QFile::setPermissions(
        dir, writable ? readable | QFile::WriteOwner | QFile::WriteUser : readable));
}

void startChildRun(QProcess *child, const QString &mode)
{
    // The rest of the environment is inherited, so a PATH that a caller put in place around this
    // call reaches the child.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildVariable, mode);
    child->setProcessEnvironment(environment);
    // The child is this same test executable. main sees the variable and dispatches to
    // makeOutputAndWait.
    child->start(QCoreApplication::applicationFilePath(), QStringList());
}

// An ended process that nobody has reaped yet is gone as well.
bool processGone(qint64 pid)
{
    // Signal 0 only probes. ESRCH means no such process, while another error such as EPERM means
    // it still exists.
    if (::kill(pid_t(pid), 0) != 0)
        return errno == ESRCH;
    // An existing process may be a zombie. /proc/<pid>/stat reads 'pid (comm) S ...', and the
    // state letter is two bytes after the last ')', which is searched from the end because comm
    // may itself hold ')'.
    const QByteArray stat = fileBytes(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype state = stat.lastIndexOf(')') + 2;
    // With no ')' found, lastIndexOf gives -1 and state 1, which the first test rejects. A short
    // read fails the bound. Only 'Z' counts as gone.
    return state > 1 && state < stat.size() && stat.at(state) == 'Z';
}

} // namespace

// The private fixture base supplies the row, site, path and transcoder helpers that the tests call
// unqualified.
class TstConversion : public QObject, private DownloadFixture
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
    void outputsOfAnEndedProgramAreRemoved_data();
    void outputsOfAnEndedProgramAreRemoved();
    void outputMadeTooLateLeavesNothing_data();
    void outputMadeTooLateLeavesNothing();
    void transcoderOfThePathAtTheStartIsKilledAtOnce();
    void transcoderDiesWithAKilledProgram();
    void conversionsWaitTheirTurn();

private:
    QString makeMedia(const QString &name, const QStringList &encoding);
    void convertWithRealTranscoder(DownloadItem *row);

    // Scratch space for media from makeMedia and for the turns log and gate file. It lives as long
    // as the test object, so files outlast a single test.
    QTemporaryDir media_ {TestEnvironment::root() + "/media-XXXXXX"};
};

void TstConversion::initTestCase()
{
    // The local site is started once for the whole run, while rows are set up per test in init.
    startSite();
    QVERIFY(media_.isValid());
}

void TstConversion::init()
{
    setUp();
}

void TstConversion::cleanup()
{
    tearDown();
    // Undoes the lower limit that conversionsWaitTheirTurn sets, even when that test fails
    // partway.
    ConversionQueue::setLimitForTesting(0);
}

// A short media file made by the real ffmpeg, with a sound of its own.
QString TstConversion::makeMedia(const QString &name, const QStringList &encoding)
{
    const QString path = media_.path() + '/' + name;
    QProcess ffmpeg;
    // A 2 s sine at 1 kHz from ffmpeg's lavfi source, encoded with the caller's extra arguments.
    // The container follows the extension of the name.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=1000:duration=2"}
                     + encoding + QStringList {path});
    // If ffmpeg does not finish within 30 s or exits non-zero, an empty path is returned, which
    // every caller verifies.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return QString();
    return path;
}

// After a failure: the next start converts the kept stream with the real ffmpeg.
void TstConversion::convertWithRealTranscoder(DownloadItem *row)
{
    // The kept temporary file must still equal the served stream, compared by SHA-1, before it is
    // converted again.
    QCOMPARE(sha1(fileBytes(row->temporaryFileName())), sha1(stream_));
    runToConversionEnd(row);
    QVERIFY(row->isFinished());
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Completed"));
    // The output is expected to last as long as the catalog's stream.
    QVERIFY(lastsAsTheStream(mp3(row->name())));
}

void TstConversion::failedConversionLeavesNoMp3_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("text");

    // The script writes a cut file and exits 1 only when -xerror is among its arguments. The
    // expected text therefore shows that the row passes -xerror and reports the last stderr line.
    QTest::newRow("full disk: a cut file, and exit 0 without -xerror") << QByteArray("printf cut > \"$output\"\necho \"Error writing trailer of $output: No space left on device\" >&2\ncase \" $* \" in *\" -xerror \"*) exit 1;; esac\nexit 0\n") << "Conversion failed with exit code 1: Error writing trailer of %1: No space left on device";
    // Exit status 0 with nothing written is still a failure.
    QTest::newRow("exit 0 without output") << QByteArray("exit 0\n") << "The transcoder wrote no MP3 data";
    // The script kills itself with SIGKILL, which is reported as a crash together with what it
    // printed to stderr.
    QTest::newRow("killed while writing") << QByteArray("printf cut > \"$output\"\necho 'Killed midway' >&2\nkill -KILL $$\n") << "The transcoder crashed: Killed midway";
    // stderr is 'first\rsecond\nthird  \n\n'. The expected text keeps only 'third', the last
    // non-empty line, with its trailing blanks dropped.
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
    runToConversionEnd(row, pathWithTranscoder(script));
    // The row is left resumable, not finished, and the downloads directory holds neither an output
    // nor a lock.
    QVERIFY(!row->isFinished());
    QVERIFY(stopButton(row)->styleSheet().contains("resume_normal"));
    QCOMPARE(entries(downloadsDir()), QStringList());

    const QStringList arguments = transcoderArguments();
    // Thirteen arguments, compared in full below. The last one is the hidden output path.
    QCOMPARE(arguments.size(), 13);
    const QString output = arguments.last();
    // The output must sit in the downloads directory itself, named with a dot prefix and six
    // letters or digits.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QRegularExpression::escape(downloadsDir())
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
    // Streaming through QDebug gives the string the quoting and escaping QDebug applies to a
    // QString, and trimmed drops the space it appends, so the text can be matched against the
    // captured log.
    QDebug(&commandLine) << QStringLiteral(
                                "ffmpeg -loglevel error -xerror -y -format_whitelist %1 -i \"%2\" "
                                "-ab 320000 -f mp3 \"%3\"")
                                .arg(kInputFormats, row->temporaryFileName(), output);
    QVERIFY(log.contains(commandLine.trimmed()));
    QCOMPARE(infoLabel(row)->text(), text.arg(output));

    // The next start uses the real ffmpeg and must then succeed, leaving only the finished MP3.
    convertWithRealTranscoder(row);
    QCOMPARE(entries(downloadsDir()), QStringList {"Full Disk.mp3"});
}

void TstConversion::readOnlyDownloadsDirectory_data()
{
    // clang-format off
    QTest::addColumn<bool>("atTheRename");
    QTest::addColumn<QString>("text");
    QTest::newRow("before the conversion") << false << "Cannot write into %1: Permission denied";
    QTest::newRow("when the output is renamed") << true << "Error saving: Permission denied";
    // clang-format on
}

// The real ffmpeg converts; the directory is read-only when the row creates the output,
// or from the transcoder's end on, when the row renames it.
void TstConversion::readOnlyDownloadsDirectory()
{
    QFETCH(bool, atTheRename);
    QFETCH(QString, text);

    DownloadItem *row = newResolvedRow(QStringLiteral("Read Only"));
    QVERIFY(row);
    const QString dir = downloadsDir();
    const QString ffmpeg = QStandardPaths::findExecutable(DownloadItem::transcoderProgram());
    QVERIFY(!ffmpeg.isEmpty());
    {
        // Permission checks stay in force only inside this scope. Write access is given back after
        // it.
        ScopedFilePermissionsObeyed obeyed;
        if (atTheRename) {
            // The wrapper runs the real ffmpeg with the same arguments and passes on any failure.
            // Only after a success does it make the directory read-only, so the failure comes at
            // the rename.
            runToConversionEnd(row,
                               pathWithTranscoder("'" + QFile::encodeName(ffmpeg)
                                                  + "' \"$@\" || exit\nchmod a-w \"$dir\"\n"));
        } else {
            // Read-only before the run, so the row cannot create its hidden output.
            setWritable(dir, false);
            runToConversionEnd(row);
        }
    }
    // Write access is given back before the checks, so the retry below can write and the directory
    // can be cleaned up.
    setWritable(dir, true);
    QCOMPARE(infoLabel(row)->text(), text.arg(dir));
    QVERIFY(!row->isFinished());
    QVERIFY(!QFile::exists(mp3("Read Only")));

    convertWithRealTranscoder(row);
    QCOMPARE(entries(dir), QStringList {"Read Only.mp3"});
}

void TstConversion::mp3NameTakenDuringConversion_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("clash");
    QTest::addColumn<QString>("name");
    // The clash script runs after the converted bytes are written, while the transcoder is still
    // running, so the name is taken between the start and the rename.
    QTest::newRow("a file") << QByteArray("printf theirs > \"$dir/Clash.mp3\"\n") << "Clash-1";
    // A dangling link also takes the name. The row moves to -1 and must never write through the
    // link.
    QTest::newRow("a link that points nowhere") << QByteArray("ln -s \"$dir/nowhere\" \"$dir/Clash.mp3\"\n") << "Clash-1";
    // With -1 taken as well, the next free suffix, -2, is used.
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
    runToConversionEnd(row, pathWithTranscoder("printf converted > \"$output\"\n" + clash));
    QVERIFY(row->isFinished());
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Completed"));
    QCOMPARE(row->name(), name);
    QCOMPARE(fileNameLabel(row)->text(), name + ".mp3");
    QCOMPARE(fileBytes(mp3(name)), QByteArray("converted"));
    const QFileInfo clashed(mp3("Clash"));
    // The other program's entry is left as it was. A link still points at its target, which was
    // never created.
    if (clashed.isSymLink()) {
        QCOMPARE(clashed.symLinkTarget(), downloadsDir() + "/nowhere");
        QVERIFY(!QFile::exists(downloadsDir() + "/nowhere"));
    } else {
        QCOMPARE(fileBytes(mp3("Clash")), QByteArray("theirs"));
    }
    const QStringList files = entries(downloadsDir());
    // Neither the hidden output nor its lock is left behind.
    QVERIFY2(files.filter(QStringLiteral(".tandrel-")).isEmpty(), qPrintable(files.join(' ')));

    TestSupport::OpenedUrls opened;
    // A handler object takes file: URLs, so the stop button of the finished row, which opens the
    // file, reveals which path it would open.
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
    {
        // The script writes and then sleeps, so the row stays converting until it is paused.
        ScopedPath path(pathWithTranscoder("printf partial > \"$output\"\nexec sleep 60\n"));
        row->start();
        // The hidden output and its lock.
        QTRY_VERIFY_WITH_TIMEOUT(transcoderHasWritten(), kRunTimeoutMs);
        // Two entries: the hidden output and its lock.
        QCOMPARE(entries(downloadsDir()).size(), 2);
        // The pause ends the conversion and removes both entries.
        stopButton(row)->click();
        QCOMPARE(infoLabel(row)->text(), QStringLiteral("Paused"));
        QCOMPARE(entries(downloadsDir()), QStringList());

        // The user's file now holds the MP3 name before the row starts again.
        writeFile(mp3("Keep"), "mine");
        stopButton(row)->click();
        QTRY_VERIFY_WITH_TIMEOUT(transcoderHasWritten(), kRunTimeoutMs);
        // Three entries: the user's file plus a fresh output and lock.
        QCOMPARE(entries(downloadsDir()).size(), 3);
        stopButton(row)->click();
        QCOMPARE(entries(downloadsDir()), QStringList {"Keep.mp3"});
    }
    // A failing script after the pauses: the user's file must also survive the failure path.
    runToConversionEnd(row, pathWithTranscoder("printf partial > \"$output\"\nexit 1\n"));
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Conversion failed with exit code 1"));
    QCOMPARE(entries(downloadsDir()), QStringList {"Keep.mp3"});
    QCOMPARE(fileBytes(mp3("Keep")), QByteArray("mine"));

    convertWithRealTranscoder(row);
    // The real conversion is saved as Keep-1 because Keep.mp3 belongs to the user.
    QCOMPARE(row->name(), QStringLiteral("Keep-1"));
    QCOMPARE(fileBytes(mp3("Keep")), QByteArray("mine"));
    // The manager pauses a finished row when it removes it; the MP3 file stays.
    row->stop();
    QCOMPARE(entries(downloadsDir()), (QStringList {"Keep-1.mp3", "Keep.mp3"}));
}

void TstConversion::inputFormats_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("converts");
    QTest::newRow("HLS playlist naming a local file") << "hls" << false;
    QTest::newRow("concat list naming a local file") << "concat" << false;
    QTest::newRow("MP4 with AAC") << "mp4" << true;
    QTest::newRow("FLV with MP3") << "flv" << true;
    QTest::newRow("WebM with Opus") << "webm" << true;
    QTest::newRow("MPEG-TS") << "ts" << true;
    // clang-format on
}

// The server's bytes are the transcoder's input: only a media container is converted.
// The local file has a sound of its own, 2 s long, unlike the catalog's stream.
void TstConversion::inputFormats()
{
    QFETCH(QString, kind);
    QFETCH(bool, converts);

    QByteArray body;
    if (kind == QLatin1String("hls") || kind == QLatin1String("concat")) {
        // An MPEG-TS file with MP2 audio, named by both the playlist and the concat list.
        const QString local = makeMedia(QStringLiteral("local.ts"), {"-c:a", "mp2"});
        QVERIFY(!local.isEmpty());
        // The served body is only a text list pointing at a local path. These formats are missing
        // from the whitelist, so the transcoder must refuse to follow it.
        if (kind == QLatin1String("hls"))
            body = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\n" + QFile::encodeName(local)
                + "\n#EXT-X-ENDLIST\n";
        else
            body = "ffconcat version 1.0\nfile '" + QFile::encodeName(local) + "'\n";
    } else {
        QStringList encoding;
        // FLV gets MP3 audio at 22050 Hz and WebM gets Opus. MP4 and TS use ffmpeg's default audio
        // encoders for their containers.
        if (kind == QLatin1String("flv"))
            encoding = QStringList {"-ar", "22050", "-c:a", "libmp3lame"};
        else if (kind == QLatin1String("webm"))
            encoding = QStringList {"-c:a", "libopus"};
        const QString media = makeMedia("media." + kind, encoding);
        QVERIFY(!media.isEmpty());
        body = fileBytes(media);
    }
    // The site now serves these bytes with a 200 at the stream path in place of the catalog's
    // stream.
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
        // A length of 2 s shows that the local media, not the catalog's stream, was converted.
        QVERIFY(lasts(mp3(row->name()), 2));
        return;
    }
    QVERIFY(!row->isFinished());
    const QString text = infoLabel(row)->text();
    QVERIFY2(text.startsWith(QStringLiteral("Conversion failed with exit code ")),
             qPrintable(text));
    // ffmpeg's own words follow.
    QVERIFY2(text.indexOf(QStringLiteral(": ")) > 0, qPrintable(text));
    // A refused input leaves nothing in the downloads directory.
    QCOMPARE(entries(downloadsDir()), QStringList());
}

void TstConversion::downloadsDirectoryIsCreated_data()
{
    // clang-format off
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("missing, with its parents") << "";
    QTest::newRow("a file stands in the way") << "in-the-way";
    // clang-format on
}

// Also: after "Choose folder", Open still opens the file that the row wrote.
void TstConversion::downloadsDirectoryIsCreated()
{
    QFETCH(QString, obstacle);

    // Three levels below the downloads directory, none of which exists at the start.
    const QString dir = downloadsDir() + "/in-the-way/music/new";
    SettingsStore::instance()->setValue(kDownloadsLocation, dir);
    DownloadItem *row = newResolvedRow(QStringLiteral("Created"));
    QVERIFY(row);
    // A file named in-the-way blocks the first level, so creation fails. The file must come
    // through the failure untouched.
    if (!obstacle.isEmpty()) {
        writeFile(downloadsDir() + '/' + obstacle, "a file");
        runToConversionEnd(row);
        QCOMPARE(infoLabel(row)->text(),
                 QStringLiteral("Cannot create the downloads folder %1").arg(dir));
        QVERIFY(!row->isFinished());
        QCOMPARE(fileBytes(downloadsDir() + '/' + obstacle), QByteArray("a file"));
        QFile::remove(downloadsDir() + '/' + obstacle);
    }
    // With the file gone, the whole chain of directories is created and the conversion finishes.
    runToConversionEnd(row);
    QVERIFY(row->isFinished());
    const QString written = dir + "/Created.mp3";
    QVERIFY(lastsAsTheStream(written));

    // The setting now points away from where the file was written.
    SettingsStore::instance()->setValue(kDownloadsLocation, downloadsDir());
    TestSupport::OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    stopButton(row)->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.urls, QList<QUrl> {QUrl::fromLocalFile(written)});
}

void TstConversion::outputsOfAnEndedProgramAreRemoved_data()
{
    QTest::addColumn<bool>("atStart");
    QTest::newRow("by the next conversion") << false;
    QTest::newRow("by the next start of the program") << true;
}

// A program killed during its conversion leaves its hidden output and the lock beside it;
// the next conversion, or the next start, removes them, and nothing of the user's or of a
// running program.
void TstConversion::outputsOfAnEndedProgramAreRemoved()
{
    QFETCH(bool, atStart);
    QProcess child;
    // The child makes a hidden output in the downloads directory and prints its path.
    startChildRun(&child, downloadsDir());
    QVERIFY(child.waitForReadyRead(kRunTimeoutMs));
    const QString killed = QString::fromLocal8Bit(child.readLine()).trimmed();
    QVERIFY2(QFile::exists(killed) && QFile::exists(killed + ".lock"), qPrintable(killed));
    // The child is killed while blocked on its standard input, so it never removes its output or
    // its lock.
    child.kill();
    QVERIFY(child.waitForFinished(kRunTimeoutMs));

    // A user's file that merely looks like an output name. The sweep must leave it alone.
    const QString mine = downloadsDir() + "/.tandrel-Mine01.mp3";
    writeFile(mine, "mine");
    // An output held by a live Conversion in this process. It must survive the sweep as well.
    Conversion running(nullptr);
    QString reason;
    QVERIFY2(running.createOutput(downloadsDir(), &reason), qPrintable(reason));

    QStringList left {".tandrel-Mine01.mp3"};
    if (atStart) {
        // The next start reads the downloads directory from the store's file.
        // The store tells of the write on its own thread, maybe before a wait() would begin.
        TestSupport::QueuedSignalSpy written(SettingsStore::instance(), &SettingsStore::written);
        SettingsStore::instance()->flush();
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), kRunTimeoutMs);
        QProcess next;
        // The child acts out a program start, which reads the downloads directory that was just
        // flushed.
        startChildRun(&next, kStartOnly);
        QVERIFY(next.waitForFinished(kRunTimeoutMs));
        QCOMPARE(next.exitCode(), 0);
    } else {
        DownloadItem *row = newResolvedRow(QStringLiteral("After"));
        QVERIFY(row);
        // Otherwise a full conversion in this process triggers the sweep.
        runToConversionEnd(row, pathWithCopyingTranscoder());
        QVERIFY(row->isFinished());
        left.append("After.mp3");
    }
    // The sweep runs on a thread of its own.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(killed + ".lock"), kRunTimeoutMs);
    QVERIFY(!QFile::exists(killed));
    QCOMPARE(fileBytes(mine), QByteArray("mine"));
    // The live output survived. Once it is removed, only the user's file and any converted MP3
    // remain.
    QVERIFY(QFile::exists(running.output()));
    running.removeOutput();
    QCOMPARE(entries(downloadsDir()), left);
}

void TstConversion::outputMadeTooLateLeavesNothing_data()
{
    QTest::addColumn<bool>("removed");
    QTest::newRow("the row is paused") << false;
    QTest::newRow("the row is removed") << true;
}

// The hidden output is made away from the window: a row paused or removed before it is there
// leaves neither the output nor its lock behind, and a paused one converts when it starts.
void TstConversion::outputMadeTooLateLeavesNothing()
{
    QFETCH(bool, removed);
    QPointer<DownloadItem> row = newResolvedRow(QStringLiteral("Too Late"));
    QVERIFY(row);
    {
        HeldPool held;
        const ScopedPath path(pathWithCopyingTranscoder());
        row->start();
        // The row counts as converting while its label does not yet read Converting..., so the
        // pause or close happens before its output exists.
        QTRY_VERIFY_WITH_TIMEOUT(row->converting(), kRunTimeoutMs);
        QVERIFY(infoLabel(row)->text() != QLatin1String("Converting..."));
        if (removed)
            closeButton(row)->click();
        else
            stopButton(row)->click();
    }
    // The pool's pending work is let finish, so any late creation of an output has happened before
    // the directory is checked.
    QVERIFY(WorkerThreads::instance()->pool()->waitForDone(kRunTimeoutMs));
    QTRY_COMPARE(entries(downloadsDir()), QStringList());
    if (removed) {
        // A closed row goes away, and QTRY waits until the QPointer reports it gone.
        QTRY_VERIFY(!row);
        return;
    }
    QVERIFY(!row->isRunning());
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Paused"));
    // The paused row converts normally once it is started again.
    runToConversionEnd(row, pathWithCopyingTranscoder());
    QVERIFY(row->isFinished());
    QCOMPARE(fileBytes(mp3("Too Late")), stream_);
    QCOMPARE(entries(downloadsDir()), QStringList {"Too Late.mp3"});
}

// The transcoder starts on a thread of its own: the one on PATH when the conversion starts it
// runs, whatever PATH holds afterwards, and a kill reports its end before it returns.
void TstConversion::transcoderOfThePathAtTheStartIsKilledAtOnce()
{
    Conversion conversion(nullptr);
    QString reason;
    QVERIFY2(conversion.createOutput(downloadsDir(), &reason), qPrintable(reason));
    QSignalSpy ended(&conversion, &Conversion::ended);
    QSignalSpy failed(&conversion, &Conversion::failedToStart);
    {
        // PATH names the sleeping script only inside this scope. The conversion must already have
        // resolved the program while it was set.
        const ScopedPath path(pathWithTranscoder("printf partial > \"$output\"\nexec sleep 60\n"));
        conversion.start(QStringLiteral("/nowhere/input"));
    }
    QVERIFY(conversion.isRunning());
    // The partial bytes show that the script from the scoped PATH is the one running.
    QTRY_COMPARE_WITH_TIMEOUT(fileBytes(conversion.output()), QByteArray("partial"), kRunTimeoutMs);
    QCOMPARE(transcoderArguments().last(), conversion.output());

    // kill must report the end at once: ended is counted before any event is processed, with
    // CrashExit.
    conversion.kill();
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().at(1).value<QProcess::ExitStatus>(), QProcess::CrashExit);
    QVERIFY(!conversion.isRunning());
    conversion.removeOutput();
    QCOMPARE(entries(downloadsDir()), QStringList());
    // The end that the transcoders' thread heard as well is not reported twice.
    QCoreApplication::processEvents();
    QCOMPARE(ended.count(), 1);
    // A kill is not reported as a failure to start.
    QCOMPARE(failed.count(), 0);
}

// A program killed while it converts takes its transcoder with it.
void TstConversion::transcoderDiesWithAKilledProgram()
{
#ifndef Q_OS_LINUX
    QSKIP("Only the Linux kernel is asked to end the transcoder with the program.");
#endif
    const QString pidFile = downloadsDir() + "/transcoder.pid";
    QProcess child;
    {
        // The script records its own pid and then execs sleep, so that pid stays the sleeping
        // transcoder.
        const ScopedPath path(
            pathWithTranscoder("echo $$ > \"$dir/transcoder.pid\"\nexec sleep 600\n"));
        startChildRun(&child, kTranscode + downloadsDir());
    }
    // A trailing newline means the pid has been written completely.
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(pidFile).endsWith('\n'), kRunTimeoutMs);
    const qint64 transcoder = fileBytes(pidFile).trimmed().toLongLong();
    QVERIFY(transcoder > 0);
    QVERIFY(!processGone(transcoder));
    // Kills the transcoder on any exit from the test, so a failed check does not leave it
    // sleeping.
    const auto noneLeft = qScopeGuard([transcoder] {
        if (!processGone(transcoder))
            ::kill(pid_t(transcoder), SIGKILL);
    });
    ::kill(pid_t(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(kRunTimeoutMs));
    QTRY_VERIFY_WITH_TIMEOUT(processGone(transcoder), kRunTimeoutMs);
}

// Rows whose transfers end together take turns: never more transcoders at once than the limit.
// A waiting row shows "Converting..." and holds no file in the downloads directory, and it
// pauses and goes as any other row does.
void TstConversion::conversionsWaitTheirTurn()
{
    constexpr int kLimit = 2;
    constexpr int kRows = 5;
    ConversionQueue::setLimitForTesting(kLimit);
    const QString log = media_.path() + "/turns.log";
    const QString gate = media_.path() + "/gate";
    QFile::remove(log);
    QFile::remove(gate);
    // The script takes the argument after -i as input and the last argument as output. It logs its
    // start, waits for the gate file, copies the input, and logs its end.
    const ScopedPath path(
        pathWithTranscoder("while [ $# -gt 1 ]; do [ \"$1\" = -i ] && input=\"$2\"; shift; done\n"
                           "echo \"start $input\" >> '"
                           + QFile::encodeName(log)
                           + "'\n"
                             "while [ ! -e '"
                           + QFile::encodeName(gate)
                           + "' ]; do sleep 0.05; done\n"
                             "cp \"$input\" \"$1\"\n"
                             "echo \"end $input\" >> '"
                           + QFile::encodeName(log) + "'\n"));
    const auto logLines = [&log] {
        return QString::fromLocal8Bit(fileBytes(log)).split('\n', Qt::SkipEmptyParts);
    };
    QList<QPointer<DownloadItem>> rows;
    for (int i = 0; i < kRows; ++i) {
        rows.append(newResolvedRow(QStringLiteral("Turn %1").arg(i)));
        QVERIFY(rows.last());
    }
    for (DownloadItem *row : std::as_const(rows))
        row->start();
    const auto allConverting = [&rows] {
        for (DownloadItem *row : std::as_const(rows)) {
            if (!row->converting() || infoLabel(row)->text() != QLatin1String("Converting..."))
                return false;
        }
        return true;
    };
    // All five rows show Converting..., but only kLimit, 2, transcoders have logged a start.
    QTRY_VERIFY_WITH_TIMEOUT(allConverting() && logLines().size() == kLimit, kRunTimeoutMs);
    // Only the running ones have a hidden output and its lock.
    QCOMPARE(entries(downloadsDir()).size(), 2 * kLimit);
    QList<DownloadItem *> waiting;
    // Rows whose input is not in the log are the waiting ones: 5 - 2 = 3.
    for (DownloadItem *row : std::as_const(rows)) {
        if (!logLines().contains("start " + row->temporaryFileName()))
            waiting.append(row);
    }
    QCOMPARE(waiting.size(), kRows - kLimit);
    DownloadItem *paused = waiting.at(0);
    stopButton(paused)->click();
    QCOMPARE(infoLabel(paused)->text(), QStringLiteral("Paused"));
    QVERIFY(!paused->isRunning());
    const QString removedFile = waiting.at(1)->temporaryFileName();
    // Closing a waiting row removes its temporary file, and it never starts.
    closeButton(waiting.at(1))->click();
    QVERIFY(!QFile::exists(removedFile));
    // Neither action touched the files of the two running rows: there are still 4 entries.
    QCOMPARE(entries(downloadsDir()).size(), 2 * kLimit);

    // The gate lets the running scripts copy and end, which frees turns for the rows still
    // waiting.
    writeFile(gate, "open");
    const auto othersDone = [&rows, paused] {
        for (DownloadItem *row : std::as_const(rows)) {
            // A closed row reads as null through its QPointer and is skipped, as is the paused
            // row.
            if (row && row != paused && !row->isFinished())
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(othersDone(), kRunTimeoutMs);
    runToConversionEnd(paused);
    QVERIFY(paused->isFinished());

    // Replays the log: each start adds one and each end removes one. The peak of running
    // transcoders must equal the limit.
    int running = 0;
    int most = 0;
    QStringList started;
    for (const QString &line : logLines()) {
        if (line.startsWith(QLatin1String("start "))) {
            started.append(line.mid(6));
            most = qMax(most, ++running);
        } else {
            --running;
        }
    }
    QCOMPARE(most, kLimit);
    // Four started: five rows minus the closed one. The paused row started after it was resumed.
    QCOMPARE(started.size(), kRows - 1);
    QVERIFY(!started.contains(removedFile));
    for (DownloadItem *row : std::as_const(rows)) {
        if (row)
            QCOMPARE(fileBytes(mp3(row->name())), stream_);
    }
}

namespace {

// The child run: a hidden output made as a conversion makes it, its path on the standard
// output, and a wait for the kill.
int makeOutputAndWait(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Start-only mode: no output is made here.
    if (qEnvironmentVariable(kChildVariable) == QLatin1String(kStartOnly)) {
        // The settings store the test named, as the program's window names its own.
        QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
        QCoreApplication::setOrganizationDomain(QStringLiteral("tandrel.example.org"));
        QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
        // As the window does: once the store has read its file.
        SettingsStore::instance()->whenLoaded(&app, [] {
            DownloadItem::removeConversionLeftovers();
            QCoreApplication::quit();
        });
        // The event loop runs until the leftover sweep quits it.
        return app.exec();
    }
    const QString mode = qEnvironmentVariable(kChildVariable);
    // Converts a nonexistent input with whichever transcoder PATH names, then runs the event loop
    // until killed.
    if (mode.startsWith(QLatin1String(kTranscode))) {
        Conversion conversion(nullptr);
        QString reason;
        if (!conversion.createOutput(mode.mid(qstrlen(kTranscode)), &reason))
            return 1;
        conversion.start(QStringLiteral("/nowhere/input"));
        return app.exec();
    }
    // Otherwise the variable holds the directory that receives the hidden output.
    Conversion conversion(nullptr);
    QString reason;
    if (!conversion.createOutput(qEnvironmentVariable(kChildVariable), &reason))
        return 1;
    // The path is printed and flushed so the parent's waitForReadyRead sees it. The child then
    // blocks on its standard input until it is killed.
    std::printf("%s\n", QFile::encodeName(conversion.output()).constData());
    std::fflush(stdout);
    std::getchar();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A child run dispatches before any test environment or QApplication is made.
    if (qEnvironmentVariableIsSet(kChildVariable))
        return makeOutputAndWait(argc, argv);
    TestSupport::TestEnvironment environment;
    QApplication app(argc, argv);
    TstConversion test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_conversion.moc"
