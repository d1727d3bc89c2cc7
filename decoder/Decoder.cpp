// The decoder: decodes one picture for the reader, shut in (pictorel-decode,
// decoder/main.cpp), and the zygote that forks decoders.
//
// The reader starts it, or has the zygote fork it, with a socket on
// descriptor 3 (files/DecoderProtocol.h), and sends the request there with
// the picture's open descriptor. It reads the request, makes sure it dies with the reader,
// initialises the libraries (their configuration and plug-ins are read now,
// while it still may), confines itself, and only then reads the picture, decodes it and answers:
// the picture's header, then its planes on the planes pipe, or one error
// message. For PostScript it
// becomes Ghostscript, confined the same way, writing the page on standard
// output.
//
// With --zygote PARENT TEMPBASE it is the zygote (files/DecoderProcess.h;
// pictorel-cli and the window fork theirs from themselves at their start,
// where they run RunZygote with the libraries they have loaded already):
// started once, ahead of need, it loads and initialises every library,
// confines itself as far as it can while still forking, and then, for
// every picture, forks a decoder that becomes the reader's child
// (CLONE_PARENT), leads a process group of its own and runs exactly as a
// started decoder does from its first step on. The zygote reads nothing but
// the reader's fork requests and never touches a picture.
//
// Exit status: 0 answered, 3 out of memory, 64 no well-formed request (or no
// planes pipe), 65
// the reader that started it is gone, 66 the confinement could not be
// applied, 67 the answer could not be sent; the zygote: 0 when the reader
// closes its socket, 68 when it cannot fork decoders here.
#include "Decoder.h"

#include "Confinement.h"
#include "DecoderProtocol.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
constexpr int ExitNoZygote = 68;

// The request, and the picture's descriptor that comes with it (-1 for
// PostScript, whose program arrives on standard input).
TDecodeRequest ReadRequest(int& pictureFd)
{
    std::vector<unsigned char> bytes(sizeof(TDecodeRequest));
    size_t got = 0;
    while (got < bytes.size()) {
        // One descriptor at the most, with one of the parts of the request.
        const TReceived part =
            ReceiveOnSocket(DecoderControlFd, bytes.data() + got, bytes.size() - got, 1);
        if (part.Bytes <= 0 || (part.Flags & MSG_CTRUNC) || part.Foreign || part.Fds.size() > 1 ||
            (!part.Fds.empty() && pictureFd >= 0))
            std::_Exit(ExitBadRequest);
        if (!part.Fds.empty())
            pictureFd = part.Fds[0];
        got += size_t(part.Bytes);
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
    // The answer is whole: the reader takes it once both are closed, without
    // waiting for this process to end.
    ::close(DecoderPlanesFd);
    ::close(DecoderControlFd);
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
            report +=
                std::string(what) +
                (refused ? ": refused (" + std::string(std::strerror(error)) + ")" : ": allowed") +
                "; ";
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
    const char* argv[] = {"gs",
                          "-q",
                          "-dSAFER",
                          "-dBATCH",
                          "-dNOPAUSE",
                          "-dNOPROMPT",
                          "-dFIXEDMEDIA",
                          "-dFIXEDRESOLUTION",
                          width.c_str(),
                          height.c_str(),
                          resolution.c_str(),
                          "-sDEVICE=ppmraw",
                          "-dTextAlphaBits=4",
                          "-dGraphicsAlphaBits=4",
                          "-sBandListStorage=memory",
                          "-sstdout=%stderr",
                          "-sOutputFile=-",
                          "-_",
                          nullptr};
    const char* envp[] = {temp.c_str(),         "TEMP=",    "TMP=", "HOME=/nonexistent",
                          "PATH=/usr/bin:/bin", "LC_ALL=C", nullptr};
    ::execve(request.Ghostscript, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
    AnswerError(std::string("\"") + request.FileName +
                "\": cannot be read: Ghostscript does not start (" + std::strerror(errno) + ")");
}

}  // namespace

namespace Decoder {

// Decodes the one picture of the request that comes on the control socket;
// the zygote's children begin here too, with their libraries initialised.
void DecodeOne()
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
    // The run's threads, but one for every 2 megapixels at most where the
    // size is known: a decoder starts its threads afresh, and for a small
    // picture starting them costs more than they save (the planes are the
    // same for every thread count).
    const uint64_t pixels = request.HasHeader ? request.SourceWidth * request.SourceHeight : 0;
    const int threads = static_cast<int>(
        pixels ? std::clamp<uint64_t>(pixels / 2000000 + 1, 1, request.Threads) : request.Threads);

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
        PrepareDecoderLibraries(request.Library, threads);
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
        const uint64_t fileBytes =
            request.TempFolder[0] && !postScript ? 10 * request.MaxPixels : (64u << 20);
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
        TRunContext run(threads);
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
    std::_Exit(ExitNotAnswered);
}

// ---- the zygote

// Forks a process whose parent is the zygote's parent. Its thread's id in
// the C library is the kernel's (CLONE_CHILD_SETTID at the address the C
// library gave the kernel for it, as fork does), so raise and the locks
// work in the child. -1 with errno where this cannot be done.
static pid_t ForkForTheReader(int* threadId)
{
    const unsigned long flags = CLONE_PARENT | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD;
#if defined(__x86_64__)
    return pid_t(::syscall(SYS_clone, flags, nullptr, nullptr, threadId, nullptr));
#elif defined(__aarch64__) || defined(__riscv)
    return pid_t(::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, threadId));
#else
    (void)threadId;
    (void)flags;
    errno = ENOSYS;
    return -1;
#endif
}

