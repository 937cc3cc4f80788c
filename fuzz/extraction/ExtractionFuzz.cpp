// libFuzzer entry for captured-association extraction (see ExtractionFuzzInput.h).
#include "fuzz/extraction/ExtractionFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    extractionfuzz::RunExtractionInput(data, size);
    return 0;
}
