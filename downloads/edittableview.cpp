#include "edittableview.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QSet>
#include <QStyledItemDelegate>

#include <algorithm>
#include <functional>

namespace {

// The index widgets are their owner's, who deletes them as it takes their rows out: a list of
// thousands cleared at once is then deleted over several turns of the event loop, not in one.
// The view hides a widget whose row goes, as ever.
class KeepingDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void destroyEditor(QWidget *editor, const QModelIndex &index) const override
    {
        Q_UNUSED(editor);
        Q_UNUSED(index);
    }
};

} // namespace

EditTableView::EditTableView(QWidget *parent) : QTableView(parent)
{
    setItemDelegate(new KeepingDelegate(this));
}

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

void EditTableView::doItemsLayout()
{
    // As the table view's own, whose full repaint follows only a change in view.
    updateGeometries();
    if (!verticalHeader()->updatesEnabled())
        verticalHeader()->setUpdatesEnabled(true);
    QList<int> geometry = geometryInView();
    if (geometry != painted_)
        viewport()->update();
    painted_ = std::move(geometry);
}

QList<int> EditTableView::geometryInView() const
{
    QList<int> geometry {verticalOffset(), horizontalOffset(), viewport()->width(),
                         viewport()->height()};
    if (!model())
        return geometry;
    const int rows = model()->rowCount(rootIndex());
    const int firstRow = rowAt(0);
    for (int row = firstRow; row >= 0 && row < rows; ++row) {
        const int y = rowViewportPosition(row);
        if (y >= viewport()->height())
            break;
        geometry << row << y << rowHeight(row) << int(isRowHidden(row));
    }
    geometry << -1;
    const int columns = model()->columnCount(rootIndex());
    for (int column = columnAt(0); column >= 0 && column < columns; ++column) {
        const int x = columnViewportPosition(column);
        if (x >= viewport()->width())
            break;
        geometry << column << x << columnWidth(column);
    }
    return geometry;
}

bool EditTableView::eventFilter(QObject *watched, QEvent *event)
{
    // Only index widgets have the view as their filter; a new one shows itself wherever it
    // is, so the next placing hides it unless it is in view.
    if (event->type() == QEvent::Show && !placing_) {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (widget && widget->parentWidget() == viewport())
            arrived_.append(widget);
    }
    return QTableView::eventFilter(watched, event);
}

void EditTableView::updateEditorGeometries()
{
    if (!model())
        return;
    // A posted layout places the widgets itself once it has run.
    executeDelayedItemsLayout();

    placing_ = true;
    QList<QPointer<QWidget>> placed;
    const int rowCount = model()->rowCount(rootIndex());
    const int columnCount = model()->columnCount(rootIndex());
    const int firstRow = rowAt(0);
    const int firstColumn = columnAt(0);
    if (firstRow >= 0 && firstColumn >= 0) {
        const int lastRow = rowAt(viewport()->height() - 1);
        const int lastColumn = columnAt(viewport()->width() - 1);
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        for (int row = firstRow; row <= (lastRow < 0 ? rowCount - 1 : lastRow); ++row) {
            for (int column = firstColumn;
                 column <= (lastColumn < 0 ? columnCount - 1 : lastColumn); ++column) {
                const QModelIndex index = model()->index(row, column, rootIndex());
                QWidget *widget = indexWidget(index);
                if (!widget)
                    continue;
                option.rect = visualRect(index);
                if (!option.rect.isValid())
                    continue;
                widget->show();
                if (QAbstractItemDelegate *delegate = itemDelegateForIndex(index))
                    delegate->updateEditorGeometry(widget, option, index);
                placed.append(widget);
            }
        }
    }

    QSet<QWidget *> inView;
    for (const QPointer<QWidget> &widget : std::as_const(placed))
        inView.insert(widget);
    const QList<QPointer<QWidget>> earlier = placed_ + arrived_;
    for (const QPointer<QWidget> &widget : earlier) {
        if (widget && !inView.contains(widget) && widget->parentWidget() == viewport())
            widget->hide();
    }
    placed_ = placed;
    arrived_.clear();
    placing_ = false;
}

// The viewport moves its widgets along; those that come into view need their place, and
// those that leave it are hidden.
void EditTableView::scrollContentsBy(int dx, int dy)
{
    QTableView::scrollContentsBy(dx, dy);
    updateEditorGeometries();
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
