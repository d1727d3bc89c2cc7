// pictorel-cli and colour: --colour keep|srgb on the commands that load,
// and every value exiftool shows kept through apply except those the change
// must update.
#include "CliRun.h"
#include "Colour.h"
#include "FolderTest.h"
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"
#include "Version.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdarg>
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
            const TRun run = RunCli(std::string(c.Command) + " '" + Colours + c.Source + "' '" +
                                    Path(out) + "' " + c.Policy);
            ASSERT_EQ(run.status, 0) << run.output;
            EXPECT_TRUE(Profile(Path(out)) == (c.KeepsProfile ? wide : Colour::SrgbProfile()));
        }
    const TRun bad =
        RunCli("convert '" + Colours + "wide.tif' '" + Path("x.png") + "' --colour vivid");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.output.find("--colour must be keep or srgb, not \"vivid\""), std::string::npos)
        << bad.output;
    EXPECT_EQ(RunCli("info '" + Colours + "wide.tif' --colour").status, 1);
}

// exiftool's view of a file, one "-Group:Tag=value" a line, without the
// groups that describe the file rather than its metadata (Options: more of
// exiftool's, such as -u for unknown tags).
std::set<std::string> ExiftoolTags(const std::string& path, const std::string& options = "")
{
    std::istringstream lines(
        ShellOutput("exiftool -args -a -G1 -n " + options + " '" + path + "' 2>/dev/null"));
    std::set<std::string> tags;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("-System:", 0) != 0 && line.rfind("-ExifTool:", 0) != 0)
            tags.insert(line);
    return tags;
}

bool HasExiftool()
{
    return std::system("exiftool -ver > /dev/null 2>&1") == 0;
}

