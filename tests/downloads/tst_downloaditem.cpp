// DownloadItem, the download row, on the stand-in site: its form and names, a run from the
// start to the MP3 file, pause and resume, redirects, and the failures of its files and of
// the transcoder. Answers that the stand-in never gives are in tst_hostileanswers, a stream
// larger than the row's buffer in tst_largestream.

#include "core/settingsstore.h"
#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "downloads/edittableview.h"
#include "localsite/localsite.h"
#include "site/video.h"
#include "tests/support/downloadfixture.h"
#include "tests/support/files.h"
#include "tests/support/logcapture.h"
#include "tests/support/mediaprobe.h"
#include "tests/support/openedurls.h"
#include "tests/support/scopedpath.h"
#include "tests/support/stylesheets.h"
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLockFile>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;
using TestSupport::StyleSheets::rowButtonSheet;

class TstDownloadItem : public QObject, private DownloadFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void names_data();
    void names();
    void rowsInTheListAtOnceKeepTheirFilesApart();
    void rowOutOfViewMakesItsWidgetsWhenItComesIntoView();
    void desktopIsTheDefaultDownloadsDirectory();
    void longNameIsElidedInTheMiddle();
    void temporaryDirectoryIsPrivate();
    void longNamesFitTheFileSystem_data();
    void longNamesFitTheFileSystem();

    void wholeRun();
    void conversionTakesTheNextFreeNameWhenItsFileAppeared();
    void resume_data();
    void resume();
    void resumesLeftoverFileAndSkipsCompleteOne();
    void leftoversOfOtherStreamsAreNotResumed();
    void secondInstanceTakesTheNextFreeName();
    void lockOfAnEndedInstanceIsTaken();
    void fileDeletedWhilePausedIsFetchedAgain();
    void rowsQueuedBehindOthersDoNotTimeOut();
    void bytesReachTheFileAsTheyArrive();
    void resumeWithoutLengthShowsUnknownTotal();
    void rangeNeverSatisfiedEndsInAnErrorText();
    void progressThrottle();
    void noContentLengthGivesBusyBar();
    void redirects_data();
    void redirects();

    void errorStatusIsNeverWritten();
    void unusableTemporaryDirectory_data();
    void unusableTemporaryDirectory();
    void plantedEntriesAreRefused_data();
    void plantedEntriesAreRefused();
    void writeErrorPausesAndResumes();
    void missingTranscoder_data();
    void missingTranscoder();
    void failingTranscoder();
    void pauseDuringConversion();
    void removeDuringConversion();

private:
    void startHangingConversion(DownloadItem *row);

    // What the transcoder is writing, before the row gives it the MP3 name, and its lock.
    QStringList hiddenFiles() const
    {
        QStringList hidden = entries(downloadsDir());
        hidden.removeIf([](const QString &name) { return !name.startsWith(QLatin1Char('.')); });
        return hidden;
    }
    QStringList hiddenOutputs() const
    {
        return QDir(downloadsDir()).entryList({".*.mp3"}, QDir::Files | QDir::Hidden);
    }
};

void TstDownloadItem::initTestCase()
{
    startSite();
}

void TstDownloadItem::init()
{
    setUp();
}

void TstDownloadItem::cleanup()
{
    tearDown();
}

// Starts the row with a transcoder that writes a part of its output and then hangs, and waits
// until that part is there.
void TstDownloadItem::startHangingConversion(DownloadItem *row)
{
    ScopedPath path(pathWithTranscoder("echo partial > \"$output\"\nexec sleep 60\n"));
    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(transcoderHasWritten(), kRunTimeoutMs);
    QCOMPARE(hiddenOutputs().size(), 1);
}

