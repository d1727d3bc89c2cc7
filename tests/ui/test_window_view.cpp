// Seeing the picture: "Fit" shows a 4000 x 3000 photo whole and is chosen by
// itself for a picture larger than the image area; zoom steps (Ctrl+wheel,
// Zoom in / out) keep the picture point under the pointer; scroll bars and
// the wheel move a large picture; panning never pushes it out of sight.
#include "WindowTestSupport.h"
#include "Controls.h"

#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

class ViewTest : public TWindowTest {
protected:
    void OpenPicture(int Width, int Height)
    {
        QImage image(Width, Height, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        OpenImage(image, QString("picture%1.png").arg(Width));
        Dialogs.Answer.clear();
    }
    TImageControl* Picture() { return Control<TImageControl>("MainImage"); }
    TPanel* Area() { return Control<TPanel>("ImagePanel"); }
    void Wheel(QPoint At, int Delta, Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
    {
        QWheelEvent wheel(At, Area()->mapToGlobal(At), QPoint(), QPoint(0, Delta), Qt::NoButton,
                          Modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Area(), &wheel);
    }
    // The picture covers the area where it is larger, and lies inside it
    // where it is smaller.
    void ExpectInSight()
    {
        const QRect picture = Picture()->geometry();
        const QRect area = Area()->rect();
        if (picture.width() > area.width())
            EXPECT_TRUE(picture.left() <= 0 && picture.right() >= area.right()) << picture.x();
        else
            EXPECT_TRUE(area.contains(picture.left(), 0) && picture.right() <= area.right());
        if (picture.height() > area.height())
            EXPECT_TRUE(picture.top() <= 0 && picture.bottom() >= area.bottom()) << picture.y();
        else
            EXPECT_TRUE(picture.top() >= 0 && picture.bottom() <= area.bottom());
    }
};

TEST_F(ViewTest, FitShowsALargePhotoWholeAndStepsComeBack)
{
    OpenPicture(4000, 3000);
    // Opened larger than the area: fitted at once.
    EXPECT_TRUE(Form->FitZoomChosen());
    EXPECT_TRUE(Item("Fit1")->isChecked());
    EXPECT_EQ(Control<QComboBox>("ZoomComboBox")->currentText(), "Fit");
    EXPECT_TRUE(Area()->rect().contains(Picture()->geometry()));
    // The largest whole percent that fits.
    const int percent = Form->ActiveGUI->ZoomPercent;
    EXPECT_EQ(percent, std::min(Area()->width() * 100 / 4000, Area()->height() * 100 / 3000));
    EXPECT_EQ(Picture()->size(), QSize(40 * percent, 30 * percent));
    EXPECT_FALSE(Control<QScrollBar>("PictureHorizontalBar")->isVisible());

    // A step, also the one chosen before "Fit" (100 %), takes effect.
    Item("N1001")->trigger();
    EXPECT_FALSE(Form->FitZoomChosen());
    EXPECT_EQ(Picture()->size(), QSize(4000, 3000));
    EXPECT_TRUE(Control<QScrollBar>("PictureHorizontalBar")->isVisible());
    EXPECT_TRUE(Control<QScrollBar>("PictureVerticalBar")->isVisible());
    // Ctrl+0 and the zoom box's last item bring "Fit" back.
    EXPECT_EQ(Item("Fit1")->shortcut(), QKeySequence("Ctrl+0"));
    Choose("ZoomComboBox", TMainForm::FitZoomItem);
    EXPECT_TRUE(Area()->rect().contains(Picture()->geometry()));
    EXPECT_EQ(Bar("ZoomScrollBar")->maximum(), 4);  // the steps stay 25 .. 400 %

    // A window resize fits it again.
    Form->resize(1000, 800);
    QCoreApplication::processEvents();
    EXPECT_TRUE(Area()->rect().contains(Picture()->geometry()));

    // A picture that fits the area opens at the chosen step.
    Item("N501")->trigger();
    OpenPicture(200, 100);
    EXPECT_FALSE(Form->FitZoomChosen());
    EXPECT_EQ(Picture()->size(), QSize(100, 50));
}

TEST_F(ViewTest, ZoomStepsKeepThePointUnderThePointer)
{
    OpenPicture(200, 150);
    ASSERT_EQ(Picture()->size(), QSize(200, 150));
    // The picture point under the pointer before and after.
    auto pointAt = [this](QPoint At) {
        return QPointF(At - Picture()->pos()) * 100.0 / Form->ActiveGUI->ZoomPercent;
    };
    const QPoint at = Picture()->pos() + QPoint(100, 80);
    const QPointF before = pointAt(at);
    Wheel(at, 120, Qt::ControlModifier);
    EXPECT_EQ(Form->ActiveGUI->ZoomPercent, 200);
    EXPECT_EQ(Bar("ZoomScrollBar")->value(), 3);
    EXPECT_EQ(pointAt(at), before);
    ExpectInSight();
    Wheel(at, -120, Qt::ControlModifier);
    EXPECT_EQ(Form->ActiveGUI->ZoomPercent, 100);
    EXPECT_EQ(pointAt(at), before);
    // Zoom out from the smallest step does nothing.
    Item("N251")->trigger();
    Item("Zoomout1")->trigger();
    EXPECT_EQ(Form->ActiveGUI->ZoomPercent, 25);
    Item("Zoomin1")->trigger();
    EXPECT_EQ(Form->ActiveGUI->ZoomPercent, 50);
}

TEST_F(ViewTest, TheWheelAndTheBarsScrollAndPanningStaysInSight)
{
    OpenPicture(400, 300);
    Item("N4001")->trigger();  // 1600 x 1200, larger than the area
    ASSERT_EQ(Picture()->size(), QSize(1600, 1200));
    auto* vertical = Control<QScrollBar>("PictureVerticalBar");
    auto* horizontal = Control<QScrollBar>("PictureHorizontalBar");
    const int y = Picture()->y();
    Wheel(QPoint(50, 50), -120);  // down
    EXPECT_LT(Picture()->y(), y);
    EXPECT_EQ(vertical->value(), -Picture()->y());
    horizontal->setValue(horizontal->maximum());
    EXPECT_EQ(Picture()->x(), Area()->width() - 1600);
    ExpectInSight();
    // Panning far beyond either end stops at the picture's edge.
    for (QPoint drag : {QPoint(5000, 5000), QPoint(-9000, -9000)}) {
        Form->MainImageMouseDown(Qt::LeftButton, 0, 0);
        Form->MainImageMouseMove(drag.x(), drag.y());
        Form->MainImageMouseUp(Qt::LeftButton, drag.x(), drag.y());
        ExpectInSight();
    }
    // A small picture stays inside the area.
    Item("N1001")->trigger();
    Form->MainImageMouseDown(Qt::LeftButton, 0, 0);
    Form->MainImageMouseMove(-3000, 3000);
    Form->MainImageMouseUp(Qt::LeftButton, 0, 0);
    ExpectInSight();
    EXPECT_EQ(Picture()->x(), 0);
    EXPECT_EQ(Picture()->y(), Area()->height() - 300);
    EXPECT_FALSE(vertical->isVisible());
}

}  // namespace
