// Sequences hidden under other VRs, files that end inside a sequence, elements no data set may
// hold, and nesting deeper than the reader goes: what the file pass writes and what it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "core/DcmFile.h"
#include "core/TextFormat.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"

namespace fs = std::filesystem;
using crafted::ByteBuilder;
using crafted::ByteOrder;

namespace {

struct Tag {
    uint16_t group, element;
};

class SequenceRecoding : public enginetest::FilePassTest {
protected:
    void SetUp() override {
        FilePassTest::SetUp();
        // Patient's Name anonymized, Patient ID deleted, wherever they stand.
        engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}, {"00100020", "", 0, 0xFFFF}});
    }

    // The output read back whole by our reader.
    static DcmElemNodeList ReadBack(const fs::path& path) {
        DcmElemNodeList tree;
        DcmFileHeader header;
        DcmDiagText diagnostics(1024);
        EXPECT_EQ(DcmReadFile(path.c_str(), &tree.head(), &header, &diagnostics, nullptr), 0);
        EXPECT_TRUE(diagnostics.empty()) << diagnostics.str();
        DcmFreeFileHeader(&header);
        return tree;
    }

    // The first item of the sequence reached through path (sequence tags, first item each).
    static DcmElemNode* ItemAt(DcmElemNode* list, const std::vector<Tag>& path) {
        DcmElemNode* item = nullptr;
        for (const Tag& t : path) {
            DcmElemNode* sequence = Find(list, t.group, t.element);
            if (sequence == nullptr || sequence->children == nullptr) return nullptr;
            EXPECT_EQ(sequence->vr, DcmVRCode('S', 'Q')) << std::hex << t.group << "," << t.element;
            item = sequence->children;
            list = item->children;
        }
        return item;
    }

    // Whether any list of the tree holds an element of that group (and element, unless 0xFFFF).
    static bool Holds(const DcmElemNode* list, uint16_t group, uint16_t element = 0xFFFF) {
        for (const DcmElemNode* n = list; n != nullptr; n = n->next) {
            if (n->group == group && (element == 0xFFFF || n->element == element)) return true;
            if (n->hasChildren != 0 && Holds(n->children, group, element)) return true;
        }
        return false;
    }
};

// An explicit VR element with any VR and a value of any length (long or short form by the VR).
std::string Coded(uint16_t g, uint16_t e, const char* vr, const std::string& value, ByteOrder order = ByteOrder::Little) {
    return ByteBuilder(order).Ex(g, e, vr, value).Text();
}

