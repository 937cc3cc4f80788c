// The element pass on values whose VR the file gets wrong, on sequences hidden in UN values and
// nested deep, and the file pass around it: what is changed, and what fails a file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/DcmDataSetReader.h"
#include "core/DcmFile.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "deidentify/engine/tests/EngineFixture.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// Little-endian bytes of a data set, written by hand.
std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v & 0xFFFF)) + U16(static_cast<uint16_t>(v >> 16)); }
std::string Tag(uint16_t g, uint16_t e) { return U16(g) + U16(e); }
std::string Even(std::string v, char pad = ' ') {
    if (v.size() % 2 != 0) v += pad;
    return v;
}
// Explicit VR little endian: short or long form by the VR.
std::string Explicit(uint16_t g, uint16_t e, const char* vr, const std::string& value) {
    const std::string v = Even(value, vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    const bool longForm = std::strchr("OB OW UN UT UC UR SQ", vr[0]) != nullptr &&
                          std::string("OB OW UN UT UC UR SQ").find(std::string(vr, 2)) != std::string::npos;
    if (longForm) return Tag(g, e) + std::string(vr, 2) + U16(0) + U32(static_cast<uint32_t>(v.size())) + v;
    return Tag(g, e) + std::string(vr, 2) + U16(static_cast<uint16_t>(v.size())) + v;
}
std::string Implicit(uint16_t g, uint16_t e, const std::string& value) {
    const std::string v = Even(value);
    return Tag(g, e) + U32(static_cast<uint32_t>(v.size())) + v;
}
std::string Item(const std::string& content) { return Tag(0xFFFE, 0xE000) + U32(static_cast<uint32_t>(content.size())) + content; }
std::string UndefinedItem(const std::string& content) {
    return Tag(0xFFFE, 0xE000) + U32(0xFFFFFFFFu) + content + Tag(0xFFFE, 0xE00D) + U32(0);
}
std::string SequenceEnd() { return Tag(0xFFFE, 0xE0DD) + U32(0); }

std::string MetaGroup(const std::string& instance, const std::string& extra = {}) {
    const std::string body = Explicit(0x0002, 0x0001, "OB", std::string("\0\1", 2)) +
                             Explicit(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                             Explicit(0x0002, 0x0003, "UI", instance) +
                             Explicit(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1") + extra;
    return Explicit(0x0002, 0x0000, "UL", U32(static_cast<uint32_t>(body.size()))) + body;
}

class ElementPass : public enginetest::FilePassTest {
protected:
    // The written file read back as the program reads files.
    bool ReadOutput(DcmElemNodeList& tree) const {
        DcmFileHeader header;
        DcmDiagText diagnostics(1024);
        const bool read = DcmReadFile(Output().c_str(), &tree.head(), &header, &diagnostics, nullptr) == 0;
        DcmFreeFileHeader(&header);
        return read;
    }
    // An explicit VR little endian data set parsed as the de-identifier reads files.
    static DcmElemNodeList Parse(const std::string& bytes) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
        std::memcpy(copy.get(), bytes.data(), bytes.size());
        DcmMemorySourceBuffer buffer(std::move(copy), static_cast<uint32_t>(bytes.size()), DcmLittleEndian);
        DcmElemNodeList list;
        DcmEncoding encoding = DcmExplicitVRLittleEndian;
        DcmDiagText diagnostics(1024);
        const DcmReadOptions options = DcmReadOptionsWithoutSecondAttempt();
        EXPECT_EQ(DcmParseDataSet(&buffer, &list.head(), encoding, &diagnostics, nullptr, &options), 0);
        EXPECT_TRUE(diagnostics.empty()) << diagnostics.str();
        return list;
    }
};

TEST_F(ElementPass, RulesActByTheDictionaryVRWhateverVRTheFileGives) {
    // Patient's Name under a rule and Performing Physician's Name under the person-name rule,
    // each coded with a VR the pass once left alone.
    for (const char* vr : {"PN", "UN", "PO", "OB", "UC", "LO"}) {
        SCOPED_TRACE(vr);
        engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}});
        engine_.SetPersonNameRule(1, "");  // Delete
        DcmElemNodeList list(Node(0x0008, 0x1050, vr, "Kildare^James"));
        list.head()->next = Node(0x0010, 0x0010, vr, "Doe^John");
        ASSERT_EQ(engine_.AnonymizeElements(list.head(), "", 0), 1) << engine_.PassFailure();
        EXPECT_EQ(Find(list.head(), 0x0008, 0x1050), nullptr);
        EXPECT_EQ(ValueOf(list.head(), 0x0010, 0x0010), "Patient1");
        EXPECT_EQ(Find(list.head(), 0x0010, 0x0010)->vr, DcmVRCode('P', 'N'));  // written as the value it now is
    }
    // Delete and an empty Replace take any VR.
    engine_.SetRules({{"7FE00010", "", 2, 0xFFFF}, {"00280010", "", 0, 0xFFFF}});
    DcmElemNodeList list(Node(0x0028, 0x0010, "UN", std::string("\2\0", 2)));
    list.head()->next = Node(0x7FE0, 0x0010, "UN", "pixels");
    ASSERT_EQ(engine_.AnonymizeElements(list.head(), "", 0), 1);
    EXPECT_EQ(Find(list.head(), 0x0028, 0x0010), nullptr);
    EXPECT_EQ(ValueOf(list.head(), 0x7FE0, 0x0010), "");
}

