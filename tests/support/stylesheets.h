/*
 * Holds the program's style sheets as fixed strings and as builders that put an image name and a
 * button class into shared templates. imageButtonSheet gives the normal and hover images.
 * pressableButtonSheet appends a pressed rule to it and is used by pushButtonSheet and
 * stopButtonFormSheet, while toolButtonSheet adds only a newline. rowButtonSheet fills its own
 * one-line template. Every space, tab, newline and brace is part of each value.
 */
#pragma once

#include <QString>

// The program's style sheets, as the tests expect them to the character.
namespace TestSupport::StyleSheets {

// The main window's form.
inline constexpr char kResultsViewSheet[] =
    " QTreeView {           \n"
    "           border: 0;                           \n"
    "           show-decoration-selected: 0;\n"
    "\t\t   alternate-background-color: rgb(236,236,236);\t\n"
    "}\n"
    "         \n"
    "QTreeView QHeaderView {\n"
    "   \t\tborder-radius: 0;\n"
    "        border: 0;\n"
    "\t  \n"
    "}\n"
    "\n"
    " QTreeView::item {\n"
    "        font-family: Tahoma;\n"
    "        height: 28px;\n"
    "}         \n"
    "\n"
    "QTreeView QPushButton {\n"
    "      border: 0;\n"
    "      color: transparent;\n"
    "      background-color: transparent;\n"
    "      background-image: url(:/images/download_normal.png);\n"
    "      background-repeat: none;\n"
    "      background-position: center center; \n"
    "}\n"
    "     \n"
    "QTreeView QPushButton:hover {\n"
    "      background-image: url(:/images/download_hover.png);\n"
    "      background-repeat: none;\n"
    "      background-position: center center;\n"
    "}\n"
    "\n"
    "QTreeView QPushButton:pressed {\n"
    "       background-image: url(:/images/download_pressed.png);\n"
    "       background-repeat: none;\n"
    "       background-position: center center;\n"
    "}";
// The page button's form sheet: the transparent background and color lines sit inside a comment,
// unlike imageButtonSheet, and the pressed image is in the same string.
inline constexpr char kPageButtonSheet[] =
    "margin: 0;\n"
    "padding: 0;\n"
    "border: 0;\n"
    "/*background-color: transparent;          \n"
    "color: transparent;\n"
    "*/\n"
    "background-image: url(:/images/page_normal.png) none center center;}\n"
    "          \n"
    "QToolButton::hover {\n"
    "            background-image: url(:/images/page_hover.png) none center center;}\n"
    "QToolButton::pressed {\n"
    "            background-image: url(:/images/page_pressed.png) none center center;";
// Declarations only, with no selector, unlike kResultsViewSheet's QTreeView rules.
inline constexpr char kDownloadViewSheet[] =
    " show-decoration-selected: 0;  \n"
    "\t\t   alternate-background-color: rgb(236,236,236);\t";
inline constexpr char kTopBarSheet[] = "background-image: url(:/images/topbar.png);";
inline constexpr char kBottomBarSheet[] = "background-image: url(:/images/bottombar.png);";
inline constexpr char kNoResultsSheet[] = "color: gray;";

// The form's buttons drawn by their images alone: "<image>_normal.png" and the hover image,
// push buttons also the pressed one.
inline QString imageButtonSheet(const char *image, const char *buttonClass)
{
    // QString::arg with two arguments fills %1 with the image and %2 with the class; for example
    // ("search", "QPushButton") gives url(:/images/search_normal.png) and QPushButton::hover.
    return QStringLiteral("margin: 0;\n"
                          "padding: 0;\n"
                          "border: 0;\n"
                          "background-color: transparent;          \n"
                          "color: transparent;\n"
                          "\n"
                          "background-image: url(:/images/%1_normal.png) none center center;}\n"
                          "          \n"
                          "%2::hover {\n"
                          "            background-image: url(:/images/%1_hover.png) none center "
                          "center;")
        .arg(QLatin1String(image), QLatin1String(buttonClass));
}

// The same with the pressed image as well.
inline QString pressableButtonSheet(const char *image, const char *buttonClass)
{
    // The appended part is filled on its own, so the pressed rule names the same image and class;
    // it has no space before its brace and ends with a newline.
    return imageButtonSheet(image, buttonClass)
        + QStringLiteral("}\n"
                         "%2::pressed{\n"
                         "            background-image: url(:/images/%1_pressed.png) none center "
                         "center;\n")
              .arg(QLatin1String(image), QLatin1String(buttonClass));
}

inline QString pushButtonSheet(const char *image)
{
    return pressableButtonSheet(image, "QPushButton");
}

inline QString toolButtonSheet(const char *image)
{
    // Tool buttons of the form get no pressed image, only a trailing newline.
    return imageButtonSheet(image, "QToolButton") + QLatin1Char('\n');
}

// What the main window sets while paging, and on a results row's button once its video is
// in the download list.
inline constexpr char kPageSheet[] =
    "margin: 0;padding: 0;border: 0;background-image: url(:/images/page_normal.png) none center "
    "center;}QToolButton::hover {background-image: url(:/images/page_hover.png) none center "
    "center;}QToolButton::pressed {background-image: url(:/images/page_pressed.png) none center "
    "center;";
// Every state shows the pressed image, since the sheet names no other.
inline constexpr char kPressedPageSheet[] = "margin: 0;padding: 0;border: 0;background-image: "
                                            "url(:/images/page_pressed.png) none center center;}";
// A complete rule with its QPushButton selector, showing download_added.png in place of the three
// download images of kResultsViewSheet.
inline constexpr char kAddedSheet[] =
    "QPushButton {border: 0;color: transparent;background-color: transparent;background-image: "
    "url(:/images/download_added.png);background-repeat: none;background-position: center "
    "center;}";

// The download row's form.
inline constexpr char kCloseButtonSheet[] =
    "margin: 0;\n"
    "padding: 0;\n"
    "border: 0;\n"
    "background-color: transparent;          \n"
    "color: transparent;\n"
    "\n"
    "background-image: url(:/images/cross.png) none center center;\n"
    " ";

// The stop button starts with the pause images, pressed state included, in the multi-line layout;
// rowButtonSheet later replaces it with the one-line form.
inline QString stopButtonFormSheet()
{
    return pressableButtonSheet("pause", "QToolButton");
}

// What the row sets on its stop button as it runs, pauses, converts and ends: "pause",
// "resume", "stop" and "open".
inline QString rowButtonSheet(const char *image)
{
    // Unlike pressableButtonSheet this template has no newlines and uses %1 three times; arg with
    // one argument replaces each %1, so rowButtonSheet("resume") names resume_normal.png,
    // resume_hover.png and resume_pressed.png.
    static constexpr char kSheet[] =
        "margin: 0;padding: 0;border: 0;background-color: transparent;color: transparent;"
        "background-image: url(:/images/%1_normal.png) none center center;}"
        "QToolButton::hover {        background-image: url(:/images/%1_hover.png) none center "
        "center;}QToolButton::pressed{        background-image: url(:/images/%1_pressed.png) "
        "none center center;";
    return QString::fromLatin1(kSheet).arg(QLatin1String(image));
}

} // namespace TestSupport::StyleSheets
