// The messages between the reader and pictorel-decode: the first byte picks
// a request (even) or an answer (odd), the rest is the message. What is
// accepted keeps its promises: a request's strings end inside their fields
// and its PostScript page lies within its pixel limit; an answer's picture
// lies within the limit it was read against, its planes have exactly its
// size, and it is made again, byte for byte, from what was read.
#include "DecoderProtocol.h"
#include "FuzzTarget.h"

#include <cstring>

namespace {

using namespace PictureFile::Detail;

constexpr uint64_t FuzzMaxPixels = 1000000;

int FuzzDecoderProtocol(const uint8_t* Data, size_t Size)
{
    if (Size < 1)
        return 0;
    const unsigned char* message = Data + 1;
    const size_t size = Size - 1;
    if (Data[0] % 2 == 0) {
        const auto request = ParseDecodeRequest(message, size);
        if (!request)
            return 0;
        FUZZ_CHECK(size == sizeof(TDecodeRequest));
        FUZZ_CHECK(std::memchr(request->FileName, '\0', sizeof request->FileName));
        FUZZ_CHECK(std::memchr(request->Extension, '\0', sizeof request->Extension));
        FUZZ_CHECK(request->MaxPixels > 0 && request->Threads > 0 && request->CpuSeconds > 0);
        if (request->Library == TDecoderLibrary::PostScript)
            FUZZ_CHECK(uint64_t(request->PageWidth) * request->PageHeight <= request->MaxPixels);
        FUZZ_CHECK(std::memcmp(&*request, message, size) == 0);
        return 0;
    }
    // The size an answer's header announces is what the reader waits for
    // before it takes the planes: never less than a header, never past the
    // bounds, and exactly the bytes of every answer accepted.
    const auto announced = AnswerSize(message, size);
    if (announced)
        FUZZ_CHECK(*announced >= sizeof(TDecodeAnswerHeader) && *announced <= MaxAnswerBytes);
    const auto answer = ParseDecodeAnswer(message, size, FuzzMaxPixels);
    if (!answer)
        return 0;
    FUZZ_CHECK(announced && *announced == size);
    if (answer->Status == TAnswerStatus::Error) {
        FUZZ_CHECK(!answer->Message.empty());
        FUZZ_CHECK(ErrorAnswerBytes(answer->Message) ==
                   std::string(reinterpret_cast<const char*>(message), size));
        return 0;
    }
    const TDecoded& d = answer->Decoded;
    FUZZ_CHECK(d.Width > 0 && d.Height > 0 &&
               uint64_t(d.Width) * uint64_t(d.Height) <= FuzzMaxPixels);
    FUZZ_CHECK(answer->PlaneBytes == 6 * uint64_t(d.Width) * uint64_t(d.Height));
    FUZZ_CHECK(d.Orientation >= 1 && d.Orientation <= 8);
    FUZZ_CHECK(PictureAnswerBytes(d) == std::string(reinterpret_cast<const char*>(message), size));
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("decoder_protocol", FuzzDecoderProtocol)
