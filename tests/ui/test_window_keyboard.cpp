// Edits and the keyboard: an edit being typed into may be empty or partial
// (clearing "New width" and typing 1000 gives 1000), and is put right when
// editing ends; every setting bar takes focus by Tab, moves with the arrow
// keys and Page Up/Down and says its name and value; F1 is Help; Esc closes
// the about picture.
#include "WindowTestSupport.h"
#include "Controls.h"

#include <QKeyEvent>
#include <QTabWidget>
#include <QDir>
#include <QTabBar>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

class KeyboardTest : public TWindowTest {
protected:
    void SetUp() override
    {
        TWindowTest::SetUp();
        QApplication::setActiveWindow(Form.get());
        Form->activateWindow();
    }
    void OpenPicture(int Width, int Height)
    {
        QImage image(Width, Height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        OpenImage(image, "picture.png");
        Dialogs.Answer.clear();
    }
    void Key(QWidget* Target, int KeyCode, const QString& Text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, KeyCode, Qt::NoModifier, Text);
        QApplication::sendEvent(Target, &press);
        QKeyEvent release(QEvent::KeyRelease, KeyCode, Qt::NoModifier, Text);
        QApplication::sendEvent(Target, &release);
    }
    void Type(QWidget* Target, const QString& Text)
    {
        for (QChar c : Text)
            Key(Target, c.unicode(), QString(c));
    }
};

TEST_F(KeyboardTest, ClearingNewWidthAndTypingGivesTheNumberTyped)
{
    OpenPicture(200, 100);
    Choose("ImageAdjustmentsComboBox", 4);
    Control<QTabWidget>("MainPageControl")->setCurrentIndex(0);
    QLineEdit* width = Edit("NewWidthEdit");
    width->setFocus();
    ASSERT_TRUE(width->hasFocus());
    width->selectAll();
    Key(width, Qt::Key_Backspace);
    EXPECT_EQ(width->text(), "");
    EXPECT_EQ(Form->ActiveGUI->NewWidth, 200);  // the last number stays
    Type(width, "1000");
    EXPECT_EQ(width->text(), "1000");
    EXPECT_EQ(Form->ActiveGUI->NewWidth, 1000);
    EXPECT_EQ(Edit("NewHeightEdit")->text(), "500");

    // Text that is no number is put right when editing ends.
    Type(width, "x");
    EXPECT_EQ(width->text(), "1000x");
    Key(width, Qt::Key_Return);
    EXPECT_EQ(width->text(), "1000");
    width->selectAll();
    Key(width, Qt::Key_Backspace);
    Edit("NewHeightEdit")->setFocus();  // focus leaves
    EXPECT_EQ(width->text(), "1000");

    // A convolution coefficient: cleared and typed as a negative number.
    QLineEdit* coefficient = Edit("C22Edit");
    coefficient->setFocus();
    coefficient->selectAll();
    Key(coefficient, Qt::Key_Backspace);
    Type(coefficient, "-5");
    EXPECT_EQ(coefficient->text(), "-5");
    EXPECT_EQ(Form->ConvolutionMatrix.Coefficients[12], -5);
    coefficient->selectAll();
    Key(coefficient, Qt::Key_Backspace);
    Key(coefficient, Qt::Key_Return);
    EXPECT_EQ(coefficient->text(), "0");
}

TEST_F(KeyboardTest, EverySettingBarIsReachedAndMovedWithTheKeyboard)
{
    OpenPicture(64, 48);
    const QList<QScrollBar*> bars = Form->findChildren<QScrollBar*>(QString(), Qt::FindChildrenRecursively);
    int checked = 0;
    for (QScrollBar* bar : bars) {
        const QString name = bar->objectName();
        if (!name.endsWith("ScrollBar"))
            continue;  // the scroll bars of lists and of the picture area
        SCOPED_TRACE(name.toStdString());
        ++checked;
        EXPECT_TRUE(bar->focusPolicy() & Qt::TabFocus);
        EXPECT_FALSE(bar->accessibleName().isEmpty());
        EXPECT_EQ(bar->toolTip(), bar->accessibleName() + ": " + QString::number(bar->value()));
        if (!bar->isEnabled())
            continue;
        // From the middle of its range each key moves the bar, and the key
        // of the other direction brings it back.
        bar->setValue((bar->minimum() + bar->maximum()) / 2);
        const int middle = bar->value();
        const int room = std::min(bar->maximum() - middle, middle - bar->minimum());
        if (room < 1)
            continue;  // a bar with nothing to choose (no frames yet)
        for (auto [there, back] : {std::pair{Qt::Key_Right, Qt::Key_Left},
                                   std::pair{Qt::Key_PageDown, Qt::Key_PageUp}}) {
            if (there == Qt::Key_PageDown && bar->pageStep() > room)
                continue;
            Key(bar, there);
            EXPECT_NE(bar->value(), middle) << there;
            Key(bar, back);
            EXPECT_EQ(bar->value(), middle) << back;
        }
        EXPECT_EQ(bar->toolTip(), bar->accessibleName() + ": " + QString::number(bar->value()));
    }
    EXPECT_GE(checked, 40);
    EXPECT_EQ(Bar("LevelsInputMaxScrollBar")->accessibleName(), "Input max.");
}

