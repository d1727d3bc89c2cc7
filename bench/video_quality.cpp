// Video quality against ground truth: sequences rendered from the real photo
// of tests/data (a pan, a sub-sample pan, a zoom, an object moving over a
// still background, a still scene with a 1-sample checkerboard, hand-held
// jitter, a slow pan of 0.37 samples per field, an object occluding a
// panning background, a scene cut) at field rate, then interlaced, made
// noisy or given VHS-like colour noise, and cleaned again by the video
// engines and, when the ffmpeg program is installed, by its usual filters.
// Prints tables per task, PSNR (dB) / SSIM of BT.601 luma against the ground
// truth (and colour-difference PSNR for the VHS task), of the steady state
// (frames with both temporal neighbours) and, apart, of the first and last
// frames.
//
//   bench_video_quality [fields [task [threads]]]   fields per sequence
//   (default 24); task: deinterlace, noise, vhs or rate (default: all);
//   threads for the engines (default 0: all cores).
// Each engine run also writes a digest of its output bytes to the error
// stream, so that two builds (or two thread counts) can be compared byte
// for byte.
#include "PictureFile.h"
#include "VideoProcessing.h"
#include "VideoRender.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Renders clips whose every field is known, damages them, has them restored and scores the result
// against the undamaged frames. MakeSequences draws the truth from one photo; Interlace, AddNoise
// and AddChromaNoise derive the inputs; RunEngine and RunFfmpeg return restored clips; Score
// compares frames of equal index and the TTable objects collect the text. Every clip shares this
// frame size, which the loops use directly instead of asking the images. The noise seeds are
// fixed, so each method gets the same input and a repeated run sees the same noise.
constexpr int W = 352, H = 288;
using TClip = std::vector<TByteImage>;

struct TPhoto {
    int Width = 0, Height = 0;
    std::vector<float> Planes[3];
    float At(int p, int x, int y) const
    {
        auto mirror = [](int i, int n) {
            const int period = 2 * n;
            i = ((i % period) + period) % period;
            return i < n ? i : period - 1 - i;
        };
        return Planes[p][static_cast<size_t>(mirror(y, Height)) * Width + mirror(x, Width)];
    }
    // Catmull-Rom bicubic sample at (x, y).
    float Sample(int p, double x, double y) const
    {
        const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
        const double fx = x - ix, fy = y - iy;
        auto weights = [](double t, double(&w)[4]) {
            w[0] = ((-0.5 * t + 1.0) * t - 0.5) * t;
            w[1] = (1.5 * t - 2.5) * t * t + 1.0;
            w[2] = ((-1.5 * t + 2.0) * t + 0.5) * t;
            w[3] = (0.5 * t - 0.5) * t * t;
        };
        double wx[4], wy[4];
        weights(fx, wx);
        weights(fy, wy);
        double sum = 0;
        for (int j = 0; j < 4; ++j) {
            double row = 0;
            for (int i = 0; i < 4; ++i)
                row += wx[i] * At(p, ix - 1 + i, iy - 1 + j);
            sum += wy[j] * row;
        }
        return static_cast<float>(sum);
    }
};

TPhoto LoadPhoto()
{
    // The path starts from the source file's location at compile time, so the program needs the
    // source tree to be still there.
    const QImage image = PictureFile::LoadBitmap(
        (fs::path(__FILE__).parent_path() / ".." / "tests" / "data" / "photo.jpg").string());
    TPhoto photo;
    photo.Width = image.width();
    photo.Height = image.height();
    for (auto& plane : photo.Planes)
        plane.resize(static_cast<size_t>(photo.Width) * photo.Height);
    for (int y = 0; y < photo.Height; ++y) {
        // Reads each pixel as one 32-bit value with red in bits 16 to 23, so the bitmap must have
        // 32 bits per pixel.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < photo.Width; ++x) {
            const size_t at = static_cast<size_t>(y) * photo.Width + x;
            photo.Planes[0][at] = float((row[x] >> 16) & 255);
            photo.Planes[1][at] = float((row[x] >> 8) & 255);
            photo.Planes[2][at] = float(row[x] & 255);
        }
    }
    return photo;
}

