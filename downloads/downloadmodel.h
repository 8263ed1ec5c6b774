#pragma once

#include <QAbstractListModel>

class DownloadManager;

// Presents the manager's rows to the list view. Each row is its own widget, so the model
// gives no text, only the status of an unfinished row as its tooltip.
class DownloadModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadModel)

public:
    DownloadModel(DownloadManager *manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    friend class DownloadManager;

    DownloadManager *manager_;
};
