#include "downloads/edittableview.h"

#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QStandardItemModel>
#include <QtTest>

namespace {

// Records the key presses that travel on from the view to its parent.
class KeyRecorder final : public QWidget
{
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override { keys.append(event->key()); }
};

QStandardItemModel *numberedModel(int rows, QObject *parent)
{
    auto *model = new QStandardItemModel(0, 2, parent);
    for (int row = 0; row < rows; ++row) {
        model->appendRow({new QStandardItem(QStringLiteral("row %1").arg(row)),
                          new QStandardItem(QString::number(row))});
    }
    return model;
}

QStringList rowTexts(const QAbstractItemModel *model)
{
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, 0).data().toString());
    return texts;
}

void selectRow(EditTableView *view, int row)
{
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

} // namespace

class TstEditTableView : public QObject
{
    Q_OBJECT

private slots:
    void deleteWithTheFormsSettingsChangesNothing();
    void deleteRemovesTheSelectedRowsFromTheBottomUp_data();
    void deleteRemovesTheSelectedRowsFromTheBottomUp();
    void deleteWithoutModelReachesTheTableView();
    void removeSelectedWithoutSelectionDoesNothing();
    void removeAll();
    void indexWidgetsTakeTheirPlacesInView();
};

void TstEditTableView::deleteWithTheFormsSettingsChangesNothing()
{
    KeyRecorder parent;
    parent.resize(400, 300);
    auto *view = new EditTableView(&parent);
    view->setGeometry(0, 0, 400, 300);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    QStandardItemModel *model = numberedModel(4, &parent);
    view->setModel(model);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    // A click cannot select a row in this mode.
    const QRect cell = view->visualRect(model->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY(!view->selectionModel()->hasSelection());

    view->setFocus();
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(rowTexts(model), QStringList({"row 0", "row 1", "row 2", "row 3"}));
    QVERIFY(parent.keys.isEmpty());

    // Other keys still go to the table view, which passes what it does not use on.
    QTest::keyClick(view, Qt::Key_F5);
    QCOMPARE(parent.keys, QList<int>({Qt::Key_F5}));
}

void TstEditTableView::deleteRemovesTheSelectedRowsFromTheBottomUp_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QList<int>>("removedOrder");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<int>("current");

    QTest::newRow("rows 2 and 5 of 7")
        << 7 << QList<int> {2, 5} << QList<int> {5, 2}
        << QStringList {"row 0", "row 1", "row 3", "row 4", "row 6"} << 2;
    // The selection lists row 5 first: removing from the bottom still takes rows 5 and 2.
    QTest::newRow("rows selected 5 then 2")
        << 7 << QList<int> {5, 2} << QList<int> {5, 2}
        << QStringList {"row 0", "row 1", "row 3", "row 4", "row 6"} << 4;
    QTest::newRow("row 2 was the last row")
        << 3 << QList<int> {2} << QList<int> {2} << QStringList {"row 0", "row 1"} << 1;
    QTest::newRow("rows 2 and 5, 5 the last")
        << 6 << QList<int> {2, 5} << QList<int> {5, 2}
        << QStringList {"row 0", "row 1", "row 3", "row 4"} << 2;
}

void TstEditTableView::deleteRemovesTheSelectedRowsFromTheBottomUp()
{
    QFETCH(int, rows);
    QFETCH(QList<int>, selected);
    QFETCH(QList<int>, removedOrder);
    QFETCH(QStringList, remaining);
    QFETCH(int, current);

    EditTableView view;
    QStandardItemModel *model = numberedModel(rows, &view);
    view.setModel(model);
    for (int row : selected)
        selectRow(&view, row);
    QCOMPARE(view.selectionModel()->selectedRows().first().row(), selected.first());

    QList<int> removed;
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [&removed](const QModelIndex &, int first, int last) {
                QCOMPARE(first, last);
                removed.append(first);
            });

    QTest::keyClick(&view, Qt::Key_Delete);

    QCOMPARE(removed, removedOrder);
    QCOMPARE(rowTexts(model), remaining);
    QCOMPARE(view.currentIndex().row(), current);
    QCOMPARE(view.currentIndex().column(), 0);
    const QModelIndexList now = view.selectionModel()->selectedRows();
    QCOMPARE(now.size(), 1);
    QCOMPARE(now.first().row(), current);
}

