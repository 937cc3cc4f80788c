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


// Many entries over several tags, long texts and texts shared by tags: each is found as added, a
// repeated original keeps its first text, and the export is in tag and byte order.
TEST(AnonymizationMap, ManyEntriesSharedAndRepeatedTexts) {
    AnonymizationMap map;
    constexpr int kCount = 30000;
    for (int i = 0; i < kCount; ++i) {
        const std::string uid = "1.2.826.0.1.3680043.9." + std::to_string(i);
        const std::string replacement = "2.25.4." + std::to_string(i);
        EXPECT_TRUE(map.Add(0x00080018, uid, replacement));
        EXPECT_TRUE(map.Add(0x00020003, uid, replacement));
    }
    EXPECT_FALSE(map.Add(0x00080018, "1.2.826.0.1.3680043.9.7", "2.25.9"));
    const std::string longText(40000, 'x');  // longer than a block of the store
    EXPECT_TRUE(map.Add(0x00100010, longText, "Patient1"));
    EXPECT_TRUE(map.Add(0x00100010, "Doe^John", "Patient1"));  // one pseudonym for two originals
    EXPECT_EQ(map.Count(0x00080018), static_cast<size_t>(kCount));
    EXPECT_EQ(map.Count(0x00100010), 2u);
    EXPECT_EQ(map.Count(0x00100020), 0u);
    for (const int i : {0, 7, 12345, kCount - 1}) {
        const auto found = map.Find(0x00020003, "1.2.826.0.1.3680043.9." + std::to_string(i));
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(*found, "2.25.4." + std::to_string(i));
        EXPECT_TRUE(map.HoldsValue(0x00080018, "2.25.4." + std::to_string(i)));
    }
    EXPECT_EQ(*map.Find(0x00080018, "1.2.826.0.1.3680043.9.7"), "2.25.4.7");
    EXPECT_FALSE(map.Find(0x00080018, "1.2.826.0.1.3680043.9." + std::to_string(kCount)));
    EXPECT_FALSE(map.Find(0x00100020, "Doe^John"));
    EXPECT_FALSE(map.HoldsValue(0x00080018, "2.25.9"));
    EXPECT_FALSE(map.HoldsValue(0x00080018, "Patient1"));
    EXPECT_EQ(*map.Find(0x00100010, longText), "Patient1");

    const std::string text = FormatMapFile(map);
    const std::string first = "00020003\t1.2.826.0.1.3680043.9.0\t\t\t2.25.4.0\r\n";
    const std::string second = "00020003\t1.2.826.0.1.3680043.9.1\t\t\t2.25.4.1\r\n";
    const std::string third = "00020003\t1.2.826.0.1.3680043.9.10\t\t\t2.25.4.10\r\n";  // "10" < "2" byte by byte
    EXPECT_EQ(text.find(first), kMapFileHeader.size());
    EXPECT_EQ(text.find(second), kMapFileHeader.size() + first.size());
    EXPECT_EQ(text.find(third), kMapFileHeader.size() + first.size() + second.size());
    EXPECT_LT(text.find("00100010\tDoe^John\t"), text.find("00100010\t" + longText));
    AnonymizationMap again;
    EXPECT_EQ(ParseMapFile(text, again).count, 2 * kCount + 2);
    EXPECT_EQ(FormatMapFile(again), text);

    map.Clear();
    EXPECT_TRUE(map.Empty());
    EXPECT_FALSE(map.Find(0x00080018, "1.2.826.0.1.3680043.9.7"));
    EXPECT_TRUE(map.Add(0x00080018, "1.2.826.0.1.3680043.9.7", "2.25.9"));
    EXPECT_EQ(*map.Find(0x00080018, "1.2.826.0.1.3680043.9.7"), "2.25.9");
}

}  // namespace