TEST_F(ElementPass, AnActionThatCannotChangeTheValueFailsThePass) {
    struct Row {
        const char* tag;
        int action;
        const char* init;
        uint16_t group, element;
        const char* vr;
        std::string value;
    } rows[] = {
        {"00280010", 1, "", 0x0028, 0x0010, "US", std::string("\2\0", 2)},   // Anonymize, not text
        {"00280010", 5, "", 0x0028, 0x0010, "US", std::string("\2\0", 2)},   // Generate UID
        {"00100030", 10, "-10", 0x0010, 0x0030, "DA", "July"},               // Offset Date, no date
        {"00100030", 10, "-10", 0x0010, 0x0030, "DA", "19621345"},           // no calendar date
        {"00100030", 10, "PATIENT", 0x0010, 0x0030, "DA", "19621345"},       // the same by the patient's shift
        {"00100030", 11, "", 0x0010, 0x0030, "UN", "July 4th"},              // To Jan. 1st
        {"00101010", 8, "010Y", 0x0010, 0x1010, "AS", "old!"},               // Round Age, no age
        {"00080020", 9, "", 0x0008, 0x0020, "OB", "20070315"},               // applies: the dictionary says DA
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag + std::string(" ") + std::to_string(r.action));
        engine_.SetRules({{r.tag, r.init, r.action, 0xFFFF}});
        DcmElemNodeList list(Node(r.group, r.element, r.vr, r.value));
        const int32_t result = engine_.AnonymizeElements(list.head(), "", 0);
        // "Date Time to Now" on OB: the dictionary's DA decides, and it applies.
        if (r.action == 9) {
            EXPECT_EQ(result, 1);
            continue;
        }
        EXPECT_EQ(result, 0);
        EXPECT_NE(engine_.PassFailure().find(r.tag), std::string::npos) << engine_.PassFailure();
    }
    // Without a value there is nothing to keep: the pass goes on.
    engine_.SetRules({{"00280010", "", 1, 0xFFFF}});
    DcmElemNodeList empty(Node(0x0028, 0x0010, "US", ""));
    EXPECT_EQ(engine_.AnonymizeElements(empty.head(), "", 0), 1);
}

