// Batch files: any text is either refused with EBatchFileError or read as a
// batch that writes out as a file reading back to the very same text.
#include "BatchFile.h"
#include "FuzzTarget.h"

#include <string>

namespace {

int FuzzBatchFile(const uint8_t* Data, size_t Size)
{
    const std::string text(reinterpret_cast<const char*>(Data), Size);
    TBatchFile file;
    try {
        file = BatchFromJson(text);
    } catch (const EBatchFileError&) {
        return 0;
    }
    FUZZ_CHECK(file.Batch.BatchCount >= 0 && file.Batch.BatchCount <= TBatch::MaxSteps);
    // A batch that was read holds only values its fields take: it writes.
    const std::string written = BatchToJson(file.Batch, file.LightX, file.LightY);
    const TBatchFile again = BatchFromJson(written);
    FUZZ_CHECK(again.LightX == file.LightX && again.LightY == file.LightY);
    FUZZ_CHECK(BatchToJson(again.Batch, again.LightX, again.LightY) == written);
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("batch_file", FuzzBatchFile)
