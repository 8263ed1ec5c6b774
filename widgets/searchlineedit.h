#pragma once

#include "exlineedit.h"

#include <QString>

class AutoComplete;
class QMenu;
class SearchButton;

// The search field: a magnifying glass at the left, a grey hint while it is empty and
// unfocused, search(text) on Return, and a completion pop-up under it.
class SearchLineEdit final : public ExLineEdit
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchLineEdit)
    Q_PROPERTY(QString inactiveText READ inactiveText WRITE setInactiveText
                   DESIGNABLE true SCRIPTABLE true STORED true)

public:
    // The hint a field starts with and the clear button brings back; a search for exactly
    // this text lists the chart. Only the field's first hint is translated.
    static constexpr char kChartText[] = QT_TRANSLATE_NOOP("SearchLineEdit", "Top Music Charts");

    explicit SearchLineEdit(QWidget *parent = nullptr);

    QString inactiveText() const;
    void setInactiveText(const QString &text);

    AutoComplete *autoComplete() const;
    void enableSuggest();
    void preventSuggest();

    QMenu *dropMenu();
    void setDropMenu(QMenu *menu);

signals:
    void textChanged(const QString &text);
    void search(const QString &text);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void returnPressed();
    void clearText();

private:
    void resizeSearchButton();

    SearchButton *searchButton_ = nullptr;
    QString inactiveText_;
    AutoComplete *autoComplete_ = nullptr;
};
