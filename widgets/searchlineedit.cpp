/*
 * Builds the search field on ExLineEdit, with a SearchButton as the side widget and an
 * AutoComplete over the inner edit. The inner edit's textChanged is passed on unchanged. Return
 * with non-empty text turns suggestions off and then emits search. Focus coming back re-enables
 * suggestions unless a pop-up handed it back. While the field is empty and unfocused, paintEvent
 * draws the grey hint in the field's own font. The clear button's textCleared leads to clearText,
 * which restores the untranslated chart hint and moves the focus on so that the hint appears. The
 * button is wider when a menu is set, and resizeEvent sizes it before the parts are laid out.
 */
#include "searchlineedit.h"

#include "autocomplete.h"
#include "searchbutton.h"

#include <QDebug>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

SearchLineEdit::SearchLineEdit(QWidget *parent) : ExLineEdit(parent)
{
    searchButton_ = new SearchButton(this);
    connect(innerEdit(), &QLineEdit::textChanged, this, &SearchLineEdit::textChanged);
    connect(innerEdit(), &QLineEdit::returnPressed, this, &SearchLineEdit::returnPressed);
    connect(this, &ExLineEdit::textCleared, this, &SearchLineEdit::clearText);
    setSideWidget(searchButton_);
    setInactiveText(tr(kChartText));
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    // With the field as parent, the field is also the buddy, so the pop-up opens under the whole
    // field and takes its width.
    autoComplete_ = new AutoComplete(this, innerEdit());
}

QString SearchLineEdit::inactiveText() const
{
    return inactiveText_;
}

void SearchLineEdit::setInactiveText(const QString &text)
{
    inactiveText_ = text;
}

AutoComplete *SearchLineEdit::autoComplete() const
{
    return autoComplete_;
}

void SearchLineEdit::enableSuggest()
{
    autoComplete_->enableSuggest();
}

void SearchLineEdit::preventSuggest()
{
    autoComplete_->preventSuggest();
}

QMenu *SearchLineEdit::dropMenu()
{
    if (!searchButton_->menu()) {
        // While the field is hidden, the next resizeEvent sizes the button to fit the new menu.
        searchButton_->setMenu(new QMenu(searchButton_));
        if (isVisible())
            resizeSearchButton();
    }
    return searchButton_->menu();
}

void SearchLineEdit::setDropMenu(QMenu *menu)
{
    // Handing in the menu already set must not schedule that very menu for deletion.
    QMenu *old = searchButton_->menu();
    // Passing nullptr deletes the old menu and returns the button to its narrower width.
    if (old && old != menu)
        old->deleteLater();
    searchButton_->setMenu(menu);
    resizeSearchButton();
}

void SearchLineEdit::focusInEvent(QFocusEvent *event)
{
    ExLineEdit::focusInEvent(event);
    // A pop-up closing hands the focus back to the field without the user moving it;
    // that must not undo a search's switching suggestions off.
    if (event->reason() != Qt::PopupFocusReason)
        autoComplete_->enableSuggest();
}

void SearchLineEdit::paintEvent(QPaintEvent *event)
{
    ExLineEdit::paintEvent(event);
    if (!innerEdit()->text().isEmpty() || hasFocus() || inactiveText_.isEmpty())
        return;

    QStyleOptionFrame panel;
    initFrameOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // The field's own font, not the inner edit's.
    const QFontMetrics metrics = fontMetrics();
    const int margin = innerEdit()->x();
    // For contents 20 pixels high and a font 15 high: top = y + (20-15+1)/2 = y+3. The margin is
    // the inner edit's x and is left on both sides.
    const int top = contents.y() + (contents.height() - metrics.height() + 1) / 2;
    const QRect textRect(contents.x() + margin, top, contents.width() - 2 * margin,
                         metrics.height());

    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, inactiveText_);
}

void SearchLineEdit::resizeEvent(QResizeEvent *event)
{
    // This comes before ExLineEdit::resizeEvent so that layoutParts places the inner edit after
    // the button's new width.
    resizeSearchButton();
    ExLineEdit::resizeEvent(event);
}

void SearchLineEdit::returnPressed()
{
    const QString text = innerEdit()->text();
    if (text.isEmpty())
        return;
    // preventSuggest stops the pending timer, clears asked_ and hides the pop-up, so a suggestion
    // that arrives after the search is dropped.
    autoComplete_->preventSuggest();
    emit search(text);
}

void SearchLineEdit::clearText()
{
    qDebug() << "Setting inactive text";
    // Deliberately the plain text: the hint that comes back is not translated.
    setInactiveText(QLatin1String(kChartText));
    // The hint is painted only when the field has no focus, so the focus moves on first. repaint
    // then draws the hint at once.
    focusNextPrevChild(true);
    repaint();
}

void SearchLineEdit::resizeSearchButton()
{
    const int h = height();
    // For h=25, the button is 26 wide with a menu, leaving room for the arrow, and 20 wide without
    // one.
    if (searchButton_->menu())
        searchButton_->resize(h + 1, h);
    else
        searchButton_->resize((h / 5) * 4, h);
}
