// HEIC, HEIF and AVIF through libheif: the primary picture, turned upright
// by libheif from the file's own rotation and mirror boxes, at 8 bits or as
// 16-bit samples for deeper pictures.
#include "Colour.h"
#include "PictureBackends.h"

#include <libheif/heif.h>

#include <memory>

namespace PictureFile::Detail {

// Decodes in a fixed order: parse the container, take the primary picture's handle, check its
// size, decode to interleaved RGB or RGBA, choose a colour profile, then widen each sample to 16
// bits, blend it over white and reduce it to the 12-bit planes. A failure on the way leaves
// through Fail, and the unique_ptrs then release the image, the handle and the context, in that
// order.
TDecoded DecodeHeif(const std::string& fileName, const TBytes& data)
{
    auto check = [&](heif_error error) {
        if (error.code != heif_error_Ok)
            Fail(fileName,
                 std::string("is not a readable HEIF file (libheif: ") + error.message + ")");
    };
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                   heif_context_free);
    // libheif keeps pointing into data instead of copying it, so data must stay alive and
    // unchanged until context is freed; the caller's reference outlives this function's locals.
    check(heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(),
                                                     nullptr));
    heif_image_handle* rawHandle = nullptr;
    check(heif_context_get_primary_image_handle(context.get(), &rawHandle));
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
        rawHandle, heif_image_handle_release);
    // The size is checked before heif_decode_image, so an oversized picture is refused before its
    // pixels are decoded.
    CheckDeclaredSize(fileName, heif_image_handle_get_width(handle.get()),
                      heif_image_handle_get_height(handle.get()));
    const int bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    const bool deep = bits > 8;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
    // Deep pictures arrive as two little-endian bytes a sample, which the loop below reads as
    // uint16_t; the alpha channel is requested only when the file has one, and channels must agree
    // with this choice.
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* rawImage = nullptr;
    check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, chroma, nullptr));
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // The planes are sized from the decoded image, not the handle, so its dimensions pass the same
    // check.
    CheckDeclaredSize(fileName, width, height);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane)
        Fail(fileName, "is a HEIF file whose picture could not be decoded");
    // The number of significant bits in a sample, such as 10 within a 16-bit word; it sets the
    // full-scale value of the widening.
    const int storedBits =
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);

    TDecoded out;
    out.Format = "HEIF";
    // libheif hands over RGB as coded; an RGB ICC profile goes with it, or
    // one made from the primaries of a colour box that gives them instead
    // (nclx; BT.709's and unstated ones are sRGB's, and so are tone curves
    // other than sRGB's and BT.709's, which a profile of ours cannot follow).
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    // An empty or larger profile falls through to the nclx box. One within the bound that is
    // unreadable or not RGB leaves IccProfile empty, without trying nclx.
    if (iccSize > 0 && iccSize <= (16u << 20)) {
        Colour::TProfile icc(iccSize);
        if (heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code ==
                heif_error_Ok &&
            Colour::ProfileSpace(icc) == Colour::TSpace::Rgb)
            out.IccProfile = std::move(icc);
    } else {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok &&
            nclx) {
            const int primaries = nclx->color_primaries;
            const int transfer = nclx->transfer_characteristics;
            const bool srgbLike = transfer == 1 || transfer == 6 || transfer == 13 ||
                                  transfer == 14 || transfer == 15 || transfer == 2;
            // For example, primaries 12 with transfer 13 get a profile, while primaries 9 with
            // transfer 16 get none.
            if (primaries != 1 && primaries != 2 && srgbLike)
                out.IccProfile = Colour::RgbProfile(
                    {nclx->color_primary_red_x, nclx->color_primary_red_y,
                     nclx->color_primary_green_x, nclx->color_primary_green_y,
                     nclx->color_primary_blue_x, nclx->color_primary_blue_y,
                     nclx->color_primary_white_x, nclx->color_primary_white_y},
                    ("HEIF colour primaries " + std::to_string(primaries)).c_str());
            heif_nclx_color_profile_free(nclx);
        }
    }
    out.BitDepth = bits;
    // The pixels are already upright, so turning them again by an orientation tag would be wrong.
    out.OrientationDone = true;
    out.Width = width;
    out.Height = height;
    out.Planes.SetSize(height, width);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        // Rows are stride bytes apart, which may exceed the pixels' own bytes because of padding.
        const uint8_t* line = plane + size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            unsigned rgb[3], a;
            if (deep) {
                const auto* s = reinterpret_cast<const uint16_t*>(line) + size_t(x) * channels;
                // Widen storedBits-bit samples to 16 bits, then shr 4.
                const unsigned max = (1u << storedBits) - 1;
                // Rounds to nearest: with 10 bits max is 1023, so 512 becomes (33553920 + 511) /
                // 1023 = 32800 and 1023 becomes 65535.
                for (int p = 0; p < 3; ++p)
                    rgb[p] = (unsigned(s[p]) * 65535u + max / 2) / max;
                a = alpha ? (unsigned(s[3]) * 65535u + max / 2) / max : 65535;
            } else {
                const uint8_t* s = line + size_t(x) * channels;
                // Multiplying by 257 maps 0..255 exactly onto 0..65535, since 255 x 257 = 65535.
                for (int p = 0; p < 3; ++p)
                    rgb[p] = s[p] * 257u;
                a = alpha ? s[3] * 257u : 65535;
            }
            for (int p = 0; p < 3; ++p) {
                // Transparent areas come out white, as in every other format.
                const unsigned v =
                    alpha
                        ? unsigned((uint64_t(rgb[p]) * a + 65535ull * (65535u - a) + 32767) / 65535)
                        : rgb[p];
                // The weights a and 65535 - a add up to 65535, so v stays within 16 bits: black at
                // a = 32896 gives 32639, and a = 0 gives full white.
                out.Planes(p, y, x) = Reduce16To12(v);
            }
        }
    }
    return out;
}

}  // namespace PictureFile::Detail
