/*
 * Checks SearchLineEdit through a Form built on SearchFieldForm: the geometry of its parts, the
 * pixels of the glass and cross, the size hint, when the inactive-text hint is drawn, what the
 * clear button and the Return key do, and how the drop menu is owned. Each test builds a fresh
 * Form, shows it and reaches the parts through findChild and innerEdit. It then inspects them
 * through grabbed pixels, QSignalSpy or lambdas on the field's signals, and log lines held by
 * TestSupport::LogCapture. The hint is found by colour: Form paints disabled text in pure red, and
 * hintPixels counts strongly red pixels.
 */
#include "widgets/autocomplete.h"
#include "widgets/clearbutton.h"
#include "widgets/searchbutton.h"
#include "widgets/searchlineedit.h"

#include "tests/support/logcapture.h"
#include "tests/support/testenvironment.h"
#include "tests/widgets/searchfieldform.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTranslator>

namespace {

// Must stay strongly red: hintPixels only counts a pixel whose red exceeds both green and blue by
// more than 100.
const QColor kHintColor(255, 0, 0);
constexpr int kWindowHeight = 120;

// The main window's search field, its hint painted in a colour of its own.
class Form final : public WidgetTests::SearchFieldForm
{
public:
    Form() : SearchFieldForm(kWindowHeight)
    {
        // Painted in a colour that nothing else in the field uses, so the hint can be found.
        QPalette palette = field->palette();
        // Only the Disabled group changes, so typed text keeps its usual colour; the "with text"
        // row relies on it adding no red pixels.
        palette.setColor(QPalette::Disabled, QPalette::Text, kHintColor);
        field->setPalette(palette);
    }

    // What the main window does on every text change.
    void emptyHintOnEdits()
    {
        // The field is the context object, so the connection ends with the field. Every
        // textChanged, including the one a clear emits, empties the hint, which the clear-button
        // test expects the field to put back afterwards.
        QObject::connect(field, &SearchLineEdit::textChanged, field,
                         [this] { field->setInactiveText(QString()); });
    }
};

// Compares each RGB channel on its own and ignores alpha; with the default 40, (230, 30, 10) is
// close to (255, 0, 0) because 25, 30 and 10 are all within 40.
bool closeTo(QColor actual, QColor expected, int tolerance = 40)
{
    return qAbs(actual.red() - expected.red()) <= tolerance
        && qAbs(actual.green() - expected.green()) <= tolerance
        && qAbs(actual.blue() - expected.blue()) <= tolerance;
}

// The count is a rough area, not an exact shape: antialiased edges only count while they stay red
// enough.
int hintPixels(QWidget *field)
{
    // grab() renders the field with its children, so the buttons are in the image as well as the
    // inner edit.
    const QImage image = field->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Pure red (255, 0, 0) gives 255 and counts, a pale edge pixel (180, 120, 120) gives
            // 60 and does not, and grey or black text gives about 0.
            if (c.red() - qMax(c.green(), c.blue()) > 100)
                ++count;
        }
    }
    return count;
}

QString describe(QColor color)
{
    // Gives the #rrggbb form used in the probe failure messages.
    return color.name();
}

// Answers one text in one context, as a loaded translation would.
class OneTextTranslator final : public QTranslator
{
public:
    // The strings are copied into QByteArray and QString members, so the arguments need not
    // outlive the translator.
    OneTextTranslator(const char *context, const char *source, QString translation)
        : context_(context), source_(source), translation_(std::move(translation))
    { }

    // Reports non-empty although no file is loaded, since every answer comes from translate below.
    bool isEmpty() const override { return false; }

    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        // QByteArray compares its contents with the C string. Any other context or text gets an
        // empty QString, which Qt treats as untranslated.
        if (context_ == context && source_ == sourceText)
            return translation_;
        return QString();
    }

private:
    QByteArray context_;
    QByteArray source_;
    QString translation_;
};

} // namespace

// QtTest runs the private slots in declaration order, and each _data slot supplies rows to the
// test of the same name.
class TstSearchLineEdit : public QObject
{
    Q_OBJECT

private slots:
    void layoutOfTheFormsField();
    void glassAndCrossArePaintedInPlace();
    void sizeHintIsFramedLineEditPlusThree();
    void hintIsDrawnOnlyWhenEmptyAndUnfocused_data();
    void hintIsDrawnOnlyWhenEmptyAndUnfocused();
    void textDeletedByHandBringsNoHintBack();
    void clearButtonRestoresPlainHintAndMovesFocusOn();
    void returnKey_data();
    void returnKey();
    void dropMenuWidensSearchButton();
};

