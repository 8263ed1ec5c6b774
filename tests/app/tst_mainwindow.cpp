/*
 * Tests the main window against the local site, which `http_proxy` points at. It checks the window
 * as built (geometry, sheets, focus chain) and the chart it lists on start and pages through. It
 * also checks feed searches with their paging, row numbers, durations and sorting, the error
 * labels, late completions, the download directory buttons, and a start while the settings store's
 * first read is held. `init` clears the server's faults and recorded requests, so the request
 * counts of each test start at zero. `serveFeed` answers the feed path with an Atom feed, and
 * `queries` reads back what the window asked for.
 */
#include "app/mainwindow.h"
#include "core/settingsstore.h"
#include "localsite/localsite.h"
#include "net/sharednetworkmanager.h"
#include "tests/support/logcapture.h"
#include "tests/support/openedurls.h"
#include "tests/support/parts.h"
#include "tests/support/siteanswers.h"
#include "tests/support/stylesheets.h"
#include "tests/support/testenvironment.h"
#include "widgets/searchlineedit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsView>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrlQuery>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using namespace TestSupport::StyleSheets;
using TestSupport::part;

// The paths the window requests: the server records them, and faults are set on them.
const char kChartText[] = "Top Music Charts";
const char kFeedPath[] = "/feeds/api/videos";
const char kChartPath[] = "/charts/videos_views/music";
const char kSuggestPath[] = "/complete/search";
constexpr int kWaitMs = 60000;
// Set in a child run of this test whose store's first read waits until the test lets it go.
const char kHeldStoreVariable[] = "TANDREL_MAINWINDOW_HELD_STORE";

// Counts the paint events of a widget.
class PaintCounter final : public QObject
{
public:
    // The filter lives as a child of the widget it counts, so it is deleted with that widget.
    explicit PaintCounter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // The comparison adds one for each Paint event; returning false lets painting go on.
        count += event->type() == QEvent::Paint;
        return false;
    }
};

struct FeedEntry
{
    QString id;
    QString title;
    int duration = 0;
};

QList<FeedEntry> numberedEntries(int count, int firstDuration = 100)
{
    QList<FeedEntry> entries;
    for (int i = 1; i <= count; ++i) {
        // Ids are "f" and the number padded to ten digits, so entry 3 becomes "f0000000003",
        // titled "Feed entry 3". Its duration is `firstDuration` plus the number: 103 seconds by
        // default.
        entries.append({QStringLiteral("f%1").arg(i, 10, 10, QLatin1Char('0')),
                        QStringLiteral("Feed entry %1").arg(i), firstDuration + i});
    }
    return entries;
}

QByteArray atomFeed(const QList<FeedEntry> &entries)
{
    // The feed header declares the media and yt prefixes that the entries' title and duration
    // elements use.
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?>\n"
                     "<feed xmlns='http://www.w3.org/2005/Atom' "
                     "xmlns:media='http://search.yahoo.com/mrss/' "
                     "xmlns:yt='http://gdata.youtube.com/schemas/2007'>\n"
                     "<title type='text'>YouTube Videos</title>\n";
    for (const FeedEntry &entry : entries) {
        const QByteArray id = entry.id.toUtf8();
        // The alternate link carries the watch URL with its "&" escaped. The title is
        // HTML-escaped, so a title with "&" or "<" keeps the feed well-formed.
        xml += "<entry><id>http://gdata.youtube.com/feeds/api/videos/" + id
            + "</id>"
              "<link rel='alternate' type='text/html' href='http://www.youtube.com/watch?v="
            + id
            + "&amp;feature=youtube_gdata'/>"
              "<media:group><media:title type='plain'>"
            + entry.title.toHtmlEscaped().toUtf8() + "</media:title><yt:duration seconds='"
            + QByteArray::number(entry.duration) + "'/></media:group></entry>\n";
    }
    return xml + "</feed>\n";
}

QList<QToolButton *> pageButtons(QWidget *window)
{
    QList<QToolButton *> buttons;
    // The five page buttons in their on-screen order, 1 to 5.
    for (const char *name :
         {"searchButton1", "searchButton2", "searchButton3", "searchButton4", "searchButton5"})
        buttons.append(part<QToolButton>(window, name));
    return buttons;
}

QStringList pageTexts(QWidget *window)
{
    QStringList texts;
    for (QToolButton *button : pageButtons(window))
        texts.append(button->text());
    return texts;
}

QList<bool> pageEnabled(QWidget *window)
{
    QList<bool> enabled;
    for (QToolButton *button : pageButtons(window))
        enabled.append(button->isEnabled());
    return enabled;
}

QStringList pageSheets(QWidget *window)
{
    QStringList sheets;
    for (QToolButton *button : pageButtons(window))
        sheets.append(button->styleSheet());
    return sheets;
}

// The sheets of the five page buttons when button `pressed` (1 to 5) shows its page.
QStringList sheetsPressed(int pressed)
{
    QStringList sheets;
    // For example, sheetsPressed(3) gives page, page, pressed, page, page.
    for (int k = 1; k <= 5; ++k)
        sheets.append(QLatin1String(k == pressed ? kPressedPageSheet : kPageSheet));
    return sheets;
}

QStringList numbersFrom(int first, int count)
{
    QStringList numbers;
    // For example, numbersFrom(21, 10) gives "21" to "30".
    for (int i = 0; i < count; ++i)
        numbers.append(QString::number(first + i));
    return numbers;
}

QAbstractItemModel *viewModel(QWidget *window)
{
    return part<QTreeView>(window, "searchView")->model();
}

// One column of the results, top to bottom as the view shows them.
QStringList column(QWidget *window, int column)
{
    // Reads through the view's model, so the rows come in the order the view shows them, after any
    // sorting.
    const QAbstractItemModel *model = viewModel(window);
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, column).data().toString());
    return texts;
}

bool waitForRows(QWidget *window, int rows, int timeoutMs = kWaitMs)
{
    // Waits for exactly `rows`: a count passed on the way to another count does not end the wait.
    return QTest::qWaitFor([&] { return viewModel(window)->rowCount() == rows; }, timeoutMs);
}

SearchLineEdit *searchField(QWidget *window)
{
    return part<SearchLineEdit>(window, "lineEdit");
}

