// Colour management against Little CMS called directly: the samples of
// tests/data/colour (make_samples.py) loaded under both policies, and the
// profile each save carries.
#include "Colour.h"
#include "FolderTest.h"
#include "LoadedPicture.h"
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

namespace {

// Checks loaded pictures pixel by pixel against levels worked out independently of the loader.
// Load sets the colour policy and reads a picture into 12-bit RGB planes; ExpectNear compares
// those planes with a callback giving the wanted levels at (x, y). The callback draws on the
// arithmetic pattern in Rgb, on JPEG samples read through libjpeg, or on a second load, and goes
// through TReference where a conversion is expected. The policy is state shared between loads, so
// Load resets it to Keep. Later tests cover profile recognition, exact bulk conversion and saving.
const std::string Samples = std::string(PICTOREL_TEST_DATA) + "/colour/";
const char* const PsCmyk = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";

// The size of the sample pictures. ExpectNear asserts it, and the offsets into the JPEG samples
// are computed from W, so samples of another size need these changed too.
constexpr int W = 24, H = 16;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(file)), {});
}

// Loads under Policy and puts the policy back.
TLoaded Load(const std::string& path,
             PictureFile::TColourPolicy policy = PictureFile::TColourPolicy::Keep)
{
    TLoaded l;
    PictureFile::SetColourPolicy(policy);
    try {
        l = LoadPicture(path);
    } catch (...) {
        // GoogleTest by default catches an exception that leaves a test and runs the next one in
        // the same process, so a policy left at Srgb would change later loads. What is restored is
        // Keep, not whatever was set before the call.
        PictureFile::SetColourPolicy(PictureFile::TColourPolicy::Keep);
        throw;
    }
    PictureFile::SetColourPolicy(PictureFile::TColourPolicy::Keep);
    return l;
}

// The reference: Little CMS's own conversion of one pixel's samples (of
// format InFormat, in Profile) to 16-bit sRGB, relative colorimetric with
// black point compensation, computed through the profiles themselves (no
// precalculated table), then s shr 4.
struct TReference {
    // Owned by this object and deleted with it. A copy would share the handle, so the tests keep
    // each reference in one variable and capture it by reference.
    cmsHTRANSFORM Transform = nullptr;
    // Takes over source and closes it: the caller must not use or close the handle afterwards.
    TReference(cmsHPROFILE source, cmsUInt32Number inFormat)
    {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        Transform =
            cmsCreateTransform(source, inFormat, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOOPTIMIZE);
        // Little CMS has read what it needs once the transform exists, so both profiles can be
        // closed before the first pixel is converted.
        cmsCloseProfile(source);
        cmsCloseProfile(srgb);
    }
    ~TReference() { cmsDeleteTransform(Transform); }
    // The pointer must hold one pixel laid out as the inFormat given to the constructor. The shift
    // brings 16 bits down to the 12 of the planes: 65535 becomes 4095, 32768 becomes 2048.
    std::array<int, 3> operator()(const void* in) const
    {
        uint16_t out[3];
        cmsDoTransform(Transform, in, out, 1);
        return {out[0] >> 4, out[1] >> 4, out[2] >> 4};
    }
};

cmsHPROFILE ProfileFile(const std::string& path)
{
    const std::vector<unsigned char> bytes = ReadBytes(path);
    // Little CMS copies the block when it opens a profile from memory for reading, so the vector
    // may go out of scope here. The caller owns the handle and normally passes it on to
    // TReference.
    return cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

// Every pixel within 1 of the reference (12-bit levels: 1/16 of an 8-bit
// level), which Sample gives for pixel (x, y).
void ExpectNear(const TLoaded& l, const std::function<std::array<int, 3>(int, int)>& sample)
{
    // The size comes first because the loops below index the planes by W and H. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    ASSERT_EQ(l.Width, W);
    ASSERT_EQ(l.Height, H);
    // Only the largest deviation is kept, so a wrong picture gives one failure instead of up to 24
    // * 16 * 3 = 1152.
    int worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::array<int, 3> want = sample(x, y);
            for (int p = 0; p < 3; ++p)
                worst = std::max(worst, std::abs(int(l.Planes(p, y, x)) - want[size_t(p)]));
        }
    EXPECT_LE(worst, 1);
}

