/*
 * Drives keys and mouse at a real SearchLineEdit whose completer is fed by a ListSuggester under
 * the test's control. Form finds the pop-up list among the top-level widgets and fixes its row
 * height, so sizes can be checked as numbers. Answers are either queued by the suggester from its
 * answer list or emitted by hand, so a test can deliver them early, late or unasked. The checks
 * cover when requests go out, where the pop-up sits and how big it is, how a row is taken or
 * dropped, and when suggesting is off.
 */
#include "widgets/autocomplete.h"
#include "widgets/searchlineedit.h"

#include "site/suggester.h"
#include "tests/support/logcapture.h"
#include "tests/support/testenvironment.h"
#include "tests/widgets/searchfieldform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Fixed by FixedRowDelegate, so the pop-up's height is this times the rows plus 4: seven rows give
// 144.
constexpr int kRowHeight = 20;
constexpr int kWindowHeight = 300;

// The first entry does not start with "abc"; the row-by-row check shows the list is shown as
// given, unfiltered.
const QStringList kSeven = {
    QStringLiteral("abba"),  QStringLiteral("abc news"), QStringLiteral("abcd"),
    QStringLiteral("abc 1"), QStringLiteral("abc 2"),    QStringLiteral("abc 3"),
    QStringLiteral("abc 4"),
};

// A suggestion source that records what it is asked and, like the real ones, declares
// and emits its own ready(QStringList). With an answer set it gives that list back from
// the event loop, as a network answer would come.
class ListSuggester final : public Suggester
{
    Q_OBJECT

public:
    // The lambda holds a copy of answer taken at request time, and the zero-time timer delays
    // ready until the event loop runs; with answer empty nothing is emitted, and a test emits
    // ready itself.
    void suggest(const QString &query) override
    {
        requests << query;
        if (!answer.isEmpty())
            QTimer::singleShot(0, this, [this, list = answer] { emit ready(list); });
    }

    QStringList answer;
    QStringList requests;

signals:
    void ready(const QStringList &suggestions);
};

// Makes every row exactly kRowHeight tall whatever the font and style, keeping the width the base
// delegate gives.
class FixedRowDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), kRowHeight};
    }
};

// The main window's search field with a suggester.
class Form final : public WidgetTests::SearchFieldForm
{
public:
    Form() : SearchFieldForm(kWindowHeight)
    {
        field->autoComplete()->setSuggester(&suggester);

        // The pop-up is a separate top-level list whose focus proxy is the field; if none is
        // found, popup stays nullptr, which oneRequestAfterAPauseInTyping checks.
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *list = qobject_cast<QListWidget *>(window);
            if (list && list->focusProxy() == field)
                popup = list;
        }
        // The delegate is parented to the pop-up, which deletes it.
        if (popup)
            popup->setItemDelegate(new FixedRowDelegate(popup));
    }

    bool showAndFocus() { return show() && focusField(); }

    // Types text and waits for the request it leads to.
    bool typeAndWaitForRequest(const QString &text)
    {
        // Counts requests before typing and waits, for qWaitFor's default time, until one more has
        // come.
        const int before = suggester.requests.size();
        QTest::keyClicks(field, text);
        return QTest::qWaitFor([&] { return suggester.requests.size() > before; });
    }

    // Key presses go where the framework sends them while a pop-up is open.
    static void keyToPopup(Qt::Key key)
    {
        QWidget *target = QApplication::activePopupWidget();
        // With no open pop-up, QVERIFY fails the test and returns before any key is sent.
        QVERIFY(target);
        QTest::keyClick(target, key);
    }

    QLineEdit *editor() const { return field->innerEdit(); }

    // The field's completer only ever calls it from its timer, so it may go before the field.
    ListSuggester suggester;
    QListWidget *popup = nullptr;
};

} // namespace