void TstDownloadItem::form()
{
    DownloadItem *row = newRow(QStringLiteral("Form"));
    row->ensureWidgets();
    QCOMPARE(row->objectName(), QStringLiteral("DownloadItem"));
    QCOMPARE(row->size(), QSize(780, 32));
    QCOMPARE(row->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(row->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(row->minimumSize(), QSize(0, 0));
    QCOMPARE(row->maximumSize(), QSize(2222222, 2222222));
    QVERIFY(!row->layout());
    auto *formPart = static_cast<Ui_DownloadItem *>(row->qt_metacast("Ui_DownloadItem"));
    QVERIFY(formPart);
    QCOMPARE(formPart->downloadInfoLabel, infoLabel(row));

    struct Child
    {
        const char *name;
        const char *className;
        QRect geometry;
        QSize minimum;
        QSize maximum;
    };
    const QList<Child> expected {
        {"downloadInfoLabel", "QLabel", {504, 8, 141, 16}, {118, 16}, {1111, 16}},
        {"closeButton", "QToolButton", {740, 10, 13, 11}, {0, 0}, {16, 16}},
        {"progressBar", "QProgressBar", {340, 4, 163, 24}, {0, 24}, {190, 24}},
        {"stopButton", "QToolButton", {650, 5, 79, 22}, {16, 16}, {333, 22}},
        {"fileNameLabel", "QLabel", {10, 8, 321, 16}, {0, 0}, {22222, 2222222}},
        {"line", "QFrame", {0, 27, 780, 8}, {0, 0}, {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX}},
    };
    const QList<QWidget *> children = row->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    QCOMPARE(children.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(children.at(i)->objectName(), QString::fromLatin1(expected.at(i).name));
        QCOMPARE(children.at(i)->metaObject()->className(), expected.at(i).className);
        QCOMPARE(children.at(i)->geometry(), expected.at(i).geometry);
        QCOMPARE(children.at(i)->minimumSize(), expected.at(i).minimum);
        QCOMPARE(children.at(i)->maximumSize(), expected.at(i).maximum);
    }

    auto *info = infoLabel(row);
    QCOMPARE(info->text(), QStringLiteral("DownloadInfo"));
    QCOMPARE(info->font().pointSize(), 9);
    QCOMPARE(info->font().styleStrategy(), QFont::PreferAntialias);
    QCOMPARE(info->alignment(), Qt::AlignCenter);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(info->palette().color(group, QPalette::Text), QColor(Qt::darkGray));

    auto *close = closeButton(row);
    QCOMPARE(close->text(), QString());
    QCOMPARE(close->styleSheet(), QLatin1String(StyleSheets::kCloseButtonSheet));
    QCOMPARE(stopButton(row)->text(), QString());
    QCOMPARE(stopButton(row)->styleSheet(), StyleSheets::stopButtonFormSheet());

    auto *bar = progressBar(row);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->format(), QString());
    QVERIFY(bar->isTextVisible());
    QCOMPARE(bar->alignment(), Qt::AlignCenter);
    QCOMPARE(bar->font().pointSize(), 11);

    auto *file = fileNameLabel(row);
    QCOMPARE(file->text(), QStringLiteral("Form.mp3"));
    QCOMPARE(file->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    QCOMPARE(file->font().pointSize(), 10);
    QVERIFY(file->font().kerning());
    QCOMPARE(file->font().styleStrategy(), QFont::PreferAntialias);
    QCOMPARE(file->frameShape(), QFrame::NoFrame);
    QCOMPARE(file->frameShadow(), QFrame::Plain);
    QCOMPARE(file->lineWidth(), 0);
    QCOMPARE(file->margin(), 1);
    QVERIFY(!file->wordWrap());
    QCOMPARE(file->textInteractionFlags(), Qt::NoTextInteraction);

    auto *line = row->findChild<QFrame *>(QStringLiteral("line"));
    QCOMPARE(line->frameShape(), QFrame::HLine);
    QCOMPARE(line->frameShadow(), QFrame::Sunken);

    const QMetaObject *meta = row->metaObject();
    QCOMPARE(meta->className(), "DownloadItem");
    const QList<QByteArray> methods {
        "statusChanged()",
        "itemRemoved()",
        "itemStateSwitched()",
        "open()",
        "downloadReadyRead()",
        "error(QNetworkReply::NetworkError)",
        "downloadProgress(qlonglong,qlonglong)",
        "finished()",
        "transcodeFinished(int,QProcess::ExitStatus)",
        "removeItem()",
        "switchItemState()",
    };
    QCOMPARE(meta->methodCount() - meta->methodOffset(), int(methods.size()));
    for (int i = 0; i < methods.size(); ++i)
        QCOMPARE(meta->method(meta->methodOffset() + i).methodSignature(), methods.at(i));
}

void TstDownloadItem::names_data()
{
    // clang-format off
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("temporary");

    QTest::newRow("slash, colon and question mark go") << "Live: Part 1/2?" << QStringList() << "Live Part 12" << "Live Part 12";
    QTest::newRow("every other removed character goes") << "a\\b*c<d>e|f\"g" << QStringList() << "abcdefg" << "abcdefg";
    QTest::newRow("blanks, dots and other characters stay") << " .Déjà vu (live) #1. " << QStringList() << " .Déjà vu (live) #1. " << " .Déjà vu (live) #1. ";
    QTest::newRow("only removed characters: the identifier") << "/\\:*?\"<>|" << QStringList() << "vid00000001" << "vid00000001";
    QTest::newRow("empty title: the identifier") << "" << QStringList() << "vid00000001" << "vid00000001";
    QTest::newRow("NUL alone: the identifier") << QString(QChar(0)) << QStringList() << "vid00000001" << "vid00000001";
    QTest::newRow("newline and tab go") << "Two\nLines\tTab" << QStringList() << "TwoLinesTab" << "TwoLinesTab";
    QTest::newRow("dot: the identifier") << "." << QStringList() << "vid00000001" << "vid00000001";
    QTest::newRow("two dots left by removal: the identifier") << ".:." << QStringList() << "vid00000001" << "vid00000001";
    QTest::newRow("taken name gets -1") << "Song" << QStringList {"Song"} << "Song-1" << "Song";
    QTest::newRow("first free suffix") << "Song" << QStringList {"Song", "Song-1"} << "Song-2" << "Song";
    QTest::newRow("suffixes only when the plain name is taken") << "Song" << QStringList {"Song-1"} << "Song" << "Song";
    QStringList all {"Song"};
    for (int i = 1; i <= 199; ++i)
        all << QStringLiteral("Song-%1").arg(i);
    QTest::newRow("counting goes on past 199") << "Song" << all << "Song-200" << "Song";
    // clang-format on
}

void TstDownloadItem::names()
{
    QFETCH(QString, title);
    QFETCH(QStringList, present);
    QFETCH(QString, name);
    QFETCH(QString, temporary);

    for (const QString &file : std::as_const(present))
        writeFile(mp3(file), "taken");
    DownloadItem *row = newRow(title, QStringLiteral("vid00000001"));
    QCOMPARE(row->name(), name);
    QCOMPARE(row->temporaryFileName(),
             DownloadItem::temporaryDirectory() + '/' + temporary + ".vid00000001.0");
    QCOMPARE(fileNameLabel(row)->text(), name + ".mp3");
    QVERIFY(!QFile::exists(row->temporaryFileName()));
    for (const QString &file : std::as_const(present))
        QCOMPARE(fileBytes(mp3(file)), QByteArray("taken"));
}

void TstDownloadItem::rowsInTheListAtOnceKeepTheirFilesApart()
{
    DownloadItem *first = newRow(QStringLiteral("Twin"));
    DownloadItem *second = newRow(QStringLiteral("Twin"));
    QVERIFY(first->temporaryFileName() != second->temporaryFileName());
    QCOMPARE(first->name(), QStringLiteral("Twin"));
    QCOMPARE(second->name(), QStringLiteral("Twin-1"));
    // A title that looks like the second row's suffix still names a file of its own.
    DownloadItem *lookalike = newRow(QStringLiteral("Twin-1"));
    QVERIFY(lookalike->temporaryFileName() != first->temporaryFileName());
    QVERIFY(lookalike->temporaryFileName() != second->temporaryFileName());

    const QString firstTemporary = first->temporaryFileName();
    delete first;
    DownloadItem *third = newRow(QStringLiteral("Twin"));
    QCOMPARE(third->temporaryFileName(), firstTemporary);
    QCOMPARE(third->name(), QStringLiteral("Twin"));
}

// A row's widgets cost the window's thread more than the rest of its start: a row that has never
// been in view has none, and the one it makes when it comes into view shows what happened
// to the row meanwhile, in the place the view gave it.
void TstDownloadItem::rowOutOfViewMakesItsWidgetsWhenItComesIntoView()
{
    constexpr int kRows = 20;
    LocalSite::Fault never;
    never.neverAnswer = true;
    server_.setFault(kStreamPath, never);
    EditTableView view;
    view.resize(781, 200);
    DownloadManager manager(&view);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QList<DownloadItem *> rows;
    for (int i = 0; i < kRows; ++i) {
        Video *video = resolvedVideo(QStringLiteral("In View %1").arg(i + 1));
        QVERIFY(video);
        rows.append(new DownloadItem(video, nullptr));
        manager.addItem(rows.last());
    }
    const auto made = [](const DownloadItem *row) {
        return row->findChild<QToolButton *>(QStringLiteral("stopButton"),
                                             Qt::FindDirectChildrenOnly)
            != nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(made(rows.first()), kRunTimeoutMs);
    DownloadItem *last = rows.last();
    QVERIFY(!made(last));
    QCOMPARE(last->infoText(), QStringLiteral("Connecting..."));
    QVERIFY(last->stopButtonEnabled());
    QCOMPARE(manager.activeItems(), kRows);

    last->stop();
    QCOMPARE(last->infoText(), QStringLiteral("Paused"));
    QVERIFY(!made(last));
    view.scrollToBottom();
    QTRY_VERIFY_WITH_TIMEOUT(made(last), kRunTimeoutMs);
    QCOMPARE(infoLabel(last)->text(), QStringLiteral("Paused"));
    QCOMPARE(stopButton(last)->styleSheet(), rowButtonSheet("resume"));
    QVERIFY(stopButton(last)->isVisible());
    QCOMPARE(progressBar(last)->value(), 0);
    QCOMPARE(fileNameLabel(last)->text(), QStringLiteral("In View %1.mp3").arg(kRows));

    manager.removeAllItems();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    server_.clearFaults();
}

void TstDownloadItem::desktopIsTheDefaultDownloadsDirectory()
{
    SettingsStore::instance()->setValue(kDownloadsLocation, {});
    const QString desktop = TestSupport::TestEnvironment::desktopDir();
    writeFile(desktop + "/OnDesktop.mp3", "taken");
    DownloadItem *row = newRow(QStringLiteral("OnDesktop"));
    QCOMPARE(row->name(), QStringLiteral("OnDesktop-1"));

    TestSupport::OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    row->open();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.urls, QList<QUrl> {QUrl::fromLocalFile(desktop + "/OnDesktop-1.mp3")});
    QFile::remove(desktop + "/OnDesktop.mp3");
}

void TstDownloadItem::longNameIsElidedInTheMiddle()
{
    const QString title = QString(120, QLatin1Char('w')) + QStringLiteral(" the end");
    DownloadItem *row = newRow(title);
    auto *label = fileNameLabel(row);
    QVERIFY(label->text().contains(QChar(0x2026)));
    QVERIFY(label->text().endsWith(QStringLiteral("end.mp3")));
    QVERIFY(label->text().startsWith(QStringLiteral("www")));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= 321);
    QCOMPARE(row->name(), title);
}

void TstDownloadItem::temporaryDirectoryIsPrivate()
{
    const QString dir = DownloadItem::temporaryDirectory();
    QCOMPARE(QFileInfo(dir).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    DownloadItem *row = newResolvedRow(QStringLiteral("Private"));
    QVERIFY(row);
    QSignalSpy changed(row, &DownloadItem::statusChanged);
    row->start();
    QVERIFY(changed.wait(30000));
    QCOMPARE(QFileInfo(row->temporaryFileName()).absolutePath(), dir);
    QCOMPARE(QFile::permissions(dir),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                 | QFile::WriteUser | QFile::ExeUser);
}

void TstDownloadItem::longNamesFitTheFileSystem_data()
{
    // clang-format off
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("taken"); // the plain MP3 name is taken: the name gets "-1"

    const QString cjk = QString(100, QChar(0x6B4C)); // 3 bytes each in UTF-8
    QString emoji;
    for (int i = 0; i < 100; ++i)
        emoji += QString::fromUcs4(U"\U0001F3B5"); // 4 bytes each
    QTest::newRow("252 ASCII bytes") << QString(252, QLatin1Char('a')) << false;
    QTest::newRow("300 ASCII bytes with a suffix") << QString(300, QLatin1Char('b')) << true;
    QTest::newRow("100 CJK characters") << cjk << false;
    QTest::newRow("100 emoji with a suffix") << emoji << true;
    // clang-format on
}

// Every file name the row makes fits into 255 bytes, cut between characters; such a row
// downloads and converts.
void TstDownloadItem::longNamesFitTheFileSystem()
{
    QFETCH(QString, title);
    QFETCH(bool, taken);

    Video *video = resolvedVideo(title);
    QVERIFY(video);
    DownloadItem *probe = newRow(video->duplicate());
    const QString plain = probe->name();
    delete probe;
    if (taken)
        writeFile(mp3(plain), "taken");
    DownloadItem *row = newRow(video);
    const QString name = row->name();
    const QString stem = taken ? name.chopped(2) : name;
    QCOMPARE(name.endsWith("-1"), taken);
    QVERIFY(title.startsWith(stem));
    QCOMPARE(QString::fromUtf8(name.toUtf8()), name);
    QVERIFY((name + ".mp3").toUtf8().size() <= 255);
    QVERIFY((name + ".mp3").toUtf8().size() > 250);

    runToConversionEnd(row);
    QVERIFY2(row->isFinished(), qPrintable(infoLabel(row)->text()));
    QVERIFY(lastsAsTheStream(mp3(name)));
    const QString temporary = QFileInfo(row->temporaryFileName()).fileName();
    QVERIFY((temporary + ".lock.rmlock").toUtf8().size() <= 255);
    QVERIFY(temporary.contains(entry_->id));
}

void TstDownloadItem::wholeRun()
{
    TestSupport::LogCapture log;
    DownloadItem *row = newResolvedRow(QStringLiteral("Whole Run"));
    QVERIFY(row);
    QCOMPARE(stopButton(row)->styleSheet().left(10), QStringLiteral("margin: 0;"));
    QVERIFY(!row->isRunning());

    row->start();
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Connecting..."));
    QCOMPARE(stopButton(row)->styleSheet(), rowButtonSheet("pause"));
    QVERIFY(row->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);

    const QString temporary = row->temporaryFileName();
    QVERIFY(!QFile::exists(temporary));
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Completed"));
    QCOMPARE(stopButton(row)->styleSheet(), rowButtonSheet("open"));
    QCOMPARE(progressBar(row)->value(), 100);
    QCOMPARE(row->bytesReceived(), qint64(stream_.size()));
    QVERIFY(QFile::exists(mp3("Whole Run")));
    QVERIFY(lastsAsTheStream(mp3("Whole Run")));

    // The transcoder writes a hidden file of a random name, which the row then renames.
    QString commandLine;
    QDebug(&commandLine) << QStringLiteral(
                                "ffmpeg -loglevel error -xerror -y -format_whitelist "
                                "mov,mp4,m4a,3gp,3g2,mj2,flv,matroska,webm,mpegts,wav,mp3,aac "
                                "-i \"%1\" -ab 320000 -f mp3 \"%2/.tandrel-XXXXXX.mp3\"")
                                .arg(temporary, downloadsDir());
    const QRegularExpression randomPart(QStringLiteral("\\.tandrel-[A-Za-z0-9]{6}\\.mp3"));
    const QStringList expected {
        "start item:  \"Whole Run\"",
        "DownloadItem::finished()",
        "DownloadItem::finished(): do transcode",
        commandLine.trimmed(),
        "Transcode finished with exit code:  0  and status  0",
    };
    QStringList seen;
    for (QString line : log.lines()) {
        line.replace(randomPart, QStringLiteral(".tandrel-XXXXXX.mp3"));
        if (expected.contains(line))
            seen << line;
    }
    QCOMPARE(seen, expected);
    QCOMPARE(hiddenFiles(), QStringList());
    QVERIFY(log.startingWith("Requesting from").isEmpty());
    const LocalSite::RecordedRequest streamRequest = server_.requests().last();
    QCOMPARE(streamRequest.url.path(), QString::fromLatin1(kStreamPath));
    QVERIFY(!streamRequest.hasHeader("Range"));

    TestSupport::OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    QSignalSpy switched(row, &DownloadItem::itemStateSwitched);
    stopButton(row)->click();
    stopButton(row)->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    const QUrl file = QUrl::fromLocalFile(mp3("Whole Run"));
    QCOMPARE(opened.urls, (QList<QUrl> {file, file}));
    QCOMPARE(switched.count(), 0);
    QVERIFY(row->isFinished());
}

void TstDownloadItem::conversionTakesTheNextFreeNameWhenItsFileAppeared()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("Late Clash"));
    QVERIFY(row);
    QCOMPARE(row->name(), QStringLiteral("Late Clash"));
    writeFile(mp3("Late Clash"), "someone else's");
    runToConversionEnd(row);
    QVERIFY(row->isFinished());
    QCOMPARE(row->name(), QStringLiteral("Late Clash-1"));
    QCOMPARE(fileBytes(mp3("Late Clash")), QByteArray("someone else's"));
    QVERIFY(TestSupport::mediaDuration(mp3("Late Clash-1")) > 0);
    QCOMPARE(fileNameLabel(row)->text(), QStringLiteral("Late Clash-1.mp3"));
}

