// Commands that do not finish: a cancelled or failed Apply, alone or inside
// RunCommand with its undo step, leaves the picture, its size and the history
// exactly as they were; previews leave no copy behind.
#include "ImageDocument.h"
#include "ShownPictures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

TPixelArray Ramp(int width, int height, int offset)
{
    TPixelArray planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                planes(p, r, c) =
                    static_cast<uint16_t>((offset + 600 * p + 37 * r + 11 * c) % 4096);
    return planes;
}

// Everything a command may change, to compare before and after.
struct TState {
    TPixelArray Planes;
    int Width, Height, LightX, LightY;
    std::vector<TPixelArray> History;
    std::vector<int32_t> Order, Widths, Heights;
    int RedoCount;
    bool CanUndo, CanRedo;

    explicit TState(const TImageDocument& d)
        : Planes(d.Planes()), Width(d.Width()), Height(d.Height()), LightX(d.LightX()),
          LightY(d.LightY()), History(d.History()), Order(d.HistoryOrder()),
          Widths(d.HistoryWidths()), Heights(d.HistoryHeights()), RedoCount(d.RedoCount()),
          CanUndo(d.CanUndo()), CanRedo(d.CanRedo())
    {
    }
    bool operator==(const TState&) const = default;
};

struct CommandTest : testing::Test {
    TImageDocument Document;
    std::vector<TShown> Shown;
    std::vector<std::pair<bool, bool>> UndoStates;

    // A picture with one undo and one redo step, so that a new undo step
    // would drop the redo step and change the ring.
    void SetUp() override
    {
        Document.LoadPlanes(Ramp(40, 30, 0), 40, 30, 4);
        Document.StoreUndoStep();
        Document.ApplyLevels(10, 200, 50, 0, 255, 50, 1);
        Document.StoreUndoStep();
        Document.ApplyResizeCrop(20, 16, 1, 0, 0, 0, 0);
        Document.Undo();
        Document.SetLightCentre(3, Document.LightY());
        Document.OnCompleted = RecordShown(Shown);
        Document.OnUndo = [this](TImageDocument*, bool u, bool r) {
            UndoStates.emplace_back(u, r);
        };
    }

    void ExpectCopiesReleased()
    {
        EXPECT_TRUE(Document.PreviewPlanes().Empty());
        EXPECT_TRUE(Document.SmallPlanes().Empty());
        EXPECT_TRUE(Document.CopiesReleased());  // the resize filter's result too
    }
};

// Each command: store the undo step, then run one or more Applies (the last
// one fails), as the window and the batch do.
struct TCommandCase {
    const char* Name;
    void (*Run)(TImageDocument&);
};

const TCommandCase CommandCases[] =
    {
        {"cancelled brightness",
         [](TImageDocument& d) {
    d.RunContext().Cancel();
    d.ApplyBrightnessContrast(150, 120, true);
         }},
        {"cancelled resize",
         [](TImageDocument& d) {
    d.RunContext().Cancel();
    d.ApplyResizeCrop(17, 9, 2, 1, 2, 3, 0);
         }},
                   {"cancelled quarter turn",
                    [](TImageDocument& d) {
    d.RunContext().Cancel();
    d.ApplyRotation(5, 1, true, false);
                    }},
    {"batch failing at its third step",
     [](TImageDocument& d) {
    d.ApplyBrightnessContrast(150, 120, true);
    d.ApplyRotation(5, 3, false, true);
    d.ApplyBrightnessContrast(250, 100, false);  // out of range
     }},
    {"batch cancelled after a resize",
     [](TImageDocument& d) {
    d.ApplyResizeCrop(23, 11, 1, 0, 0, 0, 0);
    d.SetLightCentre(d.LightX(), 9);
    d.RunContext().Cancel();
    d.ApplyLevels(10, 200, 50, 0, 255, 50, 0);
     }},
    };