// The 8-bit level of channel p at (x, y) in the RGB samples; the files must be generated with the
// same arithmetic. The mask wraps modulo 256, also below zero: at (23, 15) red is 298 & 255 = 42
// and blue is -41 & 255 = 215.
int Rgb(int x, int y, int p)
{
    return p == 0   ? (11 * x + 3 * y) & 255
           : p == 1 ? (5 * x + 13 * y + 40) & 255
                    : (255 - 7 * x - 9 * y) & 255;
}

// The stored samples of a JPEG as libjpeg gives them (CMYK or grey).
std::vector<unsigned char> JpegSamples(const std::string& path, J_COLOR_SPACE space)
{
    const std::vector<unsigned char> data = ReadBytes(path);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    // The standard error manager ends the process on a fatal error, so a damaged sample stops the
    // whole test program and not just one test.
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    // libjpeg reads from this buffer without copying it, so data has to live until decompression
    // is finished.
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Must stand between reading the header, which sets a default output space, and starting
    // decompression, which fixes it. For CMYK, libjpeg leaves Adobe's inversion in the samples,
    // which is why they are later read as TYPE_CMYK_8_REV.
    cinfo.out_color_space = space;
    jpeg_start_decompress(&cinfo);
    // The output width and component count are valid only after jpeg_start_decompress.
    const size_t row = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    std::vector<unsigned char> samples(row * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row address is worked out anew
        // before each call and the loop ends by itself.
        JSAMPROW line = samples.data() + row * cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return samples;
}

// Tests by opening for reading, so a file that exists but cannot be read counts as missing and the
// test is skipped.
bool HasFile(const char* path)
{
    return std::ifstream(path).good();
}

TEST(ColourTest, AnRgbPictureWithAProfileKeepsItsValuesAndItsProfile)
{
    const std::vector<unsigned char> wide = ReadBytes(Samples + "wide.icc");
    for (const char* name : {"wide.tif", "wide.png", "wide.psd"}) {
        SCOPED_TRACE(name);
        const TLoaded l = Load(Samples + name);
        EXPECT_EQ(l.Info.ColourSpace, "RGB");
        EXPECT_TRUE(l.Info.IccProfile == wide);
        // Nothing is converted under Keep, so the wanted levels are the pattern itself, widened
        // from 8 to 12 bits.
        ExpectNear(l, [](int x, int y) {
            return std::array<int, 3>{Expand8To12(Rgb(x, y, 0)), Expand8To12(Rgb(x, y, 1)),
                                      Expand8To12(Rgb(x, y, 2))};
        });
    }
}

TEST(ColourTest, TheSrgbPolicyConvertsATaggedRgbPicture)
{
    const TReference reference(ProfileFile(Samples + "wide.icc"), TYPE_RGB_16);
    for (const char* name : {"wide.tif", "wide.png", "wide.psd"}) {
        SCOPED_TRACE(name);
        const TLoaded l = Load(Samples + name, PictureFile::TColourPolicy::Srgb);
        EXPECT_TRUE(l.Info.IccProfile == Colour::SrgbProfile());
        ExpectNear(l, [&](int x, int y) {
            // The planes' 12 bits, widened as the conversion widens them.
            uint16_t in[3];
            for (int p = 0; p < 3; ++p) {
                const unsigned s = Expand8To12(Rgb(x, y, p));
                // Repeating the top four bits at the bottom makes full scale map to full scale:
                // 0xABC becomes 0xABCA and 4095 becomes 65535. A plain shift would stop at 65520
                // and feed the reference a slightly darker white.
                in[p] = static_cast<uint16_t>((s << 4) | (s >> 8));
            }
            return reference(in);
        });
    }
    // The JPEG against its own stored values.
    const TLoaded kept = Load(Samples + "wide.jpg");
    // JPEG is lossy, so Rgb does not predict its pixels. The planes loaded under Keep supply the
    // decoded values, and the converted load must match the reference run over them.
    const TLoaded converted = Load(Samples + "wide.jpg", PictureFile::TColourPolicy::Srgb);
    ExpectNear(converted, [&](int x, int y) {
        uint16_t in[3];
        for (int p = 0; p < 3; ++p) {
            const unsigned s = kept.Planes(p, y, x);
            in[p] = static_cast<uint16_t>((s << 4) | (s >> 8));
        }
        return reference(in);
    });
    // An untagged picture is sRGB already: nothing changes.
    const TLoaded plain = Load(std::string(PICTOREL_TEST_DATA) + "/formats/plain.jpg",
                               PictureFile::TColourPolicy::Srgb);
    const TLoaded plainKept = Load(std::string(PICTOREL_TEST_DATA) + "/formats/plain.jpg");
    EXPECT_TRUE(plain.Planes == plainKept.Planes);
    // No profile is added either, unlike the tagged pictures above, which come back with
    // Colour::SrgbProfile().
    EXPECT_TRUE(plain.Info.IccProfile.empty());
}

TEST(ColourTest, CmykCielabAndGreyWithAProfileBecomeSrgbOnLoad)
{
    if (!HasFile(PsCmyk))
        GTEST_SKIP() << PsCmyk << " (libgs-common) is not installed";
    struct TCase {
        const char* Name;
        const char* ColourSpace;
        // The lambdas refer to the TReference objects and JPEG buffers declared below. Those must
        // come before the cases array, so that they are still alive whenever a case is called.
        std::function<std::array<int, 3>(int, int)> Reference;
    };
    // CMYK TIFF: 16-bit ink samples as ImageMagick hands them over.
    const TReference cmyk16(ProfileFile(PsCmyk), TYPE_CMYK_16);
    // CMYK JPEG: Adobe's inverted samples.
    const TReference cmyk8(ProfileFile(PsCmyk), TYPE_CMYK_8_REV);
    const std::vector<unsigned char> cmykJpeg = JpegSamples(Samples + "cmyk.jpg", JCS_CMYK);
    // A null white point means D50. With TYPE_Lab_DBL the input is three doubles in real units, L
    // from 0 to 100 and a and b signed.
    const TReference lab(cmsCreateLab4Profile(nullptr), TYPE_Lab_DBL);
    const TReference grey16(ProfileFile(Samples + "grey18.icc"), TYPE_GRAY_16);
    const TReference grey8(ProfileFile(Samples + "grey18.icc"), TYPE_GRAY_8);
    const std::vector<unsigned char> greyJpeg = JpegSamples(Samples + "grey.jpg", JCS_GRAYSCALE);
    const TCase cases[] =
        {
            {"cmyk.tif", "CMYK",
             [&](int x, int y) {
        // Multiplying by 257 repeats the byte, so 255 becomes 65535. Pixel (0, 0) has inks 0, 40,
        // 255 and 0, giving {0, 10280, 65535, 0}. Black is masked to 127 and so stays below half,
        // at most 32639.
        const uint16_t in[4] = {uint16_t(Rgb(x, y, 0) * 257), uint16_t(Rgb(x, y, 1) * 257),
                                uint16_t(Rgb(x, y, 2) * 257),
                                uint16_t(((3 * x + 5 * y) & 127) * 257)};
        return cmyk16(in);
             }},
            {"cmyk.jpg", "CMYK",
             [&](int x, int y) { return cmyk8(&cmykJpeg[4 * size_t(y * W + x)]); }},
            {"lab.tif", "Lab",
             [&](int x, int y) {
        // From corner to corner, L runs from 0 to 137 * 100 / 255, about 53.7, a from -60 to 55
        // and b from 50 to -40, so both signs of a and b are covered.
        const double in[3] = {((4 * x + 3 * y) & 255) * 100.0 / 255.0, 5.0 * x - 60, 50.0 - 6 * y};
        return lab(in);
             }},
                {"grey.tif", "Gray",
                 [&](int x, int y) {
        // No mask is needed: the level peaks at 16 + 8 * 23 + 3 * 15 = 245, and 245 * 257 = 62965
        // still fits 16 bits.
        const uint16_t in = uint16_t((16 + 8 * x + 3 * y) * 257);
        return grey16(&in);
                 }},
        {"grey.jpg", "Gray", [&](int x, int y) { return grey8(&greyJpeg[size_t(y * W + x)]); }},
        {"grey.png", "Gray",
         [&](int x, int y) {
        const uint16_t in = uint16_t((16 + 8 * x + 3 * y) * 257);
        return grey16(&in);
         }},
        };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Keep applies to RGB pictures only. The planes hold RGB, which a CMYK, Lab or grey
        // profile cannot describe, so both policies must give the same converted planes.
        for (auto policy : {PictureFile::TColourPolicy::Keep, PictureFile::TColourPolicy::Srgb}) {
            const TLoaded l = Load(Samples + c.Name, policy);
            // The reported space stays that of the file, even though the planes have been
            // converted to sRGB.
            EXPECT_EQ(l.Info.ColourSpace, c.ColourSpace);
            EXPECT_TRUE(l.Info.IccProfile == Colour::SrgbProfile());
            ExpectNear(l, c.Reference);
        }
    }
}

