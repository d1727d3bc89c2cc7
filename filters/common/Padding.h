// Replicate padding: a plane copied into a larger one with a margin of Reach
// samples on every side, each margin repeating the nearest sample of the
// picture (the corners repeat the corner samples). The working form of the
// window filters, whose windows then never leave the padded plane.
#pragma once

#include "Planes.h"

#include <cstddef>
#include <cstdint>

namespace Padding {

// Sizes Padded to (Height + 2 Reach) x (Width + 2 Reach) when it is not that
// size already, and fills it from the Width x Height samples of Source (rows
// SourceStride apart). Progress, when given, steps by RowStep after each
// picture row copied.
void Replicate(const uint16_t* Source, ptrdiff_t SourceStride, int Width, int Height, int Reach,
               TPlane<uint16_t>& Padded, const TRunContext& Run,
               TProgressCounter* Progress = nullptr, int64_t RowStep = 0);

// Plane Plane of Planes into Padded.
void Replicate(const TPixelArray& Planes, int Plane, int Width, int Height, int Reach,
               TPlane<uint16_t>& Padded, const TRunContext& Run,
               TProgressCounter* Progress = nullptr, int64_t RowStep = 0);

// Fills the margins of Padded from its inner Width x Height samples at
// (Reach, Reach), which the caller has written.
void ReplicateMargins(TPlane<uint16_t>& Padded, int Width, int Height, int Reach,
                      const TRunContext& Run);

}  // namespace Padding
