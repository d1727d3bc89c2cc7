#include "Confinement.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Confinement {

namespace {

// Landlock's interface, spelled out here since the system's headers may be
// older than the kernel (the ABI grows: 2 file renames across folders, 3
// truncation, 4 TCP, 5 device ioctls, 6 abstract sockets and signals).
struct TRulesetAttr {
    uint64_t HandledAccessFs;
    uint64_t HandledAccessNet;
    uint64_t Scoped;
};

struct __attribute__((packed)) TPathBeneathAttr {
    uint64_t AllowedAccess;
    int32_t ParentFd;
};

constexpr uint32_t CreateRulesetVersion = 1u << 0;
constexpr int RulePathBeneath = 1;

constexpr uint64_t FsExecute = 1ull << 0;
constexpr uint64_t FsWriteFile = 1ull << 1;
constexpr uint64_t FsReadFile = 1ull << 2;
constexpr uint64_t FsReadDir = 1ull << 3;
constexpr uint64_t FsRemoveDir = 1ull << 4;
constexpr uint64_t FsRemoveFile = 1ull << 5;
constexpr uint64_t FsMakeDir = 1ull << 7;
constexpr uint64_t FsMakeReg = 1ull << 8;
constexpr uint64_t FsTruncate = 1ull << 14;
constexpr uint64_t NetBindTcp = 1ull << 0;
constexpr uint64_t NetConnectTcp = 1ull << 1;
constexpr uint64_t ScopeAbstractUnixSocket = 1ull << 0;
constexpr uint64_t ScopeSignal = 1ull << 1;

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

// Every file-system access the kernel's Landlock knows of.
uint64_t HandledFs(int abi)
{
    uint64_t all = (1ull << 13) - 1;  // ABI 1: execute .. make symbolic links
    if (abi >= 2)
        all |= 1ull << 13;  // refer
    if (abi >= 3)
        all |= FsTruncate;
    if (abi >= 5)
        all |= 1ull << 15;  // ioctl on devices
    return all;
}

// The folders the libraries read after they were initialised: their data,
// plug-ins, fonts and configuration. Nothing of the user's.
const char* const ReadableFolders[] = {
    "/usr",
    "/lib",
    "/lib64",
    "/lib32",
    "/etc",
    "/opt",
    "/var/lib/ghostscript",
    "/var/cache/fontconfig",
};

void AddPath(int ruleset, const std::string& path, uint64_t access, uint64_t handled)
{
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return;  // not on this system
    struct stat info;
    if (::fstat(fd, &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            access &= FsExecute | FsWriteFile | FsReadFile | FsTruncate;
        TPathBeneathAttr rule{access & handled, fd};
        if (::syscall(SYS_landlock_add_rule, ruleset, RulePathBeneath, &rule, 0) != 0) {
            const int error = errno;
            ::close(fd);
            throw std::runtime_error("Landlock refused the rule for " + path + " (" +
                                     std::strerror(error) + ")");
        }
    }
    ::close(fd);
}

int ApplyLandlock(const TAllowed& allowed)
{
    const int abi = LandlockAbi();
    if (abi <= 0)
        return 0;
    TRulesetAttr attr{HandledFs(abi), 0, 0};
    size_t size = sizeof(uint64_t);
    if (abi >= 4) {
        attr.HandledAccessNet = NetBindTcp | NetConnectTcp;
        size = 2 * sizeof(uint64_t);
    }
    if (abi >= 6) {
        attr.Scoped = ScopeAbstractUnixSocket | ScopeSignal;
        size = sizeof attr;
    }
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0));
    if (ruleset < 0)
        throw std::runtime_error(std::string("Landlock refused the ruleset (") +
                                 std::strerror(errno) + ")");
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closer{ruleset};
    for (const char* folder : ReadableFolders)
        AddPath(ruleset, folder, FsReadFile | FsReadDir, attr.HandledAccessFs);
    if (!allowed.Program.empty()) {
        AddPath(ruleset, allowed.Program, FsExecute | FsReadFile, attr.HandledAccessFs);
        // The dynamic loader is executed with it.
        for (const char* loader : {"/lib64/ld-linux-x86-64.so.2", "/lib/ld-linux-aarch64.so.1",
                                   "/lib/ld-linux-armhf.so.3", "/lib/ld-linux.so.2"})
            AddPath(ruleset, loader, FsExecute | FsReadFile, attr.HandledAccessFs);
    }
    if (!allowed.TempFolder.empty()) {
        AddPath(ruleset, allowed.TempFolder,
                FsReadFile | FsReadDir | FsWriteFile | FsMakeReg | FsMakeDir | FsRemoveFile |
                    FsRemoveDir | FsTruncate,
                attr.HandledAccessFs);
    }
    if (::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0)
        throw std::runtime_error(std::string("Landlock could not be applied (") +
                                 std::strerror(errno) + ")");
    return abi;
}

void Rule(scmp_filter_ctx filter, uint32_t action, int call)
{
    if (seccomp_rule_add(filter, action, call, 0) != 0)
        throw std::runtime_error("the system call filter could not be built");
}

