// The association's data-set codec on hand-made streams.
#include "core/upperlayer/DcmAssociationDataSet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/tests/AssocTestSupport.h"

using namespace assoctest;

namespace {

constexpr uint16_t VR(const char* s) { return DcmVRCode(s[0], s[1]); }

class AssocDataSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DcmSetVRCallback(SmallDictionary); }

    int Read(const Bytes& bytes, DcmByteOrder order, bool explicitVR, DcmElemList& list) {
        DcmMemorySourceBuffer source(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, order);
        if (explicitVR) {
            return order == DcmLittleEndian ? codec.ReadExplicitLittleEndian(&source, &list)
                                            : codec.ReadExplicitBigEndian(&source, &list);
        }
        return codec.ReadImplicitLittleEndian(&source, &list);
    }

    DcmAssociationDataSet codec;
};

}  // namespace

TEST_F(AssocDataSetTest, ImplicitUndefinedSequenceWithTwoItemsThenMore) {
    Stream s;
    s.implicit(0x0008, 0x0060, "OT")
        .tag(0x0008, 0x1115).u32(0xFFFFFFFF)
        .tag(0xFFFE, 0xE000).u32(0xFFFFFFFF).implicit(0x0008, 0x1150, "1.2")
        .tag(0xFFFE, 0xE00D).u32(0)
        .tag(0xFFFE, 0xE000).u32(0xFFFFFFFF).implicit(0x0010, 0x0010, "Doe^")
        .tag(0xFFFE, 0xE00D).u32(0)
        .tag(0xFFFE, 0xE0DD).u32(0)
        .implicit(0x0010, 0x0020, "ID12");
    DcmTempElemList list;
    ASSERT_EQ(Read(s.bytes, DcmLittleEndian, false, list), 1);
    const std::vector<Flat> expected = {
        {0x0008, 0x0060, VR("CS"), "OT", {}},
        {0x0008, 0x1115, VR("SQ"), "", {{{0x0008, 0x1150, VR("UI"), "1.2", {}}}, {{0x0010, 0x0010, VR("PN"), "Doe^", {}}}}},
        {0x0010, 0x0020, VR("LO"), "ID12", {}},
    };
    EXPECT_EQ(Flatten(list), expected);
}

TEST_F(AssocDataSetTest, DefinedLengthSequencesAndItems) {
    // A defined-length sequence of one defined-length item, in explicit VR big endian.
    Stream item;
    item.big = true;
    item.shortVR(0x0008, 0x1150, "UI", std::string("1.2.3\0", 6));
    Stream s;
    s.big = true;
    s.tag(0x0008, 0x1115).text("SQ").u16(0).u32(8 + static_cast<uint32_t>(item.bytes.size()))
        .tag(0xFFFE, 0xE000).u32(static_cast<uint32_t>(item.bytes.size())).raw(item.bytes)
        .shortVR(0x0028, 0x0010, "US", std::string("\x02\x00", 2));
    DcmTempElemList list;
    ASSERT_EQ(Read(s.bytes, DcmBigEndian, true, list), 1);
    const std::vector<Flat> expected = {
        {0x0008, 0x1115, VR("SQ"), "", {{{0x0008, 0x1150, VR("UI"), std::string("1.2.3\0", 6), {}}}}},
        {0x0028, 0x0010, VR("US"), std::string("\x02\x00", 2), {}},  // values keep the stream's order
    };
    EXPECT_EQ(Flatten(list), expected);
}

TEST_F(AssocDataSetTest, DamagedStreamsAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool explicitVR;
    };
    std::vector<Case> cases;
    {  // the first item claims more bytes than the sequence holds
        Stream s;
        s.tag(0x0008, 0x1115).u32(16).tag(0xFFFE, 0xE000).u32(40).implicit(0x0008, 0x0060, "OT");
        cases.push_back({"item beyond sequence", s.bytes, false});
    }
    {  // a value length far beyond the stream: refused before anything is allocated
        Stream s;
        s.tag(0x0010, 0x0010).u32(0xFFFFFFF0).text("abcd");
        cases.push_back({"huge value length", s.bytes, false});
    }
    {  // the same in explicit VR, long header
        Stream s;
        s.tag(0x0009, 0x0010).text("OB").u16(0).u32(0x7FFFFFF0).text("abcd");
        cases.push_back({"huge explicit length", s.bytes, true});
    }
    {  // an element of group FFFE that is neither item nor delimiter
        Stream s;
        s.tag(0xFFFE, 0x1234).u32(0);
        cases.push_back({"bad item tag", s.bytes, false});
    }
    {  // cut inside a header
        Stream s;
        s.implicit(0x0008, 0x0060, "OT").tag(0x0010, 0x0010).u16(2);
        cases.push_back({"cut header", s.bytes, false});
    }
    {  // encapsulated pixel data without its delimiter
        Stream s;
        s.tag(0x7FE0, 0x0010).text("OB").u16(0).u32(0xFFFFFFFF).tag(0xFFFE, 0xE000).u32(0);
        cases.push_back({"pixel data without end", s.bytes, true});
    }
    {  // sequences nested far deeper than any real data set
        Stream s;
        for (int i = 0; i < 200; ++i) s.tag(0x0008, 0x1115).u32(0xFFFFFFFF).tag(0xFFFE, 0xE000).u32(0xFFFFFFFF);
        cases.push_back({"deep nesting", s.bytes, false});
    }
    // Each input is a few hundred bytes: a reader that loops on one, or walks a claimed length
    // instead of the bytes present, does not come back; one that reads it returns at once. The
    // bound only stops a hang without mistaking a loaded machine for one.
    for (const Case& c : cases) {
        DcmTempElemList list;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Read(c.bytes, DcmLittleEndian, c.explicitVR, list), 0) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << c.name;
    }
}

