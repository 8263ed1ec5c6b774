/*
 * Paints a magnifying glass whose ring, handle and pen width all scale with the button's height,
 * plus a small grey triangle when a menu is set. A left press with a menu opens that menu just
 * under the parent's bottom-left corner, shifted right by half the button's height. It then lets
 * QAbstractButton handle the press as usual.
 */
#include "searchbutton.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

SearchButton::SearchButton(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("SearchButton"));
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

void SearchButton::mousePressEvent(QMouseEvent *event)
{
    if (menu_ && event->button() == Qt::LeftButton) {
        if (QWidget *parent = parentWidget()) {
            QPoint position = parent->mapToGlobal(QPoint(0, parent->height()));
            position.rx() += height() / 2;
            // exec blocks in its own event loop until the menu closes, so the base press handling
            // below runs only afterwards.
            menu_->exec(position);
            event->accept();
        }
    }
    QAbstractButton::mousePressEvent(event);
}

void SearchButton::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const int h = height();
    const int w = width();
    // For h=22: left=4, top=6 and diameter=8. The diameter rounds h/5 down before doubling.
    const int left = static_cast<int>(h / 5.5);
    const int top = static_cast<int>(h / 3.5);
    const int diameter = (h / 5) * 2;
    const QRectF glass(left, top, diameter, diameter);

    QPainterPath path;
    path.addEllipse(glass);
    // Qt counts angles counterclockwise with y pointing down, so 315 degrees is the ring's
    // lower-right point. The handle runs h/6 right and down from there, and its x is kept at w-2
    // or less.
    path.arcMoveTo(glass, 315);
    const QPointF start = path.currentPosition();
    path.lineTo(qMin(w - 2, static_cast<int>(start.x()) + h / 6), start.y() + h / 6);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(
        QPen(palette().color(QPalette::Mid), h / 10, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);

    if (menu_) {
        QPainterPath arrow;
        // A point slightly above the handle's start anchors a 4-pixel-wide, downward-pointing
        // triangle. It is drawn without antialiasing so its few pixels stay sharp.
        arrow.arcMoveTo(glass, 320);
        const QPointF corner = arrow.currentPosition() + QPointF(3.5, 0.5);
        arrow.moveTo(corner);
        arrow.lineTo(corner + QPointF(4, 0));
        arrow.lineTo(corner + QPointF(2, 2));
        arrow.closeSubpath();
        painter.setPen(Qt::darkGray);
        painter.setBrush(Qt::darkGray);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.drawPath(arrow);
    }
    painter.end();
}
