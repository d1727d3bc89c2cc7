// The reader's side of the decoder boundary: finds pictorel-decode, has the
// zygote fork a decoder (or starts the program) in a process group of its
// own, hands it the picture's descriptor and a request, waits for its answer while watching the
// run's cancel flag and the time limit, and turns anything but a well-formed answer into "the TIFF
// decoder stopped: ..." naming the file. Only files/ includes this header.
#pragma once

#include "DecoderProtocol.h"

#include <string>

#include <sys/types.h>

namespace PictureFile::Detail {

// The decoder program: $PICTOREL_DECODER when set (tests point it at a
// build of the decoder with its test modes), else
// <executable's folder>/../libexec/pictorel/pictorel-decode as installed,
// else the copy in the build tree. Empty when none exists.
std::string DecoderProgram();

// Starts the zygote (PictureFile::StartDecoders: forked from this program
// to run InThisProgram, or the decoder program in the background); from
// then on the decoders of pictures are forked by it. DecoderZygotePid is
// its process id (-1 when there is none) and EndDecoderZygote ends it and
// goes back to decoders started afresh (for the tests).
void StartDecoderZygote(void (*InThisProgram)(pid_t, const std::string&) = nullptr);
pid_t DecoderZygotePid();
void EndDecoderZygote();

// A picture of this file is about to be decoded outside: for a file of 4 MB
// and more, the zygote of large pictures (whose heap is on huge pages) is
// started now, while the file is read and checked, where the program's
// zygote was forked from it.
void ForeseeDecode(const std::string& FileName);

// The decoder's limits: address space from the pixel limit and the thread
// count (320 MiB, 16 MiB per thread for its stack and heap, and 6 bytes per
// pixel of the limit: 2.7 GB at 400 megapixels with 15 threads), and the time a
// decoder may take, CPU and wall clock (60 s; $PICTOREL_DECODER_SECONDS, 1 to
// 3600, sets another).
uint64_t DecoderMemoryBytes(int Threads);
unsigned DecoderSeconds();

// A new empty folder under $TMPDIR (or /tmp) for one decoder, the only
// place it may write; removed with what is in it (links removed, never
// followed) when the object ends.
class TPrivateFolder {
public:
    explicit TPrivateFolder(const std::string& FileName);
    ~TPrivateFolder();
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

// A request for FileName with every reader setting filled in.
TDecodeRequest MakeDecodeRequest(const std::string& FileName, const std::string& Ext,
                                 TDecoderLibrary Library, const TRunContext& Run);

// Decodes the picture open on PictureFd (a regular file, read from its
// start) in the decoder program. Header is what our structure check read
// (null when there is none).
TDecoded DecodeOutside(const std::string& FileName, int PictureFd, const std::string& Ext,
                       TDecoderLibrary Library, const TStructure* Header, const TRunContext& Run);

// Runs Ghostscript through the decoder on the program in InputFd (a memfd),
// and returns what it wrote on standard output, up to OutputBytes bytes (the
// rest is thrown away). Throws EPictureError when it fails or stops.
std::string RenderOutside(const std::string& FileName, const TDecodeRequest& Request, int InputFd,
                          size_t OutputBytes, const TRunContext& Run);

}  // namespace PictureFile::Detail
