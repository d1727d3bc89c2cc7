// What every file the program reads or writes does on a full disk, with a
// special file (FIFO, device, folder) in its place, and under a name that is
// not valid UTF-8: batch files, convolution files and pictures.
#include "BatchFile.h"
#include "ConvolutionFile.h"
#include "FileAccess.h"
#include "FolderTest.h"
#include "FullDisk.h"
#include "Operations.h"
#include "PictureFile.h"
#include "SettingsTable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

namespace {

// Puts the writers and readers of batch, convolution and picture files in front of full disks,
// special files, links, size limits and awkward names. Files that a write may replace are first
// filled with this text, so a test can tell whether the old content survived. The Writers table
// lets the full-disk and long-name tests run the same checks over each format, while SmallPicture
// and OneStepBatch supply the least content needed. Refusals must name the path and the reason,
// and folder listings are checked for stray files.
const std::string Kept = "the file that was here";

// Gives each sample its own value: p * 40 exceeds the 24 samples of a plane, so planes never
// overlap. The largest is 16 * (80 + 18 + 5) = 1648. The array is 4 rows by 6 columns, so callers
// pass width 6 and height 4.
TPixelArray SmallPicture()
{
    TPixelArray planes(4, 6);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x)
                planes(p, y, x) = static_cast<uint16_t>(16 * (p * 40 + y * 6 + x));
    return planes;
}

TBatch OneStepBatch()
{
    TBatch batch;
    TFilterSettings settings = DefaultSettings();
    batch.StartRecording(false);
    batch.StoreStep(17, settings, IdentityConvolutionMatrix());
    return batch;
}

// Each writer by the name it writes: a failure throws with the reason.
const std::vector<std::pair<std::string, std::function<void(const std::string&)>>>& Writers()
{
    // Built once and returned by reference. The name is also input to the write: the four picture
    // entries share SavePlanes and differ in extension, and the long-name test takes its
    // extensions from here.
    static const std::vector<std::pair<std::string, std::function<void(const std::string&)>>>
        writers = {
            {"batch.json", [](const std::string& n) { SaveBatchFile(n, OneStepBatch(), 0, 0); }},
            {"kernel.cnv",
             [](const std::string& n) { WriteConvolutionFile(n, IdentityConvolutionMatrix()); }},
            {"picture.jpg",
             [](const std::string& n) { PictureFile::SavePlanes(SmallPicture(), 6, 4, n); }},
            {"picture.bmp",
             [](const std::string& n) { PictureFile::SavePlanes(SmallPicture(), 6, 4, n); }},
            {"picture.png",
             [](const std::string& n) { PictureFile::SavePlanes(SmallPicture(), 6, 4, n); }},
            {"picture.ppm",
             [](const std::string& n) { PictureFile::SavePlanes(SmallPicture(), 6, 4, n, 12); }},
        };
    return writers;
}

class FullDiskWrites : public ::testing::TestWithParam<TFullDiskKind> {};

// The order matters: prepare the disk, put the old files in place, fill the disk, then write. Each
// writer must fail with the system's own reason and leave the old file whole, which rules out
// truncating the target before the new content is complete.
TEST_P(FullDiskWrites, FailWithTheSystemReasonAndKeepTheOldFile)
{
    TFullDisk disk;
    std::string why;
    // A machine that cannot provide this kind of full disk skips the test with the reason instead
    // of failing it.
    if (!disk.Prepare(GetParam(), "files", why))
        GTEST_SKIP() << why;
    // Written before Fill, while there is still room for them.
    for (const auto& [name, write] : Writers())
        std::ofstream(disk.Path(name)) << Kept;
    disk.Fill();
    for (const auto& [name, write] : Writers()) {
        // Caught as std::exception because the writers throw different types.
        try {
            write(disk.Path(name));
            ADD_FAILURE() << name << " was written on a full disk";
        } catch (const std::exception& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
            EXPECT_NE(message.find(disk.Path(name)), std::string::npos) << message;
        }
        EXPECT_EQ(FileBytes(disk.Path(name)), Kept) << name;
    }
    // A name starting with a dot counts as a leftover temporary; "kernel.cnv" has its dot at
    // position 6 and passes.
    for (const auto& entry : fs::directory_iterator(disk.Folder())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "filler" || name.find('.') != 0) << "left behind: " << name;
    }
}

// The prefix is empty, and the last argument names each instance after its kind of disk instead of
// a bare index.
INSTANTIATE_TEST_SUITE_P(, FullDiskWrites,
                         ::testing::Values(TFullDiskKind::Tmpfs, TFullDiskKind::Shim),
                         [](const auto& param) { return FullDiskKindName(param.param); });