uint8_t ToByte(double v)
{
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// Ground truth at field rate: frame t of each kind of motion.
struct TSequence {
    // Also serves as the column heading of the tables.
    std::string Name;
    TClip Frames;
};

std::vector<TSequence> MakeSequences(const TPhoto& photo, int fields)
{
    std::vector<TSequence> sequences;
    auto render = [&](const std::string& name,
                      const std::function<void(int t, int x, int y, uint8_t(&rgb)[3])>& pixel) {
        TSequence s{name, {}};
        for (int t = 0; t < fields; ++t) {
            TByteImage frame(H, W);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    uint8_t rgb[3];
                    pixel(t, x, y, rgb);
                    for (int p = 0; p < 3; ++p)
                        frame(p, y, x) = rgb[p];
                }
            s.Frames.push_back(std::move(frame));
        }
        sequences.push_back(std::move(s));
    };
    render("pan 3,1", [&](int t, int x, int y, uint8_t(&rgb)[3]) {
        for (int p = 0; p < 3; ++p)
            rgb[p] = ToByte(photo.At(p, 100 + x + 3 * t, 60 + y + t));
    });
    render("pan 1.25,0.5", [&](int t, int x, int y, uint8_t(&rgb)[3]) {
        for (int p = 0; p < 3; ++p)
            rgb[p] = ToByte(photo.Sample(p, 120 + x + 1.25 * t, 70 + y + 0.5 * t));
    });
    render("zoom", [&](int t, int x, int y, uint8_t(&rgb)[3]) {
        const double scale = 1.0 + 0.006 * t, cx = 360, cy = 238;
        for (int p = 0; p < 3; ++p)
            rgb[p] = ToByte(photo.Sample(p, cx + (x - W / 2) / scale, cy + (y - H / 2) / scale));
    });
    render("object", [&](int t, int x, int y, uint8_t(&rgb)[3]) {
        const double ox = 60 + 2.5 * t, oy = 80 + 1.5 * t;
        const bool inside = x >= ox && x < ox + 112 && y >= oy && y < oy + 80;
        for (int p = 0; p < 3; ++p)
            rgb[p] = inside ? ToByte(photo.Sample(p, 560 + (x - ox), 360 + (y - oy)))
                            : ToByte(photo.At(p, 200 + x, 100 + y));
    });
    // A still scene with fine detail: the photo with a 1-sample checkerboard
    // and a patch of 1-row stripes in it.
    render("still detail", [&](int, int x, int y, uint8_t(&rgb)[3]) {
        const bool board = x >= 37 && x < 121 && y >= 43 && y < 106;
        const bool stripes = x >= 203 && x < 281 && y >= 181 && y < 246;
        for (int p = 0; p < 3; ++p)
            rgb[p] = board     ? uint8_t((x + y) & 1 ? 230 : 25)
                     : stripes ? uint8_t(y & 1 ? 200 : 60)
                               : ToByte(photo.At(p, 150 + x, 90 + y));
    });
    // The same still scene as a camera gives it: a little noise of its
    // own in every field.
    {
        std::mt19937 random(78);
        std::normal_distribution<double> grain(0.0, 1.0);
        TSequence grainy{"still, grain 1", sequences.back().Frames};
        for (TByteImage& frame : grainy.Frames)
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        frame(p, y, x) = ToByte(frame(p, y, x) + grain(random));
        sequences.push_back(std::move(grainy));
    }
    // A hand-held camera: a shift of up to 6 samples and a turn of up to
    // 0.6 degrees per field, at random, around a slow drift.
    {
        std::mt19937 random(77);
        std::uniform_real_distribution<double> shift(-6.0, 6.0), turn(-0.6, 0.6);
        std::vector<std::array<double, 3>> poses(static_cast<size_t>(fields));
        for (auto& pose : poses)
            pose = {shift(random), shift(random), turn(random) * 3.14159265358979 / 180};
        render("jitter", [&](int t, int x, int y, uint8_t(&rgb)[3]) {
            const auto& [dx, dy, a] = poses[static_cast<size_t>(t)];
            const double u = x - W / 2.0, v = y - H / 2.0;
            const double sx = 360 + 0.5 * t + dx + std::cos(a) * u - std::sin(a) * v;
            const double sy = 238 + dy + std::sin(a) * u + std::cos(a) * v;
            for (int p = 0; p < 3; ++p)
                rgb[p] = ToByte(photo.Sample(p, sx, sy));
        });
    }
    render("slow pan 0.37", [&](int t, int x, int y, uint8_t(&rgb)[3]) {
        for (int p = 0; p < 3; ++p)
            rgb[p] = ToByte(photo.Sample(p, 180 + x + 0.37 * t, 90 + y));
    });
    // A panning background hidden and uncovered by an object moving the
    // other way.
    render("occlusion", [&](int t, int x, int y, uint8_t(&rgb)[3]) {
        const double ox = 230 - 4.0 * t, oy = 100;
        const bool inside = x >= ox && x < ox + 96 && y >= oy && y < oy + 120;
        for (int p = 0; p < 3; ++p)
            rgb[p] = inside ? ToByte(photo.Sample(p, 600 + (x - ox), 330 + (y - oy)))
                            : ToByte(photo.Sample(p, 120 + x + 1.5 * t, 80 + y));
    });
    // A cut half way from one pan to another part of the photo.
    render("scene cut", [&](int t, int x, int y, uint8_t(&rgb)[3]) {
        const bool second = t >= fields / 2;
        for (int p = 0; p < 3; ++p)
            rgb[p] = second ? ToByte(photo.At(p, 360 + x - 2 * t, 180 + y))
                            : ToByte(photo.At(p, 20 + x + 2 * t, 10 + y));
    });
    return sequences;
}