TEST_F(SequenceRecoding, SequencesCodedUnderOtherVRsAreReadCleanedAndWrittenAsSequences) {
    using namespace crafted;
    const std::string explicitItem = DefinedItem(PatientContent(true));
    const std::string implicitItem = DefinedItem(PatientContent(false));
    struct Row {
        std::string name;
        const char* syntax;
        std::string dataSet;
        std::vector<Tag> path;  // to the item that held the patient; empty: the output is implicit
    };
    std::vector<Row> rows;
    const Tag referencedPatient{0x0008, 0x1120};
    for (const char* vr : {"OB", "OW", "OF", "OD", "OL", "OV", "UT", "UC", "UR", "UN", "LO", "SH", "ST", "LT", "CS",
                           "PN", "AE", "DS"}) {
        for (bool explicitContent : {true, false}) {
            rows.push_back({std::string(vr) + (explicitContent ? " explicit items" : " implicit items"),
                            kExplicitLittle,
                            DataSetStart(true) +
                                Coded(0x0008, 0x1120, vr, explicitContent ? explicitItem : implicitItem),
                            {referencedPatient}});
        }
    }
    // Undefined length under OB: the reader reads the items; they go out as SQ.
    rows.push_back({"OB of undefined length", kExplicitLittle,
                    DataSetStart(true) + ByteBuilder().ExHeader(0x0008, 0x1120, "OB", 0xFFFFFFFFu).Text() +
                        UndefinedItem(PatientContent(true)) + ByteBuilder().SeqEnd().Text(),
                    {referencedPatient}});
    // Source Image Sequence coded OB inside an item of the Referenced Series Sequence.
    const std::string inner = Coded(0x0008, 0x2112, "OB", explicitItem);
    rows.push_back({"OB inside a sequence", kExplicitLittle,
                    DataSetStart(true) + Coded(0x0008, 0x1115, "SQ", DefinedItem(inner)),
                    {{0x0008, 0x1115}, {0x0008, 0x2112}}});
    // An Icon Image Sequence coded OW, its item holding a name beside the icon's attributes.
    rows.push_back({"icon image sequence", kExplicitLittle,
                    DataSetStart(true) +
                        Coded(0x0088, 0x0200, "OW",
                              DefinedItem(ByteBuilder().Ex(0x0028, 0x0010, "US", std::string("\1\0", 2)).Text() +
                                          PatientContent(true))),
                    {{0x0088, 0x0200}}});
    // Big endian: the value coded OW, whose units the reader swapped, holds big endian items.
    rows.push_back({"OW in big endian", kExplicitBig,
                    DataSetStart(true, ByteOrder::Big) +
                        Coded(0x0008, 0x1120, "OW", DefinedItem(PatientContent(true, ByteOrder::Big), ByteOrder::Big),
                              ByteOrder::Big),
                    {referencedPatient}});
    // Implicit VR: a private element whose value opens with an item.
    rows.push_back({"implicit private value", kImplicitLittle,
                    DataSetStart(false) + ByteBuilder().Im(0x0029, 0x1010, implicitItem).Text(), {}});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(RunFile(crafted::Part10(row.syntax, row.dataSet)), 1) << RunLog();
        const std::string out = testsupport::ReadFile(Output());
        EXPECT_EQ(out.find("Doe^John"), std::string::npos);
        EXPECT_EQ(out.find("PID12345"), std::string::npos);
        EXPECT_NE(out.find("Patient"), std::string::npos);
        if (row.path.empty()) continue;
        DcmElemNodeList tree = ReadBack(Output());
        DcmElemNode* item = ItemAt(tree.head(), row.path);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(ValueOf(item->children, 0x0010, 0x0010).rfind("Patient", 0), 0u);
        EXPECT_EQ(Find(item->children, 0x0010, 0x0020), nullptr);
    }
}

TEST_F(SequenceRecoding, ValuesThatDoNotReadAsItemsAreRemovedAndLogged) {
    using namespace crafted;
    const std::string item = DefinedItem(PatientContent(false));
    // An item whose element carries letters no VR has: neither encoding reads it.
    const std::string noVR = DefinedItem(ByteBuilder().U16(0x0010).U16(0x0010).Raw("ZZ").U16(8).Raw("Doe^John").Text());
    // A nested sequence of undefined length that ends with the value, without its delimiters.
    const std::string open =
        DefinedItem(ByteBuilder().ExHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFFu).Item(0xFFFFFFFFu).Text() +
                    PatientContent(true));
    struct Row {
        const char* name;
        const char* syntax;
        std::string dataSet;
        Tag removed;
    } rows[] = {
        {"text under OB", kExplicitLittle, DataSetStart(true) + Coded(0x0008, 0x1120, "OB", "Doe^John no items!"),
         {0x0008, 0x1120}},
        {"text under LO", kExplicitLittle, DataSetStart(true) + Coded(0x0008, 0x1120, "LO", "Doe^John"),
         {0x0008, 0x1120}},
        {"UN cut short", kExplicitLittle, DataSetStart(true) + Coded(0x0008, 0x1115, "UN", item.substr(0, item.size() - 4)),
         {0x0008, 0x1115}},
        {"no VR letters", kExplicitLittle, DataSetStart(true) + Coded(0x0008, 0x1120, "OB", noVR), {0x0008, 0x1120}},
        {"unclosed nested sequence", kExplicitLittle, DataSetStart(true) + Coded(0x0008, 0x1120, "OB", open),
         {0x0008, 0x1120}},
        {"implicit private value cut short", kImplicitLittle,
         DataSetStart(false) + ByteBuilder().Im(0x0029, 0x1010, item.substr(0, item.size() - 2)).Text(),
         {0x0029, 0x1010}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(RunFile(crafted::Part10(row.syntax, row.dataSet)), 1) << RunLog();
        EXPECT_EQ(testsupport::ReadFile(Output()).find("Doe^John"), std::string::npos);
        DcmElemNodeList tree = ReadBack(Output());
        EXPECT_FALSE(Holds(tree.head(), row.removed.group, row.removed.element));
        EXPECT_NE(Find(tree.head(), 0x0008, 0x0018), nullptr);
        const std::string line = FormatText("Element %04X%04X: is removed, its value does not read as the items of a "
                                            "sequence.\r\n",
                                            row.removed.group, row.removed.element);
        EXPECT_NE(RunLog().find(line), std::string::npos) << RunLog();
    }
}

