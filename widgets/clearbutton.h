#pragma once

#include <QAbstractButton>

// The round button with a cross at the right of the search field; it shows only while
// the field holds text.
class ClearButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ClearButton)

public:
    explicit ClearButton(QWidget *parent = nullptr);

public slots:
    void textChanged(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
};
