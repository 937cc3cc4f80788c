#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/DcmDataSetReader.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmVRSource.h"
#include "core/tests/DcmDataSetReaderTestSupport.h"

using namespace readertest;

namespace {

// A small dictionary: enough for implicit reading to know its sequences.
int TestVR(uint16_t group, uint16_t element, uint16_t* vr, char*, size_t) {
    const uint32_t tag = (static_cast<uint32_t>(group) << 16) | element;
    uint16_t code = 0;
    switch (tag) {
        case 0x00081140:
        case 0x0040A730:
        case 0x00089215:
            code = DcmVRCode('S', 'Q');
            break;
        case 0x00100010:
            code = DcmVRCode('P', 'N');
            break;
        case 0x00080016:
        case 0x00081150:
            code = DcmVRCode('U', 'I');
            break;
        case 0x00280010:
            code = DcmVRCode('U', 'S');
            break;
        case 0x7FE00010:
            code = DcmVRCode('O', 'W');
            break;
        default:
            break;
    }
    if (vr) *vr = code;
    return code ? 0 : 1;
}

class DataSetReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, DcmSetVRCallback(&TestVR)); }
};

}  // namespace

TEST_F(DataSetReader, EmptyAndMissingArguments) {
    const std::vector<uint8_t> none;
    Parsed whole = Parse(Entry::DataSet, none);
    EXPECT_EQ(2, whole.status);
    EXPECT_EQ("No Input.\r\n", whole.diag.str());

    Parsed list = Parse(Entry::Implicit, none);
    EXPECT_EQ(0, list.status);
    EXPECT_EQ(nullptr, list.head());
    EXPECT_EQ(0, list.consumed);
    EXPECT_TRUE(list.diag.empty());

    DcmMemorySourceBuffer buffer(nullptr, 0, 0, DcmLittleEndian);
    DcmDiagText diag;
    DcmEncoding encoding = DcmExplicitVRLittleEndian;
    EXPECT_EQ(2, DcmParseDataSet(&buffer, nullptr, encoding, &diag, nullptr));
    EXPECT_EQ("Data Input Error.\r\n", diag.str());
    int32_t consumed = 0;
    diag.clear();
    EXPECT_EQ(2, DcmParseImplicit(&buffer, nullptr, consumed, &diag, nullptr));
    EXPECT_EQ(2, DcmParseExplicit(&buffer, nullptr, consumed, &diag, nullptr));
    EXPECT_TRUE(diag.empty());
}

