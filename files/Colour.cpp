#include "Colour.h"

#include "FileAccess.h"

#include <lcms2.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

namespace Colour {

class TTransform {
public:
    TTransform(cmsHTRANSFORM Handle, TLayout Layout)
        : FHandle(Handle), FLayout(Layout), FId(NextId.fetch_add(1, std::memory_order_relaxed))
    {
    }
    ~TTransform() { cmsDeleteTransform(FHandle); }
    TTransform(const TTransform&) = delete;
    TTransform& operator=(const TTransform&) = delete;

    void Run(const void* In, void* Out, size_t Count) const
    {
        // Lines of more than 2^32 - 1 pixels go in pieces.
        const size_t inBytes = InputBytes();
        const auto* from = static_cast<const unsigned char*>(In);
        auto* to = static_cast<unsigned char*>(Out);
        const size_t outBytes = FLayout == TLayout::Bgra8 ? 4 : 6;
        while (Count > 0) {
            const size_t n = std::min<size_t>(Count, 1u << 30);
            cmsDoTransform(FHandle, from, to, static_cast<cmsUInt32Number>(n));
            from += n * inBytes;
            to += n * outBytes;
            Count -= n;
        }
    }

    // Every 8-bit colour through the transform, kept: Format_RGB32 pixels
    // are then converted by one table read each, with Little CMS's own
    // results (its 8-bit transform costs several times as much per pixel as
    // drawing a reduced picture does). 2^24 colours of 3 bytes, 48 MB;
    // made on every core, each part of the table on its own.
    void MakeColourTable()
    {
        FTable.assign(3 * (size_t(1) << 24) + 1, 0);
        tbb::parallel_for(0, 256, [&](int red) {
            std::vector<uint32_t> line(size_t(1) << 16);
            for (uint32_t i = 0; i < line.size(); ++i)
                line[i] = 0xff000000u | uint32_t(red) << 16 | i;
            Run(line.data(), line.data(), line.size());
            unsigned char* to = FTable.data() + 3 * (size_t(red) << 16);
            for (uint32_t pixel : line) {
                *to++ = static_cast<unsigned char>(pixel);
                *to++ = static_cast<unsigned char>(pixel >> 8);
                *to++ = static_cast<unsigned char>(pixel >> 16);
            }
        });
    }

    // Format_RGB32 pixels in place, the fourth byte kept.
    void ConvertPixels(uint32_t* Pixels, size_t Count) const
    {
        if (FTable.empty()) {
            Run(Pixels, Pixels, Count);
            return;
        }
        const unsigned char* table = FTable.data();
        for (size_t i = 0; i < Count; ++i) {
            const uint32_t pixel = Pixels[i];
            uint32_t colour;  // the padding byte lets the last entry be read as 4
            std::memcpy(&colour, table + 3 * size_t(pixel & 0xffffffu), sizeof colour);
            Pixels[i] = (pixel & 0xff000000u) | (colour & 0xffffffu);
        }
    }

    size_t InputBytes() const
    {
        switch (FLayout) {
        case TLayout::Rgb16:
            return 6;
        case TLayout::Gray16:
            return 2;
        case TLayout::Cmyk16:
            return 8;
        case TLayout::LabDouble:
            return 3 * sizeof(double);
        case TLayout::Gray8:
            return 1;
        case TLayout::Cmyk8:
        case TLayout::Cmyk8Inverted:
        case TLayout::Bgra8:
            return 4;
        }
        return 0;
    }

    // One line into the planes' rows (each 16-bit result s becomes s shr 4),
    // with the results of the colours this thread converted last kept.
    void ToPlaneRows(const void* In, size_t Count, uint16_t* Red, uint16_t* Green,
                     uint16_t* Blue) const;

private:
    void RunToPlaneRows(const void* In, size_t Count, uint16_t* Red, uint16_t* Green,
                        uint16_t* Blue) const;
    template <size_t Bytes>
    void ToPlaneRowsRecalling(const unsigned char* In, size_t Count, uint16_t* Red, uint16_t* Green,
                              uint16_t* Blue) const;

