// A folder on a full disk, for the tests of what a save does when no space is
// left. Two ways to get one, each tested where it works:
// - Tmpfs: a small tmpfs mounted on the folder and filled up (needs the right
//   to mount, as root has);
// - Shim: an ordinary folder in which every write fails with ENOSPC through
//   the shim preloaded into the test programs (tests/support/FullDiskShim.cpp),
//   for this process and every program it starts.
// Write the files that must survive before calling Fill().
#pragma once

#include <dlfcn.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempFolder.h"

enum class TFullDiskKind { Tmpfs, Shim };

inline const char* FullDiskKindName(TFullDiskKind Kind)
{
    return Kind == TFullDiskKind::Tmpfs ? "Tmpfs" : "Shim";
}

class TFullDisk {
public:
    // Makes the folder; false with the reason in Why when this kind of full
    // disk cannot be had here.
    bool Prepare(TFullDiskKind Kind, const std::string& Tag, std::string& Why)
    {
        FKind = Kind;
        FFolder = MakeTempFolder("pictorel_full_disk_" + Tag);
        FFolder = std::filesystem::canonical(FFolder);
        if (Kind == TFullDiskKind::Shim) {
            if (!dlsym(RTLD_DEFAULT, "PictorelFullDiskShim")) {
                Why = "the full-disk shim is not preloaded (run the tests through ctest)";
                return false;
            }
            return true;
        }
        if (::mount("tmpfs", FFolder.c_str(), "tmpfs", 0, "size=256k,mode=0777") != 0) {
            Why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return false;
        }
        FMounted = true;
        return true;
    }

    const std::filesystem::path& Folder() const { return FFolder; }
    std::string Path(const std::string& Name) const { return (FFolder / Name).string(); }

    // From now on no write into the folder finds space.
    void Fill()
    {
        if (FKind == TFullDiskKind::Shim) {
            ::setenv("PICTOREL_FULL_DISK_DIR", FFolder.c_str(), 1);
            return;
        }
        std::ofstream filler(FFolder / "filler", std::ios::binary);
        const std::vector<char> block(4096, 'x');
        while (filler.write(block.data(), block.size()))
            filler.flush();
    }

    ~TFullDisk()
    {
        ::unsetenv("PICTOREL_FULL_DISK_DIR");
        if (FMounted)
            ::umount2(FFolder.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }

private:
    TFullDiskKind FKind = TFullDiskKind::Shim;
    std::filesystem::path FFolder;
    bool FMounted = false;
};

// Reads a whole file (for checking that one was left untouched).
inline std::string FileBytes(const std::string& Name)
{
    std::ifstream in(Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
