#include "Planes.h"

#include <gtest/gtest.h>

#include <cstdint>

// A one-plane TPlanes is addressed without the plane, with the same rows as
// its plane 0, and is zero again after every SetSize, also when it keeps its
// memory; copies are deep.
TEST(PlanesTest, OnePlaneIsItsPlaneZeroAndZeroFilledOnEverySize)
{
    TPlane<uint16_t> plane(5, 7);
    ASSERT_EQ(plane.AllocatedHeight(), 5);
    ASSERT_EQ(plane.AllocatedWidth(), 7);
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(plane.Row(r), plane.Row(0, r));
        EXPECT_EQ(plane.Row(r), plane.Row(0) + r * 7);
        for (int c = 0; c < 7; ++c) {
            EXPECT_EQ(plane(r, c), 0);
            plane(r, c) = static_cast<uint16_t>(100 * r + c);
        }
    }
    EXPECT_EQ(plane(0, 0, 6), 6);
    EXPECT_EQ(plane.View()(4, 3), 403);
    EXPECT_EQ(plane.View().Stride, 7);

    const TPlane<uint16_t> copy = plane;
    plane(2, 2) = 9;
    EXPECT_EQ(copy(2, 2), 202);

    const uint16_t* before = plane.Row(0);
    plane.SetSize(5, 7);
    EXPECT_EQ(plane.Row(0), before);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c)
            EXPECT_EQ(plane(r, c), 0) << r << "," << c;

    plane.SetSize(0, 7);
    EXPECT_TRUE(plane.Empty());
    EXPECT_EQ(plane.AllocatedWidth(), 0);
}

// The picture limit holds for the planes of a picture; a working plane, a
// picture's plane with margins, may go past it.
TEST(PlanesTest, OnlyThePlanesOfAPictureAreHeldToThePictureLimit)
{
    struct TLimit {
        TLimit() { SetMaxPicturePixels(100); }
        ~TLimit() { SetMaxPicturePixels(0); }
    } limit;
    TPixelArray picture;
    EXPECT_THROW(picture.SetSize(10, 11), EPictureTooLarge);
    EXPECT_TRUE(picture.Empty());
    picture.SetSize(10, 10);
    TPlane<uint16_t> padded;
    padded.SetSize(10 + 4, 10 + 4);
    EXPECT_EQ(padded.AllocatedHeight(), 14);
    EXPECT_EQ(padded(13, 13), 0);
}