// Each test builds its own Form, so no pop-up, timer or suggester state carries between tests.
class TstAutoComplete : public QObject
{
    Q_OBJECT

private slots:
    void oneRequestAfterAPauseInTyping();
    void emptyTextAsksNothing();
    void sevenSuggestionsOpenUnderTheField();
    void takingASuggestion_data();
    void takingASuggestion();
    void returnWithoutCurrentItemSearchesTypedText();
    void typedTextComesBack_data();
    void typedTextComesBack();
    void suggestionsStayOffAfterASearch_data();
    void suggestionsStayOffAfterASearch();
    void replacedSuggesterLosesAllConnections();
    void answersNotAskedForAreDropped_data();
    void answersNotAskedForAreDropped();
    void manySuggestionsFitOnTheScreen();
};

void TstAutoComplete::oneRequestAfterAPauseInTyping()
{
    Form form;
    QVERIFY(form.popup);
    QVERIFY(form.showAndFocus());
    // The completer waits 300 ms after a key on a single-shot timer; the three keys below lead to
    // one request, for "abc".
    QCOMPARE(form.suggestTimer()->interval(), 300);
    QVERIFY(form.suggestTimer()->isSingleShot());

    QTest::keyClicks(form.field, QStringLiteral("ab"));
    QElapsedTimer sinceLastKey;
    sinceLastKey.start();
    QTest::keyClick(form.field, Qt::Key_C);
    QVERIFY(form.suggester.requests.isEmpty());

    QTRY_COMPARE(form.suggester.requests, QStringList {QStringLiteral("abc")});
    // Coarse timers may fire a little early; load only makes them later.
    QVERIFY2(sinceLastKey.elapsed() >= 250, qPrintable(QString::number(sinceLastKey.elapsed())));
    // Nothing is left to send a second request.
    QVERIFY(!form.suggestTimer()->isActive());
}

void TstAutoComplete::emptyTextAsksNothing()
{
    Form form;
    QVERIFY(form.showAndFocus());
    QTest::keyClick(form.field, Qt::Key_A);
    QTest::keyClick(form.field, Qt::Key_Backspace);
    // Backspace to empty text still starts the timer; the check is that its firing sends nothing
    // and opens nothing.
    QVERIFY(form.suggestTimer()->isActive());
    QTRY_VERIFY(!form.suggestTimer()->isActive());
    QVERIFY(form.suggester.requests.isEmpty());
    QVERIFY(!form.popup->isVisible());
}

void TstAutoComplete::sevenSuggestionsOpenUnderTheField()
{
    Form form;
    form.suggester.answer = kSeven;
    QVERIFY(form.showAndFocus());
    QVERIFY(form.typeAndWaitForRequest(QStringLiteral("abc")));
    QTRY_VERIFY(form.popup->isVisible());

    QCOMPARE(form.popup->count(), 7);
    for (int row = 0; row < kSeven.size(); ++row)
        QCOMPARE(form.popup->item(row)->text(), kSeven.at(row));
    QCOMPARE(form.popup->sizeHintForRow(0), kRowHeight);
    // The global point of the field's bottom-left corner, where the pop-up's top-left must sit.
    const QPoint bottomLeft = form.field->mapToGlobal(QPoint(0, form.field->height()));
    // The pop-up window's outer corner: on a desktop a pop-up has no frame, while the
    // offscreen platform gives every window a thin one.
    QCOMPARE(form.popup->windowHandle()->framePosition(), bottomLeft);
    // Field width, and 7 rows times 20 plus 4 = 144 in height.
    QCOMPARE(form.popup->size(), QSize(form.field->width(), 144));
    QCOMPARE(form.popup->currentItem(), nullptr);
    QCOMPARE(QApplication::activePopupWidget(), form.popup);
    // The field keeps the keyboard focus and the typed text.
    QCOMPARE(QApplication::focusWidget(), form.field);
    QCOMPARE(form.editor()->text(), QStringLiteral("abc"));
}

