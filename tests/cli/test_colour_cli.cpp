// pictorel-cli and colour: --colour keep|srgb on the commands that load,
// and every value exiftool shows kept through apply except those the change
// must update.
#include "CliRun.h"
#include "Colour.h"
#include "FolderTest.h"
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

const std::string Colours = std::string(PICTOREL_TEST_DATA) + "/colour/";
const std::string Metadata = std::string(PICTOREL_TEST_DATA) + "/metadata/";

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(file)), {});
}

class CliColourTest : public TFolderTest {
protected:
    CliColourTest() : TFolderTest("pictorel_cli_colour") {}
    std::string Path(const std::string& name) const { return (folder / name).string(); }
    static std::vector<unsigned char> Profile(const std::string& path)
    {
        TPixelArray planes;
        int width = 0, height = 0;
        PictureFile::TPictureInfo info;
        PictureFile::LoadPlanes(path, planes, width, height, &info);
        return info.IccProfile;
    }
};

TEST_F(CliColourTest, TheColourOptionChoosesWhatLoadingDoesWithProfiles)
{
    const std::vector<unsigned char> wide = ReadBytes(Colours + "wide.icc");
    struct TCase {
        const char* Command;
        const char* Policy;
        const char* Source;
        bool KeepsProfile;
    };
    const TCase cases[] = {
        {"convert", "", "wide.tif", true},
        {"convert", "--colour keep", "wide.tif", true},
        {"convert", "--colour srgb", "wide.tif", false},
        {"apply", "--op brightness-contrast --colour srgb", "wide.png", false},
        {"apply", "--colour keep --op brightness-contrast", "wide.psd", true},
        {"convert", "--colour keep", "cmyk.jpg", false},
    };
    for (const TCase& c : cases)
        for (const char* out : {"out.jpg", "out.png", "out.tif"}) {
            SCOPED_TRACE(std::string(c.Command) + " " + c.Policy + " " + c.Source + " " + out);
            const TRun run = RunCli(std::string(c.Command) + " '" + Colours + c.Source + "' '" + Path(out) +
                                    "' " + c.Policy);
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(Profile(Path(out)) == (c.KeepsProfile ? wide : Colour::SrgbProfile()));
        }
    const TRun bad = RunCli("convert '" + Colours + "wide.tif' '" + Path("x.png") + "' --colour vivid");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("--colour must be keep or srgb, not \"vivid\""), std::string::npos) << bad.output;
    EXPECT_EQ(RunCli("info '" + Colours + "wide.tif' --colour").status, 1);
}

// What a command prints on its standard output.
std::string Output(const std::string& command)
{
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    if (!pipe)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

// exiftool's view of a file, one "-Group:Tag=value" a line, without the
// groups that describe the file rather than its metadata (Options: more of
// exiftool's, such as -u for unknown tags).
std::set<std::string> ExiftoolTags(const std::string& path, const std::string& options = "")
{
    std::istringstream lines(Output("exiftool -args -a -G1 -n " + options + " '" + path + "' 2>/dev/null"));
    std::set<std::string> tags;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("-System:", 0) != 0 && line.rfind("-ExifTool:", 0) != 0)
            tags.insert(line);
    return tags;
}

bool HasExiftool() { return std::system("exiftool -ver > /dev/null 2>&1") == 0; }

TEST_F(CliColourTest, ApplyKeepsEveryMetadataValueButThoseTheChangeUpdates)
{
    if (!HasExiftool())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    const std::string source = Metadata + "camera-full.jpg";
    const TRun run = RunCli("apply '" + source + "' '" + Path("out.jpg") + "' --op brightness-contrast");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::set<std::string> before = ExiftoolTags(source), after = ExiftoolTags(Path("out.jpg"));
    ASSERT_GT(before.size(), 60u);
    // What the change must update: the thumbnail (made again from the
    // result), the encoder's sampling, the XMP writer.
    auto expected = [](const std::string& tag) {
        for (const char* changes : {"-IFD1:ThumbnailOffset=", "-IFD1:ThumbnailLength=", "-IFD1:ThumbnailImage=",
                                    "-File:YCbCrSubSampling=", "-File:FileSize=", "-XMP-x:XMPToolkit="})
            if (tag.rfind(changes, 0) == 0)
                return true;
        return false;
    };
    for (const std::string& tag : before) {
        if (!expected(tag)) {
            EXPECT_TRUE(after.count(tag)) << "lost or changed: " << tag.substr(0, 120);
        }
    }
    for (const std::string& tag : after) {
        if (!expected(tag)) {
            EXPECT_TRUE(before.count(tag)) << "new or changed: " << tag.substr(0, 120);
        }
    }
    // The maker note byte for byte (its values lie at offsets from the TIFF
    // header, so they hold only where the note keeps its place).
    auto makerNote = [](const std::string& path) {
        return Output("exiftool -b -MakerNoteCanon '" + path + "' 2>/dev/null");
    };
    EXPECT_GT(makerNote(source).size(), 50u);
    EXPECT_EQ(makerNote(source), makerNote(Path("out.jpg")));
    // The thumbnail is there, and shows the result, not the source.
    std::string thumbnail;
    for (const std::string& tag : after)
        if (tag.rfind("-IFD1:ThumbnailImage=", 0) == 0)
            thumbnail = tag;
    EXPECT_FALSE(thumbnail.empty());
    EXPECT_EQ(before.count(thumbnail), 0u);
}

