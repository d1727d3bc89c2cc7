// Edits and the keyboard: an edit being typed into may be empty or partial
// (clearing "New width" and typing 1000 gives 1000), and is put right when
// editing ends; every setting bar takes focus by Tab, moves with the arrow
// keys and Page Up/Down and says its name and value; F1 is Help; Esc closes
// the about picture.
#include "Controls.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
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
    const QList<QScrollBar*> bars =
        Form->findChildren<QScrollBar*>(QString(), Qt::FindChildrenRecursively);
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
        {3,
         2,
         {"InputFolderDriveComboBox", "InputFolderDirectoryListBox", "VideoFileButton",
          "OutputFolderDriveComboBox", "OutputFolderDirectoryListBox", "VideoOutputFileButton",
          "VideoSettingsPageControl", "VideoNoiseReductionCheckBox", "VideoVHSCheckBox",
          "VideoEnhancedEngineCheckBox", "VideoPreviewButton", "VideoApplyButton"}},
        {1,
         -1,
         {"RedEyeSelectButton", "RedEyeApplyButton", "RedEyeCancelButton", "DeNoiseScrollBar",
          "DeNoisePreviewButton", "DeNoiseApplyButton", "DeNoiseCancelButton", "DeBlockCheckBox",
          "DeRingCheckBox", "FixChrominanceCheckBox", "RemoveArtifactPreviewButton"}},
        {0,
         -1,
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
            stops << (qobject_cast<QTabBar*>(now) ? now->parent()->objectName()
                                                  : now->objectName());
        }
        EXPECT_EQ(stops.join(' ').toStdString(), c.Stops.join(' ').toStdString());
    }
}

}  // namespace

