// Draws the interface images of Tandrel and writes them as PNG files into the directory
// given on the command line:  tandrel-imagegen <output directory>

#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

// Each image comes in these states, saved under the suffix from stateSuffix.
enum class State { Normal, Hover, Pressed };

// None draws nothing and takes no width in drawLabel.
enum class Glyph {
    None,
    Search,
    ChooseFolder,
    OpenFolder,
    Trash,
    Download,
    Check,
    Pause,
    Stop,
    Play,
    Note
};

const QColor kSlate(58, 66, 76);
const QColor kBlue(46, 124, 200);
const QColor kGreen(52, 156, 84);
const QColor kAmber(200, 122, 18);
const QColor kRed(196, 62, 52);
const QColor kMuted(128, 138, 150);
const QColor kInk(40, 46, 54);

// The final return is only reached for a value outside the enum.
const char *stateSuffix(State state)
{
    switch (state) {
    case State::Normal:
        return "normal";
    case State::Hover:
        return "hover";
    case State::Pressed:
        return "pressed";
    }
    return "";
}

QFont labelFont(qreal pixelSize)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // The pixel size is rounded, so 12.5 becomes 13; if DejaVu Sans is missing, Qt's font matching
    // picks another family.
    font.setPixelSize(qRound(pixelSize));
    font.setBold(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

QImage blank(int width, int height)
{
    // Premultiplied ARGB filled transparent, so any margin left unpainted stays see-through in the
    // PNG.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void begin(QPainter &painter, QImage &image)
{
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
}

// A glyph drawn in a square box, in one colour.
void drawGlyph(QPainter &p, Glyph glyph, const QRectF &box, const QColor &color)
{
    // All coordinates are fractions of the box width, so the box must be square; its height is
    // never read.
    const qreal s = box.width();
    const qreal x = box.left();
    const qreal y = box.top();
    // The pen width scales with the box but never drops below 1.4: s = 16 gives about 2.29, s = 8
    // gives 1.4.
    QPen pen(color, qMax(1.4, s / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // Saved and restored, so pen and brush changes made here do not reach the caller.
    p.save();
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::None:
        break;
    case Glyph::Search: {
        // The lens fills 0.6 of the box from a 0.06 inset, and the thicker handle continues its
        // diagonal out to 0.92.
        const QRectF lens(x + s * 0.06, y + s * 0.06, s * 0.6, s * 0.6);
        p.setPen(QPen(color, s / 6.5));
        p.drawEllipse(lens);
        p.setPen(QPen(color, s / 4.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x + s * 0.62, y + s * 0.62), QPointF(x + s * 0.92, y + s * 0.92));
        break;
    }
    // Both folders share the back panel, drawn at 60% alpha; the open one has a slanted front, the
    // closed one a rectangle.
    case Glyph::ChooseFolder:
    case Glyph::OpenFolder: {
        QPainterPath back;
        back.moveTo(x, y + s * 0.88);
        back.lineTo(x, y + s * 0.14);
        back.lineTo(x + s * 0.36, y + s * 0.14);
        back.lineTo(x + s * 0.46, y + s * 0.26);
        back.lineTo(x + s * 0.94, y + s * 0.26);
        back.lineTo(x + s * 0.94, y + s * 0.88);
        back.closeSubpath();
        p.setPen(Qt::NoPen);
        QColor backColor = color;
        backColor.setAlphaF(0.6);
        p.setBrush(backColor);
        p.drawPath(back);
        QPainterPath front;
        if (glyph == Glyph::OpenFolder) {
            front.moveTo(x, y + s * 0.88);
            front.lineTo(x + s * 0.18, y + s * 0.44);
            front.lineTo(x + s, y + s * 0.44);
            front.lineTo(x + s * 0.82, y + s * 0.88);
        } else {
            front.moveTo(x, y + s * 0.88);
            front.lineTo(x, y + s * 0.38);
            front.lineTo(x + s * 0.94, y + s * 0.38);
            front.lineTo(x + s * 0.94, y + s * 0.88);
        }
        front.closeSubpath();
        p.setBrush(color);
        p.drawPath(front);
        break;
    }
    case Glyph::Trash: {
        // The lid and handle are lines; the can is an open path stroked with no brush, so it shows
        // three sides, and two slats sit inside it.
        p.setPen(QPen(color, s / 8.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(x + s * 0.08, y + s * 0.2), QPointF(x + s * 0.92, y + s * 0.2));
        p.drawLine(QPointF(x + s * 0.38, y + s * 0.06), QPointF(x + s * 0.62, y + s * 0.06));
        QPainterPath can;
        can.moveTo(x + s * 0.18, y + s * 0.32);
        can.lineTo(x + s * 0.26, y + s * 0.96);
        can.lineTo(x + s * 0.74, y + s * 0.96);
        can.lineTo(x + s * 0.82, y + s * 0.32);
        p.drawPath(can);
        p.setPen(QPen(color, s / 12.0, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(x + s * 0.42, y + s * 0.44), QPointF(x + s * 0.44, y + s * 0.82));
        p.drawLine(QPointF(x + s * 0.58, y + s * 0.44), QPointF(x + s * 0.56, y + s * 0.82));
        break;
    }
    case Glyph::Download: {
        // Shaft, arrowhead and a tray line below them.
        p.setPen(QPen(color, s / 6.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(x + s * 0.5, y + s * 0.06), QPointF(x + s * 0.5, y + s * 0.62));
        p.drawPolyline(
            QPolygonF({QPointF(x + s * 0.22, y + s * 0.38), QPointF(x + s * 0.5, y + s * 0.66),
                       QPointF(x + s * 0.78, y + s * 0.38)}));
        p.drawLine(QPointF(x + s * 0.1, y + s * 0.92), QPointF(x + s * 0.9, y + s * 0.92));
        break;
    }
    case Glyph::Check:
        p.setPen(QPen(color, s / 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(
            QPolygonF({QPointF(x + s * 0.1, y + s * 0.52), QPointF(x + s * 0.4, y + s * 0.82),
                       QPointF(x + s * 0.92, y + s * 0.2)}));
        break;
    case Glyph::Pause:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(x + s * 0.14, y + s * 0.08, s * 0.26, s * 0.84), 1, 1);
        p.drawRoundedRect(QRectF(x + s * 0.6, y + s * 0.08, s * 0.26, s * 0.84), 1, 1);
        break;
    case Glyph::Stop:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(x + s * 0.1, y + s * 0.1, s * 0.8, s * 0.8), 1.5, 1.5);
        break;
    case Glyph::Play: {
        // Filled and stroked with a 1-pixel round-joined pen, which softens the triangle's
        // corners.
        p.setPen(QPen(color, 1.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPolygon(
            QPolygonF({QPointF(x + s * 0.16, y + s * 0.04), QPointF(x + s * 0.94, y + s * 0.5),
                       QPointF(x + s * 0.16, y + s * 0.96)}));
        break;
    }
    case Glyph::Note: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The nested save confines the translate and rotate to the head, an ellipse tilted by -22
        // degrees about (0.28s, 0.8s).
        p.save();
        p.translate(x + s * 0.28, y + s * 0.8);
        p.rotate(-22);
        p.drawEllipse(QRectF(-s * 0.24, -s * 0.16, s * 0.48, s * 0.32));
        p.restore();
        p.drawRect(QRectF(x + s * 0.44, y + s * 0.04, s * 0.11, s * 0.74));
        QPainterPath flag;
        flag.moveTo(x + s * 0.5, y + s * 0.04);
        // The flag is two cubic curves from the stem top, out and back, closed and filled.
        flag.cubicTo(x + s * 0.62, y + s * 0.2, x + s * 0.96, y + s * 0.26, x + s * 0.84,
                     y + s * 0.62);
        flag.cubicTo(x + s * 0.84, y + s * 0.4, x + s * 0.7, y + s * 0.34, x + s * 0.5,
                     y + s * 0.32);
        flag.closeSubpath();
        p.drawPath(flag);
        break;
    }
    }
    p.restore();
}

// A rounded button face in one colour: a soft gradient with a highlight on top when raised,
// brighter when hovered, darker and inset when pressed.
void drawFace(QPainter &p, const QRectF &body, const QColor &base, State state, qreal radius)
{
    QColor top, bottom;
    // lighter(128) is 28% brighter; hover lightens both ends and pressed darkens both, so the
    // three states differ clearly.
    switch (state) {
    case State::Normal:
        top = base.lighter(128);
        bottom = base.darker(112);
        break;
    case State::Hover:
        top = base.lighter(150);
        bottom = base.lighter(108);
        break;
    case State::Pressed:
        top = base.darker(150);
        bottom = base.darker(118);
        break;
    }
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    // The border is darker when pressed, 190 against 150.
    p.setPen(QPen(base.darker(state == State::Pressed ? 190 : 150), 1));
    p.setBrush(fill);
    p.drawRoundedRect(body, radius, radius);

    // Inner sits 1 pixel inside the border, and its radius shrinks by 1 to follow it.
    const QRectF inner = body.adjusted(1, 1, -1, -1);
    if (state == State::Pressed) {
        // When pressed, a black shade fades out over the top 5 pixels, so the face looks sunken.
        QLinearGradient shade(inner.topLeft(), QPointF(inner.left(), inner.top() + 5));
        shade.setColorAt(0, QColor(0, 0, 0, 90));
        shade.setColorAt(1, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(inner, radius - 1, radius - 1);
    } else {
        p.setPen(QPen(QColor(255, 255, 255, state == State::Hover ? 110 : 70), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel down, the highlight lands on a single pixel row; it is shortened by the
        // radius at each end to stay off the rounded corners.
        p.drawLine(QPointF(inner.left() + radius, inner.top() + 0.5),
                   QPointF(inner.right() - radius, inner.top() + 0.5));
    }
}

// The glyph and the word side by side, centred in the body, the font shrunk until they fit.
void drawLabel(QPainter &p, const QRectF &body, Glyph glyph, const QString &text, qreal pixelSize,
               State state, const QColor &color, bool shadow)
{
    // The glyph is half the body height, rounded: 15 for a 30-pixel body. The gap is at least 4:
    // 6.6 for 30, 4.62 for 21.
    const qreal glyphSize = glyph == Glyph::None ? 0 : qRound(body.height() * 0.5);
    const qreal gap = glyph == Glyph::None ? 0 : qMax(4.0, body.height() * 0.22);
    QFont font = labelFont(pixelSize);
    qreal textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // Keeps 6 pixels of padding on each side and never goes below 8 pixels. For clearlist, with
    // body 99 by 30, text must fit 99 - 12 - 15 - 6.6 = 65.4.
    while (glyphSize + gap + textWidth > body.width() - 12 && font.pixelSize() > 8) {
        font.setPixelSize(font.pixelSize() - 1);
        textWidth = QFontMetricsF(font).horizontalAdvance(text);
    }
    const qreal total = glyphSize + gap + textWidth;
    const qreal shift = state == State::Pressed ? 1 : 0;
    // Rounded so the glyph's left edge lands on a whole pixel; pressed moves the whole label 1
    // right and 1 down.
    const qreal left = qRound(body.center().x() - total / 2) + shift;
    const qreal middle = body.center().y() + shift;

    const QRectF glyphBox(left, qRound(middle - glyphSize / 2), glyphSize, glyphSize);
    const QFontMetricsF metrics(font);
    const QPointF baseline(left + glyphSize + gap,
                           qRound(middle + (metrics.ascent() - metrics.descent()) / 2));
    p.setFont(font);
    // The shadow is the same label 1 pixel lower in translucent black, drawn first so the label
    // covers it.
    if (shadow) {
        const QColor dark(0, 0, 0, 90);
        drawGlyph(p, glyph, glyphBox.translated(0, 1), dark);
        p.setPen(dark);
        p.drawText(baseline + QPointF(0, 1), text);
    }
    drawGlyph(p, glyph, glyphBox, color);
    p.setPen(color);
    p.drawText(baseline, text);
}

// A faint halo around a hovered face, in the margin that the image has around the body.
void drawGlow(QPainter &p, const QRectF &body, const QColor &base, qreal radius)
{
    // A 2-pixel pen on a rect 1 outside the body reaches about 2 pixels past it, so it needs a
    // margin.
    QColor glow = base.lighter(150);
    glow.setAlpha(70);
    p.setPen(QPen(glow, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(body.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
}

QImage button(int width, int height, const QRectF &body, const QColor &base, State state,
              Glyph glyph, const QString &text, qreal pixelSize, qreal radius = 5)
{
    QImage image = blank(width, height);
    QPainter p;
    begin(p, image);
    // Only a body with left at least 1.5 has room: the raised find images (left 1.5) get a glow,
    // the buttons at left 0.5 do not.
    if (state == State::Hover && body.left() >= 1.5)
        drawGlow(p, body, base, radius);
    drawFace(p, body, base, state, radius);
    // Face before label; the label is always white with its shadow.
    drawLabel(p, body, glyph, text, pixelSize, state, Qt::white, true);
    return image;
}

// The light tiles of the pager: page numbers are drawn over them, so their middle stays plain.
QImage tile(int width, int height, const QRectF &body, State state,
            const std::function<void(QPainter &, const QColor &)> &content = {})
{
    QImage image = blank(width, height);
    QPainter p;
    begin(p, image);
    // Unlike button, the tile colours are fixed and not derived from a base colour.
    QColor top, bottom, border;
    switch (state) {
    case State::Normal:
        top = QColor(246, 248, 251);
        bottom = QColor(208, 215, 224);
        border = QColor(30, 36, 44, 160);
        break;
    case State::Hover:
        top = QColor(255, 255, 255);
        bottom = QColor(226, 236, 248);
        border = kBlue.lighter(130);
        break;
    case State::Pressed:
        top = QColor(150, 198, 242);
        bottom = QColor(104, 164, 226);
        border = kBlue.darker(130);
        break;
    }
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    // On hover the border is 1.5 pixels wide, otherwise 1.
    p.setPen(QPen(border, state == State::Hover ? 1.5 : 1));
    p.setBrush(fill);
    p.drawRoundedRect(body, 4, 4);
    // The content callback gets dark blue on hover and kInk otherwise; page tiles pass none, so
    // only the face is drawn.
    if (content)
        content(p, state == State::Hover ? kBlue.darker(110) : kInk);
    return image;
}

void drawChevrons(QPainter &p, const QPointF &centre, bool forward, const QColor &color)
{
    const qreal half = 4.5;
    const qreal dir = forward ? 1 : -1;
    p.setPen(QPen(color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Tip x is centre + dir * (offset + 3): forward gives tips at centre - 1 and centre + 6,
    // backward mirrors them to + 1 and - 6. Each arm runs 4.5 back and 4.5 up or down.
    for (const qreal offset : {-4.0, 3.0}) {
        const qreal tipX = centre.x() + dir * (offset + 3);
        p.drawPolyline(
            QPolygonF({QPointF(tipX - dir * half, centre.y() - half), QPointF(tipX, centre.y()),
                       QPointF(tipX - dir * half, centre.y() + half)}));
    }
}

QImage bar(int width, int height, const QColor &top, const QColor &bottom)
{
    QImage image = blank(width, height);
    QPainter p;
    begin(p, image);
    QLinearGradient fill(0, 0, 0, height);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.fillRect(image.rect(), fill);
    // Antialiasing is off so the top and bottom lines each fill exactly one pixel row.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(255, 255, 255, 40));
    p.drawLine(0, 0, width - 1, 0);
    p.setPen(QColor(0, 0, 0, 70));
    p.drawLine(0, height - 1, width - 1, height - 1);
    return image;
}

QImage topBar()
{
    QImage image = bar(798, 51, QColor(82, 93, 106), QColor(44, 50, 58));
    QPainter p;
    begin(p, image);
    // The glyph box, mark.adjusted(4, 3.5, -4, -4.5), is 13 by 13, square as drawGlyph needs.
    const QRectF mark(9, 15, 21, 21);
    QLinearGradient fill(mark.topLeft(), mark.bottomLeft());
    fill.setColorAt(0, kBlue.lighter(135));
    fill.setColorAt(1, kBlue.darker(110));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(mark, 5, 5);
    drawGlyph(p, Glyph::Note, mark.adjusted(4, 3.5, -4, -4.5), Qt::white);

    QFont font = labelFont(15);
    p.setFont(font);
    const QPointF baseline(35, 31);
    p.setPen(QColor(0, 0, 0, 110));
    // The same title 1 pixel lower in translucent black, then the light text over it.
    p.drawText(baseline + QPointF(0, 1), QStringLiteral("Tandrel"));
    p.setPen(QColor(240, 244, 248));
    p.drawText(baseline, QStringLiteral("Tandrel"));
    return image;
}

QImage cross()
{
    QImage image = blank(13, 11);
    QPainter p;
    begin(p, image);
    p.setPen(QPen(QColor(112, 118, 126), 1.7, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3, 1.5), QPointF(10, 9.5));
    p.drawLine(QPointF(10, 1.5), QPointF(3, 9.5));
    return image;
}

QImage desktopIcon()
{
    QImage image = blank(256, 256);
    QPainter p;
    begin(p, image);
    const QRectF body(16, 16, 224, 224);

    p.setPen(Qt::NoPen);
    // Seven translucent rounded rects, spreads 6 down to 0, shifted 5 down; the centre lies under
    // all seven, so the shadow darkens inward.
    for (int spread = 6; spread >= 0; --spread) {
        p.setBrush(QColor(0, 0, 0, 14));
        p.drawRoundedRect(body.translated(0, 5).adjusted(-spread, -spread, spread, spread),
                          48 + spread, 48 + spread);
    }

    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, kBlue.lighter(140));
    fill.setColorAt(1, kBlue.darker(135));
    p.setBrush(fill);
    p.setPen(QPen(kBlue.darker(170), 2));
    p.drawRoundedRect(body, 48, 48);

    QLinearGradient gloss(body.topLeft(), QPointF(body.left(), body.center().y()));
    gloss.setColorAt(0, QColor(255, 255, 255, 80));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(gloss);
    // Covers only the top part: 224 - 6 - 6 - 112 leaves 100 pixels of height.
    p.drawRoundedRect(body.adjusted(6, 6, -6, -body.height() / 2), 42, 42);

    // A translucent copy 4 pixels lower acts as the note's shadow.
    drawGlyph(p, Glyph::Note, QRectF(44, 42, 128, 128).translated(0, 4), QColor(0, 0, 0, 60));
    drawGlyph(p, Glyph::Note, QRectF(44, 42, 128, 128), Qt::white);

    const QRectF badge(138, 134, 88, 88);
    QLinearGradient green(badge.topLeft(), badge.bottomLeft());
    green.setColorAt(0, kGreen.lighter(140));
    green.setColorAt(1, kGreen.darker(115));
    p.setBrush(green);
    p.setPen(QPen(Qt::white, 6));
    p.drawEllipse(badge);
    // Adjusting the 88-pixel badge by 22, 20, -22, -24 leaves a 44 by 44 square for the glyph.
    drawGlyph(p, Glyph::Download, badge.adjusted(22, 20, -22, -24), Qt::white);
    return image;
}

// Shared by every save: the directory, how many images were written, and whether any write failed.
struct Output
{
    QString dir;
    int written = 0;
    bool ok = true;

    void save(const QString &name, const QImage &image)
    {
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        // A failed write is reported but does not stop the run; ok turns false, which main returns
        // as 1.
        if (image.save(path, "PNG")) {
            ++written;
        } else {
            ok = false;
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        }
    }
};

void drawAll(Output &out)
{
    out.save(QStringLiteral("desktop-ico"), desktopIcon());
    out.save(QStringLiteral("topbar"), topBar());
    out.save(QStringLiteral("bottombar"), bar(798, 36, QColor(76, 86, 98), QColor(48, 55, 64)));
    out.save(QStringLiteral("cross"), cross());

    const QList<State> states = {State::Normal, State::Hover, State::Pressed};
    for (const State state : states) {
        // For example, "find" with this becomes "find_hover".
        const QString suffix = QLatin1Char('_') + QLatin1String(stateSuffix(state));
        const bool raised = state != State::Normal;

        // The find button's hover and pressed images are two pixels larger; the body stays put.
        const int findW = raised ? 136 : 134;
        const int findH = raised ? 33 : 31;
        const QRectF findBody =
            QRectF(0.5, 0.5, 133, 30).translated(raised ? 1 : 0, raised ? 1 : 0);
        out.save(QStringLiteral("find") + suffix,
                 button(findW, findH, findBody, kBlue, state, Glyph::Search,
                        QStringLiteral("Search"), 14));

        // Both folder buttons share this body and image size.
        const QRectF wide(0.5, 0.5, 196, 30);
        out.save(QStringLiteral("selectfolder") + suffix,
                 button(197, 31, wide, kBlue, state, Glyph::ChooseFolder,
                        QStringLiteral("Choose folder"), 13));
        out.save(QStringLiteral("openfolder") + suffix,
                 button(197, 31, wide, kBlue, state, Glyph::OpenFolder,
                        QStringLiteral("Open folder"), 13));
        out.save(QStringLiteral("clearlist") + suffix,
                 button(100, 31, QRectF(0.5, 0.5, 99, 30), kMuted, state, Glyph::Trash,
                        QStringLiteral("Clear list"), 12));

        out.save(QStringLiteral("download") + suffix,
                 button(123, 22, QRectF(0.5, 0.5, 122, 21), kGreen, state, Glyph::Download,
                        QStringLiteral("Download"), 12, 4));

        // Pause, stop, resume and open share one 78 by 21 body with radius 4 and differ only in
        // colour, glyph and word.
        const QRectF rowBody(0.5, 0.5, 78, 21);
        out.save(
            QStringLiteral("pause") + suffix,
            button(79, 22, rowBody, kAmber, state, Glyph::Pause, QStringLiteral("Pause"), 11, 4));
        out.save(QStringLiteral("stop") + suffix,
                 button(79, 22, rowBody, kRed, state, Glyph::Stop, QStringLiteral("Stop"), 11, 4));
        out.save(
            QStringLiteral("resume") + suffix,
            button(79, 22, rowBody, kGreen, state, Glyph::Play, QStringLiteral("Resume"), 11, 4));
        out.save(QStringLiteral("open") + suffix,
                 button(79, 22, rowBody, kBlue, state, Glyph::Note, QStringLiteral("Open"), 11, 4));
    }
    // Only a normal state exists for this image.
    out.save(QStringLiteral("download_added"),
             button(124, 21, QRectF(0.5, 0.5, 123, 20), kMuted, State::Normal, Glyph::Check,
                    QStringLiteral("Added"), 12, 4));

    // The pager: the page tiles sit 26 pixels apart and overlap by one, so each body keeps a
    // margin; the selected page's image is narrower and centred on the same spot.
    const QRectF pageBody(1.5, 1.5, 24, 23);
    out.save(QStringLiteral("page_normal"), tile(27, 26, pageBody, State::Normal));
    out.save(QStringLiteral("page_hover"), tile(27, 26, pageBody, State::Hover));
    // Moving the body 1 left in a 25-wide image keeps it centred: the page tile's centre 13.5 and
    // this one's 12.5 are each their image's middle.
    out.save(QStringLiteral("page_pressed"),
             tile(25, 26, pageBody.translated(-1, 0), State::Pressed));

    // Builds a callback that keeps its own copy of the body, so each tile's chevrons centre on
    // that tile's body.
    const auto chevrons = [](const QRectF &body, bool forward) {
        return [body, forward](QPainter &p, const QColor &color) {
            drawChevrons(p, body.center(), forward, color);
        };
    };
    const QRectF prevBody(1.5, 1.5, 81, 23);
    out.save(QStringLiteral("previous_normal"),
             tile(84, 26, prevBody, State::Normal, chevrons(prevBody, false)));
    out.save(QStringLiteral("previous_hover"),
             tile(84, 26, prevBody, State::Hover, chevrons(prevBody, false)));
    // next_normal is larger than its button and is centred on it, two pixels off each side.
    const QRectF nextBody(1.5, 1.5, 62, 23);
    // The chevrons follow the shifted body, so they stay centred on it.
    const QRectF nextNormalBody = nextBody.translated(2, 2);
    out.save(QStringLiteral("next_normal"),
             tile(70, 30, nextNormalBody, State::Normal, chevrons(nextNormalBody, true)));
    out.save(QStringLiteral("next_hover"),
             tile(65, 26, nextBody, State::Hover, chevrons(nextBody, true)));
}

} // namespace

int main(int argc, char **argv)
{
    // Without a display, the offscreen platform is used unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program name plus exactly one directory; anything else exits with 2.
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tandrel-imagegen <output directory>\n");
        return 2;
    }
    Output out;
    out.dir = args.at(1);
    // mkpath also creates missing parents and succeeds when the directory already exists.
    if (!QDir().mkpath(out.dir)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out.dir));
        return 1;
    }
    drawAll(out);
    // The count is printed even when a write failed; the exit code reports failures.
    std::printf("%d images written to %s\n", out.written, qPrintable(out.dir));
    return out.ok ? 0 : 1;
}
