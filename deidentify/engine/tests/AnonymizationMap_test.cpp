#include "deidentify/engine/AnonymizationMap.h"

#include <gtest/gtest.h>

namespace {

TEST(AnonymizationMap, ExportGoldenBytes) {
    AnonymizationMap map;
    map.Add(0x00100010, "Doe^John", "Patient1");
    map.Add(0x00100010, "Abel^Ann", "Patient2");
    map.Add(0x00080090, "Welby^Marcus", "Physician1");
    // Written by hand: tags ascending, originals ascending within a tag.
    EXPECT_EQ(FormatMapFile(map),
              "Tag\tOriginal value\t\t\tAnonymized value\r\n"
              "00080090\tWelby^Marcus\t\t\tPhysician1\r\n"
              "00100010\tAbel^Ann\t\t\tPatient2\r\n"
              "00100010\tDoe^John\t\t\tPatient1\r\n");
}

TEST(AnonymizationMap, ImportLines) {
    AnonymizationMap map;
    map.Add(0x00100010, "Doe^John", "Kept1");
    const std::string text =
        "Tag\tOriginal value\t\t\tAnonymized value\r\n"
        "00100010\tDoe^John\t\t\tOther9\r\n"       // counted, existing mapping wins
        "0010010\tShort^Tag\t\t\tX\r\n"            // first tab before 8: skipped
        "00100020\tPID1\t\t\tID7\n"                // bare line feed
        "00100030\tno three tabs\tX\r\n"           // skipped
        "00100040\tA\tB\t\t\tC\r\n"                // a tab in the value splits early
        "  00080090\tWelby\t\t\tPhys1  \r\n";      // trimmed
    const MapImportResult r = ParseMapFile(text, map);
    EXPECT_EQ(r.status, MapImportStatus::Loaded);
    EXPECT_EQ(r.count, 4);
    EXPECT_EQ(*map.Find(0x00100010, "Doe^John"), "Kept1");
    EXPECT_EQ(*map.Find(0x00100020, "PID1"), "ID7");
    EXPECT_EQ(*map.Find(0x00100040, "A\tB"), "C");
    EXPECT_EQ(*map.Find(0x00080090, "Welby"), "Phys1");

    AnonymizationMap untouched;
    EXPECT_EQ(ParseMapFile("tag\tOriginal value\t\t\tAnonymized value\r\n00100010\ta\t\t\tb\r\n", untouched).status,
              MapImportStatus::IncorrectFormat);
    EXPECT_TRUE(untouched.Empty());
    EXPECT_EQ(ParseMapFile("", untouched).status, MapImportStatus::NoContent);

    // Export then import gives the same map.
    AnonymizationMap again;
    EXPECT_EQ(ParseMapFile(FormatMapFile(map), again).count, 4);
    EXPECT_EQ(FormatMapFile(again), FormatMapFile(map));
}

}  // namespace