// Streams cut inside an element header: the message (with its space-padded hexadecimal tag),
// the record on the kept node and the status.
TEST_F(DataSetReader, HeaderCutShort) {
    struct Case {
        const char* name;
        Entry entry;
        Bytes bytes;
        std::string message;
        const char* field;  // null: the half-read node is dropped
    };
    const std::vector<Case> cases = {
        {"one byte", Entry::Explicit, Bytes().Raw("\x08"), "No data to read, can not extract group.\r\n", nullptr},
        {"group only", Entry::Explicit, Bytes().U16(0x0008).Raw("\x16"),
         "No data to read, can not extract element of Group    8.\r\n", nullptr},
        {"no VR", Entry::Explicit, Bytes().U16(0x0008).U16(0x0016),
         "Can not extract 1st byte of VR for the element <Group    8, Element   16>.\r\n", "VR"},
        {"half VR", Entry::Explicit, Bytes().U16(0x0008).U16(0x0016).Raw("U"),
         "Can not extract 2nd byte of VR for the element <Group    8, Element   16>.\r\n", "VR"},
        {"short length", Entry::Explicit, Bytes().U16(0x0010).U16(0x0010).Raw("PN\x01"),
         "Can not extract 2 bytes length for the element <Group   10, Element   10>.\r\n", "DispLength"},
        {"no reserved bytes", Entry::Explicit, Bytes().U16(0x7FE0).U16(0x0010).Raw(std::string_view("OB\x00", 3)),
         "Can not extract 2 bytes after VR for the element <Group 7FE0, Element   10>.\r\n", "VR"},
        {"long length", Entry::Explicit, Bytes().U16(0x7FE0).U16(0x0010).Raw("OW").U16(0).U16(4),
         "Can not extract 4 bytes length for the element <Group 7FE0, Element   10>.\r\n", "DispLength"},
        {"implicit length", Entry::Implicit, Bytes().U16(0x0010).U16(0x0010).U16(2),
         "Can not extract 4 bytes length for the element <Group   10, Element   10>.\r\n", "DispLength"},
        {"item length", Entry::DataSet, Bytes().U16(0xFFFE).U16(0xE000).U16(0),
         "No data to read, can not extract the length of element <Group FFFE, Element E000>.\r\n", "DispLength"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = Parse(c.entry, c.bytes.data());
        EXPECT_EQ(2, p.status);
        EXPECT_EQ(c.message, p.diag.str());
        if (c.field == nullptr) {
            EXPECT_EQ(nullptr, p.head());
        } else {
            ASSERT_NE(nullptr, p.head());
            EXPECT_EQ(std::string(c.field) + ": " + c.message + "|", Records(p.head()));
        }
    }
}

TEST_F(DataSetReader, ShortValueKeepsWhatIsThere) {
    const Bytes bytes = Bytes().Ex(0x0008, 0x0016, "UI", "1.2").ExHeader(0x0010, 0x0020, "LO", 10).Raw("ABCD");
    const std::string message = "No enough data to read value for element <Group   10, Element   20>, lacking 6 bytes.\r\n";

    Parsed p = Parse(Entry::Explicit, bytes.data());
    EXPECT_EQ(4, p.status);
    EXPECT_EQ(message, p.diag.str());
    const auto nodes = Nodes(p.head());
    ASSERT_EQ(2u, nodes.size());
    EXPECT_EQ(4u, nodes[1]->valueLength);
    EXPECT_EQ(10u, nodes[1]->lengthField);
    EXPECT_EQ(DcmVRCode('L', 'O'), nodes[1]->vr);
    EXPECT_EQ("ABCD", ValueText(nodes[1]));
    EXPECT_EQ("Value: " + message + "|", Records(nodes[1]));
    EXPECT_EQ(static_cast<int32_t>(bytes.size()), p.consumed);

    // The variant without the warnings status reports the same and returns 0.
    const DcmReadOptions quiet = DcmReadOptionsWithoutSecondAttempt();
    Parsed q = Parse(Entry::Explicit, bytes.data(), DcmExplicitVRLittleEndian, &quiet);
    EXPECT_EQ(0, q.status);
    EXPECT_EQ(message, q.diag.str());

    // Nothing left where a value is due.
    Parsed r = Parse(Entry::Implicit, Bytes().ImHeader(0x0010, 0x0010, 8).data());
    EXPECT_EQ(3, r.status);
    EXPECT_EQ("No data to read, can not extract the value of element <Group   10, Element   10>.\r\n", r.diag.str());
    ASSERT_NE(nullptr, r.head());
    EXPECT_EQ(nullptr, r.head()->value);
}

TEST_F(DataSetReader, UndefinedLengthSequenceOfTwoItems) {
    Bytes bytes;
    bytes.ExHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF)
        .Item(0xFFFFFFFF)
        .Ex(0x0008, 0x1150, "UI", "1.2.3.4")
        .ItemEnd()
        .Item(0xFFFFFFFF)
        .Ex(0x0008, 0x1150, "UI", "1.2.3.5")
        .ItemEnd()
        .SeqEnd();
    const uint32_t sequenceBytes = bytes.size() - 12;
    bytes.Ex(0x0010, 0x0010, "PN", "Doe^Jane");

    for (Entry entry : {Entry::Explicit, Entry::DataSet}) {
        Parsed p = Parse(entry, bytes.data());
        EXPECT_EQ(0, p.status);
        EXPECT_TRUE(p.diag.empty()) << p.diag.str();
        const auto top = Nodes(p.head());
        ASSERT_EQ(2u, top.size());
        const DcmElemNode* sq = top[0];
        EXPECT_EQ(1, sq->hasChildren);
        EXPECT_EQ(0xFFFFFFFFu, sq->valueLength);
        EXPECT_EQ(0xFFFFFFFFu, sq->lengthField);
        EXPECT_EQ(static_cast<int32_t>(sequenceBytes), sq->parsedLength);
        EXPECT_EQ((std::vector<std::string>{"FFFE,E000", "FFFE,E000", "FFFE,E0DD"}), Tags(sq->children));
        for (const DcmElemNode* item = sq->children; item->element == 0xE000; item = item->next) {
            EXPECT_EQ(1, item->hasChildren);
            EXPECT_EQ((std::vector<std::string>{"0008,1150", "FFFE,E00D"}), Tags(item->children));
            EXPECT_EQ(0xFFFFu, item->vr);
        }
        EXPECT_EQ("1.2.3.5", ValueText(sq->children->next->children));
        EXPECT_EQ("Doe^Jane", ValueText(top[1]));
    }
}

