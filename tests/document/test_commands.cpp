// Commands that do not finish: a cancelled or failed Apply, alone or inside
// RunCommand with its undo step, leaves the picture, its size and the history
// exactly as they were; previews leave no copy behind.
#include "ImageDocument.h"
#include "ShownPictures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

TPixelArray Ramp(int width, int height, int offset)
{
    TPixelArray planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                planes(p, r, c) = static_cast<uint16_t>((offset + 600 * p + 37 * r + 11 * c) % 4096);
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
        : Planes(d.FPlanes), Width(d.FWidth), Height(d.FHeight), LightX(d.LightX),
          LightY(d.LightY), History(d.FHistory), Order(d.FHistoryOrder),
          Widths(d.FHistoryWidths), Heights(d.FHistoryHeights), RedoCount(d.FRedoCount),
          CanUndo(d.FCanUndo), CanRedo(d.FCanRedo)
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
        Document.LightX = 3;
        Document.OnCompleted = RecordShown(Shown);
        Document.OnUndo = [this](TImageDocument*, bool u, bool r) { UndoStates.emplace_back(u, r); };
    }

    void ExpectCopiesReleased()
    {
        EXPECT_TRUE(Document.FPreviewPlanes.Empty());
        EXPECT_TRUE(Document.FSmallPlanes.Empty());
        EXPECT_TRUE(Document.ResizeCrop.Planes.Empty());
    }
};

// Each command: store the undo step, then run one or more Applies (the last
// one fails), as the window and the batch do.
struct TCommandCase {
    const char* Name;
    void (*Run)(TImageDocument&);
};

const TCommandCase CommandCases[] = {
    {"cancelled brightness", [](TImageDocument& d) {
         d.RunContext().Cancel();
         d.ApplyBrightnessContrast(150, 120, true);
     }},
    {"cancelled resize", [](TImageDocument& d) {
         d.RunContext().Cancel();
         d.ApplyResizeCrop(17, 9, 2, 1, 2, 3, 0);
     }},
    {"cancelled quarter turn", [](TImageDocument& d) {
         d.RunContext().Cancel();
         d.ApplyRotation(5, 1, true, false);
     }},
    {"batch failing at its third step", [](TImageDocument& d) {
         d.ApplyBrightnessContrast(150, 120, true);
         d.ApplyRotation(5, 3, false, true);
         d.ApplyBrightnessContrast(250, 100, false);  // out of range
     }},
    {"batch cancelled after a resize", [](TImageDocument& d) {
         d.ApplyResizeCrop(23, 11, 1, 0, 0, 0, 0);
         d.LightY = 9;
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
    EXPECT_EQ(Document.FWidth, 20);
}

TEST_F(CommandTest, AnApplyCancelledOutsideACommandChangesNothing)
{
    const TState before(Document);
    Document.RunContext().Cancel();
    EXPECT_THROW(Document.ApplyLevels(10, 200, 50, 0, 255, 50, 0), TRunCancelled);
    EXPECT_THROW(Document.ApplyResizeCrop(5, 5, 0, 0, 0, 0, 0), TRunCancelled);
    EXPECT_THROW(Document.PreviewRotation(3, 1, false, false), TRunCancelled);
    EXPECT_THROW(Document.QuickPreviewBrightnessContrast(120, 100, 0.5, false), TRunCancelled);
    Document.RunContext().ResetCancel();
    EXPECT_TRUE(TState(Document) == before);
    EXPECT_TRUE(Shown.empty());
    ExpectCopiesReleased();
}

TEST_F(CommandTest, ACommandThatSucceedsKeepsEverything)
{
    const TPixelArray original = Document.FPlanes;
    Document.RunCommand([&] {
        Document.StoreUndoStep();
        Document.ApplyBrightnessContrast(150, 120, true);
        Document.ApplyResizeCrop(23, 11, 1, 0, 0, 0, 0);
    });
    EXPECT_EQ(Document.FWidth, 23);
    EXPECT_EQ(Document.FRedoCount, 0);
    Document.Undo();
    EXPECT_EQ(Document.FPlanes, original);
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
    EXPECT_EQ(document.Levels.Run, &lent);
    EXPECT_EQ(document.Painting.Run, &lent);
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
    EXPECT_EQ(taken.FPlanes.Row(0, 0), samples);
    EXPECT_TRUE(TState(taken) == TState(loaded));
    taken.StoreUndoStep();
    taken.ApplyLevels(10, 200, 50, 0, 255, 50, 1);
    taken.ReleaseSpare();
    taken.Undo();
    EXPECT_EQ(taken.FPlanes, loaded.FPlanes);
}

}  // namespace

namespace {

TEST(CommandRunContext, ApplyInPlaceGivesTheSameResultWithoutACopy)
{
    TImageDocument copied, inPlace;
    copied.LoadPlanes(Ramp(31, 23, 9), 31, 23, 0);
    inPlace.LoadPlanes(Ramp(31, 23, 9), 31, 23, 0);
    inPlace.ApplyInPlace = true;
    const uint16_t* samples = inPlace.FPlanes.Row(0, 0);
    for (TImageDocument* d : {&copied, &inPlace})
        d->ApplyBrightnessContrast(130, 80, false);
    EXPECT_EQ(inPlace.FPlanes.Row(0, 0), samples);  // the working image itself
    for (TImageDocument* d : {&copied, &inPlace})
        d->ApplyRotation(-8, 0, true, false);
    EXPECT_TRUE(inPlace.FPlanes == copied.FPlanes);
}

}  // namespace
