/*
 * Tests the download side of the main window against the local site. Each test opens a window on
 * the chart and may search for the two short videos sharing one title. It then clicks a row's
 * download button and follows the download list's rows, the written MP3, the buttons' added and
 * normal states and the question asked on closing. `DownloadFixture` supplies the site, settings
 * and faults through `startSite`, `setUp`, `tearDown`, `slowStreams` and `failVideoInfoRequests`.
 * `answerModal` answers the dialogs that a click opens, from inside the dialog's own event loop.
 */
#include "app/mainwindow.h"
#include "core/settingsstore.h"
#include "downloads/downloaditem.h"
#include "localsite/localsite.h"
#include "site/video.h"
#include "tests/support/downloadfixture.h"
#include "tests/support/logcapture.h"
#include "tests/support/mediaprobe.h"
#include "tests/support/parts.h"
#include "tests/support/stylesheets.h"
#include "tests/support/testenvironment.h"
#include "widgets/searchlineedit.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

using namespace TestSupport;

namespace {

using namespace TestSupport::StyleSheets;

// The catalog's two short videos of one title, 6 and 8 seconds long.
const char kTwinTitle[] = "Luna Parade - Paper Moon (Official Video)";
const char kTwinSearch[] = "Luna Parade Paper Moon";
const char kUnavailableTitle[] = "Polar Youth - Frozen Hearts (Official Video)";
const char kUnavailableSearch[] = "Polar Youth Frozen Hearts";
// Upper bound for every wait that depends on the network or a download, 60 seconds.
constexpr int kWaitMs = 60000;

QAbstractItemModel *results(QWidget *window)
{
    return part<QTreeView>(window, "searchView")->model();
}

QPushButton *resultButton(QWidget *window, int row)
{
    auto *view = part<QTreeView>(window, "searchView");
    // The download button is the index widget in column 3 of the row. A row without one, or an
    // invalid row such as -1, yields null, which `isNormal` and `isAdded` both treat as false.
    return qobject_cast<QPushButton *>(view->indexWidget(view->model()->index(row, 3)));
}

// The view row of the result with this title and duration text, or -1.
int resultRow(QWidget *window, const QString &title, const QString &duration)
{
    const QAbstractItemModel *model = results(window);
    // Column 1 holds the title and column 2 the duration text, such as "0:06". Matching both
    // columns is what tells the twin videos apart, since they share the title.
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 1).data().toString() == title
            && model->index(row, 2).data().toString() == duration)
            return row;
    }
    return -1;
}

QList<DownloadItem *> downloadRows(QWidget *window)
{
    auto *view = part<QTableView>(window, "downloadsView");
    QList<DownloadItem *> rows;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        rows.append(qobject_cast<DownloadItem *>(view->indexWidget(view->model()->index(row, 0))));
    return rows;
}

bool isNormal(const QPushButton *button, const QString &text)
{
    // A normal button is enabled and carries no sheet of its own. Its text is empty on a row never
    // downloaded and "Download" once the row has been re-armed.
    return button && button->isEnabled() && button->text() == text
        && button->styleSheet().isEmpty();
}

bool isAdded(const QPushButton *button)
{
    // An added button is disabled, reads "Downloading..." and carries `kAddedSheet`.
    return button && !button->isEnabled() && button->text() == QLatin1String("Downloading...")
        && button->styleSheet() == QLatin1String(kAddedSheet);
}

// Runs `answer` on the next modal widget of type T that shows up, from the event loop of
// the modal call; `seen` is set when one was answered. The watch ends with `scope`, so that
// no watch outlives the test that set it.
template<typename T>
void answerModal(QObject *scope, std::function<void(T *)> answer, bool *seen = nullptr)
{
    // Polls every 25 ms, with no limit on attempts. The timer's context is `scope`, so destroying
    // `scope` at the end of the test stops the poll. A click that opens a modal blocks in that
    // modal's event loop, and the timer still fires there.
    QTimer::singleShot(25, scope, [=] {
        auto *modal = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!modal) {
            // No modal yet: the same watch is armed again for the next 25 ms.
            answerModal<T>(scope, answer, seen);
            return;
        }
        if (seen)
            *seen = true;
        answer(modal);
    });
}

