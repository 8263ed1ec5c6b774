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

#include <limits>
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
// A list up to this long is cleared row by row in one call, before the view hears of it; a
// longer one leaves the view at once, and its rows are stopped and deleted within the turns'
// budget.
constexpr qsizetype kClearedInOneCall = 200;
constexpr qint64 kWholeList = std::numeric_limits<qint64>::max();
const char kBaseDirectory[] = "/tmp/";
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
    // What is still due when the program ends is done before it does.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        endCleared(kWholeList);
        turnNs_ = 0;
        while (!arriving_.isEmpty())
            addItem(new DownloadItem(arriving_.takeFirst(), nullptr));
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
    // Videos whose rows were still to come leave with the list.
    const QList<Video *> arriving = std::exchange(arriving_, {});
    for (Video *video : arriving) {
        emit itemFinished(video->title());
        delete video;
    }
    const QList<DownloadItem *> items = items_;
    if (items.isEmpty())
        return;
    const bool inOneCall = items.size() <= kClearedInOneCall;
    if (inOneCall) {
        cleared_ += items;
        endCleared(kWholeList);
    }
    model_->beginRemoveRows(QModelIndex(), 0, int(items.size()) - 1);
    items_.clear();
    rows_.clear();
    model_->endRemoveRows();
    if (!inOneCall) {
        cleared_ += items;
        endCleared(kTurnBudgetNs);
    }
}

void DownloadManager::endCleared(qint64 budgetNs)
{
    QElapsedTimer clock;
    clock.start();
    while (!cleared_.isEmpty() && clock.nsecsElapsed() < budgetNs) {
        DownloadItem *item = cleared_.takeFirst();
        // A row already out of the list has no row to update.
        if (rowOf(item) == -1)
            disconnect(item, &DownloadItem::statusChanged, this, nullptr);
        item->stop();
        item->deleteLater();
        emit itemFinished(item->video()->title());
    }
    if (!cleared_.isEmpty())
        turn_.start();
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
    if (!arriving_.isEmpty() || turnNs_ >= kTurnBudgetNs) {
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
    if (!cleared_.isEmpty())
        endCleared(kTurnBudgetNs);
    const bool madeRows = turnNs_ > 0;
    turnNs_ = 0;
    QElapsedTimer clock;
    clock.start();
    while (!arriving_.isEmpty() && clock.nsecsElapsed() < kTurnBudgetNs)
        addItem(new DownloadItem(arriving_.takeFirst(), nullptr));
    turnNs_ = clock.nsecsElapsed();
    // The budget of a turn starts anew as long as rows come.
    if (!arriving_.isEmpty() || madeRows)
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
    if (height > view_->rowHeight(row))
        view_->setRowHeight(row, height);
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
    model_->beginRemoveRows(QModelIndex(), row, row);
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
    model_->beginInsertRows(QModelIndex(), row, row);
    items_.append(item);
    rows_.insert(item, row);
    model_->endInsertRows();

    view_->setIndexWidget(model_->index(row, 0), item);
    view_->setRowHeight(row, kRowHeight);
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

QString DownloadManager::formatTime(double seconds)
{
    if (seconds > kSecondsPerMinute)
        return tr("%n mins", "", qFloor(seconds / kSecondsPerMinute));
    return tr("%n secs", "", qFloor(seconds));
}
