// Before Qt's headers, whose emit macro clashes with TBB's.
#include <tbb/parallel_for.h>

#include "Controls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionComplex>

#include <algorithm>
#include <cmath>

TPanel::TPanel(QWidget* Parent) : QFrame(Parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
}

void TPanel::setCaption(const QString& Caption)
{
    // An unchanged caption emits nothing, which also stops a loop when captionChanged leads back
    // to this setter.
    if (Caption == FCaption)
        return;
    FCaption = Caption;
    update();
    emit captionChanged(FCaption);
}

void TPanel::setAlignment(Qt::Alignment Alignment)
{
    FAlignment = Alignment;
    update();
}

void TPanel::SetColor(const QColor& Color)
{
    // An invalid colour means no colour of its own: the panel drops its palette and inherits its
    // parent's again.
    if (!Color.isValid()) {
        setAutoFillBackground(false);
        setPalette(QPalette());
        return;
    }
    QPalette p = palette();
    p.setColor(QPalette::Window, Color);
    setPalette(p);
    setAutoFillBackground(true);
}

void TPanel::RepaintNow()
{
    // Paints at once, whereas update() waits for the event loop, which does not run during long
    // work.
    repaint();
}

void TPanel::paintEvent(QPaintEvent* Event)
{
    QFrame::paintEvent(Event);
    if (FCaption.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect().adjusted(2, 0, -2, 0), int(FAlignment) | Qt::TextSingleLine,
                     FCaption);
}