class FileSafety : public TFolderTest {
protected:
    FileSafety() : TFolderTest("pictorel_file_safety") {}
    // The readers and writers take std::string, so paths are handed over in that form.
    std::string Path(const std::string& name) const { return (folder / name).string(); }
};

TEST_F(FileSafety, WritesKeepTheModeOfTheFileTheyReplaceAndReplaceALinkNotItsTarget)
{
    // 0640 differs from the 0644 that a new file gets under the common umask of 022, so a mode
    // that was not carried over would show.
    std::ofstream(Path("old.json")) << Kept;
    ::chmod(Path("old.json").c_str(), 0640);
    std::ofstream(Path("target.jpg")) << Kept;
    fs::create_symlink(Path("target.jpg"), Path("link.jpg"));

    SaveBatchFile(Path("old.json"), OneStepBatch(), 0, 0);
    PictureFile::SavePlanes(SmallPicture(), 6, 4, Path("link.jpg"));

    struct stat info;
    ASSERT_EQ(::stat(Path("old.json").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(LoadBatchFile(Path("old.json")).Batch.BatchCount, 1);
    // The picture went to the link's name: the target keeps its old text, and the link itself has
    // become a regular file.
    EXPECT_EQ(FileBytes(Path("target.jpg")), Kept);
    EXPECT_FALSE(fs::is_symlink(Path("link.jpg")));
    // FF D8 are the two bytes that open every JPEG file.
    EXPECT_EQ(FileBytes(Path("link.jpg")).substr(0, 2), "\xff\xd8");
}

TEST_F(FileSafety, SpecialFilesAreRefusedBeforeOpening)
{
    // One FIFO serves three readers through links that only change the extension. The expected
    // messages speak of a FIFO or a device, so the check must look through the link at what it
    // points to.
    ASSERT_EQ(::mkfifo(Path("fifo.jpg").c_str(), 0600), 0);
    fs::create_symlink(Path("fifo.jpg"), Path("fifo.json"));
    fs::create_symlink(Path("fifo.jpg"), Path("fifo.cnv"));
    fs::create_symlink("/dev/zero", Path("zero.json"));
    fs::create_symlink("/dev/zero", Path("zero.jpg"));
    fs::create_directories(folder / "folder.json");
    // Each reader with the name it reads and what it must say; a FIFO would
    // block and /dev/zero never end if they were opened.
    const struct {
        std::string name, said;
        std::function<void(const std::string&)> read;
    } cases[] = {
        {"fifo.jpg", "is a FIFO (named pipe), not a regular file",
         [](const std::string& n) { PictureFile::LoadBitmap(n); }},
        {"zero.jpg", "is a device, not a regular file",
         [](const std::string& n) { PictureFile::LoadBitmap(n); }},
        {"fifo.json", "is a FIFO (named pipe), not a regular file",
         [](const std::string& n) { LoadBatchFile(n); }},
        {"zero.json", "is a device, not a regular file",
         [](const std::string& n) { LoadBatchFile(n); }},
        {"folder.json", "is a folder", [](const std::string& n) { LoadBatchFile(n); }},
        {"fifo.cnv", "is a FIFO (named pipe), not a regular file",
         [](const std::string& n) { ReadConvolutionFile(n); }},
    };
    for (const auto& c : cases) {
        try {
            c.read(Path(c.name));
            ADD_FAILURE() << c.name << " was read";
        } catch (const std::exception& e) {
            const std::string message = e.what();
            // The message must give both the kind of file found and the path as the caller gave
            // it, not the link's target.
            EXPECT_NE(message.find(c.said), std::string::npos) << message;
            EXPECT_NE(message.find(Path(c.name)), std::string::npos) << message;
        }
    }
    // Writing in the place of a FIFO or a device is refused too.
    EXPECT_THROW(SaveBatchFile(Path("fifo.jpg"), OneStepBatch(), 0, 0), EBatchFileIOError);
    // A folder under the target name is refused as well, with the convolution writer's own
    // exception type.
    EXPECT_THROW(WriteConvolutionFile(Path("folder.json"), IdentityConvolutionMatrix()),
                 EConvolutionFileError);
}

// Sets the limit through PictureFile and reads it through MaxPicturePixels, then the other way
// round, to show that both share one value.
TEST(PictureLimit, TheLimitOfThePictureFilesIsTheLimitOfThePlanes)
{
    PictureFile::SetMaxMegapixels(500);
    EXPECT_EQ(MaxPicturePixels(), 500'000'000);
    // 25000 * 20000 is exactly 500,000,000, so a picture that just reaches the limit is allowed.
    EXPECT_NO_THROW(CheckPictureSize(25000, 20000, "planes of"));
    // Zero brings back the default, which is lower: the size accepted above is now refused.
    PictureFile::SetMaxMegapixels(0);
    EXPECT_EQ(MaxPicturePixels(), DefaultMaxPicturePixels);
    EXPECT_THROW(CheckPictureSize(25000, 20000, "planes of"), EPictureTooLarge);

    // The readers refuse from the same limit, at the same pixel: the 720 x
    // 477 photo is refused one pixel below its size and read at it.
    const std::string photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";
    TPixelArray planes;
    int width = 0, height = 0;
    // 720 * 477 is 343,440, so the limit becomes 343,439 pixels, or 0.343439 megapixels.
    SetMaxPicturePixels(720 * 477 - 1);
    EXPECT_EQ(PictureFile::MaxMegapixels(), 0.343439);
    EXPECT_THROW(CheckPictureSize(720, 477, "planes of"), EPictureTooLarge);
    try {
        PictureFile::LoadPlanes(photo, planes, width, height);
        ADD_FAILURE() << "read over the limit";
    } catch (const EPictureError& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "holds a picture of 720 x 477 pixels, more than the limit of 0.343439 "
                      "megapixels"),
                  std::string::npos)
            << e.what();
    }
    SetMaxPicturePixels(720 * 477);
    EXPECT_NO_THROW(PictureFile::LoadPlanes(photo, planes, width, height));
    EXPECT_EQ(width * height, 720 * 477);
    // The limit is shared by the whole process and outlives this test, so it must not stay at the
    // size of the photo.
    SetMaxPicturePixels(0);
}