TEST_F(AssocDataSetTest, SwitchingReaderFollowsTheMetaGroup) {
    // Explicit little endian meta group naming explicit big endian; the next group is stored
    // big endian (bytes 00 08), first read as 0800 and then swapped.
    const std::string bigUid = std::string("1.2.840.10008.1.2.2") + '\0';
    Stream s;
    s.shortVR(0x0002, 0x0010, "UI", bigUid);
    Stream rest;
    rest.big = true;
    rest.shortVR(0x0008, 0x0060, "CS", "OT").shortVR(0x0028, 0x0010, "US", std::string("\x00\x02", 2));
    s.raw(rest.bytes);
    DcmTempElemList list;
    DcmMemorySourceBuffer source(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), 0, DcmLittleEndian);
    int32_t encoding = 101;
    ASSERT_EQ(codec.ReadDataSetSwitchingTransferSyntax(&source, &list, encoding), 1);
    EXPECT_EQ(encoding, 102);
    const std::vector<Flat> expected = {
        {0x0002, 0x0010, VR("UI"), bigUid, {}},
        {0x0008, 0x0060, VR("CS"), "OT", {}},
        {0x0028, 0x0010, VR("US"), std::string("\x00\x02", 2), {}},
    };
    EXPECT_EQ(Flatten(list), expected);

    // One trailing blank is dropped from the name; implicit VR follows.
    Stream t;
    t.shortVR(0x0002, 0x0010, "UI", "1.2.840.10008.1.2 ").implicit(0x0010, 0x0010, "Doe^");
    DcmTempElemList implicitList;
    DcmMemorySourceBuffer implicitSource(t.bytes.data(), static_cast<uint32_t>(t.bytes.size()), 0, DcmLittleEndian);
    encoding = 101;
    ASSERT_EQ(codec.ReadDataSetSwitchingTransferSyntax(&implicitSource, &implicitList, encoding), 1);
    EXPECT_EQ(encoding, 100);
    EXPECT_EQ(Flatten(implicitList).back(), (Flat{0x0010, 0x0010, VR("PN"), "Doe^", {}}));

    // A transfer syntax the table does not know ends the read at the first element after it.
    Stream u;
    u.shortVR(0x0002, 0x0010, "UI", "1.2.3.4").shortVR(0x0008, 0x0060, "CS", "OT");
    DcmTempElemList unknownList;
    DcmMemorySourceBuffer unknownSource(u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), 0, DcmLittleEndian);
    encoding = 101;
    EXPECT_EQ(codec.ReadDataSetSwitchingTransferSyntax(&unknownSource, &unknownList, encoding), 0);
}

TEST_F(AssocDataSetTest, ImplicitWriterPadsOddValuesByVR) {
    DcmTempElemList list;
    list.Push(MakeElem(0x0008, 0x0016, VR("UI"), "1.2.3"));
    list.Push(MakeElem(0x0010, 0x0020, VR("LO"), "ABC"));
    CollectingBuffer target;
    ASSERT_EQ(codec.WriteImplicitLittleEndian(&list, &target), 1);
    Stream expected;
    expected.tag(0x0008, 0x0000).u32(4).u32(14)
        .tag(0x0008, 0x0016).u32(6).text("1.2.3").u8(0x00)
        .tag(0x0010, 0x0000).u32(4).u32(12)
        .tag(0x0010, 0x0020).u32(4).text("ABC").u8(0x20);
    EXPECT_EQ(target.Take(), expected.bytes);
    EXPECT_EQ(list.Pop(), nullptr);  // the writer emptied the list
}