void typeSearch(QWidget *window, const QString &text)
{
    SearchLineEdit *field = searchField(window);
    // `keyClicks` adds to any text already in the field, so typing " again" after "rain" searches
    // for "rain again".
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

// The downloads directory as the program reads it.
QString chosenDirectory()
{
    // The same settings key the program writes when a directory is chosen.
    return SettingsStore::instance()->value(QStringLiteral("downloadsLocation")).toString();
}

// Answers the next modal directory chooser with `answer`: accepted in `directory`, or
// cancelled when `directory` is empty. `startedIn` receives the directory it opened in.
void answerDirectoryChooser(const QString &directory, QString *startedIn, int attempts = 400)
{
    // The poll is tied to qApp and gives up after 400 attempts, about ten seconds at 25 ms each.
    // The click that opens the chooser blocks in the dialog's loop, so the answer must be armed
    // before the click.
    QTimer::singleShot(25, qApp, [=] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            if (attempts > 0)
                answerDirectoryChooser(directory, startedIn, attempts - 1);
            return;
        }
        *startedIn = dialog->directory().absolutePath();
        if (directory.isEmpty()) {
            dialog->reject();
        } else {
            dialog->setDirectory(directory);
            static_cast<QDialog *>(dialog)->accept(); // runs the file dialog's own accept
        }
    });
}

} // namespace

class TstMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void constructedState();
    void windowAsBuilt_data();
    void windowAsBuilt();
    void styleSheets_data();
    void styleSheets();
    void tabChain();
    void chartOnStart();
    void chartPaging();
    void feedSearchCounts_data();
    void feedSearchCounts();
    void feedSearchLogs();
    void feedSearchError_data();
    void feedSearchError();
    void feedPaging();
    void durationsAndSorting();
    void durationTexts_data();
    void durationTexts();
    void chartFailuresAreNamed_data();
    void chartFailuresAreNamed();
    void lateCompletionsStayClosed_data();
    void lateCompletionsStayClosed();
    void findButton();
    void editingEndsChartMode();
    void typedChartText();
    void chooseAndOpenDownloadDirectory();
    void startWhileTheStoreReads();

private:
    std::unique_ptr<MainWindow> newWindow();
    MainWindow *builtWindow();
    void serveFeed(const QList<FeedEntry> &entries);
    QList<QUrlQuery> queries(const char *path) const;
    bool waitForQueries(const char *path, int count) const;
    QStringList chartTitles(int first, int count) const;

    std::unique_ptr<LocalSite::Server> server_;
    std::unique_ptr<MainWindow> builtWindow_;
};

void TstMainWindow::initTestCase()
{
    // Only in the child run of `startWhileTheStoreReads`: the hold is set before any window can
    // touch the store.
    if (qEnvironmentVariableIsSet(kHeldStoreVariable))
        SettingsStore::holdLoadForTesting();
    server_ = std::make_unique<LocalSite::Server>();
    QVERIFY(server_->listen());
    // The proxy variable points the program's requests at the local server.
    qputenv("http_proxy", server_->proxyAddress().toUtf8());
}

void TstMainWindow::init()
{
    server_->clearFaults();
    server_->clearRequests();
    // An invalid value, so no test starts with a download directory chosen.
    SettingsStore::instance()->setValue(QStringLiteral("downloadsLocation"), {});
}

void TstMainWindow::cleanupTestCase()
{
    // The shared as-built window lives until all tests have run.
    builtWindow_.reset();
}

std::unique_ptr<MainWindow> TstMainWindow::newWindow()
{
    auto window = std::make_unique<MainWindow>();
    window->show();
    // Only a warning: a window that was not exposed fails the test's own checks later.
    if (!QTest::qWaitForWindowExposed(window.get()))
        qWarning("the window was not exposed");
    return window;
}

// One window for the checks of the window as built, on the chart it opened with.
MainWindow *TstMainWindow::builtWindow()
{
    // Made once, on first use, and kept. Every row of `windowAsBuilt` and `styleSheets` sees the
    // same window, with its chart already arrived.
    if (!builtWindow_) {
        builtWindow_ = newWindow();
        if (!waitForRows(builtWindow_.get(), 10))
            qWarning("the chart did not arrive");
    }
    return builtWindow_.get();
}

void TstMainWindow::serveFeed(const QList<FeedEntry> &entries)
{
    // `answer` builds the response for the status and body; the content type marks it as an Atom
    // feed.
    LocalSite::Fault fault = TestSupport::answer(200, atomFeed(entries));
    fault.contentType = "application/atom+xml; charset=UTF-8";
    // The fault stays on the feed path until another `setFault` or `clearFaults`, so later
    // requests get the same feed.
    server_->setFault(QLatin1String(kFeedPath), fault);
}

QList<QUrlQuery> TstMainWindow::queries(const char *path) const
{
    QList<QUrlQuery> found;
    for (const LocalSite::RecordedRequest &request : server_->requests()) {
        // Matches on the path alone; the query items of every such request are kept in request
        // order.
        if (request.url.path() == QLatin1String(path))
            found.append(QUrlQuery(request.url));
    }
    return found;
}

bool TstMainWindow::waitForQueries(const char *path, int count) const
{
    // At least `count`, so requests beyond those waited for do not spoil the wait.
    return QTest::qWaitFor([&] { return queries(path).size() >= count; }, kWaitMs);
}

// Titles of the chart entries [first, first + count) of the day the window asked for.
QStringList TstMainWindow::chartTitles(int first, int count) const
{
    // The chart day comes from the first chart request's "d" item. The catalog's chart for that
    // day gives the ids of entries [first, first + count), whose titles are then looked up.
    const QList<QUrlQuery> charts = queries(kChartPath);
    if (charts.isEmpty())
        return {};
    const QString date = charts.first().queryItemValue(QStringLiteral("d"));
    QStringList titles;
    for (const QString &id : server_->catalog().chart(date).mid(first, count))
        titles.append(server_->catalog().find(id)->title);
    return titles;
}

// The window is constructed but not shown, and the event loop has not run yet.
void TstMainWindow::constructedState()
{
    // Before the event loop runs, as main() shows the window.
    MainWindow window;
    QCOMPARE(pageTexts(&window), QStringList({"1", "2", "3", "4", "5"}));
    // Button 1 starts disabled; the arrival of the chart enables it, as `windowAsBuilt` checks.
    QCOMPARE(pageEnabled(&window), QList<bool>({false, true, true, true, true}));
    QCOMPARE(part<QToolButton>(&window, "searchButton1")->toolButtonStyle(),
             Qt::ToolButtonTextBesideIcon);
    auto *next = part<QToolButton>(&window, "searchButtonNext");
    auto *prev = part<QToolButton>(&window, "searchButtonPrev");
    QCOMPARE(next->text(), QStringLiteral(">>"));
    QVERIFY(next->isEnabled());
    QCOMPARE(prev->text(), QStringLiteral("<<"));
    QVERIFY(!prev->isEnabled());
    QVERIFY(prev->isHidden());
    QVERIFY(part<QLabel>(&window, "noResultsLabel")->isHidden());
    QCOMPARE(viewModel(&window)->rowCount(), 0);
    // The chart request goes out before the window is shown; the wait runs the event loop until
    // the server records it.
    QVERIFY(waitForQueries(kChartPath, 1));

    window.show();
    QVERIFY(waitForRows(&window, 10));
    QVERIFY(prev->isHidden());
    QVERIFY(part<QLabel>(&window, "noResultsLabel")->isHidden());
}

