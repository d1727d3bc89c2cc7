// libtiff's messages while Qt decodes a TIFF. Qt's reader leaves libtiff's
// handlers as they are, so without this libtiff prints its errors and
// warnings on standard error under the file name "foo" that Qt gives it,
// and Qt reports only "Unable to read image data". While a TLibtiffMessages
// lives on a thread, that thread's libtiff errors are kept for our message
// and its warnings dropped; every other message goes to the handler that
// was there before ours (ImageMagick installs its own when it first reads a
// TIFF: ours is put back in front of it, and passes its messages on).
#include "PictureBackends.h"

#include <tiffio.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace PictureFile::Detail {

namespace {

thread_local std::string* Collected = nullptr;
std::atomic<TIFFErrorHandler> PreviousError{nullptr};
std::atomic<TIFFErrorHandler> PreviousWarning{nullptr};

void OnError(const char* module, const char* format, va_list arguments)
{
    if (Collected) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        if (!Collected->empty())
            *Collected += "; ";
        *Collected += text;
        return;
    }
    if (const TIFFErrorHandler previous = PreviousError.load())
        previous(module, format, arguments);
}

void OnWarning(const char* module, const char* format, va_list arguments)
{
    if (Collected)
        return;
    if (const TIFFErrorHandler previous = PreviousWarning.load())
        previous(module, format, arguments);
}

// Puts our handlers first, keeping whatever was there to pass messages on.
void InstallHandlers()
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    const TIFFErrorHandler error = TIFFSetErrorHandler(OnError);
    if (error != OnError)
        PreviousError.store(error);
    const TIFFErrorHandler warning = TIFFSetWarningHandler(OnWarning);
    if (warning != OnWarning)
        PreviousWarning.store(warning);
}

}  // namespace

TLibtiffMessages::TLibtiffMessages()
{
    InstallHandlers();
    Collected = &Errors;
}

TLibtiffMessages::~TLibtiffMessages()
{
    Collected = nullptr;
}

}  // namespace PictureFile::Detail
