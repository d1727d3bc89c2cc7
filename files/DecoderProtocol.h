// The messages between the reader and its decoder program, pictorel-decode.
//
// The reader opens the picture, starts the decoder (or takes one started
// ahead) and sends one request with the picture's open descriptor attached: a fixed-layout block
// holding every reader setting (pixel limit, colour policy), the decoder's own limits and what to
// decode. The decoder answers once, on the same socket: a fixed-layout header, then the format's
// name, the colour space, the ICC profile and an error message, each of the length the header
// gives. With a picture its three 12-bit planes (red, green, blue, rows top down) follow as one
// block of exactly the header's PlaneBytes on the planes pipe: the decoder hands its own pages to
// the pipe (vmsplice, no copy on its side) and the reader reads them straight into the planes it
// allocated for the answer it has checked.
//
// Both ends are the same build, so the blocks are sent as the bytes of the
// structures; each carries a magic number, a version and its own size, and
// every field is checked on arrival. Anything else is refused: the reader
// then says that the decoder stopped.
#pragma once

#include "PictureBackends.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace PictureFile::Detail {

constexpr uint32_t DecodeRequestMagic = 0x51444350;  // "PCDQ"
constexpr uint32_t DecodeAnswerMagic = 0x41444350;   // "PCDA"
constexpr uint32_t DecoderProtocolVersion = 2;

// The socket of the request and the answer, open when the decoder starts
// (besides standard input, output and error).
constexpr int DecoderControlFd = 3;
// The write end of the planes pipe, open in decoders of pictures (not in
// Ghostscript's).
constexpr int DecoderPlanesFd = 4;

// The zygote, pictorel-decode --zygote PARENT TEMPBASE, started ahead of
// need: its socket on descriptor 3 (a SOCK_SEQPACKET socket) takes one
// TForkRequest (below) per picture with three descriptors attached, the new
// decoder's control socket, the write end of its planes pipe and that of
// its messages pipe (standard output and error). It forks a decoder that is
// the reader's own child and answers with one int32_t: the decoder's
// process id, or minus the error number when it could not fork. The
// decoder then takes the request on its control socket as a started one
// does.
constexpr uint32_t ZygoteRequestMagic = 0x5a444350;  // "PCDZ"

// Which library decodes.
enum class TDecoderLibrary : uint32_t {
    Qt = 1,          // Qt's image plug-ins (ImageMagick for deeper PNG/TIFF and TGA)
    Magick = 2,      // ImageMagick
    Raw = 3,         // LibRaw
    Heif = 4,        // libheif
    PostScript = 5,  // Ghostscript, which the decoder becomes once confined
};

// A fork request: the library the decoder will use (its initialisation is
// done in the zygote first, once), never PostScript.
struct TForkRequest {
    uint32_t Magic = ZygoteRequestMagic;
    TDecoderLibrary Library = TDecoderLibrary::Qt;
};

// What the reader does with a picture's colours: keep them as stored, or
// turn them into sRGB.
enum class TColourPolicy : uint32_t { Keep = 0, Srgb = 1 };

struct TDecodeRequest {
    uint32_t Magic = DecodeRequestMagic;
    uint32_t Version = DecoderProtocolVersion;
    uint32_t Size = sizeof(TDecodeRequest);
    TDecoderLibrary Library = TDecoderLibrary::Qt;
    // The reader settings.
    uint64_t MaxPixels = 0;
    TColourPolicy ColourPolicy = TColourPolicy::Keep;
    // What the reader's structure check read from the header (HasHeader 1):
    // bits per sample and size (0 where it leaves them to the library).
    uint32_t HasHeader = 0;
    // The decoder's own limits.
    uint64_t MemoryBytes = 0;  // address space
    uint32_t CpuSeconds = 0;
    uint32_t Threads = 1;
    // The process that started the decoder; the decoder ends when its parent
    // is another one.
    int32_t ParentPid = 0;
    uint32_t Reserved = 0;
    // PostScript: the page in points, fixed before rendering, and the
    // resolution it is rendered at.
    uint32_t PageWidth = 0;
    uint32_t PageHeight = 0;
    uint32_t Resolution = 0;
    uint32_t SourceDepth = 0;
    uint64_t SourceWidth = 0;
    uint64_t SourceHeight = 0;
    // NUL-terminated strings.
    char Extension[16] = {};
    char FileName[4096] = {};     // for messages only
    char Ghostscript[1024] = {};  // PostScript: the Ghostscript program
    // A private, empty temporary folder, the one place the decoder may write
    // (Ghostscript's temporary files, ImageMagick's pixel cache); or empty.
    char TempFolder[1024] = {};
};