    static inline std::atomic<uint64_t> NextId{1};
    cmsHTRANSFORM FHandle;
    TLayout FLayout;
    uint64_t FId;  // never reused, unlike an address
    std::vector<unsigned char> FTable;
};

namespace {

// The exact results of the colours one thread converted last, by colour
// (its samples' bytes, up to 8), for the transform they came from: a photo
// repeats its colours a lot, and Little CMS's exact conversion costs 100 to
// 250 ns a pixel against a few for a look-up. A hit gives the very result
// Little CMS gave that colour before (a transform without its one-pixel
// cache converts each pixel on its own), so the planes are the same however
// the lines are shared among threads.
struct TRecentColours {
    static constexpr int Bits = 16;
    struct TEntry {
        uint64_t Colour;
        uint16_t Red, Green, Blue;
        bool Used;
    };
    uint64_t Transform = 0;
    std::vector<TEntry> Entries;
    // Lines to convert without looking: where few colours repeat (a noisy
    // 16-bit picture), looking costs more than it saves, so after a line
    // with under 1 in 16 found the next 32 lines go straight through (the
    // first lines, which fill the table, are not judged).
    int SkipLines = 0;
    int LinesLooked = 0;
    // A line's colours that were not there, and their results.
    std::vector<unsigned char> MissedIn;
    std::vector<uint16_t> MissedOut;
    std::vector<uint32_t> MissedAt;