void TstDownloadItem::resume_data()
{
    // clang-format off
    QTest::addColumn<QString>("interruption");
    QTest::addColumn<QString>("rangeAsked");
    QTest::newRow("paused in the middle") << "pause" << "size";
    QTest::newRow("connection cut by the server") << "cut" << "size";
    QTest::newRow("server ignores Range") << "ignoreRange" << "size";
    QTest::newRow("redirect after data was written") << "redirect" << "size again";
    // clang-format on
}

// The transfer is interrupted once, then started again; the temporary file ends as the
// stream's exact copy. A transcoder that fails keeps it for the comparison.
void TstDownloadItem::resume()
{
    QFETCH(QString, interruption);
    QFETCH(QString, rangeAsked);

    TestSupport::LogCapture log;
    DownloadItem *row = newResolvedRow(QStringLiteral("Resume ") + interruption);
    QVERIFY(row);

    LocalSite::Fault first;
    first.bytesPerSecond = 4000;
    first.times = 1;
    if (interruption == QLatin1String("cut"))
        first.closeAfterBytes = 5000;
    server_.setFault(kStreamPath, first);

    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(row->temporaryFileName()).size() > 0, 30000);
    if (interruption == QLatin1String("cut")) {
        QTRY_VERIFY_WITH_TIMEOUT(infoLabel(row)->text().startsWith("Network Error: "), 30000);
        QVERIFY(row->isRunning());
        QVERIFY(!log.contains("DownloadItem::finished(): do transcode"));
    }
    stopButton(row)->click();
    QVERIFY(!row->isRunning());
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Paused"));
    QCOMPARE(stopButton(row)->styleSheet(), rowButtonSheet("resume"));
    const qint64 partial = QFileInfo(row->temporaryFileName()).size();
    QVERIFY(partial > 0 && partial < stream_.size());
    QCOMPARE(fileBytes(row->temporaryFileName()), stream_.left(partial));

    if (interruption == QLatin1String("ignoreRange")) {
        LocalSite::Fault whole;
        whole.ignoreRange = true;
        server_.setFault(kStreamPath, whole);
    } else if (interruption == QLatin1String("redirect")) {
        LocalSite::Fault moved;
        moved.redirects = 1;
        moved.times = 1;
        server_.setFault(kStreamPath, moved);
    }
    server_.clearRequests();
    {
        ScopedPath path(pathWithTranscoder("exit 1\n"));
        stopButton(row)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!row->isRunning(), kRunTimeoutMs);
    }
    QVERIFY(!row->isFinished());
    QCOMPARE(sha1(fileBytes(row->temporaryFileName())), sha1(stream_));

    const QList<LocalSite::RecordedRequest> requests = server_.requests();
    QVERIFY(!requests.isEmpty());
    QCOMPARE(requests.first().header("Range"), "bytes=" + QByteArray::number(partial) + '-');
    QVERIFY(log.contains("Requesting from  " + QString::number(partial)));
    if (rangeAsked == QLatin1String("size again")) {
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().header("Range"), "bytes=" + QByteArray::number(partial) + '-');
    }

    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Completed"));
    QVERIFY(lastsAsTheStream(mp3(row->name())));
}

