// Sequences an insert rule writes out item by item, text under unknown public tags, and instance
// UIDs kept on request: the parts of the engine the Basic Profile templates rest on.
#include "deidentify/engine/passes/InsertedItems.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/DcmFile.h"
#include "core/TextFormat.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"
#include "testsupport/Oracle.h"

namespace {

TEST(InsertedItems, ItemsElementsAndWhatCannotBeRead) {
    struct Case {
        const char* text;
        std::optional<std::vector<InsertedItem>> items;
    };
    const std::vector<Case> cases = {
        {"00080100=113100|00080102=DCM", std::vector<InsertedItem>{{{0x00080100, "113100"}, {0x00080102, "DCM"}}}},
        // Elements come in tag order whatever the order written; items keep theirs.
        {"00080104=B|00080100=2\\00080100=1",
         std::vector<InsertedItem>{{{0x00080100, "2"}, {0x00080104, "B"}}, {{0x00080100, "1"}}}},
        {"0008010a=x=y", std::vector<InsertedItem>{{{0x0008010A, "x=y"}}}},  // the value is all after the first "="
        {"00080100=", std::vector<InsertedItem>{{{0x00080100, ""}}}},
        {"", std::nullopt},
        {"0008010=1", std::nullopt},                   // seven digits
        {"0008010G=1", std::nullopt},                  // not hexadecimal
        {"00080100", std::nullopt},                    // no value
        {"00080100=1|", std::nullopt},                 // an empty element
        {"00080100=1\\\\00080100=2", std::nullopt},    // an empty item
        {"00080100=1|00080100=2", std::nullopt},       // a tag twice in one item
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseInsertedItems(c.text), c.items);
    }
}

class ProfileEngine : public enginetest::FilePassTest {
protected:
    // The written file read back as a tree.
    DcmElemNodeList ReadOutput() {
        DcmElemNodeList tree;
        DcmFileHeader header;
        DcmDiagText diagnostics(1024);
        EXPECT_EQ(DcmReadFile(Output().c_str(), &tree.head(), &header, &diagnostics, nullptr), 0);
        DcmFreeFileHeader(&header);
        return tree;
    }
};

TEST_F(ProfileEngine, AnInsertedSequenceHoldsTheItemsItsRuleWrites) {
    engine_.SetRules({
        {"00120064", "00080100=113100|00080102=DCM|00080104=Basic\\00080100=113110|00080102=DCM", 4, 0xFFFF},
        {"00400260", "00080100", 4, 0xFFFF},  // items that cannot be read: an empty sequence, as without a value
        {"00400275", "", 4, 0xFFFF},
    });
    // The file holds a sequence of that tag already: Insert(Replace Old) replaces it whole.
    const std::string old = crafted::DefinedItem(testsupport::ByteBuilder().Ex(0x0008, 0x0100, "SH", "OLD1").Text());
    const std::string dataSet = crafted::DataSetStart(true) +
                                testsupport::ByteBuilder()
                                    .ExHeader(0x0012, 0x0064, "SQ", static_cast<uint32_t>(old.size()))
                                    .Raw(old)
                                    .Text();
    ASSERT_EQ(RunFile(crafted::Part10(crafted::kExplicitLittle, dataSet)), 1) << RunLog();
    DcmElemNodeList tree = ReadOutput();
    DcmElemNode* sequence = Find(tree.head(), 0x0012, 0x0064);
    ASSERT_NE(sequence, nullptr);
    std::vector<std::vector<std::string>> items;
    for (DcmElemNode* item = sequence->children; item != nullptr; item = item->next) {
        if (item->group != kDcmItemGroup || item->element != kDcmItemElement) continue;
        items.push_back({ValueOf(item->children, 0x0008, 0x0100), ValueOf(item->children, 0x0008, 0x0102),
                         ValueOf(item->children, 0x0008, 0x0104)});
    }
    // Values padded to even lengths.
    const std::vector<std::vector<std::string>> expected = {{"113100", "DCM ", "Basic "}, {"113110", "DCM ", "<absent>"}};
    EXPECT_EQ(items, expected);
    for (const uint16_t element : {0x0260, 0x0275}) {
        const DcmElemNode* empty = Find(tree.head(), 0x0040, element);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->children, nullptr);
    }
    EXPECT_NE(RunLog().find("Element 00400260: is inserted empty, its items cannot be read from the rule's value.\r\n"),
              std::string::npos);
    EXPECT_EQ(RunLog().find("Element 00400275: is inserted empty"), std::string::npos);
    EXPECT_NE(RunLog().find("Element 00120064>>FFFEE000>00080100: replaced value from: to:113110.\r\n"),
              std::string::npos);
}

