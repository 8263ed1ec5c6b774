#include "downloadmodel.h"

#include "downloaditem.h"
#include "downloadmanager.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

DownloadModel::DownloadModel(DownloadManager *manager, QObject *parent)
    : QAbstractListModel(parent), manager_(manager)
{ }

int DownloadModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : manager_->shownRows();
}

QVariant DownloadModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::ToolTipRole || index.row() < 0 || index.row() >= rowCount())
        return QVariant();
    const DownloadItem *item = manager_->shownAt(index.row());
    if (item->isFinished())
        return QVariant();
    return item->infoText();
}

QMimeData *DownloadModel::mimeData(const QModelIndexList &indexes) const
{
    auto *mimeData = new QMimeData;
    QList<QUrl> urls;
    for (const QModelIndex &index : indexes) {
        if (!index.isValid() || index.row() >= rowCount())
            continue;
        const DownloadItem *item = manager_->shownAt(index.row());
        urls.append(QUrl::fromLocalFile(QFileInfo(item->temporaryFileName()).absoluteFilePath()));
    }
    mimeData->setUrls(urls);
    return mimeData;
}

// Rows leave the list only through the manager, so that every row is stopped and
// reported on its way out: this answers the view's Delete, which therefore only moves the
// selection, and nothing else calls it.
bool DownloadModel::removeRows(int row, int count, const QModelIndex &parent)
{
    Q_UNUSED(row)
    Q_UNUSED(count)
    return !parent.isValid();
}

Qt::ItemFlags DownloadModel::flags(const QModelIndex &index) const
{
    if (index.row() < 0 || index.row() >= rowCount(index.parent()))
        return Qt::NoItemFlags;
    Qt::ItemFlags itemFlags = QAbstractListModel::flags(index);
    if (manager_->shownAt(index.row())->isFinished())
        itemFlags |= Qt::ItemIsDragEnabled;
    return itemFlags;
}