void RuleIf(scmp_filter_ctx filter, uint32_t action, int call, scmp_arg_cmp condition)
{
    if (seccomp_rule_add(filter, action, call, 1, condition) != 0)
        throw std::runtime_error("the system call filter could not be built");
}

// What a filter lets through beyond the ordinary calls of a program.
struct TFilter {
    bool MayExecute = false;  // execve (the PostScript decoder becomes Ghostscript)
    bool MayWrite = false;    // open for writing, change files (Landlock keeps it to one folder)
    // The zygote's: it forks decoders that become the reader's children,
    // and each child narrows this filter with its own before it decodes.
    bool Zygote = false;
};

// Everything not named here is allowed: the decoders need the ordinary
// calls of a program (memory, threads, reading, memfd), and what could reach
// beyond the process is refused with an error the libraries can report.
void ApplySeccomp(const TFilter& allowed)
{
    std::unique_ptr<void, void (*)(scmp_filter_ctx)> filter(seccomp_init(SCMP_ACT_ALLOW),
                                                            seccomp_release);
    if (!filter)
        throw std::runtime_error("the system call filter could not be built");
    scmp_filter_ctx f = filter.get();
    const uint32_t denied = SCMP_ACT_ERRNO(EACCES);
    const uint32_t forbidden = SCMP_ACT_ERRNO(EPERM);
    // No network, no new sockets at all.
    Rule(f, denied, SCMP_SYS(socket));
    Rule(f, denied, SCMP_SYS(socketpair));
    // No new processes: threads only (clone3 is answered "not available",
    // so the C library falls back to clone, whose flags can be seen). The
    // zygote may also make processes that are the reader's children
    // (CLONE_PARENT), and no new namespaces.
    Rule(f, forbidden, SCMP_SYS(fork));
    Rule(f, forbidden, SCMP_SYS(vfork));
    Rule(f, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3));
    if (allowed.Zygote) {
        RuleIf(f, forbidden, SCMP_SYS(clone),
               SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD | CLONE_PARENT, 0));
        for (const unsigned long space : {CLONE_NEWNS, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET,
                                          CLONE_NEWIPC, CLONE_NEWUTS, CLONE_NEWCGROUP})
            RuleIf(f, forbidden, SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, space, space));
    } else {
        RuleIf(f, forbidden, SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0));
    }
    // It stays in its process group and keeps its death signal, so the
    // reader can always end it. (A child of the zygote still leads a group
    // of its own and sets its death signal before its filter comes.)
    Rule(f, forbidden, SCMP_SYS(setsid));
    if (allowed.Zygote) {
        RuleIf(f, forbidden, SCMP_SYS(setpgid), SCMP_A0(SCMP_CMP_NE, 0));
        RuleIf(f, forbidden, SCMP_SYS(setpgid), SCMP_A1(SCMP_CMP_NE, 0));
        if (seccomp_rule_add(f, forbidden, SCMP_SYS(prctl), 2,
                             SCMP_A0(SCMP_CMP_EQ, PR_SET_PDEATHSIG),
                             SCMP_A1(SCMP_CMP_NE, SIGKILL)) != 0)
            throw std::runtime_error("the system call filter could not be built");
    } else {
        Rule(f, forbidden, SCMP_SYS(setpgid));
        RuleIf(f, forbidden, SCMP_SYS(prctl), SCMP_A0(SCMP_CMP_EQ, PR_SET_PDEATHSIG));
    }
    // Signals to itself only (raise and abort), never to the reader or any
    // other process of the user's. (The zygote sends none; each of its
    // children names itself in its own filter.)
    if (!allowed.Zygote) {
        const scmp_datum_t self = scmp_datum_t(::getpid());
        RuleIf(f, forbidden, SCMP_SYS(kill), SCMP_A0(SCMP_CMP_NE, self));
        RuleIf(f, forbidden, SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_NE, self));
        RuleIf(f, forbidden, SCMP_SYS(rt_sigqueueinfo), SCMP_A0(SCMP_CMP_NE, self));
        RuleIf(f, forbidden, SCMP_SYS(rt_tgsigqueueinfo), SCMP_A0(SCMP_CMP_NE, self));
    }
    Rule(f, forbidden, SCMP_SYS(tkill));
    Rule(f, forbidden, SCMP_SYS(pidfd_send_signal));
    if (!allowed.MayExecute)
        Rule(f, forbidden, SCMP_SYS(execve));
    Rule(f, forbidden, SCMP_SYS(execveat));
    if (!allowed.MayWrite) {
        // Opening for writing, creating or truncating.
        for (const unsigned flag :
             {unsigned(O_WRONLY), unsigned(O_RDWR), unsigned(O_CREAT), unsigned(O_TRUNC)}) {
            RuleIf(f, denied, SCMP_SYS(open), SCMP_A1(SCMP_CMP_MASKED_EQ, flag, flag));
            RuleIf(f, denied, SCMP_SYS(openat), SCMP_A2(SCMP_CMP_MASKED_EQ, flag, flag));
        }
        Rule(f, denied, SCMP_SYS(creat));
        // Changes to the file system.
        for (const int call : {SCMP_SYS(unlink),      SCMP_SYS(unlinkat),  SCMP_SYS(rename),
                               SCMP_SYS(renameat),    SCMP_SYS(renameat2), SCMP_SYS(mkdir),
                               SCMP_SYS(mkdirat),     SCMP_SYS(rmdir),     SCMP_SYS(link),
                               SCMP_SYS(linkat),      SCMP_SYS(symlink),   SCMP_SYS(symlinkat),
                               SCMP_SYS(mknod),       SCMP_SYS(mknodat),   SCMP_SYS(chmod),
                               SCMP_SYS(fchmodat),    SCMP_SYS(chown),     SCMP_SYS(lchown),
                               SCMP_SYS(fchownat),    SCMP_SYS(truncate),  SCMP_SYS(utime),
                               SCMP_SYS(utimes),      SCMP_SYS(utimensat), SCMP_SYS(futimesat),
                               SCMP_SYS(setxattr),    SCMP_SYS(lsetxattr), SCMP_SYS(removexattr),
                               SCMP_SYS(lremovexattr)})
            Rule(f, denied, call);
    }
    // Whose flags or structures a filter cannot see.
    Rule(f, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2));
    Rule(f, denied, SCMP_SYS(open_by_handle_at));
    Rule(f, denied, SCMP_SYS(name_to_handle_at));
    // Other processes, the kernel's bigger levers, and the asynchronous
    // interface that runs calls past the filter.
    for (const int call : {SCMP_SYS(ptrace),
                           SCMP_SYS(process_vm_readv),
                           SCMP_SYS(process_vm_writev),
                           SCMP_SYS(pidfd_getfd),
                           SCMP_SYS(mount),
                           SCMP_SYS(umount2),
                           SCMP_SYS(pivot_root),
                           SCMP_SYS(chroot),
                           SCMP_SYS(unshare),
                           SCMP_SYS(setns),
                           SCMP_SYS(bpf),
                           SCMP_SYS(perf_event_open),
                           SCMP_SYS(userfaultfd),
                           SCMP_SYS(keyctl),
                           SCMP_SYS(add_key),
                           SCMP_SYS(request_key),
                           SCMP_SYS(io_uring_setup),
                           SCMP_SYS(io_uring_enter),
                           SCMP_SYS(io_uring_register),
                           SCMP_SYS(kexec_load),
                           SCMP_SYS(init_module),
                           SCMP_SYS(finit_module),
                           SCMP_SYS(delete_module),
                           SCMP_SYS(fanotify_init),
                           SCMP_SYS(swapon),
                           SCMP_SYS(swapoff),
                           SCMP_SYS(reboot),
                           SCMP_SYS(acct),
                           SCMP_SYS(quotactl),
                           SCMP_SYS(personality)})
        Rule(f, forbidden, call);
    if (seccomp_load(f) != 0)
        throw std::runtime_error("the system call filter could not be applied");
}