// What a damaged tag leaves: items under a tag the dictionary knows as no sequence cannot go
// out in implicit VR (readers would take them for the tag's value), and a value coded PN under
// a tag that is no name is a name to the person-name rule all the same.
TEST_F(SequenceRecoding, ItemsUnderANonSequenceTagInImplicitVRGoAndAValueCodedPNIsAName) {
    using namespace crafted;
    {
        SCOPED_TRACE("implicit items under (0018,1140), a CS");
        ByteBuilder b;
        b.ImHeader(0x0018, 0x1140, 0xFFFFFFFFu).Item(0xFFFFFFFFu).Raw(PatientContent(false)).ItemEnd().SeqEnd();
        ASSERT_EQ(RunFile(Part10(kImplicitLittle, DataSetStart(false) + b.Text())), 1) << RunLog();
        EXPECT_EQ(testsupport::ReadFile(Output()).find("Doe^John"), std::string::npos);
        DcmElemNodeList tree = ReadBack(Output());
        EXPECT_FALSE(Holds(tree.head(), 0x0018, 0x1140));
        EXPECT_NE(RunLog().find("Element 00181140: is removed, its items cannot be written in implicit VR"),
                  std::string::npos)
            << RunLog();
    }
    {
        SCOPED_TRACE("implicit numbers that are no whole values: a 2-byte group length, a 3-byte US");
        ByteBuilder b;
        b.Im(0x0028, 0x0000, std::string("\x08\x00", 2)).Im(0x0028, 0x0010, std::string("\x01\x02\x03", 3));
        ASSERT_EQ(RunFile(Part10(kImplicitLittle, DataSetStart(false) + b.Text())), 1) << RunLog();
        DcmElemNodeList tree = ReadBack(Output());
        EXPECT_FALSE(Holds(tree.head(), 0x0028));
        EXPECT_NE(RunLog().find("Element 00280010: is removed, its value is no whole number of values of its VR."),
                  std::string::npos)
            << RunLog();
    }
    {
        SCOPED_TRACE("a control character inside the Specific Character Set fails the file");
        const std::string dataSet = ByteBuilder().Ex(0x0008, 0x0005, "CS", std::string("ISO_IR\0" "100", 10)).Text() +
                                    DataSetStart(true) + PatientContent(true);
        EXPECT_EQ(RunFile(Part10(kExplicitLittle, dataSet)), 0) << RunLog();
        EXPECT_NE(RunLog().find("(0008,0005) holds a control character"), std::string::npos) << RunLog();
    }
    {
        SCOPED_TRACE("a name coded PN under (0018,0010), an LO, and (0010,1081), an LO");
        engine_.SetPersonNameRule(0, "Somebody");
        const std::string dataSet = DataSetStart(true) + Coded(0x0010, 0x1081, "PN", "Roe^Jim\\Poe^Ed") +
                                    Coded(0x0018, 0x0010, "PN", "Doe^John");
        ASSERT_EQ(RunFile(Part10(kExplicitLittle, dataSet)), 1) << RunLog();
        const std::string out = testsupport::ReadFile(Output());
        for (const char* name : {"Doe^John", "Roe^Jim", "Poe^Ed"}) {
            EXPECT_EQ(out.find(name), std::string::npos) << name;
        }
    }
}