    void UseFor(uint64_t transform)
    {
        if (Transform == transform)
            return;
        Entries.assign(size_t(1) << Bits, TEntry{0, 0, 0, 0, false});
        Transform = transform;
        SkipLines = 0;
        LinesLooked = 0;
    }
    static size_t Slot(uint64_t colour)
    {
        return static_cast<size_t>((colour * 0x9e3779b97f4a7c15ull) >> (64 - Bits));
    }
};

}  // namespace

template <size_t Bytes>
void TTransform::ToPlaneRowsRecalling(const unsigned char* In, size_t Count, uint16_t* Red,
                                      uint16_t* Green, uint16_t* Blue) const
{
    thread_local TRecentColours recent;
    recent.UseFor(FId);
    if (recent.SkipLines > 0) {
        --recent.SkipLines;
        RunToPlaneRows(In, Count, Red, Green, Blue);
        return;
    }
    auto colourAt = [In](size_t x) {
        uint64_t colour = 0;
        std::memcpy(&colour, In + Bytes * x, Bytes);
        return colour;
    };
    recent.MissedIn.resize(Bytes * Count);
    recent.MissedAt.resize(Count);
    size_t missed = 0;
    for (size_t x = 0; x < Count; ++x) {
        const uint64_t colour = colourAt(x);
        const TRecentColours::TEntry& entry = recent.Entries[TRecentColours::Slot(colour)];
        if (entry.Used && entry.Colour == colour) {
            Red[x] = entry.Red;
            Green[x] = entry.Green;
            Blue[x] = entry.Blue;
        } else {
            std::memcpy(recent.MissedIn.data() + Bytes * missed, In + Bytes * x, Bytes);
            recent.MissedAt[missed++] = static_cast<uint32_t>(x);
        }
    }
    if (missed == 0)
        return;
    if (++recent.LinesLooked > 4 && Count - missed < Count / 16)
        recent.SkipLines = 32;
    recent.MissedOut.resize(3 * missed);
    Run(recent.MissedIn.data(), recent.MissedOut.data(), missed);
    for (size_t i = 0; i < missed; ++i) {
        const size_t x = recent.MissedAt[i];
        const uint16_t* s = recent.MissedOut.data() + 3 * i;
        Red[x] = static_cast<uint16_t>(s[0] >> 4);
        Green[x] = static_cast<uint16_t>(s[1] >> 4);
        Blue[x] = static_cast<uint16_t>(s[2] >> 4);
        const uint64_t colour = colourAt(x);
        recent.Entries[TRecentColours::Slot(colour)] = {colour, Red[x], Green[x], Blue[x], true};
    }
}

void TTransform::RunToPlaneRows(const void* In, size_t Count, uint16_t* Red, uint16_t* Green,
                                uint16_t* Blue) const
{
    thread_local std::vector<uint16_t> rgb;
    if (rgb.size() < 3 * Count)
        rgb.resize(3 * Count);
    Run(In, rgb.data(), Count);
    for (size_t x = 0; x < Count; ++x) {
        Red[x] = static_cast<uint16_t>(rgb[3 * x] >> 4);
        Green[x] = static_cast<uint16_t>(rgb[3 * x + 1] >> 4);
        Blue[x] = static_cast<uint16_t>(rgb[3 * x + 2] >> 4);
    }
}

void TTransform::ToPlaneRows(const void* In, size_t Count, uint16_t* Red, uint16_t* Green,
                             uint16_t* Blue) const
{
    const auto* in = static_cast<const unsigned char*>(In);
    // Lines of more than 2^32 - 1 pixels go in pieces (the places of the
    // missed colours are 32-bit).
    while (Count > 0) {
        const size_t n = std::min<size_t>(Count, 1u << 30);
        switch (InputBytes()) {
        case 1:
            ToPlaneRowsRecalling<1>(in, n, Red, Green, Blue);
            break;
        case 2:
            ToPlaneRowsRecalling<2>(in, n, Red, Green, Blue);
            break;
        case 4:
            ToPlaneRowsRecalling<4>(in, n, Red, Green, Blue);
            break;
        case 6:
            ToPlaneRowsRecalling<6>(in, n, Red, Green, Blue);
            break;
        case 8:
            ToPlaneRowsRecalling<8>(in, n, Red, Green, Blue);
            break;
        default:
            RunToPlaneRows(in, n, Red, Green, Blue);  // CIELab as doubles: too wide to keep
        }
        in += n * InputBytes();
        Red += n;
        Green += n;
        Blue += n;
        Count -= n;
    }
}

namespace {

struct TProfileHandle {
    cmsHPROFILE Handle = nullptr;
    explicit TProfileHandle(cmsHPROFILE h) : Handle(h) {}
    ~TProfileHandle()
    {
        if (Handle)
            cmsCloseProfile(Handle);
    }
    TProfileHandle(const TProfileHandle&) = delete;
    TProfileHandle& operator=(const TProfileHandle&) = delete;
};

cmsHPROFILE OpenProfile(const TProfile& profile)
{
    if (profile.empty() || profile.size() > 0xffffffffu)
        return nullptr;
    return cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
}

TSpace DataSpace(cmsHPROFILE profile)
{
    if (!profile)
        return TSpace::None;
    switch (cmsGetColorSpace(profile)) {
    case cmsSigRgbData:
        return TSpace::Rgb;
    case cmsSigGrayData:
        return TSpace::Gray;
    case cmsSigCmykData:
        return TSpace::Cmyk;
    case cmsSigLabData:
        return TSpace::Lab;
    default:
        return TSpace::Other;
    }
}

// What an embedded profile says of a picture's samples: a device link or an
// abstract profile describes none.
TSpace SpaceOf(cmsHPROFILE profile)
{
    if (!profile)
        return TSpace::None;
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass)
        return TSpace::Other;
    return DataSpace(profile);
}

TSpace LayoutSpace(TLayout layout)
{
    switch (layout) {
    case TLayout::Rgb16:
    case TLayout::Bgra8:
        return TSpace::Rgb;
    case TLayout::Gray16:
    case TLayout::Gray8:
        return TSpace::Gray;
    case TLayout::Cmyk16:
    case TLayout::Cmyk8:
    case TLayout::Cmyk8Inverted:
        return TSpace::Cmyk;
    case TLayout::LabDouble:
        return TSpace::Lab;
    }
    return TSpace::Other;
}

cmsUInt32Number LcmsFormat(TLayout layout)
{
    switch (layout) {
    case TLayout::Rgb16:
        return TYPE_RGB_16;
    case TLayout::Gray16:
        return TYPE_GRAY_16;
    case TLayout::Cmyk16:
        return TYPE_CMYK_16;
    case TLayout::LabDouble:
        return TYPE_Lab_DBL;
    case TLayout::Gray8:
        return TYPE_GRAY_8;
    case TLayout::Cmyk8:
        return TYPE_CMYK_8;
    case TLayout::Cmyk8Inverted:
        return TYPE_CMYK_8_REV;
    case TLayout::Bgra8:
        return TYPE_BGRA_8;
    }
    return 0;
}

// Transforms by what they convert: the layout, then both profiles' bytes.
// A failed build is kept too (as nothing), so a bad profile is read once.
std::mutex CacheLock;
std::map<std::string, TTransformPtr> Cache;
constexpr size_t MaxCachedTransforms = 32;

std::string CacheKey(char kind, TLayout layout, const TProfile& from, const TProfile& to)
{
    std::string key;
    key.reserve(16 + from.size() + to.size());
    key += kind;
    key += static_cast<char>(layout);
    const uint64_t fromSize = from.size();
    key.append(reinterpret_cast<const char*>(&fromSize), sizeof fromSize);
    key.append(from.begin(), from.end());
    key.append(to.begin(), to.end());
    return key;
}

// Source (by Layout) to the output profile, relative colorimetric with black
// point compensation. The one-pixel cache is off, so threads can share it.
// The conversions of a picture's samples go through the profiles themselves:
// the table Little CMS would precalculate for 16-bit samples misplaces
// colours by up to 25 of 255 where sRGB's gamut clips them (a ProPhoto or
// Rec. 2020 red) and by up to 24 in a CMYK press profile, at several times
// the speed. Drawing (8-bit) keeps the precalculated form.
std::shared_ptr<TTransform> Build(cmsHPROFILE source, cmsHPROFILE target, TLayout layout)
{
    // (The CIELab profile Little CMS makes is an abstract one.)
    if (!source || !target || DataSpace(source) != LayoutSpace(layout))
        return nullptr;
    const bool drawing = layout == TLayout::Bgra8;
    const cmsUInt32Number out = drawing ? TYPE_BGRA_8 : TYPE_RGB_16;
    cmsHTRANSFORM handle = cmsCreateTransform(
        source, LcmsFormat(layout), target, out, INTENT_RELATIVE_COLORIMETRIC,
        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE | (drawing ? 0 : cmsFLAGS_NOOPTIMIZE));
    if (!handle)
        return nullptr;
    return std::make_shared<TTransform>(handle, layout);
}

template <typename Make>
TTransformPtr Cached(const std::string& key, Make&& make)
{
    std::lock_guard<std::mutex> lock(CacheLock);
    auto it = Cache.find(key);
    if (it != Cache.end())
        return it->second;
    if (Cache.size() >= MaxCachedTransforms)
        Cache.clear();  // transforms still in use live on with their users
    TTransformPtr made = make();
    Cache.emplace(key, made);
    return made;
}

// Little CMS stamps a new profile with the time it was made: a fixed date
// keeps the bytes the same on every run.
void FixProfileDate(TProfile& profile)
{
    if (profile.size() < 36)
        return;
    const uint16_t date[6] = {2024, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        profile[24 + 2 * i] = static_cast<unsigned char>(date[i] >> 8);
        profile[25 + 2 * i] = static_cast<unsigned char>(date[i] & 0xff);
    }
}

TProfile ReadProfileFile(const char* path)
{
    TProfile bytes;
    try {
        const size_t got = FileAccess::ReadRegularFile(path, 16u << 20, [&](size_t size) {
            bytes.resize(size);
            return reinterpret_cast<char*>(bytes.data());
        });
        bytes.resize(got);
    } catch (const std::exception&) {
        bytes.clear();
    }
    if (ProfileSpace(bytes) != TSpace::Cmyk)
        bytes.clear();
    return bytes;
}

}  // namespace

