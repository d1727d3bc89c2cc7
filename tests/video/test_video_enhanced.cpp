// Enhanced video engine: what each of its tools must keep (the field's own
// rows, a clean source, the luma under the VHS cleanup, the source units at
// whole positions) and what it must gain (missing rows of a still scene,
// less noise, less colour noise, in-between frames along the motion).
#include "VideoProcessing.h"
#include "VideoRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

// A smooth, non-repeating texture with colour, sampled at (x, y).
double Texture(int p, double x, double y)
{
    return 128 + 45 * std::sin(x / 3.1 + p) * std::cos(y / 2.3) + 30 * std::sin((x + 2 * y) / 7.7) +
           20 * std::cos((3 * x - y) / 11.3 + p);
}

// The texture with fine vertical detail, which a field's own rows alone
// cannot restore.
double Fine(int p, double x, double y)
{
    return Texture(p, x, y) + 25 * std::sin(y / 0.8 + x / 4.1 + p) * std::cos(x / 5.3 - y / 9.7);
}

uint8_t Byte(double v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

constexpr int H = 48, W = 64;

// Picture k of a scene moving (dx, dy) per unit; interlaced pictures take
// their odd rows one unit later than their even rows.
TByteImage ScenePicture(int k, double dx, double dy, bool interlaced)
{
    TByteImage picture(H, W);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < H; ++y) {
            const int t = interlaced ? 2 * k + (y & 1) : k;
            for (int x = 0; x < W; ++x)
                picture(p, y, x) = Byte(Texture(p, x + dx * t, y + dy * t));
        }
    return picture;
}

struct TEnhanced {
    std::vector<TByteImage> Pictures;
    TVideoProcessing Engine;

    TEnhanced(std::vector<TByteImage> pictures, TVideoSetup setup) : Pictures(std::move(pictures))
    {
        setup.Engine = TVideoEngineKind::Enhanced;
        Engine.OnLoadPicture = [this](int32_t index, int32_t, int32_t, TByteImage& planes) {
            planes = Pictures.at(index);
        };
        SetUpVideoEngine(Engine, "scene", int32_t(Pictures.size()), W, H, setup);
    }
    TByteImage Render(int frame)
    {
        Engine.RenderFrame(frame);
        return Engine.FOutput;
    }
};

// Mean square difference of two images, optionally away from the borders.
double MeanSquare(const TByteImage& a, const TByteImage& b, int margin = 0)
{
    double sum = 0;
    int n = 0;
    for (int p = 0; p < 3; ++p)
        for (int y = margin; y < H - margin; ++y)
            for (int x = margin; x < W - margin; ++x, ++n)
                sum += (a(p, y, x) - b(p, y, x)) * (a(p, y, x) - b(p, y, x));
    return sum / n;
}

