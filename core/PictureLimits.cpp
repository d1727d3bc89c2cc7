/*
 * Holds the process-wide limit on pixels per picture and throws EPictureTooLarge for dimensions
 * whose product exceeds it.
 */
#include "PictureLimits.h"

#include <atomic>

namespace {
std::atomic<int64_t> Limit{DefaultMaxPicturePixels};
}

int64_t MaxPicturePixels() { return Limit.load(); }

void SetMaxPicturePixels(int64_t Pixels)
{
    // Zero or a negative count restores the default, so the limit is always positive.
    Limit.store(Pixels > 0 ? Pixels : DefaultMaxPicturePixels);
}

void CheckPictureSize(int64_t Width, int64_t Height, const std::string& What)
{
    const int64_t limit = MaxPicturePixels();
    // An empty picture passes, as does one exactly at the limit.
    if (Width <= 0 || Height <= 0 || Width * Height <= limit)
        return;
    auto megapixels = [](int64_t pixels) {  // with one decimal
        // Rounds to the nearest tenth: 12,345,678 pixels give 123 tenths, printed "12.3";
        // 24,000,000 print as "24".
        const int64_t tenths = (pixels + 50'000) / 100'000;
        return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
    };
    throw EPictureTooLarge(What + " " + std::to_string(Width) + " x " + std::to_string(Height) +
                           " is " + megapixels(Width * Height) +
                           " megapixels; a picture holds at most " + megapixels(limit) +
                           " megapixels");
}
