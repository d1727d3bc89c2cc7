// The image document's history ring and its copy and scaling helpers.
#include "Fixtures.h"
#include "ImageDocument.h"

#include <gtest/gtest.h>

namespace {

// Pictures whose every sample is one value, so states can be told apart.
using Fixture::Flat;

// Logs each undo event as a (can undo, can redo) pair, and counts the pictures shown along with
// the size of the latest. The size stays -1 until something is shown.
struct Recorder {
    std::vector<std::pair<bool, bool>> undoStates;
    int completed = 0;
    int lastWidth = -1, lastHeight = -1;

    // The handlers capture this, so a recorder must not be moved or copied while its document can
    // still call them.
    void Attach(TImageDocument& document)
    {
        document.OnUndo = [this](TImageDocument*, bool canUndo, bool canRedo) {
            undoStates.emplace_back(canUndo, canRedo);
        };
        document.OnCompleted =
            [this](TImageDocument*, TRenderTarget, const TPixelArray&, int w, int h) {
            ++completed;
            lastWidth = w;
            lastHeight = h;
        };
    }
};

// Stands in for an Apply run on a copy: a document holding its result (a
// flat picture of the given value and size) is taken over.
void ApplyFlat(TImageDocument& document, uint16_t value, int width = 4, int height = 3)
{
    TImageDocument result;
    result.TakePlanes(Flat(width, height, value), width, height, 0);
    // Taking over the result also stores the picture it replaces as the newest undo step, which is
    // what makes this behave like an apply.
    document.TakeResult(result, true);
}

// One sample is enough to identify a state, because the pictures in the history tests are flat.
uint16_t Current(const TImageDocument& document)
{
    return document.Planes()(0, 0, 0);
}

// HistoryOrder lists slot numbers from the newest step to the oldest, with -1 for an unused place.
// Slots fill from 0 to 3, and then the oldest is overwritten.
TEST(HistoryTest, WorkedExampleOfTheFourSlotRing)
{
    TImageDocument document;
    Recorder recorder;
    recorder.Attach(document);
    document.LoadPlanes(Flat(4, 3, 'A'), 4, 3, 4);
    EXPECT_TRUE(recorder.undoStates.empty());  // loading calls no event

    ApplyFlat(document, 'B');
    // Slot 0 now holds A, the picture that B replaced. The current picture itself is not in the
    // ring.
    EXPECT_EQ(document.HistoryOrder(), (std::vector<int32_t>{0, -1, -1, -1}));
    ApplyFlat(document, 'C');
    EXPECT_EQ(document.HistoryOrder(), (std::vector<int32_t>{1, 0, -1, -1}));
    ApplyFlat(document, 'D');
    ApplyFlat(document, 'E');
    EXPECT_EQ(document.HistoryOrder(), (std::vector<int32_t>{3, 2, 1, 0}));
    ApplyFlat(document, 'F');  // stores E in slot 0, overwriting A
    EXPECT_EQ(document.HistoryOrder(), (std::vector<int32_t>{0, 3, 2, 1}));
    EXPECT_EQ(document.History()[0](0, 0, 0), 'E');
    EXPECT_EQ(recorder.undoStates.back(), std::make_pair(true, false));

    // Undo exchanges the working picture with the newest undo slot: E comes out of slot 0 and F
    // goes in. Redo therefore needs no storage of its own.
    document.Undo();
    EXPECT_EQ(Current(document), 'E');
    EXPECT_EQ(document.History()[0](0, 0, 0), 'F');
    document.Undo();
    EXPECT_EQ(Current(document), 'D');
    EXPECT_EQ(document.History()[3](0, 0, 0), 'E');
    // Slots 0 and 3 now hold F and E as redo steps, while slots 2 and 1 still hold C and B for
    // undo.
    EXPECT_EQ(document.RedoCount(), 2);
    // Redo is the same exchange in reverse: E returns from slot 3 and D goes back into it, leaving
    // F in slot 0 as the last redo step.
    document.Redo();
    EXPECT_EQ(Current(document), 'E');
    EXPECT_EQ(document.RedoCount(), 1);
    EXPECT_EQ(recorder.undoStates.back(), std::make_pair(true, true));

    // Apply now drops the remaining redo step (slot 0) and reuses slot 0.
    ApplyFlat(document, 'G');
    EXPECT_EQ(document.RedoCount(), 0);
    EXPECT_EQ(document.HistoryOrder(), (std::vector<int32_t>{0, 3, 2, 1}));
    EXPECT_EQ(document.History()[0](0, 0, 0), 'E');
    EXPECT_EQ(recorder.undoStates.back(), std::make_pair(true, false));
    document.Redo();  // nothing to redo: no event
    EXPECT_EQ(Current(document), 'G');
}

// Five applies store A to E in turn, but four slots keep only B to E. Four undos therefore end at
// B.
TEST(HistoryTest, FiveAppliesLeaveFourUndosEndingAfterTheFirstApply)
{
    TImageDocument document;
    Recorder recorder;
    recorder.Attach(document);
    document.LoadPlanes(Flat(4, 3, 'A'), 4, 3, 4);
    for (uint16_t v : {'B', 'C', 'D', 'E', 'F'})
        ApplyFlat(document, v);
    for (int i = 0; i < 3; ++i) {
        document.Undo();
        EXPECT_EQ(recorder.undoStates.back(), std::make_pair(true, true));
    }
    document.Undo();
    EXPECT_EQ(Current(document), 'B');  // not the loaded A
    EXPECT_EQ(recorder.undoStates.back(), std::make_pair(false, true));
    // The counts are taken before an undo with nothing left to restore, which must neither raise
    // an undo event nor show a picture.
    const size_t events = recorder.undoStates.size();
    const int completed = recorder.completed;
    document.Undo();
    EXPECT_EQ(Current(document), 'B');
    EXPECT_EQ(recorder.undoStates.size(), events);
    EXPECT_EQ(recorder.completed, completed);

    for (int i = 0; i < 4; ++i)
        document.Redo();
    EXPECT_EQ(Current(document), 'F');
    EXPECT_EQ(recorder.undoStates.back(), std::make_pair(true, false));
}

// Each step carries its own size, so an undo across a resize brings back 4 x 3 and the redo 7 x 2.
TEST(HistoryTest, UndoAndRedoRestoreTheImageSize)
{
    TImageDocument document;
    Recorder recorder;
    recorder.Attach(document);
    document.LoadPlanes(Flat(4, 3, 'A'), 4, 3, 4);
    ApplyFlat(document, 'B', 7, 2);  // as a resize would
    document.Undo();
    EXPECT_EQ(document.Width(), 4);
    EXPECT_EQ(document.Height(), 3);
    EXPECT_EQ(Current(document), 'A');
    EXPECT_EQ(recorder.lastWidth, 4);
    document.Redo();
    EXPECT_EQ(document.Width(), 7);
    EXPECT_EQ(document.Height(), 2);
    // The planes themselves must have the restored size, not just the document's width and height.
    EXPECT_EQ(document.Planes().AllocatedWidth(), 7);
    EXPECT_EQ(Current(document), 'B');
}

// Loading clears the steps of the earlier picture but keeps the light position. The undo at the
// end finds nothing and leaves Z in place.
TEST(HistoryTest, LoadingEmptiesTheHistoryWithoutEvents)
{
    TImageDocument document;
    Recorder recorder;
    recorder.Attach(document);
    document.SetLightCentre(5, document.LightY());
    document.LoadPlanes(Flat(4, 3, 'A'), 4, 3, 4);
    ApplyFlat(document, 'B');
    const size_t events = recorder.undoStates.size();
    document.LoadPlanes(Flat(2, 2, 'Z'), 2, 2, 4);
    EXPECT_EQ(recorder.undoStates.size(), events);
    EXPECT_EQ(document.HistoryOrder(), (std::vector<int32_t>{-1, -1, -1, -1}));
    EXPECT_EQ(document.LightX(), 5);
    document.Undo();
    EXPECT_EQ(Current(document), 'Z');
}

TEST(ScalingTest, ScaleOneIsAnExactCopy)
{
    TImageDocument document;
    TPixelArray ramp(3, 5);
    // Each sample spells out its place as 1000 p + 10 r + c, so an expected value tells which
    // source sample was taken.
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 5; ++c)
                ramp(p, r, c) = static_cast<uint16_t>(p * 1000 + r * 10 + c);
    document.LoadPlanes(ramp, 5, 3, 4);
    ASSERT_TRUE(document.ScaleToSmall(1.0));
    EXPECT_EQ(document.SmallWidth(), 5);
    EXPECT_EQ(document.SmallHeight(), 3);
    EXPECT_EQ(document.SmallPlanes(), ramp);