const char* const StandardCmykProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

TSpace ProfileSpace(const TProfile& Profile)
{
    TProfileHandle handle(OpenProfile(Profile));
    return SpaceOf(handle.Handle);
}

const char* SpaceName(TSpace Space)
{
    switch (Space) {
    case TSpace::None:
        return "";
    case TSpace::Rgb:
        return "RGB";
    case TSpace::Gray:
        return "Gray";
    case TSpace::Cmyk:
        return "CMYK";
    case TSpace::Lab:
        return "Lab";
    case TSpace::Other:
        return "other";
    }
    return "";
}

std::string ProfileDescription(const TProfile& Profile)
{
    TProfileHandle handle(OpenProfile(Profile));
    char text[256] = {};
    if (!handle.Handle ||
        cmsGetProfileInfoASCII(handle.Handle, cmsInfoDescription, "en", "US", text, sizeof text) ==
            0 ||
        text[0] == 0)
        return "unnamed profile";
    return text;
}

const TProfile& SrgbProfile()
{
    static const TProfile profile = [] {
        TProfile bytes;
        TProfileHandle srgb(cmsCreate_sRGBProfile());
        // Version 2: what every reader of photos understands.
        cmsSetProfileVersion(srgb.Handle, 2.1);
        cmsUInt32Number size = 0;
        if (cmsSaveProfileToMem(srgb.Handle, nullptr, &size) && size > 0) {
            bytes.resize(size);
            if (!cmsSaveProfileToMem(srgb.Handle, bytes.data(), &size))
                bytes.clear();
        }
        FixProfileDate(bytes);
        return bytes;
    }();
    return profile;
}

