// The picture readers take file names: a fuzz input becomes a file in a
// folder of this process's own, in memory where /dev/shm exists.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// The folder, removed with its files when the process ends.
struct TFuzzFolder {
    std::string Path;
    TFuzzFolder()
    {
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                         ? std::filesystem::path("/dev/shm")
                                         : std::filesystem::temp_directory_path();
        // A new name of its own (mkdtemp): never a folder another process uses.
        Path = (base / "pictorel_fuzz_XXXXXX").string();
        if (!::mkdtemp(Path.data()))
            std::abort();
    }
    ~TFuzzFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
};

inline const std::string& FuzzFolder()
{
    static const TFuzzFolder folder;
    return folder.Path;
}

// Writes the bytes as FuzzFolder()/Name and returns the path.
inline std::string FuzzFile(const std::string& Name, const uint8_t* Data, size_t Size)
{
    const std::string path = FuzzFolder() + "/" + Name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    return path;
}
