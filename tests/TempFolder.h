// Folders of a test's own under the temporary directory. Each is made with a
// new unique name (mkdtemp), so test programs running at the same time, even
// two runs of one program, never write into or remove each other's files.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

// Makes a new empty folder "<temporary directory>/<Prefix>_XXXXXX" (a '/' in
// Prefix, as in the names of parameterised tests, becomes '_') and returns
// its path. The caller removes it.
inline std::filesystem::path MakeTempFolder(std::string Prefix)
{
    for (char& c : Prefix)
        if (c == '/')
            c = '_';
    std::string pattern = (std::filesystem::temp_directory_path() / (Prefix + "_XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(),
                                "cannot make the folder " + pattern);
    return pattern;
}

// A folder made by MakeTempFolder, removed with everything in it at the end
// of its scope.
class TTempFolder {
public:
    explicit TTempFolder(const std::string& Prefix) : FPath(MakeTempFolder(Prefix)) {}
    ~TTempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(FPath, ignored);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};