TEST_F(DataSetReader, DefinedLengthsAndEmptyItem) {
    Bytes item;
    item.Im(0x0008, 0x1150, "1.2.3.4");
    Bytes bytes;
    bytes.ImHeader(0x0008, 0x1140, 8 + item.size() + 8).Item(item.size()).Append(item).Item(0);
    bytes.ImHeader(0x0040, 0xA730, 0);
    bytes.Im(0x0010, 0x0010, "Doe");

    Parsed p = Parse(Entry::Implicit, bytes.data());
    EXPECT_EQ(0, p.status);
    EXPECT_TRUE(p.diag.empty()) << p.diag.str();
    const auto top = Nodes(p.head());
    ASSERT_EQ(3u, top.size());
    EXPECT_EQ(0xFFFFu, top[0]->vr);  // a looked-up VR is not stored
    EXPECT_EQ(16 + item.size(), top[0]->valueLength);
    EXPECT_EQ(nullptr, top[0]->value);
    const auto items = Nodes(top[0]->children);
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ("1.2.3.4", ValueText(items[0]->children));
    EXPECT_EQ(1, items[1]->hasChildren);
    EXPECT_EQ(nullptr, items[1]->children);
    EXPECT_EQ(1, top[1]->hasChildren);  // empty sequence
    EXPECT_EQ(nullptr, top[1]->children);
    EXPECT_EQ("Doe", ValueText(top[2]));
}

// An implicit data set whose sequence items were written in explicit VR: the second attempt
// keeps them and leaves a single remark in place of the failed attempt's messages.
TEST_F(DataSetReader, SecondAttemptInOtherEncoding) {
    Bytes explicitItem;
    explicitItem.Ex(0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.2").Ex(0x0028, 0x0010, "US", std::string("\x08\x00", 2));
    Bytes implicitSet;
    implicitSet.Im(0x0008, 0x0016, "1.2");
    implicitSet.ImHeader(0x0008, 0x1140, 8 + explicitItem.size()).Item(explicitItem.size()).Append(explicitItem);
    implicitSet.Im(0x0010, 0x0010, "Doe");

    struct Case {
        const char* name;
        Entry entry;
        DcmEncoding encoding;
    };
    for (const Case& c : {Case{"implicit reader", Entry::Implicit, DcmExplicitVRLittleEndian},
                          Case{"data set", Entry::DataSet, DcmImplicitVRLittleEndian}}) {
        SCOPED_TRACE(c.name);
        Parsed p = Parse(c.entry, implicitSet.data(), c.encoding);
        EXPECT_EQ(0, p.status);
        // The innermost list that failed (the item's) is the one read again.
        const std::string remark =
            "parsed explicit length of the sequence of the element <Group FFFE, Element E000> with explicit VR, "
            "should be implicit VR.";
        EXPECT_EQ(remark, p.diag.str());
        const auto top = Nodes(p.head());
        ASSERT_EQ(3u, top.size());
        EXPECT_EQ(nullptr, top[1]->errors);
        const DcmElemNode* item = top[1]->children;
        ASSERT_NE(nullptr, item);
        EXPECT_EQ("Value: " + remark + "|", Records(item));
        const auto inner = Nodes(item->children);
        ASSERT_EQ(2u, inner.size());
        EXPECT_EQ(DcmVRCode('U', 'I'), inner[0]->vr);
        EXPECT_EQ("1.2.840.10008.5.1.4.1.1.2", ValueText(inner[0]));
        EXPECT_EQ(DcmVRCode('U', 'S'), inner[1]->vr);
        EXPECT_EQ("Doe", ValueText(top[2]));
        EXPECT_EQ(0u, p.left);
    }

    // Undefined lengths the other way round: an explicit list holding an implicit item.
    Bytes explicitSet;
    explicitSet.ExHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF).Im(0x0008, 0x1150, "1.2.3.4").ItemEnd().SeqEnd();
    explicitSet.Ex(0x0010, 0x0010, "PN", "Doe");
    Parsed q = Parse(Entry::Explicit, explicitSet.data());
    EXPECT_EQ(0, q.status);
    EXPECT_EQ(
        "parsed implicit length of the sequence of the element <Group FFFE, Element E000> with implicit VR, should "
        "be explicit VR.",
        q.diag.str());
    ASSERT_EQ(2u, Nodes(q.head()).size());
    EXPECT_EQ("1.2.3.4", ValueText(q.head()->children->children));

    // Diagnostics written before and after the sequence stay.
    Parsed r = Parse(Entry::Implicit, implicitSet.data());
    Bytes prefix;
    prefix.Im(0x0008, 0x0005, "X");
    prefix.Append(implicitSet).ImHeader(0x0009, 0x1000, 40).Raw("abc");
    Parsed s = Parse(Entry::Implicit, prefix.data());
    EXPECT_EQ(4, s.status);
    EXPECT_EQ(r.diag.str() + "No enough data to read value for element <Group    9, Element 1000>, lacking 37 bytes.\r\n",
              s.diag.str());
}

