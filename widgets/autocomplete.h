#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTimer;
class QWidget;
class Suggester;

// Live completion for a line edit: a pause in the user's typing asks the suggester for
// the text typed so far, and its answer opens as a list under the buddy widget.
class AutoComplete final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AutoComplete)

public:
    // The parent is also the buddy: the pop-up opens under it and takes its width.
    AutoComplete(QWidget *parent, QLineEdit *editor);
    ~AutoComplete() override;

    void setSuggester(Suggester *suggester);
    void showCompletion(const QStringList &choices);

    bool eventFilter(QObject *watched, QEvent *event) override;

public slots:
    void doneCompletion();
    void preventSuggest();
    void enableSuggest();
    void autoSuggest();
    void currentItemChanged(QListWidgetItem *current);
    void suggestionsReady(const QStringList &suggestions);

private:
    QWidget *buddy_ = nullptr;
    QLineEdit *editor_ = nullptr;
    QString typedText_;
    QListWidget *popup_ = nullptr;
    QTimer *timer_ = nullptr;
    bool enabled_ = true;
    Suggester *suggester_ = nullptr;
    // The field has asked for completions since they were last switched off: an answer
    // that comes after a search, or while none was asked for, is dropped.
    bool asked_ = false;
};
