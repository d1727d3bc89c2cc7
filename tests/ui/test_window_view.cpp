// Seeing the picture: "Fit" shows a 4000 x 3000 photo whole and is chosen by
// itself for a picture larger than the image area; zoom steps (Ctrl+wheel,
// Zoom in / out) keep the picture point under the pointer; scroll bars and
// the wheel move a large picture; panning never pushes it out of sight.
#include "Controls.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QTreeView>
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
    const int percent = Form->WindowState.ZoomPercent;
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
    Choose("ZoomComboBox", TMainWindow::FitZoomItem);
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
        return QPointF(At - Picture()->pos()) * 100.0 / Form->WindowState.ZoomPercent;
    };
    const QPoint at = Picture()->pos() + QPoint(100, 80);
    const QPointF before = pointAt(at);
    Wheel(at, 120, Qt::ControlModifier);
    EXPECT_EQ(Form->WindowState.ZoomPercent, 200);
    EXPECT_EQ(Bar("ZoomScrollBar")->value(), 3);
    EXPECT_EQ(pointAt(at), before);
    ExpectInSight();
    Wheel(at, -120, Qt::ControlModifier);
    EXPECT_EQ(Form->WindowState.ZoomPercent, 100);
    EXPECT_EQ(pointAt(at), before);
    // Zoom out from the smallest step does nothing.
    Item("N251")->trigger();
    Item("Zoomout1")->trigger();
    EXPECT_EQ(Form->WindowState.ZoomPercent, 25);
    Item("Zoomin1")->trigger();
    EXPECT_EQ(Form->WindowState.ZoomPercent, 50);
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

// "Fit" stays chosen for every new picture: opened (a small one after a
// large one is taken in, never refused as too small), resized by an Apply,
// undone and redone, a window resize, a video frame; never above 100 %.
// A step chosen ends it.
TEST_F(ViewTest, FitStaysChosenForEveryNewPictureUntilAStepIsChosen)
{
    QDir(Folder.path()).mkdir("frames");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(RampPicture(64, 48, i).save(Folder.filePath(QString("frames/f%1.bmp").arg(i))));
    struct TStep {
        const char* Name;
        std::function<void()> Run;
        QSize Picture;  // the picture then shown
    };
    const TStep steps[] =
        {
            {"a large picture", [this] { OpenPicture(1200, 900); }, {1200, 900}},
            {"a small one after it", [this] { OpenPicture(30, 30); }, {30, 30}},
            {"a large one again", [this] { OpenPicture(1200, 900); }, {1200, 900}},
            {"resized larger",
             [this] {
        Choose("ImageAdjustmentsComboBox", 4);
        Edit("NewWidthEdit")->setText("2400");
        Click("ImageAdjustmentsApplyButton");
             },
             {2400, 1800}},
            {"undone", [this] { Item("Undo1")->trigger(); }, {1200, 900}},
            {"redone", [this] { Item("Redo1")->trigger(); }, {2400, 1800}},
            {"a larger window",
             [this] {
        Form->resize(1100, 800);
        QCoreApplication::processEvents();
             },
             {2400, 1800}},
                {"a video frame",
                 [this] {
        Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"),
                                     Folder.filePath("frames"));
        Click("VideoPreviewButton");
        Click("PreviewFrameButton");
                 },
                 {64, 48}},
        };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Run();
        EXPECT_TRUE(Form->FitZoomChosen());
        EXPECT_EQ(Control<QComboBox>("ZoomComboBox")->currentText(), "Fit");
        EXPECT_EQ(Picture()->Picture().size(), step.Picture);
        const int fit = std::min({100, Area()->width() * 100 / step.Picture.width(),
                                  Area()->height() * 100 / step.Picture.height()});
        EXPECT_EQ(Form->WindowState.ZoomPercent, fit);
        EXPECT_EQ(Picture()->size(), step.Picture * fit / 100);
        EXPECT_TRUE(Area()->rect().contains(Picture()->geometry()));
    }
    EXPECT_EQ(Form->ActiveImage->Width(), 64);
    // A step chosen: it holds for the next picture that fits the area.
    Item("N501")->trigger();
    OpenPicture(400, 300);
    EXPECT_FALSE(Form->FitZoomChosen());
    EXPECT_EQ(Picture()->size(), QSize(200, 150));
}

// "Select eye" goes to 400 % from "Fit", also when the zoom bar stood at
// 400 % before "Fit" was chosen.
TEST_F(ViewTest, SelectEyeLeavesFitForFourHundredPercent)
{
    OpenPicture(200, 150);
    for (const char* before : {"N1001", "N4001"}) {
        SCOPED_TRACE(before);
        Item(before)->trigger();
        Item("Fit1")->trigger();
        ASSERT_TRUE(Form->FitZoomChosen());
        Click("RedEyeSelectButton");
        EXPECT_FALSE(Form->FitZoomChosen());
        EXPECT_EQ(Form->WindowState.ZoomPercent, 400);
        EXPECT_EQ(Picture()->size(), QSize(800, 600));
        EXPECT_TRUE(Form->WindowState.EyeSelection);
    }
}

}  // namespace
