// JPEG through libjpeg-turbo, straight between the compressed data and the
// planes: no 32-bit bitmap in between. Errors leave libjpeg through longjmp
// and become EPictureError.
#include "PictureBackends.h"

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <memory>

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
};

bool RunDecode(TJpegDecode& d, const TBytes& data, const std::string& fileName,
               const TRunContext& run)
{
    TDecoded& out = d.out;
    jpeg_decompress_struct& cinfo = d.cinfo;
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    try {
        CheckPictureSize(fileName, cinfo.image_width, cinfo.image_height);
    } catch (const EPictureError& e) {
        d.refusal = e.what();
        return false;
    }
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);

    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    // Every line is written below before the planes leave this function.
    out.Planes.SetSizeForOverwrite(height, width);
    out.Width = width;
    out.Height = height;
    // libjpeg decodes one scan line after another; the conversion of each
    // band of decoded lines into the planes runs on the threads of Run.
    const int components = cmyk ? 4 : 3;
    const size_t rowBytes = static_cast<size_t>(width) * components;
    const int band = std::min(height, BandRows(width, run));
    d.row.resize(rowBytes * static_cast<size_t>(band));
    std::vector<JSAMPROW>& rowPointers = d.rowPointers;
    rowPointers.resize(static_cast<size_t>(band));
    // Adobe writes CMYK inverted: each stored value is 255 - ink.
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        const int first = static_cast<int>(cinfo.output_scanline);
        const int rows = std::min(band, height - first);
        for (int i = 0; i < rows; ++i)
            rowPointers[i] = d.row.data() + rowBytes * static_cast<size_t>(i);
        int done = 0;
        while (done < rows)
            done += static_cast<int>(jpeg_read_scanlines(
                &cinfo, rowPointers.data() + done, static_cast<JDIMENSION>(rows - done)));
        ForEachRow(run, rows, int64_t(width) * components, [&](int i) {
            const int y = first + i;
            uint16_t* red = out.Planes.Row(0, y);
            uint16_t* green = out.Planes.Row(1, y);
            uint16_t* blue = out.Planes.Row(2, y);
            const JSAMPLE* in = d.row.data() + rowBytes * static_cast<size_t>(i);
            if (!cmyk) {
                for (int x = 0; x < width; ++x, in += 3) {
                    red[x] = Expand8To12(in[0]);
                    green[x] = Expand8To12(in[1]);
                    blue[x] = Expand8To12(in[2]);
                }
            } else {
                for (int x = 0; x < width; ++x, in += 4) {
                    unsigned c = in[0], m = in[1], ye = in[2], k = in[3];
                    if (!inverted) {
                        c = 255 - c; m = 255 - m; ye = 255 - ye; k = 255 - k;
                    }
                    red[x] = Expand8To12(c * k / 255);
                    green[x] = Expand8To12(m * k / 255);
                    blue[x] = Expand8To12(ye * k / 255);
                }
            }
        });
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

}  // namespace

TDecoded DecodeJpeg(const std::string& fileName, const TBytes& data, const TRunContext& run)
{
    auto d = std::make_unique<TJpegDecode>();
    d->cinfo.err = jpeg_std_error(&d->error.base);
    d->error.base.error_exit = JpegErrorExit;
    d->error.base.emit_message = JpegEmitMessage;
    if (setjmp(d->error.jump)) {
        jpeg_destroy_decompress(&d->cinfo);
        Fail(fileName, std::string("is not a readable JPEG file (") + d->error.message + ")");
    }
    bool done = false;
    try {
        done = RunDecode(*d, data, fileName, run);
    } catch (...) {  // out of memory for the planes
        jpeg_destroy_decompress(&d->cinfo);
        throw;
    }
    jpeg_destroy_decompress(&d->cinfo);
    if (!done)
        throw EPictureError(d->refusal);
    d->out.Format = "JPEG";
    d->out.Orientation = ReadOrientation(data);
    return std::move(d->out);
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

void RunEncode(TJpegEncode& e, const TPixelArray& planes, int width, int height,
               const TRunContext& run)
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
    jpeg_start_compress(&cinfo, TRUE);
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
            const int y = first + i;
            const uint16_t* red = planes.Row(0, y);
            const uint16_t* green = planes.Row(1, y);
            const uint16_t* blue = planes.Row(2, y);
            JSAMPLE* out = e.row.data() + rowBytes * static_cast<size_t>(i);
            for (int x = 0; x < width; ++x, out += 3) {
                out[0] = Reduce12To8(red[x]);
                out[1] = Reduce12To8(green[x]);
                out[2] = Reduce12To8(blue[x]);
            }
        });
        for (int i = 0; i < rows; ++i)
            rowPointers[i] = e.row.data() + rowBytes * static_cast<size_t>(i);
        int done = 0;
        while (done < rows)
            done += static_cast<int>(jpeg_write_scanlines(
                &cinfo, rowPointers.data() + done, static_cast<JDIMENSION>(rows - done)));
    }
    jpeg_finish_compress(&cinfo);
}

}  // namespace

TBytes EncodeJpeg(const TPixelArray& planes, int width, int height, const std::string& fileName,
                  const TRunContext& run)
{
    if (width <= 0 || height <= 0)
        Fail(fileName, "cannot be written: there is no picture");
    auto e = std::make_unique<TJpegEncode>();
    e->cinfo.err = jpeg_std_error(&e->error.base);
    e->error.base.error_exit = JpegErrorExit;
    if (setjmp(e->error.jump)) {
        jpeg_destroy_compress(&e->cinfo);
        std::free(e->buffer);
        Fail(fileName, std::string("cannot be encoded as JPEG (") + e->error.message + ")");
    }
    try {
        RunEncode(*e, planes, width, height, run);
    } catch (...) {  // cancelled, or out of memory
        jpeg_destroy_compress(&e->cinfo);
        std::free(e->buffer);
        throw;
    }
    jpeg_destroy_compress(&e->cinfo);
    TBytes bytes(e->buffer, e->buffer + e->size);
    std::free(e->buffer);
    return bytes;
}

}  // namespace PictureFile::Detail
