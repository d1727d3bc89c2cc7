// JPEG through libjpeg-turbo, straight between the compressed data and the
// planes: no 32-bit bitmap in between. Large pictures are saved in strips
// joined by restart markers, and files with restart markers are loaded in
// strips, each strip by its own libjpeg object on its own thread
// (JpegStrips.h). Errors leave libjpeg through longjmp and become
// EPictureError; every longjmp lands in the function that set it up, within
// one task, so none crosses a frame of the thread library.
// Before Qt's headers, whose emit macro clashes with TBB's.
#include <tbb/parallel_pipeline.h>
#include <tbb/task_group.h>

#include "Colour.h"
#include "JpegStrips.h"
#include "PictureBackends.h"
#include "ThreadAnnotations.h"
#include "Vectorize.h"

#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace PictureFile::Detail {

namespace {

// Scan lines per band between libjpeg and the planes: one line on a serial
// run; otherwise enough lines for every thread to get several ranges, and
// about 4 MB of decoded samples at most.
int BandRows(int width, const TRunContext& run)
{
    if (run.Threads() == 1)
        return 1;
    const int64_t perRow = int64_t(width) * 4;
    const int64_t rows = std::max<int64_t>(16, (int64_t(4) << 20) / std::max<int64_t>(1, perRow));
    return static_cast<int>(std::min<int64_t>(rows, 1 << 20));
}

// Lines a band of the serial decode on several threads: about 1 MB of
// decoded samples, so the conversion of the last band, which nothing
// overlaps, is short.
int PipelineBandRows(int width)
{
    const int64_t rows = (int64_t(1) << 20) / std::max<int64_t>(1, int64_t(width) * 4);
    return static_cast<int>(std::clamp<int64_t>(rows, 16, 1 << 20));
}

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings that mean data is missing or was skipped are fatal: a half-decoded
// picture must never pass as good. Harmless ones (extra bytes between
// markers) are ignored, as viewers do.
void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)
        JpegErrorExit(cinfo);
}

// The line conversions between libjpeg's interleaved samples and the
// planes, in blocks of 16 pixels that the compiler vectorises, also built
// for AVX2 and chosen at run time through PICTOREL_VECTOR_CLONES (integer
// arithmetic: the same samples either way).
constexpr int LineBlock = 16;

[[gnu::always_inline]] inline void ExpandRgbLineBody(const JSAMPLE* __restrict in, int width,
                                                     uint16_t* __restrict red,
                                                     uint16_t* __restrict green,
                                                     uint16_t* __restrict blue)
{
    int x = 0;
    for (; x + LineBlock <= width; x += LineBlock)
        for (int k = x; k < x + LineBlock; ++k) {
            red[k] = Expand8To12(in[3 * k]);
            green[k] = Expand8To12(in[3 * k + 1]);
            blue[k] = Expand8To12(in[3 * k + 2]);
        }
    for (; x < width; ++x) {
        red[x] = Expand8To12(in[3 * x]);
        green[x] = Expand8To12(in[3 * x + 1]);
        blue[x] = Expand8To12(in[3 * x + 2]);
    }
}

PICTOREL_VECTOR_CLONES(ExpandRgbLine, ExpandRgbLineBody, Avx2)

[[gnu::always_inline]] inline void ReduceRgbLineBody(const uint16_t* __restrict red,
                                                     const uint16_t* __restrict green,
                                                     const uint16_t* __restrict blue, int width,
                                                     JSAMPLE* __restrict out)
{
    int x = 0;
    for (; x + LineBlock <= width; x += LineBlock)
        for (int k = x; k < x + LineBlock; ++k) {
            out[3 * k] = Reduce12To8(red[k]);
            out[3 * k + 1] = Reduce12To8(green[k]);
            out[3 * k + 2] = Reduce12To8(blue[k]);
        }
    for (; x < width; ++x) {
        out[3 * x] = Reduce12To8(red[x]);
        out[3 * x + 1] = Reduce12To8(green[x]);
        out[3 * x + 2] = Reduce12To8(blue[x]);
    }
}

PICTOREL_VECTOR_CLONES(ReduceRgbLine, ReduceRgbLineBody, Avx2)

// How the decoded lines become planes: RGB as stored; CMYK (Adobe writes
// it inverted, each stored value 255 - ink) and grey with a grey profile
// through a transform to sRGB; CMYK without any profile to go by through
// the plain formula.
struct TJpegColour {
    J_COLOR_SPACE Out = JCS_RGB;  // what libjpeg hands over
    int Components = 3;
    bool Inverted = false;
    Colour::TTransformPtr Transform;
};

