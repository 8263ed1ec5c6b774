#include "downloadmanager.h"

#include "downloaditem.h"
#include "downloadmodel.h"
#include "edittableview.h"
#include "net/urlrules.h"
#include "site/video.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QtMath>

#include <algorithm>
#include <utility>

namespace {
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kGiB = 1024 * kMiB;
constexpr double kSecondsPerMinute = 60;
constexpr int kRowHeight = 32;
// What the rows may take of one turn of the event loop, made or cleared: the window answers
// within a frame or two while many rows come or go.
constexpr qint64 kTurnBudgetNs = 8 * 1000 * 1000;
// A list up to this long is cleared row by row in one call; a longer one leaves the view a
// slice a turn, and its rows are then stopped and deleted, all within the turns' budget.
constexpr qsizetype kClearedInOneCall = 200;
// The first slice of rows that leaves the view, before the time of one is known.
constexpr qint64 kFirstSlice = 100;
// A slice takes at least this share of a clear's rows: each one also costs the view a pass
// over all its rows, which a budget per row would let grow into thousands of slices.
constexpr qsizetype kMostSlices = 50;
const char kBaseDirectory[] = "/tmp/";

qint64 g_turnBudgetNs = kTurnBudgetNs;
} // namespace

DownloadManager::DownloadManager(EditTableView *view)
    : model_(new DownloadModel(this)), view_(view), baseDirectory_(QLatin1String(kBaseDirectory))
{
    if (!baseDirectory_.isEmpty())
        baseDirectory_ += QLatin1Char('/');

    view_->setShowGrid(false);
    view_->verticalHeader()->hide();
    view_->horizontalHeader()->hide();
    view_->setAlternatingRowColors(true);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setModel(model_);

    turn_.setSingleShot(true);
    turn_.setInterval(0);
    connect(&turn_, &QTimer::timeout, this, &DownloadManager::nextTurn);
    // The rows that leave are gone before the program ends, and rows still to come leave with
    // them: no download starts in a program that ends.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        turn_.stop();
        endAllLeaving();
        dropArriving();
    });
}

DownloadManager::~DownloadManager()
{
    qDeleteAll(arriving_);
    delete model_;
}

void DownloadManager::add(Video *video)
{
    connect(video, &Video::gotStreamUrl, this, &DownloadManager::gotUrl);
    connect(video, &Video::errorStreamUrl, this, &DownloadManager::errorUrl);
    video->resolveStreamUrl();
}

void DownloadManager::removeAllItems()
{
    dropArriving();
    if (items_.isEmpty())
        return;
    // The rows leave the list at once, and a row out of the list has no row to update; rows
    // made from here on come below them.
    for (DownloadItem *item : std::as_const(items_))
        disconnect(item, &DownloadItem::statusChanged, this, nullptr);
    leaving_ += std::exchange(items_, {});
    rows_.clear();
    leastSlice_ = std::max<qsizetype>(1, leaving_.size() / kMostSlices);
    if (leaving_.size() + cleared_.size() <= kClearedInOneCall)
        endAllLeaving();
    else
        turn_.start();
}

void DownloadManager::dropArriving()
{
    const QList<Video *> arriving = std::exchange(arriving_, {});
    for (Video *video : arriving) {
        emit itemFinished(video->title());
        delete video;
    }
}

void DownloadManager::endRow(DownloadItem *item, bool deleteNow)
{
    item->stop();
    const QString title = item->video()->title();
    if (deleteNow)
        delete item;
    else
        item->deleteLater();
    emit itemFinished(title);
}

void DownloadManager::endAllLeaving()
{
    const QList<DownloadItem *> cleared = std::exchange(cleared_, {});
    for (DownloadItem *item : cleared)
        endRow(item, false);
    if (leaving_.isEmpty())
        return;
    for (DownloadItem *item : std::as_const(leaving_))
        endRow(item, false);
    model_->beginRemoveRows(QModelIndex(), 0, int(leaving_.size()) - 1);
    leaving_.clear();
    model_->endRemoveRows();
}

void DownloadManager::leaveView(qint64 budgetNs)
{
    if (leaving_.isEmpty())
        return;
    const qsizetype count = std::clamp<qsizetype>(
        std::max<qint64>(viewNsPerRow_ > 0 ? budgetNs / viewNsPerRow_ : kFirstSlice, leastSlice_),
        1, leaving_.size());
    QElapsedTimer clock;
    clock.start();
    model_->beginRemoveRows(QModelIndex(), 0, int(count) - 1);
    cleared_ += leaving_.first(count);
    leaving_.remove(0, count);
    model_->endRemoveRows();
    viewNsPerRow_ = std::max<qint64>(1, clock.nsecsElapsed() / count);
}

void DownloadManager::endCleared(qint64 budgetNs)
{
    QElapsedTimer clock;
    clock.start();
    // No code of the rows runs in a turn of the manager's own: they are deleted at once, and
    // their deletion counts in the budget.
    while (!cleared_.isEmpty()) {
        endRow(cleared_.takeFirst(), true);
        if (clock.nsecsElapsed() >= budgetNs)
            break;
    }
}

void DownloadManager::gotUrl(const QUrl &url)
{
    qDebug() << "Got url: " << UrlRules::forLog(url);
    auto *video = qobject_cast<Video *>(sender());
    if (!video)
        return;
    // The row owns the video from here on: no later signal of it may make a second row.
    disconnect(video, nullptr, this, nullptr);
    makeRow(video);
}

void DownloadManager::makeRow(Video *video)
{
    if (!arriving_.isEmpty() || turnNs_ >= g_turnBudgetNs) {
        arriving_.append(video);
    } else {
        QElapsedTimer clock;
        clock.start();
        addItem(new DownloadItem(video, nullptr));
        turnNs_ += clock.nsecsElapsed();
    }
    turn_.start();
}

