// Bitmap conversions and JPEG files of a 6000 x 4000 picture: saved in strips
// on the run's threads, loaded in strips when the file has restart markers
// (ours have), serially otherwise (a file Qt wrote, without them); BMP files
// through our reader, and through Qt's as they were read before.
#include "BenchCommon.h"

#include "PictureFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

// The planes are made before the loop, so only the conversion is timed. The bitmap is born and
// dies inside each iteration, so allocating and freeing its pixels is part of the figure.
static void BenchPlanesToBitmap(benchmark::State& state)
{
    const TPixelArray planes = MakeBenchPicture();
    for (auto _ : state) {
        QImage bitmap = PictureFile::BitmapFromPlanes(planes, BenchWidth, BenchHeight, BenchRun());
        benchmark::DoNotOptimize(bitmap.constBits());
    }
}

static void BenchBitmapToPlanes(benchmark::State& state)
{
    // Made once and outside the loop, so the first conversion stays out of the timing of the way
    // back.
    const QImage bitmap =
        PictureFile::BitmapFromPlanes(MakeBenchPicture(), BenchWidth, BenchHeight);
    for (auto _ : state) {
        TPixelArray planes = PictureFile::PlanesFromBitmap(bitmap, BenchRun());
        benchmark::DoNotOptimize(planes.Row(0, 0));
    }
}

static void BenchJpegSave(benchmark::State& state)
{
    // The folder deletes itself and the file when it goes out of scope, so it must outlive the
    // loop. Each iteration writes over the same file, and the disk write is timed with the
    // encoding.
    QTemporaryDir folder;
    const std::string file = QDir(folder.path()).filePath("bench.jpg").toStdString();
    const TPixelArray planes = MakeBenchPicture();
    for (auto _ : state)
        PictureFile::SavePlanes(planes, BenchWidth, BenchHeight, file, 8, {}, BenchRun());
}

// The timed loop shared by the load benchmarks that go through LoadPlanes. The planes are declared
// inside it, so every load starts from an empty array and pays for its own allocation. The file
// must exist until this returns, which is why callers keep their temporary folder as a local.
static void LoadFile(benchmark::State& state, const std::string& file)
{
    for (auto _ : state) {
        TPixelArray planes;
        int width = 0, height = 0;
        PictureFile::LoadPlanes(file, planes, width, height, nullptr, BenchRun());
        benchmark::DoNotOptimize(planes.Row(0, 0));
    }
}

static void BenchJpegLoad(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::string file = QDir(folder.path()).filePath("bench.jpg").toStdString();
    PictureFile::SavePlanes(MakeBenchPicture(), BenchWidth, BenchHeight, file);
    LoadFile(state, file);
}

// Differs from BenchJpegLoad only in who writes the file, so the two figures side by side show
// what loading in strips gains.
static void BenchJpegLoadWithoutRestarts(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::string file = QDir(folder.path()).filePath("bench.jpg").toStdString();
    SaveCameraLikeJpeg(MakeBenchPicture(), BenchWidth, BenchHeight, file);
    LoadFile(state, file);
}

// A 32-bit BMP of the picture, as our writer makes it.
static std::string BenchBmpFile(const QTemporaryDir& folder)
{
    // Apart from the name, this is the same call that writes the JPEG file above, so the .bmp
    // ending is what selects the format.
    const std::string file = QDir(folder.path()).filePath("bench.bmp").toStdString();
    PictureFile::SavePlanes(MakeBenchPicture(), BenchWidth, BenchHeight, file);
    return file;
}

static void BenchBmpLoad(benchmark::State& state)
{
    QTemporaryDir folder;
    // The argument is evaluated before LoadFile starts its loop, so writing the file is not timed.
    LoadFile(state, BenchBmpFile(folder));
}

static void BenchBmpLoadThroughQt(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString file = QString::fromStdString(BenchBmpFile(folder));
    for (auto _ : state) {
        // Reading and the change to 32-bit pixels both count here, as LoadPlanes too is timed from
        // file to planes.
        const QImage bitmap = QImage(file, "BMP").convertToFormat(QImage::Format_RGB32);
        TPixelArray planes = PictureFile::PlanesFromBitmap(bitmap, BenchRun());
        benchmark::DoNotOptimize(planes.Row(0, 0));
    }
}

PICTOREL_BENCH_PLAIN_COPY();
BENCHMARK(BenchPlanesToBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchBitmapToPlanes)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchJpegSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchJpegLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchJpegLoadWithoutRestarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchBmpLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchBmpLoadThroughQt)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Qt is shown the program name alone, so it never sees options such as --threads=, which go on
    // with the full argc below. QCoreApplication keeps a reference to this count, so it has to
    // live as long as the application.
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    return RunBenchmarksPerThreadCount(argc, argv);
}
