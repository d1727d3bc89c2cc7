// EPS and PostScript through Ghostscript, run as a separate process in its
// safe mode (no file access beyond its input) with a time limit, rendering
// the first page at 72 dpi into a PPM that our own reader takes in.
#include "PictureBackends.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace PictureFile::Detail {

namespace {

constexpr int TimeLimitMs = 60000;

// The size at 72 dpi from "%%BoundingBox: llx lly urx ury" in the header
// comments; false when there is none.
bool BoundingBox(const TBytes& data, double& width, double& height)
{
    const size_t n = std::min<size_t>(data.size(), 65536);
    const std::string head(reinterpret_cast<const char*>(data.data()), n);
    size_t at = head.find("%%BoundingBox:");
    while (at != std::string::npos) {
        std::istringstream values(head.substr(at + 14, 200));
        double llx, lly, urx, ury;
        if (values >> llx >> lly >> urx >> ury) {
            width = urx - llx;
            height = ury - lly;
            return true;
        }
        at = head.find("%%BoundingBox:", at + 14);  // "(atend)": look further
    }
    return false;
}

}  // namespace

TDecoded DecodePostScript(const std::string& fileName, const TBytes& file)
{
    // A DOS EPS file wraps the PostScript (and a preview) in a binary header
    // giving the PostScript's offset and length.
    const TByteReader r{file.data(), file.size()};
    TBytes data = file;
    if (r.Has(0, 12) && r.U32LE(0) == 0xc6d3d0c5u) {
        const uint32_t offset = r.U32LE(4), length = r.U32LE(8);
        if (!r.Has(offset, length))
            Fail(fileName, "is a damaged EPS file (its PostScript lies outside the file)");
        data.assign(file.begin() + offset, file.begin() + offset + length);
    }
    if (data.size() < 2 || data[0] != '%' || data[1] != '!')
        Fail(fileName, "is not a PostScript file (no %! header)");
    double width = 612, height = 792;  // a Letter page when no box is given
    const bool boxed = BoundingBox(data, width, height);
    if (!(width > 0 && height > 0 && width < 1e9 && height < 1e9))
        Fail(fileName, "is a damaged PostScript file (its bounding box is empty)");
    CheckPictureSize(fileName, static_cast<uint64_t>(std::ceil(width)),
                     static_cast<uint64_t>(std::ceil(height)));

    const QString gs = QStandardPaths::findExecutable("gs");
    if (gs.isEmpty())
        Fail(fileName, "cannot be read: Ghostscript (gs) is not installed");
    QProcess process;
    QStringList arguments{"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dNOPROMPT",
                          "-dFirstPage=1", "-dLastPage=1", "-sDEVICE=ppmraw", "-r72",
                          "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sOutputFile=-"};
    if (boxed)
        arguments << "-dEPSCrop";
    arguments << "-_";  // the program comes on standard input
    process.start(gs, arguments);
    if (!process.waitForStarted(10000))
        Fail(fileName, "cannot be read: Ghostscript does not start");
    process.write(reinterpret_cast<const char*>(data.data()), static_cast<qint64>(data.size()));
    process.closeWriteChannel();
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (process.state() != QProcess::NotRunning) {
        if (clock.elapsed() > TimeLimitMs) {
            process.kill();
            process.waitForFinished(5000);
            Fail(fileName, "cannot be read: Ghostscript took longer than " +
                               std::to_string(TimeLimitMs / 1000) + " seconds");
        }
        process.waitForReadyRead(200);
        output += process.readAllStandardOutput();
        if (uint64_t(output.size()) > MaxFileBytes())
            process.kill();
    }
    output += process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || output.isEmpty()) {
        const std::string said = process.readAllStandardError().left(300).trimmed().toStdString();
        Fail(fileName, "is a PostScript file Ghostscript cannot render" +
                           (said.empty() ? std::string() : " (" + said + ")"));
    }
    TDecoded out = DecodePnm(fileName, TBytes(output.begin(), output.end()));
    out.Format = "EPS";
    out.BitDepth = 8;
    return out;
}

}  // namespace PictureFile::Detail
