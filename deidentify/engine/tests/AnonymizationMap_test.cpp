#include "deidentify/engine/stores/AnonymizationMap.h"

#include <gtest/gtest.h>

#include "testsupport/ScopedEnv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deidentify/engine/identity/RecordedIdentity.h"

namespace {

// An entry a table row adds: the tag, the original and its replacement.
struct Entry {
    uint32_t tag;
    const char* original;
    const char* anonymized;
};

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



// What the map file's writing gives, read back from a file.
std::string WrittenMapFile(const AnonymizationMap& map) {
    std::FILE* f = std::tmpfile();
    if (f == nullptr) return "no temporary file";
    std::string text = WriteMapFile(map, f) ? "" : "write failed";
    std::rewind(f);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
}

// A map far bigger than its budget (pages in the temporary file, the map file sorted in many
// runs merged in more than one round) answers and writes what one in memory does: every entry,
// value and identity found after its pages left memory, the map file in tag and byte order as a
// sorted model of the entries gives it, and the file read back into a map under a small budget
// writes the same again. With no temporary file to be had, all of it stays in memory.
TEST(AnonymizationMap, PagedBeyondItsBudgetAnswersAsInMemory) {
    struct Case {
        const char* name;
        size_t budget;
        size_t sortBytes;
        bool temporaryFile;
    } cases[] = {
        {"default budget", AnonymizationMap::kBudgetBytes, AnonymizationMap::kSortRunBytes, true},
        {"tiny budget, many runs", 0, 4096, true},
        {"tiny budget, one run per entry", 0, 1, true},
        {"no temporary file", 0, 4096, false},
    };
    const uint32_t tags[] = {0x00080018, 0x0020000D, 0x00100010, 0x00100020, 0x7FE00010, kPatientShiftTag};
    constexpr int kEntries = 24000;
    // Originals of every kind: UIDs (some under two tags with one replacement), names with bytes
    // above 0x7F (ordered unsigned), a text longer than a page, an empty one.
    std::map<std::pair<uint32_t, std::string>, std::string> model;
    std::vector<std::pair<uint32_t, std::string>> order;
    for (int i = 0; i < kEntries; ++i) {
        const uint32_t tag = tags[i % 6];
        std::string original;
        std::string anonymized = "A" + std::to_string(i % 6) + "." + std::to_string(i);
        if (i % 6 < 2) {
            original = "1.2.840.99." + std::to_string(i / 6);  // each UID under both UID tags
            anonymized = "2.25.7." + std::to_string(i / 6);
        } else if (i % 6 == 2) {
            original = "Name" + std::string(1, static_cast<char>(0x21 + (i * 7) % 0x7F + (i % 4 == 0 ? 0x50 : 0))) +
                       "^" + std::to_string(i);
        } else {
            original = std::to_string(i * 7919 % 100003);
        }
        if (i == 4000) original = std::string(6000, 'x');
        if (i == 4003) original.clear();
        if (model.emplace(std::make_pair(tag, original), anonymized).second) order.emplace_back(tag, original);
    }
    std::string expected(kMapFileHeader);
    for (const auto& [key, anonymized] : model) {
        char head[16];
        std::snprintf(head, sizeof head, "%08X\t", static_cast<unsigned>(key.first));
        expected += head + key.second + "\t\t\t" + anonymized + "\r\n";
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedEnv folder("TMPDIR", c.temporaryFile ? "/tmp" : "/nonexistent-folder-of-no-one");
        AnonymizationMap map(c.budget);
        size_t added = 0;
        for (const auto& key : order) {
            ASSERT_TRUE(map.Add(key.first, key.second, model.at(key)));
            if (key.first == 0x00100010) map.AddIdentity(key.first, "key:" + key.second, model.at(key));
            if (++added % 37 == 0) map.Spill();
        }
        map.Spill();
        if (c.budget == 0) {
            EXPECT_EQ(map.Spilled(), c.temporaryFile);
        }
        EXPECT_FALSE(map.Add(0x00080018, "1.2.840.99.5", "2.25.0"));
        EXPECT_EQ(map.Count(0x00080018), static_cast<size_t>(kEntries / 6));
        EXPECT_EQ(map.Count(0x00100010), static_cast<size_t>(kEntries / 6));
        EXPECT_EQ(map.Count(0x00100030), 0u);
        int wrong = 0;
        size_t checked = 0;
        for (const auto& [key, anonymized] : model) {
            const auto found = map.Find(key.first, key.second);
            wrong += !found || *found != anonymized;
            wrong += !map.HoldsValue(key.first, anonymized);
            wrong += map.HoldsValue(key.first == 0x00100020 ? 0x00100010 : 0x00100020, anonymized);
            if (key.first == 0x00100010) {
                const auto same = map.FindIdentity(key.first, "key:" + key.second);
                wrong += !same || *same != anonymized;
                wrong += map.FindIdentity(0x00100020, "key:" + key.second).has_value();
            }
            if (++checked % 101 == 0) map.Spill();
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_FALSE(map.Find(0x00100010, "1.2.840.99.5"));
        EXPECT_FALSE(map.FindIdentity(0x00100010, ""));

        std::string text;
        EXPECT_TRUE(map.ForEachEntry(
            [&](uint32_t tag, std::string_view original, std::string_view anonymized) {
                char head[16];
                std::snprintf(head, sizeof head, "%08X\t", static_cast<unsigned>(tag));
                text += head;
                text += original;
                text += "\t\t\t";
                text += anonymized;
                text += "\r\n";
            },
            c.sortBytes));
        EXPECT_TRUE(text == expected.substr(kMapFileHeader.size()));
        EXPECT_TRUE(FormatMapFile(map) == expected);
        EXPECT_TRUE(WrittenMapFile(map) == expected);

        AnonymizationMap again(0);
        const MapImportResult r = ParseMapFile(expected, again);
        EXPECT_EQ(r.status, MapImportStatus::Loaded);
        EXPECT_EQ(r.count, static_cast<int32_t>(model.size()));
        EXPECT_TRUE(WrittenMapFile(again) == expected);
        // An imported name is known by its identity key too.
        for (const auto& [key, anonymized] : model) {
            if (key.first != 0x00100010) continue;
            const auto same =
                again.FindIdentity(key.first, IdentityKeyOf(ReadIdentityText(key.second, "ISO_IR 100").back()));
            wrong += !same || *same != anonymized;
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace

namespace {

// Each row adds entries in its order, then asks for one text across the tags a filter takes: the
// rows break the key (one lookup of the text stands for a look under each tag) where the text's
// links differ from the tags' order: several tags, a tag refused, the excluded tag, a text that is
// only given (or only an identity key) and not an original.
TEST(AnonymizationMap, ATextAcrossTagsAnswersAsALookUnderEachTag) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* identityKey;  // also added as an identity link of 0x00100010, when set
        const char* text;
        uint32_t except;
        std::vector<uint32_t> refused;  // tags the filter does not take
        const char* found;              // FindUnderOther, nullptr for nothing
        bool held;                      // HoldsValueUnderAny(text)
    };
    const std::vector<Case> cases = {
        {"nothing held", {}, nullptr, "1.2.3", 0, {}, nullptr, false},
        {"under one tag", {{0x0020000D, "1.2.3", "9.1"}}, nullptr, "1.2.3", 0, {}, "9.1", false},
        {"under the excluded tag only", {{0x0020000D, "1.2.3", "9.1"}}, nullptr, "1.2.3", 0x0020000D, {}, nullptr, false},
        {"lowest tag wins, added last", {{0x0020000E, "1.2.3", "9.2"}, {0x0020000D, "1.2.3", "9.1"}}, nullptr, "1.2.3", 0, {}, "9.1", false},
        {"lowest tag wins, added first", {{0x0020000D, "1.2.3", "9.1"}, {0x0020000E, "1.2.3", "9.2"}}, nullptr, "1.2.3", 0, {}, "9.1", false},
        {"lowest refused, next taken", {{0x00080018, "1.2.3", "9.0"}, {0x0020000E, "1.2.3", "9.2"}, {0x0020000D, "1.2.3", "9.1"}},
         nullptr, "1.2.3", 0, {0x00080018}, "9.1", false},
        {"lowest excluded, next taken", {{0x00080018, "1.2.3", "9.0"}, {0x0020000E, "1.2.3", "9.2"}}, nullptr, "1.2.3", 0x00080018, {}, "9.2", false},
        {"every tag refused", {{0x0020000D, "1.2.3", "9.1"}}, nullptr, "1.2.3", 0, {0x0020000D}, nullptr, false},
        {"given, not an original", {{0x0020000D, "1.2.3", "9.1"}}, nullptr, "9.1", 0, {}, nullptr, true},
        {"given under a refused tag", {{0x0020000D, "1.2.3", "9.1"}}, nullptr, "9.1", 0, {0x0020000D}, nullptr, false},
        {"given under the excluded tag still held", {{0x0020000D, "1.2.3", "9.1"}}, nullptr, "9.1", 0x0020000D, {}, nullptr, true},
        {"both an original and given", {{0x0020000D, "1.2.3", "9.1"}, {0x0020000E, "9.1", "9.3"}}, nullptr, "9.1", 0, {}, "9.3", true},
        {"an identity key only", {{0x00100010, "Doe^J", "P1"}}, "1.2.3", "1.2.3", 0, {}, nullptr, false},
        {"a prefix of a held text", {{0x0020000D, "1.2.3", "9.1"}}, nullptr, "1.2", 0, {}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnonymizationMap map;
        for (const Entry& e : c.entries) ASSERT_TRUE(map.Add(e.tag, e.original, e.anonymized));
        if (c.identityKey != nullptr) map.AddIdentity(0x00100010, c.identityKey, "P1");
        const AnonymizationMap::TagFilter accepts = [&](uint32_t tag) {
            return std::find(c.refused.begin(), c.refused.end(), tag) == c.refused.end();
        };
        const std::optional<std::string_view> found = map.FindUnderOther(c.text, c.except, accepts);
        EXPECT_EQ(found.has_value(), c.found != nullptr);
        if (found && c.found != nullptr) {
            EXPECT_EQ(*found, c.found);
        }
        EXPECT_EQ(map.HoldsValueUnderAny(c.text, accepts), c.held);
        // The same answers from one lookup of the text.
        const AnonymizationMap::Lookup looked = map.Look(c.text);
        const std::optional<std::string_view> foundLooked = map.FindUnderOther(looked, c.except, accepts);
        EXPECT_EQ(foundLooked, found);
        EXPECT_EQ(map.HoldsValueUnderAny(looked, accepts), c.held);
        // The same answers from a look under each tag held, ascending.
        std::optional<std::string> perTag;
        bool heldPerTag = false;
        for (const uint32_t tag : map.Tags()) {
            if (!accepts(tag)) continue;
            heldPerTag = heldPerTag || map.HoldsValue(tag, c.text);
            if (tag == c.except || perTag) continue;
            if (const auto f = map.Find(tag, c.text)) perTag = std::string(*f);
        }
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, perTag);
        EXPECT_EQ(heldPerTag, c.held);
    }
}

// A lookup taken before the map changed: its hash holds, a number it found holds, and one that
// found nothing looks again where it adds, so that no text is held twice (a second copy would
// take the links added through the lookup while the text's own look finds the first). Each row
// adds entries, takes the lookups of a text and a replacement, adds more entries, then adds
// through the lookups; every answer is then that of adding by the texts themselves.
TEST(AnonymizationMap, ALookupTakenBeforeTheMapChangedAddsAsTheTextsDo) {
    struct Case {
        const char* name;
        std::vector<Entry> before;  // before the lookups
        std::vector<Entry> since;   // after the lookups, before the Add through them
        const char* original;
        const char* anonymized;
    };
    constexpr uint32_t kTag = 0x00080018;
    const std::vector<Case> cases = {
        {"both new", {}, {}, "1.2.3", "9.1"},
        {"both held before", {{0x0020000D, "1.2.3", "9.1"}}, {}, "1.2.3", "9.1"},
        {"the original added since under another tag", {}, {{0x0020000D, "1.2.3", "9.0"}}, "1.2.3", "9.1"},
        {"the replacement given since to another original", {}, {{0x0020000D, "1.2.4", "9.1"}}, "1.2.3", "9.1"},
        {"the original given since as a replacement", {}, {{0x0020000D, "1.2.4", "1.2.3"}}, "1.2.3", "9.1"},
        {"an original given as its own replacement", {}, {}, "1.2.3", "1.2.3"},
        {"its own replacement, held before under another tag", {{0x0020000D, "1.2.3", "9.0"}}, {}, "1.2.3", "1.2.3"},
        {"under the same tag since: not added again", {}, {{kTag, "1.2.3", "9.0"}}, "1.2.3", "9.1"},
    };
    const AnonymizationMap::TagFilter any = [](uint32_t) { return true; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnonymizationMap looked;
        AnonymizationMap plain;
        for (const Entry& e : c.before) {
            looked.Add(e.tag, e.original, e.anonymized);
            plain.Add(e.tag, e.original, e.anonymized);
        }
        const AnonymizationMap::Lookup original = looked.Look(c.original);
        const AnonymizationMap::Lookup anonymized = looked.Look(c.anonymized);
        for (const Entry& e : c.since) {
            looked.Add(e.tag, e.original, e.anonymized);
            plain.Add(e.tag, e.original, e.anonymized);
        }
        EXPECT_EQ(looked.Add(kTag, original, anonymized), plain.Add(kTag, c.original, c.anonymized));
        for (const char* text : {c.original, c.anonymized, "1.2.4", "9.0", "9.1"}) {
            SCOPED_TRACE(text);
            EXPECT_EQ(looked.Size(), plain.Size());
            for (const uint32_t tag : plain.Tags()) {
                EXPECT_EQ(looked.Find(tag, text), plain.Find(tag, text)) << std::hex << tag;
                EXPECT_EQ(looked.HoldsValue(tag, text), plain.HoldsValue(tag, text)) << std::hex << tag;
                EXPECT_EQ(looked.FindUnderOther(text, tag, any), plain.FindUnderOther(text, tag, any)) << std::hex << tag;
            }
            EXPECT_EQ(looked.Find(kTag, looked.Look(text)), plain.Find(kTag, text));
            EXPECT_EQ(looked.HoldsValueUnderAny(looked.Look(text), any), plain.HoldsValueUnderAny(text, any));
        }
        // The map's entries and links alike.
        std::vector<std::string> linksLooked, linksPlain;
        const auto into = [](std::vector<std::string>& out) {
            return [&out](bool identity, uint32_t tag, std::string_view text, std::string_view value) {
                out.push_back(std::to_string(identity) + " " + std::to_string(tag) + " " + std::string(text) + " " +
                              std::string(value));
            };
        };
        looked.ForEachLink(into(linksLooked));
        plain.ForEachLink(into(linksPlain));
        EXPECT_EQ(linksLooked, linksPlain);
    }
}

}  // namespace