TEST_F(ElementPass, SequencesCodedAsUnAreReadAndVisited) {
    engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}});
    // Referenced Study Sequence (SQ in the dictionary) and a private element, each holding an
    // implicit VR item list as a UN value of defined length; the second nests a sequence.
    const std::string inner = Item(Implicit(0x0010, 0x0010, "Doe^John"));
    const std::string nested =
        Item(Implicit(0x0008, 0x0050, "ACC") + Tag(0x0008, 0x1140) + U32(0xFFFFFFFFu) + UndefinedItem(Implicit(0x0010, 0x0010, "Doe^John")) + SequenceEnd());
    DcmElemNodeList list(Node(0x0008, 0x1115, "UN", inner));
    list.head()->next = Node(0x0029, 0x1010, "UN", nested);
    ASSERT_EQ(engine_.AnonymizeElements(list.head(), "", 0), 1) << engine_.PassFailure();
    for (DcmElemNode* sequence = list.head(); sequence != nullptr; sequence = sequence->next) {
        SCOPED_TRACE(sequence->group);
        ASSERT_EQ(sequence->hasChildren, 1);
        EXPECT_EQ(sequence->vr, DcmVRCode('S', 'Q'));
        ASSERT_NE(sequence->children, nullptr);
        DcmElemNode* item = sequence->children;
        DcmElemNode* name = Find(item->children, 0x0010, 0x0010);
        if (name == nullptr) {
            DcmElemNode* deeper = Find(item->children, 0x0008, 0x1140);
            ASSERT_NE(deeper, nullptr);
            name = Find(deeper->children->children, 0x0010, 0x0010);
        }
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(name->value), name->valueLength), "Patient1");
    }
    // Cut short, the items cannot be read: the element goes, its bytes are never copied.
    DcmElemNodeList cut(Node(0x0008, 0x1115, "UN", inner.substr(0, inner.size() - 4)));
    EXPECT_EQ(engine_.AnonymizeElements(cut.head(), "", 0), 1);
    EXPECT_EQ(cut.head(), nullptr);
    // A UN value that does not open with an item is an ordinary value.
    DcmElemNodeList plain(Node(0x0029, 0x1010, "UN", "opaque bytes"));
    EXPECT_EQ(engine_.AnonymizeElements(plain.head(), "", 0), 1);
    EXPECT_EQ(plain.head()->hasChildren, 0);
}

TEST_F(ElementPass, EveryDepthTheReaderAcceptsIsVisitedAndDeeperFails) {
    engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}});
    // 128 nested sequences of undefined length, a name in the innermost item.
    const int depth = 128;
    std::string bytes = Explicit(0x0010, 0x0010, "PN", "Doe^John");
    for (int i = 0; i < depth; ++i) {
        bytes = Tag(0x0040, 0xA730) + "SQ" + U16(0) + U32(0xFFFFFFFFu) +
                Tag(0xFFFE, 0xE000) + U32(0xFFFFFFFFu) + bytes + Tag(0xFFFE, 0xE00D) + U32(0) + SequenceEnd();
    }
    DcmElemNodeList list = Parse(bytes);
    ASSERT_NE(list.head(), nullptr);
    ASSERT_EQ(engine_.AnonymizeElements(list.head(), "", 0), 1) << engine_.PassFailure();
    DcmElemNode* level = list.head();
    for (int i = 0; i < depth; ++i) {
        ASSERT_NE(level, nullptr);
        level = level->children->children;  // sequence, item, content
    }
    EXPECT_EQ(ValueOf(level, 0x0010, 0x0010), "Patient1");

    // A tree deeper than the pass goes (built by hand; no reader makes it) fails the file.
    DcmElemNodeList deep(Node(0x0010, 0x0010, "PN", "Doe^John"));
    for (int i = 0; i < 600; ++i) {
        DcmElemNode* item = DcmNewElemNode();
        item->group = kDcmItemGroup;
        item->element = kDcmItemElement;
        item->hasChildren = 1;
        item->valueLength = kDcmUndefinedLength;
        item->children = deep.Release();
        DcmElemNode* sequence = DcmNewElemNode();
        sequence->group = 0x0040;
        sequence->element = 0xA730;
        sequence->vr = DcmVRCode('S', 'Q');
        sequence->hasChildren = 1;
        sequence->valueLength = kDcmUndefinedLength;
        sequence->children = item;
        deep.head() = sequence;
    }
    EXPECT_EQ(engine_.AnonymizeElements(deep.head(), "", 0), 0);
    EXPECT_NE(engine_.PassFailure().find("too deep"), std::string::npos);
}

