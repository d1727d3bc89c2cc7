// The largest picture Pictorel holds: 400 megapixels by default (2.4 GB of
// 12-bit planes, and as much again for the copy most operations keep), or what
// the user set (the command line's --max-megapixels, the window's
// configuration). The picture readers check the size a file declares, and
// resizing and every plane allocation check what they are asked for, against
// this one limit before they allocate, so a request beyond it fails at once
// with a message instead of exhausting the memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

constexpr int64_t DefaultMaxPicturePixels = 400'000'000;
constexpr double DefaultMaxPictureMegapixels = DefaultMaxPicturePixels / 1e6;

// The limit in force; thread-safe.
int64_t MaxPicturePixels();
// Sets the limit; 0 or less restores the default.
void SetMaxPicturePixels(int64_t Pixels);
// Sets the limit in megapixels (at most 10 million, whole pixels); a value
// that is not above 0 restores the default.
void SetMaxPictureMegapixels(double Megapixels);

// Whether a Width x Height picture is within the limit: an empty one always
// is, one with a side beyond 2^31 - 1 never.
bool WithinPictureLimit(uint64_t Width, uint64_t Height);

// A picture larger than MaxPicturePixels() was asked for.
class EPictureTooLarge : public std::length_error {
public:
    using std::length_error::length_error;
};

// Throws EPictureTooLarge when Width x Height is over the limit; What names
// the request in the message ("a resize to").
void CheckPictureSize(int64_t Width, int64_t Height, const std::string& What);