void TstAutoComplete::takingASuggestion_data()
{
    // clang-format off
    QTest::addColumn<bool>("byMouse");

    QTest::newRow("Down then Return") << false;
    QTest::newRow("click on the first item") << true;
    // clang-format on
}

void TstAutoComplete::takingASuggestion()
{
    QFETCH(bool, byMouse);

    Form form;
    form.suggester.answer = kSeven;
    QVERIFY(form.showAndFocus());
    QVERIFY(form.typeAndWaitForRequest(QStringLiteral("abc")));
    QTRY_VERIFY(form.popup->isVisible());
    QSignalSpy searchSpy(form.field, &SearchLineEdit::search);

    if (byMouse) {
        const QRect first = form.popup->visualItemRect(form.popup->item(0));
        QTest::mouseClick(form.popup->viewport(), Qt::LeftButton, {}, first.center());
    } else {
        // Down makes row 0 current without writing it into the field; only Return takes it.
        Form::keyToPopup(Qt::Key_Down);
        QCOMPARE(form.popup->currentRow(), 0);
        QCOMPARE(form.editor()->text(), QStringLiteral("abc"));
        Form::keyToPopup(Qt::Key_Return);
    }

    // Taking a row fills the field, closes the list, sends no search and starts no new request, so
    // requests stays at the one for "abc".
    QCOMPARE(form.editor()->text(), kSeven.first());
    QVERIFY(!form.popup->isVisible());
    QVERIFY(!form.suggestTimer()->isActive());
    QCOMPARE(searchSpy.count(), 0);
    QCOMPARE(form.suggester.requests.size(), 1);
    QTRY_COMPARE(QApplication::focusWidget(), form.field);
}

void TstAutoComplete::returnWithoutCurrentItemSearchesTypedText()
{
    Form form;
    form.suggester.answer = kSeven;
    QVERIFY(form.showAndFocus());
    QVERIFY(form.typeAndWaitForRequest(QStringLiteral("abc")));
    QTRY_VERIFY(form.popup->isVisible());
    // Connected before the spy, the lambda runs on search and records whether the list was already
    // hidden then.
    bool popupClosedFirst = false;
    connect(form.field, &SearchLineEdit::search, form.field,
            [&] { popupClosedFirst = !form.popup->isVisible(); });
    QSignalSpy searchSpy(form.field, &SearchLineEdit::search);

    Form::keyToPopup(Qt::Key_Return);

    QCOMPARE(searchSpy.count(), 1);
    // With no current row, Return searches the typed "abc" once and leaves the text as it was.
    QCOMPARE(searchSpy.at(0).at(0).toString(), QStringLiteral("abc"));
    QVERIFY(popupClosedFirst);
    QVERIFY(!form.popup->isVisible());
    QCOMPARE(form.editor()->text(), QStringLiteral("abc"));
}

void TstAutoComplete::typedTextComesBack_data()
{
    // clang-format off
    QTest::addColumn<bool>("pressOutside");

    QTest::newRow("Escape") << false;
    QTest::newRow("press outside the list") << true;
    // clang-format on
}

void TstAutoComplete::typedTextComesBack()
{
    QFETCH(bool, pressOutside);

    Form form;
    QVERIFY(form.showAndFocus());
    QVERIFY(form.typeAndWaitForRequest(QStringLiteral("ab")));
    // A third letter, and the answer for the two arrives before its own request.
    QTest::keyClick(form.field, Qt::Key_C);
    QCOMPARE(form.editor()->text(), QStringLiteral("abc"));
    // answer is empty here, so this emit is the only answer: it is for "ab" while "abc" is in the
    // field, and the list opens without waiting.
    emit form.suggester.ready(kSeven);
    QVERIFY(form.popup->isVisible());

    // y = -10 is above the list, outside it.
    if (pressOutside) {
        // The framework hands a press outside an open pop-up to the pop-up itself.
        QTest::mousePress(QApplication::activePopupWidget(), Qt::LeftButton, {},
                          QPoint(form.popup->width() / 2, -10));
    } else {
        Form::keyToPopup(Qt::Key_Escape);
    }

    // Closing without taking a row puts back "ab", the text the shown answer was for, not the
    // "abc" typed since.
    QCOMPARE(form.editor()->text(), QStringLiteral("ab"));
    QVERIFY(!form.popup->isVisible());
    QTRY_COMPARE(QApplication::focusWidget(), form.field);
}