TEST_F(ElementPass, WrittenFilesGetAZeroPreambleAndTheirOwnUidsInTheMeta) {
    engine_.SetRules({{"00080018", "", 5, 0xFFFF}, {"00080016", "1.2.840.10008.5.1.4.1.1.7.4", 2, 0xFFFF},
                      {"00100010", "Patient", 1, 0xFFFF}});
    engine_.SetUidRoot("1.2.3");
    std::string preamble(128, '\0');
    std::memcpy(preamble.data(), "Doe^John was here", 17);
    const std::string bytes = preamble + "DICM" +
                              MetaGroup("1.2.826.0.1.3680043.2.1143.7", Explicit(0x0002, 0x0102, "OB", "Doe^John private")) +
                              Explicit(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                              Explicit(0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.2.1143.7") +
                              Explicit(0x0010, 0x0010, "PN", "Doe^John") +
                              Explicit(0xFFFC, 0xFFFC, "OB", "Doe^John padding");
    ASSERT_EQ(RunFile(bytes), 1);
    const std::string out = testsupport::ReadFile(Output());
    ASSERT_GT(out.size(), 132u);
    EXPECT_EQ(out.substr(0, 128), std::string(128, '\0'));
    EXPECT_EQ(out.substr(128, 4), "DICM");
    EXPECT_EQ(out.find("Doe^John"), std::string::npos);
    EXPECT_EQ(out.find("1143.7"), std::string::npos);

    DcmElemNodeList tree;
    ASSERT_TRUE(ReadOutput(tree));
    const std::string instance = ValueOf(tree.head(), 0x0008, 0x0018);
    EXPECT_EQ(instance.rfind("1.2.3.", 0), 0u) << instance;
    EXPECT_EQ(ValueOf(tree.head(), 0x0002, 0x0003), instance);
    EXPECT_EQ(ValueOf(tree.head(), 0x0002, 0x0002), ValueOf(tree.head(), 0x0008, 0x0016));
    EXPECT_EQ(ValueOf(tree.head(), 0x0002, 0x0002).substr(0, 27), "1.2.840.10008.5.1.4.1.1.7.4");
    EXPECT_EQ(Find(tree.head(), 0x0002, 0x0102), nullptr);
    EXPECT_EQ(Find(tree.head(), 0xFFFC, 0xFFFC), nullptr);
}

TEST_F(ElementPass, TextAfterANulInsideAValueIsCheckedAndWrittenWithASpace) {
    // A NUL inside a kept text hid what follows it from every check; in a character set term it
    // stopped other readers from reading the data set. Trailing NUL padding and UIDs stay.
    engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}, {"00100020", "", 0, 0xFFFF}});
    const std::string bytes = std::string(128, '\0') + "DICM" + MetaGroup("1.2.826.0.1.3680043.2.1143.8") +
                              Explicit(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7") +
                              Explicit(0x0008, 0x0060, "CS", std::string("OT\0\0", 4)) +
                              Explicit(0x0008, 0x0070, "LO", std::string("ACME\0Zqxsmith", 13)) +
                              Explicit(0x0008, 0x1040, "LO", std::string("CT\0\0PID-4417", 12)) +
                              Explicit(0x0010, 0x0010, "PN", std::string("Zqxsmith^Jo\0Ann", 15)) +
                              Explicit(0x0010, 0x0020, "LO", "PID-4417") +
                              // A record's own character set, as a DICOMDIR's records have.
                              Explicit(0x0040, 0xA730, "SQ",
                                       Item(Explicit(0x0008, 0x0005, "CS", std::string("ISO_IR\0" "100", 10))));
    ASSERT_EQ(RunFile(bytes), 1) << RunLog();
    const std::string out = testsupport::ReadFile(Output());
    EXPECT_EQ(out.find("Zqxsmith"), std::string::npos);
    EXPECT_EQ(out.find("PID-4417"), std::string::npos);
    DcmElemNodeList tree;
    ASSERT_TRUE(ReadOutput(tree));
    DcmElemNode* sequence = Find(tree.head(), 0x0040, 0xA730);
    ASSERT_NE(sequence, nullptr);
    ASSERT_NE(sequence->children, nullptr);
    EXPECT_EQ(ValueOf(sequence->children->children, 0x0008, 0x0005), "ISO_IR 100");
    EXPECT_EQ(ValueOf(tree.head(), 0x0008, 0x0060), std::string("OT\0\0", 4));
    EXPECT_EQ(ValueOf(tree.head(), 0x0008, 0x0070).rfind("ACME ", 0), 0u);
    EXPECT_EQ(ValueOf(tree.head(), 0x0008, 0x1040).rfind("CT  ", 0), 0u);
    EXPECT_NE(RunLog().find("00080005: a NUL inside its text is written as a space."), std::string::npos) << RunLog();
    EXPECT_NE(RunLog().find("Element 00081040: a NUL inside its text is written as a space."), std::string::npos);
    EXPECT_EQ(RunLog().find("Element 00080060: a NUL"), std::string::npos);
}

