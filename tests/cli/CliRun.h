// Runs the built pictorel-cli with a command line and collects what it says.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

struct TRun {
    int status;
    std::string output;  // standard output and standard error together
};

inline TRun RunCli(const std::string& arguments)
{
    const std::string command = std::string("'") + PICTOREL_CLI + "' " + arguments + " 2>&1";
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
