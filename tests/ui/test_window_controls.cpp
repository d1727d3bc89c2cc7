// Controls of the pages and the picture: the levels bars show their values;
// a crop is typed in pixels or dragged on the picture, and both feed the
// same settings as the bars; the folder page starts at the home folder and
// takes a typed path; the image area's corner between its scroll bars shows
// no picture; while recording, the red-eye group stays in its place.
#include "Controls.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QLabel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

class ControlsTest : public TWindowTest {
protected:
    void OpenPicture(int Width, int Height)
    {
        OpenImage(RampPicture(Width, Height), "picture.png");
        Dialogs.Answer.clear();
    }
    QSpinBox* Spin(const char* Name) { return Control<QSpinBox>(Name); }
};

TEST_F(ControlsTest, TheLevelsBarsShowTheirValues)
{
    struct TCase {
        const char* Bar;
        const char* Value;
        int Set;
        const char* Shown;
    };
    const TCase cases[] = {
        {"LevelsInputMinScrollBar", "LevelsInputMinValue", 30, "30"},
        {"LevelsInputMaxScrollBar", "LevelsInputMaxValue", 200, "200"},
        {"LevelsInputGamaScrollBar", "LevelsInputGamaValue", 60, "60 %"},
        {"LevelsOutputMinScrollBar", "LevelsOutputMinValue", 10, "10"},
        {"LevelsOutputMaxScrollBar", "LevelsOutputMaxValue", 240, "240"},
        {"LevelsOutputGamaScrollBar", "LevelsOutputGamaValue", 25, "25 %"},
    };
    Choose("ImageAdjustmentsComboBox", 3);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Bar);
        auto* value = Control<QLabel>(c.Value);
        EXPECT_TRUE(value->isVisible());
        Bar(c.Bar)->setValue(c.Set);
        EXPECT_EQ(value->text(), c.Shown);
        // Beside its bar, on its right.
        EXPECT_GT(value->mapTo(Form.get(), QPoint()).x(),
                  Bar(c.Bar)->mapTo(Form.get(), QPoint()).x());
    }
    // A limit pushed by its partner shows where it went.
    Bar("LevelsInputMaxScrollBar")->setValue(100);
    Bar("LevelsInputMinScrollBar")->setValue(150);
    EXPECT_EQ(Control<QLabel>("LevelsInputMaxValue")->text(),
              QString::number(Bar("LevelsInputMaxScrollBar")->value()));
}

// Typed crops and the bars are one setting: either moves the other, the
// picture's maxima limit both.
TEST_F(ControlsTest, TypedCropsAndTheBarsAreOneSetting)
{
    OpenPicture(100, 80);
    Choose("ImageAdjustmentsComboBox", 4);
    struct TCase {
        const char* Edit;
        const char* Bar;
        int Typed;
        int Kept;  // after the limit
        int TFilterSettings::*Field;
    };
    const TCase cases[] = {
        {"LeftCropEdit", "LeftCropScrollBar", 12, 12, &TFilterSettings::LeftCrop},
        {"RightCropEdit", "RightCropScrollBar", 90, 42, &TFilterSettings::RightCrop},
        {"TopCropEdit", "TopCropScrollBar", 7, 7, &TFilterSettings::TopCrop},
        {"BottomCropEdit", "BottomCropScrollBar", 40, 32, &TFilterSettings::BottomCrop},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Edit);
        QSpinBox* edit = Spin(c.Edit);
        EXPECT_EQ(edit->maximum(), Bar(c.Bar)->maximum());
        edit->setValue(c.Typed);
        EXPECT_EQ(Bar(c.Bar)->value(), c.Kept);
        EXPECT_EQ((*Form->ActiveGUI).*c.Field, c.Kept);
        Bar(c.Bar)->setValue(3);
        EXPECT_EQ(edit->value(), 3);
    }
    // A picture that cannot be cropped disables both.
    OpenImage(RampPicture(16, 40), "narrow.png");
    EXPECT_FALSE(Bar("LeftCropScrollBar")->isEnabled());
    EXPECT_FALSE(Spin("LeftCropEdit")->isEnabled());
    EXPECT_TRUE(Spin("TopCropEdit")->isEnabled());
}