TEST(VideoEnhanced, DeinterlacingKeepsTheFieldRowsAndRestoresAStillScene)
{
    for (int mode : {UpperFieldFirst, LowerFieldFirst}) {
        TVideoSetup setup;
        setup.SourceFieldMode = mode;
        setup.DestinationRate = 50;  // every field a frame
        // Still: the missing rows are the neighbouring fields' own rows,
        // also where no interpolation could make them (a 1-sample
        // checkerboard, 1-row stripes).
        TByteImage detailed = ScenePicture(0, 0, 0, false);
        for (int p = 0; p < 3; ++p)
            for (int y = 8; y < 40; ++y)
                for (int x = 4; x < 60; ++x)
                    detailed(p, y, x) = x < 30 ? ((x + y) & 1 ? 230 : 20) : (y & 1 ? 210 : 50);
        for (const TByteImage& picture : {ScenePicture(0, 0, 0, false), detailed}) {
            std::vector<TByteImage> still(4, picture);
            TEnhanced video(still, setup);
            for (int frame = 0; frame < 8; ++frame)
                EXPECT_TRUE(video.Render(frame) == still[0])
                    << "mode " << mode << " frame " << frame;
        }
        // The same still scene as a camera gives it, with a grain of its
        // own in every picture (sigma 1, at most 2): the missing rows stay
        // within the grain (interpolated, the checkerboard would be off by
        // about 100).
        std::vector<TByteImage> grainy(5, detailed);
        std::mt19937 random(5);
        std::normal_distribution<double> grain(0.0, 1.0);
        for (TByteImage& picture : grainy)
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        picture(p, y, x) =
                            Byte(picture(p, y, x) + std::clamp(grain(random), -2.0, 2.0));
        TEnhanced camera(grainy, setup);
        for (int frame = 0; frame < 10; ++frame) {
            const TByteImage out = camera.Render(frame);
            int worst = 0;
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        worst = std::max(worst, std::abs(out(p, y, x) - detailed(p, y, x)));
            EXPECT_LE(worst, 4) << "mode " << mode << " frame " << frame;
        }
        // A still checkerboard with a block moving over it: the board comes
        // out as it is away from the block's path.
        std::vector<TByteImage> object;
        for (int k = 0; k < 4; ++k) {
            TByteImage picture = detailed;
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < 16; ++y) {
                    const int t = 2 * k + ((y & 1) == mode ? 0 : 1);
                    for (int x = 4 + 3 * t; x < 16 + 3 * t; ++x)
                        picture(p, y + 24, x) = Byte(Texture(p, x - 3 * t, y));
                }
            object.push_back(picture);
        }
        TEnhanced partly(object, setup);
        for (int frame = 0; frame < 8; ++frame) {
            const TByteImage out = partly.Render(frame);
            for (int p = 0; p < 3; ++p)
                for (int y = 8; y < 16; ++y)
                    for (int x = 4; x < 60; ++x)
                        ASSERT_EQ(out(p, y, x), detailed(p, y, x))
                            << "mode " << mode << " frame " << frame << " at " << p << " " << y
                            << " " << x;
        }

        // Moving: each frame keeps the rows of its own field exactly.
        std::vector<TByteImage> moving;
        for (int k = 0; k < 4; ++k)
            moving.push_back(ScenePicture(k, 1.5, 0.5, true));
        TEnhanced pan(moving, setup);
        for (int frame = 0; frame < 8; ++frame) {
            const TByteImage out = pan.Render(frame);
            // The first field in time holds the even rows when the upper
            // field comes first.
            const int ownRows = (frame & 1) == mode ? 0 : 1;
            for (int p = 0; p < 3; ++p)
                for (int y = ownRows; y < H; y += 2)
                    for (int x = 0; x < W; ++x)
                        ASSERT_EQ(out(p, y, x), moving[frame / 2](p, y, x))
                            << "mode " << mode << " frame " << frame << " at " << p << " " << y
                            << " " << x;
        }
    }
}

TEST(VideoEnhanced, DeinterlacingOfAPanBeatsTheSpecifiedEngine)
{
    // Truth at field rate, 1.5 across and 0.5 down per field.
    std::vector<TByteImage> pictures, truth;
    for (int k = 0; k < 5; ++k)
        pictures.push_back(ScenePicture(k, 1.5, 0.5, true));
    for (int t = 0; t < 10; ++t)
        truth.push_back(ScenePicture(t, 1.5, 0.5, false));
    TVideoSetup setup;
    setup.SourceFieldMode = UpperFieldFirst;
    setup.DestinationRate = 50;
    TEnhanced enhanced(pictures, setup);
    TVideoProcessing specified;
    specified.OnLoadPicture = [&](int32_t index, int32_t, int32_t, TByteImage& planes) {
        planes = pictures.at(index);
    };
    SetUpVideoEngine(specified, "scene", 5, W, H, setup);
    for (int frame = 2; frame < 8; ++frame) {
        specified.RenderFrame(frame);
        const double ours = MeanSquare(enhanced.Render(frame), truth[frame], 4);
        const double theirs = MeanSquare(specified.FOutput, truth[frame], 4);
        EXPECT_LT(ours, theirs / 4) << "frame " << frame;
    }
}

TEST(VideoEnhanced, DeinterlacingFollowsACameraThatShakes)
{
    // A hand-held camera: every field has a pose of its own, so the motion
    // to the next field is not half the motion to the one after it. The
    // fine vertical detail needs the neighbouring fields' rows.
    const int dx[12] = {0, 3, -2, 4, -1, 2, -3, 1, 3, -2, 0, 2};
    const int dy[12] = {0, 1, -1, 2, 0, -2, 1, -1, 2, 0, -1, 1};
    auto field = [&](int t) {
        TByteImage out(H, W);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    out(p, y, x) = Byte(Fine(p, x + dx[t], y + dy[t]));
        return out;
    };
    std::vector<TByteImage> pictures;
    for (int k = 0; k < 6; ++k) {
        TByteImage picture = field(2 * k);
        const TByteImage odd = field(2 * k + 1);
        for (int p = 0; p < 3; ++p)
            for (int y = 1; y < H; y += 2)
                for (int x = 0; x < W; ++x)
                    picture(p, y, x) = odd(p, y, x);
        pictures.push_back(picture);
    }
    TVideoSetup setup;
    setup.SourceFieldMode = UpperFieldFirst;
    setup.DestinationRate = 50;
    TEnhanced video(pictures, setup);
    for (int frame = 2; frame < 10; ++frame) {
        const double error = MeanSquare(video.Render(frame), field(frame), 6);
        // Halving the two-field motion left up to 19 here.
        EXPECT_LT(error, 1.0) << "frame " << frame;
    }
}