TEST_F(DataSetReader, BothAttemptsFail) {
    // An item whose contents parse in neither encoding (a broken explicit header: the 16-bit
    // length runs past the item's bytes, and in implicit VR the 32-bit length does too).
    Bytes broken;
    broken.Ex(0x0008, 0x1150, "UI", "1.2").U16(0x0010).U16(0x0010).Raw("PN").U16(200).Raw("xy");
    Bytes bytes;
    bytes.ExHeader(0x0008, 0x1140, "SQ", 8 + broken.size()).Item(broken.size()).Append(broken);
    bytes.Ex(0x0010, 0x0020, "LO", "ID");

    Parsed p = Parse(Entry::Explicit, bytes.data());
    // The short value inside is only a warning: the list goes on after the sequence.
    EXPECT_EQ(4, p.status);
    const auto top = Nodes(p.head());
    ASSERT_EQ(2u, top.size());
    const DcmElemNode* item = top[0]->children;
    ASSERT_NE(nullptr, item);
    // The first (explicit) attempt's children are kept, with its messages only.
    EXPECT_EQ((std::vector<std::string>{"0008,1150", "0010,0010"}), Tags(item->children));
    EXPECT_EQ("No enough data to read value for element <Group   10, Element   10>, lacking 198 bytes.\r\n",
              p.diag.str());
    EXPECT_EQ("ID", ValueText(top[1]));

    // A hard failure inside: the list ends with it and keeps the first attempt's children.
    Bytes hard;
    hard.Ex(0x0008, 0x1150, "UI", "1.2").U16(0xFFFE).U16(0xE000).U16(0);
    Bytes bytes2;
    bytes2.ExHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF).Append(hard);
    Parsed q = Parse(Entry::Explicit, bytes2.data());
    EXPECT_EQ(2, q.status);
    ASSERT_NE(nullptr, q.head());
    const DcmElemNode* sq = q.head();
    const DcmElemNode* item2 = sq->children;
    ASSERT_NE(nullptr, item2);
    EXPECT_EQ((std::vector<std::string>{"0008,1150", "FFFE,E000"}), Tags(item2->children));
    EXPECT_EQ(
        "No data to read, can not extract the length of element <Group FFFE, Element E000>.\r\n"
        "Can not parse implicit length of the sequence of the element <Group FFFE, Element E000>."
        "Can not parse implicit length of the value of the element <Group    8, Element 1140>.",
        q.diag.str());
    // The two bytes of the cut length stay unread.
    EXPECT_EQ(2u, q.left);
    EXPECT_EQ(static_cast<int32_t>(bytes2.size()) - 2, q.consumed);

    // Without second attempts the same failure ends the parent with 2 after its text.
    const DcmReadOptions single = DcmReadOptionsWithoutSecondAttempt();
    Parsed r = Parse(Entry::Explicit, bytes2.data(), DcmExplicitVRLittleEndian, &single);
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(q.diag.str(), r.diag.str());

    // A value missing inside: the status of the first attempt (3) comes through, but the
    // variant without second attempts ends with 2.
    Bytes missing;
    missing.ExHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF).ExHeader(0x0010, 0x0020, "LO", 10);
    EXPECT_EQ(3, Parse(Entry::Explicit, missing.data()).status);
    EXPECT_EQ(2, Parse(Entry::Explicit, missing.data(), DcmExplicitVRLittleEndian, &single).status);
}

TEST_F(DataSetReader, DelimiterEndsTheDataSet) {
    Bytes bytes;
    bytes.Ex(0x0008, 0x0016, "UI", "1.2").ItemEnd().Ex(0x0010, 0x0010, "PN", "Doe");
    Parsed p = Parse(Entry::DataSet, bytes.data());
    EXPECT_EQ(0, p.status);
    EXPECT_EQ((std::vector<std::string>{"0008,0016", "FFFE,E00D"}), Tags(p.head()));
    EXPECT_EQ(11u, p.left);
}

TEST_F(DataSetReader, TransferSyntaxSwitch) {
    struct Case {
        const char* uid;
        DcmEncoding expected;
    };
    for (const Case& c : {Case{"1.2.840.10008.1.2.2", DcmExplicitVRBigEndian},
                          Case{"1.2.840.10008.1.2", DcmImplicitVRLittleEndian},
                          Case{"1.2.840.10008.1.2.4.50", DcmExplicitVRLittleEndian},
                          Case{"1.2.3.4.5.6.7.8.9", DcmExplicitVRLittleEndian}}) {
        SCOPED_TRACE(c.uid);
        std::string uid = c.uid;
        if (uid.size() % 2) uid += '\0';
        Bytes bytes;
        bytes.Ex(0x0002, 0x0010, "UI", uid);
        const bool big = c.expected == DcmExplicitVRBigEndian;
        Bytes rest(big ? ByteOrder::Big : ByteOrder::Little);
        if (c.expected == DcmImplicitVRLittleEndian) {
            rest.Im(0x0008, 0x0016, "1.2").ImHeader(0x0028, 0x0010, 2).U16(0x0102);
        } else {
            rest.Ex(0x0008, 0x0016, "UI", "1.2").ExHeader(0x0028, 0x0010, "US", 2).U16(0x0102);
        }
        bytes.Append(rest);
        Parsed p = Parse(Entry::DataSet, bytes.data(), DcmExplicitVRLittleEndian);
        EXPECT_EQ(0, p.status) << p.diag.str();
        EXPECT_EQ(c.expected, p.encoding);
        EXPECT_EQ((std::vector<std::string>{"0002,0010", "0008,0016", "0028,0010"}), Tags(p.head()));
        const DcmElemNode* rows = Nodes(p.head())[2];
        ASSERT_EQ(2u, rows->valueLength);
        // Values are kept little endian whatever the stream's order.
        EXPECT_EQ(0x02, rows->value[0]);
        EXPECT_EQ(0x01, rows->value[1]);
    }
}

