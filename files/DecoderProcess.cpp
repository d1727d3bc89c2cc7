#include "DecoderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

#ifndef PICTOREL_DECODER_BUILD_PATH
#define PICTOREL_DECODER_BUILD_PATH ""
#endif

namespace PictureFile::Detail {

namespace {

bool Executable(const std::string& path)
{
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

class TFd {
public:
    TFd() = default;
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { Reset(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& other) noexcept : FFd(other.FFd) { other.FFd = -1; }
    TFd& operator=(TFd&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.FFd, -1));
        return *this;
    }
    int Get() const { return FFd; }
    void Reset(int fd = -1)
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }

private:
    int FFd = -1;
};

// A descriptor above the five the decoder is given, so that setting those
// up never overwrites one still to be moved.
int HighCopy(int fd)
{
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

void SetNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "segmentation fault";
    case SIGBUS:
        return "bus error";
    case SIGILL:
        return "illegal instruction";
    case SIGFPE:
        return "arithmetic error";
    case SIGABRT:
        return "aborted";
    case SIGSYS:
        return "forbidden system call";
    default:
        return "signal " + std::to_string(signal);
    }
}

// What the decoder is called in messages: "the TIFF decoder".
std::string DecoderName(const std::string& ext, TDecoderLibrary library)
{
    if (library == TDecoderLibrary::PostScript)
        return "PostScript";
    if (library == TDecoderLibrary::Raw)
        return "camera raw";
    for (const TFileFormat& format : FileFormats())
        for (const std::string& e : format.Extensions)
            if (e == ext)
                return format.Name;
    return ext;
}

// How the decoder ended, as the decoder's exit status says.
constexpr int ExitOutOfMemory = 3;
constexpr int ExitNotConfined = 66;
constexpr int ExitNoZygote = 68;

// Whether this process has one thread only.
bool SingleThreaded()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::strtol(line.c_str() + 8, nullptr, 10) == 1;
    return false;
}

// The first line of what a decoder said, printable, without its program's
// name.
std::string FirstLine(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n')).substr(0, 200);
    const std::string prefix = "pictorel-decode: ";
    if (line.rfind(prefix, 0) == 0)
        line.erase(0, prefix.size());
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    return line;
}

struct TOutcome {
    int Status = 0;         // as waitpid gives it
    bool TimedOut = false;  // ended by us at the wall-clock limit
    double CpuSeconds = 0;
    std::string Control;  // bytes of the answer
    // A picture answer, taken as soon as its bytes were all there, with
    // the planes read into it from the planes pipe so far.
    std::optional<TDecodeAnswer> Answer;
    uint64_t PlanesGot = 0;
    uint16_t High = 0;     // every plane sample read, or-ed
    std::string Output;    // standard output, PostScript only
    std::string Messages;  // the start of standard error
};

constexpr size_t MessagesKept = 4096;

// Reads what fd has now into text, keeping at most cap bytes and throwing
// away the rest; false at its end (or on an error).
bool Drain(int fd, std::string& text, size_t cap, bool& overflow)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const size_t room = text.size() < cap ? cap - text.size() : 0;
            text.append(buffer, std::min(room, size_t(n)));
            if (size_t(n) > room)
                overflow = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// The control socket's bytes; a descriptor sent along makes it no answer.
bool DrainControl(int fd, TOutcome& outcome, bool& overflow)
{
    for (;;) {
        char buffer[65536];
        iovec io{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
                ::close(received);
                overflow = true;
            }
        }
        if (message.msg_flags & MSG_CTRUNC)
            overflow = true;
        if (n == 0)
            return false;
        if (outcome.Control.size() + size_t(n) > MaxAnswerBytes)
            overflow = true;
        else
            outcome.Control.append(buffer, size_t(n));
    }
}

// Once the whole answer has come: a picture answer allocates the planes
// the pipe's bytes go into. More bytes than the header announces, or an
// answer that is not well-formed, is no answer.
void TakeAnswer(TOutcome& outcome, uint64_t maxPixels, bool& overflow)
{
    if (outcome.Answer || overflow)
        return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(outcome.Control.data());
    const std::optional<size_t> whole = AnswerSize(bytes, outcome.Control.size());
    if (!whole || outcome.Control.size() < *whole)
        return;
    std::optional<TDecodeAnswer> answer = outcome.Control.size() == *whole
                                              ? ParseDecodeAnswer(bytes, *whole, maxPixels)
                                              : std::nullopt;
    if (!answer) {
        overflow = true;
        return;
    }
    if (answer->Status != TAnswerStatus::Picture)
        return;
    answer->Decoded.Planes.SetSizeForOverwrite(answer->Decoded.Height, answer->Decoded.Width);
    outcome.Answer = std::move(answer);
}

