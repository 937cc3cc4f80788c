// Data-set writers and the length pass, on small hand-built trees whose bytes are known from
// the encoding rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/DcmDataSetWriter.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmVRSource.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Collects what a writer queued.
class CollectingBuffer : public DcmBuffer {
public:
    // Flushes before handing over, since bytes still queued in the base class reach bytes_ only
    // through WriteBlock. The bytes are moved out, so take them once, after the last write.
    Bytes Take() {
        Flush();
        return std::move(bytes_);
    }

protected:
    // Nothing in these tests reads through the buffer, so a read just reports -1.
    int32_t ReadBlock(uint8_t*, uint32_t) override { return -1; }
    int32_t WriteBlock(const uint8_t* source, uint32_t n) override {
        bytes_.insert(bytes_.end(), source, source + n);
        return 1;
    }

private:
    Bytes bytes_;
};

// Stands in for the dictionary behind DcmSetVRCallback: 0 and a code for a tag it lists, 1 and a
// zero code for others. Tags left out, such as (0009,1001), are what drives the writer to its "UN"
// fallback, so adding one here can change what a test covers.
int TestVRs(uint16_t group, uint16_t element, uint16_t* vr, char*, size_t) {
    // Group in the high half, element in the low one: (0008,0018) becomes 0x00080018, the form of
    // the case labels.
    const uint32_t tag = (uint32_t{group} << 16) | element;
    switch (tag) {
        case 0x00080000: *vr = DcmVRCode('U', 'L'); return 0;
        case 0x00080016:
        case 0x00080018: *vr = DcmVRCode('U', 'I'); return 0;
        case 0x00081115: *vr = DcmVRCode('S', 'Q'); return 0;
        case 0x00280010: *vr = DcmVRCode('U', 'S'); return 0;
        // OX here and XS below are codes that must not appear in a written file; the writer has to
        // turn them into a real VR.
        case 0x7FE00010: *vr = DcmVRCode('O', 'X'); return 0;
        case 0x00280106: *vr = DcmVRCode('X', 'S'); return 0;
        default: *vr = 0; return 1;
    }
}

// Builds trees; the list owns every node it made.
class Tree {
public:
    // Releases what hangs on head_, so a node made by the static helpers is freed only once it has
    // been passed to Set, directly or as a child.
    ~Tree() { DcmReleaseElemNodes(head_); }
    DcmElemNode* head() { return head_; }

    // Takes the value as it is, odd length included, because padding is the writer's work under
    // test. An empty value gets no allocation and length 0, which is the shape of the delimiter
    // nodes.
    static DcmElemNode* Node(uint16_t group, uint16_t element, uint16_t vr, const Bytes& value) {
        DcmElemNode* node = DcmNewElemNode();
        node->group = group;
        node->element = element;
        node->vr = vr;
        node->valueLength = static_cast<uint32_t>(value.size());
        node->lengthField = node->valueLength;
        if (!value.empty()) {
            node->value = DcmAllocNodeValue(node->valueLength);
            std::memcpy(node->value, value.data(), value.size());
        }
        return node;
    }
    static DcmElemNode* Text(uint16_t group, uint16_t element, uint16_t vr, const std::string& text) {
        return Node(group, element, vr, Bytes(text.begin(), text.end()));
    }
    // Builds on an empty Node, then overrides valueLength with what the caller claims. Tests pass
    // 1 for a defined length, a wrong number that the length pass has to replace, or
    // kDcmUndefinedLength, which it has to keep.
    static DcmElemNode* Parent(uint16_t group, uint16_t element, uint16_t vr, uint32_t length,
                               std::initializer_list<DcmElemNode*> children) {
        DcmElemNode* node = Node(group, element, vr, {});
        node->valueLength = length;
        node->hasChildren = 1;
        node->children = Link(children);
        return node;
    }
    // Meant for one call per tree: head_ is overwritten, and an earlier list would no longer be
    // reached by the destructor.
    void Set(std::initializer_list<DcmElemNode*> nodes) { head_ = Link(nodes); }

private:
    // Chains the nodes in the order given: the first one lands in first, each later one in the
    // next of the node before it. An empty list gives a null pointer.
    static DcmElemNode* Link(std::initializer_list<DcmElemNode*> nodes) {
        DcmElemNode* first = nullptr;
        DcmElemNode* last = nullptr;
        for (DcmElemNode* n : nodes) {
            (last ? last->next : first) = n;
            last = n;
        }
        return first;
    }
    DcmElemNode* head_ = nullptr;
};

