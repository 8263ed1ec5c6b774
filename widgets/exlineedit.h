#pragma once

#include <QWidget>

class ClearButton;
class QLineEdit;
class QStyleOptionFrame;

// A line edit made of parts: it draws the frame itself and lays out a side widget at the
// left, a frameless inner QLineEdit that does the editing, and a clear button at the
// right. Keyboard, focus and input-method events go on to the inner edit.
class ExLineEdit : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExLineEdit)

public:
    explicit ExLineEdit(QWidget *parent = nullptr);

    // The widget must already be a child of the field; the next resize or setFont places it.
    void setSideWidget(QWidget *widget);
    QWidget *sideWidget() const;
    QLineEdit *innerEdit() const;

    // Hides QWidget::setFont on purpose: only the inner edit takes the font, the field
    // keeps its own.
    void setFont(const QFont &font);

    QSize sizeHint() const override;

signals:
    void textCleared();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    void initFrameOption(QStyleOptionFrame *option) const;

private slots:
    void clear();

private:
    void layoutParts();

    QWidget *sideWidget_ = nullptr;
    QLineEdit *innerEdit_ = nullptr;
    ClearButton *clearButton_ = nullptr;
};
