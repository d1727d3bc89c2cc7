// The largest picture Pictorel holds: 400 megapixels by default (2.4 GB of
// 12-bit planes, and as much again for the copy most operations keep), or what
// the user set (the picture files' SetMaxMegapixels sets it here too). Loading,
// resizing and every plane allocation check against it before they allocate,
// so a request beyond it fails at once with a message instead of exhausting
// the memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

constexpr int64_t DefaultMaxPicturePixels = 400'000'000;

// The limit in force; thread-safe.
int64_t MaxPicturePixels();
// Sets the limit; 0 or less restores the default.
void SetMaxPicturePixels(int64_t Pixels);

// A picture larger than MaxPicturePixels() was asked for.
class EPictureTooLarge : public std::length_error {
public:
    using std::length_error::length_error;
};

// Throws EPictureTooLarge when Width x Height is over the limit; What names
// the request in the message ("a resize to").
void CheckPictureSize(int64_t Width, int64_t Height, const std::string& What);