// Low byte first whatever the host's order: 0x0010 gives 10 00.
Bytes Le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
// As Le16 with four bytes: 999 is 0x3E7 and gives E7 03 00 00.
Bytes Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Without a status pointer a failure of the writer fails the test; with one the caller judges the
// code itself. Either way the bytes that reached the buffer are returned.
Bytes Write(DcmElemNode* list, int32_t encoding, int* status = nullptr) {
    CollectingBuffer buffer;
    const int rc = DcmWriteDataSet(list, &buffer, encoding);
    if (status != nullptr) *status = rc;
    else EXPECT_EQ(rc, 0);
    return buffer.Take();
}

class DcmDataSetWriterTest : public ::testing::Test {
protected:
    // The expected VR letters and pads rest on TestVRs, so it is registered before every test.
    void SetUp() override { ASSERT_EQ(DcmSetVRCallback(TestVRs), 0); }
};

TEST_F(DcmDataSetWriterTest, OddValuesArePaddedByVR) {
    struct Case {
        uint16_t vr;
        std::string value;
        uint8_t pad;
    };
    // Every value here has an odd length, since the expected bytes below add one pad byte without
    // a check. UI and OB take a zero byte, the text VRs LO and SH a space.
    for (const Case& c : {Case{DcmVRCode('U', 'I'), "1.2.840.10008.1.2", 0}, Case{DcmVRCode('L', 'O'), "ABCDE", ' '},
                          Case{DcmVRCode('O', 'B'), "xyz", 0}, Case{DcmVRCode('S', 'H'), "A", ' '}}) {
        Tree t;
        t.Set({Tree::Text(0x0009, 0x0010, c.vr, c.value)});
        // The length field counts the pad: the 17 characters of the UID are written as 18.
        const uint32_t even = static_cast<uint32_t>(c.value.size() + 1);
        // A VR code keeps its first letter in the high byte, so the high byte comes first in the
        // file.
        const Bytes letters = {static_cast<uint8_t>(c.vr >> 8), static_cast<uint8_t>(c.vr)};
        // OB has the long explicit form, two zero bytes and a 32-bit length; the other VRs in the
        // table have a plain 16-bit length.
        const Bytes length = c.vr == DcmVRCode('O', 'B') ? Cat({Le16(0), Le32(even)}) : Le16(static_cast<uint16_t>(even));
        EXPECT_EQ(Write(t.head(), DcmExplicitVRLittleEndian),
                  Cat({Le16(0x0009), Le16(0x0010), letters, length, Str(c.value), {c.pad}}))
            << c.value;
        // Implicit VR has no letters and a 32-bit length for every VR, yet the pad byte still
        // depends on the VR of the node.
        EXPECT_EQ(Write(t.head(), DcmImplicitVRLittleEndian),
                  Cat({Le16(0x0009), Le16(0x0010), Le32(even), Str(c.value), {c.pad}}))
            << c.value;
    }
}