namespace {

// The menu bar and every menu have a mnemonic on each item (the recent
// files aside), none twice in one menu; Alt+F opens "File" and F10 the
// first menu; no page control takes a menu bar letter, Alt+S or Alt+T, nor
// shares a letter with another control on screen with it (Preview, Apply
// and Cancel have p, a and c on every page).
TEST_F(KeyboardTest, EveryMenuAndPageHasItsOwnMnemonics)
{
    OpenPicture(64, 48);
    auto* bar = Control<QMenuBar>("MainMenu");
    QString barLetters;
    for (QAction* title : bar->actions()) {
        const QChar letter = MnemonicLetter(title->text());
        ASSERT_FALSE(letter.isNull()) << title->text().toStdString();
        EXPECT_FALSE(barLetters.contains(letter)) << title->text().toStdString();
        barLetters += letter;
    }
    EXPECT_EQ(PlainCaption(bar->actions()[3]->text()), "Filters");
    for (QMenu* menu : bar->findChildren<QMenu*>()) {
        SCOPED_TRACE(menu->objectName().toStdString());
        emit menu->aboutToShow();
        QString letters;
        for (QAction* item : menu->actions()) {
            if (item->isSeparator() || !item->isVisible() ||
                item->objectName().startsWith("Recent"))
                continue;
            const QChar letter = MnemonicLetter(item->text());
            EXPECT_FALSE(letter.isNull()) << item->text().toStdString();
            EXPECT_FALSE(letters.contains(letter)) << item->text().toStdString();
            letters += letter;
        }
    }

    struct TKey {
        const char* Name;
        int Key;
        Qt::KeyboardModifiers Modifiers;
        const char* Menu;
    };
    for (const TKey& k : {TKey{"Alt+F", Qt::Key_F, Qt::AltModifier, "File1"},
                          TKey{"Alt+I", Qt::Key_I, Qt::AltModifier, "Filters1"},
                          TKey{"F10", Qt::Key_F10, Qt::NoModifier, "File1"}}) {
        SCOPED_TRACE(k.Name);
        QTest::keyClick(Form.get(), Qt::Key(k.Key), k.Modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(bar->activeAction(), Control<QMenu>(k.Menu)->menuAction());
        if (QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
            open->close();
        bar->setActiveAction(nullptr);
    }

    // Each page, and each inner page, as shown.
    auto* pages = Control<QTabWidget>("MainPageControl");
    struct TPage {
        int Page;
        const char* Inner;
        int InnerPage;
    };
    const TPage shown[] = {{0, nullptr, 0},
                           {1, nullptr, 0},
                           {2, "SpecialEffectsPageControl", 0},
                           {2, "SpecialEffectsPageControl", 2},
                           {3, "VideoSettingsPageControl", 2}};
    for (const TPage& p : shown) {
        SCOPED_TRACE(std::to_string(p.Page) + "/" + std::to_string(p.InnerPage));
        pages->setCurrentIndex(p.Page);
        if (p.Inner)
            Control<QTabWidget>(p.Inner)->setCurrentIndex(p.InnerPage);
        QCoreApplication::processEvents();
        QString letters = barLetters + "st";
        int marked = 0;
        auto take = [&](QWidget* Widget, const QString& Text) {
            if (!Widget->isVisible() || Text.isEmpty())
                return;
            const QChar letter = MnemonicLetter(Text);
            const QString plain = PlainCaption(Text);
            if (plain == "Preview" || plain == "Apply" || plain == "Cancel") {
                EXPECT_EQ(letter, plain[0].toLower());
                return;
            }
            if (plain == "Start")
                return;  // the folder page's second caption of "Next"
            EXPECT_FALSE(letter.isNull()) << plain.toStdString();
            EXPECT_FALSE(letters.contains(letter)) << plain.toStdString();
            letters += letter;
            ++marked;
        };
        for (QAbstractButton* button : Form->findChildren<QAbstractButton*>())
            if (!qobject_cast<QTabBar*>(button->parentWidget()))
                take(button, button->text());
        for (QLabel* label : Form->findChildren<QLabel*>())
            if (label->buddy())
                take(label, label->text());
        EXPECT_GT(marked, 0);
    }
}

// A focused setting bar looks different from the same bar without focus.
TEST_F(KeyboardTest, AFocusedSettingBarShowsAFocusMark)
{
    QScrollBar* bar = Bar("BrightnessScrollBar");
    Edit("NewWidthEdit")->setFocus();
    const QImage plain = bar->grab().toImage();
    bar->setFocus();
    ASSERT_TRUE(bar->hasFocus());
    EXPECT_NE(bar->grab().toImage(), plain);
}

// After an Apply the focus is where the user left it, not on the button
// that took it while the Apply button was disabled.
TEST_F(KeyboardTest, TheFocusStaysOnApplyAfterTheRun)
{
    OpenPicture(64, 48);
    struct TCase {
        int Page;
        const char* Button;
    };
    for (const TCase& c :
         {TCase{0, "ImageAdjustmentsApplyButton"}, TCase{1, "DeNoiseApplyButton"}}) {
        SCOPED_TRACE(c.Button);
        Control<QTabWidget>("MainPageControl")->setCurrentIndex(c.Page);
        auto* apply = Control<QPushButton>(c.Button);
        apply->setFocus();
        ASSERT_TRUE(apply->hasFocus());
        apply->click();
        EXPECT_TRUE(Form->ActiveImage->CanUndo());
        EXPECT_EQ(QApplication::focusWidget(), apply);
    }
}

// "Show toolbar" off and on leaves the pages shown as they were.
TEST_F(KeyboardTest, ShowToolbarOffAndOnKeepsThePage)
{
    auto* pages = Control<QTabWidget>("MainPageControl");
    auto* effects = Control<QTabWidget>("SpecialEffectsPageControl");
    for (auto [page, effect] :
         {std::pair{0, 0}, std::pair{1, 0}, std::pair{2, 1}, std::pair{2, 2}}) {
        SCOPED_TRACE(std::to_string(page) + "/" + std::to_string(effect));
        pages->setCurrentIndex(page);
        effects->setCurrentIndex(effect);
        Item("Showtoolbar1")->trigger();
        EXPECT_FALSE(pages->isVisible());
        Item("Showtoolbar1")->trigger();
        EXPECT_TRUE(pages->isVisible());
        EXPECT_EQ(pages->currentIndex(), page);
        EXPECT_EQ(effects->currentIndex(), effect);
    }
}

}  // namespace
