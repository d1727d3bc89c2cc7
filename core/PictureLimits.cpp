/*
 * Holds one process-wide pixel limit in an atomic, so it can be changed while other threads test
 * sizes against it; the throwing check builds its message only after that test fails.
 */
#include "PictureLimits.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int64_t> Limit{DefaultMaxPicturePixels};
}

int64_t MaxPicturePixels()
{
    return Limit.load();
}

void SetMaxPicturePixels(int64_t Pixels)
{
    Limit.store(Pixels > 0 ? Pixels : DefaultMaxPicturePixels);
}

void SetMaxPictureMegapixels(double Megapixels)
{
    // The negated comparison also sends NaN to the default, which Megapixels <= 0 would let
    // through.
    if (!(Megapixels > 0))
        Megapixels = DefaultMaxPictureMegapixels;
    // Below a millionth of a megapixel nothing at all is allowed.
    Limit.store(static_cast<int64_t>(std::min(Megapixels, 1e7) * 1e6));
}

bool WithinPictureLimit(uint64_t Width, uint64_t Height)
{
    if (Width == 0 || Height == 0)
        return true;
    // With both sides at most 2^31 - 1 the product stays below 2^62, so the multiplication cannot
    // wrap.
    constexpr uint64_t MaxSide = 0x7fffffff;
    return Width <= MaxSide && Height <= MaxSide &&
           Width * Height <= static_cast<uint64_t>(MaxPicturePixels());
}

void CheckPictureSize(int64_t Width, int64_t Height, const std::string& What)
{
    // Negative sides must return before the casts, which would turn -1 into a huge unsigned side.
    if (Width <= 0 || Height <= 0 ||
        WithinPictureLimit(static_cast<uint64_t>(Width), static_cast<uint64_t>(Height)))
        return;
    const int64_t limit = MaxPicturePixels();
    auto megapixels = [](int64_t pixels) {  // with one decimal
        // Rounds to the nearest tenth: 24,160,000 pixels give 242, shown as 24.2; 400,000,000 give
        // 4000, shown as 400.
        const int64_t tenths = (pixels + 50'000) / 100'000;
        return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
    };
    throw EPictureTooLarge(What + " " + std::to_string(Width) + " x " + std::to_string(Height) +
                           " is " + megapixels(Width * Height) +
                           " megapixels; a picture holds at most " + megapixels(limit) +
                           " megapixels");
}