TEST_F(DataSetReader, BigEndianValuesConvertedByVR) {
    Bytes bytes(ByteOrder::Big);
    bytes.ExHeader(0x0018, 0x9328, "FD", 8).U32(0x01020304).U32(0x05060708);
    bytes.ExHeader(0x0020, 0x9157, "UL", 8).U32(0x0A0B0C0D).U32(1);
    bytes.ExHeader(0x0028, 0x0009, "AT", 4).U16(0x0018).U16(0x1063);
    bytes.ExHeader(0x7FE1, 0x0010, "OW", 4).U16(0xAABB).U16(0xCCDD);
    bytes.ExHeader(0x7FE1, 0x0011, "OB", 2).U16(0xAABB);
    Parsed p = Parse(Entry::DataSet, bytes.data(), DcmExplicitVRBigEndian);
    EXPECT_EQ(0, p.status) << p.diag.str();
    const auto n = Nodes(p.head());
    ASSERT_EQ(5u, n.size());
    auto hex = [](const DcmElemNode* node) {
        std::string s;
        char t[4];
        for (uint32_t i = 0; i < node->valueLength; ++i) {
            std::snprintf(t, sizeof t, "%02x", node->value[i]);
            s += t;
        }
        return s;
    };
    EXPECT_EQ("0807060504030201", hex(n[0]));
    EXPECT_EQ("0d0c0b0a01000000", hex(n[1]));
    EXPECT_EQ("18006310", hex(n[2]));
    EXPECT_EQ("bbaaddcc", hex(n[3]));
    EXPECT_EQ("aabb", hex(n[4]));  // bytes stay as read
}

TEST_F(DataSetReader, EncapsulatedPixelData) {
    Bytes bytes;
    bytes.ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(4).U32(0).Item(6).Raw("JPEG!!").SeqEnd();
    Parsed p = Parse(Entry::Explicit, bytes.data());
    EXPECT_EQ(0, p.status) << p.diag.str();
    const DcmElemNode* pixel = p.head();
    ASSERT_NE(nullptr, pixel);
    EXPECT_EQ(1, pixel->hasChildren);
    EXPECT_EQ(static_cast<int32_t>(bytes.size() - 12), pixel->parsedLength);
    const auto items = Nodes(pixel->children);
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ(0, items[1]->hasChildren);
    EXPECT_EQ("JPEG!!", ValueText(items[1]));
    EXPECT_EQ(0xE0DD, items[2]->element);

    // The last fragment cut short and no closing delimiter.
    Bytes cut;
    cut.ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(4).U32(0).Item(10).Raw("JPE");
    Parsed q = Parse(Entry::Explicit, cut.data());
    EXPECT_EQ(2, q.status);
    const std::string lacking =
        "No enough data to read value for element <Group FFFE, Element E000> for image pixel data, lacking 7 bytes.\r\n";
    const std::string failed = "Can not parse the encapsulated image pixel element <Group 7FE0, Element   10>.\r\n";
    EXPECT_EQ(lacking + "No element <fffe,e000> in the encaptured pixel data.\r\n" + failed, q.diag.str());
    const auto cutItems = Nodes(q.head()->children);
    ASSERT_EQ(2u, cutItems.size());
    EXPECT_EQ("JPE", ValueText(cutItems[1]));
    EXPECT_EQ("Value: " + lacking + "|", Records(cutItems[1]));
    EXPECT_EQ("Value: " + failed + "|", Records(q.head()));
}