void TstMainWindow::windowAsBuilt_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");

    // The expected geometries, relative to the central widget.
    QTest::newRow("searchView") << "searchView" << QRect(10, 60, 780, 311);
    QTest::newRow("searchButton4") << "searchButton4" << QRect(171, 378, 27, 26);
    QTest::newRow("searchButton1") << "searchButton1" << QRect(93, 378, 27, 26);
    QTest::newRow("searchButton5") << "searchButton5" << QRect(197, 378, 27, 26);
    QTest::newRow("searchButton3") << "searchButton3" << QRect(145, 378, 27, 26);
    QTest::newRow("searchButton2") << "searchButton2" << QRect(119, 378, 27, 26);
    QTest::newRow("searchButtonNext") << "searchButtonNext" << QRect(223, 378, 65, 26);
    QTest::newRow("searchButtonPrev") << "searchButtonPrev" << QRect(10, 378, 84, 26);
    QTest::newRow("downloadsView") << "downloadsView" << QRect(10, 450, 781, 200);
    QTest::newRow("graphicsView") << "graphicsView" << QRect(0, 0, 799, 51);
    QTest::newRow("lineEdit") << "lineEdit" << QRect(100, 10, 541, 31);
    QTest::newRow("findButton") << "findButton" << QRect(650, 10, 134, 31);
    QTest::newRow("graphicsView_2") << "graphicsView_2" << QRect(1, 410, 798, 36);
    QTest::newRow("downloadDirectoryButton") << "downloadDirectoryButton" << QRect(288, 412, 197, 31);
    QTest::newRow("openDirectoryButton") << "openDirectoryButton" << QRect(491, 412, 197, 31);
    QTest::newRow("clearButton") << "clearButton" << QRect(694, 412, 100, 31);
    QTest::newRow("noResultsLabel") << "noResultsLabel" << QRect(250, 167, 271, 71);
    // clang-format on
}

