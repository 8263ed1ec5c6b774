/*
 * Checks the PNG images under the ":/images" resource prefix against a fixed table of base names
 * and pixel sizes. imageSize loads each listed image, compares its size and requires more than a
 * tenth of its pixels to be mostly opaque. noOtherImages requires the resource directory to hold
 * exactly the listed files. statesDiffer crops pairs of button faces to a common button size with
 * shown() and requires differingShare() to find over 15% of pixels changed. The kImages table
 * feeds both the size rows and the expected file list.
 */
#include "tests/support/testenvironment.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QTest>

namespace {

// One expected resource image: its base name without extension and its exact pixel size.
struct ImageSpec
{
    const char *name;
    QSize size;
};

// Every image the resources must contain. A file added under :/images without a row here makes
// noOtherImages fail.
const ImageSpec kImages[] = {
    {"cross", {13, 11}},
    {"pause_normal", {79, 22}},
    {"pause_hover", {79, 22}},
    {"pause_pressed", {79, 22}},
    {"stop_normal", {79, 22}},
    {"stop_hover", {79, 22}},
    {"stop_pressed", {79, 22}},
    {"resume_normal", {79, 22}},
    {"resume_hover", {79, 22}},
    {"resume_pressed", {79, 22}},
    {"open_normal", {79, 22}},
    {"open_hover", {79, 22}},
    {"open_pressed", {79, 22}},
    {"desktop-ico", {256, 256}},
    {"topbar", {798, 51}},
    {"bottombar", {798, 36}},
    {"page_normal", {27, 26}},
    {"page_hover", {27, 26}},
    {"page_pressed", {25, 26}},
    {"next_normal", {70, 30}},
    {"next_hover", {65, 26}},
    {"previous_normal", {84, 26}},
    {"previous_hover", {84, 26}},
    {"find_normal", {134, 31}},
    {"find_hover", {136, 33}},
    {"find_pressed", {136, 33}},
    {"selectfolder_normal", {197, 31}},
    {"selectfolder_hover", {197, 31}},
    {"selectfolder_pressed", {197, 31}},
    {"openfolder_normal", {197, 31}},
    {"openfolder_hover", {197, 31}},
    {"openfolder_pressed", {197, 31}},
    {"clearlist_normal", {100, 31}},
    {"clearlist_hover", {100, 31}},
    {"clearlist_pressed", {100, 31}},
    {"download_normal", {123, 22}},
    {"download_hover", {123, 22}},
    {"download_pressed", {123, 22}},
    {"download_added", {124, 21}},
};

QString resourcePath(const QString &name)
{
    // Maps a base name to its resource path, for example "cross" to ":/images/cross.png".
    return QStringLiteral(":/images/") + name + QStringLiteral(".png");
}

// The part of an image a button of the given size shows: the image is centred on the button.
QImage shown(const QImage &image, const QSize &button)
{
    // The face starts fully transparent, so button pixels that an image smaller than the button
    // does not cover count as empty.
    QImage face(button, QImage::Format_ARGB32);
    face.fill(Qt::transparent);
    for (int y = 0; y < button.height(); ++y) {
        for (int x = 0; x < button.width(); ++x) {
            // The offset centres the image, and integer division truncates toward zero. For a
            // 25-wide image on a 27-wide button, (25-27)/2 = -1, so x=0 reads outside the image
            // and stays transparent. For a 70x30 image on a 65x26 button, both offsets are 2, so 2
            // pixels are cropped from the left and top.
            const QPoint source(x + (image.width() - button.width()) / 2,
                                y + (image.height() - button.height()) / 2);
            if (image.rect().contains(source))
                face.setPixel(x, y, image.pixel(source));
        }
    }
    return face;
}

// Share of pixels whose colour or opacity differs clearly between the two faces.
double differingShare(const QImage &a, const QImage &b)
{
    // Iterates over a's bounds, so both images must be the same size. Callers pass two shown()
    // faces built for the same button.
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y);
            const QColor q = b.pixelColor(x, y);
            // A pixel counts when its largest channel difference, alpha included, exceeds 24. Red
            // 100 against 120 with other channels equal gives 20 and does not count.
            const int delta = qMax(qMax(qAbs(p.red() - q.red()), qAbs(p.green() - q.green())),
                                   qMax(qAbs(p.blue() - q.blue()), qAbs(p.alpha() - q.alpha())));
            if (delta > 24)
                ++differing;
        }
    }
    return double(differing) / (a.width() * a.height());
}

} // namespace

