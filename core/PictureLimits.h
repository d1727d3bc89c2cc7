// The largest picture Pictorel holds: 400 megapixels (2.4 GB of 12-bit
// planes, and as much again for the copy most operations keep). Loading,
// resizing and every plane allocation check against it before they allocate,
// so a request beyond it fails at once with a message instead of exhausting
// the memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

constexpr int64_t MaxPicturePixels = 400'000'000;

// A picture larger than MaxPicturePixels was asked for.
class EPictureTooLarge : public std::length_error {
public:
    using std::length_error::length_error;
};

// Throws EPictureTooLarge when Width x Height is over the limit; What names
// the request in the message ("resize to").
inline void CheckPictureSize(int64_t Width, int64_t Height, const std::string& What)
{
    if (Width <= 0 || Height <= 0 || Width * Height <= MaxPicturePixels)
        return;
    const int64_t tenths = (Width * Height + 50'000) / 100'000;  // megapixels, 1 decimal
    throw EPictureTooLarge(What + " " + std::to_string(Width) + " x " + std::to_string(Height) +
                           " is " + std::to_string(tenths / 10) + "." +
                           std::to_string(tenths % 10) +
                           " megapixels; a picture holds at most " +
                           std::to_string(MaxPicturePixels / 1'000'000) + " megapixels");
}