void TstMainWindow::windowAsBuilt()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);

    MainWindow *window = builtWindow();
    QWidget *central = window->centralWidget();
    QCOMPARE(central->objectName(), QStringLiteral("centralWidget"));
    // Direct children only: each named widget must sit on the central widget itself.
    auto *widget = central->findChild<QWidget *>(name, Qt::FindDirectChildrenOnly);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), geometry);

    // The checks of the window as a whole run once, in the searchView row alone.
    if (name != QLatin1String("searchView"))
        return;

    // Once for the window as a whole.
    QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window->windowTitle(), QStringLiteral("Tandrel"));
    QCOMPARE(window->size(), QSize(800, 660));
    QCOMPARE(window->minimumSize(), QSize(800, 660));
    QCOMPARE(window->maximumSize(), QSize(800, 660));
    // The size is fixed: asking for larger or smaller both leave 800x660.
    window->resize(900, 700);
    QCOMPARE(window->size(), QSize(800, 660));
    window->resize(300, 200);
    QCOMPARE(window->size(), QSize(800, 660));
    QVERIFY(!window->windowIcon().isNull());

    const QPalette palette = window->palette();
    QCOMPARE(palette.color(QPalette::Active, QPalette::Base), QColor(255, 255, 255));
    QCOMPARE(palette.color(QPalette::Inactive, QPalette::Base), QColor(255, 255, 255));
    // Only the Disabled group's Base colour differs from white.
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::Base), QColor(58, 66, 76));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(palette.color(group, QPalette::Window), QColor(58, 66, 76));

    QMenuBar *menuBar = window->menuBar();
    QCOMPARE(menuBar->objectName(), QStringLiteral("menuBar"));
    QVERIFY(menuBar->actions().isEmpty());
    QCOMPARE(menuBar->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(menuBar->width(), 800);

    // The chart has arrived: its first row enabled page button 1.
    QCOMPARE(pageEnabled(window), QList<bool>({true, true, true, true, true}));
    auto *noResults = part<QLabel>(window, "noResultsLabel");
    QCOMPARE(noResults->text(), QStringLiteral("No results found"));
    QCOMPARE(noResults->font().pointSize(), 19);
    QCOMPARE(noResults->alignment(), Qt::AlignCenter);
    for (const char *button :
         {"findButton", "downloadDirectoryButton", "openDirectoryButton", "clearButton"})
        QCOMPARE(part<QPushButton>(window, button)->text(), QStringLiteral("PushButton"));

    // The 13-point font goes to the typed text; the field keeps its own for the hint.
    SearchLineEdit *field = searchField(window);
    QCOMPARE(field->innerEdit()->font().pointSize(), 13);
    // The field itself keeps the application's default font.
    QCOMPARE(field->font(), QApplication::font(field));
    QCOMPARE(field->inactiveText(), QStringLiteral("Top Music Charts"));

    auto *results = part<QTreeView>(window, "searchView");
    QCOMPARE(results->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(results->alternatingRowColors());
    QCOMPARE(results->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(results->indentation(), 0);
    QVERIFY(results->isSortingEnabled());
    QVERIFY(results->isAnimated());
    // No sort indicator is shown until the user sorts.
    QCOMPARE(results->header()->sortIndicatorSection(), -1);
    const QAbstractItemModel *model = results->model();
    QCOMPARE(model->columnCount(), 4);
    const QStringList headers {"#", "File Name", "Duration", "Download"};
    for (int columnIndex = 0; columnIndex < 4; ++columnIndex)
        QCOMPARE(model->headerData(columnIndex, Qt::Horizontal).toString(),
                 headers.at(columnIndex));
    QCOMPARE(results->columnWidth(0), 40);
    QCOMPARE(results->columnWidth(1), 548);
    QCOMPARE(results->columnWidth(2), 64);
    QVERIFY(results->columnWidth(3) >= 125); // the last section stretches to the view's edge

    auto *downloads = part<QTableView>(window, "downloadsView");
    // The class name is checked through the meta-object.
    QCOMPARE(downloads->metaObject()->className(), "EditTableView");
    QCOMPARE(downloads->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(downloads->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(downloads->maximumSize(), QSize(3109000, 17777));
    QCOMPARE(downloads->frameShape(), QFrame::StyledPanel);
    QCOMPARE(downloads->frameShadow(), QFrame::Sunken);
    QCOMPARE(downloads->autoScrollMargin(), 4);
    QCOMPARE(downloads->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(downloads->alternatingRowColors());
    QCOMPARE(downloads->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(downloads->gridStyle(), Qt::SolidLine);
    QVERIFY(!downloads->isSortingEnabled());
    for (const char *bar : {"graphicsView", "graphicsView_2"}) {
        auto *view = part<QGraphicsView>(window, bar);
        QCOMPARE(view->frameShape(), QFrame::NoFrame);
        QCOMPARE(view->lineWidth(), 0);
        // The two bars carry no scene.
        QVERIFY(!view->scene());
    }

    // A picture of the window on the chart, for people to look at.
    QCOMPARE(viewModel(window)->rowCount(), 10);
    // The picture goes to the directory in TANDREL_SCREENSHOT_DIR, or to the test environment's
    // root when that is unset.
    QString directory = qEnvironmentVariable("TANDREL_SCREENSHOT_DIR");
    if (directory.isEmpty())
        directory = TestSupport::TestEnvironment::root();
    QVERIFY(QDir().mkpath(directory));
    const QString path = directory + QStringLiteral("/mainwindow.png");
    const QPixmap shot = window->grab();
    // The grab is exactly the fixed window size.
    QCOMPARE(shot.size(), QSize(800, 660));
    QVERIFY(shot.save(path));
    qInfo("screenshot: %s", qPrintable(path));
}

void TstMainWindow::styleSheets_data()
{
    // clang-format off
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sheet");

    QTest::newRow("searchView") << "searchView" << kResultsViewSheet;
    // The window shows page 1: its button carries the pressed sheet from the start.
    QTest::newRow("searchButton1") << "searchButton1" << kPressedPageSheet;
    QTest::newRow("searchButton2") << "searchButton2" << kPageButtonSheet;
    QTest::newRow("searchButton3") << "searchButton3" << kPageButtonSheet;
    QTest::newRow("searchButton4") << "searchButton4" << kPageButtonSheet;
    QTest::newRow("searchButton5") << "searchButton5" << kPageButtonSheet;
    // The sheet helpers are applied with the name of the picture each button shows.
    QTest::newRow("searchButtonNext") << "searchButtonNext" << toolButtonSheet("next");
    QTest::newRow("searchButtonPrev") << "searchButtonPrev" << toolButtonSheet("previous");
    QTest::newRow("downloadsView") << "downloadsView" << kDownloadViewSheet;
    QTest::newRow("graphicsView") << "graphicsView" << kTopBarSheet;
    QTest::newRow("lineEdit") << "lineEdit" << QString();
    QTest::newRow("findButton") << "findButton" << pushButtonSheet("find");
    QTest::newRow("graphicsView_2") << "graphicsView_2" << kBottomBarSheet;
    QTest::newRow("downloadDirectoryButton") << "downloadDirectoryButton" << pushButtonSheet("selectfolder");
    QTest::newRow("openDirectoryButton") << "openDirectoryButton" << pushButtonSheet("openfolder");
    QTest::newRow("clearButton") << "clearButton" << pushButtonSheet("clearlist");
    QTest::newRow("noResultsLabel") << "noResultsLabel" << kNoResultsSheet;
    // clang-format on
}

void TstMainWindow::styleSheets()
{
    QFETCH(QString, name);
    QFETCH(QString, sheet);

    // `part` finds the widget by object name anywhere in the window.
    auto *widget = part<QWidget>(builtWindow(), name.toLatin1().constData());
    QVERIFY(widget);
    QCOMPARE(widget->styleSheet(), sheet);
}

void TstMainWindow::tabChain()
{
    const auto window = newWindow();
    const QStringList chain {"searchButton2",       "findButton",
                             "searchView",          "lineEdit",
                             "searchButtonNext",    "searchButton1",
                             "searchButton3",       "searchButton4",
                             "searchButtonPrev",    "graphicsView",
                             "downloadsView",       "searchButton5",
                             "graphicsView_2",      "downloadDirectoryButton",
                             "openDirectoryButton", "clearButton"};

    // The form's widgets in the order of the focus chain, from searchButton2 on.
    QStringList order;
    QWidget *start = part<QWidget>(window.get(), "searchButton2");
    QWidget *widget = start;
    do {
        // One turn around the circular focus chain, keeping the first occurrence of each listed
        // name. Widgets not in the list are skipped, so only the order among the form's widgets
        // counts.
        if (chain.contains(widget->objectName()) && !order.contains(widget->objectName()))
            order.append(widget->objectName());
        widget = widget->nextInFocusChain();
    } while (widget != start);
    QCOMPARE(order, chain);

    // Tab itself walks it.
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    start->setFocus(Qt::OtherFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), start);
    // Three Tab presses follow the first three steps of the chain.
    for (const char *name : {"findButton", "searchView", "lineEdit"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTRY_COMPARE(QApplication::focusWidget(), part<QWidget>(window.get(), name));
    }
    // The chart still arrives in this window.
    QVERIFY(waitForRows(window.get(), 10));
}

void TstMainWindow::chartOnStart()
{
    TestSupport::LogCapture log;
    const auto window = newWindow();
    QVERIFY(waitForRows(window.get(), 10));

    const QList<QUrlQuery> charts = queries(kChartPath);
    QVERIFY(!charts.isEmpty());
    QCOMPARE(charts.last().queryItemValue(QStringLiteral("p")), QStringLiteral("1"));
    // "d" is the local date of 86400 seconds ago, in yyyyMMdd form: a request made at 00:30 asks
    // for the day before.
    QCOMPARE(charts.last().queryItemValue(QStringLiteral("d")),
             QDateTime::currentDateTime().addSecs(-86400).toString(QStringLiteral("yyyyMMdd")));
    QCOMPARE(column(window.get(), 0), numbersFrom(1, 10));
    QCOMPARE(column(window.get(), 1), chartTitles(0, 10));
    // One "Search finished:  1" line per chart entry listed: ten.
    QCOMPARE(log.count(QStringLiteral("Search finished:  1")), 10);
    // The start lists the chart without going through the logged search.
    QVERIFY(log.startingWith(QStringLiteral("Perform Search: ")).isEmpty());
    QCOMPARE(pageEnabled(window.get()), QList<bool>({true, true, true, true, true}));
    QVERIFY(part<QToolButton>(window.get(), "searchButtonNext")->isEnabled());
    QVERIFY(part<QLabel>(window.get(), "noResultsLabel")->isHidden());
    QVERIFY(queries(kFeedPath).isEmpty());
}

void TstMainWindow::chartPaging()
{
    TestSupport::LogCapture log;
    const auto window = newWindow();
    QVERIFY(waitForRows(window.get(), 10));
    const int charts = queries(kChartPath).size();
    auto lastPage = [this] {
        return queries(kChartPath).last().queryItemValue(QStringLiteral("p"));
    };
    auto *next = part<QToolButton>(window.get(), "searchButtonNext");
    auto *prev = part<QToolButton>(window.get(), "searchButtonPrev");

    // Page 3: skip 20, the first half of chart page 2.
    part<QToolButton>(window.get(), "searchButton3")->click();
    // The view is emptied at the click, before the new page's rows arrive.
    QCOMPARE(viewModel(window.get())->rowCount(), 0);
    QVERIFY(waitForQueries(kChartPath, charts + 1));
    // The chart page asked for is skip / 20 + 1: skip 20 gives page 2, skip 50 gives page 3 and
    // skip 60 gives page 4.
    QCOMPARE(lastPage(), QStringLiteral("2"));
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 0), numbersFrom(21, 10));
    QCOMPARE(column(window.get(), 1), chartTitles(20, 10));
    QVERIFY(log.contains(QStringLiteral("Current search page:  3")));
    QCOMPARE(pageSheets(window.get()), sheetsPressed(3));
    QCOMPARE(pageTexts(window.get()), QStringList({"1", "2", "3", "4", "5"}));
    QVERIFY(next->isEnabled());

    // ">>": pages 6 to 10, skip 50 (chart page 3), and no further group.
    next->click();
    QVERIFY(waitForQueries(kChartPath, charts + 2));
    QCOMPARE(lastPage(), QStringLiteral("3"));
    QCOMPARE(pageTexts(window.get()), QStringList({"6", "7", "8", "9", "10"}));
    QCOMPARE(pageSheets(window.get()), sheetsPressed(1));
    QVERIFY(!next->isEnabled());
    QVERIFY(prev->isEnabled());
    QVERIFY(prev->isVisible());
    QCOMPARE(viewModel(window.get())->rowCount(), 0);

    // Page 7: skip 60, ">>" stays disabled.
    part<QToolButton>(window.get(), "searchButton2")->click();
    QVERIFY(waitForQueries(kChartPath, charts + 3));
    QCOMPARE(lastPage(), QStringLiteral("4"));
    QVERIFY(!next->isEnabled());
    QCOMPARE(pageSheets(window.get()), sheetsPressed(2));

    // "<<": back to page 1.
    prev->click();
    QVERIFY(waitForQueries(kChartPath, charts + 4));
    QCOMPARE(lastPage(), QStringLiteral("1"));
    QCOMPARE(pageTexts(window.get()), QStringList({"1", "2", "3", "4", "5"}));
    QCOMPARE(pageSheets(window.get()), sheetsPressed(1));
    QVERIFY(!prev->isEnabled());
    QVERIFY(prev->isHidden());
    QVERIFY(next->isEnabled());
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 0), numbersFrom(1, 10));
    QCOMPARE(column(window.get(), 1), chartTitles(0, 10));
    // Chart paging never asks the feed.
    QVERIFY(queries(kFeedPath).isEmpty());
}

void TstMainWindow::feedSearchCounts_data()
{
    // clang-format off
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("numbers");
    QTest::addColumn<QList<bool>>("enabled");
    QTest::addColumn<bool>("nextEnabled");

    // Page button k is enabled when the feed gave more than 10 * (k - 1) entries, and ">>" when it
    // gave more than 40. For example, 11 entries enable buttons 1 and 2, and 41 enable all five
    // and ">>". With 3 entries the rows are numbered 8 to 10.
    QTest::newRow("none") << 0 << QStringList() << QList<bool> {false, false, false, false, false} << false;
    QTest::newRow("3") << 3 << QStringList {"8", "9", "10"} << QList<bool> {true, false, false, false, false} << false;
    QTest::newRow("10") << 10 << numbersFrom(1, 10) << QList<bool> {true, false, false, false, false} << false;
    QTest::newRow("11") << 11 << numbersFrom(1, 10) << QList<bool> {true, true, false, false, false} << false;
    QTest::newRow("40") << 40 << numbersFrom(1, 10) << QList<bool> {true, true, true, true, false} << false;
    QTest::newRow("41") << 41 << numbersFrom(1, 10) << QList<bool> {true, true, true, true, true} << true;
    QTest::newRow("50") << 50 << numbersFrom(1, 10) << QList<bool> {true, true, true, true, true} << true;
    // clang-format on
}

void TstMainWindow::feedSearchCounts()
{
    QFETCH(int, count);
    QFETCH(QStringList, numbers);
    QFETCH(QList<bool>, enabled);
    QFETCH(bool, nextEnabled);

    TestSupport::LogCapture log;
    const QList<FeedEntry> entries = numberedEntries(count);
    serveFeed(entries);
    const auto window = newWindow();
    typeSearch(window.get(), QStringLiteral("rain"));

    // The finished line counts every entry of the reply, even though a page shows at most ten.
    QVERIFY(log.waitFor(QStringLiteral("Search finished:  %1").arg(count)));
    const QList<QUrlQuery> feeds = queries(kFeedPath);
    QCOMPARE(feeds.size(), 1);
    // A new search asks for 50 entries from index 1.
    QCOMPARE(feeds.first().queryItemValue(QStringLiteral("max-results")), QStringLiteral("50"));
    QCOMPARE(feeds.first().queryItemValue(QStringLiteral("start-index")), QStringLiteral("1"));
    QCOMPARE(feeds.first().queryItemValue(QStringLiteral("q")), QStringLiteral("rain"));

    QCOMPARE(column(window.get(), 0), numbers);
    // The feed's first entry at the bottom, its tenth (or last) on top.
    QStringList titles;
    // The reply is shown reversed: the top row is the feed's tenth entry, or its last when it has
    // fewer.
    for (int i = qMin(count, 10); i >= 1; --i)
        titles.append(QStringLiteral("Feed entry %1").arg(i));
    QCOMPARE(column(window.get(), 1), titles);
    QCOMPARE(pageEnabled(window.get()), enabled);
    QCOMPARE(part<QToolButton>(window.get(), "searchButtonNext")->isEnabled(), nextEnabled);
    QVERIFY(part<QToolButton>(window.get(), "searchButtonPrev")->isHidden());
    QCOMPARE(pageSheets(window.get()), sheetsPressed(1));
    // The label shows only when nothing was found.
    QCOMPARE(part<QLabel>(window.get(), "noResultsLabel")->isVisible(), count == 0);
}

void TstMainWindow::feedSearchLogs()
{
    TestSupport::LogCapture log;
    // An id with an underscore and a hyphen, to check that both reach the log and the watch URL
    // unchanged.
    serveFeed({{QStringLiteral("abc_DEF-123"), QStringLiteral("Rain song"), 65}});
    const auto window = newWindow();
    typeSearch(window.get(), QStringLiteral("rain song"));
    QVERIFY(waitForRows(window.get(), 1));
    QVERIFY(log.contains(QStringLiteral("Perform Search:  \"rain song\"")));
    QVERIFY(log.contains(QStringLiteral("Search finished:  1")));
    QVERIFY(log.contains(QStringLiteral(
        "0 :  \"Rain song\"     65    id: \"abc_DEF-123\"  webpage:  "
        "QUrl(\"http://www.youtube.com/watch?v=abc_DEF-123&feature=youtube_gdata\")")));
    // A single entry, the bottom row of page 1, is numbered 10: numbers count down from 10 times
    // the page.
    QCOMPARE(column(window.get(), 0), QStringList({"10"}));
    // 65 seconds is shown as "1:05".
    QCOMPARE(column(window.get(), 2), QStringList({"1:05"}));
}

void TstMainWindow::feedSearchError_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // Three failures: an error status, an answer that is not well-formed, and a 304 with no body.
    QTest::newRow("an error status") << 500 << QByteArray("<html><body>Internal error</body></html>");
    QTest::newRow("an answer that is not well-formed") << 200 << QByteArray("<html><body><p>Busy<br></body></html>");
    QTest::newRow("a 304 nothing asked for") << 304 << QByteArray();
    // clang-format on
}

void TstMainWindow::feedSearchError()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    TestSupport::LogCapture log;
    server_->setFault(QLatin1String(kFeedPath), TestSupport::answer(status, body));
    const auto window = newWindow();
    typeSearch(window.get(), QStringLiteral("rain"));

    // The error is logged first, then the search finishes with 0, and the label reads "Search
    // failed".
    QVERIFY(log.waitFor(QStringLiteral("Search error: "), kWaitMs, true));
    QVERIFY(log.waitFor(QStringLiteral("Search finished:  0")));
    QCOMPARE(viewModel(window.get())->rowCount(), 0);
    auto *label = part<QLabel>(window.get(), "noResultsLabel");
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Search failed"));

    // The next search that finds nothing says so again.
    server_->setFault(QLatin1String(kFeedPath), TestSupport::answer(200, atomFeed({})));
    log.clear();
    typeSearch(window.get(), QStringLiteral(" song"));
    QVERIFY(log.waitFor(QStringLiteral("Search finished:  0")));
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("No results found"));
}