class TstResources : public QObject
{
    Q_OBJECT

private slots:
    void imageSize_data();
    void imageSize();
    void noOtherImages();
    void statesDiffer_data();
    void statesDiffer();
};

void TstResources::imageSize_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    for (const ImageSpec &spec : kImages)
        QTest::newRow(spec.name) << QString::fromLatin1(spec.name) << spec.size;
}

void TstResources::imageSize()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image(resourcePath(name));
    QVERIFY2(!image.isNull(), qPrintable(resourcePath(name)));
    QCOMPARE(image.size(), size);

    // Nothing is drawn as an empty picture.
    int opaque = 0;
    // Counts pixels with alpha above 128. The count must exceed a tenth of the area; for cross,
    // 13x11 = 143 and 143/10 = 14, so at least 15 are needed.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    QVERIFY2(opaque > image.width() * image.height() / 10, qPrintable(name));
}

void TstResources::noOtherImages()
{
    QStringList expected;
    for (const ImageSpec &spec : kImages)
        expected << QString::fromLatin1(spec.name) + QStringLiteral(".png");
    // Sorted so the list can be compared element by element with the name-sorted directory
    // listing.
    expected.sort();
    QCOMPARE(QDir(QStringLiteral(":/images")).entryList(QDir::Files, QDir::Name), expected);
}

void TstResources::statesDiffer_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QSize>("button");

    // Buttons that have normal, hover and pressed faces of one size. Each row compares the normal
    // face with one other state at this size.
    const QList<QPair<QString, QSize>> buttons = {
        {QStringLiteral("pause"), {79, 22}},       {QStringLiteral("stop"), {79, 22}},
        {QStringLiteral("resume"), {79, 22}},      {QStringLiteral("open"), {79, 22}},
        {QStringLiteral("find"), {134, 31}},       {QStringLiteral("selectfolder"), {197, 31}},
        {QStringLiteral("openfolder"), {197, 31}}, {QStringLiteral("clearlist"), {100, 31}},
        {QStringLiteral("download"), {123, 22}},
    };
    // For example, "pause" yields rows pause_hover and pause_pressed, each compared with
    // pause_normal.
    for (const auto &[name, button] : buttons) {
        for (const char *state : {"hover", "pressed"}) {
            const QString other = name + QLatin1Char('_') + QLatin1String(state);
            QTest::newRow(qPrintable(other))
                << QString(name + QStringLiteral("_normal")) << other << button;
        }
    }
    // These pairs are listed by hand because they lack a state or their faces differ in size. next
    // is compared at its 65x26 hover size, and page at 27x26 although page_pressed is 25 wide.
    QTest::newRow("page_hover") << "page_normal"
                                << "page_hover" << QSize(27, 26);
    QTest::newRow("page_pressed") << "page_normal"
                                  << "page_pressed" << QSize(27, 26);
    QTest::newRow("next_hover") << "next_normal"
                                << "next_hover" << QSize(65, 26);
    QTest::newRow("previous_hover") << "previous_normal"
                                    << "previous_hover" << QSize(84, 26);
    QTest::newRow("download_added") << "download_normal"
                                    << "download_added" << QSize(123, 22);

    // The stop button's four faces say different things.
    const QStringList rowStates = {QStringLiteral("pause"), QStringLiteral("stop"),
                                   QStringLiteral("resume"), QStringLiteral("open")};
    // Each unordered pair of the four 79x22 normal faces, giving six rows.
    for (int i = 0; i < rowStates.size(); ++i) {
        for (int j = i + 1; j < rowStates.size(); ++j) {
            const QString a = rowStates.at(i) + QStringLiteral("_normal");
            const QString b = rowStates.at(j) + QStringLiteral("_normal");
            QTest::newRow(qPrintable(a + QStringLiteral(" vs ") + b)) << a << b << QSize(79, 22);
        }
    }
}

void TstResources::statesDiffer()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QSize, button);
    const QImage a(resourcePath(first));
    const QImage b(resourcePath(second));
    QVERIFY(!a.isNull());
    QVERIFY(!b.isNull());
    // Both faces are cropped or padded to the same button size, so the comparison is pixel by
    // pixel around the centre.
    const double share = differingShare(shown(a, button), shown(b, button));
    QVERIFY2(
        share > 0.15,
        qPrintable(QStringLiteral("only %1% of the pixels differ").arg(share * 100, 0, 'f', 1)));
}

TANDREL_TEST_MAIN(TstResources)
#include "tst_resources.moc"