TEST_F(ProfileEngine, TextUnderAnUnknownPublicTagGoesWhatHoldsNoTextStays) {
    // (0040,F0xx) and (0018,F0xx) are tags the dictionary does not know.
    struct Case {
        uint16_t group;
        uint16_t element;
        const char* vr;  // nullptr: implicit VR
        std::string value;
        bool removed;
    };
    const std::vector<Case> cases = {
        {0x0018, 0xF000, "LO", "Doe^Jane", true},
        {0x0018, 0xF002, "CS", "DOE", true},
        {0x0018, 0xF004, "DA", "19610203", true},
        {0x0018, 0xF006, "OB", "Doe^Jane", true},
        {0x0018, 0xF008, "UN", "Doe^Jane", true},
        {0x0018, 0xF00A, "DS", "12.5\\-3E2", true},  // numbers may be an ID or a date
        {0x0018, 0xF00C, "IS", "12 ", true},
        {0x0018, 0xF00E, "DS", "12 Doe", true},
        {0x0018, 0xF010, "US", std::string("\x07\x00", 2), true},
        {0x0018, 0xF012, "FD", std::string(8, '\x40'), true},
        {0x0018, 0xF014, "OF", std::string(4, '\x41'), true},
        {0x0018, 0xF016, "LO", "", false},            // nothing to hold
        {0x0019, 0xF018, "LO", "Doe^Jane", false},    // a private group: RemovePrivateGroups decides
        {0x0040, 0xF000, nullptr, "Doe^Jane", true},
        {0x0040, 0xF002, "UI", "1.2.826.0.1.3680043.2.1143.9", true},
        {0x0040, 0xF004, nullptr, "1.2.826.0.1.3680043.2.1143.9", true},
        {0x0010, 0x0010, "PN", "Doe^Jane", false},    // a tag the dictionary knows: the rules decide
    };
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "RemoveUnknownText=1" : "RemoveUnknownText=0");
        engine_.SetUnknownTextRemoval(on ? 1 : 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(FormatText("%04X%04X", c.group, c.element));
            DcmElemNodeList list(Node(c.group, c.element, c.vr, c.value));
            ASSERT_EQ(engine_.AnonymizeElements(list.head(), "", 0), 1);
            EXPECT_EQ(Find(list.head(), c.group, c.element) == nullptr, on && c.removed);
        }
    }
    EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath())
                  .find("Element 0018F000: is removed, its tag is unknown and its value may hold text.\r\n"),
              std::string::npos);
}

TEST_F(ProfileEngine, KeepUidsLeavesInstanceUidsNoRuleNames) {
    engine_.SetUidRoot("2.25.1.");
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "KeepUids=1" : "KeepUids=0");
        engine_.SetKeepUids(keep ? 1 : 0);
        engine_.SetRules({{"00080018", "9.9.", 1, 0xFFFF}});  // a rule still decides for its tag
        DcmElemNodeList list(Node(0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.2.1143.8"));
        list.head()->next = Node(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.7");
        ASSERT_EQ(engine_.AnonymizeElements(list.head(), "", 0), 1);
        EXPECT_EQ(ValueOf(list.head(), 0x0020, 0x000D) == "1.2.826.0.1.3680043.2.1143.8", keep);
        EXPECT_EQ(ValueOf(list.head(), 0x0008, 0x0018).rfind("9.9.", 0), 0u);
    }
}

}  // namespace