bool IsCmyk(const jpeg_decompress_struct& cinfo)
{
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// From a header read with its APP2 markers saved: how to convert, and what
// TDecoded says of the colour (the stored space, the planes' profile).
TJpegColour ChooseColour(jpeg_decompress_struct& cinfo, TDecoded& out)
{
    std::vector<unsigned char> embedded;
    JOCTET* icc = nullptr;
    unsigned int iccSize = 0;
    if (jpeg_read_icc_profile(&cinfo, &icc, &iccSize) && icc) {
        embedded.assign(icc, icc + iccSize);
        std::free(icc);
    }
    const Colour::TSpace space = Colour::ProfileSpace(embedded);
    TJpegColour colour;
    out.IccProfile.clear();
    if (IsCmyk(cinfo)) {
        out.ColourSpace = "CMYK";
        colour.Out = JCS_CMYK;
        colour.Components = 4;
        colour.Inverted = cinfo.saw_Adobe_marker;
        // A profile of another space says nothing of these samples.
        colour.Transform = Colour::ToSrgb(
            space == Colour::TSpace::Cmyk ? embedded : Colour::TProfile(),
            colour.Inverted ? Colour::TLayout::Cmyk8Inverted : Colour::TLayout::Cmyk8);
    } else if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
        out.ColourSpace = "Gray";
        if (space == Colour::TSpace::Gray)
            colour.Transform = Colour::ToSrgb(embedded, Colour::TLayout::Gray8);
        if (colour.Transform) {
            colour.Out = JCS_GRAYSCALE;
            colour.Components = 1;
        }
    } else {
        out.ColourSpace = "RGB";
        if (space == Colour::TSpace::Rgb)
            out.IccProfile = std::move(embedded);
    }
    if (colour.Transform)
        out.IccProfile = Colour::SrgbProfile();
    return colour;
}

// One decoded line into the planes' row y.
void ConvertDecodedLine(const JSAMPLE* in, int width, const TJpegColour& colour,
                        TPixelArray& planes, int y)
{
    uint16_t* red = planes.Row(0, y);
    uint16_t* green = planes.Row(1, y);
    uint16_t* blue = planes.Row(2, y);
    if (colour.Transform)
        Colour::ToPlaneRows(*colour.Transform, in, size_t(width), red, green, blue);
    else if (colour.Out == JCS_CMYK)
        Colour::PlainCmykToPlaneRows(in, size_t(width), colour.Inverted, red, green, blue);
    else
        ExpandRgbLine(in, width, red, green, blue);
}

// The state that must survive a longjmp lives outside the function that
// calls setjmp, so no local object with a destructor is skipped.
struct TJpegDecode {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    // Working memory lives here, not in locals: libjpeg leaves a failed
    // decode by longjmp, which runs no destructor.
    std::vector<JSAMPLE> row;
    std::vector<JSAMPROW> rowPointers;
    std::string refusal;  // a refusal of ours, raised after cleaning up
    TDecoded out;
    TJpegColour colour;
    // On several threads, libjpeg decodes one band into one half of Row
    // while the other half's band is converted into the planes.
    tbb::task_group converting[2];

    // Waits for the conversions still running, whatever they threw.
    void FinishConverting() noexcept
    {
        for (tbb::task_group& group : converting) {
            try {
                group.wait();
            } catch (...) {
            }
        }
    }
};

jpeg_error_mgr* DecodeErrors(JpegErrorManager& error)
{
    jpeg_error_mgr* base = jpeg_std_error(&error.base);
    error.base.error_exit = JpegErrorExit;
    error.base.emit_message = JpegEmitMessage;
    return base;
}

// Reads the header of the JPEG in Data into CInfo, its ICC segments kept;
// false, with Refusal saying why, when the size it declares is past the
// picture limit. (A fault in the header long-jumps to the caller's setjmp.)
bool ReadHeaderWithinLimit(jpeg_decompress_struct& CInfo, const TBytes& Data,
                           const std::string& FileName, std::string& Refusal)
{
    jpeg_mem_src(&CInfo, Data.data(), static_cast<unsigned long>(Data.size()));
    jpeg_save_markers(&CInfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&CInfo, TRUE);
    try {
        CheckDeclaredSize(FileName, CInfo.image_width, CInfo.image_height);
    } catch (const EPictureError& e) {
        Refusal = e.what();
        return false;
    }
    return true;
}

