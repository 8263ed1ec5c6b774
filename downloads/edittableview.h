#pragma once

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

public slots:
    void removeSelected();
    void removeAll();

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
