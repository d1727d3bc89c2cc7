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
    FPicture = Picture.format() == QImage::Format_RGB32
                   ? Picture.copy()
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

void TImageControl::paintEvent(QPaintEvent* Event)
{
    if (FPicture.isNull())
        return;
    QPainter painter(this);
    if (!FStretch) {
        if (FCenter)
            painter.drawImage((width() - FPicture.width()) / 2, (height() - FPicture.height()) / 2,
                              FPicture);
        else
            painter.drawImage(0, 0, FPicture);
        return;
    }
    if (width() <= 0 || height() <= 0)
        return;
    // Draw only the exposed part: at 400 % a large picture makes a huge
    // control of which little is on screen.
    const QRect exposed = Event->rect().intersected(rect());
    if (exposed.isEmpty())
        return;
    const double sx = double(FPicture.width()) / width();
    const double sy = double(FPicture.height()) / height();
    const int left = std::clamp(int(std::floor(exposed.left() * sx)), 0, FPicture.width() - 1);
    const int top = std::clamp(int(std::floor(exposed.top() * sy)), 0, FPicture.height() - 1);
    const int right = std::clamp(int(std::ceil((exposed.right() + 1) * sx)), left + 1, FPicture.width());
    const int bottom =
        std::clamp(int(std::ceil((exposed.bottom() + 1) * sy)), top + 1, FPicture.height());
    const QRectF target(left / sx, top / sy, (right - left) / sx, (bottom - top) / sy);
    // Reduced pictures are smoothed; enlarged ones keep their pixels sharp,
    // which is what a user zooming in on a red eye wants to see.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, sx > 1.0 || sy > 1.0);
    painter.drawImage(target, FPicture, QRectF(left, top, right - left, bottom - top));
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
    if (limited == Bar->value())
        return;
    Bar->setEnabled(true);
    Bar->setValue(limited);
}

int RadioGroupIndex(const QButtonGroup* Group)
{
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
    Group->setExclusive(false);
    if (QAbstractButton* checked = Group->checkedButton())
        checked->setChecked(false);
    Group->setExclusive(exclusive);
}
