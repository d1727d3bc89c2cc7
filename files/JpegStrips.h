// JPEG in strips of MCU rows, so that encoding and decoding run on every
// core while the bytes and the pixels stay those of libjpeg's own serial
// encoder and decoder.
//
// Saving: the picture is cut into strips of whole MCU rows; each strip is
// compressed on its own by a compressor with the same settings, and the
// strips' entropy-coded data are joined with restart markers RST0..RST7 in
// turn. A restart marker resets exactly what a new compressor starts from
// (the DC predictions, the bit buffer padded with 1 bits), so the file equals
// byte for byte what libjpeg writes serially with the same restart interval.
// The strip height depends only on the picture size.
//
// Loading: a file whose single scan carries restart markers at the start of
// MCU rows is cut at those markers; each strip is decoded as a small JPEG of
// its own with one MCU row of context above and below (fancy upsampling reads
// the neighbouring chroma rows), which is thrown away.
//
// This header holds the byte-level part (markers, layouts, assembly); the
// libjpeg calls live in JpegFile.cpp. Only files/ and its tests include it.
#pragma once

#include "PictureBackends.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace PictureFile::Detail {

using TJpegBytes = std::vector<unsigned char>;

// How a picture is cut for saving, in MCU rows of 16 lines (4:2:0): a
// restart marker every RestartRows rows (at least 1), a strip every
// StripRows rows (a multiple of RestartRows). StripRows 0: one serial
// encode without restart markers.
struct TJpegEncodeLayout {
    int RestartRows = 0;
    int StripRows = 0;
};

// The layout for a Width x Height picture; depends on nothing else.
TJpegEncodeLayout JpegEncodeLayout(int Width, int Height);

// The layout with a restart marker every RestartRows MCU rows (fewer when
// that would pass 65535 MCUs) and StripRows rows a strip, rounded up to a
// multiple of it (tests use small strips on small pictures), or {} when there
// would be one strip only.
TJpegEncodeLayout JpegEncodeLayoutWithStrips(int Width, int Height, int RestartRows, int StripRows);

// MCUs in one MCU row of a 4:2:0 picture Width wide.
inline int JpegMcusPerRow(int Width)
{
    return (Width + 15) / 16;
}

// The parts of one strip's complete JPEG (as libjpeg writes it for the strip
// alone): Header is everything up to and including the SOS segment, Entropy
// the entropy-coded data up to the EOI marker. False when the bytes are not
// of that form.
struct TJpegStripParts {
    size_t HeaderEnd = 0;
    size_t EntropyEnd = 0;
    size_t SofHeightAt = 0;  // the SOF segment's two bytes of picture height
};
bool FindJpegStripParts(const TJpegBytes& Jpeg, TJpegStripParts& Parts);

// One file from the strips' own complete JPEGs: the first strip's header with
// the picture's Height in its SOF segment, then every strip's entropy-coded
// data, with a restart marker between two strips and the restart markers
// inside each strip renumbered to follow on (IntervalsPerStrip restart
// intervals a strip), then EOI. Strips are released as they are copied.
// False when a strip is not of the expected form.
bool AssembleJpegStrips(std::vector<TJpegBytes>& Strips, int Height, int IntervalsPerStrip,
                        TJpegBytes& Out);

// What a JPEG file holds for a decode in strips: a baseline (or extended)
// Huffman picture of 8-bit samples with one scan of all components and a
// restart interval, and where each restart interval begins.
struct TJpegRestartLayout {
    int Width = 0;
    int Height = 0;
    int McuWidth = 0;   // pixels
    int McuHeight = 0;  // lines
    int McusPerRow = 0;
    int McuRows = 0;
    unsigned RestartInterval = 0;  // MCUs
    // The header for a strip's own small JPEG: the file's header segments
    // without the APPn (except JFIF's APP0 and Adobe's APP14) and comments,
    // ending with the SOS segment; SofHeightAt indexes its height bytes.
    TJpegBytes Header;
    size_t SofHeightAt = 0;
    // Offsets in the file: the first byte of each restart interval's data,
    // and the end of the last one (the EOI marker).
    std::vector<size_t> IntervalStart;
    size_t EntropyEnd = 0;
};

// The layout of Data, or nothing when the file is not of that form (no
// restart markers, progressive, several scans, markers out of sequence, data
// ending early): such files take the serial decode.
std::optional<TJpegRestartLayout> FindJpegRestartLayout(const unsigned char* Data, size_t Size);

// One strip of a decode: MCU rows [First, End) are kept, rows [Begin, First)
// and [End, Last) are decoded for context only.
struct TJpegDecodeStrip {
    int Begin = 0;
    int First = 0;
    int End = 0;
    int Last = 0;
};

// Strips of about StripRows kept MCU rows, each starting its decode at a
// restart interval that begins an MCU row, with at least one MCU row of
// context above and below; empty when the restart markers do not fall so that
// this leaves enough work to split.
std::vector<TJpegDecodeStrip> JpegDecodeStrips(const TJpegRestartLayout& Layout, int StripRows);

// The small JPEG of one strip: the layout's header with the strip's height,
// the entropy data of its restart intervals with the markers renumbered from
// RST0, and EOI.
TJpegBytes JpegStripStream(const unsigned char* Data, const TJpegRestartLayout& Layout,
                           const TJpegDecodeStrip& Strip);

// ---- the libjpeg side (JpegFile.cpp); EncodeJpeg and DecodeJpeg choose
// these by themselves, the tests call them to compare the two ways.

// libjpeg's own serial encode of the whole picture (quality 90, its defaults
// otherwise), with a restart marker every RestartMcus MCUs (0: none).
TBytes EncodeJpegSerially(const TPixelArray& Planes, int Width, int Height,
                          const std::string& FileName, unsigned RestartMcus,
                          const TRunContext& Run = TRunContext::Serial());

// The encode in the strips of Layout (serial when it has none), each strip
// by its own compressor on the threads of Run.
TBytes EncodeJpegInStrips(const TPixelArray& Planes, int Width, int Height,
                          const std::string& FileName, const TJpegEncodeLayout& Layout,
                          const TRunContext& Run);

// The decode in strips of about StripRows kept MCU rows (0: the number
// DecodeJpeg takes for Run), or nothing when the file has no usable restart
// markers or a strip fails to decode.
std::optional<TDecoded> DecodeJpegInStrips(const std::string& FileName, const TBytes& Data,
                                           const TRunContext& Run, int StripRows = 0);

}  // namespace PictureFile::Detail