void TstDownloadItem::resumesLeftoverFileAndSkipsCompleteOne()
{
    // A part left by an earlier run: the row asks for the rest and shows the whole size.
    DownloadItem *row = newResolvedRow(QStringLiteral("Leftover"));
    QVERIFY(row);
    const qint64 part = 3000;
    QVERIFY(writeLeftover(row, stream_.left(part)));
    runToConversionEnd(row, pathWithTranscoder("exit 1\n"));
    QCOMPARE(server_.requests().last().header("Range"), "bytes=" + QByteArray::number(part) + '-');
    QCOMPARE(sha1(fileBytes(row->temporaryFileName())), sha1(stream_));

    // An empty leftover still asks from byte 0.
    DownloadItem *emptyRow = newResolvedRow(QStringLiteral("Empty Leftover"));
    QVERIFY(emptyRow);
    QVERIFY(writeLeftover(emptyRow, QByteArray()));
    server_.clearRequests();
    runToConversionEnd(emptyRow);
    QVERIFY(emptyRow->isFinished());
    QCOMPARE(server_.requests().last().header("Range"), QByteArray("bytes=0-"));

    // The whole stream left over: the server answers 416 for its size, and the row converts.
    DownloadItem *completeRow = newResolvedRow(QStringLiteral("Complete Leftover"));
    QVERIFY(completeRow);
    QVERIFY(writeLeftover(completeRow, stream_));
    server_.clearRequests();
    runToConversionEnd(completeRow);
    QVERIFY(completeRow->isFinished());
    QCOMPARE(server_.requests().size(), 1);
    QCOMPARE(server_.requests().last().header("Range"),
             "bytes=" + QByteArray::number(stream_.size()) + '-');
    QCOMPARE(infoLabel(completeRow)->text(), QStringLiteral("Completed"));
    QVERIFY(lastsAsTheStream(mp3("Complete Leftover")));
}

