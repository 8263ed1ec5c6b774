#pragma once

#include <QList>
#include <QPointer>
#include <QTableView>

class QKeyEvent;

// The table of the download list: the selected rows can be removed through the model,
// with the Delete key or by the slots.
class EditTableView : public QTableView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EditTableView)

public:
    explicit EditTableView(QWidget *parent = nullptr);
    ~EditTableView() override;

    // Repaints the viewport only when the rows in view moved: rows added below it change
    // nothing there, and a list that grows by a row a turn would repaint every row in view
    // each turn.
    void doItemsLayout() override;

public slots:
    void removeSelected();
    void removeAll();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // The index widgets take their places only in view: Qt's own view places and shows every
    // one of them, in view or not, at each layout, and then counts them all at each paint.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void updateEditorGeometries() override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // Where the rows and columns in view lie, which is all the viewport paints of its own:
    // the rows are widgets that paint themselves, and the model gives no text.
    QList<int> geometryInView() const;

    QList<int> painted_; // geometryInView() at the last layout
    QList<QPointer<QWidget>> placed_; // the index widgets in view at the last placing
    QList<QPointer<QWidget>> arrived_; // index widgets shown since, in view or not
    bool placing_ = false;
};