void TstEditTableView::deleteWithoutModelReachesTheTableView()
{
    KeyRecorder parent;
    auto *view = new EditTableView(&parent);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Delete);
    QCOMPARE(parent.keys, QList<int>({Qt::Key_Delete}));
}

void TstEditTableView::removeSelectedWithoutSelectionDoesNothing()
{
    EditTableView view;
    view.removeSelected(); // no model
    QStandardItemModel *model = numberedModel(3, &view);
    view.setModel(model);
    view.setCurrentIndex(QModelIndex());
    view.selectionModel()->clearSelection();
    view.removeSelected();
    QCOMPARE(model->rowCount(), 3);
}

void TstEditTableView::removeAll()
{
    EditTableView view;
    view.removeAll(); // no model: nothing to do
    QStandardItemModel *model = numberedModel(5, &view);
    view.setModel(model);
    view.removeAll();
    QCOMPARE(model->rowCount(), 0);
}

// Every index widget of a row in view stands on its cell, and no other one is shown: a list
// of thousands of rows places a screenful at each layout, whatever scrolls, grows or shrinks.
void TstEditTableView::indexWidgetsTakeTheirPlacesInView()
{
    EditTableView view;
    view.resize(300, 200);
    QStandardItemModel *model = numberedModel(40, &view);
    view.setModel(model);
    for (int row = 0; row < 30; ++row)
        view.setIndexWidget(model->index(row, 0), new QLabel(QString::number(row)));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const auto widgetAt = [&](int row) { return view.indexWidget(model->index(row, 0)); };
    const auto inView = [&](int row) {
        return view.visualRect(model->index(row, 0)).intersects(view.viewport()->rect());
    };
    // Each widget is shown exactly when its row is in view, and then on its cell.
    const auto placedRight = [&] {
        for (int row = 0; row < model->rowCount(); ++row) {
            QWidget *widget = widgetAt(row);
            if (!widget)
                continue;
            if (widget->isVisible() != inView(row))
                return false;
            if (widget->isVisible() && widget->geometry() != view.visualRect(model->index(row, 0)))
                return false;
        }
        return true;
    };
    QTRY_VERIFY(placedRight());
    QVERIFY(inView(0));
    QVERIFY(!inView(29));

    // A widget given to a row out of view stays hidden; one in view is shown at once.
    view.setIndexWidget(model->index(35, 0), new QLabel(QStringLiteral("late")));
    view.setIndexWidget(model->index(1, 1), new QLabel(QStringLiteral("beside")));
    QTRY_VERIFY(placedRight());
    QVERIFY(view.indexWidget(model->index(1, 1))->isVisible());
    QVERIFY(!widgetAt(35)->isVisible());

    view.scrollToBottom();
    QTRY_VERIFY(placedRight());
    QVERIFY(widgetAt(35)->isVisible());
    QVERIFY(!widgetAt(0)->isVisible());

    view.scrollToTop();
    QTRY_VERIFY(placedRight());
    const QWidget *second = widgetAt(1);
    model->removeRow(0);
    QTRY_VERIFY(placedRight());
    QCOMPARE(widgetAt(0), second);

    // Taller rows push the lower rows out of view.
    view.verticalHeader()->setDefaultSectionSize(90);
    for (int row = 0; row < model->rowCount(); ++row)
        view.setRowHeight(row, 90);
    QTRY_VERIFY(placedRight());
    QVERIFY(!widgetAt(5)->isVisible());
}

TANDREL_TEST_MAIN(TstEditTableView)
#include "tst_edittableview.moc"
