// Levels: maps the samples through a tone curve built from an input range, an
// output range and a gamma setting for each that moves the curve's middle
// point. The curve acts on the luminance alone, on all three channels or on
// one channel. The module also draws the small input histogram picture.
#pragma once

#include "Planes.h"

#include "common/ToneTable.h"

class TLevels {
public:
    // Called by Apply only; the histogram reports no progress.
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // The channels, as indexed in the levels list.
    enum {
        LuminanceChannel = 0,
        AllChannels = 1,
        RedChannel = 2,
        GreenChannel = 3,
        BlueChannel = 4,
    };

    // Levels on the 8-bit scale (multiplied by 16 before use, so 255 is
    // 4080): InputMin 0..254 below InputMax 1..255, OutputMin 0..254 below
    // OutputMax 1..255, the gammas 25..75 (50 a straight line). Any other
    // Channel leaves the planes untouched and reports nothing. Progress counts
    // one step a row of each pass: 5 for the luminance (split, mapping, three
    // planes of recombination), 3 for all channels, 1 for one channel.
    // Throws std::invalid_argument, before any sample changes, for a level
    // out of its range or a maximum not above its minimum.
    void Apply(TPixelArray& Planes, int Channel, int Width, int Height, int InputMin, int InputMax,
               int InputGamma, int OutputMin, int OutputMax, int OutputGamma);

    // Size of the histogram picture.
    static constexpr int HistogramWidth = 128;
    static constexpr int HistogramHeight = 64;

    // Draws the histogram of Planes (Width x Height) for Channel into all 64 x
    // 128 samples of Histogram (already sized): black bars on white, or for
    // all channels red, green and blue bars on black that mix where they
    // overlap. Any other Channel draws nothing. A picture without pixels gives
    // the background alone.
    static void DrawHistogram(const TPixelArray& Planes, TPixelArray& Histogram, int Channel,
                              int Width, int Height);

    // The tone table of one call, exposed so that its values can be checked.
    // Expects levels that pass Apply's checks.
    static TToneTable LevelsTable(int InputMin, int InputMax, int InputGamma, int OutputMin,
                                  int OutputMax, int OutputGamma);

    // The same curve as two straight segments, for computing it per sample
    // instead of looking it up: samples below InMin give OutMin, samples from
    // InMax on give OutMax, and a sample i between them gives
    // ((Start << 16) + (i - First) * Step) >> 16 on its segment, the first
    // from InMin to Knee - 1, the second from Knee to InMax - 1. Every
    // intermediate value fits 32 bits.
    struct TCurve {
        int InMin, Knee, InMax;
        int OutMin, OutMax;
        int32_t Start1, Step1, Start2, Step2;
    };
    static TCurve LevelsCurve(int InputMin, int InputMax, int InputGamma, int OutputMin,
                              int OutputMax, int OutputGamma);
    // Row[x] becomes the curve at Row[x], for x in 0 .. Width - 1: the same
    // values as LevelsTable, computed in vector lanes.
    static void MapRowOnCurve(uint16_t* Row, int Width, const TCurve& Curve);

private:
    // Planes First .. Last - 1 through the curve, plane by plane, row by row;
    // one step a row.
    void MapPlanesOnCurve(TPixelArray& Planes, int First, int Last, int Width, int Height,
                          const TCurve& Curve, TProgressCounter& Progress);
    void MapLuminanceOnly(TPixelArray& Planes, int Width, int Height, const TToneTable& Table,
                          TProgressCounter& Progress);
    // The 128 bins of one plane (0..2), or of the luminance for Plane -1,
    // smoothed with weights 1, 2, 1.
    static void CountBins(const TPixelArray& Planes, int Plane, int Width, int Height,
                          int64_t (&Bins)[HistogramWidth]);
    static void DrawBars(TPixelArray& Histogram, int Plane, const int64_t (&Bins)[HistogramWidth],
                         uint16_t Bar, uint16_t Background);
};
