// The window's layout: it fits the screen it opens on at any scale (the
// pages scroll, a remembered place is moved onto the screen), and at its
// designed 795 x 606 every tab of the tool pane and of its inner tab bars is on screen without
// scroll arrows (shorter captions when the full ones do not fit, the full caption as tool tip); the
// pane sits beside the picture in a splitter, 256 pixels wide at start, its width remembered; a
// larger window widens it to the pages' natural width and gives the picture the rest.
#include "Controls.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace {

class LayoutTest : public TWindowTest {
protected:
    void Settle() { QCoreApplication::processEvents(); }

    // Every visible tab of Pages lies inside the bar, which fits the pages.
    void ExpectAllTabsShown(const char* Name)
    {
        SCOPED_TRACE(Name);
        auto* pages = Control<QTabWidget>(Name);
        QTabBar* bar = pages->tabBar();
        EXPECT_FALSE(pages->usesScrollButtons());
        EXPECT_LE(bar->sizeHint().width(), pages->width());
        for (int i = 0; i < pages->count(); ++i) {
            if (!pages->isTabVisible(i))
                continue;
            SCOPED_TRACE(i);
            EXPECT_LE(bar->tabRect(i).right(), bar->width());
            EXPECT_FALSE(pages->tabToolTip(i).isEmpty());
            // The caption is the full one or its short form, never elided.
            EXPECT_FALSE(pages->tabText(i).contains(QChar(0x2026)));
            EXPECT_LE(bar->fontMetrics().horizontalAdvance(pages->tabText(i)),
                      bar->tabRect(i).width());
        }
    }
};

TEST_F(LayoutTest, EveryTabIsShownAtTheDesignedSize)
{
    Settle();
    ASSERT_EQ(Form->size(), QSize(795, 606));
    auto* main = Control<QTabWidget>("MainPageControl");
    EXPECT_EQ(main->width(), 256);
    ExpectAllTabsShown("MainPageControl");
    EXPECT_EQ(main->tabToolTip(3), "Video processing");
    main->setCurrentIndex(2);
    Settle();
    ExpectAllTabsShown("SpecialEffectsPageControl");
    main->setCurrentIndex(3);
    Settle();
    ExpectAllTabsShown("VideoSettingsPageControl");
}

TEST_F(LayoutTest, TheSplitterWidensThePaneAndRemembersItsWidth)
{
    Settle();
    auto* splitter = Control<QSplitter>("PaneSplitter");
    auto* main = Control<QTabWidget>("MainPageControl");
    auto* picture = Control<TPanel>("ImagePanel");
    // A larger window: the pane widens to the pages' natural width (half of
    // the extra room at most), the picture takes the rest.
    const int pictureWidth = picture->width();
    Form->resize(1195, 806);
    Settle();
    EXPECT_GT(main->width(), 256);
    EXPECT_EQ(main->width(), std::min(Form->PaneNaturalWidth(), 256 + 200));
    EXPECT_EQ(picture->width(), pictureWidth + 400 - (main->width() - 256));

    // Widened: full captions come back, and the width is kept for the next
    // start.
    splitter->setSizes({640, picture->width() + 256 - 640});
    emit splitter->splitterMoved(640, 1);
    Settle();
    EXPECT_EQ(main->width(), 640);
    EXPECT_EQ(main->tabText(0), "Image adjustments");
    ExpectAllTabsShown("MainPageControl");

    Form.reset();
    SetUp();
    Settle();
    EXPECT_EQ(Control<QTabWidget>("MainPageControl")->width(), 640);
}

// Wide enough, the video page shows its controls whole, without a
// horizontal scroll bar.
TEST_F(LayoutTest, AWideWindowShowsTheVideoPageUnclipped)
{
    Form->resize(1400, 900);
    auto* main = Control<QTabWidget>("MainPageControl");
    main->setCurrentIndex(3);
    Control<QTabWidget>("VideoSettingsPageControl")->setCurrentIndex(2);
    Settle();
    auto* box = Control<QScrollArea>("VideoScrollBox");
    EXPECT_FALSE(box->horizontalScrollBar()->isVisible());
    for (const char* name :
         {"VideoBatchCheckBox", "VideoEnhancedEngineCheckBox", "VideoApplyButton"}) {
        SCOPED_TRACE(name);
        auto* control = Control<QWidget>(name);
        const QRect shown(control->mapTo(main, QPoint()), control->size());
        EXPECT_TRUE(main->rect().contains(shown));
        EXPECT_GE(control->width(), control->sizeHint().width());
    }
}

// The window fits the screen it opens on, at any size and scale (a scale
// factor of 2 on a 1280 x 800 screen leaves 640 x 400): the pages scroll,
// Preview and Apply stay on screen; a remembered place and size are moved
// and cut to the screen.
TEST_F(LayoutTest, TheWindowFitsTheScreenItOpensOn)
{
    struct TCase {
        const char* Name;
        QRect Screen;
        QRect Remembered;  // invalid: none
    };
    const TCase cases[] = {
        {"1280 x 800 at scale 2", QRect(0, 0, 640, 400), QRect()},
        {"a large screen", QRect(0, 0, 1920, 1080), QRect()},
        {"remembered larger than the screen", QRect(0, 0, 1024, 700), QRect(-300, 50, 1900, 1400)},
        {"remembered on a screen no longer there", QRect(0, 0, 1280, 720),
         QRect(2500, 900, 700, 500)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Remembered.isValid()) {
            QSettings settings(
                QFileInfo(Form->ConfigPath()).absoluteDir().filePath("Pictorel-window.ini"),
                QSettings::IniFormat);
            settings.setValue("WindowGeometry", c.Remembered);
            settings.sync();
            Form.reset();
            SetUp();
        }
        Form->FitToScreen(c.Screen);
        Settle();
        EXPECT_TRUE(c.Screen.contains(Form->frameGeometry()));
        EXPECT_LE(Form->minimumSizeHint().height(), c.Screen.height());
        if (!c.Remembered.isValid() && c.Screen.width() >= 795 && c.Screen.height() >= 606) {
            EXPECT_EQ(Form->size(), QSize(795, 606));
            EXPECT_LE((Form->frameGeometry().center() - c.Screen.center()).manhattanLength(), 2);
        }
        if (c.Remembered.isValid() && c.Remembered.x() < 0) {
            EXPECT_EQ(Form->frameGeometry().x(), 0);
        }
        for (const char* name : {"ImageAdjustmentsPreviewButton", "ImageAdjustmentsApplyButton",
                                 "ImageAdjustmentsCancelButton"}) {
            auto* button = Control<QWidget>(name);
            EXPECT_TRUE(
                Form->rect().contains(QRect(button->mapTo(Form.get(), QPoint()), button->size())))
                << name;
        }
    }
}

}  // namespace