void answerDirectoryChooser(QObject *scope, const QString &directory)
{
    answerModal<QFileDialog>(scope, [directory](QFileDialog *dialog) {
        dialog->setDirectory(directory);
        static_cast<QDialog *>(dialog)->accept(); // runs the file dialog's own accept
    });
}

} // namespace

class TstDownloadSide : public QObject, private DownloadFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void slotTable();
    void downloadRunsToCompletion_data();
    void downloadRunsToCompletion();
    void cancelledDirectoryChooser();
    void rebuiltRowsAndRearming();
    void unresolvableVideo_data();
    void unresolvableVideo();
    void closing_data();
    void closing();

private:
    MainWindow *newWindow();
    bool search(const QString &text, const QString &title);

    std::unique_ptr<MainWindow> window_;
};

void TstDownloadSide::initTestCase()
{
    // The twin tests tell the rows apart by duration. This check requires exactly two catalog
    // videos with `kTwinTitle` that last at most 10 seconds.
    startSite();
    int twins = 0;
    for (const LocalSite::CatalogVideo &video : server_.catalog().videos())
        twins += video.title == QLatin1String(kTwinTitle) && video.duration <= 10;
    QCOMPARE(twins, 2);
}

void TstDownloadSide::init()
{
    setUp();
}

void TstDownloadSide::cleanup()
{
    // The window goes first, and the posted deferred deletes are then run. Widgets queued with
    // deleteLater are therefore gone before the fixture's `tearDown` runs.
    window_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    tearDown();
}

// A window on the chart, as the program opens.
MainWindow *TstDownloadSide::newWindow()
{
    window_ = std::make_unique<MainWindow>();
    window_->show();
    // Only a warning: a window that was not exposed or a chart that never came makes the test's
    // own checks fail, and those name the problem.
    if (!QTest::qWaitForWindowExposed(window_.get()))
        qWarning("the window was not exposed");
    // The chart page fills the view with exactly 10 rows.
    if (!QTest::qWaitFor([&] { return results(window_.get())->rowCount() == 10; }, kWaitMs))
        qWarning("the chart did not arrive");
    return window_.get();
}

// Runs a search and waits until its rows, among them one titled `title`, are shown.
bool TstDownloadSide::search(const QString &text, const QString &title)
{
    // The capture starts before typing, so the "Search finished: " line cannot be missed.
    TestSupport::LogCapture log;
    auto *field = part<SearchLineEdit>(window_.get(), "lineEdit");
    // Clearing the inner edit first makes a repeated search type into an empty field rather than
    // append to the last text.
    field->innerEdit()->clear();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    if (!log.waitFor(QStringLiteral("Search finished: "), kWaitMs, true))
        return false;
    // Searches column 1 from row 0 for an exact match of the title. One hit is enough, which suits
    // the twins sharing it.
    return !results(window_.get())
                ->match(results(window_.get())->index(0, 1), Qt::DisplayRole, title, 1,
                        Qt::MatchExactly)
                .isEmpty();
}

void TstDownloadSide::slotTable()
{
    const QMetaObject *meta = &MainWindow::staticMetaObject;
    QStringList slotNames;
    // Walks only the methods that `MainWindow` itself declares, from `methodOffset` on, so
    // inherited ones are left out. The comparison pins both the names and their order in the
    // meta-object table.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        slotNames.append(QString::fromLatin1(meta->method(i).methodSignature()));
    QCOMPARE(slotNames,
             QStringList({"findButtonClicked()", "performSearch(QString)", "searchFinished(int)",
                          "searchError(QString)", "nextSearchPage()", "nextSearchResults()",
                          "prevSearchResults()", "downloadButtonClicked()",
                          "chooseDownloadDirectory()", "openDownloadDirectory()",
                          "downloadFinished(QString)", "findTextChanged(QString)"}));
}