TEST(ColourTest, CmykWithoutAProfileTakesTheStandardCmykProfile)
{
    if (!HasFile(Colour::StandardCmykProfilePath))
        GTEST_SKIP() << Colour::StandardCmykProfilePath << " (libgs-common) is not installed";
    const TReference standard(ProfileFile(Colour::StandardCmykProfilePath), TYPE_CMYK_8_REV);
    const std::vector<unsigned char> stored = JpegSamples(Samples + "cmyk-plain.jpg", JCS_CMYK);
    const TLoaded l = Load(Samples + "cmyk-plain.jpg");
    EXPECT_EQ(l.Info.ColourSpace, "CMYK");
    // Four bytes a pixel, row after row: pixel (1, 2) starts at 4 * (2 * 24 + 1) = 196.
    ExpectNear(l, [&](int x, int y) { return standard(&stored[4 * size_t(y * W + x)]); });
    // The embedded profile makes a difference: the two files hold the same
    // samples.
    const TLoaded tagged = Load(Samples + "cmyk.jpg");
    EXPECT_FALSE(tagged.Planes == l.Planes);
}

TEST(ColourTest, ProfilesAreClassifiedAndSrgbIsRecognised)
{
    EXPECT_EQ(Colour::ProfileSpace(ReadBytes(Samples + "wide.icc")), Colour::TSpace::Rgb);
    EXPECT_EQ(Colour::ProfileSpace(ReadBytes(Samples + "grey18.icc")), Colour::TSpace::Gray);
    // Empty input and bytes that are no profile are classified as None, without an exception.
    EXPECT_EQ(Colour::ProfileSpace({}), Colour::TSpace::None);
    EXPECT_EQ(Colour::ProfileSpace({1, 2, 3, 4, 5}), Colour::TSpace::None);
    EXPECT_EQ(Colour::ProfileSpace(Colour::SrgbProfile()), Colour::TSpace::Rgb);
    EXPECT_TRUE(Colour::IsSrgb(Colour::SrgbProfile()));
    EXPECT_FALSE(Colour::IsSrgb(ReadBytes(Samples + "wide.icc")));
    // The camera samples' sRGB profile was made by another program.
    for (const char* name : {"camera.jpg", "camera.heic"}) {
        SCOPED_TRACE(name);
        const TLoaded camera = Load(std::string(PICTOREL_TEST_DATA) + "/formats/" + name);
        // Stops the test if the picture has lost its profile, so that IsSrgb is asked about a real
        // one.
        ASSERT_FALSE(camera.Info.IccProfile.empty());
        EXPECT_TRUE(Colour::IsSrgb(camera.Info.IccProfile));
    }
    // Profiles made from primaries (HEIF's colour boxes): BT.709's with the
    // sRGB curve is sRGB; Display P3's is not.
    const Colour::TProfile bt709 =
        Colour::RgbProfile({0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290}, "BT.709");
    EXPECT_TRUE(Colour::IsSrgb(bt709));
    const Colour::TProfile p3 =
        Colour::RgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}, "P3");
    // The numbers are x, y pairs for red, green, blue and white. P3 shares its blue and white with
    // BT.709 above, so the red and green primaries alone must tell the two apart.
    EXPECT_EQ(Colour::ProfileSpace(p3), Colour::TSpace::Rgb);
    EXPECT_FALSE(Colour::IsSrgb(p3));
    EXPECT_EQ(Colour::ProfileDescription(p3), "P3");
    // A profile of another space than the samples' is ignored, not applied.
    EXPECT_EQ(Colour::ToSrgb(ReadBytes(Samples + "wide.icc"), Colour::TLayout::Cmyk16), nullptr);
}

