// The window's layout: at its designed 795 x 606 every tab of the tool pane
// and of its inner tab bars is on screen without scroll arrows (shorter
// captions when the full ones do not fit, the full caption as tool tip);
// the pane sits beside the picture in a splitter, 256 pixels wide at start,
// its width remembered; a larger window gives the picture the room.
#include "WindowTestSupport.h"
#include "Controls.h"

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
    // A larger window: the picture takes the room.
    const int pictureWidth = picture->width();
    Form->resize(1195, 806);
    Settle();
    EXPECT_EQ(main->width(), 256);
    EXPECT_EQ(picture->width(), pictureWidth + 400);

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

}  // namespace
