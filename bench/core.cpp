// Bitmap conversions and JPEG files of a 6000 x 4000 picture (the JPEG
// codec itself runs on one thread).
#include "BenchCommon.h"

#include "PictureFile.h"

#include <QDir>
#include <QCoreApplication>
#include <QTemporaryDir>

// Times the two conversions between sample planes and a QImage, then writing and reading a JPEG
// file. Each benchmark prepares its input before its loop, so the times leave that work out. The
// conversions get BenchRun() and so follow the thread count of the current run, while the JPEG
// calls take no run context. main sets Qt up once and lets RunBenchmarksPerThreadCount repeat the
// registered list for each count.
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
    const QImage bitmap = PictureFile::BitmapFromPlanes(MakeBenchPicture(), BenchWidth, BenchHeight);
    for (auto _ : state) {
        TPixelArray planes = PictureFile::PlanesFromBitmap(bitmap, BenchRun());
        benchmark::DoNotOptimize(planes.Row(0, 0));
    }
}

static void BenchJpegSave(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::string file = QDir(folder.path()).filePath("bench.jpg").toStdString();
    const QImage bitmap = PictureFile::BitmapFromPlanes(MakeBenchPicture(), BenchWidth, BenchHeight);
    for (auto _ : state)
        PictureFile::SaveJpeg(bitmap, file);
}

static void BenchJpegLoad(benchmark::State& state)
{
    // The folder deletes itself with its file at the end of the scope, so it has to outlive the
    // loop that reads from it.
    QTemporaryDir folder;
    const std::string file = QDir(folder.path()).filePath("bench.jpg").toStdString();
    PictureFile::SaveJpeg(PictureFile::BitmapFromPlanes(MakeBenchPicture(), BenchWidth, BenchHeight),
                          file);
    for (auto _ : state) {
        QImage bitmap = PictureFile::LoadBitmap(file);
        benchmark::DoNotOptimize(bitmap.constBits());
    }
}

PICTOREL_BENCH_PLAIN_COPY();
BENCHMARK(BenchPlanesToBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchBitmapToPlanes)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchJpegSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchJpegLoad)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Qt keeps a reference to this count, so it must live as long as the application. With a count
    // of 1 Qt sees just the program name and leaves "--threads=" to the runner.
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    return RunBenchmarksPerThreadCount(argc, argv);
}
