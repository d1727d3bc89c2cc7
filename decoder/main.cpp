// pictorel-decode: decodes one picture for the reader, shut in.
//
// The reader starts it with a socket on descriptor 3 (files/DecoderProtocol.h),
// often ahead of need, and sends the request there with the picture's open
// descriptor. It reads the request, makes sure it dies with the reader,
// initialises the libraries (their configuration and plug-ins are read now,
// while it still may), confines itself, and only then reads the picture, decodes it and answers:
// the picture's header, then its planes on the planes pipe, or one error
// message. For PostScript it
// becomes Ghostscript, confined the same way, writing the page on standard
// output.
//
// Exit status: 0 answered, 3 out of memory, 64 no well-formed request (or no
// planes pipe), 65
// the reader that started it is gone, 66 the confinement could not be
// applied, 67 the answer could not be sent.
#include "Confinement.h"
#include "DecoderProtocol.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace PictureFile::Detail;

namespace {

constexpr int ExitOutOfMemory = 3;
constexpr int ExitBadRequest = 64;
constexpr int ExitOrphan = 65;
constexpr int ExitNotConfined = 66;
constexpr int ExitNotAnswered = 67;


// The request, and the picture's descriptor that comes with it (-1 for
// PostScript, whose program arrives on standard input).
TDecodeRequest ReadRequest(int& pictureFd)
{
    std::vector<unsigned char> bytes(sizeof(TDecodeRequest));
    size_t got = 0;
    while (got < bytes.size()) {
        iovec io{bytes.data() + got, bytes.size() - got};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(DecoderControlFd, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || (message.msg_flags & MSG_CTRUNC))
            std::_Exit(ExitBadRequest);
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len == CMSG_LEN(sizeof(int)) && pictureFd < 0)
                std::memcpy(&pictureFd, CMSG_DATA(c), sizeof pictureFd);
            else
                std::_Exit(ExitBadRequest);
        got += size_t(n);
    }
    const std::optional<TDecodeRequest> request = ParseDecodeRequest(bytes.data(), bytes.size());
    if (!request || (pictureFd >= 0) == (request->Library == TDecoderLibrary::PostScript))
        std::_Exit(ExitBadRequest);
    return *request;
}

bool SendAll(const std::string& bytes)
{
    return SendOnSocket(DecoderControlFd, bytes.data(), bytes.size());
}

[[noreturn]] void AnswerError(const std::string& message)
{
    std::_Exit(SendAll(ErrorAnswerBytes(message)) ? 0 : ExitNotAnswered);
}