void TstAutoComplete::suggestionsStayOffAfterASearch_data()
{
    // clang-format off
    QTest::addColumn<QString>("switchOn");
    // The request after f: "abc" searched, then d and e make "abcde"; a click at the right end
    // appends f to give "abcdef", while Tab's selection makes f replace it all.
    QTest::addColumn<QString>("request");

    // Focus by Tab selects the whole text, so the next letter replaces it.
    QTest::newRow("focus by a click") << QStringLiteral("click") << QStringLiteral("abcdef");
    QTest::newRow("focus by Tab") << QStringLiteral("tab") << QStringLiteral("f");
    QTest::newRow("results arrive") << QStringLiteral("results") << QStringLiteral("abcdef");
    // clang-format on
}

void TstAutoComplete::suggestionsStayOffAfterASearch()
{
    QFETCH(QString, switchOn);
    QFETCH(QString, request);

    Form form;
    form.suggester.answer = kSeven;
    QVERIFY(form.showAndFocus());
    QVERIFY(form.typeAndWaitForRequest(QStringLiteral("abc")));
    QTRY_VERIFY(form.popup->isVisible());
    // Return with no current row searches, which turns suggesting off.
    Form::keyToPopup(Qt::Key_Return);
    QVERIFY(!form.popup->isVisible());

    TestSupport::LogCapture log;
    QTest::keyClick(form.field, Qt::Key_D);
    // Each key while off logs this line and asks nothing: two keys, two lines, still one request.
    QVERIFY(log.waitFor(QStringLiteral("Autosuggest disabled")));
    QTest::keyClick(form.field, Qt::Key_E);
    QTRY_COMPARE(log.count(QStringLiteral("Autosuggest disabled")), 2);
    QCOMPARE(form.suggester.requests.size(), 1);
    // A late answer is dropped.
    emit form.suggester.ready(kSeven);
    QVERIFY(!form.popup->isVisible());

    if (switchOn == QLatin1String("results")) {
        form.field->enableSuggest();
    } else {
        form.next->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(!form.field->hasFocus());
        if (switchOn == QLatin1String("tab")) {
            // Backtab from the button, the next widget in the focus chain, moves focus back to the
            // field.
            QTest::keyClick(form.next, Qt::Key_Backtab);
        } else {
            QLineEdit *edit = form.editor();
            // A click at the right edge leaves the cursor at the end, so the next letter is
            // appended.
            QTest::mouseClick(edit, Qt::LeftButton, {},
                              QPoint(edit->width() - 2, edit->height() / 2));
        }
        QTRY_VERIFY(form.field->hasFocus());
    }
    QVERIFY(form.typeAndWaitForRequest(QStringLiteral("f")));
    QCOMPARE(form.suggester.requests.last(), request);
    QTRY_VERIFY(form.popup->isVisible());
    QCOMPARE(log.count(QStringLiteral("Autosuggest disabled")), 2);
}