// Leftovers of the old naming and of another video of the same title (the latter as large
// as the whole stream, which a 416 would take for complete) are left alone.
void TstDownloadItem::leftoversOfOtherStreamsAreNotResumed()
{
    Video *video = resolvedVideo(QStringLiteral("Same Title"));
    QVERIFY(video);
    DownloadItem *other = newRow(QStringLiteral("Same Title"), QStringLiteral("otherVideo1"));
    const QString otherTemporary = other->temporaryFileName();
    delete other;
    makeTemporaryDirectory();
    const QString oldNaming = DownloadItem::temporaryDirectory() + "/Same Title";
    const QByteArray foreign(stream_.size(), 'x');
    writeFile(oldNaming, foreign.left(1000));
    writeFile(otherTemporary, foreign);

    DownloadItem *row = newRow(video);
    QVERIFY(row->temporaryFileName() != oldNaming);
    QVERIFY(row->temporaryFileName() != otherTemporary);
    server_.clearRequests();
    runToConversionEnd(row, pathWithCopyingTranscoder());
    QVERIFY(row->isFinished());
    QVERIFY(!server_.requests().last().hasHeader("Range"));
    QCOMPARE(sha1(fileBytes(mp3("Same Title"))), sha1(stream_));
    QCOMPARE(fileBytes(oldNaming), foreign.left(1000));
    QCOMPARE(fileBytes(otherTemporary), foreign);
}

// Another instance of the program holds the lock of the row's temporary file: the row
// writes a file of its own, and holds its lock while it runs.
void TstDownloadItem::secondInstanceTakesTheNextFreeName()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("Two Instances"));
    QVERIFY(row);
    const QString theirs = row->temporaryFileName();
    makeTemporaryDirectory();
    QLockFile theirLock(theirs + ".lock");
    QVERIFY(theirLock.tryLock(0));
    writeFile(theirs, stream_.left(2000));

    LocalSite::Fault slow;
    slow.bytesPerSecond = 20000;
    server_.setFault(kStreamPath, slow);
    server_.clearRequests();
    ScopedPath path(pathWithCopyingTranscoder());
    row->start();
    QVERIFY(row->temporaryFileName() != theirs);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(row->temporaryFileName()).size() > 0, 30000);
    QLockFile ours(row->temporaryFileName() + ".lock");
    QVERIFY(!ours.tryLock(0));
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);
    QVERIFY(!server_.requests().last().hasHeader("Range"));
    QCOMPARE(sha1(fileBytes(mp3("Two Instances"))), sha1(stream_));
    QCOMPARE(fileBytes(theirs), stream_.left(2000));
    QVERIFY(ours.tryLock(0));
}

// A lock left by an instance that ended without releasing it holds nothing: the row resumes
// the leftover under its own name.
void TstDownloadItem::lockOfAnEndedInstanceIsTaken()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("Ended Instance"));
    QVERIFY(row);
    const QString temporary = row->temporaryFileName();
    QVERIFY(writeLeftover(row, stream_.left(3000)));
    constexpr qint64 kEndedPid = 0x7ffffff0;
    writeFile(temporary + ".lock",
              QByteArray::number(kEndedPid) + "\ntandrel\n" + QSysInfo::machineHostName().toUtf8()
                  + '\n');
    server_.clearRequests();
    runToConversionEnd(row, pathWithCopyingTranscoder());
    QVERIFY(row->isFinished());
    QCOMPARE(row->temporaryFileName(), temporary);
    QCOMPARE(server_.requests().last().header("Range"), QByteArray("bytes=3000-"));
    QCOMPARE(sha1(fileBytes(mp3("Ended Instance"))), sha1(stream_));
}