void TstSearchLineEdit::layoutOfTheFormsField()
{
    Form form;
    QVERIFY(form.show());
    auto *searchButton = form.field->findChild<SearchButton *>(QStringLiteral("SearchButton"));
    auto *clearButton = form.field->findChild<ClearButton *>();
    QLineEdit *edit = form.field->innerEdit();
    QVERIFY(searchButton);
    QVERIFY(clearButton);

    // The search button fills the full 31-pixel height, and the frameless edit sits 3 below its
    // top; 3 + 25 leaves 3 pixels under the edit.
    QCOMPARE(searchButton->size(), QSize(24, 31));
    QCOMPARE(searchButton->y(), 0);
    QCOMPARE(edit->y(), 3);
    QCOMPARE(edit->height(), 25);
    QCOMPARE(edit->x(), searchButton->x() + searchButton->width());
    QCOMPARE(clearButton->geometry(), QRect(510, 0, 31, 31));
    // The edit may reach at most one pixel into the clear button.
    QVERIFY(edit->x() + edit->width() <= clearButton->x() + 1);
    // While the field is empty the clear button stays hidden.
    QVERIFY(!clearButton->isVisible());

    // The field is one focus target; the inner edit passes the focus on to it.
    QCOMPARE(edit->focusProxy(), form.field);
    QVERIFY(form.focusField());
    QCOMPARE(QApplication::focusWidget(), form.field);
    // hasFocus follows the focus proxy, so the inner edit reports focus while the field is the
    // focus widget.
    QVERIFY(edit->hasFocus());
}

void TstSearchLineEdit::glassAndCrossArePaintedInPlace()
{
    Form form;
    QVERIFY(form.show());
    // Setting text directly, without typing, is enough to make the clear button appear; QTRY waits
    // in case it shows later.
    form.field->innerEdit()->setText(QStringLiteral("ab"));
    auto *searchButton = form.field->findChild<SearchButton *>(QStringLiteral("SearchButton"));
    auto *clearButton = form.field->findChild<ClearButton *>();
    QTRY_VERIFY(clearButton->isVisible());

    // One grab of the whole field; `at` maps each probe from the part's own coordinates into the
    // field's image.
    const QImage image = form.field->grab().toImage();
    const QColor mid = form.field->palette().color(QPalette::Mid);
    const QColor base = form.field->palette().color(QPalette::Base);
    // If Mid and Base were within tolerance, no probe could tell a stroke from the background.
    QVERIFY2(!closeTo(mid, base), "the test needs Mid and Base to differ");

    const auto at = [&](QWidget *part, int x, int y) {
        return image.pixelColor(part->mapTo(form.field, QPoint(x, y)));
    };
    struct Probe
    {
        QWidget *part;
        QPoint point;
        QColor expected;
        const char *what;
    };
    const Probe probes[] = {
        // The glass: a ring of width 3 around (11, 14) with radius 6.
        {searchButton, {11, 8}, mid, "top of the ring"},
        {searchButton, {5, 14}, mid, "left of the ring"},
        {searchButton, {16, 13}, mid, "right of the ring"},
        {searchButton, {11, 19}, mid, "bottom of the ring"},
        {searchButton, {11, 14}, base, "inside the glass"},
        // The handle runs down and to the right from (15.24, 18.24) to (20, 23.24).
        {searchButton, {17, 20}, mid, "middle of the handle"},
        {searchButton, {5, 24}, base, "below left of the glass"},
        {searchButton, {21, 8}, base, "above right of the glass"},
        // The clear button: a disc filling (8, 8, 15, 15) crossed from (12, 12) to (19, 19)
        // and from (12, 19) to (19, 12).
        {clearButton, {15, 15}, base, "centre of the cross"},
        {clearButton, {13, 13}, base, "upper left arm"},
        {clearButton, {17, 13}, base, "upper right arm"},
        {clearButton, {13, 17}, base, "lower left arm"},
        {clearButton, {15, 10}, mid, "disc above the cross"},
        {clearButton, {10, 15}, mid, "disc left of the cross"},
        {clearButton, {20, 15}, mid, "disc right of the cross"},
        {clearButton, {15, 21}, mid, "disc below the cross"},
        {clearButton, {9, 9}, base, "outside the disc, upper left"},
        {clearButton, {4, 15}, base, "outside the disc, left"},
        {clearButton, {26, 15}, base, "outside the disc, right"},
    };
    // Each failure names the probe and both colours, so one run shows which stroke moved.
    for (const Probe &probe : probes) {
        const QColor actual = at(probe.part, probe.point.x(), probe.point.y());
        QVERIFY2(closeTo(actual, probe.expected),
                 qPrintable(QStringLiteral("%1: %2 instead of %3")
                                .arg(QLatin1String(probe.what), describe(actual),
                                     describe(probe.expected))));
    }
}

