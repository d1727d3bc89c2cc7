// The text of "Pictorel.ini": the recent-file count on the first line, then
// the five most recent picture names, one per line, each line ended by CR LF.
#pragma once

#include <array>
#include <cstdint>
#include <string>

struct TConfigContent {
    int Count = 0;
    std::array<std::string, 5> Files;
};

// Reads the text as written; a bare LF ends a line too, lines missing at the
// end read as unused entries (NoRecentFile), a first line that is not an
// integer reads as a count of 0. Never fails.
TConfigContent ParseConfigText(const std::string& Text, const std::string& NoRecentFile);