TEST_F(SequenceRecoding, FilesEndingInsideASequenceOrHoldingLooseElementsFail) {
    using namespace crafted;
    const std::string start = DataSetStart(true);
    const std::string openSequence = ByteBuilder().ExHeader(0x0008, 0x1120, "SQ", 0xFFFFFFFFu).Text();
    const std::string openItem = ByteBuilder().Item(0xFFFFFFFFu).Text();
    const std::string itemEnd = ByteBuilder().ItemEnd().Text();
    const std::string sequenceEnd = ByteBuilder().SeqEnd().Text();
    const std::string tail = ByteBuilder().Ex(0x0020, 0x0010, "SH", "STU42 ").Text();
    struct Row {
        const char* name;
        const char* syntax;
        std::string dataSet;
    } rows[] = {
        {"ends inside an item", kExplicitLittle, start + openSequence + openItem + PatientContent(true)},
        {"ends after an item", kExplicitLittle, start + openSequence + openItem + PatientContent(true) + itemEnd},
        {"ends after a UN header", kExplicitLittle,
         start + ByteBuilder().ExHeader(0x0008, 0x1120, "UN", 0xFFFFFFFFu).Text()},
        {"ends inside an item, implicit", kImplicitLittle,
         DataSetStart(false) + ByteBuilder().ImHeader(0x0008, 0x1120, 0xFFFFFFFFu).Item(0xFFFFFFFFu).Text() +
             PatientContent(false)},
        {"elements without an item", kExplicitLittle, start + Coded(0x0008, 0x1120, "SQ", PatientContent(true)) + tail},
        {"item closed by a sequence delimiter", kExplicitLittle,
         start + openSequence + openItem + PatientContent(true) + sequenceEnd + sequenceEnd + tail},
    };
    // Zeros read as command elements only, which no data set may hold: nothing is left to write.
    fs::remove(Output());
    EXPECT_EQ(RunFile(std::string(72, '\0')), 0);
    EXPECT_FALSE(fs::exists(Output()));
    EXPECT_NE(RunLog().find("No element is left to write."), std::string::npos);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(Output());
        EXPECT_EQ(RunFile(crafted::Part10(row.syntax, row.dataSet)), 0);
        EXPECT_FALSE(fs::exists(Output()));
        const std::string log = RunLog();
        const size_t failed = log.rfind("Failed to anonymize DICOM File - read. - ");
        ASSERT_NE(failed, std::string::npos) << log;
        EXPECT_EQ(log.find("anonymization succeed", failed), std::string::npos) << log;
    }
}

TEST_F(SequenceRecoding, PaddingAndForbiddenGroupsGoWhereverTheyStand) {
    using namespace crafted;
    const std::string item = DefinedItem(ByteBuilder()
                                             .Ex(0x0000, 0x1000, "UI", Uid("1.2.3.99.Secret"))
                                             .Ex(0x0001, 0x0010, "LO", "Secret0001")
                                             .Ex(0x0005, 0x0001, "LO", "Secret0005")
                                             .Ex(0x0008, 0x1150, "UI", Uid("1.2.840.10008.5.1.4.1.1.7"))
                                             .Ex(0xFFFC, 0xFFFC, "OB", "Secret padding")
                                             .Text());
    const std::string dataSet = ByteBuilder()
                                    .Ex(0x0003, 0x0010, "LO", "Secret0003")
                                    .Ex(0x0007, 0x1000, "OB", "Secret0007")
                                    .Text() +
                                DataSetStart(true) + Coded(0x0008, 0x1115, "SQ", DefinedItem(Coded(0x0008, 0x1140, "SQ", item))) +
                                ByteBuilder().Ex(0xFFFC, 0xFFFC, "OB", "Secret tail!").Text();
    for (int skip : {0, 1}) {
        SCOPED_TRACE(skip);
        engine_.SetSkipAnonSQ(skip);
        ASSERT_EQ(RunFile(crafted::Part10(kExplicitLittle, dataSet)), 1) << RunLog();
        EXPECT_EQ(testsupport::ReadFile(Output()).find("Secret"), std::string::npos);
        DcmElemNodeList tree = ReadBack(Output());
        for (uint16_t group : {0x0000, 0x0001, 0x0003, 0x0005, 0x0007, 0xFFFC}) {
            EXPECT_FALSE(Holds(tree.head(), group)) << std::hex << group;
        }
        // What the item holds besides stays.
        DcmElemNode* kept = ItemAt(tree.head(), {{0x0008, 0x1115}, {0x0008, 0x1140}});
        ASSERT_NE(kept, nullptr);
        EXPECT_NE(Find(kept->children, 0x0008, 0x1150), nullptr);
        // Inside the item as well as at the end.
        const size_t first = RunLog().rfind("Anonymize DICOM File: ");
        const size_t inside = RunLog().find(">FFFCFFFC: is deleted.\r\n", first);
        EXPECT_NE(inside, std::string::npos) << RunLog();
    }
}