TEST_F(FileSafety, ABatchFileLargerThanAnyBatchIsRefusedUnread)
{
    // One byte over the limit. Spaces alone are not a JSON document either, so the size message
    // and the I/O error type show that the file was turned away before parsing.
    std::ofstream(Path("huge.json")) << std::string(MaxBatchFileBytes + 1, ' ');
    try {
        LoadBatchFile(Path("huge.json"));
        FAIL() << "read";
    } catch (const EBatchFileIOError& e) {
        EXPECT_NE(std::string(e.what()).find("is larger than 4194304 bytes"), std::string::npos)
            << e.what();
    }
}

TEST_F(FileSafety, NamesThatAreNotUtf8AreReadAndWrittenUnderExactlyTheirBytes)
{
    // E9 followed by a hyphen is a broken sequence in UTF-8, and FF never occurs in it, so a
    // conversion to Unicode and back could not keep this name.
    const std::string odd = Path("caf\xe9-\xff");
    for (const std::string extension : {".jpg", ".png", ".bmp", ".ppm"}) {
        PictureFile::SavePlanes(SmallPicture(), 6, 4, odd + extension, 12);
        TPixelArray planes;
        int width = 0, height = 0;
        PictureFile::LoadPlanes(odd + extension, planes, width, height);
        EXPECT_EQ(width, 6) << extension;
        EXPECT_EQ(height, 4) << extension;
    }
    SaveBatchFile(odd + ".json", OneStepBatch(), 0, 0);
    EXPECT_EQ(LoadBatchFile(odd + ".json").Batch.BatchCount, 1);
    WriteConvolutionFile(odd + ".cnv", IdentityConvolutionMatrix());
    EXPECT_EQ(ReadConvolutionFile(odd + ".cnv").Divide, IdentityConvolutionMatrix().Divide);

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    const std::string base = "caf\xe9-\xff";
    // Compares the whole folder, so a name altered on the way to disk or a leftover temporary
    // fails the test.
    EXPECT_EQ(names, (std::set<std::string>{base + ".jpg", base + ".png", base + ".bmp",
                                            base + ".ppm", base + ".json", base + ".cnv"}));
}

}  // namespace

namespace {

// Names of 248 to 255 bytes, the longest a folder holds: every writer writes
// them under exactly that name (its temporary's stem shortened, not the
// target's name), and leaves nothing else.
TEST_F(FileSafety, NamesUpToTheLongestTheFolderHoldsAreWritten)
{
    std::set<std::string> expected;
    // Three lengths times six writers give 18 distinct names, as no two writers share an
    // extension.
    for (const size_t length : {248u, 251u, 255u})
        for (const auto& [name, write] : Writers()) {
            const std::string extension = name.substr(name.find('.'));
            // A multibyte character across the cut: the temporary's stem
            // stops before it.
            std::string base = std::string(length - extension.size() - 2, 'n') + "\xc3\xa9";
            // The two bytes of the last character are counted in: for 255 bytes and ".json", 248 +
            // 2 + 5 = 255.
            write(Path(base + extension));
            expected.insert(base + extension);
        }
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    // Equality covers both promises: no name was shortened and no temporary stayed behind.
    EXPECT_EQ(names, expected);
}

}  // namespace
