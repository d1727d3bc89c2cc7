/*
 * Checks and packs the messages that cross the decoder boundary, and moves bytes and file
 * descriptors over a socket. A request is one fixed struct; an answer is a fixed header followed
 * by format, colour-space name, ICC profile and message text, in that order, with their lengths in
 * the header. The parsers take raw bytes and return nullopt unless their checks pass, so a caller
 * gets a whole value or none. The picture's planes are not part of the answer bytes, which only
 * announce their size. Nothing is kept between calls.
 */
#include "DecoderProtocol.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace PictureFile::Detail {

namespace {

// Searches only the N bytes of the array itself, so that a field which passes can be read as a C
// string without running past its end.
template <size_t N>
bool Terminated(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

// Text of printable ASCII only, as format and colour-space names are.
bool PlainName(const std::string& text)
{
    // Bytes above 0x7e fail whether char is signed (they are negative, so below 0x20) or not. An
    // empty text passes, so callers check the length themselves.
    for (const char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

}  // namespace

std::optional<TDecodeRequest> ParseDecodeRequest(const unsigned char* Data, size_t Size)
{
    if (Size != sizeof(TDecodeRequest))
        return std::nullopt;
    TDecodeRequest r;
    // Copied rather than cast, because Data need not be aligned for the struct.
    std::memcpy(&r, Data, sizeof r);
    // The enums come from raw bytes and may hold any number, so their ranges are checked as plain
    // integers.
    const uint32_t library = static_cast<uint32_t>(r.Library);
    const uint32_t policy = static_cast<uint32_t>(r.ColourPolicy);
    // Without a header the source fields have to be zero, so that leftover values cannot pass for
    // a checked structure.
    if (r.Magic != DecodeRequestMagic || r.Version != DecoderProtocolVersion ||
        r.Size != sizeof(TDecodeRequest) || library < 1 || library > 5 || policy > 1 ||
        r.MaxPixels == 0 || r.MaxPixels > uint64_t(1e13) || r.HasHeader > 1 || r.SourceDepth > 64 ||
        r.MemoryBytes < (64u << 20) || r.CpuSeconds == 0 || r.CpuSeconds > 86400 ||
        r.Threads == 0 || r.Threads > 1024 || r.ParentPid <= 0 || r.Reserved != 0 ||
        (!r.HasHeader && (r.SourceDepth || r.SourceWidth || r.SourceHeight)))
        return std::nullopt;
    if (!Terminated(r.Extension) || !Terminated(r.FileName) || !Terminated(r.Ghostscript) ||
        !Terminated(r.TempFolder))
        return std::nullopt;
    // The folder may be empty here, but otherwise has to be an absolute path; only PostScript may
    // name a Ghostscript program.
    if ((r.TempFolder[0] && r.TempFolder[0] != '/') ||
        (r.Library != TDecoderLibrary::PostScript && r.Ghostscript[0]))
        return std::nullopt;
    if (r.Library == TDecoderLibrary::PostScript) {
        // Testing the first character for '/' also refuses empty paths. The page is multiplied in
        // 64 bits: 100000 x 100000 is 10^10, which would wrap in 32.
        if (r.PageWidth == 0 || r.PageHeight == 0 || r.Resolution == 0 || r.Resolution > 7200 ||
            r.Ghostscript[0] != '/' || r.TempFolder[0] != '/' ||
            uint64_t(r.PageWidth) * r.PageHeight > r.MaxPixels)
            return std::nullopt;
    }
    return r;
}

// Needs only the header, so the whole length is known before the rest has arrived: a 3-byte format
// and a 4-byte colour space with no profile or message give sizeof h + 7.
std::optional<size_t> AnswerSize(const unsigned char* Data, size_t Size)
{
    TDecodeAnswerHeader h;
    if (Size < sizeof h)
        return std::nullopt;
    std::memcpy(&h, Data, sizeof h);
    // Each length is capped before the sum is formed, which bounds the size a header can announce.
    if (h.Magic != DecodeAnswerMagic || h.Version != DecoderProtocolVersion || h.Size != sizeof h ||
        h.Reserved != 0 || h.FormatBytes > MaxAnswerFormatBytes ||
        h.ColourSpaceBytes > MaxAnswerColourSpaceBytes || h.IccBytes > MaxAnswerIccBytes ||
        h.MessageBytes > MaxAnswerMessageBytes)
        return std::nullopt;
    return sizeof h + size_t(h.FormatBytes) + h.ColourSpaceBytes + h.IccBytes + h.MessageBytes;
}

std::optional<TDecodeAnswer> ParseDecodeAnswer(const unsigned char* Data, size_t Size,
                                               uint64_t MaxPixels)
{
    const std::optional<size_t> whole = AnswerSize(Data, Size);
    // Short answers and trailing bytes are both refused; the exact match keeps every step of "at"
    // below inside Data.
    if (!whole || *whole != Size)
        return std::nullopt;
    TDecodeAnswerHeader h;
    std::memcpy(&h, Data, sizeof h);
    const char* at = reinterpret_cast<const char*>(Data) + sizeof h;
    TDecodeAnswer a;
    a.Status = h.Status;
    std::string format(at, h.FormatBytes);
    at += h.FormatBytes;
    std::string colourSpace(at, h.ColourSpaceBytes);
    at += h.ColourSpaceBytes;
    a.Decoded.IccProfile.assign(at, at + h.IccBytes);
    at += h.IccBytes;
    a.Message.assign(at, h.MessageBytes);
    // An error has to carry a text and nothing of a picture; its orientation stays at 1, not 0.
    if (h.Status == TAnswerStatus::Error) {
        if (h.MessageBytes == 0 || h.FormatBytes || h.ColourSpaceBytes || h.IccBytes ||
            h.PlaneBytes || h.Width || h.Height || h.BitDepth || h.Orientation != 1 ||
            h.OrientationDone)
            return std::nullopt;
        return a;
    }
    if (h.Status != TAnswerStatus::Picture || h.MessageBytes != 0 || h.FormatBytes == 0 ||
        h.ColourSpaceBytes == 0 || !PlainName(format) || !PlainName(colourSpace))
        return std::nullopt;
    // Signs are checked before the casts, which would turn a negative side into a huge number. The
    // planes take exactly 6 bytes a pixel: 100 x 50 has to announce 30000.
    if (h.Width <= 0 || h.Height <= 0 || uint64_t(h.Width) * uint64_t(h.Height) > MaxPixels ||
        h.PlaneBytes != 3 * 2 * uint64_t(h.Width) * uint64_t(h.Height) || h.BitDepth < 1 ||
        h.BitDepth > 64 || h.Orientation < 1 || h.Orientation > 8 || h.OrientationDone > 1)
        return std::nullopt;
    a.Decoded.Format = std::move(format);
    a.Decoded.ColourSpace = std::move(colourSpace);
    a.Decoded.Width = h.Width;
    a.Decoded.Height = h.Height;
    a.Decoded.BitDepth = h.BitDepth;
    a.Decoded.Orientation = h.Orientation;
    a.Decoded.OrientationDone = h.OrientationDone != 0;
    a.PlaneBytes = h.PlaneBytes;
    return a;
}

std::string PictureAnswerBytes(const TDecoded& Decoded)
{
    TDecodeAnswerHeader h;
    h.Status = TAnswerStatus::Picture;
    h.Width = Decoded.Width;
    h.Height = Decoded.Height;
    h.BitDepth = Decoded.BitDepth;
    h.Orientation = Decoded.Orientation;
    h.OrientationDone = Decoded.OrientationDone ? 1 : 0;
    // Names are cut to the limits because AnswerSize refuses the whole answer over one length too
    // large.
    const std::string format = Decoded.Format.substr(0, MaxAnswerFormatBytes);
    const std::string colourSpace = Decoded.ColourSpace.substr(0, MaxAnswerColourSpaceBytes);
    // A profile cut short would be useless, so one over the limit is left out entirely and the
    // picture goes without it.
    const size_t icc =
        Decoded.IccProfile.size() <= MaxAnswerIccBytes ? Decoded.IccProfile.size() : 0;
    h.FormatBytes = static_cast<uint32_t>(format.size());
    h.ColourSpaceBytes = static_cast<uint32_t>(colourSpace.size());
    h.IccBytes = static_cast<uint32_t>(icc);
    h.PlaneBytes = 3 * 2 * uint64_t(Decoded.Width) * uint64_t(Decoded.Height);
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes += format;
    bytes += colourSpace;
    bytes.append(reinterpret_cast<const char*>(Decoded.IccProfile.data()), icc);
    return bytes;
}

// An empty message becomes "failed", since ParseDecodeAnswer refuses an error without text. Fields
// not set here keep the header's defaults, which have to meet its checks for errors.
std::string ErrorAnswerBytes(const std::string& Message)
{
    TDecodeAnswerHeader h;
    h.Status = TAnswerStatus::Error;
    const std::string message =
        Message.empty() ? std::string("failed") : Message.substr(0, MaxAnswerMessageBytes);
    h.MessageBytes = static_cast<uint32_t>(message.size());
    return std::string(reinterpret_cast<const char*>(&h), sizeof h) + message;
}

bool SendOnSocket(int Socket, const void* Data, size_t Size, int Fd)
{
    return SendOnSocket(Socket, Data, Size, Fd >= 0 ? std::vector<int>{Fd} : std::vector<int>());
}

// Loops until all bytes are sent, as a stream socket may take only part of them. The descriptors
// stay open here and remain the caller's; with a Size of 0 nothing is sent, descriptors included.
bool SendOnSocket(int Socket, const void* Data, size_t Size, const std::vector<int>& Fds)
{
    const char* bytes = static_cast<const char*>(Data);
    std::vector<char> space(CMSG_SPACE(Fds.size() * sizeof(int)));
    for (size_t sent = 0; sent < Size;) {
        iovec io{const_cast<char*>(bytes + sent), Size - sent};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        // Descriptors go with the first piece only; repeating them would give the receiver
        // duplicates.
        if (sent == 0 && !Fds.empty()) {
            message.msg_control = space.data();
            message.msg_controllen = space.size();
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(Fds.size() * sizeof(int));
            std::memcpy(CMSG_DATA(c), Fds.data(), Fds.size() * sizeof(int));
        }
        // MSG_NOSIGNAL makes a closed peer an ordinary failure instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = ::sendmsg(Socket, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Does one successful receive, which may bring fewer than Size bytes; 0 bytes means the peer has
// closed, a negative count an error. The descriptors in the result are open and the caller's to
// close.
TReceived ReceiveOnSocket(int Socket, void* Data, size_t Size, size_t MaxFds)
{
    // cmsghdr alignment for the control buffer: whole cmsghdr-sized units.
    std::vector<cmsghdr> control((CMSG_SPACE(MaxFds * sizeof(int)) + sizeof(cmsghdr) - 1) /
                                 sizeof(cmsghdr));
    TReceived received;
    for (;;) {
        iovec io{Data, Size};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size() * sizeof(cmsghdr);
        // Close-on-exec is set as the descriptors arrive, leaving no moment in which another
        // thread's exec could inherit them.
        received.Bytes = ::recvmsg(Socket, &message, MSG_CMSG_CLOEXEC);
        if (received.Bytes < 0 && errno == EINTR)
            continue;
        if (received.Bytes < 0)
            return received;
        // Passed on so that the caller can see truncation, such as MSG_CTRUNC when descriptors did
        // not fit.
        received.Flags = message.msg_flags;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
                received.Foreign = true;
                continue;
            }
            // Counted from the message, not from MaxFds, because rounding the buffer up can leave
            // room for more: with 16-byte headers, one descriptor needs 24 bytes and gets 32.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const size_t first = received.Fds.size();
            received.Fds.resize(first + count);
            std::memcpy(received.Fds.data() + first, CMSG_DATA(c), count * sizeof(int));
        }
        return received;
    }
}

}  // namespace PictureFile::Detail