TImageControl::TImageControl(QWidget* Parent) : QWidget(Parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TImageControl::SetPicture(const QImage& Picture)
{
    // Shared with the caller's image: whichever side changes its pixels
    // first gets a copy of its own (and a new cache key).
    FPicture = Picture.format() == QImage::Format_RGB32
                   ? Picture
                   : Picture.convertToFormat(QImage::Format_RGB32);
    update();
}

void TImageControl::ClearPicture()
{
    FPicture = QImage();
    update();
}

void TImageControl::SetStretch(bool Stretch)
{
    FStretch = Stretch;
    update();
}

void TImageControl::SetCenter(bool Center)
{
    FCenter = Center;
    update();
}

void TImageControl::SetDisplayConvert(TDisplayConvert Convert)
{
    FDisplayConvert = std::move(Convert);
    FConvertedPixels = QImage();
    FConvertedWhole = QImage();
    update();
}

namespace {

// Rows of a converted paint go in bands of this many, each drawn and
// converted on its own (on any thread): the bands depend on the area alone,
// so the pixels do not depend on the number of threads.
constexpr int BandRows = 32;

// Runs Band(top, rows) for every band of Height rows, in parallel.
template <typename TBand>
void ForEachBand(int Height, TBand&& Band)
{
    tbb::parallel_for(0, (Height + BandRows - 1) / BandRows, [&](int k) {
        const int top = k * BandRows;
        Band(top, std::min(BandRows, Height - top));
    });
}

// A view of Rows rows from row Top of an image whose pixels start at Bits,
// sharing them (Bits is taken once: QImage's bits() is not for concurrent
// calls).
QImage Rows(const QImage& Image, uchar* Bits, int Top, int Rows)
{
    return QImage(Bits + qsizetype(Top) * Image.bytesPerLine(), Image.width(), Rows,
                  Image.bytesPerLine(), Image.format());
}

}  // namespace

void TImageControl::paintEvent(QPaintEvent* Event)
{
    if (FPicture.isNull())
        return;
    QPainter painter(this);
    const TPlacement place{size(), FStretch, FCenter};
    if (!FDisplayConvert) {
        DrawPicture(painter, Event->rect(), FPicture, place);
        return;
    }
    const QRect exposed = Event->rect().intersected(rect());
    if (exposed.isEmpty())
        return;
    // A picture of no more pixels than the exposed area (zoomed in, or
    // small) is converted whole, once, and drawn as it would be.
    if (qint64(FPicture.width()) * FPicture.height() <=
        qint64(exposed.width()) * exposed.height()) {
        if (FConvertedWholeOf != FPicture.cacheKey() || FConvertedWhole.isNull()) {
            FConvertedWhole = FPicture.copy();
            uchar* bits = FConvertedWhole.bits();
            const qsizetype line = FConvertedWhole.bytesPerLine();
            ForEachBand(FConvertedWhole.height(), [&](int top, int rows) {
                FDisplayConvert(reinterpret_cast<uint32_t*>(bits + top * line),
                                size_t(FConvertedWhole.width()) * size_t(rows));
            });
            FConvertedWholeOf = FPicture.cacheKey();
        }
        DrawPicture(painter, exposed, FConvertedWhole, place);
        return;
    }
    // Otherwise drawn into a buffer of the exposed area, whose pixels (no
    // more than the screen shows, however large the picture) then go
    // through the screen's profile: band by band, each converted as soon as
    // it is drawn, all bands at once. The same picture, place and size as
    // the last paint (a window moved over it, a panel closed): the converted
    // pixels are drawn again.
    const TConverted key{FPicture.cacheKey(), exposed, size(), FStretch, FCenter};
    if (!(FConverted == key) || FConvertedPixels.isNull()) {
        // A stretched picture covers all of the buffer, which can then be
        // opaque (drawn by a plain copy); the last buffer is used again when
        // it fits.
        const QImage::Format format =
            FStretch ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
        if (FConvertedPixels.size() != exposed.size() || FConvertedPixels.format() != format)
            FConvertedPixels = QImage(exposed.size(), format);
        QImage& buffer = FConvertedPixels;
        uchar* bits = buffer.bits();
        ForEachBand(buffer.height(), [&](int top, int rows) {
            QImage band = Rows(buffer, bits, top, rows);
            if (!FStretch)
                band.fill(Qt::transparent);
            {
                QPainter into(&band);
                into.translate(-exposed.left(), -exposed.top() - top);
                DrawPicture(into, QRect(exposed.left(), exposed.top() + top, exposed.width(), rows),
                            FPicture, place);
            }
            FDisplayConvert(
                reinterpret_cast<uint32_t*>(bits + qsizetype(top) * buffer.bytesPerLine()),
                size_t(band.width()) * size_t(rows));
        });
        FConverted = key;
    }
    painter.drawImage(exposed.topLeft(), FConvertedPixels);
}

void TImageControl::DrawPicture(QPainter& painter, const QRect& Exposed, const QImage& Picture,
                                const TPlacement& Place)
{
    const int width = Place.Size.width(), height = Place.Size.height();
    if (!Place.Stretch) {
        if (Place.Center)
            painter.drawImage((width - Picture.width()) / 2, (height - Picture.height()) / 2,
                              Picture);
        else
            painter.drawImage(0, 0, Picture);
        return;
    }
    if (width <= 0 || height <= 0)
        return;
    // Draw only the exposed part: at 400 % a large picture makes a huge
    // control of which little is on screen.
    const QRect exposed = Exposed.intersected(QRect(QPoint(0, 0), Place.Size));
    if (exposed.isEmpty())
        return;
    const double sx = double(Picture.width()) / width;
    const double sy = double(Picture.height()) / height;
    const int left = std::clamp(int(std::floor(exposed.left() * sx)), 0, Picture.width() - 1);
    const int top = std::clamp(int(std::floor(exposed.top() * sy)), 0, Picture.height() - 1);
    const int right =
        std::clamp(int(std::ceil((exposed.right() + 1) * sx)), left + 1, Picture.width());
    const int bottom =
        std::clamp(int(std::ceil((exposed.bottom() + 1) * sy)), top + 1, Picture.height());
    const QRectF target(left / sx, top / sy, (right - left) / sx, (bottom - top) / sy);
    // Reduced pictures are smoothed; enlarged ones keep their pixels sharp,
    // which is what a user zooming in on a red eye wants to see.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, sx > 1.0 || sy > 1.0);
    painter.drawImage(target, Picture, QRectF(left, top, right - left, bottom - top));
}

void TImageControl::mousePressEvent(QMouseEvent* Event)
{
    FPressed = true;
    const QPoint p = Event->position().toPoint();
    emit MouseDown(Event->button(), p.x(), p.y());
}

void TImageControl::mouseMoveEvent(QMouseEvent* Event)
{
    const QPoint p = Event->position().toPoint();
    emit MouseMove(p.x(), p.y());
}

void TImageControl::mouseReleaseEvent(QMouseEvent* Event)
{
    const QPoint p = Event->position().toPoint();
    emit MouseUp(Event->button(), p.x(), p.y());
    // A click needs the press to have begun on this control and the release to fall inside it;
    // dragging off cancels it. Clicked follows MouseUp.
    if (FPressed && rect().contains(p))
        emit Clicked();
    FPressed = false;
}

void TFocusMarkStyle::drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option,
                                         QPainter* Painter, const QWidget* Widget) const
{
    QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
    if (Control != CC_ScrollBar || !(Option->state & State_HasFocus))
        return;
    Painter->save();
    Painter->setPen(QPen(Option->palette.color(QPalette::Highlight), 2));
    Painter->setBrush(Qt::NoBrush);
    Painter->drawRect(QRectF(Option->rect).adjusted(1, 1, -1, -1));
    Painter->restore();
}

void SetScrollBarPosition(QScrollBar* Bar, int Position)
{
    const int limited = std::clamp(Position, Bar->minimum(), Bar->maximum());
    // A position that changes nothing also leaves the enabled state alone; only a real move
    // enables the bar.
    if (limited == Bar->value())
        return;
    Bar->setEnabled(true);
    Bar->setValue(limited);
}

int RadioGroupIndex(const QButtonGroup* Group)
{
    // Gives -1 when no button is checked.
    return Group->checkedId();
}

void SetRadioGroupIndex(QButtonGroup* Group, int Index)
{
    if (Index == Group->checkedId())
        return;
    if (QAbstractButton* button = Group->button(Index)) {
        button->setChecked(true);
        return;
    }
    // An index with no button clears the selection.
    const bool exclusive = Group->exclusive();
    // An exclusive group does not let its checked button be unchecked, so the rule is lifted for
    // the moment and then restored to what it was.
    Group->setExclusive(false);
    if (QAbstractButton* checked = Group->checkedButton())
        checked->setChecked(false);
    Group->setExclusive(exclusive);
}