// The whole picture file.
TBytes ReadPicture(const std::string& fileName, int pictureFd)
{
    struct stat info;
    if (::fstat(pictureFd, &info) != 0 || !S_ISREG(info.st_mode))
        Fail(fileName, "cannot be read (the decoder was given no regular file)");
    if (uint64_t(info.st_size) > MaxFileBytes())
        Fail(fileName, "is larger than " + std::to_string(MaxFileBytes()) + " bytes");
    TBytes data(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::pread(pictureFd, data.data() + got, data.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail(fileName, std::string("cannot be read (") + std::strerror(errno) + ")");
        if (n == 0)
            break;
        got += size_t(n);
    }
    data.resize(got);
    return data;
}

// Sends the picture's header, then hands the planes' pages to the planes
// pipe: vmsplice copies nothing, the reader reads them straight into its
// own planes. The pages are not touched again (the decoder ends at once),
// so the pipe holds the bytes as decoded even after the decoder has gone.
[[noreturn]] void AnswerPicture(const TDecoded& decoded)
{
    if (!SendAll(PictureAnswerBytes(decoded)))
        std::_Exit(ExitNotAnswered);
    uint64_t total = 3 * 2 * uint64_t(decoded.Width) * uint64_t(decoded.Height);
    char* from = reinterpret_cast<char*>(const_cast<uint16_t*>(decoded.Planes.Row(0, 0)));
#ifdef PICTOREL_DECODER_TEST_MODES
    // Planes that do not keep the header's promise.
    if (const char* mode = std::getenv("PICTOREL_DECODER_TEST_MODE"); mode && *mode) {
        const std::string m = mode;
        if (m == "short planes")
            total -= 3;
        else if (m == "long planes")
            total += 1;  // the pages run on: the planes are within a larger block
        else if (m == "wide sample")
            reinterpret_cast<uint16_t*>(from)[total / 4] = 0x1000;
    }
#endif
    for (uint64_t at = 0; at < total;) {
        iovec io{from + at, static_cast<size_t>(std::min<uint64_t>(total - at, 1u << 30))};
        const ssize_t n = ::vmsplice(DecoderPlanesFd, &io, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOMEM)
            std::_Exit(ExitOutOfMemory);
        if (n <= 0)
            std::_Exit(ExitNotAnswered);  // the reader has gone, or has refused the answer
        at += uint64_t(n);
    }
    std::_Exit(0);
}

#ifdef PICTOREL_DECODER_TEST_MODES
// A build for the tests only: PICTOREL_DECODER_TEST_MODE makes the decoder
// misbehave once confined, as a hostile file might make a library do. The
// product's decoder has none of this.
void RunTestMode()
{
    const char* mode = std::getenv("PICTOREL_DECODER_TEST_MODE");
    if (!mode || !*mode)
        return;
    const std::string m = mode;
    if (m == "crash") {
        ::raise(SIGSEGV);
    } else if (m == "allocate") {
        std::vector<char*> blocks;
        for (;;) {
            char* block = new char[16u << 20];
            std::memset(block, 1, 16u << 20);
            blocks.push_back(block);
        }
    } else if (m == "loop") {
        volatile unsigned long spins = 0;
        for (;;)
            spins = spins + 1;
    } else if (m == "probe") {
        // What the confinement refuses, said in the error answer.
        const char* folder = std::getenv("PICTOREL_DECODER_TEST_FOLDER");
        std::string report;
        auto say = [&](const char* what, bool refused, int error) {
            report += std::string(what) + (refused ? ": refused (" + std::string(std::strerror(error)) + ")"
                                                   : ": allowed") + "; ";
        };
        const std::string target = std::string(folder ? folder : "/tmp") + "/written";
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        say("write", fd < 0, errno);
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        say("socket", fd < 0, errno);
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        say("local socket", fd < 0, errno);
        const pid_t child = ::fork();
        if (child == 0)
            std::_Exit(0);
        say("process", child < 0, errno);
        say("new process group", ::setpgid(0, 0) != 0, errno);
        say("death signal", ::prctl(PR_SET_PDEATHSIG, 0) != 0, errno);
        say("signal to the reader", ::kill(::getppid(), SIGCONT) != 0, errno);
        fd = ::open((std::string(folder ? folder : "/tmp") + "/secret").c_str(), O_RDONLY);
        say("read outside", fd < 0, errno);
        AnswerError(report);
    }
}
#endif

[[noreturn]] void BecomeGhostscript(const TDecodeRequest& request)
{
    const std::string width = "-dDEVICEWIDTHPOINTS=" + std::to_string(request.PageWidth);
    const std::string height = "-dDEVICEHEIGHTPOINTS=" + std::to_string(request.PageHeight);
    const std::string resolution = "-r" + std::to_string(request.Resolution);
    const std::string temp = std::string("TMPDIR=") + request.TempFolder;
    // The page is fixed (size and resolution), so nothing the program does
    // makes it larger than the limit the reader checked.
    const char* argv[] = {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT",
                          "-dFIXEDMEDIA", "-dFIXEDRESOLUTION", width.c_str(), height.c_str(),
                          resolution.c_str(), "-sDEVICE=ppmraw", "-dTextAlphaBits=4",
                          "-dGraphicsAlphaBits=4", "-sBandListStorage=memory",
                          "-sstdout=%stderr", "-sOutputFile=-", "-_", nullptr};
    const char* envp[] = {temp.c_str(), "TEMP=", "TMP=", "HOME=/nonexistent", "PATH=/usr/bin:/bin",
                          "LC_ALL=C", nullptr};
    ::execve(request.Ghostscript, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    AnswerError(std::string("\"") + request.FileName +
                "\": cannot be read: Ghostscript does not start (" + std::strerror(errno) + ")");
}

}  // namespace

#if defined(PICTOREL_ADDRESS_SANITIZER)
// Under the address sanitizer a decoder that crashes still dies of its
// signal, as the reader expects of one, and its early exits check no leaks.
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0";
}
#endif

