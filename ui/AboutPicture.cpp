/*
 * Paints a 512 x 512 picture entirely from code and returns it by value. One painter lays it down
 * from back to front, sky, sun, hills, lens ring and then text, so the order of the calls is the
 * depth. Pen, brush and font carry over from one step to the next until they are set again. The
 * text needs a running QGuiApplication, which Qt's fonts depend on.
 */
#include "AboutPicture.h"

#include "Version.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <array>

QImage MakeAboutPicture()
{
    QImage picture(512, 512, QImage::Format_RGB32);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);

    // A dusk sky over a range of hills: the kind of photo one retouches.
    QLinearGradient sky(0, 0, 0, 512);
    sky.setColorAt(0.0, QColor(18, 32, 74));
    sky.setColorAt(0.55, QColor(226, 120, 70));
    sky.setColorAt(1.0, QColor(250, 206, 120));
    p.fillRect(picture.rect(), sky);

    QRadialGradient sun(352, 250, 70);
    // The gradient shares its centre and radius with the ellipse below and is fully transparent at
    // the rim, so the disc fades without an edge.
    sun.setColorAt(0.0, QColor(255, 250, 220));
    sun.setColorAt(0.6, QColor(255, 214, 120, 220));
    sun.setColorAt(1.0, QColor(255, 190, 90, 0));
    // This also keeps the hills free of outlines, as the pen stays off until the lens ring.
    p.setPen(Qt::NoPen);
    p.setBrush(sun);
    p.drawEllipse(QPointF(352, 250), 70, 70);

    // A hill from the left edge at height Left, along two curves (each two
    // control points and an end point), down to the bottom, filled in Colour.
    const auto hill = [&p](double Left, const std::array<QPointF, 3>& First,
                           const std::array<QPointF, 3>& Second, const QColor& Colour) {
        QPainterPath path;
        path.moveTo(0, Left);
        path.cubicTo(First[0], First[1], First[2]);
        path.cubicTo(Second[0], Second[1], Second[2]);
        path.lineTo(512, 512);
        path.lineTo(0, 512);
        p.setBrush(Colour);
        p.drawPath(path);
    };
    // The farther hill goes first, so the darker one overlaps it.
    hill(330, {{{90, 270}, {170, 300}, {250, 320}}}, {{{330, 290}, {430, 270}, {512, 310}}},
         QColor(92, 54, 86));
    hill(380, {{{120, 340}, {220, 400}, {330, 370}}}, {{{420, 350}, {470, 380}, {512, 372}}},
         QColor(40, 26, 52));

    // A camera lens ring as the program's mark.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 200), 6));
    p.drawEllipse(QPointF(256, 86), 44, 44);
    p.setPen(QPen(QColor(255, 255, 255, 120), 3));
    p.drawEllipse(QPointF(256, 86), 27, 27);
    for (int i = 0; i < 6; ++i) {
        // Saving and restoring keeps the turns from adding up: each blade starts from the
        // unrotated state, 60 degrees after the last.
        p.save();
        p.translate(256, 86);
        p.rotate(60.0 * i);
        p.drawLine(QPointF(0, -27), QPointF(16, -10));
        p.restore();
    }

    p.setPen(Qt::white);
    QFont title("Sans Serif", 44, QFont::Bold);
    p.setFont(title);
    p.drawText(QRect(0, 150, 512, 70), Qt::AlignHCenter | Qt::AlignVCenter, "Pictorel");
    QFont line("Sans Serif", 15);
    p.setFont(line);
    p.drawText(QRect(0, 215, 512, 30), Qt::AlignHCenter | Qt::AlignVCenter,
               QString("v%1 (beta)").arg(PictorelVersion()));
    p.drawText(QRect(0, 420, 512, 28), Qt::AlignHCenter | Qt::AlignVCenter,
               "Photo retouching with 12-bit colour planes");
    QFont small("Sans Serif", 11);
    p.setFont(small);
    p.setPen(QColor(255, 255, 255, 190));
    p.drawText(QRect(0, 470, 512, 24), Qt::AlignHCenter | Qt::AlignVCenter,
               "Click the picture to close it");
    // The painter is closed before its image is handed back.
    p.end();
    return picture;
}
