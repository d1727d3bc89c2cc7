// The cost of the decoder boundary: each picture loaded as the readers do
// (LoadPlanes: structure check here, decode in pictorel-decode, planes back
// through a pipe; the decoder started afresh, forked by a zygote started
// ahead, or by one started for the picture) beside the same back end
// called in this process (read,
// the same check, the same decode). The difference is what the boundary
// costs: starting and confining the decoder, reading the file there, and the
// planes' one copy out of the pipe. Pictures: a 24-megapixel 16-bit TIFF and 8-bit
// Photoshop file, a small PNG, and the 1-megapixel PNG of a folder run. The
// files are made once, before the timing, in a temporary folder.
#include "BenchCommon.h"
#include "DecoderProcess.h"
#include "DecoderProtocol.h"
#include "FileAccess.h"
#include "PictureFile.h"

#include <Magick++.h>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace PictureFile::Detail;

struct TKind {
    const char* Name;
    const char* File;
    int Width;
    int Height;
    TDecoderLibrary Library;
    TStructure (*Check)(const std::string&, const TBytes&);
};

const TKind Kinds[] = {
    // A 16-bit TIFF goes to ImageMagick, which hands over every bit.
    {"tiff16_24mp", "picture.tif", 6000, 4000, TDecoderLibrary::Magick, CheckTiff},
    {"psd_24mp", "picture.psd", 6000, 4000, TDecoderLibrary::Magick, CheckPsd},
    {"png_64x64", "small.png", 64, 64, TDecoderLibrary::Qt, CheckPng},
    {"png_1mp", "folder.png", 1000, 1000, TDecoderLibrary::Qt, CheckPng},
};

struct TFiles {
    fs::path Root;
    TFiles()
    {
        Root = fs::temp_directory_path() / ("pictorel_bench_boundary_" + std::to_string(getpid()));
        fs::create_directories(Root);
        for (const TKind& kind : Kinds) {
            const TPixelArray planes = MakeBenchPicture(kind.Width, kind.Height);
            const std::string path = (Root / kind.File).string();
            if (std::string(kind.File).ends_with(".psd")) {
                // ImageMagick writes the Photoshop file from 8-bit RGB.
                std::vector<unsigned char> rgb(size_t(kind.Width) * kind.Height * 3);
                for (int y = 0; y < kind.Height; ++y)
                    for (int x = 0; x < kind.Width; ++x)
                        for (int p = 0; p < 3; ++p)
                            rgb[(size_t(y) * kind.Width + x) * 3 + p] =
                                uint8_t(planes(p, y, x) >> 4);
                Magick::InitializeMagick(nullptr);
                Magick::Image image(size_t(kind.Width), size_t(kind.Height), "RGB",
                                    Magick::CharPixel, rgb.data());
                image.magick("PSD");
                image.write(path);
            } else {
                PictureFile::SavePlanes(planes, kind.Width, kind.Height, path,
                                        std::string(kind.File).ends_with(".tif") ? 12 : 8);
            }
        }
    }
    ~TFiles()
    {
        std::error_code ignored;
        fs::remove_all(Root, ignored);
    }
};

const TFiles& Files()
{
    static const TFiles files;
    return files;
}

// How the decoder comes to be: started afresh for each picture, forked by
// a zygote started ahead (as in the window, a folder run, or pictorel-cli
// once it is up), or forked by a zygote started for this very picture (the
// first picture of a program that did not start one ahead).
enum class TDecoderStart { Afresh, Zygote, NewZygote };

void ThroughTheDecoder(benchmark::State& state, const TKind& kind, TDecoderStart start)
{
    const std::string path = (Files().Root / kind.File).string();
    auto load = [&] {
        TPixelArray planes;
        int width = 0, height = 0;
        PictureFile::LoadPlanes(path, planes, width, height, nullptr, BenchRun());
        benchmark::DoNotOptimize(planes.Row(0, 0));
    };
    EndDecoderZygote();
    if (start == TDecoderStart::Zygote) {
        StartDecoderZygote();
        load();  // the zygote is up
    }
    for (auto _ : state) {
        if (start == TDecoderStart::NewZygote) {
            EndDecoderZygote();
            StartDecoderZygote();
        }
        load();
    }
    EndDecoderZygote();
}

void InThisProcess(benchmark::State& state, const TKind& kind)
{
    const std::string path = (Files().Root / kind.File).string();
    const std::string ext = fs::path(path).extension().string().substr(1);
    for (auto _ : state) {
        TBytes data;
        data.resize(FileAccess::ReadRegularFile(path, MaxFileBytes(), [&](size_t size) {
            data.resize(size);
            return reinterpret_cast<char*>(data.data());
        }));
        const TStructure header = kind.Check(path, data);
        TDecoded decoded = DecodeInDecoder(path, data, ext, kind.Library, &header, BenchRun());
        benchmark::DoNotOptimize(decoded.Planes.Row(0, 0));
    }
}

const int Registered = [] {
    for (const TKind& kind : Kinds) {
        const benchmark::TimeUnit unit =
            kind.Width >= 1000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
        for (const auto& [name, start] :
             {std::pair{"/decoder_afresh", TDecoderStart::Afresh},
              std::pair{"/decoder_zygote", TDecoderStart::Zygote},
              std::pair{"/decoder_new_zygote", TDecoderStart::NewZygote}})
            benchmark::RegisterBenchmark((std::string("Load/") + kind.Name + name).c_str(),
                                         ThroughTheDecoder, kind, start)
                ->UseRealTime()
                ->Unit(unit);
        benchmark::RegisterBenchmark((std::string("Load/") + kind.Name + "/in_process").c_str(),
                                     InThisProcess, kind)
            ->UseRealTime()
            ->Unit(unit);
    }
    return 0;
}();

}  // namespace

PICTOREL_BENCH_MAIN()
