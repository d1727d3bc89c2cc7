// Seeing the picture: "Fit" among the zoom choices (the View menu's "Fit",
// Ctrl+0, and the last item of the zoom box), chosen by itself when a picture
// larger than the image area is opened; "Zoom in" and "Zoom out" (Ctrl+plus,
// Ctrl+minus, Ctrl+wheel) step through 25 .. 400 % keeping the picture point
// under the pointer; scroll bars and the wheel move a picture larger than the
// image area, and no pan pushes the picture out of sight.
#include "MainWindow.h"

#include "Controls.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QCursor>
#include <QMenu>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int ZoomSteps = 5;  // 25, 50, 100, 200, 400 %

int StepPercent(int Index)
{
    return 25 << Index;
}

}  // namespace

void TMainWindow::BuildViewControls()
{
    ui->ZoomComboBox->addItem("Fit");
    FFitItem = new QAction("Fit", this);
    FFitItem->setObjectName("Fit1");
    FFitItem->setCheckable(true);
    FFitItem->setShortcut(QKeySequence("Ctrl+0"));
    FZoomItems->addAction(FFitItem);
    FZoomInItem = new QAction("Zoom in", this);
    FZoomInItem->setObjectName("Zoomin1");
    FZoomInItem->setShortcuts({QKeySequence("Ctrl++"), QKeySequence("Ctrl+=")});
    FZoomOutItem = new QAction("Zoom out", this);
    FZoomOutItem->setObjectName("Zoomout1");
    FZoomOutItem->setShortcut(QKeySequence("Ctrl+-"));
    ui->Zoom1->addAction(FFitItem);
    ui->Zoom1->addSeparator();
    ui->Zoom1->addAction(FZoomInItem);
    ui->Zoom1->addAction(FZoomOutItem);
    ConnectMenuItem(FFitItem, [this] { ChooseFitZoom(); });
    // From the keyboard: around the pointer when it is over the picture area,
    // else around its middle.
    auto around = [this] {
        const QPoint pointer = ui->ImagePanel->mapFromGlobal(QCursor::pos());
        return ui->ImagePanel->rect().contains(pointer) ? pointer : ui->ImagePanel->rect().center();
    };
    ConnectMenuItem(FZoomInItem, [this, around] { ZoomStep(1, around()); });
    ConnectMenuItem(FZoomOutItem, [this, around] { ZoomStep(-1, around()); });

    // The image area's scroll bars, over its right and bottom edges, shown
    // while the picture is larger than the area that way.
    FPictureHorizontalBar = new QScrollBar(Qt::Horizontal, ui->ImagePanel);
    FPictureHorizontalBar->setObjectName("PictureHorizontalBar");
    FPictureVerticalBar = new QScrollBar(Qt::Vertical, ui->ImagePanel);
    FPictureVerticalBar->setObjectName("PictureVerticalBar");
    for (QScrollBar* bar : {FPictureHorizontalBar, FPictureVerticalBar}) {
        bar->hide();
        bar->setCursor(Qt::ArrowCursor);
        connect(bar, &QScrollBar::valueChanged, this, [this, bar](int Value) {
            if (bar == FPictureHorizontalBar)
                ui->MainImage->move(-Value, ui->MainImage->y());
            else
                ui->MainImage->move(ui->MainImage->x(), -Value);
        });
    }
    // The corner between the two bars is the window's, not the picture's.
    FPictureCorner = new QWidget(ui->ImagePanel);
    FPictureCorner->setObjectName("PictureCorner");
    FPictureCorner->setAutoFillBackground(true);
    FPictureCorner->setPalette(palette());
    FPictureCorner->hide();
    ui->MainImage->installEventFilter(this);
}

bool TMainWindow::IsZoomStepControl(const QObject* Sender) const
{
    if (Sender == ui->ZoomScrollBar || Sender == ui->ZoomComboBox)
        return true;
    return std::find(FZoomActions.begin(), FZoomActions.end(), Sender) != FZoomActions.end();
}

int TMainWindow::FitPercent() const
{
    const int w = ui->MainImage->PictureWidth();
    const int h = ui->MainImage->PictureHeight();
    if (w < 1 || h < 1)
        return 100;
    const int areaW = std::max(ui->ImagePanel->width(), 1);
    const int areaH = std::max(ui->ImagePanel->height(), 1);
    int percent = std::min({100, areaW * 100 / w, areaH * 100 / h});
    // Never so small that the picture would be refused as too small to
    // work on.
    const int least = int(std::ceil(1600.0 / std::min(w, h)));
    return std::clamp(std::max(percent, least), 1, 100);
}

void TMainWindow::UpdateFitPercent()
{
    if (FFitZoom)
        WindowState.ZoomPercent = FitPercent();
}

int TMainWindow::ShownSizePercent() const
{
    // Fitted, a picture is shown at least 16 pixels a side unless it is
    // smaller than that itself, exactly as at 100 %.
    return FFitZoom ? 100 : WindowState.ZoomPercent;
}

void TMainWindow::ChooseZoomStep(int Index)
{
    if (FFitZoom && ui->ZoomScrollBar->value() == Index) {
        LeaveFitZoom();
        GUIChange(ui->ZoomScrollBar);
    } else {
        SetScrollBarPosition(ui->ZoomScrollBar, Index);
    }
}

