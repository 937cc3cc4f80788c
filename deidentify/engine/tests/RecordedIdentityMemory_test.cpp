// Cleaning and checking one long text takes a small multiple of the text: its matching key is
// made once for both, with the places of its bytes in a few bytes per byte (four bytes a place
// twice over took some twenty times the text).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "deidentify/engine/identity/RecordedIdentity.h"

namespace {

int64_t PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(RecordedIdentityMemory, CleaningALongTextStaysWithinAFewTimesItsSize) {
    RecordedIdentities ids;
    ids.RecordUtf8("Zqxmüller^Jürgen", "Patient1", IdentityKind::PersonName);
    // About 4 MiB of prose with accents, line ends and the name now and then, written ahead.
    std::string text;
    const std::string line = "seen today, größe unverändert, état stable;\r\n";
    for (size_t i = 0; text.size() < (size_t{4} << 20); ++i) {
        text += line;
        if (i % 50 == 49) text += "Jürgen ZQXMUELLER, ";
    }
    const int64_t before = PeakKilobytes();
    const RecordedIdentities::Cleaned cleaned = ids.CleanAndCheck(text);
#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer keeps freed memory in quarantine
    const int64_t grown = PeakKilobytes() - before;
    EXPECT_LT(grown * 1024, static_cast<int64_t>(6 * text.size()))
        << "grew by " << grown << " KB for a text of " << text.size() / 1024 << " KB";
#else
    (void)before;
#endif
    ASSERT_TRUE(cleaned.text.has_value());
    EXPECT_EQ(cleaned.text->find("ZQXMUELLER"), std::string::npos);
    EXPECT_NE(cleaned.text->find("Patient1"), std::string::npos);
    EXPECT_FALSE(cleaned.holds);
}

}  // namespace