// Pictures of an upper-field-first interlaced camera: even rows at field 2k,
// odd rows at field 2k + 1.
TClip Interlace(const TClip& fields)
{
    TClip pictures;
    // Two fields make one picture, so 24 fields give 12 pictures, and a last field without a
    // partner is dropped. Picture 3 takes its even rows from field 6 and its odd rows from field
    // 7; the other half of each field is lost, and that is what deinterlacing has to rebuild.
    for (size_t k = 0; 2 * k + 1 < fields.size(); ++k) {
        TByteImage picture(H, W);
        for (int y = 0; y < H; ++y)
            for (int p = 0; p < 3; ++p)
                std::copy_n(fields[2 * k + (y & 1)].Row(p, y), W, picture.Row(p, y));
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

TClip AddNoise(const TClip& clip, double sigma, unsigned seed)
{
    // A generator seeded by the caller makes the noise repeatable. Every channel of every pixel
    // draws its own value, so the noise has no structure in space, time or colour.
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    TClip out = clip;
    for (TByteImage& frame : out)
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    frame(p, y, x) = ToByte(frame(p, y, x) + normal(random));
    return out;
}

double Luma(double R, double G, double B)
{
    return 0.299 * R + 0.587 * G + 0.114 * B;
}

// VHS-like colour noise: the colour differences get noise smeared along the
// line and a wobble per line, the luma stays (up to rounding).
TClip AddChromaNoise(const TClip& clip, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    TClip out = clip;
    // The running mean at x reads raw[x] to raw[x + 7], so the last column, 351, reaches index 358
    // and W + 8 entries are enough.
    std::vector<double> raw(W + 8);
    for (TByteImage& frame : out)
        for (int y = 0; y < H; ++y) {
            double smeared[2][W];
            for (int c = 0; c < 2; ++c) {
                for (double& v : raw)
                    v = 14.0 * normal(random);
                // Drawn once per line and colour difference, so it shifts the whole line, where
                // the smeared part varies along it.
                const double offset = 3.0 * normal(random);
                for (int x = 0; x < W; ++x) {
                    double sum = 0;
                    for (int k = 0; k < 8; ++k)
                        sum += raw[x + k];
                    // Averaging eight values of deviation 14 leaves about 14 / sqrt(8) = 4.9, and
                    // neighbouring columns share seven of the eight, which draws the noise out
                    // into streaks.
                    smeared[c][x] = sum / 8.0 + offset;
                }
            }
            for (int x = 0; x < W; ++x) {
                const double R = frame(0, y, x), G = frame(1, y, x), B = frame(2, y, x);
                const double Y = Luma(R, G, B);
                const double r = R + smeared[0][x], b = B + smeared[1][x];
                // Solves the luma equation for green, so that changed red and blue leave Y as it
                // was. For grey 100 with red raised to 110: (100 - 32.89 - 11.4) / 0.587 = 94.9.
                // Where ToByte clips a channel near black or white, the luma does move.
                const double g = (Y - 0.299 * r - 0.114 * b) / 0.587;
                frame(0, y, x) = ToByte(r);
                frame(1, y, x) = ToByte(g);
                frame(2, y, x) = ToByte(b);
            }
        }
    return out;
}

// ---- Scores

struct TScore {
    // Psnr and ChromaPsnr are in dB; Ssim is 1 for identical pictures.
    double Psnr = 0, Ssim = 0, ChromaPsnr = 0;
};

std::vector<double> LumaPlane(const TByteImage& f)
{
    std::vector<double> y(static_cast<size_t>(W) * H);
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c)
            y[static_cast<size_t>(r) * W + c] = Luma(f(0, r, c), f(1, r, c), f(2, r, c));
    return y;
}

// Gaussian-window SSIM (11 x 11, sigma 1.5) of two luma planes.
double Ssim(const std::vector<double>& a, const std::vector<double>& b)
{
    double kernel[11], total = 0;
    for (int i = 0; i < 11; ++i)
        total += kernel[i] = std::exp(-((i - 5) * (i - 5)) / (2 * 1.5 * 1.5));
    for (double& k : kernel)
        k /= total;
    auto blur = [&](const std::vector<double>& in) {
        std::vector<double> tmp(in.size()), out(in.size());
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double s = 0;
                for (int i = 0; i < 11; ++i)
                    s += kernel[i] *
                         in[static_cast<size_t>(y) * W + std::clamp(x + i - 5, 0, W - 1)];
                tmp[static_cast<size_t>(y) * W + x] = s;
            }
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double s = 0;
                for (int i = 0; i < 11; ++i)
                    s += kernel[i] *
                         tmp[static_cast<size_t>(std::clamp(y + i - 5, 0, H - 1)) * W + x];
                out[static_cast<size_t>(y) * W + x] = s;
            }
        return out;
    };
    std::vector<double> aa(a.size()), bb(a.size()), ab(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        aa[i] = a[i] * a[i];
        bb[i] = b[i] * b[i];
        ab[i] = a[i] * b[i];
    }
    const auto ma = blur(a), mb = blur(b), saa = blur(aa), sbb = blur(bb), sab = blur(ab);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double va = saa[i] - ma[i] * ma[i], vb = sbb[i] - mb[i] * mb[i],
                     cov = sab[i] - ma[i] * mb[i];
        sum += ((2 * ma[i] * mb[i] + c1) * (2 * cov + c2)) /
               ((ma[i] * ma[i] + mb[i] * mb[i] + c1) * (va + vb + c2));
    }
    return sum / static_cast<double>(a.size());
}