TEST(VideoEnhanced, DeinterlacingTakesTheMissingRowsFromTheFieldTwoAway)
{
    // 1 across and half a row down per field: two fields away the picture
    // has moved by whole samples, 2 and 1, and that field's own rows are
    // exactly the missing ones. The texture has fine vertical detail that a
    // field's own rows alone cannot restore (and that misleads a search on
    // interpolated rows): vectors half a row off, rounded, or blurred
    // samples show here.
    const auto fine = Fine;
    auto picture = [&](int t0, bool interlaced) {
        TByteImage out(H, W);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < H; ++y) {
                const int t = interlaced ? 2 * t0 + (y & 1) : t0;
                for (int x = 0; x < W; ++x)
                    out(p, y, x) = Byte(fine(p, x + 1.0 * t, y + 0.5 * t));
            }
        return out;
    };
    std::vector<TByteImage> pictures, truth;
    for (int k = 0; k < 6; ++k)
        pictures.push_back(picture(k, true));
    for (int t = 0; t < 12; ++t)
        truth.push_back(picture(t, false));
    TVideoSetup setup;
    setup.SourceFieldMode = UpperFieldFirst;
    setup.DestinationRate = 50;
    TEnhanced video(pictures, setup);
    for (int frame = 2; frame < 10; ++frame)
        EXPECT_LT(MeanSquare(video.Render(frame), truth[frame], 8), 1.0) << "frame " << frame;
}

TEST(VideoEnhanced, NoiseReductionLeavesACleanSourceAndCleansANoisyOne)
{
    TVideoSetup setup;
    setup.NoiseReduction = true;
    std::vector<TByteImage> clean;
    for (int k = 0; k < 5; ++k)
        clean.push_back(ScenePicture(k, 0.75, 0.25, false));
    TEnhanced untouched(clean, setup);
    for (int frame = 0; frame < 5; ++frame)
        EXPECT_TRUE(untouched.Render(frame) == clean[frame]) << "frame " << frame;

    // The same scene with deterministic noise of about 4 levels.
    std::vector<TByteImage> noisy = clean;
    uint32_t state = 12345;
    for (TByteImage& picture : noisy)
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    int sum = 0;
                    for (int k = 0; k < 4; ++k) {
                        state = state * 1664525u + 1013904223u;
                        sum += int(state >> 29);  // 0..7
                    }
                    picture(p, y, x) = Byte(picture(p, y, x) + 1.5 * (sum - 14));
                }
    TEnhanced cleaned(noisy, setup);
    for (int frame = 0; frame < 5; ++frame) {
        const double before = MeanSquare(noisy[frame], clean[frame], 4);
        const double after = MeanSquare(cleaned.Render(frame), clean[frame], 4);
        EXPECT_LT(after, 0.75 * before) << "frame " << frame;
    }
}

TEST(VideoEnhanced, VHSCleanupKeepsLumaAndCalmsFlickeringColour)
{
    // A still scene whose colour differences flicker from unit to unit at
    // unchanged luma.
    const TByteImage base = ScenePicture(0, 0, 0, false);
    std::vector<TByteImage> pictures;
    for (int k = 0; k < 5; ++k) {
        TByteImage picture = base;
        const int shift = (k % 2 == 0 ? 6 : -6);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double R = base(0, y, x), G = base(1, y, x), B = base(2, y, x);
                const double Y = 0.299 * R + 0.587 * G + 0.114 * B;
                const double r = R + shift, b = B - shift;
                picture(0, y, x) = Byte(r);
                picture(2, y, x) = Byte(b);
                picture(1, y, x) = Byte((Y - 0.299 * r - 0.114 * b) / 0.587);
            }
        pictures.push_back(picture);
    }
    TVideoSetup setup;
    setup.VHSCleanup = true;
    TEnhanced video(pictures, setup);
    auto luma = [](const TByteImage& f, int y, int x) {
        return 0.299 * f(0, y, x) + 0.587 * f(1, y, x) + 0.114 * f(2, y, x);
    };
    for (int frame = 1; frame < 4; ++frame) {
        const TByteImage out = video.Render(frame);
        double worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                worst = std::max(worst, std::abs(luma(out, y, x) - luma(pictures[frame], y, x)));
        EXPECT_LT(worst, 0.1) << "frame " << frame;
        EXPECT_LT(MeanSquare(out, base, 2), 0.5 * MeanSquare(pictures[frame], base, 2))
            << "frame " << frame;
    }
}