int main()
{
    // 1. The request and its limits.
    int pictureFd = -1;
    const TDecodeRequest request = ReadRequest(pictureFd);

    // 2. Die with the reader: if it is gone already, so is the point.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != request.ParentPid)
        std::_Exit(ExitOrphan);

    const std::string fileName = request.FileName;
    const bool postScript = request.Library == TDecoderLibrary::PostScript;

    // 3. The libraries, with the reader's settings, initialised while their
    // configuration can still be read.
    mallopt(M_ARENA_MAX, 2);  // each arena reserves address space
    PictureFile::SetMaxMegapixels(double(request.MaxPixels) / 1e6);
    // A reader that stops reading the planes ends the decoder's answer, not
    // the decoder by a signal.
    ::signal(SIGPIPE, SIG_IGN);
    if (!postScript) {
        // ImageMagick keeps a pixel cache too large for its memory limits on
        // disk: in the decoder's private folder, the only one it may write.
        if (request.TempFolder[0])
            ::setenv("MAGICK_TEMPORARY_PATH", request.TempFolder, 1);
        PrepareDecoderLibraries(request.Library, static_cast<int>(request.Threads));
        // The planes pipe: the reader's, and nothing else.
        struct stat planes;
        if (::fstat(DecoderPlanesFd, &planes) != 0 || !S_ISFIFO(planes.st_mode))
            std::_Exit(ExitBadRequest);
    }

    // 4. Confinement, before a byte of the picture is read.
    try {
        // The files the decoder writes, in its private folder alone:
        // ImageMagick's pixel cache (10 bytes a pixel at most) or
        // Ghostscript's temporary files. Other decoders write none (their
        // planes go through a pipe, which no file limit counts).
        const uint64_t fileBytes = request.TempFolder[0] && !postScript ? 10 * request.MaxPixels
                                                                         : (64u << 20);
        const Confinement::TLimits limits{request.MemoryBytes, request.CpuSeconds, fileBytes};
        Confinement::Confine(limits, {request.Ghostscript, request.TempFolder});
    } catch (const std::exception& e) {
        ::dprintf(2, "pictorel-decode: %s\n", e.what());
        std::_Exit(ExitNotConfined);
    }
    if (postScript)
        BecomeGhostscript(request);

    // 5. Decode and answer.
    try {
#ifdef PICTOREL_DECODER_TEST_MODES
        RunTestMode();
#endif
        TRunContext run(static_cast<int>(request.Threads));
        const TBytes data = ReadPicture(fileName, pictureFd);
        const TStructure header{static_cast<int>(request.SourceDepth), request.SourceWidth,
                                request.SourceHeight};
        const TDecoded decoded = DecodeInDecoder(fileName, data, request.Extension, request.Library,
                                                 request.HasHeader ? &header : nullptr, run);
        AnswerPicture(decoded);
    } catch (const std::bad_alloc&) {
        std::_Exit(ExitOutOfMemory);
    } catch (const EPictureError& e) {
        AnswerError(e.what());
    } catch (const std::exception& e) {
        AnswerError("\"" + fileName + "\": cannot be read (" + e.what() + ")");
    }
}
