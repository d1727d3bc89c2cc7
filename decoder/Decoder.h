// The decoder's two ways of running (decoder/Decoder.cpp): one picture for
// the reader, or the zygote that forks a decoder for each picture. The
// decoder program pictorel-decode runs them; pictorel-cli and the window
// hand RunZygote to PictureFile::StartDecoders, which forks the zygote from
// them at their start.
#pragma once

#include <sys/types.h>

#include <string>

namespace Decoder {

// Takes the request on descriptor 3 (files/DecoderProtocol.h), confines
// this process and answers on descriptors 3 and 4; never returns.
[[noreturn]] void DecodeOne();

// The zygote: its socket on descriptor 3, standard input, output and error
// on /dev/null; Parent is the reader (it ends when that is not its parent)
// and TempBase the folder under which the decoders' private folders are
// made. Never returns.
[[noreturn]] void RunZygote(pid_t Parent, const std::string& TempBase);

}  // namespace Decoder