bool RunDecode(TJpegDecode& d, const TBytes& data, const std::string& fileName,
               const TRunContext& run)
{
    TDecoded& out = d.out;
    jpeg_decompress_struct& cinfo = d.cinfo;
    jpeg_create_decompress(&cinfo);
    if (!ReadHeaderWithinLimit(cinfo, data, fileName, d.refusal))
        return false;
    d.colour = ChooseColour(cinfo, out);
    const TJpegColour& colour = d.colour;
    cinfo.out_color_space = colour.Out;
    jpeg_start_decompress(&cinfo);

    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    // Every line is written below before the planes leave this function.
    out.Planes.SetSizeForOverwrite(height, width);
    out.Width = width;
    out.Height = height;
    const size_t rowBytes = static_cast<size_t>(width) * colour.Components;
    std::vector<JSAMPROW>& rowPointers = d.rowPointers;
    if (!run.Parallel()) {
        d.row.resize(rowBytes);
        rowPointers.assign(1, d.row.data());
        while (cinfo.output_scanline < cinfo.output_height) {
            run.CheckCancel();
            const int y = static_cast<int>(cinfo.output_scanline);
            if (jpeg_read_scanlines(&cinfo, rowPointers.data(), 1) == 1)
                ConvertDecodedLine(d.row.data(), width, colour, out.Planes, y);
        }
        jpeg_finish_decompress(&cinfo);
        return true;
    }
    // libjpeg decodes one scan line after another on this thread; each band
    // of decoded lines is converted into the planes by the other threads
    // while libjpeg goes on with the next band (this function runs in Run's
    // arena, so the conversions keep to its threads).
    const int band = std::min(height, PipelineBandRows(width));
    const size_t bandBytes = rowBytes * static_cast<size_t>(band);
    d.row.resize(2 * bandBytes);
    rowPointers.resize(static_cast<size_t>(band));
    for (int slot = 0; cinfo.output_scanline < cinfo.output_height; slot ^= 1) {
        d.converting[slot].wait();  // this half of Row is free again
        TakenOver(&d.converting[slot]);
        run.CheckCancel();
        JSAMPLE* const lines = d.row.data() + bandBytes * static_cast<size_t>(slot);
        const int first = static_cast<int>(cinfo.output_scanline);
        const int rows = std::min(band, height - first);
        for (int i = 0; i < rows; ++i)
            rowPointers[i] = lines + rowBytes * static_cast<size_t>(i);
        int done = 0;
        while (done < rows)
            done += static_cast<int>(jpeg_read_scanlines(&cinfo, rowPointers.data() + done,
                                                         static_cast<JDIMENSION>(rows - done)));
        TPixelArray& planes = out.Planes;
        HandedOver(&d.converting[slot]);
        d.converting[slot].run([&run, &planes, &colour, lines, rowBytes, first, rows, width,
                                token = &d.converting[slot]] {
            const THandOverScope converted(token);
            ForEachRow(run, rows, int64_t(width) * colour.Components, [&](int i) {
                ConvertDecodedLine(lines + rowBytes * static_cast<size_t>(i), width, colour, planes,
                                   first + i);
            });
        });
    }
    d.converting[0].wait();
    d.converting[1].wait();
    TakenOver(&d.converting[0]);
    TakenOver(&d.converting[1]);
    jpeg_finish_decompress(&cinfo);
    return true;
}

TDecoded DecodeSerially(const std::string& fileName, const TBytes& data, const TRunContext& run)
{
    auto d = std::make_unique<TJpegDecode>();
    d->cinfo.err = DecodeErrors(d->error);
    if (setjmp(d->error.jump)) {
        d->FinishConverting();
        jpeg_destroy_decompress(&d->cinfo);
        Fail(fileName,
             std::string("is not a readable JPEG file (libjpeg: ") + d->error.message + ")");
    }
    bool done = false;
    try {
        done = RunDecode(*d, data, fileName, run);
    } catch (...) {  // out of memory, or cancelled
        d->FinishConverting();
        jpeg_destroy_decompress(&d->cinfo);
        throw;
    }
    jpeg_destroy_decompress(&d->cinfo);
    if (!done)
        throw EPictureError(d->refusal);
    return std::move(d->out);
}

// ---- decoding in strips

struct TJpegStripDecode {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    TBytes stream;
    std::vector<JSAMPLE> row;
    std::vector<JSAMPROW> rowPointers;
};