double Psnr(double mse)
{
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Scores frames Which of Out against Truth (frame i of Out against frame
// i of Truth).
TScore Score(const TClip& out, const TClip& truth, const std::vector<int>& which)
{
    // Squared errors are averaged over the frames before the step to dB, so a single bad frame
    // pulls the PSNR down more than a mean of per-frame dB values would. SSIM is a plain mean over
    // the frames.
    double mse = 0, chroma = 0, ssim = 0;
    for (int i : which) {
        // at() throws when a clip is too short for the index, so callers compare sizes first where
        // a clip may be incomplete.
        const auto a = LumaPlane(out.at(i)), b = LumaPlane(truth.at(i));
        double e = 0, ce = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            e += (a[k] - b[k]) * (a[k] - b[k]);
            const int r = int(k / W), c = int(k % W);
            // Compares R - Y and B - Y, which leaves pure brightness errors out: a pixel with
            // every channel 10 too high has a colour error of zero.
            const double dcr = (out[i](0, r, c) - a[k]) - (truth[i](0, r, c) - b[k]);
            const double dcb = (out[i](2, r, c) - a[k]) - (truth[i](2, r, c) - b[k]);
            ce += 0.5 * (dcr * dcr + dcb * dcb);
        }
        mse += e / double(a.size());
        chroma += ce / double(a.size());
        ssim += Ssim(a, b);
    }
    // The list must not be empty, or the means would be 0 / 0.
    const double n = double(which.size());
    return {Psnr(mse / n), ssim / n, Psnr(chroma / n)};
}

// Frames with both temporal neighbours (the steady state) and the first
// and last frames, which have one.
std::vector<int> SteadyFrames(size_t n)
{
    std::vector<int> v;
    for (size_t i = 1; i + 1 < n; ++i)
        v.push_back(int(i));
    return v;
}
std::vector<int> EndFrames(size_t n)
{
    return {0, int(n) - 1};
}

// Laplacian energy of the luma of frames Which: the mean square of the
// 4-neighbour Laplacian, a measure of sharpness.
double LaplacianEnergy(const TClip& clip, const std::vector<int>& which)
{
    double sum = 0;
    for (int i : which) {
        const auto y = LumaPlane(clip.at(i));
        double e = 0;
        for (int r = 1; r + 1 < H; ++r)
            for (int c = 1; c + 1 < W; ++c) {
                const size_t k = static_cast<size_t>(r) * W + c;
                const double l = 4 * y[k] - y[k - 1] - y[k + 1] - y[k - W] - y[k + W];
                e += l * l;
            }
        sum += e / double((W - 2) * (H - 2));
    }
    return sum / double(which.size());
}

// ---- Runners

int EngineThreads = 0;

// FNV-1a over every sample of the clip.
uint64_t Digest(const TClip& Clip)
{
    uint64_t hash = 14695981039346656037ull;
    for (const TByteImage& f : Clip)
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < f.AllocatedHeight(); ++y) {
                const uint8_t* row = f.Row(p, y);
                for (int x = 0; x < f.AllocatedWidth(); ++x)
                    hash = (hash ^ row[x]) * 1099511628211ull;
            }
    return hash;
}

