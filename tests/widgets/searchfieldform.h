#pragma once

#include "widgets/autocomplete.h"
#include "widgets/searchlineedit.h"

#include <QFont>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace WidgetTests {

constexpr int kFieldFontPointSize = 13;

// The main window's search field: 541 x 31 at (100, 10), 13-point font through the field's
// own font setter, empty style sheet; a button after it in the focus chain.
class SearchFieldForm
{
public:
    explicit SearchFieldForm(int windowHeight)
    {
        window_.resize(800, windowHeight);
        field = new SearchLineEdit(&window_);
        field->setObjectName(QStringLiteral("lineEdit"));
        field->setGeometry(100, 10, 541, 31);
        QFont font;
        font.setPointSize(kFieldFontPointSize);
        field->setFont(font);
        field->setStyleSheet(QString());
        next = new QPushButton(QStringLiteral("Find"), &window_);
        next->setGeometry(650, 10, 134, 31);
    }

    bool show()
    {
        window_.move(40, 40);
        window_.show();
        return QTest::qWaitForWindowExposed(&window_);
    }

    bool focusField()
    {
        field->setFocus(Qt::OtherFocusReason);
        return QTest::qWaitFor([this] { return field->hasFocus(); });
    }

    QTimer *suggestTimer() const { return field->autoComplete()->findChild<QTimer *>(); }

    QWidget window_;
    SearchLineEdit *field = nullptr;
    QPushButton *next = nullptr;
};

} // namespace WidgetTests
