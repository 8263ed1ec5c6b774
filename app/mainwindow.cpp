/*
 * Runs the program's one window: it sends typed or chart searches to a YouTubeSearch, fills a
 * sortable results table ten rows at a time, and hands chosen videos to a DownloadManager. Each
 * new search or page change drops the old search object, disconnects it and connects a fresh one,
 * so replies from an abandoned request never reach the slots. Five page buttons plus Next and Prev
 * page through the feed or the chart, and their numbers decide which entries are asked for. Each
 * row's download button is mapped to its Video record in buttonVideos_. That map is emptied
 * whenever the rows are removed. A label shows either "No results found" or the failure of the
 * current search, and failureShown_ decides which.
 */
#include "mainwindow.h"

#include "core/settingskeys.h"
#include "core/settingsstore.h"
#include "downloads/downloaditem.h"
#include "downloads/downloadmanager.h"
#include "site/video.h"
#include "site/youtubesearch.h"
#include "site/youtubesuggest.h"
#include "ui_mainwindow.h"
#include "widgets/autocomplete.h"
#include "widgets/searchlineedit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QToolButton>
#include <QUrl>

namespace {

const QString kPageSheet = QStringLiteral(
    "margin: 0;padding: 0;border: 0;background-image: url(:/images/page_normal.png) none center "
    "center;}QToolButton::hover {background-image: url(:/images/page_hover.png) none center "
    "center;}QToolButton::pressed {background-image: url(:/images/page_pressed.png) none center "
    "center;");
const QString kPressedPageSheet = QStringLiteral(
    "margin: 0;padding: 0;border: 0;background-image: url(:/images/page_pressed.png) none center "
    "center;}");

const QString kAddedDownloadSheet = QStringLiteral(
    "QPushButton {border: 0;color: transparent;background-color: transparent;background-image: "
    "url(:/images/download_added.png);background-repeat: none;background-position: center "
    "center;}");

// Paging constants: a page shows ten rows, a group holds five page buttons, and a feed request
// asks for fifty entries, which is enough to fill a whole group.
constexpr int kRowsPerPage = 10;
constexpr int kPagesPerGroup = 5;
constexpr int kFeedBatch = 50;
// The feed serves at most 1000 entries: from page 95 on only a page's own ten are asked for.
constexpr int kLastFullBatchPage = 94;
constexpr int kChartPages = 5;
// Pixel widths of the #, title, duration and download columns, in that order.
constexpr int kColumnWidths[] = {40, 548, 64, 125};
constexpr int kDownloadColumn = 3;
constexpr int kTitleColumn = 1;
const QSize kDownloadButtonSize(123, 22);

bool isChartText(const QString &text)
{
    return text == QLatin1String(SearchLineEdit::kChartText);
}

// The feed's start index is 1-based, so page 3 starts at entry 21.
int feedStart(int page)
{
    return kRowsPerPage * (page - 1) + 1;
}

// The chart counts from zero: page 3 skips 20 entries.
int chartSkip(int page)
{
    return kRowsPerPage * (page - 1);
}

constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;

QString twoDigits(int number)
{
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

// m:ss below ten minutes, mm:ss below an hour, h:mm:ss from then on; a length the feed gives
// below zero is no length.
QString durationText(int seconds)
{
    // Worked examples: 75 s becomes "01:15", and dropping the leading zero gives "1:15". 605 s
    // stays "10:05". 3725 s becomes "1:02:05", because minutes are taken modulo 60 once hours are
    // shown.
    seconds = qMax(seconds, 0);
    const QString minutesAndSeconds = twoDigits((seconds / kSecondsPerMinute) % 60)
        + QLatin1Char(':') + twoDigits(seconds % kSecondsPerMinute);
    if (seconds >= kSecondsPerHour)
        return QString::number(seconds / kSecondsPerHour) + QLatin1Char(':') + minutesAndSeconds;
    return seconds < 10 * kSecondsPerMinute ? minutesAndSeconds.mid(1) : minutesAndSeconds;
}

// Empty when the user has chosen none.
QString chosenDownloadsDirectory()
{
    return SettingsStore::instance()
        ->value(QLatin1String(SettingsKeys::kDownloadsLocation))
        .toString();
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), ui_(new Ui_MainWindow)
{
    setWindowIcon(QIcon(QPixmap(QStringLiteral(":/images/desktop-ico.png"))));

    // The store's file path is built from these names, so they are set before
    // SettingsStore::instance() is first called.
    QCoreApplication::setOrganizationName(QStringLiteral("Tandrel Org."));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tandrel.example.org"));
    QCoreApplication::setApplicationName(QStringLiteral("Tandrel"));
    // Its first read runs on its own thread while the window is built.
    SettingsStore *store = SettingsStore::instance();

    ui_->setupUi(this);

    connect(ui_->findButton, &QPushButton::clicked, this, &MainWindow::findButtonClicked);

    ui_->lineEdit->autoComplete()->setSuggester(new YouTubeSuggest());

    connect(ui_->lineEdit, &SearchLineEdit::search, this, &MainWindow::performSearch);
    connect(ui_->lineEdit, &SearchLineEdit::textChanged, this, &MainWindow::findTextChanged);

    // The page buttons' order matters: index k is page k+1 of the current group, which is how
    // searchFinished enables them and how numberPageButtons labels them.
    pageButtons_ << ui_->searchButton1 << ui_->searchButton2 << ui_->searchButton3
                 << ui_->searchButton4 << ui_->searchButton5;
    for (QToolButton *button : std::as_const(pageButtons_))
        connect(button, &QToolButton::clicked, this, &MainWindow::nextSearchPage);

    connect(ui_->searchButtonNext, &QToolButton::clicked, this, &MainWindow::nextSearchResults);
    connect(ui_->searchButtonPrev, &QToolButton::clicked, this, &MainWindow::prevSearchResults);

    // On the first group there is no earlier page, so Prev starts hidden and disabled.
    ui_->searchButtonPrev->setEnabled(false);
    ui_->searchButtonPrev->hide();

    proxyModel_ = new QSortFilterProxyModel();
    proxyModel_->setDynamicSortFilter(true);

    resultsModel_ = new QStandardItemModel(0, 4);
    resultsModel_->setHeaderData(0, Qt::Horizontal, QStringLiteral("#"));
    resultsModel_->setHeaderData(1, Qt::Horizontal, QObject::tr("File Name"));
    resultsModel_->setHeaderData(2, Qt::Horizontal, QObject::tr("Duration"));
    resultsModel_->setHeaderData(3, Qt::Horizontal, QObject::tr("Download"));

    proxyModel_->setSourceModel(resultsModel_);
    // Sorting uses Qt::UserRole, not the shown text. This lets the # and duration columns sort by
    // their stored keys.
    proxyModel_->setSortRole(Qt::UserRole);

    ui_->searchView->setModel(proxyModel_);
    // A column of -1 leaves the proxy unsorted, so rows keep the order in which searchFinished
    // inserts them until the user clicks a header.
    ui_->searchView->sortByColumn(-1, Qt::AscendingOrder);
    for (int column = 0; column < 4; ++column)
        ui_->searchView->setColumnWidth(column, kColumnWidths[column]);

    downloadManager_ = new DownloadManager(ui_->downloadsView);
    // The sweep needs the downloads folder, which the store knows once it has read its file.
    store->whenLoaded(this, &DownloadItem::removeConversionLeftovers);

    connect(ui_->clearButton, &QPushButton::clicked, downloadManager_,
            &DownloadManager::removeAllItems);
    connect(downloadManager_, &DownloadManager::itemFinished, this, &MainWindow::downloadFinished);
    // A download that never got its stream leaves the list as a removed row would.
    connect(downloadManager_, &DownloadManager::resolveFailed, this, &MainWindow::downloadFinished);
    connect(ui_->downloadDirectoryButton, &QPushButton::clicked, this,
            &MainWindow::chooseDownloadDirectory);

    currentPage_ = 1;
    ui_->searchButton1->setStyleSheet(kPressedPageSheet);

    search_ = new YouTubeSearch();
    connect(search_, &YouTubeSearch::finished, this, &MainWindow::searchFinished);
    connect(search_, qOverload<const QString &>(&YouTubeSearch::error), this,
            &MainWindow::searchError);
    // The window opens on the chart's first page.
    search_->searchTop100(0);

    connect(ui_->openDirectoryButton, &QPushButton::clicked, this,
            &MainWindow::openDownloadDirectory);

    ui_->noResultsLabel->hide();
}

MainWindow::~MainWindow()
{
    delete ui_;
}

void MainWindow::chooseDownloadDirectory()
{
    const QString current = chosenDownloadsDirectory();
    const QString chosen = QFileDialog::getExistingDirectory(this, tr("Choose Download Directory"),
                                                             current, QFileDialog::ShowDirsOnly);
    // An empty result means the dialog was cancelled, and the stored choice stays as it was.
    if (chosen.isEmpty())
        return;
    const QString key = QLatin1String(SettingsKeys::kDownloadsLocation);
    SettingsStore *store = SettingsStore::instance();
    store->setValue(key, chosen);
    // Told once: when the choice is in the file, or when a write fails while it is not.
    auto *answer = new QObject(this);
    connect(store, &SettingsStore::written, answer, [answer, store, key] {
        // written can be emitted for writes that do not yet include this key. Only the write that
        // holds it ends the wait.
        if (!store->isWritten(key))
            return;
        store->disconnect(answer);
        answer->deleteLater();
    });
    connect(store, &SettingsStore::writeFailed, answer,
            [this, answer, store, key](const QString &cause) {
                // A failure that comes after the key reached the file does not concern this
                // choice.
                if (store->isWritten(key))
                    return;
                store->disconnect(answer);
                answer->deleteLater();
                QMessageBox::warning(this, QStringLiteral("Tandrel"),
                                     tr("The settings cannot be saved, so this downloads folder "
                                        "will be forgotten when Tandrel ends: %1")
                                         .arg(cause));
            });
    // Asks for the write now instead of waiting for the store's own schedule.
    store->flush();
}

void MainWindow::openDownloadDirectory()
{
    const QString directory = chosenDownloadsDirectory();
    if (!directory.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(directory));
}

void MainWindow::findButtonClicked()
{
    const QString text = fieldText();
    if (text.isEmpty())
        return;
    // As Return does: completions asked for before the search must not open over its results.
    ui_->lineEdit->preventSuggest();
    performSearch(text);
}

void MainWindow::performSearch(const QString &text)
{
    qDebug() << "Perform Search: " << text;
    // dropSearch runs first, so the old search can no longer deliver rows into the table that
    // resetPageButtons is about to clear.
    dropSearch();
    currentPage_ = 1;
    resetPageButtons();
    searchCriteria_.setKeywords(text);
    startSearch();

    ui_->searchButtonPrev->setEnabled(false);
    ui_->searchButtonPrev->hide();

    // The chart has a known number of pages, so every page button and Next are enabled at once. A
    // feed search waits for its result count, and searchFinished enables the buttons then.
    if (isChartText(text)) {
        for (QToolButton *button : std::as_const(pageButtons_))
            button->setEnabled(true);
        ui_->searchButtonNext->setEnabled(true);
        search_->searchTop100(0);
    } else {
        search_->runQuery(&searchCriteria_, kFeedBatch, feedStart(1));
    }
}

void MainWindow::searchFinished(int count)
{
    qDebug() << "Search finished: " << count;
    ui_->lineEdit->enableSuggest();
    const QList<Video *> videos = search_->getVideos();

    // After a failure the failed reply's body arrives as an empty result: the failure stays.
    if (!isChartText(fieldText()) && !failureShown_)
        ui_->noResultsLabel->setVisible(videos.isEmpty());
    if (videos.isEmpty())
        return;
    clearFailure();

    // A button is enabled when some entry falls on its page. For example, 23 videos enable buttons
    // 1 to 3. Next is enabled only when more than 40 arrive, so the fifth page has entries.
    for (int k = 0; k < pageButtons_.size(); ++k) {
        if (videos.size() > k * kRowsPerPage)
            pageButtons_.at(k)->setEnabled(true);
    }
    if (videos.size() > (kPagesPerGroup - 1) * kRowsPerPage)
        ui_->searchButtonNext->setEnabled(true);

    const int shown = qMin(int(videos.size()), kRowsPerPage);
    for (int i = 0; i < shown; ++i) {
        const Video *video = videos.at(i);
        // Each video goes in at row 0, and rowCounter_ counts down from ten without being reset
        // between calls; only dropSearch resets it. On page 2, the first video is numbered 20 with
        // sort key 'K', and the tenth is numbered 11 with key 'B' and ends up on top. The
        // single-letter key keeps text sorting in numeric order, whereas "10" would sort before
        // "9".
        resultsModel_->insertRow(0);

        const QModelIndex number = resultsModel_->index(0, 0);
        resultsModel_->setData(number, QString(QChar(QLatin1Char('A').unicode() + rowCounter_)),
                               Qt::UserRole);
        resultsModel_->setData(number,
                               QString::number(rowCounter_ + kRowsPerPage * (currentPage_ - 1)));
        --rowCounter_;

        const QModelIndex title = resultsModel_->index(0, 1);
        resultsModel_->setData(title, video->title());
        resultsModel_->setData(title, video->title(), Qt::UserRole);

        const QModelIndex duration = resultsModel_->index(0, 2);
        resultsModel_->setData(duration, durationText(video->duration()));
        // Seconds are stored as the sort key, so durations sort by length and not by their text.
        resultsModel_->setData(duration, video->duration(), Qt::UserRole);

        QPushButton *button = createDownloadButton();
        ui_->searchView->setIndexWidget(
            proxyModel_->mapFromSource(resultsModel_->index(0, kDownloadColumn)), button);
        button->setObjectName(QString::number(reinterpret_cast<quintptr>(video)));
        buttonVideos_.insert(button, video);
        // A video already in the download list gets its button in the "Downloading..." state when
        // the row is shown again.
        if (downloadManager_->containsVideo(video->title(), video->duration())) {
            button->setEnabled(false);
            button->setText(tr("Downloading..."));
            button->setStyleSheet(kAddedDownloadSheet);
        }

        qDebug() << i << ": " << video->title() << "   " << video->duration()
                 << "   id:" << video->id() << " webpage: " << video->webpage();
    }
}

void MainWindow::searchError(const QString &error)
{
    qDebug() << "Search error: " << error;
    // Rows already shown say more than a word about one entry that failed.
    if (resultsModel_->rowCount() > 0)
        return;
    ui_->noResultsLabel->setText(isChartText(fieldText()) ? tr("Chart not available")
                                                          : tr("Search failed"));
    ui_->noResultsLabel->show();
    // Setting the flag keeps a later empty searchFinished from swapping this text for "No results
    // found".
    failureShown_ = true;
}

void MainWindow::clearFailure()
{
    if (!failureShown_)
        return;
    failureShown_ = false;
    ui_->noResultsLabel->hide();
    // The default text is restored, ready for the next search that finds nothing.
    ui_->noResultsLabel->setText(tr("No results found"));
}

void MainWindow::nextSearchPage()
{
    auto *clicked = qobject_cast<QToolButton *>(sender());
    if (!clicked)
        return;
    replaceSearch();

    // The button's label is its page number, so clicking "7" in the group 6 to 10 requests page 7.
    const int page = clicked->text().toInt();
    currentPage_ = page;
    if (chartShown()) {
        qDebug() << "Current search page: " << page;
        search_->searchTop100(chartSkip(page));
        // Beyond page kChartPages, Next is turned off for the chart.
        if (page > kChartPages)
            ui_->searchButtonNext->setEnabled(false);
    } else {
        requestFeedPage(page);
    }

    for (QToolButton *button : std::as_const(pageButtons_))
        button->setStyleSheet(kPageSheet);
    clicked->setStyleSheet(kPressedPageSheet);

    clearResults();
}

void MainWindow::nextSearchResults()
{
    replaceSearch();

    // Moves to the next group. With buttons 1 to 5, page becomes 6, the buttons are relabelled 6
    // to 10, and the first of them is shown pressed.
    const int page = ui_->searchButton5->text().toInt() + 1;
    currentPage_ = page;
    const bool chart = chartShown();
    if (chart) {
        search_->searchTop100(chartSkip(page));
    } else {
        qDebug() << "current search page: " << page;
        requestFeedPage(page);
    }

    ui_->searchButtonPrev->setEnabled(true);
    ui_->searchButtonPrev->show();
    numberPageButtons(page);
    clearResults();

    if (chart)
        ui_->searchButtonNext->setEnabled(false);
}

void MainWindow::prevSearchResults()
{
    replaceSearch();

    // Goes back a whole group. From 6 to 10, page becomes 1, and Prev is hidden again because no
    // earlier group exists.
    const int page = ui_->searchButton1->text().toInt() - kPagesPerGroup;
    currentPage_ = page;
    if (chartShown())
        search_->searchTop100(chartSkip(page));
    else
        search_->runQuery(&searchCriteria_, kFeedBatch, feedStart(page));

    if (page == 1) {
        ui_->searchButtonPrev->setEnabled(false);
        ui_->searchButtonPrev->hide();
    }
    numberPageButtons(page);
    clearResults();

    ui_->searchButtonNext->setEnabled(true);
}

void MainWindow::downloadButtonClicked()
{
    // A download needs a target folder, so the user is asked first. Cancelling that dialog cancels
    // the download too.
    if (chosenDownloadsDirectory().isEmpty()) {
        chooseDownloadDirectory();
        if (chosenDownloadsDirectory().isEmpty())
            return;
    }

    auto *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    qDebug() << "Object name: " << button->objectName();

    // The results' Video records live as long as the process; the button's name only shows
    // which record it stands for.
    const Video *video = buttonVideos_.value(button);
    if (!video)
        return;
    // The manager receives its own duplicate of the record, not the one the results row points to.
    downloadManager_->add(video->duplicate());

    button->setText(tr("Downloading..."));
    button->setEnabled(false);
    button->setStyleSheet(kAddedDownloadSheet);
}

void MainWindow::downloadFinished(const QString &title)
{
    const QList<QStandardItem *> items =
        resultsModel_->findItems(title, Qt::MatchExactly, kTitleColumn);
    for (const QStandardItem *item : items) {
        const QModelIndex buttonIndex =
            proxyModel_->mapFromSource(resultsModel_->index(item->row(), kDownloadColumn));
        auto *button = qobject_cast<QPushButton *>(ui_->searchView->indexWidget(buttonIndex));
        if (!button) {
            qDebug() << "w = 0: " << item->index();
            continue;
        }
        button->setEnabled(true);
        button->setText(tr("Download"));
        button->setStyleSheet(QString());
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // A close event starts out accepted, so returning here lets the window close.
    if (!downloadManager_->hasUnfinished())
        return;
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, QStringLiteral("Tandrel"),
        QStringLiteral("All downloads in progress will be lost, do you want to continue?"),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::No) {
        event->ignore();
        return;
    }
    // What the running downloads fetched is lost, as the question says; a paused row's file
    // stays for the next start, as it would after a kill.
    for (DownloadItem *item : downloadManager_->items())
        item->discardIfRunning();
    downloadManager_->removeAllItems();
    event->accept();
}

QPushButton *MainWindow::createDownloadButton()
{
    auto *button = new QPushButton();
    button->setMinimumSize(kDownloadButtonSize);
    button->setMaximumSize(kDownloadButtonSize);
    connect(button, &QPushButton::clicked, this, &MainWindow::downloadButtonClicked);
    return button;
}

// Once the user types, the hint is cleared. From then on fieldText returns the typed text and
// chartShown is false, so paging goes to the feed.
void MainWindow::findTextChanged(const QString &text)
{
    Q_UNUSED(text)
    ui_->lineEdit->setInactiveText(QString());
}

void MainWindow::resetPageButtons()
{
    // Buttons are renumbered 1 to 5 and disabled until a result shows how many pages it holds.
    for (int k = 0; k < pageButtons_.size(); ++k) {
        QToolButton *button = pageButtons_.at(k);
        button->setStyleSheet(kPageSheet);
        button->setText(QString::number(k + 1));
        button->setEnabled(false);
    }
    ui_->searchButton1->setStyleSheet(kPressedPageSheet);
    ui_->searchButtonNext->setEnabled(false);
    clearResults();
}

void MainWindow::dropSearch()
{
    rowCounter_ = kRowsPerPage;
    // The old search is cancelled and disconnected, so any reply it still produces is ignored.
    search_->cancel();
    disconnect(search_, &YouTubeSearch::finished, this, &MainWindow::searchFinished);
    disconnect(search_, qOverload<const QString &>(&YouTubeSearch::error), this,
               &MainWindow::searchError);
}

void MainWindow::startSearch()
{
    // deleteLater rather than delete lets a search that is still inside one of its own signal
    // emissions finish before it is destroyed.
    search_->deleteLater();
    search_ = new YouTubeSearch();
    connect(search_, &YouTubeSearch::finished, this, &MainWindow::searchFinished);
    connect(search_, qOverload<const QString &>(&YouTubeSearch::error), this,
            &MainWindow::searchError);
}

void MainWindow::replaceSearch()
{
    dropSearch();
    startSearch();
}

QString MainWindow::fieldText() const
{
    const QString hint = ui_->lineEdit->inactiveText();
    // A non-empty hint takes precedence over the typed text. While the chart hint is shown, a
    // search counts as a chart search.
    return hint.isEmpty() ? ui_->lineEdit->innerEdit()->text() : hint;
}

// Paging stays on the chart while the field still shows its hint, whatever was searched.
bool MainWindow::chartShown() const
{
    return !ui_->lineEdit->inactiveText().isEmpty();
}

void MainWindow::requestFeedPage(int page)
{
    // From page 95 on, Next is disabled, and only that page's ten entries are asked for. For
    // example, page 95 asks for entries 941 to 950.
    if (page > kLastFullBatchPage) {
        ui_->searchButtonNext->setEnabled(false);
        search_->runQuery(&searchCriteria_, kRowsPerPage, feedStart(page));
    } else {
        search_->runQuery(&searchCriteria_, kFeedBatch, feedStart(page));
    }
}

void MainWindow::numberPageButtons(int firstPage)
{
    for (int k = 0; k < pageButtons_.size(); ++k) {
        pageButtons_.at(k)->setText(QString::number(firstPage + k));
        pageButtons_.at(k)->setStyleSheet(kPageSheet);
    }
    // The page jumped to is always the group's first, so that button is the one shown pressed.
    ui_->searchButton1->setStyleSheet(kPressedPageSheet);
}

void MainWindow::clearResults()
{
    clearFailure();
    // Removing rows takes their index widgets with them, so the stale button-to-video entries are
    // dropped on the next line.
    resultsModel_->removeRows(0, resultsModel_->rowCount());
    // The rows' buttons go with them.
    buttonVideos_.clear();
    // Redraws the emptied table immediately instead of waiting for the next paint event.
    ui_->searchView->repaint();
}