// Drawing's conversion (a table of every 8-bit colour) against Little CMS's
// own 8-bit transform, over a dense set of colours for several pairs of
// profiles: the same bytes, the fourth byte kept.
// Lines are converted with the results of colours met before kept: every
// pixel must still get exactly what Little CMS gives it alone, through
// repeats, colours that share a place among those kept, and lines of
// transforms taken in turn.
TEST(ColourTest, LinesGiveLittleCmsExactResultsForRepeatedColours)
{
    if (!HasFile(PsCmyk))
        GTEST_SKIP() << PsCmyk << " (libgs-common) is not installed";
    struct TCase {
        Colour::TLayout Layout;
        Colour::TProfile Profile;
        // Bytes per pixel in Layout: four 8-bit inks, three 16-bit channels, or one grey byte. The
        // line below is built and stepped through with it, so it has to agree with Layout.
        size_t Bytes;
    };
    // The first two cases get identical bytes and the same profile and differ only in the sense of
    // the ink. A result remembered by pixel bytes alone would therefore come out wrong in one of
    // them.
    const TCase cases[] = {
        {Colour::TLayout::Cmyk8Inverted, ReadBytes(PsCmyk), 4},
        {Colour::TLayout::Cmyk8, ReadBytes(PsCmyk), 4},
        {Colour::TLayout::Rgb16, ReadBytes(Samples + "wide.icc"), 6},
        {Colour::TLayout::Gray8, ReadBytes(Samples + "grey18.icc"), 1},
    };
    constexpr size_t Count = 30000;
    // The generator is reseeded for each case, so the second round converts the same lines again
    // after the other transforms have run.
    for (int round = 0; round < 2; ++round)
        for (const TCase& c : cases) {
            SCOPED_TRACE(int(c.Layout));
            const Colour::TTransformPtr t = Colour::ToSrgb(c.Profile, c.Layout);
            ASSERT_TRUE(t);
            // Half the pixels repeat one of 64 colours, the others are new;
            // the same bytes for every transform, so that no result kept for
            // one may serve another.
            uint32_t state = 12345;
            // Unsigned overflow gives arithmetic modulo 2^32. The low bits of such a generator
            // repeat after short periods, so bytes and palette indices are taken from the top
            // ones.
            auto next = [&state] { return state = state * 1664525u + 1013904223u; };
            std::vector<unsigned char> palette(64 * c.Bytes), line(Count * c.Bytes);
            for (unsigned char& b : palette)
                b = static_cast<unsigned char>(next() >> 24);
            for (size_t x = 0; x < Count; ++x) {
                unsigned char* at = line.data() + x * c.Bytes;
                // One bit of this draw picks the branch; the top six bits of the next, 0 to 63,
                // pick the palette entry. The shift by 26 and the palette size of 64 must change
                // together. In the one-byte grey layout the other pixels repeat as well, having
                // only 256 possible values.
                if (next() & 0x100)
                    std::copy_n(palette.data() + (next() >> 26) * c.Bytes, c.Bytes, at);
                else
                    for (size_t b = 0; b < c.Bytes; ++b)
                        at[b] = static_cast<unsigned char>(next() >> 24);
            }
            std::vector<uint16_t> red(Count), green(Count), blue(Count), alone(3);
            Colour::ToPlaneRows(*t, line.data(), Count, red.data(), green.data(), blue.data());
            size_t wrong = 0;
            for (size_t x = 0; x < Count; ++x) {
                // Converts the same pixel in a call of its own. The result has 16 bits a channel,
                // so it is shifted to the planes' 12 before comparing, and wrong counts pixels,
                // not channels.
                Colour::ToRgb16(*t, line.data() + x * c.Bytes, alone.data(), 1);
                wrong += red[x] != alone[0] >> 4 || green[x] != alone[1] >> 4 ||
                         blue[x] != alone[2] >> 4;
            }
            EXPECT_EQ(wrong, 0u);
        }
}