    // Half of 5 x 3 rounds to 2 x 2 (ties to even): columns 0 and 2, rows 0 and 1.
    ASSERT_TRUE(document.ScaleToSmall(0.5));
    EXPECT_EQ(document.SmallWidth(), 2);
    EXPECT_EQ(document.SmallHeight(), 2);
    // Row 0, column 1 of the copy is source column 2: 1000 + 0 + 2 = 1002. Samples are picked and
    // not averaged.
    EXPECT_EQ(document.SmallPlanes()(1, 0, 1), 1002);
    EXPECT_EQ(document.SmallPlanes()(1, 1, 0), 1010);
    EXPECT_EQ(document.SmallPlanes()(2, 1, 1), 2012);

    // Transposed: small[p][i][j] = working[p][rows of j][columns of i].
    ASSERT_TRUE(document.ScaleToSmallTransposed(1.0));
    EXPECT_EQ(document.SmallWidth(), 3);
    EXPECT_EQ(document.SmallHeight(), 5);
    // Row 4, column 2 of the copy comes from row 2, column 4 of the picture: 20 + 4 = 24.
    EXPECT_EQ(document.SmallPlanes()(0, 4, 2), 24);

    // A scale that rounds a side to 0 is refused, not divided by.
    EXPECT_FALSE(document.ScaleToSmall(0.1));
    EXPECT_TRUE(document.SmallPlanes().Empty());
    EXPECT_EQ(document.SmallWidth(), 0);
}