bool IsSrgb(const TProfile& Profile)
{
    static std::mutex lock;
    static std::map<TProfile, bool> known;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = known.find(Profile);
        if (it != known.end())
            return it->second;
    }
    bool same = false;
    if (Profile == SrgbProfile()) {
        same = true;
    } else if (TTransformPtr t = ToSrgb(Profile, TLayout::Rgb16)) {
        // A grid of colours through the transform, compared with themselves.
        std::vector<uint16_t> in, out;
        for (int r = 0; r <= 6; ++r)
            for (int g = 0; g <= 6; ++g)
                for (int b = 0; b <= 6; ++b)
                    for (int v : {r, g, b})
                        in.push_back(static_cast<uint16_t>(v * 65535 / 6));
        out.resize(in.size());
        t->Run(in.data(), out.data(), in.size() / 3);
        same = true;
        for (size_t i = 0; i < in.size(); ++i)
            if (std::abs(int(in[i]) - int(out[i])) > 64)
                same = false;
    }
    std::lock_guard<std::mutex> guard(lock);
    if (known.size() > 64)
        known.clear();
    known.emplace(Profile, same);
    return same;
}

const TProfile& StandardCmykProfile()
{
    static const TProfile profile = ReadProfileFile(StandardCmykProfilePath);
    return profile;
}

TProfile RgbProfile(const TChromaticities& p, const char* Description)
{
    const cmsCIExyY white = {p.WhiteX, p.WhiteY, 1.0};
    const cmsCIExyYTRIPLE primaries = {
        {p.RedX, p.RedY, 1.0}, {p.GreenX, p.GreenY, 1.0}, {p.BlueX, p.BlueY, 1.0}};
    // The sRGB curve: 2.4 power with a linear foot.
    const cmsFloat64Number parameters[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, parameters);
    if (!curve)
        return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    TProfileHandle profile(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    TProfile bytes;
    if (!profile.Handle)
        return bytes;
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", Description);
    cmsWriteTag(profile.Handle, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile.Handle, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile.Handle, bytes.data(), &size))
            bytes.clear();
    }
    FixProfileDate(bytes);
    return bytes;
}

void Preload()
{
    StandardCmykProfile();
    SrgbProfile();
}

