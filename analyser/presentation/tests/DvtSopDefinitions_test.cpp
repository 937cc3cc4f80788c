/*
 * Checks how a DIMSE message's command elements become display texts, and how a comma-separated
 * table of SOP definitions is read and searched. The command tests collect elements in a
 * CommandSet, link them into a list and hang its head on the message inside a MessageHolder. The
 * table tests parse text directly, then load the same text from a file and look records up by SOP
 * class UID and command name. The loaded table is reached through static calls and outlives a
 * test, so the test that loads it also clears it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "analyser/capture/DimseMessage.h"
#include "analyser/presentation/DimseCommandTexts.h"
#include "analyser/presentation/DvtSopDefinition.h"
#include "analyser/presentation/PresentationState.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"
#include "core/DcmUidTable.h"

namespace {

// A command set of stack nodes; detached from the message before it is destroyed.
struct CommandSet {
    std::vector<DcmElemNode> nodes;
    std::vector<std::vector<uint8_t>> values;
    // The node gets only its length here. Pointers wait for Link, because growing the vectors can
    // move the nodes.
    void Add(uint16_t element, std::vector<uint8_t> value) {
        values.push_back(std::move(value));
        DcmElemNode n;
        n.group = 0;
        n.element = element;
        n.valueLength = static_cast<uint32_t>(values.back().size());
        nodes.push_back(n);
    }
    void AddText(uint16_t element, const std::string& text) { Add(element, std::vector<uint8_t>(text.begin(), text.end())); }
    // Call this after the last Add: a further Add may reallocate the nodes and leave the next
    // pointers dangling. An empty value becomes a null pointer with length 0, and an empty set
    // gives a null head.
    DcmElemNode* Link() {
        for (size_t i = 0; i < nodes.size(); ++i) {
            nodes[i].value = values[i].empty() ? nullptr : values[i].data();
            nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        return nodes.empty() ? nullptr : &nodes[0];
    }
};

// The nodes belong to a CommandSet's vector, not to the message. This destructor body runs before
// the member's own destructor, which therefore finds no command set.
struct MessageHolder {
    DimseMessage message;
    ~MessageHolder() { message.commandSet = nullptr; }
};

TEST(DimseCommandTexts, CommandNames) {
    struct Case {
        uint32_t value;
        const char* name;
    };
    // A response carries its request's value with bit 0x8000 set: 0x0020 is C-FIND-RQ and 0x8020
    // is C-FIND-RSP. Cancel has no response, so 0x8FFF is unknown, like 0x0031 and 0.
    const Case cases[] = {
        {0x0001, "C-STORE-RQ"}, {0x8001, "C-STORE-RSP"}, {0x0010, "C-GET-RQ"}, {0x8010, "C-GET-RSP"},
        {0x0020, "C-FIND-RQ"}, {0x8020, "C-FIND-RSP"}, {0x0021, "C-MOVE-RQ"}, {0x8021, "C-MOVE-RSP"},
        {0x0030, "C-ECHO-RQ"}, {0x8030, "C-ECHO-RSP"}, {0x0100, "N-EVENT-REPORT-RQ"}, {0x8100, "N-EVENT-REPORT-RSP"},
        {0x0110, "N-GET-RQ"}, {0x8110, "N-GET-RSP"}, {0x0120, "N-SET-RQ"}, {0x8120, "N-SET-RSP"},
        {0x0130, "N-ACTION-RQ"}, {0x8130, "N-ACTION-RSP"}, {0x0140, "N-CREATE-RQ"}, {0x8140, "N-CREATE-RSP"},
        {0x0150, "N-DELETE-RQ"}, {0x8150, "N-DELETE-RSP"}, {0x0FFF, "C-CANCEL-RQ"}, {0x8FFF, "UNKNOWN_SE"},
        {0x0031, "UNKNOWN_SE"}, {0x0000, "UNKNOWN_SE"},
    };
    for (const Case& c : cases) EXPECT_STREQ(GetCommandNameText(c.value), c.name) << c.value;
}

TEST(DimseCommandTexts, ComputeCommandNameFromTheCommandSet) {
    PresentationState presentation;
    // Starts with a different name so that the check below proves the stored one was overwritten.
    presentation.commandName = "C-ECHO-RQ";
    {
        CommandSet set;
        set.Add(0x0100, {});  // no value: passed over
        // Values are little endian: the bytes 01 80 read as 0x8001, C-STORE-RSP. The later 0x0030
        // loses because the first element with a value wins.
        set.Add(0x0100, {0x01, 0x80});
        set.Add(0x0100, {0x30, 0x00});
        MessageHolder h;
        h.message.commandSet = set.Link();
        EXPECT_EQ(ComputeCommandName(presentation, h.message), "C-STORE-RSP");
        EXPECT_EQ(presentation.commandName, "C-STORE-RSP");
    }
    {
        CommandSet set;
        // The value 1 would name C-STORE-RQ, but it sits in element 0x0110 rather than 0x0100, so
        // it is not taken as the command.
        set.Add(0x0110, {0x01, 0x00});
        MessageHolder h;
        h.message.commandSet = set.Link();
        EXPECT_EQ(ComputeCommandName(presentation, h.message), "UNKNOWN_SE");
    }
    MessageHolder empty;
    // With no command set at all, the name left from an earlier message must not be returned.
    presentation.commandName = "C-ECHO-RQ";
    EXPECT_EQ(ComputeCommandName(presentation, empty.message), "UNKNOWN_SE");
}

TEST(DimseCommandTexts, SopClassUidTextTakesTheFirstNonEmptyAndEndsAtZero) {
    CommandSet set;
    set.AddText(0x0002, "");
    // The explicit length 26 keeps the padding zero after the 25 characters of the UID; the text
    // returned must end before it.
    set.AddText(0x0002, std::string("1.2.840.10008.5.1.4.1.1.2\0", 26));
    set.AddText(0x0003, "1.2.840.10008.5.1.4.1.1.4");
    MessageHolder h;
    h.message.commandSet = set.Link();
    EXPECT_EQ(GetSopClassUidText(h.message), "1.2.840.10008.5.1.4.1.1.2");

    CommandSet requested;
    // Element 0x0001 is not a source of the UID; 0x0003 serves when there is no 0x0002.
    requested.AddText(0x0001, "x");
    requested.AddText(0x0003, "1.2.840.10008.1.1");
    MessageHolder h2;
    h2.message.commandSet = requested.Link();
    EXPECT_EQ(GetSopClassUidText(h2.message), "1.2.840.10008.1.1");
    MessageHolder none;
    EXPECT_EQ(GetSopClassUidText(none.message), "");
}

TEST(DimseCommandTexts, TransferSyntaxNameByIndexOrByTheAccept) {
    presenter_test::LoadDictionary();
    MessageHolder known;
    known.message.transferSyntaxIndex = DcmUidIndexExplicitVRLittleEndian;
    EXPECT_EQ(GetTransferSyntaxName(CDcmDictionary::GetInstance(), known.message), "Explicit VR Little Endian");

    // A UID the table does not hold but the dictionary names.
    const char* uid = "1.2.840.10008.1.2.1.98";
    int32_t index = 0;
    // A non-zero result means the UID has no index. Otherwise the lookup by accepted context below
    // would not be what is exercised.
    ASSERT_NE(DcmUidToIndex(index, uid), 0) << "choose a UID outside the table";
    const std::string expected = CDcmDictionary::GetInstance()->LookupUID(uid);
    ASSERT_FALSE(expected.empty());

    PduListNode acNode;
    acNode.pduType = 2;
    auto ac = std::make_unique<AssociatePduRecord>(2);
    auto* pc = new PresentationContextAcceptRecord;
    pc->contextId = 5;
    pc->transferSyntax.present = 1;
    std::strcpy(pc->transferSyntax.name, uid);
    AppendRecord(ac->acceptedContexts, pc);
    acNode.record = std::move(ac);

    MessageHolder negative;
    // A negative index is a negated presentation context ID: -5 looks for context 5 among the
    // accepted ones, while -6 finds none and gives an empty name.
    negative.message.transferSyntaxIndex = -5;
    EXPECT_EQ(GetTransferSyntaxName(CDcmDictionary::GetInstance(), negative.message), "");  // accept not known
    negative.message.acPdu = &acNode;
    EXPECT_EQ(GetTransferSyntaxName(CDcmDictionary::GetInstance(), negative.message), expected);
    negative.message.transferSyntaxIndex = -6;
    EXPECT_EQ(GetTransferSyntaxName(CDcmDictionary::GetInstance(), negative.message), "");
}

TEST(DvtSopDefinitions, ParseAndFind) {
    // The fourth field runs to the end of its line, so it may hold commas, and the line ending, CR
    // LF or LF, is not part of it.
    const std::string text =
        "1.2.840.10008.5.1.4.1.1.2,CT Image Storage,C-STORE-RQ,CT Image, with comma\r\n"
        "1.2.840.10008.5.1.4.1.1.2,CT Image Storage,C-STORE-RSP,CT Response\n"
        "1.2.840.10008.1.1,Verification,\nC-ECHO-RQ,Runs on\n";
    const std::vector<DvtSopDefinition> records = DvtSopDefinitionTable::Parse(text);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].sopClassUid, "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_EQ(records[0].description, "CT Image Storage");
    EXPECT_EQ(records[0].commandName, "C-STORE-RQ");
    EXPECT_EQ(records[0].dvtName, "CT Image, with comma");
    // Fewer than three commas on a line: the field runs on into the next line.
    EXPECT_EQ(records[2].commandName, "\nC-ECHO-RQ");

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "defs.txt", text);
    ASSERT_EQ(DvtSopDefinitionTable::Load((dir / "defs.txt").string()), 1);
    EXPECT_EQ(DvtSopDefinitionTable::Count(), 3u);
    DvtSopDefinition found;
    PresentationState presentation;
    ASSERT_EQ(DvtSopDefinitionTable::Find(presentation, "1.2.840.10008.5.1.4.1.1.2", "C-STORE-RQ", found), 1);
    EXPECT_EQ(found.dvtName, "CT Image, with comma");
    // Find also leaves the two keys it searched for in the presentation state.
    EXPECT_EQ(presentation.dvtSopClassKey, "1.2.840.10008.5.1.4.1.1.2");
    EXPECT_EQ(presentation.dvtCommandKey, "C-STORE-RQ");
    ASSERT_EQ(DvtSopDefinitionTable::Find(presentation, "1.2.840.10008.5.1.4.1.1.2", "C-STORE-RSP", found), 1);
    EXPECT_EQ(found.dvtName, "CT Response");
    // A miss returns 0 and leaves the output record as it was. Keys are compared untrimmed, so the
    // leading blank below is enough to miss.
    DvtSopDefinition untouched;
    EXPECT_EQ(DvtSopDefinitionTable::Find(presentation, "1.2.840.10008.5.1.4.1.1.4", "C-STORE-RQ", untouched), 0);
    EXPECT_EQ(DvtSopDefinitionTable::Find(presentation, " 1.2.840.10008.5.1.4.1.1.2", "C-STORE-RQ", untouched), 0);
    EXPECT_EQ(untouched.dvtName, "");

    EXPECT_EQ(DvtSopDefinitionTable::Load((dir / "missing.txt").string()), 0);
    DvtSopDefinitionTable::Clear();
}

TEST(DvtSopDefinitions, ReadingStopsAtAnIncompleteRecordOrAnOverlongField) {
    // A field of 1000 characters stops the reading, while one of 999 is accepted. The good record
    // 1.4 after the long field is not reached, so the count stays 1.
    const std::string longField(1000, 'x');
    // The last record counts even without a line end.
    EXPECT_EQ(DvtSopDefinitionTable::Parse("1.2,a,C-STORE-RQ,N\n1.3,b,C-ECHO-RQ,Last").size(), 2u);
    EXPECT_EQ(DvtSopDefinitionTable::Parse("1.2,a,C-STORE-RQ,N\n1.3,b\n").size(), 1u);
    EXPECT_EQ(DvtSopDefinitionTable::Parse("1.2,a,C-STORE-RQ,N\n1.3," + longField + ",C,N\n1.4,a,b,c\n").size(), 1u);
    EXPECT_EQ(DvtSopDefinitionTable::Parse("1.2," + std::string(999, 'y') + ",C,N\n").size(), 1u);
    EXPECT_EQ(DvtSopDefinitionTable::Parse("").size(), 0u);
}

}  // namespace