TEST(ColourTest, DrawingConvertsEveryColourAsLittleCmsDoes)
{
    const Colour::TProfile wide = ReadBytes(Samples + "wide.icc");
    const Colour::TProfile p3 =
        Colour::RgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290}, "P3");
    std::vector<uint32_t> colours;
    // Steps of 3 run from 0 to 255 inclusive, 86 levels a channel and 636056 colours in all. The
    // top byte varies with red and blue, so a fourth byte that is lost or altered shows up in the
    // comparison.
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 3)
                colours.push_back(uint32_t((r * 7 + b) & 255) << 24 | uint32_t(r) << 16 |
                                  uint32_t(g) << 8 | uint32_t(b));
    colours.push_back(0xffffffffu);  // the table's last entry
    // An empty profile means sRGB, as it does for Colour::Between. The caller closes the handle.
    auto open = [](const Colour::TProfile& p) {
        return p.empty() ? cmsCreate_sRGBProfile()
                         : cmsOpenProfileFromMem(p.data(), static_cast<cmsUInt32Number>(p.size()));
    };
    const std::pair<Colour::TProfile, Colour::TProfile> pairs[] = {
        {{}, wide}, {wide, {}}, {p3, wide}, {wide, p3}};
    for (const auto& [from, to] : pairs) {
        SCOPED_TRACE(std::to_string(from.size()) + " -> " + std::to_string(to.size()));
        const Colour::TTransformPtr transform = Colour::Between(from, to);
        ASSERT_NE(transform, nullptr);
        // ConvertPixels works in place, so it gets a copy: colours is still needed as the
        // reference's input and for counting the changes.
        std::vector<uint32_t> drawn = colours;
        Colour::ConvertPixels(*transform, drawn.data(), drawn.size());

        cmsHPROFILE source = open(from), target = open(to);
        // BGRA in memory is the 0xAARRGGBB word on a little-endian machine. Without the copy-alpha
        // flag Little CMS would leave the fourth byte of want at zero. Unlike TReference, this
        // transform may be optimised, and the match asked for is exact.
        cmsHTRANSFORM reference = cmsCreateTransform(
            source, TYPE_BGRA_8, target, TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC,
            cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA);
        std::vector<uint32_t> want(colours.size());
        cmsDoTransform(reference, colours.data(), want.data(),
                       static_cast<cmsUInt32Number>(want.size()));
        cmsDeleteTransform(reference);
        cmsCloseProfile(source);
        cmsCloseProfile(target);
        size_t differ = 0, changed = 0;
        for (size_t i = 0; i < colours.size(); ++i) {
            differ += drawn[i] != want[i];
            changed += drawn[i] != colours[i];
        }
        EXPECT_EQ(differ, 0u);
        // Equal results would also come from two conversions that do nothing, so more than half of
        // the colours must really have changed.
        EXPECT_GT(changed, colours.size() / 2);
    }
    // The same profile on both sides, or sRGB against sRGB: nothing to do.
    EXPECT_EQ(Colour::Between(wide, wide), nullptr);
    // The two arguments differ in bytes but mean the same space, so comparing the profiles byte by
    // byte would not be enough.
    EXPECT_EQ(Colour::Between({}, Colour::SrgbProfile()), nullptr);
}