// With binaryValuePrefix, long values of binary VRs are filled only at their start: the tree,
// lengths and remarks are those of a whole reading, the rest of such a value reads as zero.
TEST_F(DataSetReader, LongBinaryValuesFilledOnlyAtTheirStart) {
    auto pattern = [](size_t n) {
        std::string v(n, '\0');
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<char>(1 + i % 251);
        return v;
    };
    constexpr uint32_t kPrefix = 256;
    const std::string big = pattern(100000);
    const std::string floor = pattern(kDcmSparseValueFloor);
    const std::string text(70000, 'T');
    struct Case {
        const char* name;
        Entry entry;
        Bytes bytes;
        bool sparse;  // whether the tested value (the first of the list, or its first fragment) is filled in part
        DcmEncoding encoding = DcmExplicitVRLittleEndian;
    };
    std::vector<Case> cases;
    cases.push_back({"explicit OW", Entry::Explicit, Bytes().Ex(0x7FE0, 0x0010, "OW", big).Ex(0x0020, 0x0013, "IS", "7 "), true});
    cases.push_back({"explicit UN", Entry::Explicit, Bytes().Ex(0x0009, 0x0010, "UN", big).Ex(0x0020, 0x0013, "IS", "7 "), true});
    cases.push_back({"implicit, dictionary OW", Entry::Implicit, Bytes().Im(0x7FE0, 0x0010, big).Im(0x0020, 0x0013, "7 "), true});
    cases.push_back({"text VR", Entry::Explicit, Bytes().Ex(0x0008, 0x0119, "UT", text).Ex(0x0020, 0x0013, "IS", "7 "), false});
    cases.push_back({"implicit, unknown tag", Entry::Implicit, Bytes().Im(0x0009, 0x1010, big).Im(0x0020, 0x0013, "7 "), false});
    cases.push_back({"binary at the floor", Entry::Explicit, Bytes().Ex(0x0042, 0x0011, "OB", floor).Ex(0x0020, 0x0013, "IS", "7 "), false});
    Bytes fragment;
    fragment.ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0).Item(static_cast<uint32_t>(big.size())).Raw(big).SeqEnd()
        .Ex(0x0020, 0x0013, "IS", "7 ");
    cases.push_back({"fragment of encapsulated pixel data", Entry::Explicit, fragment, true});
    Bytes cut;
    cut.ExHeader(0x7FE0, 0x0010, "OW", 120000).Raw(big);
    cases.push_back({"cut value", Entry::Explicit, cut, true});
    Bytes bigEndian(ByteOrder::Big);
    bigEndian.Ex(0x7FE0, 0x0010, "OW", big).Ex(0x0020, 0x0013, "IS", "7 ");
    cases.push_back({"explicit OW, big endian", Entry::Explicit, bigEndian, true, DcmExplicitVRBigEndian});

    // Each reading with and without reuse of the values' memory; a reused one must read as zeros
    // past the start of the next value, also after a longer start was written into it.
    struct Pass {
        uint32_t prefix;
        uint32_t reuse;
    };
    for (const Pass pass : {Pass{kPrefix, 0}, Pass{kPrefix, 1}, Pass{5000, 1}, Pass{kPrefix, 1}})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (pass.reuse != 0 ? ", reused" : "") + ", start " + std::to_string(pass.prefix));
        const uint32_t prefix = pass.prefix;
        DcmReadOptions options = DcmGetDefaultReadOptions();
        options.binaryValuePrefix = prefix;
        options.reuseSparseValues = pass.reuse;
        Parsed whole = Parse(c.entry, c.bytes.data(), c.encoding);
        Parsed shown = Parse(c.entry, c.bytes.data(), c.encoding, &options);
        EXPECT_EQ(shown.status, whole.status);
        EXPECT_EQ(shown.diag.str(), whole.diag.str());
        EXPECT_EQ(shown.consumed, whole.consumed);
        EXPECT_EQ(Tags(shown.head()), Tags(whole.head()));
        ASSERT_NE(shown.head(), nullptr);
        const DcmElemNode* w = whole.head();
        const DcmElemNode* s = shown.head();
        if (w->hasChildren != 0) {
            w = w->children->next;
            s = s->children->next;
        }
        ASSERT_EQ(s->valueLength, w->valueLength);
        EXPECT_EQ(Records(s), Records(w));
        const std::string got = ValueText(s);
        const std::string expected = ValueText(w);
        // (compared as truth values: the values are too long to print)
        if (c.sparse) {
            EXPECT_TRUE(got.compare(0, prefix, expected, 0, prefix) == 0);
            EXPECT_TRUE(got.find_first_not_of('\0', prefix) == std::string::npos);
            EXPECT_FALSE(got == expected);
        } else {
            EXPECT_TRUE(got == expected);
        }
        // What follows the value is read as without the option.
        const auto wn = Nodes(whole.head());
        const auto sn = Nodes(shown.head());
        ASSERT_EQ(sn.size(), wn.size());
        if (sn.size() > 1) {
            EXPECT_EQ(ValueText(sn.back()), "7 ");
        }
    }
}

// Options of a thread's scope stand in for the defaults of the reads that take none, on that
// thread only, and the defaults come back when the scope ends.
TEST_F(DataSetReader, ThreadOptionsHoldForTheirThreadAndScope) {
    const std::string big(100000, '\x41');
    const Bytes bytes = Bytes().Ex(0x7FE0, 0x0010, "OW", big);
    DcmReadOptions options = DcmGetDefaultReadOptions();
    options.binaryValuePrefix = 16;
    auto filled = [&] {
        Parsed p = Parse(Entry::Explicit, bytes.data());
        return p.head() != nullptr && ValueText(p.head()) == big;
    };
    {
        const DcmThreadReadOptions scope(options);
        EXPECT_EQ(DcmGetDefaultReadOptions().binaryValuePrefix, 16u);
        EXPECT_FALSE(filled());
        bool otherThread = false;
        std::thread([&] { otherThread = filled(); }).join();
        EXPECT_TRUE(otherThread);
    }
    EXPECT_EQ(DcmGetDefaultReadOptions().binaryValuePrefix, 0u);
    EXPECT_TRUE(filled());
}