void TstDownloadSide::downloadRunsToCompletion_data()
{
    // clang-format off
    QTest::addColumn<bool>("directorySet");
    QTest::newRow("downloads directory set") << true;
    QTest::newRow("downloads directory chosen in the dialog") << false;
    // clang-format on
}

// The main job: the chart, a search, a row's download button, the download list's row
// running to completion, the MP3 file, and the buttons of that title re-armed.
void TstDownloadSide::downloadRunsToCompletion()
{
    QFETCH(bool, directorySet);
    QObject scope;
    MainWindow *window = newWindow();

    // Every chart row has its download button, each naming a video of its own.
    QSet<QString> names;
    // Each chart row's button starts enabled and blank at a fixed 123x22. Its object name is a
    // nonzero decimal number, and 10 distinct names mean no two rows name the same video.
    for (int row = 0; row < 10; ++row) {
        QPushButton *button = resultButton(window, row);
        QVERIFY(isNormal(button, QString()));
        QCOMPARE(button->minimumSize(), QSize(123, 22));
        QCOMPARE(button->maximumSize(), QSize(123, 22));
        bool isNumber = false;
        QVERIFY(button->objectName().toULongLong(&isNumber) != 0 && isNumber);
        names.insert(button->objectName());
    }
    QCOMPARE(names.size(), 10);

    QVERIFY(search(QLatin1String(kTwinSearch), QLatin1String(kTwinTitle)));
    const int row = resultRow(window, QLatin1String(kTwinTitle), QStringLiteral("0:06"));
    const int twin = resultRow(window, QLatin1String(kTwinTitle), QStringLiteral("0:08"));
    QVERIFY(row >= 0 && twin >= 0);
    QPushButton *button = resultButton(window, row);
    QVERIFY(isNormal(button, QString()));

    // Clearing the stored location makes the click open the directory chooser. Answering it with
    // `downloadsDir()` lets the rest of the test check the same outcome as the row with the
    // directory already set.
    if (!directorySet) {
        SettingsStore::instance()->setValue(kDownloadsLocation, {});
        answerDirectoryChooser(&scope, downloadsDir());
    }
    TestSupport::LogCapture log;
    // The click returns only after the chooser, if one opens, has been answered. The stored
    // location is therefore already set when it returns.
    button->click();

    QCOMPARE(SettingsStore::instance()->value(kDownloadsLocation).toString(), downloadsDir());
    // The object name appears in exactly one log line. The two spaces and the quotes come from the
    // way the debug stream prints a string.
    QCOMPARE(log.count(QStringLiteral("Object name:  \"%1\"").arg(button->objectName())), 1);
    QVERIFY(isAdded(button));
    // The 8-second twin is a different video, so its button stays normal while the 6-second one is
    // added.
    QVERIFY(isNormal(resultButton(window, twin), QString()));

    // The list row appears only once the video's stream has been resolved, hence the timed wait.
    QTRY_COMPARE_WITH_TIMEOUT(downloadRows(window).size(), qsizetype(1), kWaitMs);
    DownloadItem *download = downloadRows(window).first();
    QCOMPARE(download->video()->title(), QLatin1String(kTwinTitle));
    QCOMPARE(download->video()->duration(), 6);
    QTRY_VERIFY_WITH_TIMEOUT(download->isFinished(), kWaitMs);
    // Either form of the finished text is accepted.
    QVERIFY(download->infoText() == QLatin1String("Completed")
            || download->infoText().endsWith(QLatin1String(" - Download Complete")));

    // `mp3` gives the file path for the title, and `lasts` checks its length. A 6-second file
    // shows that the clicked twin was written rather than the 8-second one.
    const QString written = mp3(QLatin1String(kTwinTitle));
    QVERIFY(QFile::exists(written));
    QVERIFY(lasts(written, 6));

    // Both rows of the title are re-armed, the other video's too.
    QVERIFY(isNormal(button, QStringLiteral("Download")));
    QVERIFY(isNormal(resultButton(window, twin), QStringLiteral("Download")));
    QVERIFY(log.startingWith(QStringLiteral("w = 0: ")).isEmpty());
}