TTransformPtr ToSrgb(const TProfile& Source, TLayout Layout)
{
    if (Layout == TLayout::Bgra8)
        return nullptr;
    const TSpace space = LayoutSpace(Layout);
    const TProfile& from = Source.empty() && space == TSpace::Cmyk ? StandardCmykProfile() : Source;
    if (from.empty() && space != TSpace::Lab)
        return nullptr;
    return Cached(CacheKey('s', Layout, from, {}), [&]() -> TTransformPtr {
        TProfileHandle source(from.empty() ? cmsCreateLab4Profile(nullptr) : OpenProfile(from));
        TProfileHandle srgb(cmsCreate_sRGBProfile());
        return Build(source.Handle, srgb.Handle, Layout);
    });
}

TTransformPtr Between(const TProfile& From, const TProfile& To)
{
    if (From == To || (From.empty() && IsSrgb(To)) || (To.empty() && IsSrgb(From)))
        return nullptr;
    // Drawing transforms carry their colour table, so only the last two
    // pairs are kept (a picture in another profile, then back); one still
    // in use lives on with its user.
    static std::mutex lock;
    static std::vector<std::pair<std::string, TTransformPtr>> kept;
    std::string key = CacheKey('d', TLayout::Bgra8, From, To);
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->first == key) {
            std::rotate(kept.begin(), it, it + 1);  // the last used goes first
            return kept.front().second;
        }
    TProfileHandle from(From.empty() ? cmsCreate_sRGBProfile() : OpenProfile(From));
    TProfileHandle to(To.empty() ? cmsCreate_sRGBProfile() : OpenProfile(To));
    std::shared_ptr<TTransform> made;
    if (SpaceOf(to.Handle) == TSpace::Rgb)
        made = Build(from.Handle, to.Handle, TLayout::Bgra8);
    if (made)
        made->MakeColourTable();
    if (kept.size() >= 2)
        kept.pop_back();
    kept.emplace(kept.begin(), std::move(key), made);
    return made;
}

void ToRgb16(const TTransform& Transform, const void* In, uint16_t* Out, size_t Count)
{
    Transform.Run(In, Out, Count);
}

void ToPlaneRows(const TTransform& Transform, const void* In, size_t Count, uint16_t* Red,
                 uint16_t* Green, uint16_t* Blue)
{
    Transform.ToPlaneRows(In, Count, Red, Green, Blue);
}

void PlainCmykToPlaneRows(const unsigned char* Cmyk, size_t Count, bool Inverted, uint16_t* Red,
                          uint16_t* Green, uint16_t* Blue)
{
    for (size_t x = 0; x < Count; ++x, Cmyk += 4) {
        unsigned c = Cmyk[0], m = Cmyk[1], y = Cmyk[2], k = Cmyk[3];
        if (!Inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        Red[x] = Expand8To12(c * k / 255);
        Green[x] = Expand8To12(m * k / 255);
        Blue[x] = Expand8To12(y * k / 255);
    }
}

bool PlanesToSrgb(TPixelArray& Planes, int Width, int Height, const TProfile& Source,
                  const TRunContext& Run)
{
    const TTransformPtr transform = ToSrgb(Source, TLayout::Rgb16);
    if (!transform || Width <= 0 || Height <= 0)
        return false;
    ForEachRow(Run, Height, 3 * int64_t(Width), [&](int y) {
        thread_local std::vector<uint16_t> line;
        if (line.size() < 3 * size_t(Width))
            line.resize(3 * size_t(Width));
        uint16_t* red = Planes.Row(0, y);
        uint16_t* green = Planes.Row(1, y);
        uint16_t* blue = Planes.Row(2, y);
        // 12 bits to 16 as s x 16 + s shr 8 (4095 -> 65535).
        auto widen = [](unsigned s) { return static_cast<uint16_t>((s << 4) | (s >> 8)); };
        for (int x = 0; x < Width; ++x) {
            line[3 * size_t(x)] = widen(red[x]);
            line[3 * size_t(x) + 1] = widen(green[x]);
            line[3 * size_t(x) + 2] = widen(blue[x]);
        }
        ToPlaneRows(*transform, line.data(), size_t(Width), red, green, blue);
    });
    return true;
}

void ConvertPixels(const TTransform& Transform, uint32_t* Pixels, size_t Count)
{
    Transform.ConvertPixels(Pixels, Count);
}

}  // namespace Colour
