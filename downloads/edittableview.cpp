#include "edittableview.h"

#include <QKeyEvent>

#include <algorithm>
#include <functional>

EditTableView::EditTableView(QWidget *parent) : QTableView(parent) { }

EditTableView::~EditTableView() = default;

void EditTableView::keyPressEvent(QKeyEvent *event)
{
    if (model() && event->key() == Qt::Key_Delete) {
        removeSelected();
        event->setAccepted(true);
        return;
    }
    QTableView::keyPressEvent(event);
}

void EditTableView::removeSelected()
{
    if (!model() || !selectionModel() || !selectionModel()->hasSelection())
        return;

    const QModelIndexList selected = selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;

    const int firstRow = selected.first().row();
    // From the bottom up, so that every row number still names the row that was selected,
    // whatever order the selection lists them in.
    QList<int> rows;
    rows.reserve(selected.size());
    for (const QModelIndex &index : selected)
        rows.append(index.row());
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : std::as_const(rows))
        model()->removeRow(row, rootIndex());

    QModelIndex next = model()->index(firstRow, 0, rootIndex());
    if (!next.isValid())
        next = model()->index(firstRow - 1, 0, rootIndex());
    selectionModel()->select(next,
                             QItemSelectionModel::Select | QItemSelectionModel::Current
                                 | QItemSelectionModel::Rows);
    // Through the selection model: the view's own setCurrentIndex would narrow the row
    // selection down to the current cell.
    selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
}

void EditTableView::removeAll()
{
    if (model())
        model()->removeRows(0, model()->rowCount(rootIndex()), rootIndex());
}
