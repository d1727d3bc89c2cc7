// How pictorel-decode shuts itself in before it reads a byte of a picture:
// resource limits, no new privileges, Landlock (read-only access to the
// system's folders, no writes anywhere) where the kernel has it, and a
// seccomp filter that refuses sockets, new processes and opening files for
// writing on every kernel.
#pragma once

#include <cstdint>
#include <string>

namespace Confinement {

struct TLimits {
    uint64_t MemoryBytes = 0;  // address space
    unsigned CpuSeconds = 0;   // CPU time: SIGXCPU, a second later SIGKILL
    uint64_t FileBytes = 0;    // the largest file it may write
};

// For Ghostscript: the program the decoder becomes (the one program it may
// execute) and its private temporary folder (the one folder it may write).
struct TGhostscript {
    std::string Program;
    std::string TempFolder;
};

struct TApplied {
    int LandlockAbi = 0;  // 0: the kernel has no Landlock
};

// The Landlock ABI version the kernel offers, 0 without Landlock.
int LandlockAbi();

// Confines the calling process for good. Ghostscript, when given, may be
// executed and may write its temporary folder (the latter only where
// Landlock holds it to that folder). Returns what held; throws
// std::runtime_error when the confinement could not be applied, and the
// caller must then not decode.
TApplied Confine(const TLimits& Limits, const TGhostscript* Ghostscript);

}  // namespace Confinement