// Decodes one strip's small JPEG and converts its kept lines into the
// planes; false when the strip's stream is not what the layout promised.
bool RunDecodeStrip(TJpegStripDecode& d, const unsigned char* data,
                    const TJpegRestartLayout& layout, const TJpegDecodeStrip& strip,
                    const TJpegColour& colour, TPixelArray& planes)
{
    d.stream = JpegStripStream(data, layout, strip);
    jpeg_decompress_struct& cinfo = d.cinfo;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, d.stream.data(), static_cast<unsigned long>(d.stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    const int width = layout.Width;
    const int top = strip.Begin * layout.McuHeight;
    const int keepFrom = strip.First * layout.McuHeight;
    const int keepTo = std::min(strip.End * layout.McuHeight, layout.Height);
    const int lines = std::min(strip.Last * layout.McuHeight, layout.Height) - top;
    if (static_cast<int>(cinfo.image_width) != width ||
        static_cast<int>(cinfo.image_height) != lines)
        return false;
    if (IsCmyk(cinfo) != (colour.Out == JCS_CMYK) ||
        (colour.Out == JCS_CMYK && bool(cinfo.saw_Adobe_marker) != colour.Inverted))
        return false;
    cinfo.out_color_space = colour.Out;
    jpeg_start_decompress(&cinfo);
    if (static_cast<int>(cinfo.output_components) != colour.Components)
        return false;
    const size_t rowBytes = static_cast<size_t>(width) * colour.Components;
    const int band = layout.McuHeight;
    d.row.resize(rowBytes * static_cast<size_t>(band));
    d.rowPointers.resize(static_cast<size_t>(band));
    for (int i = 0; i < band; ++i)
        d.rowPointers[i] = d.row.data() + rowBytes * static_cast<size_t>(i);
    // The lines below the kept ones need not be read out: libjpeg has
    // decoded the context row below before it gives the last kept line.
    while (top + static_cast<int>(cinfo.output_scanline) < keepTo) {
        const int first = top + static_cast<int>(cinfo.output_scanline);
        const int got = static_cast<int>(
            jpeg_read_scanlines(&cinfo, d.rowPointers.data(), static_cast<JDIMENSION>(band)));
        for (int i = 0; i < got; ++i) {
            const int y = first + i;
            if (y >= keepFrom && y < keepTo)
                ConvertDecodedLine(d.rowPointers[i], width, colour, planes, y);
        }
    }
    jpeg_abort_decompress(&cinfo);
    return true;
}

// One strip, with its own decoder and error handler; false on any libjpeg
// error (the caller then decodes the whole file serially).
bool DecodeStrip(const unsigned char* data, const TJpegRestartLayout& layout,
                 const TJpegDecodeStrip& strip, const TJpegColour& colour, TPixelArray& planes)
{
    auto d = std::make_unique<TJpegStripDecode>();
    d->cinfo.err = DecodeErrors(d->error);
    if (setjmp(d->error.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        return false;
    }
    bool done = false;
    try {
        done = RunDecodeStrip(*d, data, layout, strip, colour, planes);
    } catch (...) {  // cancelled, or out of memory
        jpeg_destroy_decompress(&d->cinfo);
        throw;
    }
    jpeg_destroy_decompress(&d->cinfo);
    return done;
}

struct TJpegHeaderRead {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    TJpegColour colour;
};

// The colour of a file from its header alone (its APP2 markers saved);
// false when libjpeg cannot read the header.
bool ReadJpegColour(const TBytes& data, TJpegColour& colour, TDecoded& out)
{
    auto h = std::make_unique<TJpegHeaderRead>();
    h->cinfo.err = DecodeErrors(h->error);
    if (setjmp(h->error.jump)) {
        jpeg_destroy_decompress(&h->cinfo);
        return false;
    }
    jpeg_create_decompress(&h->cinfo);
    jpeg_mem_src(&h->cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_save_markers(&h->cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&h->cinfo, TRUE);
    h->colour = ChooseColour(h->cinfo, out);
    jpeg_destroy_decompress(&h->cinfo);
    colour = std::move(h->colour);
    return true;
}

// Kept MCU rows a strip on Run: about two strips a thread, so a thread that
// the machine slows down leaves its share to the others, and at least 64 K
// pixels a strip. Only the speed depends on it, never the pixels.
int DecodeStripRows(const TJpegRestartLayout& layout, const TRunContext& run)
{
    const int64_t rowPixels = int64_t(layout.McusPerRow) * layout.McuWidth * layout.McuHeight;
    const int64_t minRows = ((int64_t(1) << 16) + rowPixels - 1) / rowPixels;
    const int64_t strips = int64_t(2) * run.Threads();
    const int64_t rows = (layout.McuRows + strips - 1) / strips;
    return static_cast<int>(std::max(rows, minRows));
}

}  // namespace

std::optional<TDecoded> DecodeJpegInStrips(const std::string& fileName, const TBytes& data,
                                           const TRunContext& run, int stripRows)
{
    std::optional<TJpegRestartLayout> layout = FindJpegRestartLayout(data.data(), data.size());
    if (!layout)
        return std::nullopt;
    try {
        CheckDeclaredSize(fileName, uint64_t(layout->Width), uint64_t(layout->Height));
    } catch (const EPictureError&) {
        return std::nullopt;  // the serial decode gives the refusal
    }
    if (stripRows <= 0)
        stripRows = DecodeStripRows(*layout, run);
    const std::vector<TJpegDecodeStrip> strips = JpegDecodeStrips(*layout, stripRows);
    if (strips.empty())
        return std::nullopt;
    TDecoded out;
    TJpegColour colour;
    if (!ReadJpegColour(data, colour, out))
        return std::nullopt;
    // Every line is written by its strip before the planes are returned.
    out.Planes.SetSizeForOverwrite(layout->Height, layout->Width);
    out.Width = layout->Width;
    out.Height = layout->Height;
    std::vector<unsigned char> done(strips.size(), 0);
    run.ParallelFor(static_cast<int>(strips.size()), 1, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            run.CheckCancel();
            done[size_t(k)] =
                DecodeStrip(data.data(), *layout, strips[size_t(k)], colour, out.Planes);
        }
    });
    if (std::find(done.begin(), done.end(), 0) != done.end())
        return std::nullopt;
    return out;
}

