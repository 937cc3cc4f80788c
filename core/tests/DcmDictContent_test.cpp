// The flat storage of a loaded dictionary: entries found by their key whatever was added
// before and after them, a later entry in the earlier one's place, every text kept.
#include "core/DcmDictContent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

// Loads small dictionaries into DcmDictContent and reads them back. Entries go in with AddElement
// and AddUid and are looked up with FindElement, FindUid, FirstWildcard and KnownGroups; an
// element's key is its group text followed directly by its element text. The first test runs whole
// load sequences from a table and checks both the lookups and the wildcard order, the second
// checks entries that view text stored with KeepText while the index grows past its reserve, and
// the last queries a content that was never filled.
struct Added {
    std::string group, element, name;
    uint8_t wildcard = 0;
};

// The names of the wildcard entries in the order FirstWildcard visits them.
std::vector<std::string> WildcardOrder(const DcmDictContent& content) {
    std::vector<std::string> names;
    (void)content.FirstWildcard([&](const DcmDictElemEntry& e) {
        names.emplace_back(e.Name);
        // Returning false asks for the next wildcard entry, so the walk runs to its end and its
        // own result tells nothing.
        return false;
    });
    return names;
}

TEST(DictionaryContent, AKeyHasOneEntryInThePlaceOfItsFirstLoad) {
    struct Case {
        const char* what;
        std::vector<Added> added;
        // An empty optional means the key must not be found; a name tells which of several loads
        // under that key must have won.
        std::vector<std::pair<std::string, std::optional<std::string>>> found;  // key, name
        std::vector<std::string> wildcards;
    };
    const Case cases[] = {
        {"a later entry replaces the earlier one",
         {{"0010", "0010", "Name"}, {"0028", "0010", "Rows"}, {"0010", "0010", "Name Again"}},
         {{"00100010", "Name Again"}, {"00280010", "Rows"}, {"00100020", std::nullopt}},
         {}},
        {"a replaced wildcard entry keeps its place in the order",
         {{"60xx", "3000", "Overlay", 0x30}, {"50xx", "3000", "Curve", 0x30}, {"60xx", "3000", "Overlay 2", 0x30}},
         {{"60xx3000", "Overlay 2"}},
         {"Overlay 2", "Curve"}},
        {"an entry that takes a mask later joins the order then",
         {{"60xx", "3000", "Plain"}, {"50xx", "3000", "Curve", 0x30}, {"60xx", "3000", "Overlay", 0x30}},
         {{"60xx3000", "Overlay"}},
         {"Curve", "Overlay"}},
        {"an entry that loses its mask is passed over",
         {{"60xx", "3000", "Overlay", 0x30}, {"60xx", "3000", "Plain"}, {"60xx", "3000", "Overlay", 0x30}},
         {{"60xx3000", "Overlay"}},
         {"Overlay"}},
        {"empty and uneven texts are keys as they stand",
         {{"", "", "Empty"}, {"001", "0", "Short"}, {"00100", "010", "Long"}},
         {{"", "Empty"}, {"0010", "Short"}, {"00100010", "Long"}, {"0010001", std::nullopt}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DcmDictContent content;
        for (const Added& a : c.added) {
            // The texts are the caller's: the content keeps copies.
            std::string group = a.group, element = a.element, name = a.name;
            content.AddElement({group, element, name, "CS", "1", "1", a.wildcard});
            // Overwritten at the same size, the buffers stay where they were, so an entry that
            // merely viewed them would now show question marks.
            group.assign(group.size(), '?');
            name.assign(name.size(), '?');
        }
        for (const auto& [key, name] : c.found) {
            SCOPED_TRACE(key);
            const std::optional<DcmDictElemEntry> e = content.FindElement(key);
            ASSERT_EQ(e.has_value(), name.has_value());
            if (e) {
                EXPECT_EQ(e->Name, *name);
                // Only the joined text counts: group "001" with element "0" is found under "0010".
                EXPECT_EQ(std::string(e->Group) + std::string(e->Element), key);
            }
        }
        EXPECT_EQ(WildcardOrder(content), c.wildcards);
    }
}

TEST(DictionaryContent, EntriesViewTheKeptTextAndOutgrowTheirReserve) {
    DcmDictContent content;
    const std::string_view text = content.KeepText("\"1.2.3\",\"Kept\" \"0008\",\"0016\",\"SOP Class UID\"");
    content.Reserve(1, 1);  // fewer than follow: the index grows
    // The offsets skip the quotes and commas: 1.2.3 takes positions 1 to 5, Kept 9 to 12, 0008 16
    // to 19, 0016 23 to 26 and the name 30 to 42.
    content.AddUid({text.substr(1, 5), text.substr(9, 4), {}, {}});
    EXPECT_EQ(content.FindUid("1.2.3")->UIDName.data(), text.data() + 9);  // viewed, not copied
    content.AddElement({text.substr(16, 4), text.substr(23, 4), text.substr(30, 13), "UI", "1", "1", 0});
    std::vector<std::string> keys;
    for (int i = 0; i < 3000; ++i) {
        char group[5];
        // Four hex digits and the terminator fill the five bytes; the last group is 2999, or 0BB7.
        std::snprintf(group, sizeof group, "%04X", i);
        keys.push_back(group);
        content.AddElement({keys.back(), "0001", keys.back(), "LO", "1", "1", 0});
        // The joined UID is a temporary that is gone after this statement, so a later hit proves
        // it was copied.
        content.AddUid({"1.2." + keys.back(), keys.back(), "Type", {}});
    }
    ASSERT_TRUE(content.FindUid("1.2.3"));
    EXPECT_EQ(content.FindUid("1.2.3")->UIDName, "Kept");
    // A prefix of many stored UIDs is no match.
    EXPECT_FALSE(content.FindUid("1.2"));
    ASSERT_TRUE(content.FindElement("00080016"));
    EXPECT_EQ(content.FindElement("00080016")->Name, "SOP Class UID");
    for (const std::string& key : keys) {
        ASSERT_TRUE(content.FindElement(key + "0001")) << key;
        EXPECT_EQ(content.FindElement(key + "0001")->Name, key);
        ASSERT_TRUE(content.FindUid("1.2." + key)) << key;
        EXPECT_EQ(content.FindUid("1.2." + key)->UIDName, key);
    }
    // Groups stand in load order, unsorted: 0008 went in before the loop added 0000.
    EXPECT_EQ(content.KnownGroups().front(), "0008");
}

TEST(DictionaryContent, NothingLoadedFindsNothing) {
    const DcmDictContent content;
    EXPECT_FALSE(content.FindElement("00100010"));
    EXPECT_FALSE(content.FindUid(""));
    EXPECT_TRUE(WildcardOrder(content).empty());
}

}  // namespace