TEST(ScalingTest, CropToSmallFitsTheBox)
{
    TImageDocument document;
    document.LoadPlanes(Flat(200, 200, 7), 200, 200, 4);
    // The arguments are left, top, width and height of the rectangle, then the box. 100 x 10 in 50
    // x 50 scales by min(0.5, 5) = 0.5 to 50 x 5.
    document.CropToSmall(0, 0, 100, 10, 50, 50);
    EXPECT_EQ(document.SmallWidth(), 50);
    EXPECT_EQ(document.SmallHeight(), 5);
    document.CropToSmall(0, 0, 10, 100, 50, 50);
    EXPECT_EQ(document.SmallWidth(), 5);
    EXPECT_EQ(document.SmallHeight(), 50);

    // The samples come from the rectangle, not the whole picture.
    TPixelArray ramp(4, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            ramp(0, r, c) = static_cast<uint16_t>(r * 4 + c);
    document.LoadPlanes(ramp, 4, 4, 4);
    // Left 1 and top 2 start at row 2, column 1, which holds 2 x 4 + 1 = 9. The opposite corner is
    // row 3, column 2: 14.
    document.CropToSmall(1, 2, 2, 2, 2, 2);
    EXPECT_EQ(document.SmallPlanes()(0, 0, 0), 9);
    EXPECT_EQ(document.SmallPlanes()(0, 1, 1), 14);
}

TEST(ScalingTest, CopyToPreviewTransposedExchangesRowsAndColumns)
{
    TImageDocument document;
    TPixelArray ramp(2, 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            ramp(2, r, c) = static_cast<uint16_t>(r * 3 + c);
    document.LoadPlanes(ramp, 3, 2, 4);
    document.CopyToPreviewTransposed();
    EXPECT_EQ(document.PreviewPlanes().AllocatedHeight(), 3);
    EXPECT_EQ(document.PreviewPlanes().AllocatedWidth(), 2);
    // Row 2, column 1 of the preview is row 1, column 2 of the picture: 1 x 3 + 2 = 5.
    EXPECT_EQ(document.PreviewPlanes()(2, 2, 1), 5);
    EXPECT_EQ(document.PreviewPlanes()(2, 1, 0), 1);
}

}  // namespace