class ColourSaveTest : public TFolderTest {
protected:
    ColourSaveTest() : TFolderTest("pictorel_colour_save") {}
    std::string Path(const std::string& name) const { return (folder / name).string(); }
};

TEST_F(ColourSaveTest, EverySaveCarriesTheProfileOfItsPlanes)
{
    const std::vector<unsigned char> wide = ReadBytes(Samples + "wide.icc");
    struct TOut {
        const char* Name;
        // Bits per sample asked of the saver. Twelve keeps the planes whole; eight keeps the upper
        // eight bits.
        int Depth;
        bool Lossless;
    };
    const TOut outs[] = {{"out.jpg", 8, false},
                         {"out.png", 8, true},
                         {"out.tif", 8, true},
                         {"out16.png", 12, true},
                         {"out16.tif", 12, true}};
    for (auto policy : {PictureFile::TColourPolicy::Keep, PictureFile::TColourPolicy::Srgb}) {
        for (const char* source : {"wide.tif", "wide.psd", "cmyk.tif", "grey.jpg"}) {
            const TLoaded in = Load(Samples + source, policy);
            // Only an RGB source under Keep still has its own profile. The CMYK and grey sources,
            // and everything under Srgb, were converted on load and must be saved as sRGB.
            const bool keeps =
                policy == PictureFile::TColourPolicy::Keep && in.Info.ColourSpace == "RGB";
            const std::vector<unsigned char>& expected = keeps ? wide : Colour::SrgbProfile();
            for (const TOut& out : outs) {
                SCOPED_TRACE(std::string(source) + " -> " + out.Name +
                             PictureFile::ColourPolicyName(policy));
                PictureFile::SavePlanesFrom(in.Planes, in.Width, in.Height, Path(out.Name),
                                            out.Depth, {Samples + source, in.Info.IccProfile});
                // Read back as stored: the profile is the planes' own.
                const TLoaded back = Load(Path(out.Name));
                EXPECT_TRUE(back.Info.IccProfile == expected);
                // An 8-bit file cannot hold the lower four bits, so they are shifted away on both
                // sides: 0xABC need only come back as some 0xABx. JPEG enters neither branch and
                // has just its profile checked.
                if (out.Lossless && out.Depth == 8) {
                    for (int p = 0; p < 3; ++p)
                        for (int y = 0; y < H; ++y)
                            for (int x = 0; x < W; ++x)
                                ASSERT_EQ(back.Planes(p, y, x) >> 4, in.Planes(p, y, x) >> 4);
                } else if (out.Lossless) {
                    EXPECT_TRUE(back.Planes == in.Planes);
                }
            }
        }
    }
}

