// pictorel-decode: decodes one picture for the reader, shut in, or with
// --zygote PARENT TEMPBASE is the zygote that forks decoders
// (decoder/Decoder.h).
#include "Decoder.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--zygote") == 0)
        Decoder::RunZygote(pid_t(std::strtol(argv[2], nullptr, 10)), argv[3]);
    Decoder::DecodeOne();
}

#if defined(PICTOREL_ADDRESS_SANITIZER)
// Under the address sanitizer a decoder that crashes still dies of its
// signal, as the reader expects of one, and its early exits check no leaks.
extern "C" const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_"
           "leaks=0";
}
#elif defined(PICTOREL_THREAD_SANITIZER)
// Likewise under the thread sanitizer.
extern "C" const char* __tsan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
#endif