TClip RunEngine(const TClip& pictures, TVideoSetup setup)
{
    TVideoProcessing engine;
    const TRunContext run(EngineThreads);
    engine.Run = &run;
    engine.OnLoadPicture = [&](int32_t index, int32_t, int32_t, TByteImage& planes) {
        planes = pictures.at(index);
    };
    SetUpVideoEngine(engine, "quality", int32_t(pictures.size()), W, H, setup);
    TClip out;
    for (int32_t f = 0; f < engine.FOutputCount; ++f) {
        engine.RenderFrame(f);
        out.push_back(engine.FOutput);
    }
    std::fprintf(stderr, "  %s engine: digest %016llx\n",
                 setup.Engine == TVideoEngineKind::Enhanced ? "enhanced" : "specified",
                 static_cast<unsigned long long>(Digest(out)));
    return out;
}

bool HaveFfmpeg()
{
    return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

// Runs ffmpeg with Filter on the pictures (raw RGB at 25 frames/s).
TClip RunFfmpeg(const TClip& pictures, const std::string& filter)
{
    // One folder per process, so that runs of several tasks at once do not
    // share their files.
    const fs::path folder =
        fs::temp_directory_path() / ("pictorel-video-quality-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path in = folder / "in.rgb", out = folder / "out.rgb";
    {
        std::ofstream file(in, std::ios::binary);
        for (const TByteImage& f : pictures)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const char rgb[3] = {char(f(0, y, x)), char(f(1, y, x)), char(f(2, y, x))};
                    file.write(rgb, 3);
                }
    }
    std::ostringstream command;
    command << "ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s " << W << "x" << H << " -r 25 -i "
            << in << " -vf \"" << filter << "\" -f rawvideo -pix_fmt rgb24 " << out;
    if (std::system(command.str().c_str()) != 0) {
        std::cerr << "ffmpeg failed: " << command.str() << "\n";
        return {};
    }
    std::ifstream file(out, std::ios::binary);
    TClip clip;
    std::vector<char> buffer(static_cast<size_t>(W) * H * 3);
    while (file.read(buffer.data(), std::streamsize(buffer.size()))) {
        TByteImage f(H, W);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int p = 0; p < 3; ++p)
                    f(p, y, x) = uint8_t(buffer[(static_cast<size_t>(y) * W + x) * 3 + p]);
        clip.push_back(std::move(f));
    }
    return clip;
}

// One table: rows of methods, a column per sequence.
struct TTable {
    std::string Title;
    std::vector<std::string> Columns;
    // Rows appear in the order of their first Set call. A row gets its cells at that moment, one
    // per column, so Columns has to be complete before the first Set.
    std::vector<std::pair<std::string, std::vector<std::string>>> Rows;
    void Set(const std::string& row, size_t column, const std::string& text)
    {
        auto it = std::find_if(Rows.begin(), Rows.end(), [&](auto& r) { return r.first == row; });
        if (it == Rows.end()) {
            Rows.push_back({row, std::vector<std::string>(Columns.size(), "-")});
            // push_back may move the rows in memory, which makes the old iterator unusable, so it
            // is taken anew.
            it = Rows.end() - 1;
        }
        it->second[column] = text;
    }
    void Print() const
    {
        // Prints Markdown, which needs the separator row below the headings.
        std::cout << "\n" << Title << "\n\n| method |";
        for (const auto& c : Columns)
            std::cout << " " << c << " |";
        std::cout << "\n|---|";
        for (size_t i = 0; i < Columns.size(); ++i)
            std::cout << "---|";
        std::cout << "\n";
        for (const auto& [name, cells] : Rows) {
            std::cout << "| " << name << " |";
            for (const auto& c : cells)
                std::cout << " " << c << " |";
            std::cout << "\n";
        }
    }
};