TEST_F(SequenceRecoding, DamagedVRsAndAScatteredMetaGroupGoOutAsOthersReadThem) {
    using namespace crafted;
    // Big endian: a modality coded OB and Rows under letters no VR has go out with the
    // dictionary's VR and their values; Columns coded OW (a VR of bytes, whose units the reader
    // swapped) keeps its VR and value.
    const std::string dataSet = DataSetStart(true, ByteOrder::Big) +
                                ByteBuilder(ByteOrder::Big)
                                    .Ex(0x0008, 0x0060, "OB", "OT")
                                    .Ex(0x0028, 0x0010, "PO", ByteBuilder(ByteOrder::Big).U16(0x0102).Text())
                                    .Ex(0x0028, 0x0011, "OW", ByteBuilder(ByteOrder::Big).U16(0x0304).Text())
                                    .Text();
    ASSERT_EQ(RunFile(Part10(kExplicitBig, dataSet)), 1) << RunLog();
    {
        DcmElemNodeList tree = ReadBack(Output());
        struct Expected {
            uint16_t element;
            const char* vr;
            std::string value;  // machine (little endian) order
        } expected[] = {{0x0060, "CS", "OT"}, {0x0010, "US", std::string("\x02\x01", 2)}, {0x0011, "OW", std::string("\x04\x03", 2)}};
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.vr);
            DcmElemNode* node = Find(tree.head(), e.element == 0x0060 ? 0x0008 : 0x0028, e.element);
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->vr, DcmVRCode(e.vr[0], e.vr[1]));
            EXPECT_EQ(ValueOf(tree.head(), node->group, node->element), e.value);
        }
    }
    // A damaged tag in the meta group ((0002,0002) read as (4002,0002)) split it: the meta
    // elements go out as one run at the head, in tag order, before the data set's.
    std::string file = Part10(kExplicitLittle, DataSetStart(true) + PatientContent(true));
    const size_t at = file.find(std::string("\x02\x00\x02\x00UI", 6));
    ASSERT_NE(at, std::string::npos);
    file[at + 1] = '\x40';
    ASSERT_EQ(RunFile(file), 1) << RunLog();
    DcmElemNodeList tree = ReadBack(Output());
    std::vector<uint32_t> tags;
    for (const DcmElemNode* n = tree.head(); n != nullptr; n = n->next) tags.push_back((uint32_t{n->group} << 16) | n->element);
    const std::vector<uint32_t> head(tags.begin(), tags.begin() + std::min<size_t>(tags.size(), 5));
    EXPECT_EQ(head, (std::vector<uint32_t>{0x00020000, 0x00020001, 0x00020002, 0x00020003, 0x00020010}));
    EXPECT_EQ(ValueOf(tree.head(), 0x0002, 0x0010).substr(0, 19), kExplicitLittle);
}

TEST_F(SequenceRecoding, NestingDeeperThanTheReaderGoesSaysSoOnLinesOfItsOwn) {
    using namespace crafted;
    std::string nested = PatientContent(true);
    for (int i = 0; i < 130; ++i) {
        nested = ByteBuilder().ExHeader(0x0040, 0xA730, "SQ", 0xFFFFFFFFu).Text() + UndefinedItem(nested) +
                 ByteBuilder().SeqEnd().Text();
    }
    EXPECT_EQ(RunFile(crafted::Part10(kExplicitLittle, DataSetStart(true) + nested)), 0);
    EXPECT_FALSE(fs::exists(Output()));
    ASSERT_EQ(RunFile(crafted::Part10(kExplicitLittle, DataSetStart(true) + PatientContent(true))), 1);
    const std::string log = RunLog();
    EXPECT_NE(log.find("Failed to anonymize DICOM File - read. - Data input error - the sequences are nested too deep "
                       "(more than 128 levels)\r\n\r\n"),
              std::string::npos)
        << log;
    // The reader's messages each on a line of their own, and the next file's entry after an
    // empty line.
    const size_t second = log.rfind("Anonymize DICOM File: ");
    ASSERT_NE(second, std::string::npos);
    ASSERT_GE(second, 4u);
    EXPECT_EQ(log.substr(second - 4, 4), "\r\n\r\n");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 200u) << line;
}

}  // namespace
