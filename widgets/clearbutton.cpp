/*
 * Paints the clear button as a filled circle with a cross drawn across it in the palette's Base
 * colour. The circle is Dark while pressed and Mid otherwise, and textChanged shows the button
 * only while the given text is non-empty.
 */
#include "clearbutton.h"

#include <QPainter>

ClearButton::ClearButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::ArrowCursor);
    setToolTip(tr("Clear"));
    setVisible(false);
    setFocusPolicy(Qt::NoFocus);
}

void ClearButton::textChanged(const QString &text)
{
    setVisible(!text.isEmpty());
}

void ClearButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const int w = width();
    const int h = height();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QColor color = palette().color(isDown() ? QPalette::Dark : QPalette::Mid);
    painter.setBrush(QBrush(color, Qt::SolidPattern));
    painter.setPen(color);
    // The circle is sized from the width alone, which works because the field lays the button out
    // as an h×h square. For w=20: offset=5, diameter=10 and inset=8, so the cross runs from 8 to
    // 12 inside the circle.
    const int offset = static_cast<int>(w / 3.5);
    const int diameter = w - 2 * offset;
    painter.drawEllipse(offset, offset, diameter, diameter);

    painter.setPen(
        QPen(palette().color(QPalette::Base), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const int inset = static_cast<int>(offset * 1.6);
    painter.drawLine(inset, inset, w - inset, h - inset);
    painter.drawLine(inset, h - inset, w - inset, inset);
}
