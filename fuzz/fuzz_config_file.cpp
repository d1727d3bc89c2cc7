// "Pictorel.ini": any text reads as a count and five names; what was read,
// written as the window writes it, reads back the same.
#include "ConfigFile.h"
#include "FuzzTarget.h"

#include <string>

namespace {

int FuzzConfigFile(const uint8_t* Data, size_t Size)
{
    const std::string noRecentFile = "  ";
    const TConfigContent content =
        ParseConfigText(std::string(reinterpret_cast<const char*>(Data), Size), noRecentFile);
    std::string written = std::to_string(content.Count) + "\r\n";
    for (const std::string& file : content.Files) {
        FUZZ_CHECK(file.find('\n') == std::string::npos);
        written += file + "\r\n";
    }
    const TConfigContent again = ParseConfigText(written, noRecentFile);
    FUZZ_CHECK(again.Count == content.Count);
    FUZZ_CHECK(again.Files == content.Files);
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("config_file", FuzzConfigFile)
