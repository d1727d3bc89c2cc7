// Runs one of the built programs with a command line (given to the shell, so
// words are quoted there and VAR=value may come first) and collects what it
// says.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <utility>

struct TRun {
    int status;
    std::string output;  // standard output and standard error together
};

// What the shell command Command writes on its standard output, read to its
// end; Status is how it ended, as pclose gives it (-1: it did not start).
inline std::string ShellOutput(const std::string& Command, int& Status)
{
    std::string output;
    FILE* pipe = popen(Command.c_str(), "r");
    if (!pipe) {
        Status = -1;
        return output;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    Status = pclose(pipe);
    return output;
}

inline std::string ShellOutput(const std::string& Command)
{
    int status = 0;
    return ShellOutput(Command, status);
}

// Environment: "VAR=value ..." put before the program, or "".
inline TRun RunProgram(const std::string& Program, const std::string& Arguments,
                       const std::string& Environment = "")
{
    int status = 0;
    std::string output =
        ShellOutput(Environment + " '" + Program + "' " + Arguments + " 2>&1", status);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::move(output)};
}