TEST_F(AssocDataSetTest, ExplicitWriterHeaders) {
    for (const bool big : {false, true}) {
        DcmTempElemList list;
        list.Push(MakeElem(0x0008, 0x0060, VR("CS"), "OTHER_IMG\x20"));  // 10 bytes: group length 18
        list.Push(MakeElem(0x0008, 0x1115, VR("SQ"), ""));               // a sequence without items
        list.Push(MakeElem(0x0009, 0x1001, 0, "ab"));                      // VR unknown everywhere
        CollectingBuffer target;
        ASSERT_EQ(big ? codec.WriteExplicitBigEndian(&list, &target) : codec.WriteExplicitLittleEndian(&list, &target), 1);
        Stream expected;
        expected.big = big;
        // Group 0008: CS element 18 bytes, SQ header 12 bytes with its explicit extra.
        expected.tag(0x0008, 0x0000).text("UL").u16(4).u32(18 + 12)
            .shortVR(0x0008, 0x0060, "CS", "OTHER_IMG\x20")
            .tag(0x0008, 0x1115).text("SQ").u16(0).u32(0)
            .tag(0x0009, 0x0000).text("UL").u16(4).u32(12 + 2)  // UN: long header
            .tag(0x0009, 0x1001).text("UN").u16(0).u32(2).text("ab");
        EXPECT_EQ(target.Take(), expected.bytes) << (big ? "big endian" : "little endian");
    }
}

TEST_F(AssocDataSetTest, GroupLengthValue18IsWrittenAsANumber) {
    for (const bool big : {false, true}) {
        DcmTempElemList list;
        list.Push(MakeElem(0x0010, 0x0010, VR("PN"), "Doe^John^X"));  // 10 bytes + 8
        CollectingBuffer target;
        ASSERT_EQ(big ? codec.WriteExplicitBigEndian(&list, &target) : codec.WriteExplicitLittleEndian(&list, &target), 1);
        const Bytes bytes = target.Take();
        ASSERT_GE(bytes.size(), 12u);
        const Bytes value(bytes.begin() + 8, bytes.begin() + 12);
        EXPECT_EQ(value, big ? (Bytes{0x00, 0x00, 0x00, 0x12}) : (Bytes{0x12, 0x00, 0x00, 0x00}));
    }
}

TEST_F(AssocDataSetTest, ShortHeaderValueTooLongIsAFailure) {
    DcmTempElemList list;
    list.Push(MakeElem(0x0010, 0x0010, VR("LO"), std::string(70000, 'a')));
    CollectingBuffer target;
    EXPECT_EQ(codec.WriteExplicitLittleEndian(&list, &target), 0);
}

TEST_F(AssocDataSetTest, SequencesAndPixelFragmentsRoundTrip) {
    // Explicit little endian: an undefined-length sequence with one item and encapsulated
    // pixel data with an empty offset table and two fragments, as the writer lays them out.
    Stream s;
    s.tag(0x0008, 0x0000).text("UL").u16(4).u32(12 + 8 + (12 + 10) + 8 + 8)
        .tag(0x0008, 0x1115).text("SQ").u16(0).u32(0xFFFFFFFF)
        .tag(0xFFFE, 0xE000).u32(0xFFFFFFFF)
        .tag(0x0008, 0x0000).text("UL").u16(4).u32(10)
        .shortVR(0x0008, 0x0060, "CS", "OT")
        .tag(0xFFFE, 0xE00D).u32(0)
        .tag(0xFFFE, 0xE0DD).u32(0);
    const size_t pixelGroupLength = s.bytes.size() + 8;
    s.tag(0x7FE0, 0x0000).text("UL").u16(4).u32(0)
        .tag(0x7FE0, 0x0010).text("OB").u16(0).u32(0xFFFFFFFF)
        .tag(0xFFFE, 0xE000).u32(0)
        .tag(0xFFFE, 0xE000).u32(4).text("\x01\x02\x03\x04")
        .tag(0xFFFE, 0xE000).u32(2).text("\x05\x06")
        .tag(0xFFFE, 0xE0DD).u32(0);
    DcmTempElemList list;
    ASSERT_EQ(Read(s.bytes, DcmLittleEndian, true, list), 1);
    CollectingBuffer target;
    ASSERT_EQ(codec.WriteExplicitLittleEndian(&list, &target), 1);
    Bytes written = target.Take();
    // The value of the pixel data's group length is the element list's business, not the
    // codec's: leave it out of the comparison.
    ASSERT_EQ(written.size(), s.bytes.size());
    std::fill_n(written.begin() + static_cast<std::ptrdiff_t>(pixelGroupLength), 4, 0);
    EXPECT_EQ(Hex(written), Hex(s.bytes));
}

