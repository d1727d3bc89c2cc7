// Picture files in and out, and the conversions between a 32-bit bitmap and
// the 12-bit planes. The only core code that uses Qt: QImage in
// Format_RGB32 stands for the platform's 32-bit bitmap (blue in bits 0..7,
// green in 8..15, red in 16..23).
//
// Every function that fails throws EPictureError with a message naming the
// file and the reason. File names are the system's bytes. Only regular files
// are read; saving goes through FileAccess::WriteFileSoundly (a temporary file
// in the target folder, synced, renamed into place), so a failed save never
// harms an existing file and says why ("No space left on device").
#pragma once

#include "AIDefinitions.h"

#include <QImage>

#include <stdexcept>
#include <string>

class EPictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace PictureFile {

// Picture -> planes, scan line by scan line: each 8-bit sample v becomes
// (v x 257) shr 4. The bitmap must be Format_RGB32; bits 24..31 are ignored.
// The lines run on the threads of Run.
TPixelArray PlanesFromBitmap(const QImage& Bitmap,
                             const TRunContext& Run = TRunContext::Serial());

// Planes -> a new Width x Height bitmap: each sample s becomes s shr 4. Uses
// exactly Width and Height, not the size of the array. Bits 24..31 hold 0xff,
// which Qt requires of Format_RGB32 (they carry no meaning). The lines run on
// the threads of Run.
QImage BitmapFromPlanes(const TPixelArray& Planes, int Width, int Height,
                        const TRunContext& Run = TRunContext::Serial());

// Reads a picture file, the format chosen by the file's extension (JPEG
// through libjpeg; BMP, PNG, GIF, TIFF, TGA, WebP and PPM/PGM/PBM through Qt),
// drawn into a 32-bit bitmap. Transparent areas come out white.
QImage LoadBitmap(const std::string& FileName);

// Reads a picture straight into planes. A binary PPM with maxval 4095 is read
// sample for sample, without the 8-bit mapping (the lossless 12-bit way in);
// every other picture goes through LoadBitmap and PlanesFromBitmap.
void LoadPlanes(const std::string& FileName, TPixelArray& Planes, int& Width, int& Height);

// Baseline colour JPEG, quality 90, libjpeg's defaults otherwise.
void SaveJpeg(const QImage& Bitmap, const std::string& FileName);
// 32-bit-per-pixel BMP (BI_RGB, bottom-up rows, the fourth byte 0).
void SaveBmp(const QImage& Bitmap, const std::string& FileName);
// 8-bit RGB PNG.
void SavePng(const QImage& Bitmap, const std::string& FileName);
// Binary PPM: Depth 8 (maxval 255, s shr 4) or 12 (maxval 4095, 16-bit
// big-endian samples exactly as held).
void SavePpm(const TPixelArray& Planes, int Width, int Height, int Depth,
             const std::string& FileName);

// Saves planes in the format of the file's extension: .jpg/.jpeg JPEG, .bmp
// 32-bit BMP, .png PNG, .ppm PPM of the given Depth (8 or 12; only PPM keeps
// 12 bits). Another extension fails with "Unknown picture file extension".
void SavePlanes(const TPixelArray& Planes, int Width, int Height, const std::string& FileName,
                int Depth = 8);

// The lower-case extension of FileName without its dot ("" when none).
std::string Extension(const std::string& FileName);

}  // namespace PictureFile