TDecoded DecodeJpeg(const std::string& fileName, const TBytes& data, const TRunContext& run)
{
    std::optional<TDecoded> decoded;
    if (run.Parallel())
        decoded = DecodeJpegInStrips(fileName, data, run);
    // A file without restart markers, or one a strip could not decode (a
    // damaged file), takes libjpeg's serial decode, which also gives the
    // message for a damaged file.
    if (!decoded)
        run.Execute([&] { decoded = DecodeSerially(fileName, data, run); });
    decoded->Format = "JPEG";
    decoded->Orientation = ReadOrientation(data);
    return std::move(*decoded);
}

namespace {

struct TJpegInfoRead {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
};

// Reads the header in data into d.cinfo: 1 when read, 0 when data ended
// before the header did (more of the file is needed), -1 on libjpeg's
// error (its message in d.error).
int RunReadHeader(TJpegInfoRead& d, const TBytes& data)
{
    d.cinfo.err = DecodeErrors(d.error);
    if (setjmp(d.error.jump))
        return d.error.base.msg_code == JWRN_JPEG_EOF ? 0 : -1;
    jpeg_create_decompress(&d.cinfo);
    jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    return 1;
}

// Whether the compressed data from offset at on holds the end marker: the
// file's last two bytes, or (behind a trailer, as motion photos carry) a
// marker found by reading on in blocks. Entropy-coded data stuffs every 0xff
// with a zero, so 0xff 0xd9 there is the marker itself.
bool ReachesEndMarker(const FileAccess::TRegularFile& file, uint64_t at)
{
    const uint64_t size = file.Size();
    char last[2] = {};
    if (size >= at + 2 && file.ReadAt(size - 2, last, 2) == 2 && uint8_t(last[0]) == 0xff &&
        uint8_t(last[1]) == 0xd9)
        return true;
    std::vector<char> block(size_t(1) << 20);
    bool afterFf = false;
    while (at < size) {
        const size_t got = file.ReadAt(at, block.data(), block.size());
        if (got == 0)
            break;
        for (size_t i = 0; i < got; ++i) {
            const uint8_t b = uint8_t(block[i]);
            if (afterFf && b == 0xd9)
                return true;
            afterFf = b == 0xff;
        }
        at += got;
    }
    return false;
}

}  // namespace

TDecoded ReadJpegHeader(const std::string& fileName, const FileAccess::TRegularFile& file)
{
    const uint64_t size = file.Size();
    TBytes head;
    uint64_t want = std::min<uint64_t>(size, uint64_t(256) << 10);
    auto d = std::make_unique<TJpegInfoRead>();
    for (;;) {
        head.resize(static_cast<size_t>(want));
        head.resize(file.ReadAt(0, reinterpret_cast<char*>(head.data()), head.size()));
        const int read = RunReadHeader(*d, head);
        if (read == 1)
            break;
        jpeg_destroy_decompress(&d->cinfo);
        if (read < 0 || head.size() < want || want >= size)
            Fail(fileName,
                 std::string("is not a readable JPEG file (libjpeg: ") + d->error.message + ")");
        want = std::min(size, want * 4);
    }
    TDecoded out;
    out.Format = "JPEG";
    out.Width = static_cast<int>(d->cinfo.image_width);
    out.Height = static_cast<int>(d->cinfo.image_height);
    const uint64_t scanStart = head.size() - d->cinfo.src->bytes_in_buffer;
    jpeg_destroy_decompress(&d->cinfo);
    CheckDeclaredSize(fileName, uint64_t(out.Width), uint64_t(out.Height));
    if (!ReachesEndMarker(file, scanStart))
        Fail(fileName, "is not a readable JPEG file (libjpeg: Premature end of JPEG file)");
    out.Orientation = ReadOrientation(head);
    return out;
}