void TstDownloadSide::cancelledDirectoryChooser()
{
    MainWindow *window = newWindow();
    // With no stored location, the click must ask for a directory first.
    SettingsStore::instance()->setValue(kDownloadsLocation, {});
    QPushButton *button = resultButton(window, 0);

    TestSupport::LogCapture log;
    bool asked = false;
    QObject scope;
    answerModal<QFileDialog>(
        &scope, [](QFileDialog *dialog) { dialog->reject(); }, &asked);
    button->click();

    QVERIFY(asked);
    QVERIFY(isNormal(button, QString()));
    QVERIFY(downloadRows(window).isEmpty());
    QVERIFY(log.startingWith(QStringLiteral("Object name: ")).isEmpty());
    // Cancelling leaves the location unset, an invalid value rather than an empty string.
    QVERIFY(!SettingsStore::instance()->value(kDownloadsLocation).isValid());
    // A resolution would have logged its first request at once.
    QVERIFY(!log.anyContains(QLatin1String(kVideoInfoPath)));
}

// Rebuilt rows show what the list holds; a removed row and the clear button re-arm every
// button of the title, also that of another video with the same title.
void TstDownloadSide::rebuiltRowsAndRearming()
{
    // Slowed streams keep the downloads running, so the rows are still in the list when the test
    // acts on them.
    slowStreams();
    MainWindow *window = newWindow();
    QVERIFY(search(QLatin1String(kTwinSearch), QLatin1String(kTwinTitle)));
    const int six = resultRow(window, QLatin1String(kTwinTitle), QStringLiteral("0:06"));
    const int eight = resultRow(window, QLatin1String(kTwinTitle), QStringLiteral("0:08"));
    QVERIFY(six >= 0 && eight >= 0);
    resultButton(window, six)->click();
    QTRY_COMPARE_WITH_TIMEOUT(downloadRows(window).size(), qsizetype(1), kWaitMs);

    // The same search again: the rows are rebuilt while the list holds the 6-second video.
    QVERIFY(search(QLatin1String(kTwinSearch), QLatin1String(kTwinTitle)));
    QPushButton *sixButton = resultButton(window, six);
    QPushButton *eightButton = resultButton(window, eight);
    QVERIFY(isAdded(sixButton));
    QVERIFY(isNormal(eightButton, QString()));
    eightButton->click();
    QVERIFY(isAdded(eightButton));
    QTRY_COMPARE_WITH_TIMEOUT(downloadRows(window).size(), qsizetype(2), kWaitMs);

    // The 6-second row leaves by its close button: both buttons come back, although the
    // 8-second video is still in the list.
    DownloadItem *first = downloadRows(window).first();
    QCOMPARE(first->video()->duration(), 6);
    closeButton(first)->click();
    // Re-arming goes by title: the 8-second button comes back too, although its own video is still
    // downloading.
    QVERIFY(isNormal(sixButton, QStringLiteral("Download")));
    QVERIFY(isNormal(eightButton, QStringLiteral("Download")));
    QCOMPARE(downloadRows(window).size(), qsizetype(1));
    QVERIFY(downloadRows(window).first()->isRunning());

    // The clear button empties the list and re-arms its titles.
    sixButton->click();
    eightButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(downloadRows(window).size(), qsizetype(3), kWaitMs);
    QVERIFY(isAdded(sixButton) && isAdded(eightButton));
    // The clear button removes running rows as well, and re-arms every title it removed.
    part<QPushButton>(window, "clearButton")->click();
    QVERIFY(downloadRows(window).isEmpty());
    QVERIFY(isNormal(sixButton, QStringLiteral("Download")));
    QVERIFY(isNormal(eightButton, QStringLiteral("Download")));
}

