// The check a PostScript file passes before Ghostscript sees it: any bytes
// are refused with EPictureError, or give a page within the pixel limit
// whose PostScript lies inside the file and starts with "%!".
#include "FuzzTarget.h"
#include "PictureBackends.h"

namespace {

using namespace PictureFile::Detail;

int FuzzPostScriptCheck(const uint8_t* Data, size_t Size)
{
    const TBytes data(Data, Data + Size);
    TPostScriptPage page;
    try {
        page = CheckPostScript("input.eps", data);
    } catch (const EPictureError&) {
        return 0;
    }
    FUZZ_CHECK(page.Offset <= Size && page.Length <= Size - page.Offset && page.Length >= 2);
    FUZZ_CHECK(Data[page.Offset] == '%' && Data[page.Offset + 1] == '!');
    FUZZ_CHECK(page.Width > 0 && page.Height > 0);
    FUZZ_CHECK(uint64_t(page.Width) * page.Height <= MaxPixelCount());
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("postscript_check", FuzzPostScriptCheck)