// A thread keeps a copy of the default options between its reads: a change of the defaults made
// on another thread after the copy was taken reaches the thread's next read, every change in turn,
// while a scope's options of the thread still stand in for them. Each step runs on the same
// thread in turn (handed over through futures).
TEST_F(DataSetReader, DefaultsChangedOnAnotherThreadReachAThreadsNextRead) {
    const DcmReadOptions saved = DcmGetDefaultReadOptions();
    struct Step {
        const char* what;
        std::vector<uint32_t> sets;  // the defaults' binaryValuePrefix set in turn before the step
        bool scoped;                 // the step reads inside a scope of prefix 99
        uint32_t read;               // what the worker thread's read gives
    } steps[] = {
        {"the defaults as they are", {}, false, 0},
        {"changed after the thread's copy", {16}, false, 16},
        {"changed three times", {24, 40, 32}, false, 32},
        {"a scope stands in for them", {48}, true, 99},
        {"the scope gone: the latest defaults", {}, false, 48},
        {"set to what they were", {48}, false, 48},
        {"back to none", {0}, false, 0},
    };
    std::vector<std::promise<void>> go(std::size(steps));
    std::vector<std::promise<uint32_t>> read(std::size(steps));
    std::thread worker([&] {
        for (size_t i = 0; i < std::size(steps); ++i) {
            go[i].get_future().wait();
            DcmReadOptions scopeOptions = saved;
            scopeOptions.binaryValuePrefix = 99;
            std::optional<DcmThreadReadOptions> scope;
            if (steps[i].scoped) scope.emplace(scopeOptions);
            read[i].set_value(DcmGetDefaultReadOptions().binaryValuePrefix);
        }
    });
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].what);
        for (const uint32_t prefix : steps[i].sets) {
            DcmReadOptions options = saved;
            options.binaryValuePrefix = prefix;
            DcmSetDefaultReadOptions(options);
        }
        go[i].set_value();
        EXPECT_EQ(read[i].get_future().get(), steps[i].read);
    }
    worker.join();
    DcmSetDefaultReadOptions(saved);
}

