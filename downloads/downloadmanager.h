#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

class DownloadItem;
class DownloadModel;
class EditTableView;
class Video;

// The owner of the download list. The size and time texts need no manager object.
class DownloadManager : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadManager)

public:
    explicit DownloadManager(EditTableView *view);
    ~DownloadManager() override;

    void addItem(DownloadItem *item);
    bool containsVideo(const QString &title, int duration) const;
    bool hasUnfinished() const;

    // The rows, in row order.
    const QList<DownloadItem *> &items() const { return items_; }
    DownloadModel *model() const { return model_; }
    // The number of rows whose pause, resume or open button can be pressed.
    int activeItems() const;
    // Kept as part of the manager's interface from its first design; nothing reads it (the
    // rows keep their files in DownloadItem::temporaryDirectory()).
    QString baseDirectory() const { return baseDirectory_; }

    static QString formatSize(qint64 bytes);
    static QString formatTime(double seconds);
    // What the rows may take of one turn of the event loop, made or cleared; 0 restores the
    // program's own. A turn makes or clears at least one row whatever it is.
    static void setTurnBudgetForTesting(qint64 nsecs);

signals:
    void itemFinished(const QString &title);
    // The stream of a video handed to add() could not be found, and no further attempt
    // is under way: no row will come of it.
    void resolveFailed(const QString &title);

public slots:
    void add(Video *video);
    void removeAllItems();
    void gotUrl(const QUrl &url);
    void errorUrl(const QString &message);
    void updateRow(DownloadItem *item);
    void updateRow();
    void removeItem();
    void switchItemState();

private:
    friend class DownloadModel;

    // The position of `item` in the list, -1 when the list does not hold it.
    int rowOf(const DownloadItem *item) const;
    // The view shows the rows that are leaving above the list's own.
    int viewRowOf(int row) const { return int(leaving_.size()) + row; }
    int shownRows() const { return int(leaving_.size() + items_.size()); }
    DownloadItem *shownAt(int viewRow) const;
    // Makes the row of a resolved video now, or in a later turn of the event loop when this
    // turn has made rows enough: answers that come together would otherwise hold the window
    // for as long as all their rows take.
    void makeRow(Video *video);
    void nextTurn();
    // Stops and deletes a row out of the list and reports it.
    void endRow(DownloadItem *item, bool deleteNow);
    // Ends every row that leaves, in row order, and takes the leaving rows out of the view.
    void endAllLeaving();
    // Takes as many leaving rows out of the view, from the top, as `budgetNs` has room for:
    // one slice as large as the last one's time allows.
    void leaveView(qint64 budgetNs);
    // Ends the rows out of the view, in row order, for `budgetNs`: one at least.
    void endCleared(qint64 budgetNs);
    // Videos whose rows were still to come leave as the rows of the list do.
    void dropArriving();

    DownloadModel *model_ = nullptr;
    QList<DownloadItem *> items_;
    EditTableView *view_ = nullptr;
    QString baseDirectory_;
    // Every row's number, since each write of a row asks for it.
    QHash<const DownloadItem *, int> rows_;
    QList<Video *> arriving_; // resolved videos whose rows are still to be made, in order
    // Rows a clear took out of the list, still at the top of the view: a view that lets go of
    // thousands of index widgets at once holds the window for as long.
    QList<DownloadItem *> leaving_;
    qint64 viewNsPerRow_ = 0; // what a leaving row took the view in the last slice
    qsizetype leastSlice_ = 1;
    QList<DownloadItem *> cleared_; // rows out of the view whose stop and deletion are due
    QTimer turn_; // the next turn of the event loop
    qint64 turnNs_ = 0; // spent on rows in this turn
};