void TstSearchLineEdit::sizeHintIsFramedLineEditPlusThree()
{
    Form form;
    QLineEdit framed;
    QFont font;
    font.setPointSize(WidgetTests::kFieldFontPointSize);
    framed.setFont(font);
    // The field must be exactly 3 pixels wider and taller than a framed QLineEdit in the same
    // point size, while its inner edit has no frame.
    QCOMPARE(form.field->sizeHint(), framed.sizeHint() + QSize(3, 3));
    QVERIFY(!form.field->innerEdit()->hasFrame());
}

void TstSearchLineEdit::hintIsDrawnOnlyWhenEmptyAndUnfocused_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("drawn");

    const QString hint = QStringLiteral("Top Music Charts");
    QTest::newRow("empty and unfocused") << QString() << false << hint << true;
    QTest::newRow("with text") << QStringLiteral("abc") << false << hint << false;
    QTest::newRow("with focus") << QString() << true << hint << false;
    // An empty hint draws nothing even when the field is empty and unfocused.
    QTest::newRow("hint emptied") << QString() << false << QString() << false;
    // clang-format on
}

void TstSearchLineEdit::hintIsDrawnOnlyWhenEmptyAndUnfocused()
{
    QFETCH(QString, text);
    QFETCH(bool, focused);
    QFETCH(QString, hint);
    QFETCH(bool, drawn);

    Form form;
    // Read before setInactiveText, so it checks the default hint a new field starts with.
    QCOMPARE(form.field->inactiveText(), QStringLiteral("Top Music Charts"));
    QVERIFY(form.show());
    form.field->setInactiveText(hint);
    form.field->innerEdit()->setText(text);
    // In the unfocused rows focus goes to form.next, so the field does not keep any focus it got
    // on show.
    if (focused)
        QVERIFY(form.focusField());
    else
        form.next->setFocus();

    // More than 20 rather than an exact count, because font and antialiasing vary; the other rows
    // need exactly zero red pixels.
    if (drawn)
        QVERIFY(hintPixels(form.field) > 20);
    else
        QCOMPARE(hintPixels(form.field), 0);
}

void TstSearchLineEdit::textDeletedByHandBringsNoHintBack()
{
    Form form;
    // Each typed key now empties the hint, as in the main window.
    form.emptyHintOnEdits();
    QVERIFY(form.show());
    QVERIFY(form.focusField());

    QTest::keyClicks(form.field, QStringLiteral("ab"));
    QCOMPARE(form.field->innerEdit()->text(), QStringLiteral("ab"));
    QTest::keyClick(form.field, Qt::Key_Backspace);
    QTest::keyClick(form.field, Qt::Key_Backspace);
    QCOMPARE(form.field->innerEdit()->text(), QString());
    form.next->setFocus();
    // Focus changes may be handled later, hence QTRY before the checks.
    QTRY_VERIFY(!form.field->hasFocus());

    // Deleting the text by hand must not bring the hint back; only the clear button does that.
    QCOMPARE(form.field->inactiveText(), QString());
    QCOMPARE(hintPixels(form.field), 0);
}

void TstSearchLineEdit::clearButtonRestoresPlainHintAndMovesFocusOn()
{
    // Installed only while Form is built, so the hint is translated at construction.
    OneTextTranslator translator("SearchLineEdit", "Top Music Charts",
                                 QStringLiteral("Meistgesehen"));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    Form form;
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(form.field->inactiveText(), QStringLiteral("Meistgesehen"));

    form.emptyHintOnEdits();
    // Records the order of textChanged and textCleared as the clear button fires them.
    QStringList order;
    connect(form.field, &SearchLineEdit::textChanged, form.field,
            [&order](const QString &text) { order << QLatin1String("textChanged:") + text; });
    connect(form.field, &ExLineEdit::textCleared, form.field,
            [&order] { order << QStringLiteral("textCleared"); });
    QVERIFY(form.show());
    QVERIFY(form.focusField());
    QTest::keyClicks(form.field, QStringLiteral("abc"));
    auto *clearButton = form.field->findChild<ClearButton *>();
    QTRY_VERIFY(clearButton->isVisible());
    QCOMPARE(form.field->inactiveText(), QString());
    // Only the signals caused by the click are compared below.
    order.clear();

    // Created just before the click, so its count covers only what the click logs.
    TestSupport::LogCapture log;
    QTest::mouseClick(clearButton, Qt::LeftButton);

    QCOMPARE(form.field->innerEdit()->text(), QString());
    // textChanged with empty text comes first, then textCleared.
    QCOMPARE(order, QStringList({QStringLiteral("textChanged:"), QStringLiteral("textCleared")}));
    // After the clear the hint is the untranslated source text, although the field showed the
    // translation when it was built.
    QCOMPARE(form.field->inactiveText(), QStringLiteral("Top Music Charts"));
    QCOMPARE(log.count(QStringLiteral("Setting inactive text")), 1);
    // The focus moves on to form.next, which may happen only after pending events, hence QTRY.
    QTRY_COMPARE(QApplication::focusWidget(), form.next);
    QVERIFY(!clearButton->isVisible());
    // Empty and unfocused again, so the restored hint is drawn.
    QVERIFY(hintPixels(form.field) > 20);
}