void TstDownloadItem::fileDeletedWhilePausedIsFetchedAgain()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("Deleted While Paused"));
    QVERIFY(row);
    LocalSite::Fault slow;
    slow.bytesPerSecond = 8000;
    slow.times = 1;
    server_.setFault(kStreamPath, slow);
    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(row->temporaryFileName()).size() > 0, 30000);
    stopButton(row)->click();
    QVERIFY(!row->isRunning());
    QVERIFY(QFile::remove(row->temporaryFileName()));

    server_.clearRequests();
    runToConversionEnd(row, pathWithCopyingTranscoder());
    QVERIFY(row->isFinished());
    QVERIFY(!server_.requests().last().hasHeader("Range"));
    QCOMPARE(sha1(fileBytes(mp3("Deleted While Paused"))), sha1(stream_));
}

// The framework sends at most six requests to one host at a time; the rows behind them wait
// longer than the no-byte time-out and still download.
void TstDownloadItem::rowsQueuedBehindOthersDoNotTimeOut()
{
    constexpr int kRows = 8;
    constexpr int kStallMs = 1000;
    // Each transfer lasts about three times the time-out, with bytes every few milliseconds.
    LocalSite::Fault slow;
    slow.bytesPerSecond = 16000;
    server_.setFault(kStreamPath, slow);
    QList<DownloadItem *> rows;
    for (int i = 0; i < kRows; ++i) {
        Video *video = resolvedVideo(QStringLiteral("Queued %1").arg(i));
        QVERIFY(video);
        rows.append(newRow(video));
    }
    DownloadItem::setStallTimeoutForTesting(kStallMs);
    for (DownloadItem *row : std::as_const(rows))
        row->start();
    const bool done = QTest::qWaitFor(
        [&rows] {
            return std::all_of(rows.cbegin(), rows.cend(), [](DownloadItem *row) {
                return !row->isRunning() || row->isFinished();
            });
        },
        kRunTimeoutMs);
    DownloadItem::setStallTimeoutForTesting(0);
    QVERIFY(done);
    for (DownloadItem *row : std::as_const(rows))
        QVERIFY2(row->isFinished(), qPrintable(row->name() + ": " + infoLabel(row)->text()));
}

// A stream that comes in small pieces and then stops: every piece is in the file while the
// reply still waits for more, none held back for a larger write.
void TstDownloadItem::bytesReachTheFileAsTheyArrive()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("Piece By Piece"));
    QVERIFY(row);
    const qint64 sent = stream_.size() / 2;
    LocalSite::Fault trickle;
    trickle.bytesPerSecond = 8 * sent;
    trickle.stallAfterBytes = sent;
    server_.setFault(kStreamPath, trickle);
    row->start();
    // Well within the row's time-out for a stream that stopped, which would write the rest.
    constexpr int kArrivalTimeoutMs = 10000;
    QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(row->temporaryFileName()).size(), sent, kArrivalTimeoutMs);
    QVERIFY(row->isRunning());
    QCOMPARE(fileBytes(row->temporaryFileName()), stream_.left(sent));
    row->stop();
}

void TstDownloadItem::resumeWithoutLengthShowsUnknownTotal()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("Unsized Resume"));
    QVERIFY(row);
    QVERIFY(writeLeftover(row, stream_.left(3000)));
    LocalSite::Fault unsized;
    unsized.noContentLength = true;
    unsized.bytesPerSecond = 8000;
    server_.setFault(kStreamPath, unsized);
    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(infoLabel(row)->text().contains(" of "), 30000);
    QVERIFY2(infoLabel(row)->text().endsWith(" of ?"), qPrintable(infoLabel(row)->text()));
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);
}

void TstDownloadItem::rangeNeverSatisfiedEndsInAnErrorText()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("Never Satisfied"));
    QVERIFY(row);
    QVERIFY(writeLeftover(row, stream_.left(1000)));
    LocalSite::Fault refuse;
    refuse.always416 = true;
    server_.setFault(kStreamPath, refuse);
    server_.clearRequests();
    row->start();
    QTRY_COMPARE_WITH_TIMEOUT(
        infoLabel(row)->text(),
        QStringLiteral("Network Error: The server cannot resume the download"), 30000);
    const QList<LocalSite::RecordedRequest> requests = server_.requests();
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).header("Range"), QByteArray("bytes=1000-"));
    QCOMPARE(requests.at(1).header("Range"), QByteArray("bytes=0-"));
    QVERIFY(row->isRunning());
    QVERIFY(!row->isFinished());
    QCOMPARE(QFileInfo(row->temporaryFileName()).size(), 0);
}

void TstDownloadItem::progressThrottle()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("Throttle"));
    QVERIFY(row);
    LocalSite::Fault slow;
    slow.bytesPerSecond = 500;
    server_.setFault(kStreamPath, slow);
    QSignalSpy changed(row, &DownloadItem::statusChanged);
    row->start();
    QVERIFY(changed.wait(30000));

    const auto report = [row](qint64 received) {
        QMetaObject::invokeMethod(row, "downloadProgress", Qt::DirectConnection,
                                  Q_ARG(qint64, received), Q_ARG(qint64, 1000));
        return std::make_pair(progressBar(row)->value(), infoLabel(row)->text());
    };
    DownloadItem::advanceClockForTesting(1000);
    const auto last = report(100);
    QCOMPARE(last.first, 10);
    QCOMPARE(report(200), last); // 0 ms after the last update
    DownloadItem::advanceClockForTesting(100);
    QCOMPARE(report(300), last); // 100 ms
    DownloadItem::advanceClockForTesting(100);
    const auto at200 = report(400); // 200 ms
    QCOMPARE(at200.first, 40);
    QVERIFY(at200.second != last.second);
    DownloadItem::advanceClockForTesting(100);
    QCOMPARE(report(500), at200); // 100 ms after that update
    QCOMPARE(row->bytesReceived(), qint64(500));
}

