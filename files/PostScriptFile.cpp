// EPS and PostScript through Ghostscript. The page is read from the file's
// header here, checked against the pixel limit, and fixed: Ghostscript is
// told its size and resolution and may not change either, so a program that
// asks for a larger page (setpagedevice) still gets this one. Ghostscript
// runs as the decoder program, confined the same way (no sockets, no new
// processes, read access to the system's folders only), in a private empty
// temporary folder removed afterwards; it reads the program from a memfd
// and writes the first page at 72 dpi as PPM on a pipe, read up to the size
// of that page, which our own reader then takes in.
#include "DecoderProcess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QStandardPaths>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace PictureFile::Detail {

namespace {

// The size from "%%BoundingBox: llx lly urx ury" in the header comments;
// false when there is none.
bool BoundingBox(const unsigned char* data, size_t size, double& left, double& bottom,
                 double& width, double& height)
{
    const size_t n = std::min<size_t>(size, 65536);
    const std::string head(reinterpret_cast<const char*>(data), n);
    size_t at = head.find("%%BoundingBox:");
    while (at != std::string::npos) {
        std::istringstream values(head.substr(at + 14, 200));
        double llx, lly, urx, ury;
        if (values >> llx >> lly >> urx >> ury) {
            left = llx;
            bottom = lly;
            width = urx - llx;
            height = ury - lly;
            return true;
        }
        at = head.find("%%BoundingBox:", at + 14);  // "(atend)": look further
    }
    return false;
}

// A comment at the start of a line.
bool HasComment(const std::string& text, const char* comment)
{
    for (size_t at = text.find(comment); at != std::string::npos; at = text.find(comment, at + 1))
        if (at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r')
            return true;
    return false;
}

// The program Ghostscript runs: the file inside a wrapper that moves its
// bounding box to the page's corner, lets its own showpage do nothing, and
// shows the page once at the end, so a file without showpage renders too.
std::string WrappedProgram(const TPostScriptPage& page, const TBytes& data)
{
    char prologue[256];
    std::snprintf(prologue, sizeof prologue,
                  "/PictorelShowpage /showpage load def\n/showpage {} def\n%.6f %.6f translate\n",
                  -page.Left, -page.Bottom);
    std::string program = prologue;
    program.append(reinterpret_cast<const char*>(data.data()) + page.Offset, page.Length);
    program += "\nPictorelShowpage\n";
    return program;
}

// The length of a binary PPM header, comments included ("P6", width,
// height, maxval and one white-space character); 0 when there is none.
size_t PpmHeaderBytes(const std::string& data)
{
    if (data.compare(0, 2, "P6") != 0)
        return 0;
    size_t at = 2;
    for (int field = 0; field < 3; ++field) {
        for (;;) {
            if (at < data.size() && std::isspace(static_cast<unsigned char>(data[at])))
                ++at;
            else if (at < data.size() && data[at] == '#')
                at = data.find('\n', at) == std::string::npos ? data.size() : data.find('\n', at);
            else
                break;
        }
        const size_t start = at;
        while (at < data.size() && std::isdigit(static_cast<unsigned char>(data[at])) &&
               at - start < 10)
            ++at;
        if (at == start)
            return 0;
    }
    return at < data.size() && std::isspace(static_cast<unsigned char>(data[at])) ? at + 1 : 0;
}

}  // namespace

TPostScriptPage CheckPostScript(const std::string& fileName, const TBytes& file)
{
    // A DOS EPS file wraps the PostScript (and a preview) in a binary header
    // giving the PostScript's offset and length.
    const TByteReader r{file.data(), file.size()};
    TPostScriptPage page;
    page.Length = file.size();
    if (r.Has(0, 12) && r.U32LE(0) == 0xc6d3d0c5u) {
        const uint32_t offset = r.U32LE(4), length = r.U32LE(8);
        if (!r.Has(offset, length))
            Fail(fileName, "is a damaged EPS file (its PostScript lies outside the file)");
        page.Offset = offset;
        page.Length = length;
    }
    const unsigned char* data = file.data() + page.Offset;
    if (page.Length < 2 || data[0] != '%' || data[1] != '!')
        Fail(fileName, "is not a PostScript file (no %! header)");
    double left = 0, bottom = 0, width = 612, height = 792;  // a Letter page when no box is given
    BoundingBox(data, page.Length, left, bottom, width, height);
    if (!(width > 0 && height > 0 && width < 1e9 && height < 1e9 && std::abs(left) < 1e9 &&
          std::abs(bottom) < 1e9))
        Fail(fileName, "is a damaged PostScript file (its bounding box is empty)");
    const uint64_t w = static_cast<uint64_t>(std::ceil(width));
    const uint64_t h = static_cast<uint64_t>(std::ceil(height));
    CheckDeclaredSize(fileName, w, h);
    // A file structured in pages ends with its end-of-file comment; one cut
    // short has lost it.
    const std::string text(reinterpret_cast<const char*>(data), page.Length);
    if ((HasComment(text, "%%EndProlog") || HasComment(text, "%%Page:")) &&
        !HasComment(text.substr(text.size() > 4096 ? text.size() - 4096 : 0), "%%EOF"))
        Fail(fileName, "is a damaged PostScript file (it ends early: no %%EOF)");
    page.Left = left;
    page.Bottom = bottom;
    page.Width = static_cast<uint32_t>(w);
    page.Height = static_cast<uint32_t>(h);
    return page;
}

TDecoded DecodePostScript(const std::string& fileName, const TBytes& data, const TRunContext& run)
{
    const TPostScriptPage page = CheckPostScript(fileName, data);
    const std::string gs = QStandardPaths::findExecutable("gs").toStdString();
    if (gs.empty())
        Fail(fileName, "cannot be read: Ghostscript (gs) is not installed");
    std::error_code error;
    const std::string program = std::filesystem::canonical(gs, error).string();

    // The program, in memory Ghostscript reads as its standard input.
    const int memfd = ::memfd_create("pictorel-postscript", MFD_CLOEXEC);
    if (memfd < 0)
        Fail(fileName, "cannot be read: no memory for Ghostscript's input");
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closer{memfd};
    const std::string input = WrappedProgram(page, data);
    for (size_t written = 0; written < input.size();) {
        const ssize_t n = ::write(memfd, input.data() + written, input.size() - written);
        if (n <= 0)
            Fail(fileName, "cannot be read: no memory for Ghostscript's input");
        written += size_t(n);
    }
    ::lseek(memfd, 0, SEEK_SET);

    const TPrivateFolder temp(fileName);
    TDecodeRequest request =
        MakeDecodeRequest(fileName, Extension(fileName), TDecoderLibrary::PostScript, run);
    request.PageWidth = page.Width;
    request.PageHeight = page.Height;
    request.Resolution = 72;
    if (!SetField(request.Ghostscript, program) || !SetField(request.TempFolder, temp.Path()))
        Fail(fileName, "cannot be read: Ghostscript's path is too long");
    // The first page: a PPM header (with Ghostscript's comment line) and
    // the page's pixels; anything after it is not read.
    const size_t pixels = size_t(page.Width) * page.Height * 3;
    const std::string output = RenderOutside(fileName, request, memfd, pixels + 512, run);
    const size_t header = PpmHeaderBytes(output);
    if (header == 0 || output.size() < header + pixels)
        Fail(fileName, "is a PostScript file Ghostscript cannot render");
    TDecoded out =
        DecodePnm(fileName, TBytes(output.begin(), output.begin() + long(header + pixels)));
    if (out.Width != int(page.Width) || out.Height != int(page.Height))
        Fail(fileName, "is a PostScript file Ghostscript rendered on a page of another size");
    out.Format = "EPS";
    out.BitDepth = 8;
    return out;
}

}  // namespace PictureFile::Detail