void TstDownloadSide::unresolvableVideo_data()
{
    // clang-format off
    QTest::addColumn<QString>("searchText");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<bool>("failedRequest");

    // Rows: a title whose video never gets a stream, and the twin whose first video-info request
    // fails before a later variant succeeds.
    QTest::newRow("no variant gives a stream") << kUnavailableSearch << kUnavailableTitle << "0:05" << false;
    QTest::newRow("a failed request, then the next variant's stream") << kTwinSearch << kTwinTitle << "0:06" << true;
    // clang-format on
}

// A video that never gets its stream gets its button back; a failed request that the
// next variant makes good leaves the button added, since the video enters the list.
void TstDownloadSide::unresolvableVideo()
{
    QFETCH(QString, searchText);
    QFETCH(QString, title);
    QFETCH(QString, duration);
    QFETCH(bool, failedRequest);

    slowStreams();
    // Makes only the first video-info request fail.
    if (failedRequest)
        failVideoInfoRequests(1);
    MainWindow *window = newWindow();
    QVERIFY(search(searchText, title));
    const int row = resultRow(window, title, duration);
    QVERIFY(row >= 0);
    QPushButton *button = resultButton(window, row);

    TestSupport::LogCapture log;
    button->click();
    // The button is added at the click itself, before any resolution has answered.
    QVERIFY(isAdded(button));
    if (failedRequest) {
        QTRY_COMPARE_WITH_TIMEOUT(downloadRows(window).size(), qsizetype(1), kWaitMs);
        // The first ERROR line is the network error of the failed request, and yet the row
        // arrives.
        QVERIFY(log.startingWith(QStringLiteral("ERROR: ")).first().contains("Network error: "));
        QVERIFY(isAdded(button));
    } else {
        // With no variant giving a stream, the button comes back as "Download" after exactly one
        // "Cannot get video info" error. No download row is made and no "Got url: " line is
        // logged.
        QTRY_VERIFY_WITH_TIMEOUT(isNormal(button, QStringLiteral("Download")), kWaitMs);
        QCOMPARE(log.startingWith(QStringLiteral("ERROR: ")),
                 QStringList({"ERROR:  \"Cannot get video info\""}));
        QVERIFY(downloadRows(window).isEmpty());
        QVERIFY(log.startingWith(QStringLiteral("Got url: ")).isEmpty());
    }
}

void TstDownloadSide::closing_data()
{
    // clang-format off
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");

    // NoButton in `answer` means no question is expected: the list holds nothing unfinished.
    QTest::newRow("empty list") << "empty" << int(QMessageBox::NoButton) << true;
    QTest::newRow("only finished rows") << "finished" << int(QMessageBox::NoButton) << true;
    QTest::newRow("a paused row, answered No") << "paused" << int(QMessageBox::No) << false;
    QTest::newRow("a paused row, answered Yes") << "paused" << int(QMessageBox::Yes) << true;
    QTest::newRow("a running row, answered Yes") << "running" << int(QMessageBox::Yes) << true;
    // clang-format on
}