TEST_F(CommandTest, AFailedCommandLeavesPictureSizeAndHistoryAsTheyWere)
{
    for (const TCommandCase& c : CommandCases) {
        SCOPED_TRACE(c.Name);
        const TState before(Document);
        Shown.clear();
        UndoStates.clear();
        EXPECT_ANY_THROW(Document.RunCommand([&] {
            Document.StoreUndoStep();
            c.Run(Document);
        }));
        Document.RunContext().ResetCancel();
        EXPECT_TRUE(TState(Document) == before);
        ExpectCopiesReleased();
        // The undo step was reported, so the restored state is reported too;
        // a picture shown by an earlier step is shown again as it is now.
        ASSERT_FALSE(UndoStates.empty());
        EXPECT_EQ(UndoStates.back(), std::make_pair(before.CanUndo, before.CanRedo));
        if (!Shown.empty()) {
            EXPECT_EQ(Shown.back().Width, before.Width);
            EXPECT_EQ(Shown.back().Planes, before.Planes);
        }
    }
    // The document still works, with the redo step it kept.
    Document.Redo();
    EXPECT_EQ(Document.Width(), 20);
}

TEST_F(CommandTest, AnApplyCancelledOutsideACommandChangesNothing)
{
    const TState before(Document);
    Document.RunContext().Cancel();
    EXPECT_THROW(Document.ApplyLevels(10, 200, 50, 0, 255, 50, 0), TRunCancelled);
    EXPECT_THROW(Document.ApplyResizeCrop(5, 5, 0, 0, 0, 0, 0), TRunCancelled);
    EXPECT_THROW(Document.PreviewRotation(3, 1, false, false), TRunCancelled);
    EXPECT_THROW(Document.QuickPreviewBrightnessContrast(120, 100, false, 0.5), TRunCancelled);
    Document.RunContext().ResetCancel();
    EXPECT_TRUE(TState(Document) == before);
    EXPECT_TRUE(Shown.empty());
    ExpectCopiesReleased();
}

TEST_F(CommandTest, ACommandThatSucceedsKeepsEverything)
{
    const TPixelArray original = Document.Planes();
    Document.RunCommand([&] {
        Document.StoreUndoStep();
        Document.ApplyBrightnessContrast(150, 120, true);
        Document.ApplyResizeCrop(23, 11, 1, 0, 0, 0, 0);
    });
    EXPECT_EQ(Document.Width(), 23);
    EXPECT_EQ(Document.RedoCount(), 0);
    Document.Undo();
    EXPECT_EQ(Document.Planes(), original);
}

// The window's Apply: a copy of the picture filtered in a document of its
// own, then taken over with its undo step.
TEST_F(CommandTest, TakingAResultCommitsOneUndoStep)
{
    const TState before(Document);
    for (bool changed : {true, false}) {
        SCOPED_TRACE(changed ? "changed" : "nothing to change");
        TImageDocument copy;
        copy.LoadPlanes(Document.Planes(), Document.Width(), Document.Height(), 0);
        if (changed)
            copy.ApplyResizeCrop(17, 9, 1, 2, 0, 0, 1);
        const TPixelArray result = copy.Planes();
        Shown.clear();
        UndoStates.clear();
        Document.TakeResult(copy, changed);
        EXPECT_EQ(copy.HasPicture(), !changed);  // taken over, not copied

        EXPECT_EQ(Document.Width(), changed ? 17 : before.Width);
        EXPECT_EQ(Document.Height(), changed ? 9 : before.Height);
        EXPECT_TRUE(Document.Planes() == (changed ? result : before.Planes));
        // Shown once, as the picture, when it changed.
        ASSERT_EQ(Shown.size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_EQ(Shown[0].Target, TRenderTarget::Picture);
            EXPECT_EQ(Shown[0].Planes, result);
        }
        // One undo step, which dropped the redo step.
        EXPECT_EQ(UndoStates, (std::vector<std::pair<bool, bool>>{{true, false}}));
        EXPECT_EQ(Document.RedoCount(), 0);
        Document.Undo();
        EXPECT_TRUE(Document.Planes() == before.Planes);
        EXPECT_EQ(Document.Width(), before.Width);
        Document.Redo();
        EXPECT_TRUE(Document.Planes() == (changed ? result : before.Planes));
        Document.Undo();
    }
}