TEST_F(KeyboardTest, F1IsHelpAndEscClosesAbout)
{
    EXPECT_EQ(Item("Help2")->shortcut(), QKeySequence(QKeySequence::HelpContents));
    Item("About1")->trigger();
    ASSERT_TRUE(Control<TImageControl>("AboutImage")->isVisible());
    Key(Form.get(), Qt::Key_Escape);
    EXPECT_FALSE(Control<TImageControl>("AboutImage")->isVisible());
    EXPECT_TRUE(Control<TImageControl>("MainImage")->isVisible());
    EXPECT_TRUE(Item("Open1")->isEnabled());
}

}  // namespace

namespace {

// Tab goes down each page as it is laid out, the page's buttons after its
// settings, the controls added to the designed form in their places, and the
// scroll box that holds a page is no stop of its own.
TEST_F(KeyboardTest, TabWalksEachPageTopToBottomWithItsButtonsLast)
{
    OpenPicture(200, 100);
    QDir(Folder.path()).mkdir("frames");
    for (int i = 0; i < 3; ++i) {
        QImage frame(20, 20, QImage::Format_RGB32);
        frame.fill(Qt::red);
        ASSERT_TRUE(frame.save(Folder.filePath(QString("frames/f%1.bmp").arg(i))));
    }
    Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"),
                                 Folder.filePath("frames"));
    struct TCase {
        int Page, InnerPage;
        QStringList Stops;  // from the page's tab, a tab bar named by its page control
    };
    const TCase cases[] = {
        {3, 2,
         {"InputFolderDriveComboBox", "InputFolderDirectoryListBox", "VideoFileButton",
          "OutputFolderDriveComboBox", "OutputFolderDirectoryListBox", "VideoOutputFileButton",
          "VideoSettingsPageControl",
          "VideoNoiseReductionCheckBox", "VideoVHSCheckBox", "VideoEnhancedEngineCheckBox",
          "VideoPreviewButton", "VideoApplyButton"}},
        {1, -1,
         {"RedEyeSelectButton", "RedEyeApplyButton", "RedEyeCancelButton", "DeNoiseScrollBar",
          "DeNoisePreviewButton", "DeNoiseApplyButton", "DeNoiseCancelButton", "DeBlockCheckBox",
          "DeRingCheckBox", "FixChrominanceCheckBox", "RemoveArtifactPreviewButton"}},
        {0, -1,
         {"ImageAdjustmentsComboBox", "BrightnessScrollBar", "ContrastScrollBar",
          "BrightnessContrastMaximizeLuminanceRangeCheckBox", "ImageAdjustmentsPreviewButton",
          "ImageAdjustmentsApplyButton", "ImageAdjustmentsCancelButton"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Page);
        auto* pages = Control<QTabWidget>("MainPageControl");
        pages->setCurrentIndex(c.Page);
        if (c.InnerPage >= 0)
            Control<QTabWidget>("VideoSettingsPageControl")->setCurrentIndex(c.InnerPage);
        pages->setFocus();
        QStringList stops;
        for (int i = 0; i < c.Stops.size(); ++i) {
            QWidget* now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr);
            Key(now, Qt::Key_Tab);
            now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr);
            stops << (qobject_cast<QTabBar*>(now) ? now->parent()->objectName() : now->objectName());
        }
        EXPECT_EQ(stops.join(' ').toStdString(), c.Stops.join(' ').toStdString());
    }
}

}  // namespace