// The layout is the protocol: no padding, the same on both ends.
static_assert(sizeof(TDecodeRequest) == 6248);

enum class TAnswerStatus : uint32_t { Picture = 1, Error = 2 };

struct TDecodeAnswerHeader {
    uint32_t Magic = DecodeAnswerMagic;
    uint32_t Version = DecoderProtocolVersion;
    uint32_t Size = sizeof(TDecodeAnswerHeader);
    TAnswerStatus Status = TAnswerStatus::Error;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t BitDepth = 0;
    int32_t Orientation = 1;
    uint32_t OrientationDone = 0;
    uint32_t FormatBytes = 0;
    uint32_t ColourSpaceBytes = 0;
    uint32_t IccBytes = 0;
    uint32_t MessageBytes = 0;
    uint32_t Reserved = 0;
    uint64_t PlaneBytes = 0;  // 3 x Width x Height x 2 with a picture, else 0
};

static_assert(sizeof(TDecodeAnswerHeader) == 64);

// The most bytes each part of an answer may have.
constexpr uint32_t MaxAnswerFormatBytes = 64;
constexpr uint32_t MaxAnswerColourSpaceBytes = 32;
constexpr uint32_t MaxAnswerIccBytes = 32u << 20;
constexpr uint32_t MaxAnswerMessageBytes = 8192;
constexpr size_t MaxAnswerBytes = sizeof(TDecodeAnswerHeader) + MaxAnswerFormatBytes +
                                  MaxAnswerColourSpaceBytes + MaxAnswerIccBytes +
                                  MaxAnswerMessageBytes;

// A request as received, or nothing when it is not a well-formed request of
// this version (wrong size, magic or version, a value out of range, a string
// without its end).
std::optional<TDecodeRequest> ParseDecodeRequest(const unsigned char* Data, size_t Size);

// The length of the whole answer whose start is Data, once its header has
// arrived and its sizes are within bounds; nothing before that or for a
// header that is not one of this version.
std::optional<size_t> AnswerSize(const unsigned char* Data, size_t Size);

// An answer as received. Picture answers carry Decoded's Format, BitDepth,
// Orientation, OrientationDone, Width, Height, ColourSpace and IccProfile
// (no planes yet: they follow on the planes pipe); error answers the message.
struct TDecodeAnswer {
    TAnswerStatus Status = TAnswerStatus::Error;
    TDecoded Decoded;
    uint64_t PlaneBytes = 0;
    std::string Message;
};

// Nothing when Data is not exactly one well-formed answer of this version
// whose picture lies within MaxPixels.
std::optional<TDecodeAnswer> ParseDecodeAnswer(const unsigned char* Data, size_t Size,
                                               uint64_t MaxPixels);

// The bytes of a picture answer for Decoded (its planes not included), or of
// an error answer with Message.
std::string PictureAnswerBytes(const TDecoded& Decoded);
std::string ErrorAnswerBytes(const std::string& Message);

// Sends Size bytes of Data on the stream socket Socket, passing the
// descriptor Fd with the first of them when Fd is not negative; false when
// the other end is gone.
bool SendOnSocket(int Socket, const void* Data, size_t Size, int Fd = -1);
// The same with the descriptors Fds passed with the first byte.
bool SendOnSocket(int Socket, const void* Data, size_t Size, const std::vector<int>& Fds);

// What one ReceiveOnSocket call read.
struct TReceived {
    long Bytes = 0;        // what recvmsg returned: 0 at the end, negative on error
    int Flags = 0;         // the message's flags (MSG_TRUNC, MSG_CTRUNC)
    std::vector<int> Fds;  // every descriptor passed with it, close-on-exec
    bool Foreign = false;  // a control message other than descriptors came too
};

// One recvmsg of at most Size bytes into Data on Socket (again after a
// signal), with room for MaxFds descriptors passed with them; more than
// that truncates the control data (MSG_CTRUNC in Flags).
TReceived ReceiveOnSocket(int Socket, void* Data, size_t Size, size_t MaxFds);

// Copies Text into a NUL-terminated field of N bytes; false when it does not
// fit or holds a NUL.
template <size_t N>
bool SetField(char (&Field)[N], const std::string& Text)
{
    if (Text.size() >= N || Text.find('\0') != std::string::npos)
        return false;
    Text.copy(Field, Text.size());
    Field[Text.size()] = '\0';
    return true;
}

}  // namespace PictureFile::Detail
