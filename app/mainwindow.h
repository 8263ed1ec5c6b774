#pragma once

#include "site/searchcriteria.h"

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QVector>

class DownloadManager;
class QAbstractButton;
class QCloseEvent;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QToolButton;
class Ui_MainWindow;
class Video;
class YouTubeSearch;

// The one window of the program: the search field, the results table with its page
// buttons, and the download list.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void findButtonClicked();
    void performSearch(const QString &text);
    void searchFinished(int count);
    void searchError(const QString &error);
    void nextSearchPage();
    void nextSearchResults();
    void prevSearchResults();
    void downloadButtonClicked();
    void chooseDownloadDirectory();
    void openDownloadDirectory();
    void downloadFinished(const QString &title);
    void findTextChanged(const QString &text);

private:
    QPushButton *createDownloadButton();
    void resetPageButtons();
    void dropSearch();
    void startSearch();
    void replaceSearch();
    QString fieldText() const;
    bool chartShown() const;
    void requestFeedPage(int page);
    void numberPageButtons(int firstPage);
    void clearResults();
    void clearFailure();

    Ui_MainWindow *ui_;
    YouTubeSearch *search_ = nullptr;
    SearchCriteria searchCriteria_;
    QSortFilterProxyModel *proxyModel_ = nullptr;
    QStandardItemModel *resultsModel_ = nullptr;
    int currentPage_ = 1;
    QVector<QToolButton *> pageButtons_;
    DownloadManager *downloadManager_ = nullptr;
    int rowCounter_ = 10;
    // The record each results row's download button adds to the download list.
    QHash<const QAbstractButton *, const Video *> buttonVideos_;
    // noResultsLabel names a failure of the current search instead of "No results found".
    bool failureShown_ = false;
};