void TstSearchLineEdit::returnKey_data()
{
    // clang-format off
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("searches");

    // An empty field must not search on Return.
    QTest::newRow("empty field") << QString() << false;
    QTest::newRow("with text") << QStringLiteral("abc") << true;
    // clang-format on
}

void TstSearchLineEdit::returnKey()
{
    QFETCH(QString, typed);
    QFETCH(bool, searches);

    Form form;
    QVERIFY(form.show());
    QVERIFY(form.focusField());
    // Something typed and deleted again leaves the suggestion timer running.
    QTest::keyClicks(form.field, typed.isEmpty() ? QStringLiteral("x") : typed);
    if (typed.isEmpty())
        QTest::keyClick(form.field, Qt::Key_Backspace);
    QCOMPARE(form.field->innerEdit()->text(), typed);
    QVERIFY(form.suggestTimer()->isActive());

    // Connected before the spy, so it sees the timer's state at the moment search is emitted.
    bool timerStoppedFirst = false;
    connect(form.field, &SearchLineEdit::search, form.field,
            [&] { timerStoppedFirst = !form.suggestTimer()->isActive(); });
    QSignalSpy searchSpy(form.field, &SearchLineEdit::search);
    TestSupport::LogCapture log;
    QTest::keyClick(form.field, Qt::Key_Return);

    if (!searches) {
        QCOMPARE(searchSpy.count(), 0);
        // Suggestions are left as they were: the pending request still comes.
        QVERIFY(form.suggestTimer()->isActive());
        // The pending suggestion request is still delivered; the timer runs out on its own.
        QTRY_VERIFY(!form.suggestTimer()->isActive());
        QVERIFY(!log.contains(QStringLiteral("Autosuggest disabled")));
        return;
    }

    QCOMPARE(searchSpy.count(), 1);
    // The signal's single argument is the typed text.
    QCOMPARE(searchSpy.at(0).at(0).toString(), typed);
    // The suggestion timer must already be stopped when search is emitted.
    QVERIFY(timerStoppedFirst);
    QTest::keyClick(form.field, Qt::Key_D);
    // After a search, the next typed key leads to an "Autosuggest disabled" log line, possibly
    // later, so waitFor is used.
    QVERIFY(log.waitFor(QStringLiteral("Autosuggest disabled")));
}

void TstSearchLineEdit::dropMenuWidensSearchButton()
{
    Form form;
    QVERIFY(form.show());
    auto *searchButton = form.field->findChild<SearchButton *>(QStringLiteral("SearchButton"));
    QCOMPARE(searchButton->size(), QSize(24, 31));

    // QPointer turns null once the menu is deleted, which the later checks rely on.
    QPointer<QMenu> menu = form.field->dropMenu();
    QVERIFY(menu);
    // The first call returns a menu parented to the search button; the second returns the same
    // one, and the button widens from 24 to 32.
    QCOMPARE(menu->parent(), searchButton);
    QCOMPARE(form.field->dropMenu(), menu.data());
    QCOMPARE(searchButton->size(), QSize(32, 31));

    // Setting the menu already in place keeps it alive.
    form.field->setDropMenu(menu);
    // Flushes every pending deleteLater, so a deletion scheduled by setDropMenu would already have
    // nulled the pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(menu);

    auto *other = new QMenu(form.field);
    form.field->setDropMenu(other);
    // Replacing the menu deletes the old one, possibly deferred, hence QTRY.
    QTRY_VERIFY(!menu);
    QCOMPARE(form.field->dropMenu(), other);
}

TANDREL_TEST_MAIN(TstSearchLineEdit)
#include "tst_searchlineedit.moc"