TEST_F(DcmDataSetWriterTest, NodeWithoutVRUsesDictionaryThenUN) {
    // Read in implicit VR: no VR of its own. The dictionary's UI decides the zero pad in both
    // encodings and the letters in explicit VR.
    Tree known;
    known.Set({Tree::Text(0x0008, 0x0018, kDcmNoVR, "1.2.3")});
    EXPECT_EQ(Write(known.head(), DcmExplicitVRLittleEndian),
              Cat({Le16(0x0008), Le16(0x0018), Str("UI"), Le16(6), Str("1.2.3"), {0}}));
    EXPECT_EQ(Write(known.head(), DcmImplicitVRLittleEndian),
              Cat({Le16(0x0008), Le16(0x0018), Le32(6), Str("1.2.3"), {0}}));

    // Unknown to every source: "UN" with the long form; the length pass counts that form.
    Tree unknown;
    unknown.Set({Tree::Text(0x0009, 0x1001, 0, "ab")});
    EXPECT_EQ(Write(unknown.head(), DcmExplicitVRLittleEndian),
              Cat({Le16(0x0009), Le16(0x1001), Str("UN"), Le16(0), Le32(2), Str("ab")}));
    uint32_t offset = 0;
    // 4 bytes of tag, 2 of letters, 2 reserved, 4 of length and 2 of value make 14.
    EXPECT_EQ(DcmComputeLengths(unknown.head(), DcmExplicitVRLittleEndian, offset, 0), 14u);

    // The dictionary's "OB or OW" and "US or SS" stand-ins are written as OW (OB when
    // encapsulated) and US, never as letters no reader knows.
    Tree standIns;
    // In big endian both values are swapped as 16-bit units, so 1 0 is written as 0 1 and 1 2 as 2
    // 1. That shows the resolved VR also drives the swapping, not just the letters.
    standIns.Set({Tree::Node(0x0028, 0x0106, kDcmNoVR, {1, 0}), Tree::Node(0x7FE0, 0x0010, kDcmNoVR, {1, 2})});
    EXPECT_EQ(Write(standIns.head(), DcmExplicitVRBigEndian),
              Cat({{0x00, 0x28, 0x01, 0x06}, Str("US"), {0, 2, 0, 1},
                   {0x7F, 0xE0, 0x00, 0x10}, Str("OW"), {0, 0, 0, 0, 0, 2, 2, 1}}));
    Tree encapsulated;
    // The undefined length and the child list mark the pixel data as encapsulated. The delimiter
    // is written as tag and 32-bit length only, 8 bytes without VR letters, even in explicit VR.
    encapsulated.Set({Tree::Parent(0x7FE0, 0x0010, kDcmNoVR, kDcmUndefinedLength,
                                   {Tree::Node(kDcmItemGroup, kDcmSequenceDelimiter, kDcmNoVR, {})})});
    EXPECT_EQ(Write(encapsulated.head(), DcmExplicitVRLittleEndian),
              Cat({Le16(0x7FE0), Le16(0x0010), Str("OB"), Le16(0), Le32(kDcmUndefinedLength), Le16(0xFFFE),
                   Le16(0xE0DD), Le32(0)}));
    // The pass advances the offset it is given, so it goes back to 0 before the next call.
    offset = 0;
    // Without letters and reserved bytes the same element takes 4 + 4 + 2 = 10 bytes.
    EXPECT_EQ(DcmComputeLengths(unknown.head(), DcmImplicitVRLittleEndian, offset, 0), 10u);
}

TEST_F(DcmDataSetWriterTest, BigEndianSwapsBinaryUnitsAndLeavesTreeUnchanged) {
    Tree t;
    // The same four bytes under three VRs show the unit size: OW swaps pairs to 2 1 4 3, UL turns
    // the whole to 4 3 2 1, and OB stays 1 2 3 4.
    t.Set({Tree::Node(0x0009, 0x0010, DcmVRCode('O', 'W'), {1, 2, 3, 4}),
           Tree::Node(0x0009, 0x0011, DcmVRCode('U', 'L'), {1, 2, 3, 4}),
           Tree::Node(0x0009, 0x0012, DcmVRCode('O', 'B'), {1, 2, 3, 4})});
    const Bytes out = Write(t.head(), DcmExplicitVRBigEndian);
    const Bytes expected = {0x00, 0x09, 0x00, 0x10, 'O', 'W', 0, 0, 0, 0, 0, 4, 2, 1, 4, 3,
                            0x00, 0x09, 0x00, 0x11, 'U', 'L', 0, 4, 4, 3, 2, 1,
                            0x00, 0x09, 0x00, 0x12, 'O', 'B', 0, 0, 0, 0, 0, 4, 1, 2, 3, 4};
    EXPECT_EQ(out, expected);
    // Swapping must not touch the node's own bytes: a second writing of the same tree would
    // otherwise turn them back again.
    EXPECT_EQ(t.head()->value[0], 1);
    EXPECT_EQ(t.head()->next->value[0], 1);
}