// Whether this process has one thread only (forking it keeps no lock held
// by another), from its status open on Fd.
static bool SingleThreaded(int fd)
{
    char text[4096];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* threads = std::strstr(text, "\nThreads:");
    return threads && std::strtol(threads + 10, nullptr, 10) == 1;
}

// Whether a message comes on Fd within Milliseconds.
static bool Pending(int fd, int milliseconds)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, milliseconds) > 0;
}

// The child's descriptors: standard input from nothing (the zygote's own),
// output and error on the messages pipe, the control socket on 3 and the
// planes pipe on 4, and no other (the zygote's socket closed).
static bool TakeDescriptors(int control, int planes, int messages)
{
    int moved[3];
    for (int i = 0; i < 3; ++i)
        moved[i] = ::fcntl(i == 0 ? control : i == 1 ? planes : messages, F_DUPFD, 10);
    if (moved[0] < 0 || moved[1] < 0 || moved[2] < 0)
        return false;
    if (::dup2(moved[2], 1) < 0 || ::dup2(moved[2], 2) < 0 ||
        ::dup2(moved[0], DecoderControlFd) < 0 || ::dup2(moved[1], DecoderPlanesFd) < 0)
        return false;
    return ::syscall(SYS_close_range, DecoderPlanesFd + 1, ~0u, 0) == 0;
}

void RunZygote(pid_t parent, const std::string& tempBase)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        std::_Exit(ExitOrphan);
    int* threadId = nullptr;
    if (::prctl(PR_GET_TID_ADDRESS, &threadId) != 0 || !threadId)
        std::_Exit(ExitNoZygote);
    mallopt(M_ARENA_MAX, 2);
    ::signal(SIGPIPE, SIG_IGN);
    const int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    // The library a picture needs is initialised before its decoder is
    // forked; Qt's (PNG, TIFF, GIF, WebP: most pictures) at once, the
    // others one by one whenever no picture has come for a tenth of a
    // second (a program that reads one picture and ends pays for none of
    // them). Once all are, the zygote confines itself; the decoders it
    // forked before confine themselves as all do, and until then it has
    // read nothing but the reader's fork requests.
    const TDecoderLibrary libraries[] = {TDecoderLibrary::Qt, TDecoderLibrary::Magick,
                                         TDecoderLibrary::Heif, TDecoderLibrary::Raw};
    bool ready[8] = {};
    auto prepare = [&](TDecoderLibrary library) {
        if (!ready[size_t(library)]) {
            PrepareDecoderLibraries(library, 1);
            ready[size_t(library)] = true;
        }
    };
    prepare(TDecoderLibrary::Qt);
    size_t next = 1;
    bool confined = false;
    for (;;) {
        if (!confined && !Pending(DecoderControlFd, 100)) {
            if (next < std::size(libraries)) {
                prepare(libraries[next++]);
                continue;
            }
            if (!SingleThreaded(status))
                std::_Exit(ExitNoZygote);
            try {
                Confinement::ConfineZygote(tempBase);
            } catch (const std::exception& e) {
                ::dprintf(2, "pictorel-decode: %s\n", e.what());
                std::_Exit(ExitNotConfined);
            }
            confined = true;
        }
        TForkRequest request;
        const TReceived received = ReceiveOnSocket(DecoderControlFd, &request, sizeof request, 3);
        if (received.Bytes <= 0)
            std::_Exit(0);  // the reader is done
        const std::vector<int>& fds = received.Fds;
        const bool wellFormed =
            received.Bytes == long(sizeof request) && request.Magic == ZygoteRequestMagic &&
            request.Library >= TDecoderLibrary::Qt && request.Library <= TDecoderLibrary::Heif &&
            !(received.Flags & (MSG_CTRUNC | MSG_TRUNC)) && !received.Foreign && fds.size() == 3;
        int32_t answer = -EINVAL;
        if (wellFormed)
            prepare(request.Library);
        if (wellFormed && !SingleThreaded(status)) {
            answer = -EAGAIN;
        } else if (wellFormed) {
            const pid_t child = ForkForTheReader(threadId);
            if (child == 0) {
                // The decoder: its own group and death signal, its
                // descriptors, and from there as any decoder.
                ::setpgid(0, 0);
                if (!TakeDescriptors(fds[0], fds[1], fds[2]))
                    std::_Exit(ExitBadRequest);
                DecodeOne();
            }
            answer = child > 0 ? int32_t(child) : -errno;
        }
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
        if (!SendOnSocket(DecoderControlFd, &answer, sizeof answer))
            std::_Exit(0);
    }
}

}  // namespace Decoder