TEST_F(CliColourTest, ApplyKeepsEveryMetadataValueButThoseTheChangeUpdates)
{
    if (!HasExiftool())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    const std::string source = Metadata + "camera-full.jpg";
    const TRun run =
        RunCli("apply '" + source + "' '" + Path("out.jpg") + "' --op brightness-contrast");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::set<std::string> before = ExiftoolTags(source),
                                after = ExiftoolTags(Path("out.jpg"));
    ASSERT_GT(before.size(), 60u);
    // What the change must update: the thumbnail (made again from the
    // result), the encoder's sampling, the XMP writer.
    auto expected = [](const std::string& tag) {
        for (const char* changes :
             {"-IFD1:ThumbnailOffset=", "-IFD1:ThumbnailLength=", "-IFD1:ThumbnailImage=",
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
        return ShellOutput("exiftool -b -MakerNoteCanon '" + path + "' 2>/dev/null");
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

// What libtiff makes of a TIFF file: how many directories (pages) it holds,
// and every warning and error it gives reading them.
std::pair<int, std::string> TiffDirectories(const std::string& path)
{
    static std::string messages;
    messages.clear();
    auto collect = [](const char* module, const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        messages += std::string(module ? module : "") + ": " + text + "\n";
    };
    const TIFFErrorHandler warnings = TIFFSetWarningHandler(collect),
                           errors = TIFFSetErrorHandler(collect);
    int directories = 0;
    if (TIFF* tiff = TIFFOpen(path.c_str(), "r")) {
        directories = TIFFNumberOfDirectories(tiff);
        while (TIFFReadDirectory(tiff))
            ;
        TIFFClose(tiff);
    }
    TIFFSetWarningHandler(warnings);
    TIFFSetErrorHandler(errors);
    return {directories, messages};
}

// The EXIF and XMP of a camera JPEG and of a TIFF of two pages, carried into
// PNG (its EXIF in an eXIf chunk) and TIFF, whose Software field names this
// program; a TIFF comes out as one picture that libtiff reads without a
// word: no IFD1 (the EXIF thumbnail has no place in a TIFF, where it would
// be a second page without the fields a page needs), no page of the source
// but the first, no page number.
TEST_F(CliColourTest, PngAndTiffCarryExifAndXmp)
{
    if (!HasExiftool())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    const std::pair<const char*, std::vector<const char*>> cases[] = {
        {"camera-full.jpg",
         {"-IFD0:Model=Canon EOS TEST 5D", "-ExifIFD:DateTimeOriginal=2024:05:17 10:20:30",
          "-Canon:OwnerName=Pictorel Test Owner", "-XMP-dc:Creator=Pictorel Tests",
          "-XMP-xmp:Rating=4"}},
        {"two-pages.tif",
         {"-IFD0:Model=Canon EOS TEST 5D", "-ExifIFD:DateTimeOriginal=2024:05:17 10:20:30"}},
    };
    for (const auto& [source, kept] : cases)
        for (const char* out : {"out.png", "out.tif", "out16.png", "out16.tif"}) {
            SCOPED_TRACE(std::string(source) + " to " + out);
            const std::string depth =
                std::string(out).find("16") != std::string::npos ? " --depth 12" : "";
            ASSERT_EQ(
                RunCli("convert '" + Metadata + source + "' '" + Path(out) + "'" + depth).status,
                0);
            const std::set<std::string> after = ExiftoolTags(Path(out));
            for (const char* tag : kept)
                EXPECT_TRUE(after.count(tag)) << tag;
            EXPECT_TRUE(after.count(std::string("-IFD0:Software=Pictorel ") + PictorelVersion()));
            if (std::string(out).find(".png") != std::string::npos) {
                // In the standard eXIf chunk, not the text chunk of an older
                // convention.
                const std::vector<unsigned char> bytes = ReadBytes(Path(out));
                const std::string file(bytes.begin(), bytes.end());
                EXPECT_NE(file.find("eXIf"), std::string::npos);
                EXPECT_EQ(file.find("Raw profile type exif"), std::string::npos);
                continue;
            }
            EXPECT_EQ(TiffDirectories(Path(out)), std::make_pair(1, std::string()));
            for (const std::string& tag : after) {
                EXPECT_NE(tag.rfind("-IFD1:", 0), 0u) << tag;
                EXPECT_NE(tag.rfind("-IFD0:PageNumber=", 0), 0u) << tag;
            }
        }
}

// Every save gives the size of the source's pixels: a JPEG's JFIF density
// when it has a unit (camera-full.jpg: 72 per inch), else its EXIF's
// (exif-resolution.jpg: 240 per inch; a JPEG made from it keeps the JFIF
// segment's own "no unit" as the source stored it), a PNG's pHYs (300 per inch stored as
// 11811 per metre), a TIFF's own (40 per centimetre), each in the form of
// the output (JFIF density, pHYs per metre, TIFF fractions and unit). Where
// the source says nothing (a PPM), a TIFF says 72 per inch, the default of
// TIFF and EXIF readers, and a PNG nothing.
TEST_F(CliColourTest, EverySaveCarriesTheSourcesResolution)
{
    if (!HasExiftool())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    auto tiff = [](const char* x, const char* unit) {
        return std::vector<std::string>{std::string("-IFD0:XResolution=") + x,
                                        std::string("-IFD0:YResolution=") + x,
                                        std::string("-IFD0:ResolutionUnit=") + unit};
    };
    auto png = [](const char* x) {
        return std::vector<std::string>{std::string("-PNG-pHYs:PixelsPerUnitX=") + x,
                                        std::string("-PNG-pHYs:PixelsPerUnitY=") + x,
                                        "-PNG-pHYs:PixelUnits=1"};
    };
    auto jfif = [](const char* unit, const char* x) {
        return std::vector<std::string>{std::string("-JFIF:ResolutionUnit=") + unit,
                                        std::string("-JFIF:XResolution=") + x,
                                        std::string("-JFIF:YResolution=") + x};
    };
    struct TCase {
        const char* Source;
        const char* Out;
        std::vector<std::string> Tags;
    };
    const TCase cases[] = {
        {"camera-full.jpg", "out.tif", tiff("72", "2")},
        {"camera-full.jpg", "out.png", png("2835")},
        {"exif-resolution.jpg", "out16.tif", tiff("240", "2")},
        // A JPEG from a JPEG keeps the JFIF density it had ("no unit, 1:1").
        {"exif-resolution.jpg", "out.jpg", jfif("0", "1")},
        {"density-300.png", "out.tif", tiff("300", "2")},
        {"density-300.png", "out16.png", png("11811")},
        {"density-300.png", "out.jpg", jfif("1", "300")},
        {"density-cm.tif", "out.tif", tiff("40", "3")},
        {"density-cm.tif", "out.png", png("4000")},
        {"density-cm.tif", "out.jpg", jfif("2", "40")},
        {"../photo-crop.ppm", "out.tif", tiff("72", "2")},
        {"../photo-crop.ppm", "out.png", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Source) + " to " + c.Out);
        const std::string depth =
            std::string(c.Out).find("16") != std::string::npos ? " --depth 12" : "";
        ASSERT_EQ(
            RunCli("convert '" + Metadata + c.Source + "' '" + Path(c.Out) + "'" + depth).status,
            0);
        const std::set<std::string> tags = ExiftoolTags(Path(c.Out));
        for (const std::string& tag : c.Tags)
            EXPECT_TRUE(tags.count(tag)) << tag;
        if (c.Tags.empty()) {
            for (const std::string& tag : tags) {
                EXPECT_NE(tag.rfind("-PNG-pHYs:", 0), 0u) << tag;
            }
        }
    }
}

// A maker note of a maker no reader knows: where its offsets point cannot be
// told, so it is carried byte for byte where it keeps its place (the
// source's layout written again as it was) and dropped whole where it would
// move (the save adds an orientation before it), never carried with values
// read from the wrong place (exiftool guesses again where a moved note's
// values are; other readers take its offsets as they are); the rest of the
// EXIF stays either way. The Software field names this program only where
// that does not move the note.
TEST_F(CliColourTest, AMakerNoteNoReaderKnowsStaysInItsPlaceOrGoes)
{
    if (!HasExiftool())
        GTEST_SKIP() << "exiftool (libimage-exiftool-perl) is not installed";
    for (const auto& [name, kept] : {std::pair{"unknown-maker-note-in-place.jpg", true},
                                     std::pair{"unknown-maker-note.jpg", false}}) {
        SCOPED_TRACE(name);
        const std::string source = Metadata + name;
        const TRun run =
            RunCli("apply '" + source + "' '" + Path("out.jpg") + "' --op brightness-contrast");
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
        const std::string warnings =
            ShellOutput("exiftool -a -warning '" + Path("out.jpg") + "' 2>&1");
        EXPECT_EQ(warnings.find("Maker"), std::string::npos) << warnings;
        // The Software field is the one that gives way to a note in place.
        const std::string software = std::string("-IFD0:Software=Pictorel ") + PictorelVersion();
        EXPECT_EQ(after.count(software), kept ? 0u : 1u);
        for (const char* other : {"-IFD0:Make=Obscura Works", "-IFD0:Model=Obscura One",
                                  "-ExifIFD:DateTimeOriginal=2024:05:17 10:20:30",
                                  "-ExifIFD:ISO=400", "-IFD0:Orientation=1"})
            EXPECT_TRUE(after.count(other)) << other;
    }
}

// A TIFF carries the source's IPTC record byte for byte (no value written
// again in another form, TimeCreated without a zone stays so) and its
// Photoshop resources, from a JPEG's Photoshop block and from another TIFF.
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
    for (const auto& [in, out] :
         {std::pair{from, Path("out.tif")}, std::pair{Path("out.tif"), Path("again.tif")}}) {
        SCOPED_TRACE(out);
        ASSERT_EQ(RunCli("convert '" + in + "' '" + out + "'").status, 0);
        EXPECT_EQ(ShellOutput("exiftool -b -IPTC-NAA '" + out + "' 2>/dev/null"), record);
        const std::set<std::string> tags = ExiftoolTags(out);
        for (const char* kept : {"-IPTC:TimeCreated=10:20:30", "-IPTC:Keywords=board, test",
                                 "-IFD0:Model=Canon EOS TEST 5D", "-XMP-dc:Creator=Pictorel Tests",
                                 "-Photoshop:XResolution=300"})
            EXPECT_TRUE(tags.count(kept)) << kept;
        // The Photoshop block's IPTC digest is that of the record as the
        // TIFF stores it, so readers know the record was kept.
        std::string digest, current;
        for (const std::string& tag : tags) {
            if (tag.rfind("-Photoshop:IPTCDigest=", 0) == 0)
                digest = tag.substr(tag.find('=') + 1);
            if (tag.rfind("-File:CurrentIPTCDigest=", 0) == 0)
                current = tag.substr(tag.find('=') + 1);
        }
        EXPECT_FALSE(digest.empty());
        EXPECT_EQ(digest, current);
    }
    // A TIFF the planes can be read from again.
    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(Path("again.tif"), planes, width, height);
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 32);
}

}  // namespace