TEST(VideoEnhanced, RateConversionKeepsUnitsAndInterpolatesAlongTheMotion)
{
    // 2 samples across per source frame: the in-between frame lies 1 across.
    std::vector<TByteImage> pictures;
    for (int k = 0; k < 5; ++k)
        pictures.push_back(ScenePicture(2 * k, 1, 0, false));
    TVideoSetup setup;
    setup.DestinationRate = 50;
    TEnhanced video(pictures, setup);
    for (int k = 0; k < 4; ++k) {
        EXPECT_TRUE(video.Render(2 * k) == pictures[k]) << "frame " << 2 * k;
        const TByteImage between = video.Render(2 * k + 1);
        const TByteImage truth = ScenePicture(2 * k + 1, 1, 0, false);
        // Blending would leave a mean square error of tens here.
        EXPECT_LT(MeanSquare(between, truth, 6), 1.0) << "frame " << 2 * k + 1;
    }
}

TEST(VideoEnhanced, RateConversionMovesAnObjectOverAStillBackground)
{
    // A 20 x 14 patch moving 4 across and 2 down per source frame over a
    // still background: the in-between frame has it half way, with both
    // its edges between the block grid's.
    auto scene = [](double t) {
        TByteImage picture(H, W);
        const double ox = 13 + 4 * t, oy = 11 + 2 * t;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const bool inside = x >= ox && x < ox + 20 && y >= oy && y < oy + 14;
                    picture(p, y, x) =
                        Byte(inside ? Fine(p, x - ox + 40, y - oy + 30) : Texture(p, x, y));
                }
        return picture;
    };
    std::vector<TByteImage> pictures;
    for (int k = 0; k < 5; ++k)
        pictures.push_back(scene(k));
    TVideoSetup setup;
    setup.DestinationRate = 50;
    TEnhanced video(pictures, setup);
    for (int k = 1; k < 3; ++k) {
        const double error = MeanSquare(video.Render(2 * k + 1), scene(k + 0.5), 4);
        // Every sample along its block's vector left 38 to 49 here.
        EXPECT_LT(error, 25.0) << "frame " << 2 * k + 1;
    }
}

TEST(VideoEnhanced, RateConversionBlendsWhereTheCameraShakes)
{
    // A pose of its own in every picture: the pose between two of them
    // cannot be told, and the plain blend is the closest guess there. The
    // pairs at either end, with no pair beyond them to compare, follow the
    // motion.
    const int dx[6] = {0, 5, -3, 4, -4, 2};
    const int dy[6] = {0, -2, 3, -1, 2, -3};
    std::vector<TByteImage> pictures;
    for (int k = 0; k < 6; ++k) {
        TByteImage picture(H, W);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    picture(p, y, x) = Byte(Texture(p, x + dx[k], y + dy[k]));
        pictures.push_back(picture);
    }
    TVideoSetup setup;
    setup.DestinationRate = 50;
    TEnhanced video(pictures, setup);
    for (int k = 0; k < 5; ++k) {
        const TByteImage between = video.Render(2 * k + 1);
        TByteImage blend(H, W);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    blend(p, y, x) = static_cast<uint8_t>(
                        (pictures[k](p, y, x) + pictures[k + 1](p, y, x)) >> 1);
        EXPECT_EQ(between == blend, k >= 1 && k <= 3) << "frame " << 2 * k + 1;
    }
}

TEST(VideoEnhanced, TinyAndOddSizesRenderEveryFrame)
{
    // Sizes below one block, one row or column, odd sizes: every tool runs
    // (interlaced with both filters at field rate, progressive at a rate
    // that interpolates) and a still scene comes back unchanged.
    for (auto [height, width] : {std::pair{1, 1}, std::pair{1, 5}, std::pair{2, 1}, std::pair{3, 3},
                                 std::pair{7, 5}, std::pair{9, 17}}) {
        TByteImage still(height, width);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    still(p, y, x) = Byte(Texture(p, x, y));
        for (int mode : {UpperFieldFirst, Progressive}) {
            TVideoSetup setup;
            setup.SourceFieldMode = mode;
            setup.DestinationRate = mode == Progressive ? 60 : 50;
            setup.NoiseReduction = true;
            setup.VHSCleanup = true;
            setup.Engine = TVideoEngineKind::Enhanced;
            TVideoProcessing engine;
            engine.OnLoadPicture = [&](int32_t, int32_t, int32_t, TByteImage& planes) {
                planes = still;
            };
            SetUpVideoEngine(engine, "tiny", 3, width, height, setup);
            for (int frame = 0; frame < engine.FOutputCount; ++frame) {
                engine.RenderFrame(frame);
                if (height >= 2 || mode == Progressive) {
                    EXPECT_TRUE(engine.FOutput == still)
                        << height << " x " << width << " mode " << mode << " frame " << frame;
                }
            }
        }
    }
}

}  // namespace