// Hostile nesting: far more levels than allowed, and levels that fail in both encodings (each
// of which would double the work of a naive second attempt).
TEST_F(DataSetReader, HostileNestingIsBounded) {
    Bytes deep;
    for (int i = 0; i < 5000; ++i) deep.ExHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
    Parsed p = Parse(Entry::Explicit, deep.data());
    EXPECT_EQ(2, p.status);
    EXPECT_NE(std::string::npos, p.diag.str().find("Nested sequences deeper than 128 levels are not parsed.\r\n"));

    // The limit counts sequences: 128 nested in one another (each in an item) parse whole,
    // one more is refused. Items standing directly in items count as levels too.
    const auto nested = [](int levels) {
        Bytes b;
        for (int i = 0; i < levels; ++i) b.ExHeader(0x0040, 0xA730, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
        b.Ex(0x0010, 0x0010, "PN", "A^B ");
        for (int i = 0; i < levels; ++i) b.ItemEnd().SeqEnd();
        return b;
    };
    Parsed limit = Parse(Entry::Explicit, nested(128).data());
    EXPECT_EQ(0, limit.status);
    EXPECT_EQ("", limit.diag.str());
    const DcmElemNode* inner = limit.head();
    for (int i = 0; i < 128 && inner != nullptr; ++i) {
        inner = inner->children != nullptr ? inner->children->children : nullptr;  // the item's first child
    }
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(0x0010, inner->group);
    Parsed over = Parse(Entry::Explicit, nested(129).data());
    EXPECT_NE(0, over.status);
    EXPECT_NE(std::string::npos, over.diag.str().find("Nested sequences deeper than 128 levels are not parsed.\r\n"));
    Bytes items;
    for (int i = 0; i < 5000; ++i) items.Item(0xFFFFFFFF);
    Parsed itemsOnly = Parse(Entry::Explicit, items.data());
    EXPECT_EQ(2, itemsOnly.status);
    EXPECT_NE(std::string::npos, itemsOnly.diag.str().find("Nested sequences deeper than 128 levels"));

    Bytes failing;
    for (int i = 0; i < 60; ++i) failing.ExHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item(0xFFFFFFFF);
    failing.U16(0x0010);  // half a tag at the bottom
    const auto start = std::chrono::steady_clock::now();
    Parsed q = Parse(Entry::Explicit, failing.data());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(2, q.status);
    EXPECT_NE(std::string::npos, q.diag.str().find("the work limit for this data set is used up"));
    EXPECT_LT(seconds, 30.0);
}

TEST_F(DataSetReader, ThreadsReadAtOnce) {
    // Each thread parses its own stream (different lengths and a second attempt) many times and
    // checks its own result: shared scratch state would mix them up.
    auto makeStream = [](int t) {
        Bytes item;
        item.Ex(0x0008, 0x1150, "UI", std::string(2 + 2 * t, '1'));
        Bytes set;
        set.ImHeader(0x0008, 0x1140, 8 + item.size()).Item(item.size()).Append(item);
        set.Im(0x0010, 0x0010, std::string(2 * t + 2, 'A'));
        return set;
    };
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const Bytes stream = makeStream(t);
            for (int i = 0; i < 200; ++i) {
                Parsed p = Parse(Entry::Implicit, stream.data());
                const auto top = Nodes(p.head());
                if (p.status != 0 || top.size() != 2 || ValueText(top[1]) != std::string(2 * t + 2, 'A') ||
                    ValueText(top[0]->children->children) != std::string(2 + 2 * t, '1')) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());
}

// A defect of an element is reported at the offset where that element starts, however many
// elements were read before it, at whatever depth, and after its own items were read. Each row
// puts bad elements (a VR of no letters, a sequence whose item runs past it, a length beyond the
// data) after a different number of good ones.
TEST_F(DataSetReader, DefectsAreReportedWhereTheirElementsStart) {
    struct Row {
        const char* what;
        int goodBefore;   // good elements before the first bad one
        bool nested;      // the bad ones inside a sequence's item
        int bad;          // bad elements, a good one between each two
        bool badSequence; // then a sequence whose item is longer than the sequence
        bool cutAtEnd;    // then one whose length runs past the data
    } rows[] = {
        {"the first element", 0, false, 1, false, false},
        {"after fifty elements", 50, false, 1, false, false},
        {"two, far apart", 3, false, 2, false, false},
        {"inside an item", 5, true, 2, false, false},
        {"a sequence, read after its item", 30, false, 0, true, false},
        {"a length past the end", 20, false, 0, false, true},
        {"all but the cut", 40, true, 3, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes b;
        std::vector<std::pair<uint64_t, uint16_t>> expected;  // offset, element
        uint16_t next = 0x0100;
        for (int i = 0; i < row.goodBefore; ++i) b.Ex(0x0009, next++, "LO", "good");
        if (row.nested) b.ExHeader(0x0008, 0x1140, "SQ", kDcmUndefinedLength).Item(kDcmUndefinedLength);
        for (int i = 0; i < row.bad; ++i) {
            expected.emplace_back(b.size(), next);
            b.U16(0x0009).U16(next++).Raw("\x01\x02").U16(4).Raw("bad!");
            b.Ex(0x0009, next++, "LO", "good");
        }
        if (row.nested) b.ItemEnd().SeqEnd();
        if (row.badSequence) {
            expected.emplace_back(b.size(), 0x1140);
            b.ExHeader(0x0008, 0x1140, "SQ", 24).Item(16).Ex(0x0009, next++, "LO", "item").Raw("\xFE\xFF\x00\xE0");
            b.Ex(0x0009, next++, "LO", "good");
        }
        if (row.cutAtEnd) {
            expected.emplace_back(b.size(), next);
            b.ExHeader(0x0009, next++, "LO", 400).Raw("short");
        }
        DcmReadReport report;
        DcmReadOptions options;
        const DcmByteOrder order = DcmLittleEndian;
        DcmMemorySourceBuffer buffer(b.data().data(), static_cast<uint32_t>(b.size()), 0, order);
        DcmElemNodeList list;
        DcmDiagText diag;
        DcmEncoding encoding = DcmExplicitVRLittleEndian;
        (void)DcmParseDataSet(&buffer, &list.head(), encoding, &diag, nullptr, &options, &report);
        for (const auto& [offset, element] : expected) {
            bool found = false;
            for (const DcmReadReport::Defect& d : report.defects) found = found || (d.offset == offset && d.element == element);
            EXPECT_TRUE(found) << "no defect of element " << std::hex << element << " at " << std::dec << offset << ": "
                               << diag.str();
        }
        for (const DcmReadReport::Defect& d : report.defects) {
            if (d.group == 0xFFFF) continue;
            ASSERT_LE(d.offset + 4, b.size());
            EXPECT_EQ(b.data()[d.offset] | b.data()[d.offset + 1] << 8, d.group) << d.message;
            EXPECT_EQ(b.data()[d.offset + 2] | b.data()[d.offset + 3] << 8, d.element) << d.message;
        }
    }
}