void TstAutoComplete::replacedSuggesterLosesAllConnections()
{
    Form form;
    QVERIFY(form.showAndFocus());
    // A second receiver on the first suggester, bound by name as the controller is.
    QSignalSpy otherReceiver(&form.suggester, SIGNAL(ready(QStringList)));
    QVERIFY(form.typeAndWaitForRequest(QStringLiteral("x")));

    // Bound by name, the controller hears the implementation's own signal.
    emit form.suggester.ready(kSeven);
    QVERIFY(form.popup->isVisible());
    QCOMPARE(otherReceiver.count(), 1);
    Form::keyToPopup(Qt::Key_Escape);
    QVERIFY(!form.popup->isVisible());

    ListSuggester second;
    second.answer = {QStringLiteral("second")};
    // Replacing the suggester cuts every connection of the old one, this spy's included, so its
    // next emit reaches nobody and the count stays 1.
    form.field->autoComplete()->setSuggester(&second);

    emit form.suggester.ready(kSeven);
    QCOMPARE(otherReceiver.count(), 1);
    QVERIFY(!form.popup->isVisible());

    QTest::keyClicks(form.field, QStringLiteral("ab"));
    // The new suggester is asked for the whole text, "x" plus "ab"; the old one keeps only its
    // first request.
    QTRY_COMPARE(second.requests, QStringList {QStringLiteral("xab")});
    QCOMPARE(form.suggester.requests, QStringList {QStringLiteral("x")});
    QTRY_VERIFY(form.popup->isVisible());
    QCOMPARE(form.popup->count(), 1);
    QCOMPARE(form.popup->item(0)->text(), QStringLiteral("second"));
}

void TstAutoComplete::answersNotAskedForAreDropped_data()
{
    // clang-format off
    QTest::addColumn<QString>("after");

    QTest::newRow("no request yet") << QStringLiteral("nothing asked");
    QTest::newRow("the field emptied by hand") << QStringLiteral("emptied");
    QTest::newRow("the field cleared") << QStringLiteral("cleared");
    QTest::newRow("a search whose results have come") << QStringLiteral("results");
    // clang-format on
}

void TstAutoComplete::answersNotAskedForAreDropped()
{
    QFETCH(QString, after);

    Form form;
    QVERIFY(form.showAndFocus());
    if (after != QLatin1String("nothing asked"))
        QVERIFY(form.typeAndWaitForRequest(QStringLiteral("abc")));
    if (after == QLatin1String("emptied")) {
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(form.field, Qt::Key_Backspace);
    } else if (after == QLatin1String("cleared")) {
        form.editor()->clear();
    } else if (after == QLatin1String("results")) {
        QTest::keyClick(form.field, Qt::Key_Return);
        // Searched and switched back on, as when results come.
        form.field->enableSuggest();
    }

    // In every row the unasked answer neither opens the list nor fills it, so count stays 0.
    emit form.suggester.ready(kSeven);
    QVERIFY(!form.popup->isVisible());
    QCOMPARE(form.popup->count(), 0);
}

void TstAutoComplete::manySuggestionsFitOnTheScreen()
{
    Form form;
    QVERIFY(form.showAndFocus());
    QVERIFY(form.typeAndWaitForRequest(QStringLiteral("a")));
    QStringList many;
    // 100000 answers, far more than the pop-up keeps.
    for (int i = 0; i < 100000; ++i)
        many.append(QStringLiteral("a%1").arg(i));

    emit form.suggester.ready(many);
    QVERIFY(form.popup->isVisible());
    // Only the first kMaxSuggestions are kept, in order, so the last row is "a" followed by
    // kMaxSuggestions - 1.
    QCOMPARE(form.popup->count(), Suggester::kMaxSuggestions);
    QCOMPARE(form.popup->item(Suggester::kMaxSuggestions - 1)->text(),
             QStringLiteral("a%1").arg(Suggester::kMaxSuggestions - 1));
    // The same 4 pixels over the rows as with seven rows; the whole pop-up must lie within the
    // screen's available area.
    QCOMPARE(form.popup->height(), Suggester::kMaxSuggestions * kRowHeight + 4);
    QVERIFY(form.popup->screen()->availableGeometry().contains(form.popup->geometry()));
}

TANDREL_TEST_MAIN(TstAutoComplete)
#include "tst_autocomplete.moc"