// Reads what the planes pipe has now straight into the answer's planes,
// checking each stretch while it is in the cache (samples beyond 12 bits
// are not a picture the decoder can have made); false at its end. A byte
// beyond the planes is no answer.
bool DrainPlanes(int fd, TOutcome& outcome, bool& overflow)
{
    char* to = reinterpret_cast<char*>(outcome.Answer->Decoded.Planes.Row(0, 0));
    const uint64_t total = outcome.Answer->PlaneBytes;
    for (;;) {
        char beyond;
        const uint64_t got = outcome.PlanesGot;
        const ssize_t n = got < total ? ::read(fd, to + got, static_cast<size_t>(total - got))
                                      : ::read(fd, &beyond, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (got == total) {
            overflow = true;
            return false;
        }
        outcome.PlanesGot += uint64_t(n);
        const uint16_t* samples = reinterpret_cast<const uint16_t*>(to) + got / 2;
        const uint16_t* end = reinterpret_cast<const uint16_t*>(to) + outcome.PlanesGot / 2;
        uint16_t high = 0;
        for (; samples < end; ++samples)
            high |= *samples;
        outcome.High |= high;
    }
}

// A started decoder: its process (the leader of its own group), the
// reader's ends of its socket and pipes, and a descriptor that becomes
// readable when it ends. Destroying it ends the group and reaps the process.
struct TChild {
    pid_t Pid = -1;
    bool Reaped = false;
    TFd Control, Messages, Output, Ended;
    TFd Planes;  // the planes pipe's read end (decoders of pictures)

    TChild() = default;
    TChild(TChild&& other) noexcept
        : Pid(std::exchange(other.Pid, -1)), Reaped(other.Reaped),
          Control(std::move(other.Control)), Messages(std::move(other.Messages)),
          Output(std::move(other.Output)), Ended(std::move(other.Ended)),
          Planes(std::move(other.Planes))
    {
    }
    TChild& operator=(TChild&& other) noexcept
    {
        End();
        Pid = std::exchange(other.Pid, -1);
        Reaped = other.Reaped;
        Control = std::move(other.Control);
        Messages = std::move(other.Messages);
        Output = std::move(other.Output);
        Ended = std::move(other.Ended);
        Planes = std::move(other.Planes);
        return *this;
    }
    ~TChild() { End(); }
    void End()
    {
        if (Pid > 0 && !Reaped) {
            Kill();
            while (::waitpid(Pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        Pid = -1;
    }
    // The decoder's group, and the decoder itself in any case.
    void Kill() const
    {
        ::kill(-Pid, SIGKILL);
        ::kill(Pid, SIGKILL);
    }
    bool Alive() const
    {
        siginfo_t info{};
        return Pid > 0 && ::waitid(P_PID, id_t(Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
};

// The decoder's ends of its socket and pipes; the reader's ends go into
// Child.
struct TDecoderEnds {
    TFd Control, Messages, Output, Planes;
};

// Makes the decoder's socket (descriptor 3), its messages pipe (standard
// error), and either a pipe for its standard output (Output: Ghostscript's
// page) or the planes pipe (descriptor 4).
TDecoderEnds MakeEnds(TChild& child, bool output)
{
    TDecoderEnds ends;
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        throw std::runtime_error(std::string("no socket for the decoder (") + std::strerror(errno) +
                                 ")");
    child.Control.Reset(sockets[0]);
    ends.Control.Reset(sockets[1]);
    int pipes[2];
    if (::pipe2(pipes, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the decoder");
    child.Messages.Reset(pipes[0]);
    ends.Messages.Reset(pipes[1]);
    if (::pipe2(pipes, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe for the decoder");
    if (output) {
        child.Output.Reset(pipes[0]);
        ends.Output.Reset(pipes[1]);
    } else {
        child.Planes.Reset(pipes[0]);
        ends.Planes.Reset(pipes[1]);
        // A megabyte in the pipe (the most it may hold unprivileged) takes
        // the planes over in a few hundred turns, not thousands; a smaller
        // pipe only takes more turns.
        ::fcntl(pipes[0], F_SETPIPE_SZ, 1 << 20);
    }
    return ends;
}

// This process's environment, for a decoder, with its heap's large blocks
// (the file's bytes, the libraries' pixel buffers) on transparent huge
// pages: a fresh process faults in every page it uses, and 2 MB at a time
// is several times faster.
std::vector<std::string> DecoderEnvironment()
{
    std::vector<std::string> variables;
    std::string tunables = "GLIBC_TUNABLES=glibc.malloc.hugetlb=1";
    for (char** v = environ; *v; ++v) {
        if (std::strncmp(*v, "GLIBC_TUNABLES=", 15) == 0)
            tunables = std::string(*v) + ":glibc.malloc.hugetlb=1";
        else
            variables.emplace_back(*v);
    }
    variables.push_back(tunables);
    return variables;
}

// Starts Program with Args, the environment Variables and the descriptors of Fds (the first three
// as standard input, output and error, then 3, 4, ...: each moved above them first, so that setting
// one up never overwrites one still to be moved), in a process group of its own (the terminal's
// Ctrl-C reaches us, and we end the whole group), every signal at its default and unblocked, and no
// other descriptor.
TChild StartProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<int>& fds, std::vector<std::string> variables)
{
    std::vector<TFd> high;
    high.reserve(fds.size());
    for (const int fd : fds)
        high.emplace_back(HighCopy(fd));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (size_t i = 0; i < high.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, high[i].Get(), int(i));
    posix_spawn_file_actions_addclosefrom_np(&actions, int(high.size()));
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    TChild child;
    const int spawned =
        ::posix_spawn(&child.Pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        child.Pid = -1;
        throw std::runtime_error(std::string("the decoder does not start (") +
                                 std::strerror(spawned) + ")");
    }
    child.Ended.Reset(static_cast<int>(::syscall(SYS_pidfd_open, child.Pid, 0)));
    return child;
}

// Starts the decoder program with its socket on descriptor 3, standard
// input from InputFd (or nothing), standard output on a pipe of its own
// when Output (Ghostscript's page), else the planes pipe on descriptor 4,
// and standard error on the messages pipe.
TChild Spawn(const std::string& program, int inputFd, bool output)
{
    TChild ends;
    TDecoderEnds given = MakeEnds(ends, output);
    TFd nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    std::vector<int> fds = {inputFd >= 0 ? inputFd : nothing.Get(),
                            output ? given.Output.Get() : given.Messages.Get(),
                            given.Messages.Get(), given.Control.Get()};
    if (!output)
        fds.push_back(given.Planes.Get());
    TChild child = StartProgram(program, {}, fds, DecoderEnvironment());
    child.Control = std::move(ends.Control);
    child.Messages = std::move(ends.Messages);
    child.Output = std::move(ends.Output);
    child.Planes = std::move(ends.Planes);
    return child;
}

// Where the decoders' private folders are made: $TMPDIR, or /tmp.
std::string TempBase()
{
    const char* base = std::getenv("TMPDIR");
    return base && *base == '/' ? base : "/tmp";
}

// The zygote: one process, with every library loaded and initialised, that
// forks a decoder for each picture in a fraction of a millisecond (a
// decoder started afresh spends 11 to 15 ms loading its libraries). Each
// forked decoder is this process's own child, confines itself fully and
// decodes one picture, exactly as one started afresh; the zygote itself
// never reads a picture. StartDecoders makes it: forked from this program
// at the start of its main (StartForked, the window and pictorel-cli), or
// the decoder program started with --zygote by a thread of the object's own
// that lives as long as the program (the zygote and its decoders die with
// the thread that started it, and the threads that read pictures may end at
// any time). A zygote that is gone (killed, or it could not confine itself)
// is started again, as the decoder program, for the next picture; until
// then, and where none was asked for, decoders are started afresh.
class TZygote {
public:
    ~TZygote()
    {
        {
            std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_all();
        if (FThread.joinable())
            FThread.join();
        // The program is ending: the zygote and the decoders still to be
        // reaped are killed, and not waited for (their memory's tear-down
        // would only delay the end; the system reaps them).
        if (FZygote.Pid > 0) {
            FZygote.Kill();
            FZygote.Reaped = true;
        }
        for (TChild& child : FReap) {
            child.Kill();
            child.Reaped = true;
        }
    }

    void Start(const std::string& program)
    {
        std::lock_guard lock(FMutex);
        FEnabled = true;
        Want(program);
    }

    // Whether the zygote is there and was forked from this program.
    bool Forked()
    {
        std::lock_guard lock(FMutex);
        return FForked && FZygote.Pid > 0;
    }

    // Forks the zygote from this process, which must have one thread only,
    // to run Main; false when it has more or the fork fails. (A zygote
    // started later, after this one is gone, is the decoder program.)
    bool StartForked(const std::string& program, void (*main)(pid_t, const std::string&))
    {
        std::lock_guard lock(FMutex);
        if (FZygote.Pid > 0 || FStarting || !SingleThreaded())
            return false;
        int sockets[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
            return false;
        TFd mine(sockets[0]), its(sockets[1]);
        TFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
        const std::string base = TempBase();
        const pid_t parent = ::getpid();
        const pid_t pid = ::fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // The zygote: a process group of its own, nothing of this
            // program's descriptors but its socket, signals at their
            // defaults.
            ::setpgid(0, 0);
            if (nothing.Get() < 0 || ::dup2(nothing.Get(), 0) < 0 || ::dup2(nothing.Get(), 1) < 0 ||
                ::dup2(nothing.Get(), 2) < 0 || ::dup2(its.Get(), DecoderControlFd) < 0 ||
                ::syscall(SYS_close_range, DecoderControlFd + 1, ~0u, 0) != 0)
                std::_Exit(ExitNoZygote);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signal = 1; signal < NSIG; ++signal)
                if (signal != SIGKILL && signal != SIGSTOP)
                    ::signal(signal, SIG_DFL);
            main(parent, base);
            std::_Exit(ExitNoZygote);
        }
        FEnabled = true;
        FForked = true;
        FProgram = program;
        FTempBase = base;
        FAnswered = false;
        FBroken = false;
        FZygote.Pid = pid;
        FZygote.Control = std::move(mine);
        FZygote.Ended.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        return true;
    }

    // A decoder forked for a picture that Library decodes, whose private
    // folder is TempFolder (or none), with its ends made; no child (Pid -1) when no zygote is
    // there to fork it.
    TChild Fork(const std::string& program, TDecoderLibrary library, const std::string& tempFolder,
                const TRunContext& run)
    {
        std::unique_lock lock(FMutex);
        if (!FEnabled || FStop)
            return TChild();
        if (program != FProgram || (FZygote.Pid > 0 && !FZygote.Alive()))
            FZygote = TChild();
        if (FZygote.Pid <= 0 && !FStarting && !FBroken)
            Want(program);
        FWake.wait(lock, [&] { return FStop || !FStarting; });
        if (FZygote.Pid <= 0 || (!tempFolder.empty() && tempFolder.rfind(FTempBase + "/", 0) != 0))
            return TChild();
        TChild child;
        TDecoderEnds ends = MakeEnds(child, false);
        TForkRequest request;
        request.Library = library;
        int32_t answer = 0;
        if (SendFork(request, {ends.Control.Get(), ends.Planes.Get(), ends.Messages.Get()}) &&
            ReceiveAnswer(answer, run) && answer > 0) {
            FAnswered = true;
            child.Pid = answer;
            child.Ended.Reset(static_cast<int>(::syscall(SYS_pidfd_open, child.Pid, 0)));
            return child;
        }
        // The zygote is gone or confused: a new one for the next picture,
        // unless it never forked any (it cannot work here).
        FZygote = TChild();
        FBroken = !FAnswered;
        if (run.Cancelled())
            throw TRunCancelled();
        return TChild();
    }

    // Ends and reaps a decoder that has given its whole answer, on the
    // zygote's thread, so that the reader does not wait for the decoder's
    // memory to be torn down.
    void Reap(TChild child)
    {
        std::lock_guard lock(FMutex);
        if (FStop)
            return;  // child ends here
        FReap.push_back(std::move(child));
        if (!FThread.joinable())
            FThread = std::thread(&TZygote::Starter, this);
        FWake.notify_all();
    }

    pid_t Pid()
    {
        std::lock_guard lock(FMutex);
        return FZygote.Pid;
    }

    // Ends the zygote, and every decoder it forked has been reaped.
    void End()
    {
        std::unique_lock lock(FMutex);
        FZygote = TChild();
        FEnabled = false;
        std::vector<TChild> done = std::move(FReap);
        FReap.clear();
        done.clear();
        FWake.wait(lock, [&] { return !FReaping; });
    }

private:
    // Asks the starter thread for a zygote of Program (FMutex held).
    void Want(const std::string& program)
    {
        if (FStarting || (FZygote.Pid > 0 && program == FProgram))
            return;
        if (program != FProgram)
            FBroken = false;
        FProgram = program;
        FAnswered = false;
        FForked = false;
        // Its environment and temporary folder are those of this moment,
        // as for a decoder started here and now.
        FEnvironment = DecoderEnvironment();
        FTempBase = TempBase();
        FStarting = true;
        if (!FThread.joinable())
            FThread = std::thread(&TZygote::Starter, this);
        FWake.notify_all();
    }

    bool SendFork(const TForkRequest& request, const std::vector<int>& fds)
    {
        return SendOnSocket(FZygote.Control.Get(), &request, sizeof request, fds);
    }

    // The zygote's answer; it comes at once from a zygote that is up, and
    // after its libraries have loaded from one just started. False when it
    // ends, or says nothing for 10 s, or for a second once the run is
    // cancelled (a decoder it forked is ended by the caller, who sees the
    // cancel).
    bool ReceiveAnswer(int32_t& answer, const TRunContext& run)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool cancelled = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!cancelled && run.Cancelled()) {
                cancelled = true;
                deadline =
                    std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
            }
            pollfd wait{FZygote.Control.Get(), POLLIN, 0};
            if (::poll(&wait, 1, 100) == 0)
                continue;
            const ssize_t n = ::recv(FZygote.Control.Get(), &answer, sizeof answer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            return n == sizeof answer;
        }
        return false;
    }

    void Starter()
    {
        std::unique_lock lock(FMutex);
        for (;;) {
            FWake.wait(lock, [&] { return FStop || FStarting || !FReap.empty(); });
            if (FStop) {
                FStarting = false;
                FWake.notify_all();
                return;
            }
            if (!FReap.empty()) {
                std::vector<TChild> done = std::move(FReap);
                FReap.clear();
                FReaping = true;
                lock.unlock();
                done.clear();  // each killed and reaped
                lock.lock();
                FReaping = false;
                FWake.notify_all();
                continue;
            }
            const std::string program = FProgram;
            const std::vector<std::string> environment = std::move(FEnvironment);
            const std::string base = FTempBase;
            lock.unlock();
            TChild zygote;
            try {
                int sockets[2];
                if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) == 0) {
                    TFd mine(sockets[0]), its(sockets[1]);
                    TFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
                    zygote = StartProgram(program, {"--zygote", std::to_string(::getpid()), base},
                                          {nothing.Get(), nothing.Get(), nothing.Get(), its.Get()},
                                          environment);
                    zygote.Control = std::move(mine);
                }
            } catch (const std::exception&) {
                // Decoders are started afresh.
            }
            lock.lock();
            FZygote = std::move(zygote);
            FStarting = false;
            FWake.notify_all();
        }
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    TChild FZygote;  // its socket in Control
    std::string FProgram, FTempBase;
    std::vector<std::string> FEnvironment;
    std::vector<TChild> FReap;  // decoders done, to be reaped
    bool FReaping = false;      // some being reaped now
    bool FEnabled = false, FStarting = false, FStop = false;
    bool FForked = false;    // forked from this program (else the decoder program)
    bool FAnswered = false;  // the zygote has forked a decoder
    bool FBroken = false;    // one ended before it forked any: none again
    std::thread FThread;
};

TZygote& Zygote()
{
    static TZygote zygote;
    return zygote;
}

// The zygote of large pictures, where the main one was forked from this
// program: the decoder program started with --zygote, whose heap puts its
// large blocks on transparent huge pages (the C library takes that setting
// only when a program starts, and this program started without it), which
// decodes a picture of many megapixels far faster than 4 KB pages do. It is
// started on the first such picture.
TZygote& LargeZygote()
{
    static TZygote zygote;
    return zygote;
}

// Pictures of at least 4 megapixels by their header, or files of 8 MB and
// more where no header was read (camera raw), are large.
bool LargePicture(const TDecodeRequest& request, int pictureFd)
{
    if (request.HasHeader && request.SourceWidth && request.SourceHeight)
        return request.SourceWidth * request.SourceHeight >= 4000000;
    struct stat info;
    return pictureFd >= 0 && ::fstat(pictureFd, &info) == 0 && info.st_size >= (8 << 20);
}

// Sends the request with the picture's descriptor; false when the decoder
// is gone.
bool SendRequest(int control, const TDecodeRequest& request, int pictureFd)
{
    return SendOnSocket(control, &request, sizeof request, pictureFd);
}

// Starts the decoder (or has the zygote fork one), sends the request, and
// collects everything it gives until it has ended. Cancel kills its process
// group and throws TRunCancelled; so does any exception on the way (the
// group is killed).
TOutcome RunDecoder(const std::string& fileName, TDecodeRequest request, int pictureFd, int inputFd,
                    size_t outputBytes, const TRunContext& run)
{
    const std::string program = DecoderProgram();
    if (program.empty())
        Fail(fileName, "cannot be read: the decoder program pictorel-decode is missing");
    // Only decoders of pictures are forked by the zygote; Ghostscript's has
    // its program on standard input and its page on a pipe.
    const bool plain = inputFd < 0 && outputBytes == 0;
    request.ParentPid = ::getpid();
    TChild child;
    if (plain) {
        TZygote* zygote = &Zygote();
        if (zygote->Forked() && LargePicture(request, pictureFd)) {
            zygote = &LargeZygote();
            zygote->Start(program);
        }
        child = zygote->Fork(program, request.Library, request.TempFolder, run);
    }
    if (child.Pid <= 0) {
        try {
            child = Spawn(program, inputFd, outputBytes > 0);
        } catch (const std::exception& e) {
            Fail(fileName, std::string("cannot be read: ") + e.what());
        }
    }
    // The request fits the socket's buffer, so sending does not wait for
    // the decoder; if it fails, the decoder's status says why.
    SendRequest(child.Control.Get(), request, pictureFd);
    const pid_t pid = child.Pid;
    TFd& control = child.Control;
    TFd& messages = child.Messages;
    TFd& output = child.Output;
    TFd& ended = child.Ended;
    TFd& planes = child.Planes;
    SetNonBlocking(control.Get());
    if (planes.Get() >= 0)
        SetNonBlocking(planes.Get());
    SetNonBlocking(messages.Get());
    if (output.Get() >= 0)
        SetNonBlocking(output.Get());

    TOutcome outcome;
    bool overflow = false, ignored = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(request.CpuSeconds);
    bool controlOpen = true, messagesOpen = true, outputOpen = output.Get() >= 0;
    bool planesOpen = planes.Get() >= 0;
    // The planes are read once a picture answer has come; until then the
    // decoder waits on the full pipe.
    auto takePlanes = [&] {
        if (planesOpen)
            TakeAnswer(outcome, request.MaxPixels, overflow);
        if (planesOpen && outcome.Answer && !overflow)
            planesOpen = DrainPlanes(planes.Get(), outcome, overflow);
    };
    for (;;) {
        pollfd fds[5];
        int count = 0;
        if (ended.Get() >= 0)
            fds[count++] = {ended.Get(), POLLIN, 0};
        if (controlOpen)
            fds[count++] = {control.Get(), POLLIN, 0};
        if (messagesOpen)
            fds[count++] = {messages.Get(), POLLIN, 0};
        if (outputOpen)
            fds[count++] = {output.Get(), POLLIN, 0};
        if (planesOpen && outcome.Answer)
            fds[count++] = {planes.Get(), POLLIN, 0};
        ::poll(count ? fds : nullptr, nfds_t(count), 100);
        if (controlOpen)
            controlOpen = DrainControl(control.Get(), outcome, overflow);
        takePlanes();
        if (messagesOpen)
            messagesOpen = Drain(messages.Get(), outcome.Messages, MessagesKept, ignored);
        if (outputOpen)
            outputOpen = Drain(output.Get(), outcome.Output, outputBytes, ignored);
        if (overflow)
            child.Kill();  // not an answer: no point in waiting for the rest
        // A decoder of pictures that has sent its whole answer and every
        // byte of its planes closes its socket and pipe before it ends: the
        // answer is complete and nothing can follow, so it is taken now, and
        // the decoder is reaped on the zygote's thread.
        if (plain && !overflow && !controlOpen && !planesOpen && outcome.Answer &&
            outcome.PlanesGot == outcome.Answer->PlaneBytes) {
            Zygote().Reap(std::move(child));
            return outcome;
        }
        rusage usage{};
        int status = 0;
        if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
            child.Reaped = true;
            outcome.Status = status;
            outcome.CpuSeconds =
                static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            // What it wrote before it ended is still in the pipes.
            if (controlOpen)
                DrainControl(control.Get(), outcome, overflow);
            takePlanes();
            if (messagesOpen)
                Drain(messages.Get(), outcome.Messages, MessagesKept, ignored);
            if (outputOpen)
                Drain(output.Get(), outcome.Output, outputBytes, ignored);
            break;
        }
        if (run.Cancelled()) {
            child.Kill();
            throw TRunCancelled();
        }
        if (std::chrono::steady_clock::now() > deadline) {
            child.Kill();
            outcome.TimedOut = true;
        }
    }
    if (overflow)
        outcome.Control.clear();
    return outcome;
}

// Throws the message for a decoder that did not end with an answer.
[[noreturn]] void FailStopped(const std::string& fileName, const std::string& name,
                              const TOutcome& outcome, const TDecodeRequest& request)
{
    std::string reason;
    const int status = outcome.Status;
    const std::string time = "out of time (limit " + std::to_string(request.CpuSeconds) + " s)";
    const std::string memory = "out of memory (limit " + ByteSize(request.MemoryBytes) + ")";
    // Out of time: our own deadline, the CPU limit's signal, or a kill once
    // the CPU time reached the limit.
    const bool outOfTime =
        outcome.TimedOut ||
        (WIFSIGNALED(status) &&
         (WTERMSIG(status) == SIGXCPU ||
          (WTERMSIG(status) == SIGKILL && outcome.CpuSeconds + 0.5 >= request.CpuSeconds)));
    if (outOfTime)
        reason = time;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == ExitOutOfMemory)
        reason = memory;
    else if (WIFEXITED(status) && WEXITSTATUS(status) == ExitNotConfined)
        reason = "it could not confine itself (" + FirstLine(outcome.Messages) + ")";
    else if (WIFEXITED(status))
        reason = WEXITSTATUS(status) == 0
                     ? "its answer was not well-formed"
                     : "it ended with status " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        reason = "it was killed";
    else if (WIFSIGNALED(status))
        reason = "it crashed (" + SignalName(WTERMSIG(status)) + ")";
    else
        reason = "it ended unexpectedly";
    Fail(fileName, "cannot be read: the " + name + " decoder stopped: " + reason);
}

}  // namespace

void StartDecoderZygote(void (*InThisProgram)(pid_t, const std::string&))
{
    const std::string program = DecoderProgram();
    if (program.empty())
        return;
    if (!InThisProgram || std::getenv("PICTOREL_DECODER") ||
        !Zygote().StartForked(program, InThisProgram))
        Zygote().Start(program);
}

void ForeseeDecode(const std::string& FileName)
{
    struct stat info;
    if (!Zygote().Forked() || ::stat(FileName.c_str(), &info) != 0 || info.st_size < (4 << 20))
        return;
    const std::string program = DecoderProgram();
    if (!program.empty())
        LargeZygote().Start(program);
}

pid_t DecoderZygotePid()
{
    return Zygote().Pid();
}

void EndDecoderZygote()
{
    Zygote().End();
    LargeZygote().End();
}

std::string DecoderProgram()
{
    if (const char* chosen = std::getenv("PICTOREL_DECODER"); chosen && *chosen)
        return Executable(chosen) ? chosen : std::string();
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path installed =
            self.parent_path() / ".." / "libexec" / "pictorel" / "pictorel-decode";
        if (Executable(installed.string()))
            return installed.lexically_normal().string();
    }
    const std::string built = PICTOREL_DECODER_BUILD_PATH;
    return Executable(built) ? built : std::string();
}

TPrivateFolder::TPrivateFolder(const std::string& FileName)
{
    std::string pattern = TempBase() + "/pictorel-decode-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        Fail(FileName, "cannot be read: no temporary folder for the decoder (" +
                           std::string(std::strerror(errno)) + ")");
    FPath = pattern;
}

TPrivateFolder::~TPrivateFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

uint64_t DecoderMemoryBytes(int threads)
{
    return (320ull << 20) + (16ull << 20) * uint64_t(std::max(threads, 1)) + 6 * MaxPixelCount();
}

unsigned DecoderSeconds()
{
    if (const char* text = std::getenv("PICTOREL_DECODER_SECONDS")) {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        if (end != text && *end == '\0' && seconds >= 1 && seconds <= 3600)
            return unsigned(seconds);
    }
    return 60;
}

TDecodeRequest MakeDecodeRequest(const std::string& FileName, const std::string& Ext,
                                 TDecoderLibrary Library, const TRunContext& Run)
{
    TDecodeRequest request;
    request.Library = Library;
    request.MaxPixels = MaxPixelCount();
    // The colour policy, a reader setting like the pixel limit, travels
    // here once the readers have one; until then colours are kept.
    request.ColourPolicy = TColourPolicy::Keep;
    request.Threads = static_cast<uint32_t>(std::clamp(Run.Threads(), 1, 1024));
    request.MemoryBytes = DecoderMemoryBytes(static_cast<int>(request.Threads));
    request.CpuSeconds = DecoderSeconds();
    // Never more than this process may have itself (a decoder cannot raise
    // its limits, and its messages name the limit that held).
    rlimit own{};
    if (::getrlimit(RLIMIT_AS, &own) == 0 && own.rlim_cur != RLIM_INFINITY)
        request.MemoryBytes =
            std::max<uint64_t>(std::min<uint64_t>(request.MemoryBytes, own.rlim_cur), 64u << 20);
    if (::getrlimit(RLIMIT_CPU, &own) == 0 && own.rlim_cur != RLIM_INFINITY)
        request.CpuSeconds =
            static_cast<uint32_t>(std::clamp<uint64_t>(own.rlim_cur, 1, request.CpuSeconds));
    SetField(request.Extension, Ext.substr(0, sizeof request.Extension - 1));
    // A name too long for the field is shortened: it only names the file
    // in the decoder's messages, which the reader puts right.
    SetField(request.FileName, FileName.substr(0, sizeof request.FileName - 1));
    return request;
}

TDecoded DecodeOutside(const std::string& FileName, int PictureFd, const std::string& Ext,
                       TDecoderLibrary Library, const TStructure* Header, const TRunContext& Run)
{
    TDecodeRequest request = MakeDecodeRequest(FileName, Ext, Library, Run);
    if (Header) {
        request.HasHeader = 1;
        request.SourceDepth = static_cast<uint32_t>(std::clamp(Header->Depth, 0, 64));
        request.SourceWidth = Header->Width;
        request.SourceHeight = Header->Height;
    }
    // ImageMagick puts a pixel cache beyond its memory limits on disk: in a
    // private folder, the one the decoder may write.
    std::optional<TPrivateFolder> temp;
    if (Library == TDecoderLibrary::Magick) {
        temp.emplace(FileName);
        if (!SetField(request.TempFolder, temp->Path()))
            Fail(FileName, "cannot be read: the temporary folder's path is too long");
    }
    const std::string name = DecoderName(Ext, Library);
    TOutcome outcome = RunDecoder(FileName, request, PictureFd, -1, 0, Run);
    if (outcome.TimedOut || !WIFEXITED(outcome.Status) || WEXITSTATUS(outcome.Status) != 0)
        FailStopped(FileName, name, outcome, request);
    std::optional<TDecodeAnswer> answer =
        ParseDecodeAnswer(reinterpret_cast<const unsigned char*>(outcome.Control.data()),
                          outcome.Control.size(), request.MaxPixels);
    if (!answer)
        FailStopped(FileName, name, outcome, request);
    if (answer->Status == TAnswerStatus::Error) {
        // The decoder's message names the file as the decoder was told it;
        // the reader names it in full.
        const std::string prefix = std::string("\"") + request.FileName + "\": ";
        std::string reason = answer->Message;
        if (reason.rfind(prefix, 0) == 0)
            reason.erase(0, prefix.size());
        Fail(FileName, reason);
    }
    // The planes came into the answer taken from the same bytes, every one
    // of them and not one more.
    if (!outcome.Answer || outcome.PlanesGot != outcome.Answer->PlaneBytes ||
        outcome.High > MaxSample)
        FailStopped(FileName, name, outcome, request);
    return std::move(outcome.Answer->Decoded);
}

std::string RenderOutside(const std::string& FileName, const TDecodeRequest& Request, int InputFd,
                          size_t OutputBytes, const TRunContext& Run)
{
    TOutcome outcome = RunDecoder(FileName, Request, -1, InputFd, OutputBytes, Run);
    if (outcome.TimedOut || WIFSIGNALED(outcome.Status) ||
        (WIFEXITED(outcome.Status) && (WEXITSTATUS(outcome.Status) == ExitOutOfMemory ||
                                       WEXITSTATUS(outcome.Status) == ExitNotConfined)))
        FailStopped(FileName, "PostScript", outcome, Request);
    // The decoder answers only when Ghostscript could not be started.
    if (const std::optional<TDecodeAnswer> answer =
            ParseDecodeAnswer(reinterpret_cast<const unsigned char*>(outcome.Control.data()),
                              outcome.Control.size(), Request.MaxPixels);
        answer && answer->Status == TAnswerStatus::Error)
        Fail(FileName, "cannot be read: the PostScript decoder could not start Ghostscript");
    if (WEXITSTATUS(outcome.Status) != 0 || outcome.Output.empty()) {
        std::string said = outcome.Messages.substr(0, 300);
        while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back())))
            said.pop_back();
        for (char& c : said)
            if (static_cast<unsigned char>(c) < 0x20)
                c = ' ';
        Fail(FileName, "is a PostScript file Ghostscript cannot render" +
                           (said.empty() ? std::string() : " (" + said + ")"));
    }
    return std::move(outcome.Output);
}

}  // namespace PictureFile::Detail