TEST_F(AssocDataSetTest, SwitchingWriterWritesTheMetaGroupThenTheNamedEncoding) {
    const std::string bigUid = std::string("1.2.840.10008.1.2.2") + '\0';
    DcmTempElemList list;
    list.Push(MakeElem(0x0002, 0x0010, VR("UI"), bigUid));
    list.Push(MakeElem(0x0028, 0x0010, VR("US"), std::string("\x00\x02", 2)));
    list.explicitGroupLengths = 1;
    CollectingBuffer target;
    ASSERT_EQ(codec.WriteDataSetSwitchingTransferSyntax(&list, &target, 101), 1);
    Stream expected;
    expected.tag(0x0002, 0x0000).text("UL").u16(4).u32(28).shortVR(0x0002, 0x0010, "UI", bigUid);
    Stream rest;
    rest.big = true;
    rest.tag(0x0028, 0x0000).text("UL").u16(4).u32(10).shortVR(0x0028, 0x0010, "US", std::string("\x00\x02", 2));
    expected.raw(rest.bytes);
    EXPECT_EQ(target.Take(), expected.bytes);
}

TEST_F(AssocDataSetTest, SwitchAtTheFirstGroupAboveTheMetaGroupWhenAsked) {
    // A group 0001 element between the meta group and the data set: the default switches at
    // it, the report browser's reading only at group 0008.
    const std::string bigUid = std::string("1.2.840.10008.1.2.2") + '\0';
    Stream s;
    s.shortVR(0x0002, 0x0010, "UI", bigUid).shortVR(0x0001, 0x0010, "LO", "ab");
    Stream rest;
    rest.big = true;
    rest.shortVR(0x0008, 0x0060, "CS", "OT");
    s.raw(rest.bytes);
    for (const bool aboveOnly : {false, true}) {
        DcmTempElemList list;
        DcmMemorySourceBuffer source(s.bytes.data(), static_cast<uint32_t>(s.bytes.size()), 0, DcmLittleEndian);
        codec.switchAboveMetaGroupOnly = aboveOnly;
        int32_t encoding = 101;
        const int result = codec.ReadDataSetSwitchingTransferSyntax(&source, &list, encoding);
        if (aboveOnly) {
            ASSERT_EQ(result, 1);
            EXPECT_EQ(encoding, 102);
            EXPECT_EQ(Flatten(list).back(), (Flat{0x0008, 0x0060, VR("CS"), "OT", {}}));
        } else {
            // The switch happens at group 0001, whose little-endian length then reads as 512.
            EXPECT_EQ(result, 0);
        }
    }
}

TEST_F(AssocDataSetTest, RandomBytesNeverEscapeTheirBounds) {
    // Streams of random bytes, and damaged copies of a sound stream, under every reader: the
    // readers may refuse them but must stay inside the bytes given.
    Stream sound;
    sound.implicit(0x0008, 0x0060, "OT")
        .tag(0x0008, 0x1115).u32(0xFFFFFFFF)
        .tag(0xFFFE, 0xE000).u32(0xFFFFFFFF).implicit(0x0008, 0x1150, "1.2")
        .tag(0xFFFE, 0xE00D).u32(0)
        .tag(0xFFFE, 0xE0DD).u32(0)
        .tag(0x7FE0, 0x0010).u32(0xFFFFFFFF).tag(0xFFFE, 0xE000).u32(2).text("ab").tag(0xFFFE, 0xE0DD).u32(0);
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes;
        if (round % 2 == 0) {
            bytes.resize(random() % 96);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        } else {
            bytes = sound.bytes;
            for (int k = 0; k < 3; ++k) bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
            bytes.resize(random() % (bytes.size() + 1));
        }
        for (int reader = 0; reader < 4; ++reader) {
            DcmTempElemList list;
            DcmMemorySourceBuffer source(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, DcmLittleEndian);
            int32_t encoding = 101;
            switch (reader) {
                case 0: static_cast<void>(codec.ReadImplicitLittleEndian(&source, &list)); break;
                case 1: static_cast<void>(codec.ReadExplicitLittleEndian(&source, &list)); break;
                case 2: static_cast<void>(codec.ReadExplicitBigEndian(&source, &list)); break;
                default: static_cast<void>(codec.ReadDataSetSwitchingTransferSyntax(&source, &list, encoding)); break;
            }
            // Whatever was read can be written again.
            CollectingBuffer target;
            static_cast<void>(codec.WriteExplicitLittleEndian(&list, &target));
        }
    }
}
