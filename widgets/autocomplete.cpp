#include "autocomplete.h"

#include "site/suggester.h"

#include <QDebug>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

namespace {

constexpr int kSuggestDelayMs = 300;
// Room for the list's frame below the rows.
constexpr int kPopupFrameHeight = 4;

} // namespace

AutoComplete::AutoComplete(QWidget *parent, QLineEdit *editor)
    : QObject(parent), buddy_(parent), editor_(editor)
{
    popup_ = new QListWidget;
    popup_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    popup_->installEventFilter(this);
    popup_->setMouseTracking(true);
    connect(popup_, &QListWidget::itemClicked, this, &AutoComplete::doneCompletion);
    popup_->setWindowFlags(Qt::Popup);
    popup_->setFocusPolicy(Qt::NoFocus);
    popup_->setFocusProxy(buddy_);

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(kSuggestDelayMs);
    connect(timer_, &QTimer::timeout, this, &AutoComplete::autoSuggest);
    // Only the user's own edits ask for suggestions, not text set in code.
    connect(editor_, &QLineEdit::textEdited, timer_, qOverload<>(&QTimer::start));
}

AutoComplete::~AutoComplete()
{
    delete popup_;
}

void AutoComplete::setSuggester(Suggester *suggester)
{
    if (suggester_)
        suggester_->disconnect();
    suggester_ = suggester;
    if (!suggester_)
        return;
    // Every suggester declares its own ready(QStringList) and emits that one, never the
    // interface's; a connection by name finds the implementation's signal.
    connect(suggester_, SIGNAL(ready(QStringList)), this, SLOT(suggestionsReady(QStringList)));
}

void AutoComplete::showCompletion(const QStringList &choices)
{
    if (choices.isEmpty())
        return;
    // Beyond what a source sends the pop-up would only grow past the screen.
    const QStringList shown = choices.mid(0, Suggester::kMaxSuggestions);

    popup_->setUpdatesEnabled(false);
    popup_->clear();
    for (const QString &choice : shown)
        new QListWidgetItem(choice, popup_);
    popup_->setCurrentItem(nullptr);
    popup_->adjustSize();
    popup_->setUpdatesEnabled(true);

    const int rowHeight = popup_->sizeHintForRow(0);
    popup_->resize(buddy_->width(), rowHeight * int(shown.size()) + kPopupFrameHeight);
    popup_->move(buddy_->mapToGlobal(QPoint(0, buddy_->height())));
    popup_->setFocus();
    popup_->show();
}

bool AutoComplete::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != popup_)
        return false;

    if (event->type() == QEvent::MouseButtonPress) {
        popup_->hide();
        editor_->setFocus();
        editor_->setText(typedText_);
        return true;
    }

    if (event->type() != QEvent::KeyPress)
        return false;

    switch (static_cast<QKeyEvent *>(event)->key()) {
    case Qt::Key_Escape:
        editor_->setFocus();
        editor_->setText(typedText_);
        popup_->hide();
        return true;
    case Qt::Key_Enter:
    case Qt::Key_Return:
        if (popup_->currentItem()) {
            doneCompletion();
            return true;
        }
        break;
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return false;
    default:
        break;
    }

    editor_->setFocus();
    static_cast<QObject *>(editor_)->event(event);
    popup_->hide();
    return false;
}

void AutoComplete::doneCompletion()
{
    timer_->stop();
    popup_->hide();
    editor_->setFocus();
    if (QListWidgetItem *item = popup_->currentItem())
        editor_->setText(item->text());
}

void AutoComplete::preventSuggest()
{
    timer_->stop();
    enabled_ = false;
    asked_ = false;
    popup_->hide();
}

void AutoComplete::enableSuggest()
{
    enabled_ = true;
}

void AutoComplete::autoSuggest()
{
    if (!enabled_) {
        qDebug() << "Autosuggest disabled";
        return;
    }
    typedText_ = editor_->text();
    if (!typedText_.isEmpty() && suggester_) {
        asked_ = true;
        suggester_->suggest(typedText_);
    }
}

void AutoComplete::currentItemChanged(QListWidgetItem *current)
{
    if (!current)
        return;
    current->setSelected(true);
    editor_->setText(current->text());
    editor_->setSelection(typedText_.size(), editor_->text().size());
}

void AutoComplete::suggestionsReady(const QStringList &suggestions)
{
    // The suggester drops the answers to its earlier requests; this drops the one the field
    // no longer asks for: after a search, or under a field emptied meanwhile.
    if (enabled_ && asked_ && !editor_->text().isEmpty())
        showCompletion(suggestions);
}