TEST_F(CliColourTest, PngAndTiffCarryExifAndXmp)
{
    if (!HasExiftool())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    const std::string source = Metadata + "camera-full.jpg";
    for (const char* out : {"out.png", "out.tif", "out16.png", "out16.tif"}) {
        SCOPED_TRACE(out);
        const std::string depth = std::string(out).find("16") != std::string::npos ? " --depth 12" : "";
        ASSERT_EQ(RunCli("convert '" + source + "' '" + Path(out) + "'" + depth).status, 0);
        const std::set<std::string> after = ExiftoolTags(Path(out));
        for (const char* kept : {"-IFD0:Model=Canon EOS TEST 5D", "-ExifIFD:DateTimeOriginal=2024:05:17 10:20:30",
                                 "-Canon:OwnerName=Pictorel Test Owner", "-XMP-dc:Creator=Pictorel Tests",
                                 "-XMP-xmp:Rating=4"})
            EXPECT_TRUE(after.count(kept)) << kept;
    }
}

// A maker note of a maker no reader knows: where its offsets point cannot be
// told, so it is carried byte for byte where it keeps its place (the
// source's layout written again as it was) and dropped whole where it would
// move (the save adds an orientation before it), never carried with values
// read from the wrong place (exiftool guesses again where a moved note's
// values are; other readers take its offsets as they are); the rest of the
// EXIF stays either way.
TEST_F(CliColourTest, AMakerNoteNoReaderKnowsStaysInItsPlaceOrGoes)
{
    if (!HasExiftool())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    for (const auto& [name, kept] : {std::pair{"unknown-maker-note-in-place.jpg", true},
                                     std::pair{"unknown-maker-note.jpg", false}}) {
        SCOPED_TRACE(name);
        const std::string source = Metadata + name;
        const TRun run = RunCli("apply '" + source + "' '" + Path("out.jpg") + "' --op brightness-contrast");
        ASSERT_EQ(run.status, 0) << run.output;
        const std::set<std::string> before = ExiftoolTags(source, "-u"),
                                    after = ExiftoolTags(Path("out.jpg"), "-u");
        int notes = 0;
        for (const std::string& tag : before)
            if (tag.rfind("-MakerUnknown:", 0) == 0) {
                ++notes;
                EXPECT_EQ(after.count(tag), kept ? 1u : 0u) << tag;
            }
        EXPECT_EQ(notes, 4);
        for (const std::string& tag : after)
            if (tag.rfind("-MakerUnknown:", 0) == 0) {
                EXPECT_TRUE(before.count(tag)) << "new or changed: " << tag;
            }
        // exiftool finds nothing to mend in what was written.
        const std::string warnings = Output("exiftool -a -warning '" + Path("out.jpg") + "' 2>&1");
        EXPECT_EQ(warnings.find("Maker"), std::string::npos) << warnings;
        for (const char* other : {"-IFD0:Make=Obscura Works", "-IFD0:Model=Obscura One",
                                  "-ExifIFD:DateTimeOriginal=2024:05:17 10:20:30", "-ExifIFD:ISO=400",
                                  "-IFD0:Orientation=1"})
            EXPECT_TRUE(after.count(other)) << other;
    }
}

// A TIFF carries the source's IPTC record byte for byte (no value written
// again in another form, TimeCreated without a zone stays so), from a JPEG's
// Photoshop block and from another TIFF.
TEST_F(CliColourTest, ATiffCarriesTheIptcRecordAsTheSourceStoredIt)
{
    if (!HasExiftool())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    // The record in the source's Photoshop block: resource 0x0404, an empty
    // name (2 bytes), its size in 4 bytes, then the record.
    const std::vector<unsigned char> jpeg = ReadBytes(Metadata + "camera-full.jpg");
    const std::string file(jpeg.begin(), jpeg.end());
    const size_t at = file.find(std::string("8BIM\x04\x04", 6));
    ASSERT_NE(at, std::string::npos);
    const size_t size = size_t(jpeg[at + 8]) << 24 | size_t(jpeg[at + 9]) << 16 |
                        size_t(jpeg[at + 10]) << 8 | jpeg[at + 11];
    std::string record = file.substr(at + 12, size);
    ASSERT_NE(record.find("102030"), std::string::npos);
    record.resize((record.size() + 3) / 4 * 4, '\0');  // stored as whole 4-byte values
    const std::string from = Metadata + "camera-full.jpg";
    for (const auto& [in, out] : {std::pair{from, Path("out.tif")}, std::pair{Path("out.tif"), Path("again.tif")}}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(RunCli("convert '" + in + "' '" + out + "'").status, 0);
        EXPECT_EQ(Output("exiftool -b -IPTC-NAA '" + out + "' 2>/dev/null"), record);
        const std::set<std::string> tags = ExiftoolTags(out);
        for (const char* kept : {"-IPTC:TimeCreated=10:20:30", "-IPTC:Keywords=board, test", "-IFD0:Model=Canon EOS TEST 5D",
                                 "-XMP-dc:Creator=Pictorel Tests"})
            EXPECT_TRUE(tags.count(kept)) << kept;
    }
    // A TIFF the planes can be read from again.
    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(Path("again.tif"), planes, width, height);
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 32);
}

}  // namespace