TEST_F(CommandTest, AFailedTakeLeavesPictureAndHistoryAsTheyWere)
{
    TImageDocument copy;
    copy.LoadPlanes(Document.Planes(), Document.Width(), Document.Height(), 0);
    copy.ApplyResizeCrop(17, 9, 1, 0, 0, 0, 0);
    const TState before(Document);
    // A failure while the undo step is stored (out of memory; here its
    // event, once).
    bool fail = true;
    Document.OnUndo = [&fail](TImageDocument*, bool, bool) {
        if (std::exchange(fail, false))
            throw std::runtime_error("no room");
    };
    EXPECT_THROW(Document.TakeResult(copy, true), std::runtime_error);
    EXPECT_TRUE(TState(Document) == before);
    EXPECT_EQ(copy.Width(), 17);  // the result was not taken
    ExpectCopiesReleased();
    Document.Redo();
    EXPECT_EQ(Document.Width(), 20);
}

TEST(CommandRunContext, FiltersRunOnTheDocumentsContext)
{
    TImageDocument document;
    if (!std::getenv("PICTOREL_THREADS")) {
        EXPECT_EQ(document.RunContext().Threads(), 1);
    }
    document.SetThreads(3);
    EXPECT_EQ(document.RunContext().Threads(), 3);
    TRunContext lent(2);
    document.SetRunContext(&lent);
    document.LoadPlanes(Ramp(8, 8, 5), 8, 8, 4);
    document.ApplyLevels(10, 200, 50, 0, 255, 50, 1);
    EXPECT_TRUE(document.FiltersRunOn(lent));
    document.SetRunContext(nullptr);
    EXPECT_EQ(document.RunContext().Threads(), 3);
}

}  // namespace

namespace {

TEST(CommandRunContext, TakePlanesLoadsWithoutACopy)
{
    TImageDocument loaded, taken;
    loaded.LoadPlanes(Ramp(9, 7, 3), 9, 7, 4);
    TPixelArray planes = Ramp(9, 7, 3);
    const uint16_t* samples = planes.Row(0, 0);
    taken.TakePlanes(std::move(planes), 9, 7, 4);
    EXPECT_TRUE(planes.Empty());
    EXPECT_EQ(taken.Planes().Row(0, 0), samples);
    EXPECT_TRUE(TState(taken) == TState(loaded));
    taken.StoreUndoStep();
    taken.ApplyLevels(10, 200, 50, 0, 255, 50, 1);
    taken.ReleaseSpare();
    taken.Undo();
    EXPECT_EQ(taken.Planes(), loaded.Planes());
}

}  // namespace

namespace {

TEST(CommandRunContext, ApplyInPlaceGivesTheSameResultWithoutACopy)
{
    TImageDocument copied, inPlace;
    copied.LoadPlanes(Ramp(31, 23, 9), 31, 23, 0);
    inPlace.LoadPlanes(Ramp(31, 23, 9), 31, 23, 0);
    inPlace.SetApplyInPlace(true);
    const uint16_t* samples = inPlace.Planes().Row(0, 0);
    for (TImageDocument* d : {&copied, &inPlace})
        d->ApplyBrightnessContrast(130, 80, false);
    EXPECT_EQ(inPlace.Planes().Row(0, 0), samples);  // the working image itself
    for (TImageDocument* d : {&copied, &inPlace})
        d->ApplyRotation(-8, 0, true, false);
    EXPECT_TRUE(inPlace.Planes() == copied.Planes());
}

}  // namespace