// On the crop page a drag on the picture draws the part that is kept; on
// the other pages it pans.
TEST_F(ControlsTest, ACropIsDraggedOnThePicture)
{
    OpenPicture(100, 80);
    Item("N2001")->trigger();  // picture pixels are two screen pixels
    Choose("ImageAdjustmentsComboBox", 4);
    const QPoint at = Control<TImageControl>("MainImage")->pos();
    Form->MainImageMouseDown(Qt::LeftButton, 20, 16);
    Form->MainImageMouseMove(100, 80);
    EXPECT_TRUE(Control<QWidget>("CropBand")->isVisible());
    Form->MainImageMouseUp(Qt::LeftButton, 140, 120);
    EXPECT_FALSE(Control<QWidget>("CropBand")->isVisible());
    EXPECT_EQ(Control<TImageControl>("MainImage")->pos(), at);
    const TFilterSettings& g = *Form->ActiveGUI;
    EXPECT_EQ(g.LeftCrop, 10);
    EXPECT_EQ(g.TopCrop, 8);
    EXPECT_EQ(g.RightCrop, 100 - 70);
    EXPECT_EQ(g.BottomCrop, 80 - 60);
    EXPECT_EQ(Spin("LeftCropEdit")->value(), 10);
    // The resize edits follow the kept part's proportions (60 x 52).
    EXPECT_DOUBLE_EQ(Form->WindowState.AspectRatio, 60.0 / 52.0);

    // Elsewhere the left button pans.
    Choose("ImageAdjustmentsComboBox", 0);
    Form->MainImageMouseDown(Qt::LeftButton, 20, 16);
    Form->MainImageMouseMove(10, 10);
    Form->MainImageMouseUp(Qt::LeftButton, 10, 10);
    EXPECT_EQ(g.LeftCrop, 10);
    EXPECT_NE(Control<TImageControl>("MainImage")->pos(), at);
}

// The folder page starts at the home folder and takes a typed path.
TEST_F(ControlsTest, TheFolderPageStartsAtHomeAndTakesATypedPath)
{
    OpenPicture(40, 30);
    auto* list = Control<QTreeView>("InputDirectoryListBox");
    EXPECT_EQ(QDir::fromNativeSeparators(Form->DirectoryListFolder(list)), QDir::homePath());
    EXPECT_TRUE(list->isExpanded(list->currentIndex().parent()));
    QLineEdit* path = Edit("InputPathEdit");
    EXPECT_EQ(QDir::fromNativeSeparators(path->text()), QDir::homePath());
    const QString typed = Folder.filePath("pictures");
    ASSERT_TRUE(QDir().mkpath(typed));
    path->setText(QDir::toNativeSeparators(typed));
    emit path->returnPressed();
    EXPECT_EQ(QDir::fromNativeSeparators(Form->DirectoryListFolder(list)), typed);
    // A folder that is not there is said so; the list stays.
    path->setText(Folder.filePath("missing"));
    emit path->returnPressed();
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].contains("does not exist"));
    EXPECT_EQ(QDir::fromNativeSeparators(Form->DirectoryListFolder(list)), typed);
    Dialogs.Messages.clear();
}

// Between the image area's two scroll bars the corner shows the window's
// colour, not picture pixels.
TEST_F(ControlsTest, TheCornerBetweenThePictureBarsShowsNoPicture)
{
    QImage red(400, 300, QImage::Format_RGB32);
    red.fill(Qt::red);
    OpenImage(red, "red.png");
    Item("N4001")->trigger();
    QCoreApplication::processEvents();
    auto* corner = Control<QWidget>("PictureCorner");
    ASSERT_TRUE(corner->isVisible());
    auto* area = Control<TPanel>("ImagePanel");
    const QImage shown = area->grab(corner->geometry()).toImage();
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            ASSERT_NE(QColor(shown.pixel(x, y)), QColor(Qt::red)) << x << "," << y;
    Item("N1001")->trigger();
    EXPECT_FALSE(corner->isVisible());
}

// Starting a recording leaves the red-eye group where it was, disabled, so
// the groups below stay under the pointer.
TEST_F(ControlsTest, RecordingLeavesTheRedEyeGroupInPlace)
{
    OpenPicture(40, 30);
    Control<QTabWidget>("MainPageControl")->setCurrentIndex(1);
    QCoreApplication::processEvents();
    auto* noise = Control<QWidget>("DeNoiseGroupBox");
    const QPoint before = noise->mapTo(Form.get(), QPoint());
    Item("Startbatchrecording1")->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(noise->mapTo(Form.get(), QPoint()), before);
    EXPECT_TRUE(Control<QWidget>("RedEyeGroupBox")->isVisible());
    EXPECT_FALSE(Control<QPushButton>("RedEyeSelectButton")->isEnabled());
    Item("Stopbatchrecording1")->trigger();
    EXPECT_TRUE(Control<QPushButton>("RedEyeSelectButton")->isEnabled());
}

}  // namespace
