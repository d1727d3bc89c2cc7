// Colour management: every use of Little CMS in Pictorel. Profiles are
// attached to a picture on load and converted at the edges only: on load
// (CMYK, CIELab and grey samples with a profile become sRGB; with the
// "srgb" policy every tagged picture does), on save (the profile travels
// with the planes it describes) and on display (the window's drawing goes
// through the screen's profile). Filters never see a profile.
//
// Every conversion is relative colorimetric with black point compensation,
// through 16-bit transforms. Transforms are built once per pair of profiles
// and sample layouts and kept (the last 32 pairs); one transform may be used
// by several threads at once.
#pragma once

#include "Planes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Colour {

using TProfile = std::vector<unsigned char>;

// The colour space of the samples a profile describes.
enum class TSpace { None, Rgb, Gray, Cmyk, Lab, Other };

// None for an empty or unreadable profile.
TSpace ProfileSpace(const TProfile& Profile);

// "RGB", "Gray", "CMYK", "Lab" (the names TPictureInfo::ColourSpace uses),
// "other" or "" for None.
const char* SpaceName(TSpace Space);

// The profile's description ("Adobe RGB (1998)"), or "unnamed profile".
std::string ProfileDescription(const TProfile& Profile);

// The sRGB profile written with every picture converted to sRGB: an ICC v2
// profile built by Little CMS, the same bytes on every run.
const TProfile& SrgbProfile();

// True when Profile is an RGB profile that maps colours as sRGB does (to
// within a quarter of an 8-bit level): a picture tagged so needs no
// conversion to become sRGB.
bool IsSrgb(const TProfile& Profile);

// Where the standard CMYK profile is read from: the "Artifex CMYK SWOP
// Profile" that Ghostscript installs (a U.S. web-offset press, the usual
// assumption for CMYK without a profile).
extern const char* const StandardCmykProfilePath;

// The standard CMYK profile's bytes, read once; empty when the file is not
// there (CMYK without a profile then takes the plain formula of
// PlainCmykToPlaneRows).
const TProfile& StandardCmykProfile();

// The layouts of the samples a transform reads: interleaved, 8 or 16 bits;
// Cmyk8Inverted is CMYK stored as 255 - ink (Adobe's CMYK JPEG files);
// LabDouble is L* 0..100, a* and b* -128..127 as doubles; Bgra8 is a
// Format_RGB32 QImage's pixels.
enum class TLayout { Rgb16, Gray16, Cmyk16, LabDouble, Gray8, Cmyk8, Cmyk8Inverted, Bgra8 };

class TTransform;
using TTransformPtr = std::shared_ptr<const TTransform>;

// Samples of Layout in Source (empty: the standard CMYK profile for CMYK,
// CIELab D50 for Lab) to 16-bit interleaved sRGB. Nothing when the profile
// cannot be read or does not describe samples of Layout's colour space.
TTransformPtr ToSrgb(const TProfile& Source, TLayout Layout);

// Count pixels of the transform's layout from In to 16-bit RGB triples in Out.
void ToRgb16(const TTransform& Transform, const void* In, uint16_t* Out, size_t Count);

// One line of Count pixels of the transform's layout into the planes' rows:
// each 16-bit result s becomes s shr 4. Each thread keeps the results of the
// last colours it converted (1 MB), so a repeated colour is looked up, with
// the same result as converting it again.
void ToPlaneRows(const TTransform& Transform, const void* In, size_t Count, uint16_t* Red,
                 uint16_t* Green, uint16_t* Blue);

// An RGB profile of the given primaries and white point (CIE xy) with the
// sRGB tone curve, for files that describe their colours by primaries
// instead of a profile (HEIF and AVIF's nclx colour boxes).
struct TChromaticities {
    double RedX, RedY, GreenX, GreenY, BlueX, BlueY, WhiteX, WhiteY;
};
TProfile RgbProfile(const TChromaticities& Primaries, const char* Description);

// Reads the standard CMYK profile and makes the sRGB profile now, so that a
// decoder confined to its picture no longer needs the file system for them.
void Preload();

// 8-bit CMYK to the planes' rows by the plain formula (255 - c)(255 - k) /
// 255, for CMYK without any profile to go by. Inverted: stored as 255 - ink.
void PlainCmykToPlaneRows(const unsigned char* Cmyk, size_t Count, bool Inverted, uint16_t* Red,
                          uint16_t* Green, uint16_t* Blue);

// 12-bit RGB planes in Source (an RGB profile) converted to sRGB in place;
// the lines run on the threads of Run. False (nothing changed) when the
// profile cannot be used.
bool PlanesToSrgb(TPixelArray& Planes, int Width, int Height, const TProfile& Source,
                  const TRunContext& Run = TRunContext::Serial());

// Format_RGB32 pixels from one RGB profile to another (empty: sRGB), 8 bits,
// for drawing. Nothing when either profile cannot be used or both are the
// same. Each such transform holds every 8-bit colour already converted (48
// MB, made on every core when the transform is made; the last two pairs are
// kept).
TTransformPtr Between(const TProfile& From, const TProfile& To);

// Count Format_RGB32 pixels through a transform of Between, in place (the
// fourth byte is kept): the same bytes as Little CMS's 8-bit transform, at
// the cost of one table read per pixel.
void ConvertPixels(const TTransform& Transform, uint32_t* Pixels, size_t Count);

}  // namespace Colour