namespace {

struct TJpegEncode {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Working memory lives here, not in locals: libjpeg leaves a failed
    // encode by longjmp, which runs no destructor.
    std::vector<JSAMPLE> row;
    std::vector<JSAMPROW> rowPointers;
};

// Lines FirstRow .. FirstRow + Rows - 1 of the planes as one JPEG, with a
// restart marker every RestartMcus MCUs (0: none).
// Starts e's compressor on a Width x Height picture of RGB lines: quality 90,
// libjpeg's defaults otherwise, a restart marker every RestartMcus MCUs.
void StartEncode(TJpegEncode& e, int width, int height, unsigned restartMcus)
{
    jpeg_compress_struct& cinfo = e.cinfo;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &e.buffer, &e.size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.restart_interval = restartMcus;
    jpeg_start_compress(&cinfo, TRUE);
}

// Hands Rows lines (rowPointers) to e's compressor.
void WriteLines(TJpegEncode& e, int rows)
{
    int done = 0;
    while (done < rows)
        done += static_cast<int>(jpeg_write_scanlines(&e.cinfo, e.rowPointers.data() + done,
                                                      static_cast<JDIMENSION>(rows - done)));
}

void RunEncode(TJpegEncode& e, const TPixelArray& planes, int width, int firstRow, int height,
               unsigned restartMcus, const TRunContext& run)
{
    StartEncode(e, width, height, restartMcus);
    jpeg_compress_struct& cinfo = e.cinfo;
    // Each band of lines is converted on the threads of Run, then handed to
    // libjpeg, which encodes one scan line after another.
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const int band = std::min(height, BandRows(width, run));
    e.row.resize(rowBytes * static_cast<size_t>(band));
    std::vector<JSAMPROW>& rowPointers = e.rowPointers;
    rowPointers.resize(static_cast<size_t>(band));
    while (cinfo.next_scanline < cinfo.image_height) {
        const int first = static_cast<int>(cinfo.next_scanline);
        const int rows = std::min(band, height - first);
        ForEachRow(run, rows, int64_t(width) * 3, [&](int i) {
            const int y = firstRow + first + i;
            ReduceRgbLine(planes.Row(0, y), planes.Row(1, y), planes.Row(2, y), width,
                          e.row.data() + rowBytes * static_cast<size_t>(i));
        });
        for (int i = 0; i < rows; ++i)
            rowPointers[i] = e.row.data() + rowBytes * static_cast<size_t>(i);
        WriteLines(e, rows);
    }
    jpeg_finish_compress(&cinfo);
}

// Height lines of 8-bit RGB (Width x 3 bytes each, one after another) as one
// JPEG, as RunEncode encodes the planes these lines expand to.
void RunEncodeRgb(TJpegEncode& e, const JSAMPLE* lines, int width, int height, unsigned restartMcus)
{
    StartEncode(e, width, height, restartMcus);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    e.rowPointers.resize(static_cast<size_t>(height));
    for (int i = 0; i < height; ++i)
        e.rowPointers[size_t(i)] = const_cast<JSAMPLE*>(lines) + rowBytes * static_cast<size_t>(i);
    WriteLines(e, height);
    jpeg_finish_compress(&e.cinfo);
}

// One encode with its own compressor and error handler: true with the JPEG
// in Out, or false with libjpeg's message.
template <typename TRun>
bool EncodeWith(const TRun& body, TBytes& out, std::string& message)
{
    auto e = std::make_unique<TJpegEncode>();
    e->cinfo.err = jpeg_std_error(&e->error.base);
    e->error.base.error_exit = JpegErrorExit;
    if (setjmp(e->error.jump)) {
        jpeg_destroy_compress(&e->cinfo);
        std::free(e->buffer);
        message = e->error.message;
        return false;
    }
    try {
        body(*e);
    } catch (...) {  // cancelled, or out of memory
        jpeg_destroy_compress(&e->cinfo);
        std::free(e->buffer);
        throw;
    }
    jpeg_destroy_compress(&e->cinfo);
    out.assign(e->buffer, e->buffer + e->size);
    std::free(e->buffer);
    return true;
}

bool EncodeLines(const TPixelArray& planes, int width, int firstRow, int height,
                 unsigned restartMcus, const TRunContext& run, TBytes& out, std::string& message)
{
    return EncodeWith(
        [&](TJpegEncode& e) { RunEncode(e, planes, width, firstRow, height, restartMcus, run); },
        out, message);
}

[[noreturn]] void FailEncode(const std::string& fileName, const std::string& message)
{
    Fail(fileName, "cannot be encoded as JPEG (" + message + ")");
}

}  // namespace

TBytes EncodeJpegSerially(const TPixelArray& planes, int width, int height,
                          const std::string& fileName, unsigned restartMcus, const TRunContext& run)
{
    if (width <= 0 || height <= 0)
        Fail(fileName, "cannot be written: there is no picture");
    TBytes bytes;
    std::string message;
    if (!EncodeLines(planes, width, 0, height, restartMcus, run, bytes, message))
        FailEncode(fileName, message);
    return bytes;
}

TBytes EncodeJpegInStrips(const TPixelArray& planes, int width, int height,
                          const std::string& fileName, const TJpegEncodeLayout& layout,
                          const TRunContext& run)
{
    if (width <= 0 || height <= 0)
        Fail(fileName, "cannot be written: there is no picture");
    if (layout.StripRows <= 0)
        return EncodeJpegSerially(planes, width, height, fileName, 0, run);
    const int stripLines = 16 * layout.StripRows;
    const int count = (height + stripLines - 1) / stripLines;
    const unsigned restartMcus = static_cast<unsigned>(layout.RestartRows * JpegMcusPerRow(width));
    std::vector<TBytes> strips(static_cast<size_t>(count));
    std::vector<std::string> messages(static_cast<size_t>(count));
    std::vector<unsigned char> done(static_cast<size_t>(count), 0);
    run.ParallelFor(count, 1, [&](int begin, int end) {
        for (int k = begin; k < end; ++k) {
            run.CheckCancel();
            const int first = k * stripLines;
            done[size_t(k)] =
                EncodeLines(planes, width, first, std::min(stripLines, height - first), restartMcus,
                            TRunContext::Serial(), strips[size_t(k)], messages[size_t(k)]);
        }
    });
    for (int k = 0; k < count; ++k)
        if (!done[size_t(k)])
            FailEncode(fileName, messages[size_t(k)]);
    TBytes bytes;
    if (!AssembleJpegStrips(strips, height, layout.StripRows / layout.RestartRows, bytes))
        FailEncode(fileName, "a strip is not a complete JPEG");
    return bytes;
}

