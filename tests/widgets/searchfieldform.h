#pragma once

#include "widgets/searchlineedit.h"

#include <QFont>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace WidgetTests {

constexpr int kFieldFontPointSize = 13;

struct SearchField
{
    SearchLineEdit *field = nullptr;
    QPushButton *next = nullptr;
};

// The main window's search field in `window`: 541 x 31 at (100, 10), 13-point font through
// the field's own font setter, empty style sheet; a button after it in the focus chain.
inline SearchField addSearchField(QWidget &window)
{
    SearchField added;
    added.field = new SearchLineEdit(&window);
    added.field->setObjectName(QStringLiteral("lineEdit"));
    added.field->setGeometry(100, 10, 541, 31);
    QFont font;
    font.setPointSize(kFieldFontPointSize);
    added.field->setFont(font);
    added.field->setStyleSheet(QString());
    added.next = new QPushButton(QStringLiteral("Find"), &window);
    added.next->setGeometry(650, 10, 134, 31);
    return added;
}

} // namespace WidgetTests
