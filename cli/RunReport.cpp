/*
 * Turns names and messages into printable text and writes a run's manifest as JSON lines. Item
 * escapes its texts and hands an object to Line, which collects lines in FBuffer under FLock and
 * passes them to the file in blocks of about 64 KiB. Finish adds the summary, writes what is left
 * and commits the file, so it must come after the last Item. A null FFile marks a manifest that is
 * not wanted or already finished, and both calls then do nothing.
 */
#include "RunReport.h"

#include "Cli.h"

#include <QByteArray>

#include <cmath>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence at Text[i], or 0 when it is not one.
size_t Utf8Length(std::string_view text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    // Starts at c2 because c0 and c1 could only begin overlong forms of ASCII characters.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10ffff ||
        (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

}  // namespace

std::string PrintableText(std::string_view Text)
{
    std::string out;
    out.reserve(Text.size());
    char hex[8];
    for (size_t i = 0; i < Text.size();) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        const size_t length = Utf8Length(Text, i);
        if (length == 0) {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            // Steps over one byte only, so that a valid character right after a bad byte is still
            // recognised.
            ++i;
            continue;
        }
        if (length == 1) {
            // Doubled so that a backslash in the text cannot be mistaken for the start of an
            // escape.
            if (c == '\\')
                out += "\\\\";
            else if (c == '\t')
                out += "\\t";
            else if (c == '\n')
                out += "\\n";
            else if (c == '\r')
                out += "\\r";
            else if (c < 0x20 || c == 0x7f) {
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else
                out += static_cast<char>(c);
        } else if (length == 2 && c == 0xc2 && static_cast<unsigned char>(Text[i + 1]) < 0xa0) {
            // U+0080 .. U+009F, the C1 controls.
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned char>(Text[i + 1]));
            // After the lead byte c2 the second byte equals the code point: c2 85 is U+0085.
            out += hex;
        } else {
            out.append(Text.substr(i, length));
        }
        i += length;
    }
    return out;
}

TManifest::TManifest(const std::string& FileName) : FFileName(FileName)
{
    if (FileName.empty())
        return;
    try {
        FFile = std::make_unique<FileAccess::TSoundFile>(FileName);
    } catch (const EFileAccessError& e) {
        throw EFileError("the manifest \"" + FileName + "\" cannot be written: " + e.what());
    }
}

// FFile must not be null; Item and Finish test it first. Building and flushing under one lock
// keeps lines from several threads whole.
void TManifest::Line(const nlohmann::ordered_json& Line)
{
    std::lock_guard lock(FLock);
    FBuffer += Line.dump();
    FBuffer += '\n';
    if (FBuffer.size() >= 1 << 16) {
        try {
            FFile->Write(FBuffer);
        } catch (const EFileAccessError& e) {
            throw EFileError("the manifest \"" + FFileName + "\" cannot be written: " + e.what());
        }
        FBuffer.clear();
    }
}

void TManifest::Item(const std::string& Name, const char* Status, std::optional<uint64_t> Bytes,
                     double Milliseconds, const std::string& Message)
{
    if (!FFile)
        return;
    // Holds the exact bytes of the name, also where they are not UTF-8. fromRawData does not copy,
    // which is enough here because Name outlives the conversion.
    const QByteArray base64 =
        QByteArray::fromRawData(Name.data(), static_cast<qsizetype>(Name.size())).toBase64();
    // The escaping also keeps dump from throwing, as it does on invalid UTF-8. An unknown size
    // becomes null, which differs from a size of 0.
    nlohmann::ordered_json line = {
        {"name", PrintableText(Name)},
        {"name_base64", base64.toStdString()},
        {"status", Status},
        {"bytes", Bytes ? nlohmann::ordered_json(*Bytes) : nlohmann::ordered_json()},
        {"ms", static_cast<int64_t>(std::llround(Milliseconds))},
        {"message", PrintableText(Message)},
    };
    Line(line);
}

// The final write and the release of FFile happen outside FLock, so no other thread may still be
// in Item.
void TManifest::Finish(const nlohmann::ordered_json& Summary)
{
    if (!FFile)
        return;
    Line({{"summary", Summary}});
    try {
        FFile->Write(FBuffer);
        FBuffer.clear();
        FFile->Commit();
    } catch (const EFileAccessError& e) {
        throw EFileError("the manifest \"" + FFileName + "\" cannot be written: " + e.what());
    }
    FFile.reset();
}