TEST_F(DcmDataSetWriterTest, LengthPassRecomputesGroupLengthUnlessKept) {
    for (int32_t keep : {0, 1}) {
        Tree t;
        // 999 is wrong on purpose, so that a kept and a recomputed group length can be told apart.
        t.Set({Tree::Node(0x0008, 0x0000, DcmVRCode('U', 'L'), Le32(999)),
               Tree::Text(0x0008, 0x0016, DcmVRCode('U', 'I'), std::string(26, '1')),
               Tree::Text(0x0008, 0x0018, DcmVRCode('U', 'I'), std::string(22, '2')),
               Tree::Text(0x0010, 0x0010, DcmVRCode('P', 'N'), "Doe^J")});
        // 132 is where the elements of a file with the 128-byte preamble and the four bytes "DICM"
        // begin.
        uint32_t offset = 132;
        const uint32_t size = DcmComputeLengths(t.head(), DcmExplicitVRLittleEndian, offset, keep);
        // Each header is 8 bytes here: 8 + 4, 8 + 26, 8 + 22, and 8 + 6 for the five characters of
        // "Doe^J" with their pad.
        EXPECT_EQ(size, 12u + 34 + 30 + 14);
        EXPECT_EQ(offset, 132u + size);
        // Offsets in the length field, from the stream start given.
        EXPECT_EQ(t.head()->lengthField, 132u);
        EXPECT_EQ(t.head()->next->lengthField, 144u);
        EXPECT_EQ(t.head()->next->next->next->lengthField, 144u + 34 + 30);
        const Bytes out = Write(t.head(), DcmExplicitVRLittleEndian);
        ASSERT_EQ(out.size(), size);
        // The value of the first element follows its 8-byte header. Recomputed, it is 64: the two
        // UI elements of group 0008, without the group length element itself and without
        // (0010,0010), which belongs to the next group.
        EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12), Le32(keep ? 999 : 8 + 26 + 8 + 22));
    }
}