void TMainWindow::ChooseFitZoom()
{
    FFitZoom = true;
    {
        const QSignalBlocker blocker(ui->ZoomComboBox);
        ui->ZoomComboBox->setCurrentIndex(FitZoomItem);
    }
    FFitItem->setChecked(true);
    SizeMainImage();
    CentreMainImage();
}

void TMainWindow::LeaveFitZoom()
{
    FFitZoom = false;
    // The step chosen next differs from "no step", so it takes effect even
    // when it is the one chosen before "Fit".
    WindowState.ZoomIndex = -1;
    FFitItem->setChecked(false);
}

void TMainWindow::ZoomStep(int Direction, QPoint Around)
{
    const int percent = WindowState.ZoomPercent;
    int next = -1;
    if (Direction > 0) {
        for (int i = 0; i < ZoomSteps && next < 0; ++i)
            if (StepPercent(i) > percent)
                next = i;
    } else {
        for (int i = ZoomSteps - 1; i >= 0 && next < 0; --i)
            if (StepPercent(i) < percent)
                next = i;
    }
    if (next < 0)
        return;
    // The picture point under Around, before the change.
    const double px = (Around.x() - ui->MainImage->x()) * 100.0 / percent;
    const double py = (Around.y() - ui->MainImage->y()) * 100.0 / percent;
    ChooseZoomStep(next);
    const int now = WindowState.ZoomPercent;
    ui->MainImage->move(Around.x() - int(std::lround(px * now / 100.0)),
                        Around.y() - int(std::lround(py * now / 100.0)));
    ClampMainImage();
}

void TMainWindow::ScrollPicture(int Dx, int Dy)
{
    ui->MainImage->move(ui->MainImage->x() + Dx, ui->MainImage->y() + Dy);
    ClampMainImage();
}

void TMainWindow::ClampMainImage()
{
    auto limit = [](int Position, int Size, int Area) {
        return Size > Area ? std::clamp(Position, Area - Size, 0)
                           : std::clamp(Position, 0, Area - Size);
    };
    ui->MainImage->move(
        limit(ui->MainImage->x(), ui->MainImage->width(), ui->ImagePanel->width()),
        limit(ui->MainImage->y(), ui->MainImage->height(), ui->ImagePanel->height()));
}

void TMainWindow::UpdatePictureBars()
{
    if (!FPictureHorizontalBar)
        return;
    const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize area = ui->ImagePanel->size();
    const QRect picture = ui->MainImage->geometry();
    const bool shown = ui->MainImage->isVisibleTo(ui->ImagePanel);
    struct TAxis {
        QScrollBar* Bar;
        int Size, Area, Position;
    };
    for (const TAxis& a :
         {TAxis{FPictureHorizontalBar, picture.width(), area.width(), picture.x()},
          TAxis{FPictureVerticalBar, picture.height(), area.height(), picture.y()}}) {
        const bool needed = shown && a.Size > a.Area;
        a.Bar->setVisible(needed);
        if (!needed)
            continue;
        const QSignalBlocker blocker(a.Bar);
        a.Bar->setRange(0, a.Size - a.Area);
        a.Bar->setPageStep(a.Area);
        a.Bar->setSingleStep(std::max(a.Area / 20, 1));
        a.Bar->setValue(-a.Position);
        a.Bar->raise();
    }
    FPictureHorizontalBar->setGeometry(0, area.height() - extent, area.width() - extent, extent);
    FPictureVerticalBar->setGeometry(area.width() - extent, 0, extent, area.height() - extent);
    const bool corner = FPictureHorizontalBar->isVisibleTo(ui->ImagePanel) &&
                        FPictureVerticalBar->isVisibleTo(ui->ImagePanel);
    FPictureCorner->setGeometry(area.width() - extent, area.height() - extent, extent, extent);
    FPictureCorner->setVisible(corner);
    if (corner)
        FPictureCorner->raise();
}

bool TMainWindow::PictureAreaEvent(QObject* Watched, QEvent* Event)
{
    if (Watched == ui->MainImage &&
        (Event->type() == QEvent::Move || Event->type() == QEvent::Resize ||
         Event->type() == QEvent::Show || Event->type() == QEvent::Hide)) {
        UpdatePictureBars();
        return false;
    }
    if ((Watched == ui->MainImage || Watched == ui->ImagePanel) && Event->type() == QEvent::Wheel &&
        ActiveImage && !FAboutShown) {
        auto* wheel = static_cast<QWheelEvent*>(Event);
        const QPoint at =
            static_cast<QWidget*>(Watched)->mapTo(ui->ImagePanel, wheel->position().toPoint());
        const QPoint steps = wheel->angleDelta();
        Guard([&] {
            if (wheel->modifiers() & Qt::ControlModifier) {
                if (steps.y() != 0)
                    ZoomStep(steps.y() > 0 ? 1 : -1, at);
            } else if (wheel->modifiers() & Qt::ShiftModifier) {
                ScrollPicture(steps.y() / 2, 0);
            } else {
                ScrollPicture(steps.x() / 2, steps.y() / 2);
            }
        });
        return true;
    }
    return false;
}