void TstDownloadItem::noContentLengthGivesBusyBar()
{
    DownloadItem *row = newResolvedRow(QStringLiteral("No Length"));
    QVERIFY(row);
    LocalSite::Fault unsized;
    unsized.noContentLength = true;
    unsized.bytesPerSecond = 8000;
    server_.setFault(kStreamPath, unsized);
    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(infoLabel(row)->text().endsWith(" of ?"), 30000);
    QCOMPARE(progressBar(row)->maximum(), 0);
    QCOMPARE(progressBar(row)->value(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);
    // Qt 6 reports the size it has counted when an unsized reply ends; whether that last
    // report passes the throttle depends on timing, so the bar may or may not be busy now.
    QCOMPARE(progressBar(row)->value(), 100);
    // With no total to compare with, the whole stream is what came.
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Completed"));
}

void TstDownloadItem::redirects_data()
{
    // clang-format off
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("relative");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("error");
    QTest::newRow("ten relative redirects are followed") << 10 << true << QByteArray() << "";
    QTest::newRow("the eleventh is refused") << 11 << false << QByteArray() << "Network Error: Too many redirects";
    QTest::newRow("only http and https") << 1 << false << QByteArray("ftp://media.localsite.test/videoplayback") << "Network Error: Redirect to an unsupported address: ftp://media.localsite.test/videoplayback";
    QTest::newRow("a refused target's user stays hidden") << 1 << false << QByteArray("ftp://someone:secret@media.localsite.test/videoplayback") << "Network Error: Redirect to an unsupported address: ftp://media.localsite.test/videoplayback";
    // clang-format on
}

void TstDownloadItem::redirects()
{
    QFETCH(int, count);
    QFETCH(bool, relative);
    QFETCH(QByteArray, target);
    QFETCH(QString, error);

    TestSupport::LogCapture log;
    DownloadItem *row = newResolvedRow(QStringLiteral("Redirected"));
    QVERIFY(row);
    LocalSite::Fault moved;
    moved.redirects = count;
    moved.relativeRedirects = relative;
    moved.redirectTarget = target;
    server_.setFault(kStreamPath, moved);
    server_.clearRequests();
    row->start();
    if (error.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);
        QCOMPARE(log.count("Redirect!"), count);
        QCOMPARE(server_.requests().size(), count + 1);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(infoLabel(row)->text(), error, 30000);
        QVERIFY(!row->isFinished());
        QVERIFY(!QFile::exists(row->temporaryFileName()));
    }
}

void TstDownloadItem::errorStatusIsNeverWritten()
{
    TestSupport::LogCapture log;
    DownloadItem *row = newResolvedRow(QStringLiteral("Missing"));
    QVERIFY(row);
    LocalSite::Fault missing;
    missing.status = 404;
    missing.body = "<html>no such stream</html>";
    server_.setFault(kStreamPath, missing);
    QSignalSpy changed(row, &DownloadItem::statusChanged);
    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(infoLabel(row)->text().startsWith("Network Error: "), 30000);
    QVERIFY(infoLabel(row)->text().contains("Not Found"));
    QVERIFY(log.contains("Error code: 203"));
    QVERIFY(log.contains("DownloadItem::finished()"));
    QVERIFY(!QFile::exists(row->temporaryFileName()));
    QCOMPARE(changed.count(), 0);
    QVERIFY(row->isRunning());

    stopButton(row)->click();
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Paused"));
    server_.clearFaults();
    stopButton(row)->click();
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);
}

void TstDownloadItem::unusableTemporaryDirectory_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a file stands in its place") << "file" << "is not a private directory";
    QTest::newRow("a symbolic link") << "link" << "is not a private directory";
    QTest::newRow("another user's directory") << "owner" << "is not a private directory";
    QTest::newRow("open to others, and left so") << "open" << "is open to other users";
    // clang-format on
}

void TstDownloadItem::unusableTemporaryDirectory()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString dir = DownloadItem::temporaryDirectory();
    QDir(dir).removeRecursively();
    QTemporaryDir elsewhere(TestSupport::TestEnvironment::root() + "/elsewhere-XXXXXX");
    if (kind == QLatin1String("file")) {
        writeFile(dir, "in the way");
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere.path(), dir));
    } else if (kind == QLatin1String("open")) {
        QVERIFY(QDir().mkdir(dir));
        QCOMPARE(::chmod(QFile::encodeName(dir).constData(), 0777), 0);
    } else {
        if (::geteuid() != 0)
            QSKIP("needs root to give the directory away");
        QVERIFY(QDir().mkdir(dir));
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
    }

    TestSupport::LogCapture log;
    DownloadItem *row = newResolvedRow(QStringLiteral("Unwritable"));
    QVERIFY(row);
    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(infoLabel(row)->text().startsWith("Error opening output file: "),
                             30000);
    QCOMPARE(infoLabel(row)->text(),
             "Error opening output file: " + QDir::toNativeSeparators(dir) + ' ' + reason);
    QVERIFY(log.contains("!outputFile_->open(QIODevice::WriteOnly"));
    QVERIFY(!row->isRunning());
    QCOMPARE(stopButton(row)->styleSheet(), rowButtonSheet("resume"));
    QVERIFY(QDir(elsewhere.path()).isEmpty());

    row->removeItem();
    QVERIFY(QDir(elsewhere.path()).isEmpty());
    if (kind == QLatin1String("file"))
        QCOMPARE(fileBytes(dir), QByteArray("in the way"));
    if (kind == QLatin1String("open")) {
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(dir).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0777));
        QVERIFY(QDir(dir).isEmpty());
        QDir(dir).removeRecursively();
    }
    QFile::remove(dir);
}

void TstDownloadItem::plantedEntriesAreRefused_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file of the user's") << "link";
    QTest::newRow("a FIFO") << "fifo";
    // clang-format on
}

// What stands at the temporary name in the private directory is never followed, written
// or waited on: the row refuses it with a text, and the user's file stays as it was.
void TstDownloadItem::plantedEntriesAreRefused()
{
    QFETCH(QString, kind);
    DownloadItem *row = newResolvedRow(QStringLiteral("Planted"));
    QVERIFY(row);
    makeTemporaryDirectory();
    const QString users = downloadsDir() + "/precious.txt";
    writeFile(users, "the user's");
    const QString temporary = row->temporaryFileName();
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(users, temporary));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(temporary).constData(), 0600), 0);

    row->start();
    QTRY_VERIFY_WITH_TIMEOUT(!row->isRunning(), 30000);
    QCOMPARE(infoLabel(row)->text(),
             "Error opening output file: " + QDir::toNativeSeparators(temporary)
                 + " is not a regular file");
    QCOMPARE(fileBytes(users), QByteArray("the user's"));
    QFile::remove(temporary);
}

