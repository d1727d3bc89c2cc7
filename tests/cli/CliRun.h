// Runs the built pictorel-cli with a command line and collects what it says.
#pragma once

#include "ProgramRun.h"

#include <string>

inline TRun RunCli(const std::string& arguments)
{
    return RunProgram(PICTOREL_CLI, arguments);
}