// Lowers a limit (never above what the process was given: it cannot raise
// its own hard limits).
void Limit(int resource, rlim_t soft, rlim_t hard)
{
    rlimit given{};
    if (::getrlimit(resource, &given) == 0 && given.rlim_max != RLIM_INFINITY) {
        soft = std::min(soft, given.rlim_max);
        hard = std::min(hard, given.rlim_max);
    }
    const rlimit limit{soft, hard};
    if (::setrlimit(resource, &limit) != 0)
        throw std::runtime_error(std::string("a resource limit could not be set (") +
                                 std::strerror(errno) + ")");
}

}  // namespace

int LandlockAbi()
{
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CreateRulesetVersion);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

TApplied Confine(const TLimits& Limits, const TAllowed& Allowed)
{
#if !defined(PICTOREL_ADDRESS_SANITIZER) && !defined(PICTOREL_THREAD_SANITIZER)
    // (The address and thread sanitizers reserve terabytes of shadow memory:
    // their builds go without this limit.)
    Limit(RLIMIT_AS, Limits.MemoryBytes, Limits.MemoryBytes);
#endif
    Limit(RLIMIT_CPU, Limits.CpuSeconds, Limits.CpuSeconds + 1);
    Limit(RLIMIT_FSIZE, Limits.FileBytes, Limits.FileBytes);
    Limit(RLIMIT_CORE, 0, 0);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        throw std::runtime_error("no new privileges could not be set");
    TApplied applied;
    applied.LandlockAbi = ApplyLandlock(Allowed);
    // The temporary folder may be written only where Landlock keeps the
    // writes there.
    ApplySeccomp(
        {!Allowed.Program.empty(), !Allowed.TempFolder.empty() && applied.LandlockAbi > 0});
    return applied;
}

TApplied ConfineZygote(const std::string& TempBase)
{
    Limit(RLIMIT_CORE, 0, 0);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        throw std::runtime_error("no new privileges could not be set");
    TApplied applied;
    applied.LandlockAbi = ApplyLandlock({std::string(), TempBase});
    TFilter filter;
    filter.MayWrite = !TempBase.empty() && applied.LandlockAbi > 0;
    filter.Zygote = true;
    ApplySeccomp(filter);
    return applied;
}

}  // namespace Confinement