std::string Cell(const TScore& s)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f / %.4f", s.Psnr, s.Ssim);
    return text;
}

std::string CellVHS(const TScore& s)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.2f / %.2f", s.Psnr, s.ChromaPsnr);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const int fields = argc > 1 ? std::max(6, std::atoi(argv[1])) & ~1 : 24;
    const std::string task = argc > 2 ? argv[2] : "";
    EngineThreads = argc > 3 ? std::max(0, std::atoi(argv[3])) : 0;
    auto runs = [&](const char* name) { return task.empty() || task == name; };
    const TPhoto photo = LoadPhoto();
    const std::vector<TSequence> sequences = MakeSequences(photo, fields);
    const bool ffmpeg = HaveFfmpeg();
    std::vector<std::string> columns;
    for (const auto& s : sequences)
        columns.push_back(s.Name);

    TVideoSetup specified;

    // Deinterlacing at field rate: 25 interlaced pictures/s to 50 frames/s.
    TTable deinterlace{"Deinterlacing, 25i to 50p, luma PSNR dB / SSIM, steady state (fields with "
                       "both neighbours)",
                       columns,
                       {}};
    TTable deinterlaceEnds{"Deinterlacing, the first and the last field", columns, {}};
    // Noise reduction of progressive clips: clean, light and moderate noise.
    const double sigmas[] = {0.0, 3.0, 8.0};
    std::vector<TTable> noise;
    for (double sigma : sigmas)
        noise.push_back({"Noise reduction, sigma " + std::to_string(int(sigma)) +
                             " per RGB channel, luma PSNR dB / SSIM, steady state",
                         columns,
                         {}});
    TTable noiseEnds{"Noise reduction, sigma 8, the first and the last frame", columns, {}};
    TTable vhs{
        "VHS colour noise, luma PSNR dB / colour-difference PSNR dB, steady state", columns, {}};
    TTable rate{"Frame rate 25p to 50p, luma PSNR dB / SSIM / Laplacian energy in % of the "
                "truth's, of the in-between frames",
                columns,
                {}};

    for (size_t c = 0; c < sequences.size(); ++c) {
        const TClip& truth = sequences[c].Frames;
        std::cerr << sequences[c].Name << "\n";
        const auto steady = SteadyFrames(truth.size()), ends = EndFrames(truth.size());
        // Scores a method's output in the table and its ends one.
        const auto set =
            [&](TTable& table, TTable* endsTable, const std::string& row, const TClip& out) {
            if (out.size() < truth.size())
                return;
            table.Set(row, c, Cell(Score(out, truth, steady)));
            if (endsTable)
                endsTable->Set(row, c, Cell(Score(out, truth, ends)));
        };
        if (runs("deinterlace")) {
            const TClip pictures = Interlace(truth);
            TVideoSetup setup = specified;
            setup.SourceFieldMode = UpperFieldFirst;
            setup.DestinationRate = 50;
            set(deinterlace, &deinterlaceEnds, "specified engine", RunEngine(pictures, setup));
            setup.Engine = TVideoEngineKind::Enhanced;
            set(deinterlace, &deinterlaceEnds, "enhanced engine", RunEngine(pictures, setup));
            if (ffmpeg)
                for (const char* f :
                     {"yadif=mode=send_field:parity=tff", "bwdif=mode=send_field:parity=tff",
                      "w3fdif=mode=field:parity=tff", "estdif=mode=field:parity=tff"})
                    set(deinterlace, &deinterlaceEnds,
                        std::string(f).substr(0, std::string(f).find('=')),
                        RunFfmpeg(pictures, std::string("setfield=tff,") + f));
        }
        for (size_t n = 0; n < 3 && runs("noise"); ++n) {
            const double sigma = sigmas[n];
            const TClip noisy = AddNoise(truth, sigma, 1000u + unsigned(c * 3 + n));
            TTable* endsTable = n == 2 ? &noiseEnds : nullptr;
            set(noise[n], endsTable, "input", noisy);
            TVideoSetup setup = specified;
            setup.NoiseReduction = true;
            set(noise[n], endsTable, "specified engine", RunEngine(noisy, setup));
            setup.Engine = TVideoEngineKind::Enhanced;
            set(noise[n], endsTable, "enhanced engine", RunEngine(noisy, setup));
            if (!ffmpeg)
                continue;
            set(noise[n], endsTable, "hqdn3d", RunFfmpeg(noisy, "format=yuv444p,hqdn3d"));
            set(noise[n], endsTable, "atadenoise", RunFfmpeg(noisy, "format=yuv444p,atadenoise"));
            // nlmeans with its strength matched to the noise: the best of
            // 0.5, 0.67 (the luma's share) and 1 times the RGB sigma (its
            // default, 1, for a clean clip); 2 and 3 times lost 2 to 3 dB.
            TClip best;
            double bestPsnr = -1;
            std::vector<double> strengths = {1.0};
            if (sigma > 0)
                strengths = {0.5 * sigma, 0.67 * sigma, sigma};
            for (double strength : strengths) {
                char filter[64];
                std::snprintf(filter, sizeof filter, "format=yuv444p,nlmeans=s=%.2f", strength);
                TClip out = RunFfmpeg(noisy, filter);
                if (out.size() < truth.size())
                    continue;
                const double psnr = Score(out, truth, steady).Psnr;
                if (psnr > bestPsnr) {
                    bestPsnr = psnr;
                    best = std::move(out);
                }
            }
            set(noise[n], endsTable, "nlmeans, matched", best);
        }
        if (runs("vhs")) {
            const TClip noisy = AddChromaNoise(truth, 2000u + unsigned(c));
            const auto cell = [&](const std::string& row, const TClip& out) {
                if (out.size() >= truth.size())
                    vhs.Set(row, c, CellVHS(Score(out, truth, steady)));
            };
            cell("input", noisy);
            TVideoSetup setup = specified;
            setup.VHSCleanup = true;
            cell("specified engine", RunEngine(noisy, setup));
            setup.Engine = TVideoEngineKind::Enhanced;
            cell("enhanced engine", RunEngine(noisy, setup));
            if (ffmpeg)
                cell("hqdn3d, chroma only",
                     RunFfmpeg(noisy, "format=yuv444p,hqdn3d=luma_spatial=0.001:chroma_spatial=6:"
                                      "luma_tmp=0.001:chroma_tmp=4.5"));
        }
        if (runs("rate")) {
            // Every second field as a 25p clip; the others are the truth of
            // the in-between frames.
            TClip input;
            for (size_t t = 0; t < truth.size(); t += 2)
                input.push_back(truth[t]);
            // The in-between frames with a source frame on both sides
            // (ffmpeg's interpolating filters stop before the last pair).
            std::vector<int> which;
            for (size_t k = 0; k + 2 < input.size(); ++k)
                which.push_back(int(2 * k + 1));
            const double truthEnergy = LaplacianEnergy(truth, which);
            const auto cell = [&](const std::string& row, const TClip& out) {
                if (out.size() <= size_t(which.back()))
                    return;
                const TScore score = Score(out, truth, which);
                char text[80];
                std::snprintf(text, sizeof text, "%.2f / %.4f / %.0f", score.Psnr, score.Ssim,
                              100.0 * LaplacianEnergy(out, which) / truthEnergy);
                rate.Set(row, c, text);
            };
            TVideoSetup setup = specified;
            setup.DestinationRate = 50;
            cell("specified engine (blend)", RunEngine(input, setup));
            setup.Engine = TVideoEngineKind::Enhanced;
            cell("enhanced engine", RunEngine(input, setup));
            if (ffmpeg)
                for (const char* f : {"framerate=fps=50", "minterpolate=fps=50:mi_mode=mci"})
                    cell(std::string(f).substr(0, std::string(f).find('=')), RunFfmpeg(input, f));
        }
    }
    std::cout << "Sequences: " << W << " x " << H << ", " << fields
              << " fields each, rendered from tests/data/photo.jpg"
              << (ffmpeg ? "" : " (ffmpeg not installed: its filters are left out)") << "\n";
    if (runs("deinterlace")) {
        deinterlace.Print();
        deinterlaceEnds.Print();
    }
    if (runs("noise")) {
        for (const TTable& table : noise)
            table.Print();
        noiseEnds.Print();
    }
    if (runs("vhs"))
        vhs.Print();
    if (runs("rate"))
        rate.Print();
    return 0;
}