TBytes EncodeJpeg(const TPixelArray& planes, int width, int height, const std::string& fileName,
                  const TRunContext& run)
{
    return EncodeJpegInStrips(planes, width, height, fileName, JpegEncodeLayout(width, height),
                              run);
}

}  // namespace PictureFile::Detail

// ---- re-encoding without planes

namespace PictureFile::Detail {

namespace {

// The decoder's state that must survive a longjmp out of libjpeg.
struct TJpegReencode {
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    std::vector<JSAMPROW> rowPointers;
    std::string refusal;
    TDecoded out;  // what ChooseColour says of the colour
    TJpegColour colour;
};

enum class TReencodeStart { Started, NotHere, Refused, Failed };

// Reads the header and starts the decode when the file can be re-encoded
// with the bytes its planes would give.
TReencodeStart StartReencode(TJpegReencode& d, const TBytes& data, const std::string& fileName)
{
    jpeg_decompress_struct& cinfo = d.cinfo;
    if (setjmp(d.error.jump))
        return TReencodeStart::Failed;
    if (!ReadHeaderWithinLimit(cinfo, data, fileName, d.refusal))
        return TReencodeStart::Refused;
    d.colour = ChooseColour(cinfo, d.out);
    const std::vector<unsigned char>& profile = d.out.IccProfile;
    const bool converted =
        d.colour.Transform || d.colour.Out != JCS_RGB ||
        (ColourPolicy() == TColourPolicy::Srgb && !profile.empty() && !Colour::IsSrgb(profile));
    const int width = static_cast<int>(cinfo.image_width);
    const int height = static_cast<int>(cinfo.image_height);
    if (converted || JpegEncodeLayout(width, height).StripRows <= 0)
        return TReencodeStart::NotHere;
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    return TReencodeStart::Started;
}

// The next Rows decoded lines into Lines, RowBytes apart; false on
// libjpeg's error (its message in d.error).
bool ReadLines(TJpegReencode& d, JSAMPLE* lines, size_t rowBytes, int rows)
{
    d.rowPointers.resize(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        d.rowPointers[size_t(i)] = lines + rowBytes * static_cast<size_t>(i);
    if (setjmp(d.error.jump))
        return false;
    int done = 0;
    while (done < rows)
        done += static_cast<int>(jpeg_read_scanlines(&d.cinfo, d.rowPointers.data() + done,
                                                     static_cast<JDIMENSION>(rows - done)));
    return true;
}

bool FinishReencode(TJpegReencode& d)
{
    if (setjmp(d.error.jump))
        return false;
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

[[noreturn]] void FailUnreadable(const std::string& fileName, const JpegErrorManager& error)
{
    Fail(fileName, std::string("is not a readable JPEG file (libjpeg: ") + error.message + ")");
}

// One strip's decoded lines on their way to the encoder.
struct TReencodeStrip {
    int Index = 0;
    int Rows = 0;
    std::vector<JSAMPLE> Lines;
    TPixelArray Planes;  // the lines as planes, for a step
};

}  // namespace

std::optional<TReencodedJpeg> ReencodeJpeg(const std::string& fileName, const TBytes& data,
                                           const std::string& outName, bool withThumbnail,
                                           const TStripStep* step, const TRunContext& run)
{
    if (run.Parallel() && FindJpegRestartLayout(data.data(), data.size()))
        return std::nullopt;
    auto d = std::make_unique<TJpegReencode>();
    d->cinfo.err = DecodeErrors(d->error);
    jpeg_create_decompress(&d->cinfo);
    struct TDestroy {
        jpeg_decompress_struct* Cinfo;
        ~TDestroy() { jpeg_destroy_decompress(Cinfo); }
    } destroy{&d->cinfo};
    switch (StartReencode(*d, data, fileName)) {
    case TReencodeStart::Started:
        break;
    case TReencodeStart::NotHere:
        return std::nullopt;
    case TReencodeStart::Refused:
        throw EPictureError(d->refusal);
    case TReencodeStart::Failed:
        FailUnreadable(fileName, d->error);
    }

    const int width = static_cast<int>(d->cinfo.output_width);
    const int height = static_cast<int>(d->cinfo.output_height);
    const TJpegEncodeLayout layout = JpegEncodeLayout(width, height);
    const int stripLines = 16 * layout.StripRows;
    const int count = (height + stripLines - 1) / stripLines;
    // The decode hands over pieces of whole strips, at least 48 lines, so
    // that a step's own set-up (its tables) is made for enough pixels.
    const int group = (48 + stripLines - 1) / stripLines;
    const int pieceLines = group * stripLines;
    const int pieces = (count + group - 1) / group;
    const unsigned restartMcus = static_cast<unsigned>(layout.RestartRows * JpegMcusPerRow(width));
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    TReencodedJpeg result;
    result.Width = width;
    result.Height = height;
    result.IccProfile = d->out.IccProfile;
    if (withThumbnail)
        result.Thumbnail = std::make_unique<TThumbnailSums>(width, height);
    std::vector<TBytes> strips(static_cast<size_t>(pieces));
    std::vector<std::string> messages(static_cast<size_t>(pieces));
    std::vector<unsigned char> encoded(static_cast<size_t>(pieces), 0);

    // The strips' buffers, reused as their encodes finish.
    std::mutex poolLock;
    std::vector<std::unique_ptr<TReencodeStrip>> buffers;
    std::vector<TReencodeStrip*> free;
    int next = 0;
    bool unreadable = false;
    // The decode: the next strip's lines, or null after the last (or on
    // libjpeg's error). Serial, strip after strip.
    auto decode = [&]() -> TReencodeStrip* {
        if (next == pieces || unreadable)
            return nullptr;
        run.CheckCancel();
        TReencodeStrip* strip = nullptr;
        {
            std::lock_guard lock(poolLock);
            if (!free.empty()) {
                strip = free.back();
                free.pop_back();
            } else {
                buffers.push_back(std::make_unique<TReencodeStrip>());
                strip = buffers.back().get();
            }
        }
        strip->Index = next;
        strip->Rows = std::min(pieceLines, height - next * pieceLines);
        strip->Lines.resize(rowBytes * static_cast<size_t>(strip->Rows));
        if (!ReadLines(*d, strip->Lines.data(), rowBytes, strip->Rows)) {
            unreadable = true;
            return nullptr;
        }
        ++next;
        return strip;
    };
    // The encode of one piece's strips and its share of the thumbnail, on
    // any thread.
    auto encode = [&](TReencodeStrip* strip) {
        const JSAMPLE* lines = strip->Lines.data();
        const int first = strip->Index * pieceLines;
        TPixelArray& planes = strip->Planes;
        if (step) {
            // The planes the decode would give, changed.
            planes.SetSizeForOverwrite(strip->Rows, width);
            for (int i = 0; i < strip->Rows; ++i)
                ExpandRgbLine(lines + rowBytes * static_cast<size_t>(i), width, planes.Row(0, i),
                              planes.Row(1, i), planes.Row(2, i));
            (*step)(planes, width, strip->Rows, first, height);
            if (result.Thumbnail)
                for (int i = 0; i < strip->Rows; ++i)
                    result.Thumbnail->AddRow(first + i, planes.Row(0, i), planes.Row(1, i),
                                             planes.Row(2, i));
        } else if (result.Thumbnail) {
            result.Thumbnail->AddRgbRows(first, strip->Rows, lines, rowBytes);
        }
        // The piece's strips by one compressor: a restart marker resets
        // what a new compressor starts from, so its data between the
        // markers is that of EncodeJpegInStrips's strips, which the assembly
        // renumbers alike.
        const size_t k = static_cast<size_t>(strip->Index);
        if (step)
            encoded[k] = EncodeLines(planes, width, 0, strip->Rows, restartMcus,
                                     TRunContext::Serial(), strips[k], messages[k]);
        else
            encoded[k] = EncodeWith(
                [&](TJpegEncode& e) { RunEncodeRgb(e, lines, width, strip->Rows, restartMcus); },
                strips[k], messages[k]);
        std::lock_guard lock(poolLock);
        free.push_back(strip);
    };
    if (!run.Parallel()) {
        while (TReencodeStrip* strip = decode())
            encode(strip);
    } else {
        // A few strips a thread in flight: libjpeg decodes on one thread
        // while the others encode the strips it finished.
        run.Execute([&] {
            tbb::parallel_pipeline(
                2 * static_cast<size_t>(run.Threads()), tbb::make_filter<void, TReencodeStrip*>(
                                                            tbb::filter_mode::serial_in_order,
                                                            [&](tbb::flow_control& control) {
                TReencodeStrip* strip = decode();
                if (!strip)
                    control.stop();
                return strip;
                                                            }) &
                tbb::make_filter<TReencodeStrip*, void>(tbb::filter_mode::parallel, encode));
        });
    }
    if (unreadable || !FinishReencode(*d))
        FailUnreadable(fileName, d->error);
    for (size_t k = 0; k < strips.size(); ++k)
        if (!encoded[k])
            FailEncode(outName, messages[k]);
    if (!AssembleJpegStrips(strips, height, group * (layout.StripRows / layout.RestartRows),
                            result.Encoded))
        FailEncode(outName, "a strip is not a complete JPEG");
    return result;
}

}  // namespace PictureFile::Detail
