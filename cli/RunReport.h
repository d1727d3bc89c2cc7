// What a run over many files tells its operator: names printed with their
// control characters escaped (a newline in a name never splits a log line),
// and the manifest of --manifest FILE: one JSON line per picture or frame and
// a closing summary line, written through a temporary file renamed into place
// when the run ends, so a manifest that is there is complete.
#pragma once

#include "FileAccess.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Text as printable UTF-8: a backslash as "\\", tab, newline and carriage
// return as "\t", "\n", "\r", every other control character (C0, DEL, C1) as
// "\xHH" or "\u00HH", and bytes that are not UTF-8 as "\xHH". Printable text
// comes out as it is.
std::string PrintableText(std::string_view Text);

// The manifest of a run; with an empty file name nothing is written.
class TManifest {
public:
    // Creates the manifest's temporary file at once, so that a folder where
    // it cannot be written stops the run before it starts (EFileError).
    explicit TManifest(const std::string& FileName);
    bool Wanted() const { return FFile != nullptr; }
    // One picture or frame: status "written", "skipped" or "failed", the
    // output's size in bytes when known, the time it took, and why it was
    // skipped or failed. Safe from any thread.
    void Item(const std::string& Name, const char* Status, std::optional<uint64_t> Bytes,
              double Milliseconds, const std::string& Message);
    // The summary line; then the manifest is renamed into place.
    void Finish(const nlohmann::ordered_json& Summary);

private:
    void Line(const nlohmann::ordered_json& Line);
    std::string FFileName;
    std::unique_ptr<FileAccess::TSoundFile> FFile;
    std::string FBuffer;
    std::mutex FLock;
};
