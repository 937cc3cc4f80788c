// The saved inputs of the extraction fuzz harness, run as regression tests (under the
// sanitizers in the sanitizer build).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/extraction/ExtractionFuzzInput.h"
#include "testsupport/Oracle.h"

TEST(ExtractionFuzzCorpus, EverySavedInputRuns) {
    const auto folder = testsupport::SourceDir() / "fuzz/extraction/corpus";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = testsupport::ReadFile(file);
        extractionfuzz::RunExtractionInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}