void TstMainWindow::chartFailuresAreNamed_data()
{
    // clang-format off
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("page");

    // The chart page fails outright, or it lists fewer than twenty videos.
    QTest::newRow("the chart page fails") << 503 << QByteArray("<html>Busy</html>");
    QTest::newRow("the chart page lists no twenty videos") << 200 << QByteArray("<html><body><ol><li>changed</li></ol></body></html>");
    // clang-format on
}

void TstMainWindow::chartFailuresAreNamed()
{
    QFETCH(int, status);
    QFETCH(QByteArray, page);

    server_->setFault(QLatin1String(kChartPath), TestSupport::answer(status, page));
    TestSupport::LogCapture log;
    const auto window = newWindow();
    // Either failure is logged as a search error and labelled "Chart not available".
    QVERIFY(log.waitFor(QStringLiteral("Search error: "), kWaitMs, true));

    auto *label = part<QLabel>(window.get(), "noResultsLabel");
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("Chart not available"));
    QCOMPARE(viewModel(window.get())->rowCount(), 0);

    // A search that finds something takes the word away.
    serveFeed(numberedEntries(2));
    typeSearch(window.get(), QStringLiteral("wind"));
    QVERIFY(waitForRows(window.get(), 2));
    QVERIFY(label->isHidden());
}

