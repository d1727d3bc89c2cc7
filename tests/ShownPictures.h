// Records what an image document hands to its completion callback.
#pragma once

#include "ImageDocument.h"

#include <gtest/gtest.h>

#include <vector>

struct TShown {
    TRenderTarget Target = TRenderTarget::Picture;
    TPixelArray Planes;
    int Width = -1, Height = -1;
};

// A completion callback that appends a copy of every picture shown to Shown.
inline TImageDocument::TCompletedEvent RecordShown(std::vector<TShown>& Shown)
{
    return
        [&Shown](TImageDocument*, TRenderTarget target, const TPixelArray& planes, int w, int h) {
        TShown shown;
        shown.Target = target;
        shown.Planes.CopyFrom(planes, h, w);
        shown.Width = w;
        shown.Height = h;
        Shown.push_back(std::move(shown));
        };
}

// A document whose every picture shown is recorded in Shown.
struct TShowingDocumentTest : testing::Test {
    TImageDocument Document;
    std::vector<TShown> Shown;

    // Loads Planes of Width x Height into the document (4 the small copy's
    // reduction) and records what it shows from then on.
    void LoadShowing(const TPixelArray& Planes, int Width, int Height)
    {
        Document.LoadPlanes(Planes, Width, Height, 4);
        Document.OnCompleted = RecordShown(Shown);
    }
    // The picture shown last (a test fails when none was).
    const TShown& LastShown() const { return Shown.at(Shown.size() - 1); }
    // No preview or small copy is left behind.
    void ExpectCopiesReleased() const
    {
        EXPECT_TRUE(Document.PreviewPlanes().Empty());
        EXPECT_TRUE(Document.SmallPlanes().Empty());
        EXPECT_EQ(Document.SmallWidth(), 0);
        EXPECT_EQ(Document.SmallHeight(), 0);
    }
};
