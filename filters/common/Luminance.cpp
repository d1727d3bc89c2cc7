#include "common/Luminance.h"

TLuminanceSplit::TLuminanceSplit(int Width, int Height)
    : FWidth(Width > 0 ? static_cast<size_t>(Width) : 0),
      FHeight(Height > 0 ? static_cast<size_t>(Height) : 0)
{
    FData.assign(4 * FWidth * FHeight, 0);
}

void SplitLuminance(const TPixelArray& Planes, int Width, int Height, TLuminanceSplit& Split,
                    TProgressCounter& Progress, int StepPerRow)
{
    for (int y = 0; y < Height; ++y) {
        const uint16_t* red = Planes.Row(0, y);
        const uint16_t* green = Planes.Row(1, y);
        const uint16_t* blue = Planes.Row(2, y);
        uint16_t* luminance = Split.Luminance(y);
        uint16_t* complementRed = Split.Complement(0, y);
        uint16_t* complementGreen = Split.Complement(1, y);
        uint16_t* complementBlue = Split.Complement(2, y);
        for (int x = 0; x < Width; ++x) {
            const unsigned sum = red[x] + green[x] + blue[x];
            luminance[x] = static_cast<uint16_t>(sum / 3);
            complementRed[x] = static_cast<uint16_t>(sum - red[x]);
            complementGreen[x] = static_cast<uint16_t>(sum - green[x]);
            complementBlue[x] = static_cast<uint16_t>(sum - blue[x]);
        }
        Progress.Step(StepPerRow);
    }
}

void MapLuminance(TLuminanceSplit& Split, int Width, int Height, const TToneTable& Table,
                  TProgressCounter& Progress)
{
    const uint16_t* table = Table.data();
    for (int y = 0; y < Height; ++y) {
        uint16_t* luminance = Split.Luminance(y);
        for (int x = 0; x < Width; ++x)
            luminance[x] = table[luminance[x]];
        Progress.Step();
    }
}

void RecombineLuminance(TPixelArray& Planes, int Width, int Height, const TLuminanceSplit& Split,
                        TProgressCounter& Progress)
{
    for (int p = 0; p < TPixelArray::PlaneCount; ++p)
        for (int y = 0; y < Height; ++y) {
            const uint16_t* luminance = Split.Luminance(y);
            const uint16_t* complement = Split.Complement(p, y);
            uint16_t* row = Planes.Row(p, y);
            for (int x = 0; x < Width; ++x)
                row[x] = static_cast<uint16_t>(
                    ClampSample(static_cast<int>(luminance[x]) - static_cast<int>(complement[x])));
            Progress.Step();
        }
}