void DownloadManager::nextTurn()
{
    turnNs_ = 0;
    if (leaving_.isEmpty() && cleared_.isEmpty() && arriving_.isEmpty())
        return;
    QElapsedTimer clock;
    clock.start();
    if (!leaving_.isEmpty())
        leaveView(g_turnBudgetNs);
    else
        endCleared(g_turnBudgetNs);
    // What the leaving rows left of the turn; the rows still come at one a turn.
    while (!arriving_.isEmpty()) {
        addItem(new DownloadItem(arriving_.takeFirst(), nullptr));
        if (clock.nsecsElapsed() >= g_turnBudgetNs)
            break;
    }
    // The rows made in this turn count against rows made later in it; the next turn starts
    // anew.
    turnNs_ = clock.nsecsElapsed();
    turn_.start();
}

void DownloadManager::errorUrl(const QString &message)
{
    qDebug() << "ERROR: " << message;
    // A failed request is followed by the next variant; only the end of the resolution
    // means that no row will come.
    auto *video = qobject_cast<Video *>(sender());
    if (video && !video->isResolving())
        emit resolveFailed(video->title());
}

int DownloadManager::rowOf(const DownloadItem *item) const
{
    return rows_.value(item, -1);
}

DownloadItem *DownloadManager::shownAt(int viewRow) const
{
    const int leaving = int(leaving_.size());
    return viewRow < leaving ? leaving_.at(viewRow) : items_.at(viewRow - leaving);
}

void DownloadManager::updateRow(DownloadItem *item)
{
    const int row = rowOf(item);
    if (row == -1) {
        qDebug() << "-1==row";
        return;
    }
    // Heights only grow, and every write of a row comes here: the view hears of a height
    // only when it changes.
    const int height = item->minimumSizeHint().height();
    if (height > view_->rowHeight(viewRowOf(row)))
        view_->setRowHeight(viewRowOf(row), height);
    if (item->isFinished())
        emit itemFinished(item->video()->title());
}

void DownloadManager::updateRow()
{
    if (auto *item = qobject_cast<DownloadItem *>(sender()))
        updateRow(item);
}

void DownloadManager::removeItem()
{
    auto *item = qobject_cast<DownloadItem *>(sender());
    if (!item)
        return;
    qDebug() << "remove item: " << item->name();
    const int row = rowOf(item);
    if (row == -1)
        return;
    item->stop();
    model_->beginRemoveRows(QModelIndex(), viewRowOf(row), viewRowOf(row));
    items_.removeAt(row);
    rows_.remove(item);
    for (int later = row; later < items_.size(); ++later)
        rows_.insert(items_.at(later), later);
    model_->endRemoveRows();
    item->deleteLater();
    emit itemFinished(item->video()->title());
}

void DownloadManager::switchItemState()
{
    auto *item = qobject_cast<DownloadItem *>(sender());
    if (!item)
        return;
    if (item->isRunning())
        item->stop();
    else
        item->start();
}

void DownloadManager::addItem(DownloadItem *item)
{
    // Every write of a row reports here, so the connection names the row: finding the
    // sender would walk the connections of every row in the list.
    connect(item, &DownloadItem::statusChanged, this, [this, item] { updateRow(item); });
    connect(item, &DownloadItem::itemRemoved, this, &DownloadManager::removeItem);
    connect(item, &DownloadItem::itemStateSwitched, this, &DownloadManager::switchItemState);

    const int row = int(items_.size());
    const int viewRow = viewRowOf(row);
    model_->beginInsertRows(QModelIndex(), viewRow, viewRow);
    items_.append(item);
    rows_.insert(item, row);
    model_->endInsertRows();

    // The view shows a new index widget where it stands before it places it: a row born at
    // the top left would have every row in view painted again for each one added.
    const QModelIndex index = model_->index(viewRow, 0);
    item->setGeometry(view_->visualRect(index));
    view_->setIndexWidget(index, item);
    view_->setRowHeight(viewRow, kRowHeight);
    updateRow(item);
    item->start();
}

bool DownloadManager::containsVideo(const QString &title, int duration) const
{
    for (const DownloadItem *item : items_) {
        const Video *video = item->video();
        if (video->title() == title && video->duration() == duration)
            return true;
    }
    for (const Video *video : arriving_) {
        if (video->title() == title && video->duration() == duration)
            return true;
    }
    return false;
}

bool DownloadManager::hasUnfinished() const
{
    if (!arriving_.isEmpty())
        return true;
    for (const DownloadItem *item : items_) {
        if (!item->isFinished())
            return true;
    }
    return false;
}

int DownloadManager::activeItems() const
{
    int count = 0;
    for (const DownloadItem *item : items_) {
        if (item->stopButtonEnabled())
            ++count;
    }
    return count;
}

QString DownloadManager::formatSize(qint64 bytes)
{
    double size = bytes;
    QString unit;
    if (bytes < kKiB) {
        unit = tr("bytes");
    } else if (bytes < kMiB) {
        size /= kKiB;
        unit = tr("kB");
    } else if (bytes < kGiB) {
        size /= kMiB;
        unit = tr("MB");
    } else {
        size /= kGiB;
        unit = tr("GB");
    }
    return QStringLiteral("%1 %2").arg(QString::number(size, 'f', 1), unit);
}

void DownloadManager::setTurnBudgetForTesting(qint64 nsecs)
{
    g_turnBudgetNs = nsecs > 0 ? nsecs : kTurnBudgetNs;
}

QString DownloadManager::formatTime(double seconds)
{
    if (seconds > kSecondsPerMinute)
        return tr("%n mins", "", qFloor(seconds / kSecondsPerMinute));
    return tr("%n secs", "", qFloor(seconds));
}