void TstDownloadItem::writeErrorPausesAndResumes()
{
    TestSupport::LogCapture log;
    DownloadItem *row = newResolvedRow(QStringLiteral("Too Large"));
    QVERIFY(row);

    // A file size limit makes the write fail for real; the signal it raises is ignored so
    // that the write reports the error instead.
    constexpr rlim_t kLimit = 4096;
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = kLimit;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    row->start();
    const bool failed = QTest::qWaitFor(
        [row] { return infoLabel(row)->text().startsWith("Error saving: "); }, 30000);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    QVERIFY(failed);

    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Error saving: File too large"));
    QVERIFY(log.contains("-1 == outputFile_->write(reply_->readAll()):  \"File too large\""));
    QVERIFY(!row->isRunning());
    QCOMPARE(QFileInfo(row->temporaryFileName()).size(), qint64(kLimit));
    QCOMPARE(fileBytes(row->temporaryFileName()), stream_.left(kLimit));

    server_.clearRequests();
    runToConversionEnd(row);
    QVERIFY(row->isFinished());
    QCOMPARE(server_.requests().last().header("Range"),
             "bytes=" + QByteArray::number(kLimit) + '-');
    QVERIFY(lastsAsTheStream(mp3("Too Large")));
}

void TstDownloadItem::missingTranscoder_data()
{
    QTest::addColumn<bool>("removed");
    QTest::newRow("the kept file is converted") << false;
    QTest::newRow("a file removed meanwhile is fetched again") << true;
}

// A start after a failed conversion converts the file the transfer completed, or, when that
// file is gone, downloads it again first.
void TstDownloadItem::missingTranscoder()
{
    QFETCH(bool, removed);
    DownloadItem *row = newResolvedRow(QStringLiteral("No Transcoder"));
    QVERIFY(row);
    QTemporaryDir empty(TestSupport::TestEnvironment::root() + "/empty-XXXXXX");
    runToConversionEnd(row, empty.path());
    QVERIFY(infoLabel(row)->text().startsWith("Cannot start ffmpeg: "));
    QVERIFY(!row->isFinished());
    QCOMPARE(stopButton(row)->styleSheet(), rowButtonSheet("resume"));
    QCOMPARE(sha1(fileBytes(row->temporaryFileName())), sha1(stream_));

    const qsizetype requests = server_.requests().size();
    if (removed)
        QVERIFY(QFile::remove(row->temporaryFileName()));
    stopButton(row)->click();
    if (removed) {
        QTRY_VERIFY_WITH_TIMEOUT(server_.requests().size() > requests, kRunTimeoutMs);
        QVERIFY(!server_.requests().constLast().hasHeader("Range"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);
    QVERIFY(!QFile::exists(row->temporaryFileName()));
    QVERIFY(lastsAsTheStream(mp3("No Transcoder")));
}

void TstDownloadItem::failingTranscoder()
{
    TestSupport::LogCapture log;
    DownloadItem *row = newResolvedRow(QStringLiteral("Failing"));
    QVERIFY(row);
    runToConversionEnd(row, pathWithTranscoder("echo partial > \"$output\"\nexit 1\n"));
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Conversion failed with exit code 1"));
    QVERIFY(log.contains("Transcode finished with exit code:  1  and status  0"));
    QVERIFY(!row->isFinished());
    QVERIFY(!QFile::exists(mp3("Failing")));
    QCOMPARE(sha1(fileBytes(row->temporaryFileName())), sha1(stream_));
    QCOMPARE(stopButton(row)->styleSheet(), rowButtonSheet("resume"));

    stopButton(row)->click();
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);
    QCOMPARE(log.count("start item:  \"Failing\""), 1);
    QVERIFY(lastsAsTheStream(mp3("Failing")));
}

void TstDownloadItem::pauseDuringConversion()
{
    TestSupport::LogCapture log;
    DownloadItem *row = newResolvedRow(QStringLiteral("Paused Conversion"));
    QVERIFY(row);
    startHangingConversion(row);
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Converting..."));
    QCOMPARE(stopButton(row)->styleSheet(), rowButtonSheet("stop"));

    stopButton(row)->click();
    QVERIFY(!row->isRunning());
    QCOMPARE(infoLabel(row)->text(), QStringLiteral("Paused"));
    QCOMPARE(stopButton(row)->styleSheet(), rowButtonSheet("resume"));
    QVERIFY(log.contains("close process"));
    const QStringList ends = log.startingWith("Transcode finished with exit code: ");
    QCOMPARE(ends.size(), 1);
    QVERIFY(ends.first().endsWith(" and status  1"));
    QVERIFY(!QFile::exists(mp3("Paused Conversion")));
    QCOMPARE(hiddenFiles(), QStringList());
    QCOMPARE(sha1(fileBytes(row->temporaryFileName())), sha1(stream_));

    server_.clearRequests();
    stopButton(row)->click();
    QCOMPARE(stopButton(row)->styleSheet(), rowButtonSheet("stop"));
    QTRY_VERIFY_WITH_TIMEOUT(row->isFinished(), kRunTimeoutMs);
    QVERIFY(server_.requests().isEmpty());
    QCOMPARE(row->name(), QStringLiteral("Paused Conversion"));
    QVERIFY(lastsAsTheStream(mp3("Paused Conversion")));
}

void TstDownloadItem::removeDuringConversion()
{
    TestSupport::LogCapture log;
    QPointer<DownloadItem> row = newResolvedRow(QStringLiteral("Removed"));
    QVERIFY(row);
    startHangingConversion(row);
    const QString temporary = row->temporaryFileName();
    QVERIFY(QFile::exists(temporary));

    closeButton(row)->click();
    QVERIFY(!QFile::exists(temporary));
    QVERIFY(!QFile::exists(mp3("Removed")));
    QCOMPARE(hiddenFiles(), QStringList());
    QVERIFY(log.contains("close process"));
    QTRY_VERIFY(row.isNull());
}

TANDREL_TEST_MAIN(TstDownloadItem)
#include "tst_downloaditem.moc"
