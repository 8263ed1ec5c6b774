#pragma once

#include <QAbstractButton>

class QMenu;

// The magnifying glass at the left of the search field. It can drop down a menu when
// one is set; without one it only shows its pressed look.
class SearchButton final : public QAbstractButton
{
    Q_DISABLE_COPY_MOVE(SearchButton)

public:
    explicit SearchButton(QWidget *parent = nullptr);

    QMenu *menu() const { return menu_; }
    void setMenu(QMenu *menu) { menu_ = menu; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QMenu *menu_ = nullptr;
};