void TstMainWindow::durationTexts_data()
{
    // clang-format off
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QString>("text");

    // Below an hour the text is m:ss, and from an hour on it is h:mm:ss. For example, 3725 seconds
    // are 1 h 2 min 5 s, "1:02:05". A negative length is shown as "0:00".
    QTest::newRow("nothing") << 0 << "0:00";
    QTest::newRow("below ten minutes") << 599 << "9:59";
    QTest::newRow("ten minutes") << 600 << "10:00";
    QTest::newRow("just below an hour") << 3599 << "59:59";
    QTest::newRow("an hour") << 3600 << "1:00:00";
    QTest::newRow("an hour and a bit") << 3725 << "1:02:05";
    QTest::newRow("ten hours") << 36000 << "10:00:00";
    QTest::newRow("below zero") << -40 << "0:00";
    // clang-format on
}

void TstMainWindow::durationTexts()
{
    QFETCH(int, seconds);

    serveFeed({{QStringLiteral("len_0000001"), QStringLiteral("Length"), seconds}});
    const auto window = newWindow();
    typeSearch(window.get(), QStringLiteral("length"));
    QVERIFY(waitForRows(window.get(), 1));
    // Compares with the data row's "text" column.
    QTEST(column(window.get(), 2).first(), "text");
}

void TstMainWindow::lateCompletionsStayClosed_data()
{
    // clang-format off
    QTest::addColumn<bool>("byFindButton");

    QTest::newRow("Return") << false;
    QTest::newRow("the find button") << true;
    // clang-format on
}

// Completions asked for just before a search that answer after its results must not open
// over them.
void TstMainWindow::lateCompletionsStayClosed()
{
    QFETCH(bool, byFindButton);

    // The completion's first byte is held back 1500 ms, so it answers after the fast feed search
    // has shown its rows.
    LocalSite::Fault slow = TestSupport::answer(
        200, "<toplevel><suggestion data=\"rain late\"/></toplevel>", "text/xml");
    slow.firstByteDelayMs = 1500;
    server_->setFault(QLatin1String(kSuggestPath), slow);
    serveFeed(numberedEntries(2));
    const auto window = newWindow();
    QVERIFY(waitForRows(window.get(), 10));
    SearchLineEdit *field = searchField(window.get());
    field->setFocus();
    bool suggestionAnswered = false;
    // Watches the shared manager to learn when the completion reply is done. The window is the
    // context, so the connection ends with the window.
    connect(sharedNetworkManager(), &QNetworkAccessManager::finished, window.get(),
            [&suggestionAnswered](QNetworkReply *reply) {
                if (reply->url().path() == QLatin1String(kSuggestPath))
                    suggestionAnswered = true;
            });

    QTest::keyClicks(field, QStringLiteral("rain"));
    // The completion request must already have reached the server before the search starts.
    QVERIFY(waitForQueries(kSuggestPath, 1));
    if (byFindButton)
        part<QPushButton>(window.get(), "findButton")->click();
    else
        QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(waitForRows(window.get(), 2));

    QVERIFY(QTest::qWaitFor([&] { return suggestionAnswered; }, kWaitMs));
    // Lets a popup that the late completion would open appear before the check.
    QCoreApplication::processEvents();
    QVERIFY(QApplication::activePopupWidget() == nullptr);
}