void TstDownloadSide::closing()
{
    QFETCH(QString, list);
    QFETCH(int, answer);
    QFETCH(bool, closes);

    // Slow streams keep the paused and running rows unfinished when the window closes.
    if (list == QLatin1String("paused") || list == QLatin1String("running"))
        slowStreams();
    MainWindow *window = newWindow();
    QPushButton *button = nullptr;
    if (list != QLatin1String("empty")) {
        QVERIFY(search(QLatin1String(kTwinSearch), QLatin1String(kTwinTitle)));
        // An unfound row, -1, gives an invalid index and so a null button, which the next check
        // catches.
        button = resultButton(window, resultRow(window, QLatin1String(kTwinTitle), "0:06"));
        QVERIFY(button);
        button->click();
        QTRY_COMPARE_WITH_TIMEOUT(downloadRows(window).size(), qsizetype(1), kWaitMs);
    }
    DownloadItem *download =
        list == QLatin1String("empty") ? nullptr : downloadRows(window).first();
    if (list == QLatin1String("finished")) {
        QTRY_VERIFY_WITH_TIMEOUT(download->isFinished(), kWaitMs);
        QVERIFY(isNormal(button, QStringLiteral("Download")));
    } else if (list != QLatin1String("empty")) {
        // Waits until the temporary file holds bytes, so a partial download exists whose files can
        // be checked.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(download->temporaryFileName()).size() > 0, kWaitMs);
        if (list == QLatin1String("paused"))
            stopButton(download)->click();
        QCOMPARE(download->isRunning(), list == QLatin1String("running"));
    }
    // The partial stream and the record of which stream it is.
    const QStringList partialFiles = download && !download->isFinished()
        ? QStringList({download->temporaryFileName(), download->temporaryFileName() + ".stream"})
        : QStringList();
    for (const QString &file : partialFiles)
        QVERIFY2(QFile::exists(file), qPrintable(file));

    bool asked = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QObject scope;
    answerModal<QMessageBox>(
        &scope,
        [&, answer](QMessageBox *box) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            // A question asked when none is expected is answered No. The window then stays open
            // and the checks on `closed` and `asked` report it.
            box->button(answer == QMessageBox::NoButton ? QMessageBox::No
                                                        : QMessageBox::StandardButton(answer))
                ->click();
        },
        &asked);
    // `close` blocks in the message box's loop, where `answerModal` answers it, and returns
    // whether the window accepted closing.
    const bool closed = window->close();

    QCOMPARE(closed, closes);
    QCOMPARE(window->isVisible(), !closes);
    // The question is asked only when unfinished rows are in the list.
    QCOMPARE(asked, answer != QMessageBox::NoButton);
    if (asked) {
        QCOMPARE(title, QStringLiteral("Tandrel"));
        QCOMPARE(
            text,
            QStringLiteral("All downloads in progress will be lost, do you want to continue?"));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    }
    if (answer == QMessageBox::No) {
        // Answering No keeps the paused row as it was, and its button stays added.
        QCOMPARE(downloadRows(window), QList<DownloadItem *>({download}));
        QVERIFY(!download->isRunning());
        QCOMPARE(download->infoText(), QStringLiteral("Paused"));
        QVERIFY(isAdded(button));
    } else if (answer == QMessageBox::Yes) {
        QVERIFY(downloadRows(window).isEmpty());
        QVERIFY(isNormal(button, QStringLiteral("Download")));
        // A running download is lost, as the question says, lock included; a paused one
        // keeps its file for the next start.
        const bool kept = list == QLatin1String("paused");
        for (const QString &file : partialFiles)
            QVERIFY2(QFile::exists(file) == kept, qPrintable(file));
        if (!kept)
            QVERIFY(!QFile::exists(partialFiles.first() + ".lock"));
    } else if (list == QLatin1String("finished")) {
        QCOMPARE(downloadRows(window), QList<DownloadItem *>({download}));
    }
    // The window stayed open: with the faults cleared, the stop button resumes the paused row, and
    // it must finish.
    if (!closes) {
        // Nothing went wrong with the row: it resumes.
        server_.clearFaults();
        stopButton(download)->click();
        QTRY_VERIFY_WITH_TIMEOUT(download->isFinished(), kWaitMs);
    }
}

TANDREL_TEST_MAIN(TstDownloadSide)
#include "tst_downloadside.moc"
