#include "exlineedit.h"

#include "clearbutton.h"

#include <QCompleter>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

// The inner edit sits this far below the field's top and as far above its bottom.
constexpr int kInnerEditMargin = 3;
// Gap between the frame's contents and the side widget.
constexpr int kSideWidgetIndent = 2;
// The field is this much larger than a framed line edit in each direction.
constexpr int kSizeHintExtra = 3;

// QObject::event is public; the inner edit handles what the field forwards as if it were
// its own.
bool deliver(QWidget *receiver, QEvent *event)
{
    return static_cast<QObject *>(receiver)->event(event);
}

} // namespace

ExLineEdit::ExLineEdit(QWidget *parent) : QWidget(parent), innerEdit_(new QLineEdit(this))
{
    setFocusPolicy(innerEdit_->focusPolicy());
    setAttribute(Qt::WA_InputMethodEnabled);
    setSizePolicy(innerEdit_->sizePolicy());
    setBackgroundRole(innerEdit_->backgroundRole());
    setAttribute(Qt::WA_MouseTracking);
    setAcceptDrops(true);
    setAttribute(Qt::WA_MacShowFocusRect, true);
    setPalette(innerEdit_->palette());

    innerEdit_->setFrame(false);
    innerEdit_->setFocusProxy(this);
    innerEdit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette clearPalette = innerEdit_->palette();
    clearPalette.setBrush(QPalette::Base, QBrush(Qt::transparent, Qt::SolidPattern));
    innerEdit_->setPalette(clearPalette);

    clearButton_ = new ClearButton(this);
    connect(clearButton_, &QAbstractButton::clicked, this, &ExLineEdit::clear);
    connect(innerEdit_, &QLineEdit::textChanged, clearButton_, &ClearButton::textChanged);
}

void ExLineEdit::setSideWidget(QWidget *widget)
{
    sideWidget_ = widget;
}

QWidget *ExLineEdit::sideWidget() const
{
    return sideWidget_;
}

QLineEdit *ExLineEdit::innerEdit() const
{
    return innerEdit_;
}

void ExLineEdit::setFont(const QFont &font)
{
    innerEdit_->setFont(font);
    layoutParts();
}

QSize ExLineEdit::sizeHint() const
{
    innerEdit_->setFrame(true);
    const QSize size = innerEdit_->sizeHint();
    innerEdit_->setFrame(false);
    return size + QSize(kSizeHintExtra, kSizeHintExtra);
}

void ExLineEdit::clear()
{
    innerEdit_->clear();
    emit textCleared();
}

bool ExLineEdit::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::InputMethod)
        deliver(innerEdit_, event);
    return QWidget::event(event);
}

void ExLineEdit::keyPressEvent(QKeyEvent *event)
{
    deliver(innerEdit_, event);
    QWidget::keyPressEvent(event);
}

void ExLineEdit::focusInEvent(QFocusEvent *event)
{
    deliver(innerEdit_, event);
    QWidget::focusInEvent(event);
}

void ExLineEdit::focusOutEvent(QFocusEvent *event)
{
    deliver(innerEdit_, event);
    // Losing the focus cuts a completer off from the inner edit; give it back its two
    // connections. The highlight slot is private to QLineEdit and is reached by name only.
    // Kept for a field given a QCompleter; the program's own fields have none (their
    // completions are AutoComplete's pop-up), so nothing runs this today.
    if (QCompleter *completer = innerEdit_->completer()) {
        connect(completer, qOverload<const QString &>(&QCompleter::activated), innerEdit_,
                &QLineEdit::setText, Qt::UniqueConnection);
        connect(completer, SIGNAL(highlighted(QString)), innerEdit_,
                SLOT(_q_completionHighlighted(QString)), Qt::UniqueConnection);
    }
    QWidget::focusOutEvent(event);
}

void ExLineEdit::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    QStyleOptionFrame panel;
    initFrameOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
}

void ExLineEdit::resizeEvent(QResizeEvent *event)
{
    layoutParts();
    QWidget::resizeEvent(event);
}

void ExLineEdit::initFrameOption(QStyleOptionFrame *option) const
{
    option->initFrom(this);
    option->rect = contentsRect();
    option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
    option->midLineWidth = 0;
    option->state |= QStyle::State_Sunken;
    if (innerEdit_->isReadOnly())
        option->state |= QStyle::State_ReadOnly;
    option->features = QStyleOptionFrame::None;
}

void ExLineEdit::layoutParts()
{
    QStyleOptionFrame option;
    initFrameOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const int h = height();
    const int w = width();

    // Without a side widget the inner edit starts where the side widget would.
    int sideX = contents.x() + kSideWidgetIndent;
    int sideWidth = 0;
    if (sideWidget_) {
        sideWidget_->setGeometry(sideX, 0, sideWidget_->width(), sideWidget_->height());
        sideX = sideWidget_->x();
        sideWidth = sideWidget_->width();
    }

    innerEdit_->setGeometry(sideX + sideWidth, kInnerEditMargin, contents.width() - sideWidth - h,
                            h - 2 * kInnerEditMargin);
    clearButton_->setGeometry(w - h, 0, h, h);
}