void TstMainWindow::feedPaging()
{
    TestSupport::LogCapture log;
    serveFeed(numberedEntries(50));
    const auto window = newWindow();
    auto *next = part<QToolButton>(window.get(), "searchButtonNext");
    auto *prev = part<QToolButton>(window.get(), "searchButtonPrev");
    const QList<QToolButton *> pages = pageButtons(window.get());
    auto lastFeed = [this](const char *item) {
        return queries(kFeedPath).last().queryItemValue(QLatin1String(item));
    };

    typeSearch(window.get(), QStringLiteral("rain"));
    QVERIFY(waitForQueries(kFeedPath, 1));
    QVERIFY(waitForRows(window.get(), 10));

    // Page 2 asks from entry 11; the reply's first entry is the bottom row, number 20.
    pages.at(1)->click();
    QVERIFY(waitForQueries(kFeedPath, 2));
    QCOMPARE(lastFeed("start-index"), QStringLiteral("11"));
    QCOMPARE(lastFeed("max-results"), QStringLiteral("50"));
    QCOMPARE(lastFeed("q"), QStringLiteral("rain"));
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 0), numbersFrom(11, 10));
    QCOMPARE(column(window.get(), 1).last(), QStringLiteral("Feed entry 1"));
    QCOMPARE(column(window.get(), 1).first(), QStringLiteral("Feed entry 10"));
    QCOMPARE(pageSheets(window.get()), sheetsPressed(2));

    pages.at(0)->click();
    QVERIFY(waitForQueries(kFeedPath, 3));
    QCOMPARE(lastFeed("start-index"), QStringLiteral("1"));
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 0), numbersFrom(1, 10));

    // ">>" and "<<" between the first two groups.
    next->click();
    QVERIFY(waitForQueries(kFeedPath, 4));
    // ">>" shows page 6, which asks from index 51.
    QCOMPARE(lastFeed("start-index"), QStringLiteral("51"));
    QCOMPARE(lastFeed("max-results"), QStringLiteral("50"));
    QVERIFY(log.contains(QStringLiteral("current search page:  6")));
    QCOMPARE(pageTexts(window.get()), QStringList({"6", "7", "8", "9", "10"}));
    QCOMPARE(pageSheets(window.get()), sheetsPressed(1));
    QVERIFY(prev->isVisible());
    QVERIFY(prev->isEnabled());
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 0), numbersFrom(51, 10));
    QVERIFY(next->isEnabled());

    prev->click();
    QVERIFY(waitForQueries(kFeedPath, 5));
    QCOMPARE(lastFeed("start-index"), QStringLiteral("1"));
    QCOMPARE(pageTexts(window.get()), QStringList({"1", "2", "3", "4", "5"}));
    QVERIFY(prev->isHidden());
    QVERIFY(!prev->isEnabled());
    QVERIFY(next->isEnabled());
    QVERIFY(waitForRows(window.get(), 10));

    // On to the group of pages 91 to 95.
    for (int group = 2; group <= 19; ++group) {
        const int before = queries(kFeedPath).size();
        next->click();
        QVERIFY(waitForQueries(kFeedPath, before + 1));
        QVERIFY(waitForRows(window.get(), 10));
    }
    QCOMPARE(pageTexts(window.get()), QStringList({"91", "92", "93", "94", "95"}));
    QCOMPARE(lastFeed("start-index"), QStringLiteral("901"));

    // Page 94 still asks for 50 entries; page 95 for its own ten and ends ">>".
    pages.at(3)->click();
    QVERIFY(waitForQueries(kFeedPath, 24));
    // Page 94 asks from index (94 - 1) * 10 + 1 = 931.
    QCOMPARE(lastFeed("start-index"), QStringLiteral("931"));
    QCOMPARE(lastFeed("max-results"), QStringLiteral("50"));
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 0), numbersFrom(931, 10));
    QVERIFY(next->isEnabled());

    // Ten entries for page 95, which asks for ten.
    serveFeed(numberedEntries(10));
    pages.at(4)->click();
    // ">>" turns disabled at the click, before the answer arrives.
    QVERIFY(!next->isEnabled());
    QVERIFY(waitForQueries(kFeedPath, 25));
    QCOMPARE(lastFeed("start-index"), QStringLiteral("941"));
    QCOMPARE(lastFeed("max-results"), QStringLiteral("10"));
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 0), numbersFrom(941, 10));
    QVERIFY(!next->isEnabled());

    // A new search from here starts over on page 1 and hides "<<".
    typeSearch(window.get(), QStringLiteral(" again"));
    QVERIFY(waitForQueries(kFeedPath, 26));
    QCOMPARE(lastFeed("start-index"), QStringLiteral("1"));
    // The field still held "rain", so the new search text is "rain again".
    QCOMPARE(lastFeed("q"), QStringLiteral("rain again"));
    QCOMPARE(pageTexts(window.get()), QStringList({"1", "2", "3", "4", "5"}));
    QVERIFY(prev->isHidden());
}

void TstMainWindow::durationsAndSorting()
{
    const QList<int> seconds {600, 0, 3725, 59, 599, 65};
    QList<FeedEntry> entries;
    for (int i = 0; i < seconds.size(); ++i) {
        // Ids "d" plus a ten-digit number, titled after their length in seconds.
        entries.append({QStringLiteral("d%1").arg(i, 10, 10, QLatin1Char('0')),
                        QStringLiteral("Length %1").arg(seconds.at(i)), seconds.at(i)});
    }
    serveFeed(entries);
    const auto window = newWindow();
    typeSearch(window.get(), QStringLiteral("lengths"));
    QVERIFY(waitForRows(window.get(), 6));

    // Reverse feed order, numbered 5 to 10.
    QCOMPARE(column(window.get(), 0), numbersFrom(5, 6));
    QCOMPARE(column(window.get(), 2),
             QStringList({"1:05", "9:59", "0:59", "1:02:05", "0:00", "10:00"}));

    auto *view = part<QTreeView>(window.get(), "searchView");
    // Durations sort by length, not text: "10:00" comes after "9:59" and "1:02:05" comes last.
    view->sortByColumn(2, Qt::AscendingOrder);
    QCOMPARE(column(window.get(), 2),
             QStringList({"0:00", "0:59", "1:05", "9:59", "10:00", "1:02:05"}));
    view->sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(column(window.get(), 0), QStringList({"10", "9", "8", "7", "6", "5"}));

    // Numbers past 9 sort as numbers.
    serveFeed(numberedEntries(10));
    typeSearch(window.get(), QStringLiteral("s"));
    QVERIFY(waitForRows(window.get(), 10));
    view->sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(column(window.get(), 0),
             QStringList({"10", "9", "8", "7", "6", "5", "4", "3", "2", "1"}));
    // A click on the header of "#" turns the order round.
    QHeaderView *header = view->header();
    // A click on the header of section 0 turns the descending order to ascending.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    QCOMPARE(header->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(column(window.get(), 0), numbersFrom(1, 10));
}

