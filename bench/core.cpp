// Bitmap conversions and JPEG files of a 6000 x 4000 picture: saved in strips
// on the run's threads, loaded in strips when the file has restart markers
// (ours have), serially otherwise (a file Qt wrote, without them).
#include "BenchCommon.h"

#include "PictureFile.h"

#include <QDir>
#include <QCoreApplication>
#include <QTemporaryDir>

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
    const TPixelArray planes = MakeBenchPicture();
    for (auto _ : state)
        PictureFile::SavePlanes(planes, BenchWidth, BenchHeight, file, 8, {}, BenchRun());
}

static void LoadJpeg(benchmark::State& state, const std::string& file)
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
    LoadJpeg(state, file);
}

static void BenchJpegLoadWithoutRestarts(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::string file = QDir(folder.path()).filePath("bench.jpg").toStdString();
    PictureFile::BitmapFromPlanes(MakeBenchPicture(), BenchWidth, BenchHeight)
        .save(QString::fromStdString(file), "JPG", 90);
    LoadJpeg(state, file);
}

PICTOREL_BENCH_PLAIN_COPY();
BENCHMARK(BenchPlanesToBitmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchBitmapToPlanes)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchJpegSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchJpegLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchJpegLoadWithoutRestarts)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);
    return RunBenchmarksPerThreadCount(argc, argv);
}