TEST_F(ElementPass, DamagedStructuresFailTheFileOrReadAsDicomPrescribes) {
    engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}});
    const std::string head = std::string(128, '\0') + "DICM" + MetaGroup("1.2.3.4") +
                             Explicit(0x0008, 0x0018, "UI", "1.2.3.4");
    // A stray sequence delimiter at the top level: the reader stops there, the name after it
    // would be lost from view; the file fails and nothing is written.
    EXPECT_EQ(RunFile(head + SequenceEnd() + Explicit(0x0010, 0x0010, "PN", "Doe^John")), 0);
    EXPECT_FALSE(fs::exists(Output()));
    // The same inside an item of defined length.
    EXPECT_EQ(RunFile(head + Explicit(0x0008, 0x1115, "SQ", Item(Explicit(0x0008, 0x0050, "SH", "A") + Tag(0xFFFE, 0xE00D) + U32(0) +
                                                                   Explicit(0x0010, 0x0010, "PN", "Doe^John")))),
              0);
    EXPECT_FALSE(fs::exists(Output()));

    // UN of undefined length holds implicit VR items: read, visited, written as a sequence.
    const std::string un = Tag(0x0008, 0x1115) + "UN" + U16(0) + U32(0xFFFFFFFFu) +
                           UndefinedItem(Implicit(0x0010, 0x0010, "Doe^John")) + SequenceEnd();
    ASSERT_EQ(RunFile(head + un + Explicit(0x0010, 0x0020, "LO", "PID")), 1) << engine_.PassFailure();
    const std::string out = testsupport::ReadFile(Output());
    EXPECT_EQ(out.find("Doe^John"), std::string::npos);
    DcmElemNodeList tree;
    DcmFileHeader header;
    DcmDiagText diagnostics(1024);
    ASSERT_EQ(DcmReadFile(Output().c_str(), &tree.head(), &header, &diagnostics, nullptr), 0);
    DcmFreeFileHeader(&header);
    EXPECT_TRUE(diagnostics.empty()) << diagnostics.str();
    DcmElemNode* sequence = Find(tree.head(), 0x0008, 0x1115);
    ASSERT_NE(sequence, nullptr);
    EXPECT_EQ(sequence->vr, DcmVRCode('S', 'Q'));
    EXPECT_EQ(ValueOf(sequence->children->children, 0x0010, 0x0010), "Patient1");
    EXPECT_EQ(ValueOf(tree.head(), 0x0010, 0x0020), "PID ");
}

TEST(StrayDelimiters, OnlyTheEndOfAnUndefinedLengthListMayHoldOne) {
    auto node = [](uint16_t g, uint16_t e, uint32_t length = 0) {
        DcmElemNode* n = DcmNewElemNode();
        n->group = g;
        n->element = e;
        n->valueLength = length;
        return n;
    };
    auto parent = [&](uint16_t g, uint16_t e, uint32_t length, std::initializer_list<DcmElemNode*> children) {
        DcmElemNode* n = node(g, e, length);
        n->hasChildren = 1;
        DcmElemNode** link = &n->children;
        for (DcmElemNode* c : children) {
            *link = c;
            link = &c->next;
        }
        return n;
    };
    const uint32_t undefined = kDcmUndefinedLength;
    struct Case {
        const char* name;
        DcmElemNode* tree;
        bool stray;
    } cases[] = {
        {"sound", parent(0x0008, 0x1115, undefined,
                         {parent(0xFFFE, 0xE000, undefined, {node(0x0010, 0x0010), node(0xFFFE, 0xE00D)}),
                          node(0xFFFE, 0xE0DD)}),
         false},
        {"defined lengths", parent(0x0008, 0x1115, 20, {parent(0xFFFE, 0xE000, 12, {node(0x0010, 0x0010)})}), false},
        {"top level", node(0xFFFE, 0xE0DD), true},
        {"item at the top level", parent(0xFFFE, 0xE000, 0, {}), true},
        {"inside a defined item", parent(0x0008, 0x1115, 20, {parent(0xFFFE, 0xE000, 12, {node(0xFFFE, 0xE00D)})}),
         true},
        {"not at the end", parent(0x0008, 0x1115, undefined, {node(0xFFFE, 0xE0DD), node(0xFFFE, 0xE000)}), true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcmElemNodeList list(c.tree);
        EXPECT_EQ(HasStrayDelimiters(list.head()), c.stray);
    }
}

}  // namespace
