// JPEG through Pictorel's libjpeg-turbo glue: any bytes either decode to a
// 32-bit picture that encodes and decodes again at the same size, or are
// refused with EPictureError; nothing else may happen.
#include "FuzzFiles.h"
#include "FuzzTarget.h"
#include "PictureFile.h"

#include <jpeglib.h>

#include <csetjmp>

namespace {

struct THeaderError {
    jpeg_error_mgr Base;
    std::jmp_buf Jump;
};

// The size the header declares, without decoding (0 x 0 when unreadable):
// larger pictures are skipped so the fuzzer explores the decoder, not the
// memory limit.
void DeclaredSize(const uint8_t* Data, size_t Size, long long& Width, long long& Height)
{
    Width = Height = 0;
    jpeg_decompress_struct info;
    THeaderError error;
    info.err = jpeg_std_error(&error.Base);
    error.Base.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<THeaderError*>(common->err)->Jump, 1);
    };
    error.Base.emit_message = [](j_common_ptr, int) {};
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        return;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, Data, static_cast<unsigned long>(Size));
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
        Width = info.image_width;
        Height = info.image_height;
    }
    jpeg_destroy_decompress(&info);
}

int FuzzJpeg(const uint8_t* Data, size_t Size)
{
    long long width, height;
    DeclaredSize(Data, Size, width, height);
    if (width * height > 4096LL * 4096)
        return 0;
    const std::string input = FuzzFile("input.jpg", Data, Size);
    QImage picture;
    try {
        picture = PictureFile::LoadBitmap(input);
    } catch (const EPictureError&) {
        return 0;
    }
    FUZZ_CHECK(!picture.isNull());
    FUZZ_CHECK(picture.format() == QImage::Format_RGB32);
    const std::string output = FuzzFolder() + "/output.jpg";
    PictureFile::SaveJpeg(picture, output);
    const QImage again = PictureFile::LoadBitmap(output);
    FUZZ_CHECK(again.size() == picture.size());
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("jpeg", FuzzJpeg)
