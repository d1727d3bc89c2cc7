// Camera raw files through LibRaw: demosaiced to 16-bit sRGB with the white
// balance the camera recorded, turned upright by LibRaw, then s shr 4.
#include "PictureBackends.h"

#include <libraw/libraw.h>

#include <memory>

namespace PictureFile::Detail {

TDecoded DecodeRaw(const std::string& fileName, const TBytes& data)
{
    auto raw = std::make_unique<LibRaw>();
    auto fail = [&](int code) {
        Fail(fileName, std::string("is not a readable camera raw file (LibRaw: ") +
                           libraw_strerror(code) + ")");
    };
    // Data errors come back as refusals; LibRaw's own printing to stderr is off.
    raw->set_dataerror_handler([](void*, const char*, int) {}, nullptr);
    libraw_output_params_t& params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_bps = 16;
    params.output_color = 1;   // sRGB primaries
    params.gamm[0] = 1 / 2.4;  // and the sRGB tone curve
    params.gamm[1] = 12.92;
    int code = raw->open_buffer(const_cast<unsigned char*>(data.data()), data.size());
    if (code != LIBRAW_SUCCESS)
        fail(code);
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    CheckDeclaredSize(fileName, sizes.width, sizes.height);
    if ((code = raw->unpack()) != LIBRAW_SUCCESS || (code = raw->dcraw_process()) != LIBRAW_SUCCESS)
        fail(code);
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
        raw->dcraw_make_mem_image(&code), LibRaw::dcraw_clear_mem);
    if (!image)
        fail(code);
    if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 16 ||
        (image->colors != 3 && image->colors != 1))
        Fail(fileName, "is a camera raw file of a kind Pictorel does not read");
    CheckDeclaredSize(fileName, image->width, image->height);
    TDecoded out;
    out.Format = "camera raw";
    out.BitDepth = 16;
    out.OrientationDone = true;
    // LibRaw's flip, as the EXIF orientation it stands for.
    const int flip = raw->imgdata.sizes.flip;
    out.Orientation = flip == 3 ? 3 : flip == 5 ? 8 : flip == 6 ? 6 : 1;
    out.Width = image->width;
    out.Height = image->height;
    out.Planes.SetSize(out.Height, out.Width);
    const auto* samples = reinterpret_cast<const uint16_t*>(image->data);
    const int colors = image->colors;
    for (int y = 0; y < out.Height; ++y)
        for (int p = 0; p < 3; ++p) {
            uint16_t* row = out.Planes.Row(p, y);
            const uint16_t* in = samples + size_t(y) * out.Width * colors + (colors == 3 ? p : 0);
            for (int x = 0; x < out.Width; ++x, in += colors)
                row[x] = Reduce16To12(*in);
        }
    return out;
}

}  // namespace PictureFile::Detail