TEST_F(ColourSaveTest, ASaveFromTheSourcesNameNeverCarriesACmykProfile)
{
    // Folder runs keep only the source's name: the profile is found again
    // from it, as loading made it.
    const TLoaded in = Load(Samples + "cmyk.jpg");
    PictureFile::SavePlanes(in.Planes, in.Width, in.Height, Path("out.jpg"), 8,
                            Samples + "cmyk.jpg");
    EXPECT_TRUE(Load(Path("out.jpg")).Info.IccProfile == Colour::SrgbProfile());
    const TLoaded wide = Load(Samples + "wide.jpg");
    PictureFile::SavePlanes(wide.Planes, wide.Width, wide.Height, Path("wide.jpg"), 8,
                            Samples + "wide.jpg");
    // An RGB source gets its own profile back, which shows that the sRGB result above follows from
    // the CMYK source and is not a fixed choice.
    EXPECT_TRUE(Load(Path("wide.jpg")).Info.IccProfile == ReadBytes(Samples + "wide.icc"));
    // Without a source, nothing: the planes are sRGB.
    PictureFile::SavePlanes(wide.Planes, wide.Width, wide.Height, Path("bare.png"));
    EXPECT_TRUE(Load(Path("bare.png")).Info.IccProfile.empty());
}

TEST_F(ColourSaveTest, AProfileOfAnotherSpaceIsNeverWrittenWithRgbPlanes)
{
    const TLoaded in = Load(Samples + "wide.tif");
    for (const char* out : {"a.jpg", "a.png", "a.tif"}) {
        SCOPED_TRACE(out);
        // The grey profile is passed directly with no source name, so the saver has nothing to
        // judge it by but the profile itself.
        PictureFile::SavePlanesFrom(in.Planes, in.Width, in.Height, Path(out), 8,
                                    {std::string(), ReadBytes(Samples + "grey18.icc")});
        // The unsuitable profile is dropped without failing the save, and no sRGB profile is
        // written in its place.
        EXPECT_TRUE(Load(Path(out)).Info.IccProfile.empty());
    }
}

}  // namespace