void TstMainWindow::findButton()
{
    TestSupport::LogCapture log;
    const auto window = newWindow();
    QVERIFY(waitForRows(window.get(), 10));
    auto *find = part<QPushButton>(window.get(), "findButton");

    // With the hint shown the find button lists the chart.
    const int charts = queries(kChartPath).size();
    find->click();
    QVERIFY(log.contains(QStringLiteral("Perform Search:  \"Top Music Charts\"")));
    // The view is emptied at once, before the chart arrives again.
    QCOMPARE(viewModel(window.get())->rowCount(), 0);
    QVERIFY(waitForQueries(kChartPath, charts + 1));
    QCOMPARE(queries(kChartPath).last().queryItemValue(QStringLiteral("p")), QStringLiteral("1"));
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 0), numbersFrom(1, 10));
    QCOMPARE(column(window.get(), 1), chartTitles(0, 10));
    QCOMPARE(pageEnabled(window.get()), QList<bool>({true, true, true, true, true}));
    QVERIFY(part<QToolButton>(window.get(), "searchButtonNext")->isEnabled());
    QVERIFY(queries(kFeedPath).isEmpty());

    // With typed text it searches for the text.
    serveFeed(numberedEntries(2));
    QTest::keyClicks(searchField(window.get()), QStringLiteral("wind"));
    find->click();
    QVERIFY(waitForQueries(kFeedPath, 1));
    QCOMPARE(queries(kFeedPath).first().queryItemValue(QStringLiteral("q")),
             QStringLiteral("wind"));
    QVERIFY(waitForRows(window.get(), 2));

    // An empty field without hint starts nothing.
    searchField(window.get())->innerEdit()->clear();
    log.clear();
    find->click();
    QVERIFY(log.startingWith(QStringLiteral("Perform Search: ")).isEmpty());
}

void TstMainWindow::editingEndsChartMode()
{
    const auto window = newWindow();
    QVERIFY(waitForRows(window.get(), 10));
    SearchLineEdit *field = searchField(window.get());

    // Typing one character and erasing it leaves the field empty and its hint gone.
    QTest::keyClick(field, Qt::Key_A);
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(field->innerEdit()->text(), QString());
    QCOMPARE(field->inactiveText(), QString());

    serveFeed(numberedEntries(50));
    const int charts = queries(kChartPath).size();
    // Without the hint, page 2 asks the feed from index 11 with no "q" item, and no chart request
    // is made.
    part<QToolButton>(window.get(), "searchButton2")->click();
    QVERIFY(waitForQueries(kFeedPath, 1));
    const QUrlQuery feed = queries(kFeedPath).first();
    QCOMPARE(feed.queryItemValue(QStringLiteral("start-index")), QStringLiteral("11"));
    QCOMPARE(feed.queryItemValue(QStringLiteral("max-results")), QStringLiteral("50"));
    QVERIFY(!feed.hasQueryItem(QStringLiteral("q")));
    QCOMPARE(queries(kChartPath).size(), charts);
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 0), numbersFrom(11, 10));
}

void TstMainWindow::typedChartText()
{
    TestSupport::LogCapture log;
    const auto window = newWindow();
    QVERIFY(waitForRows(window.get(), 10));

    const int charts = queries(kChartPath).size();
    // Typing the chart text itself lists the chart, as the hint would.
    typeSearch(window.get(), QLatin1String(kChartText));
    QVERIFY(log.contains(QStringLiteral("Perform Search:  \"Top Music Charts\"")));
    QVERIFY(waitForQueries(kChartPath, charts + 1));
    QCOMPARE(queries(kChartPath).last().queryItemValue(QStringLiteral("p")), QStringLiteral("1"));
    QVERIFY(waitForRows(window.get(), 10));
    QCOMPARE(column(window.get(), 1), chartTitles(0, 10));
    QVERIFY(part<QLabel>(window.get(), "noResultsLabel")->isHidden());

    // The hint is gone, so the next page searches the feed for those words.
    serveFeed(numberedEntries(50));
    part<QToolButton>(window.get(), "searchButton2")->click();
    QVERIFY(waitForQueries(kFeedPath, 1));
    const QUrlQuery feed = queries(kFeedPath).first();
    QCOMPARE(feed.queryItemValue(QStringLiteral("q")), QStringLiteral("Top Music Charts"));
    QCOMPARE(feed.queryItemValue(QStringLiteral("start-index")), QStringLiteral("11"));
    QCOMPARE(queries(kChartPath).size(), charts + 1);
}

void TstMainWindow::chooseAndOpenDownloadDirectory()
{
    TestSupport::OpenedUrls opened;
    // The handler's "open" slot receives each file URL the window asks to open, so no real file
    // manager starts.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    const auto window = newWindow();
    auto *choose = part<QPushButton>(window.get(), "downloadDirectoryButton");
    auto *open = part<QPushButton>(window.get(), "openDirectoryButton");

    // Nothing chosen yet: opening does nothing.
    open->click();
    // `init` left no directory chosen, so opening does nothing.
    QVERIFY(opened.urls.isEmpty());

    const QString first = TestSupport::TestEnvironment::root() + QStringLiteral("/music");
    const QString second = TestSupport::TestEnvironment::root() + QStringLiteral("/music two");
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));

    QString startedIn;
    // Armed before the click, since the click blocks in the chooser's loop.
    answerDirectoryChooser(first, &startedIn);
    choose->click();
    QCOMPARE(chosenDirectory(), first);

    // The chooser opens where the last choice was; cancelling keeps it.
    answerDirectoryChooser(QString(), &startedIn);
    choose->click();
    // The chooser opened in the last choice, and cancelling left that choice stored.
    QCOMPARE(startedIn, first);
    QCOMPARE(chosenDirectory(), first);

    answerDirectoryChooser(second, &startedIn);
    choose->click();
    QCOMPARE(chosenDirectory(), second);

    open->click();
    QCOMPARE(opened.urls, QList<QUrl>({QUrl::fromLocalFile(second)}));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// The window opens and paints while the store's first read has not ended; the chart, whose
// entries the store may hold, is listed once it has.
void TstMainWindow::startWhileTheStoreReads()
{
    // Parent run: starts this test program again, running only this function, with the hold
    // variable set. The child's output is forwarded, and the test passes when the child exits
    // normally with code 0.
    if (!qEnvironmentVariableIsSet(kHeldStoreVariable)) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kHeldStoreVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("startWhileTheStoreReads")});
        QVERIFY(child.waitForFinished(2 * kWaitMs));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        return;
    }
    SettingsStore *store = SettingsStore::instance();
    TestSupport::LogCapture log;
    auto window = std::make_unique<MainWindow>();
    // The counter is parented to the window and is deleted with it.
    const auto *painted = new PaintCounter(window.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(QTest::qWaitFor([&] { return painted->count > 0; }, kWaitMs));
    // The chart page has come and been read; its entries wait for the store.
    QVERIFY(log.waitFor(QStringLiteral("Count:  20"), kWaitMs));
    QVERIFY(!store->isLoaded());
    QCOMPARE(viewModel(window.get())->rowCount(), 0);

    // Releasing the hold lets the store finish its read, and the chart's first ten entries are
    // then listed.
    SettingsStore::releaseLoadForTesting();
    QVERIFY(waitForRows(window.get(), 10));
    QTRY_VERIFY_WITH_TIMEOUT(store->isLoaded(), kWaitMs);
    QCOMPARE(column(window.get(), 1), chartTitles(0, 10));
}

TANDREL_TEST_MAIN(TstMainWindow)
#include "tst_mainwindow.moc"
