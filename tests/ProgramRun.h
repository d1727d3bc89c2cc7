// Runs one of the built programs with a command line (given to the shell, so
// words are quoted there and VAR=value may come first) and collects what it
// says.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

struct TRun {
    int status;
    std::string output;  // standard output and standard error together
};

// Environment: "VAR=value ..." put before the program, or "".
inline TRun RunProgram(const std::string& Program, const std::string& Arguments,
                       const std::string& Environment = "")
{
    const std::string command = Environment + " '" + Program + "' " + Arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, ""};
    std::string output;
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
