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

// What a decoder may do beyond reading: execute one program (Ghostscript,
// which the PostScript decoder becomes) and write one private temporary
// folder (Ghostscript's, or ImageMagick's pixel cache on disk). Empty: none.
struct TAllowed {
    std::string Program;
    std::string TempFolder;
};

struct TApplied {
    int LandlockAbi = 0;  // 0: the kernel has no Landlock
};

// The Landlock ABI version the kernel offers, 0 without Landlock.
int LandlockAbi();

// Confines the calling process for good. The program of Allowed may be
// executed, and its temporary folder written (only where Landlock holds the
// writes to that folder; elsewhere no file can be opened for writing).
// Returns what held; throws std::runtime_error when the confinement could
// not be applied, and the caller must then not decode.
TApplied Confine(const TLimits& Limits, const TAllowed& Allowed);

// Confines the zygote, the process that forks one decoder per picture, as
// far as it can be while it still forks them: no core dumps, no new
// privileges, Landlock as for a decoder (read-only system folders, and
// TempBase, under which the decoders' private folders are made, writable),
// and a seccomp filter like a decoder's that also lets it make processes
// that become the reader's children (CLONE_PARENT), lead their own process
// group and set their death signal; no other processes, no sockets, no
// executing. Each child then confines itself fully (Confine) before it
// reads a byte.
TApplied ConfineZygote(const std::string& TempBase);

}  // namespace Confinement
