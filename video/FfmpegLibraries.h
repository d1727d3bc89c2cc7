// FFmpeg's libraries, loaded when the program first calls one of their
// functions rather than linked: linked, the dynamic loader maps and relocates
// them and the 160-odd libraries they bring before main, about 45 ms of every
// command, picture commands included, though only video files need them.
// FfmpegLibraries.cpp defines every FFmpeg function the program calls, each
// forwarding to the loaded library's own, so VideoFile.cpp calls them as if
// linked. A function newly called there needs one line in its table.
#pragma once

#include <string>
#include <vector>

// The libraries' file names (sonames from the major versions of the headers
// the program is built with), in the order they are loaded: libavutil.so.57,
// libswresample.so.4, libswscale.so.6, libavcodec.so.59, libavformat.so.59,
// libavfilter.so.8 on Debian 12.
std::vector<std::string> FfmpegLibraryNames();

// Loads the libraries and looks up every function used, once for the process
// (thread-safe). Throws EVideoFileError naming the library that cannot be
// loaded or lacks a function, on this call and every later one. Every
// forwarding function calls it first, except those that free or close what
// FFmpeg made: nothing exists to free before a successful load, so they do
// nothing until then and never throw from a destructor.
void LoadFfmpegLibraries();

// Whether a load has succeeded (none is tried here).
bool FfmpegLibrariesLoaded();

// For tests: the first load takes Replacement in place of the library named
// Name (one of FfmpegLibraryNames()). No effect once a load was tried.
void ReplaceFfmpegLibraryForTesting(const std::string& Name, const std::string& Replacement);