TEST_F(DcmDataSetWriterTest, SequenceLengthsAndGroupLengthCountExplicitExtrasOfItems) {
    // (0008,0000), a defined-length SQ holding one defined-length item with an OB of 4 bytes
    // and an undefined-length SQ with one undefined-length item.
    Tree t;
    // The lengths of 1 are placeholders for the pass to correct, from the innermost item outwards,
    // as a sequence's length depends on that of its items.
    t.Set({Tree::Node(0x0008, 0x0000, DcmVRCode('U', 'L'), Le32(0)),
           Tree::Parent(0x0008, 0x1115, DcmVRCode('S', 'Q'), 1,
                        {Tree::Parent(kDcmItemGroup, kDcmItemElement, kDcmNoVR, 1,
                                      {Tree::Node(0x0009, 0x0010, DcmVRCode('O', 'B'), {1, 2, 3, 4})})}),
           Tree::Parent(0x0008, 0x1140, DcmVRCode('S', 'Q'), kDcmUndefinedLength,
                        {Tree::Parent(kDcmItemGroup, kDcmItemElement, kDcmNoVR, kDcmUndefinedLength,
                                      {Tree::Text(0x0008, 0x1150, DcmVRCode('U', 'I'), "1.2"),
                                       Tree::Node(kDcmItemGroup, kDcmItemDelimiter, kDcmNoVR, {})}),
                         Tree::Node(kDcmItemGroup, kDcmSequenceDelimiter, kDcmNoVR, {})})});
    uint32_t offset = 0;
    const uint32_t size = DcmComputeLengths(t.head(), DcmExplicitVRLittleEndian, offset, 0);
    // Defined SQ: item 8 + OB (12 + 4) = 24; the SQ's value length is that, its element 12 + 24.
    DcmElemNode* sq = t.head()->next;
    EXPECT_EQ(sq->valueLength, 24u);
    EXPECT_EQ(sq->children->valueLength, 16u);
    // Undefined SQ keeps its length: 12 + item 8 + UI (8 + 4) + item delim 8 + seq delim 8.
    DcmElemNode* undefinedSq = sq->next;
    EXPECT_EQ(undefinedSq->valueLength, kDcmUndefinedLength);
    // 36 for the defined sequence and 48 for the undefined one give 84; with the 12 bytes of the
    // group length element the whole is 96.
    const uint32_t groupLength = (12 + 24) + (12 + 8 + 12 + 8 + 8);
    EXPECT_EQ(size, 12 + groupLength);

    const Bytes out = Write(t.head(), DcmExplicitVRLittleEndian);
    ASSERT_EQ(out.size(), size);
    EXPECT_EQ(Bytes(out.begin() + 8, out.begin() + 12), Le32(groupLength));
    // The defined SQ header and the undefined one as written.
    EXPECT_EQ(Bytes(out.begin() + 12, out.begin() + 24),
              Cat({Le16(0x0008), Le16(0x1115), Str("SQ"), Le16(0), Le32(24)}));
    // The second sequence starts at 48: 12 for the group length element and 36 for the first
    // sequence.
    EXPECT_EQ(Bytes(out.begin() + 48, out.begin() + 60),
              Cat({Le16(0x0008), Le16(0x1140), Str("SQ"), Le16(0), Le32(kDcmUndefinedLength)}));
    // Delimiters of item and sequence close the data, 8 bytes each with a zero length.
    EXPECT_EQ(Bytes(out.end() - 16, out.end()),
              Cat({Le16(0xFFFE), Le16(0xE00D), Le32(0), Le16(0xFFFE), Le16(0xE0DD), Le32(0)}));

    // In implicit VR the same group is 4 bytes shorter for each long-form element (SQ, SQ, OB).
    offset = 0;
    // UL and UI headers are 8 bytes in both encodings, so only the three long forms shrink and 96
    // becomes 84.
    EXPECT_EQ(DcmComputeLengths(t.head(), DcmImplicitVRLittleEndian, offset, 0), size - 12);
}

TEST_F(DcmDataSetWriterTest, RefusesWhatCannotBeEncoded) {
    CollectingBuffer empty;
    Tree t;
    t.Set({Tree::Text(0x0010, 0x0010, DcmVRCode('P', 'N'), "A")});
    // An encoding the writer does not accept is refused before a single byte is queued, which the
    // next two checks confirm.
    EXPECT_EQ(DcmWriteDataSet(t.head(), &empty, 103), DcmDataInputError);
    EXPECT_EQ(empty.GetQueuedSize(), 0u);
    EXPECT_TRUE(empty.Take().empty());
    EXPECT_EQ(DcmWriteDataSet(t.head(), nullptr, DcmExplicitVRLittleEndian), DcmDataInputError);

    // More than 65535 bytes under a 16-bit length: a failure, never a truncated length. The
    // same value fits the implicit 32-bit length and the long form.
    Tree big;
    big.Set({Tree::Text(0x0010, 0x4000, DcmVRCode('L', 'T'), std::string(70000, 'a'))});
    int status = 0;
    // The status pointer keeps Write from expecting success here.
    Write(big.head(), DcmExplicitVRLittleEndian, &status);
    EXPECT_EQ(status, DcmDataInputError);
    // 4 bytes of tag and 4 of length precede the 70000 bytes.
    EXPECT_EQ(Write(big.head(), DcmImplicitVRLittleEndian).size(), 70008u);
    // UT has the long form with a 32-bit length, so the very node refused as LT can now be
    // written, behind a 12-byte header.
    big.head()->vr = DcmVRCode('U', 'T');
    EXPECT_EQ(Write(big.head(), DcmExplicitVRLittleEndian).size(), 70012u);
}

}  // namespace
