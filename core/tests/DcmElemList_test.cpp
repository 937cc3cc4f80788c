// Element lists: sorted read-out with generated group lengths, bookkeeping of sequences,
// and the handle interface over them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "core/DcmElem.h"
#include "core/DcmElemList.h"
#include "core/DcmError.h"
#include "core/DcmHandle.h"

namespace {

// Tests element lists directly and through the handle calls. Elements and sequence items go in in
// any order; the first Pop switches the list to output, where tags come out ascending with
// computed group lengths in front, and pushes are refused until the list is drained or reset. Two
// running sums are followed on the way: GetTotalLength, the size in implicit VR, and
// GetExplicitExtra, the bytes that long explicit headers add. What is pushed belongs to the list,
// what is popped to the caller.
DcmElem* MakeElem(uint16_t group, uint16_t element, uint32_t length, uint16_t vr = 0) {
    auto* elem = new DcmElem(group, element, length, true);
    // The element's own length is used because the constructor rounds an odd one up; without a
    // value, as for length 0, there is nothing to fill.
    if (elem->value != nullptr) std::memset(elem->value, 'x', elem->length);
    elem->vr = vr;
    return elem;
}

uint32_t U32(const DcmElem& elem) {
    uint32_t v = 0;
    // Needs at least 4 value bytes. Copying avoids a read through a pointer that may not be
    // aligned for 32 bits.
    std::memcpy(&v, elem.value, 4);
    return v;
}

struct Popped {
    uint16_t group;
    uint16_t element;
    uint32_t groupLengthValue;  // only for element 0
};

std::vector<Popped> Drain(DcmElemList& list) {
    std::vector<Popped> out;
    // Pop returns null once nothing is left, and from then on the list accepts pushes again.
    while (DcmElem* raw = list.Pop()) {
        std::unique_ptr<DcmElem> elem(raw);
        out.push_back({elem->group, elem->element, elem->element == 0 ? U32(*elem) : 0});
        if (elem->element == 0) {
            // Each generated group length met on the way is checked here, so every test that
            // drains a list also covers its form.
            EXPECT_EQ(elem->vr, DcmVRCode('U', 'L'));
            EXPECT_EQ(elem->length, 4u);
        }
    }
    return out;
}

TEST(DcmElem, OddLengthRoundsUpWithZeroPad) {
    // Built directly because MakeElem would overwrite the pad byte with 'x'.
    DcmElem elem(0x0010, 0x0010, 5, true);
    ASSERT_NE(elem.value, nullptr);
    EXPECT_EQ(elem.length, 6u);
    EXPECT_EQ(elem.value[5], 0);
    EXPECT_EQ(elem.vr, 0);
    EXPECT_EQ(elem.items, nullptr);

    // Without allocation the length is rounded all the same, from 7 to 8, so the sums stay right
    // for a value supplied later or not at all.
    DcmElem unallocated(0x0010, 0x0010, 7, false);
    EXPECT_EQ(unallocated.length, 8u);
    EXPECT_EQ(unallocated.value, nullptr);
}

TEST(DcmElemList, PopsSortedWithGroupLengths) {
    DcmElemList list;
    ASSERT_EQ(list.Push(MakeElem(0x0010, 0x0010, 10)), 1);
    ASSERT_EQ(list.Push(MakeElem(0x0008, 0x0018, 20)), 1);
    ASSERT_EQ(list.Push(MakeElem(0x0010, 0x0020, 6)), 1);
    ASSERT_EQ(list.Push(MakeElem(0x0008, 0x0016, 26)), 1);
    // A pushed group length is dropped: it is always generated.
    ASSERT_EQ(list.Push(MakeElem(0x0008, 0x0000, 4)), 1);
    // Two groups: 2 * 12 for the generated lengths plus (length + 8) per element.
    EXPECT_EQ(list.GetTotalLength(), 24 + 18 + 28 + 14 + 34);

    const auto out = Drain(list);
    const std::vector<std::tuple<uint16_t, uint16_t>> expected = {
        {0x0008, 0x0000}, {0x0008, 0x0016}, {0x0008, 0x0018},
        {0x0010, 0x0000}, {0x0010, 0x0010}, {0x0010, 0x0020}};
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(std::make_tuple(out[i].group, out[i].element), expected[i]) << i;
    }
    // The value counts the bytes after the group length element, not its own 12: 34 + 28 = 62 for
    // group 0008.
    EXPECT_EQ(out[0].groupLengthValue, (26u + 8) + (20 + 8));
    EXPECT_EQ(out[3].groupLengthValue, (10u + 8) + (6 + 8));
    EXPECT_EQ(list.GetTotalLength(), 0);
    EXPECT_EQ(list.GetExplicitExtra(), 0);
    EXPECT_FALSE(list.IsOutputMode());
}

TEST(DcmElemList, ManyElementsComeOutInTagOrder) {
    DcmElemList list;
    // A scrambled order over several groups exercises both heaps.
    std::vector<std::pair<uint16_t, uint16_t>> tags;
    for (uint16_t g = 0; g < 7; ++g) {
        // Both formulas only reorder: 5 and 7 share no factor, so the seven groups 0008 to 0014
        // each occur once, and 41 is prime, so the elements are 2 to 41 without repeats. No
        // element is 0, which would be dropped as a group length.
        for (uint16_t e = 1; e <= 40; ++e) tags.emplace_back(static_cast<uint16_t>(0x0008 + 2 * ((g * 5) % 7)),
                                                              static_cast<uint16_t>((e * 17) % 41 + 1));
    }
    for (auto [g, e] : tags) ASSERT_EQ(list.Push(MakeElem(g, e, 2)), 1);
    const auto out = Drain(list);
    // 7 groups of 40 elements plus one generated length for each group: 287.
    ASSERT_EQ(out.size(), tags.size() + 7);
    for (size_t i = 1; i < out.size(); ++i) {
        // The strict comparison also rules out a tag that comes out twice.
        EXPECT_TRUE(std::make_tuple(out[i - 1].group, out[i - 1].element) <
                    std::make_tuple(out[i].group, out[i].element)) << i;
    }
}

TEST(DcmElemList, ExplicitGroupLengthCountsLongFormVRs) {
    // The flag tells whether the VR has the long explicit header, 12 bytes instead of 8. An
    // implicit header always has 8, so such an element costs 4 bytes more in explicit VR.
    const std::vector<std::pair<uint16_t, bool>> vrs = {
        {DcmVRCode('O', 'B'), true},  {DcmVRCode('O', 'F'), true}, {DcmVRCode('O', 'W'), true},
        {DcmVRCode('O', 'X'), true},  {DcmVRCode('S', 'Q'), true}, {DcmVRCode('U', 'N'), true},
        {DcmVRCode('U', 'T'), true},  {DcmVRCode('O', 'D'), true}, {DcmVRCode('O', 'L'), true},
        {DcmVRCode('O', 'V'), true},  {DcmVRCode('S', 'V'), true}, {DcmVRCode('U', 'V'), true},
        {DcmVRCode('U', 'C'), true},  {DcmVRCode('U', 'R'), true}, {DcmVRCode('L', 'O'), false},
        {DcmVRCode('U', 'L'), false},
        // No VR and none in any dictionary: the element goes out as UN, with the long header.
        {0, true}};
    for (const auto& [vr, longForm] : vrs) {
        for (int32_t flag : {0, 1}) {
            DcmElemList list;
            list.explicitGroupLengths = flag;
            list.Push(MakeElem(0x0009, 0x0010, 4, vr));
            // A short-form neighbour, which must add nothing to the extra.
            list.Push(MakeElem(0x0009, 0x0011, 2, DcmVRCode('U', 'S')));
            const auto out = Drain(list);
            ASSERT_EQ(out.size(), 3u);
            // 12 + 10 = 22, the value expected whenever the flag is 0; with the flag set a
            // long-form VR makes it 26.
            const uint32_t implicitBytes = (4 + 8) + (2 + 8);
            EXPECT_EQ(out[0].groupLengthValue, implicitBytes + (flag && longForm ? 4u : 0u))
                << std::hex << vr << " flag " << flag;
        }
    }
}

TEST(DcmElemList, PushRefusedDuringOutputAndAcceptedAfterDraining) {
    DcmElemList list;
    list.Push(MakeElem(0x0008, 0x0016, 2));
    // This pop delivers the generated group length, so the pushed element is still inside while
    // the list is in output mode.
    std::unique_ptr<DcmElem> lengthElem(list.Pop());
    ASSERT_NE(lengthElem, nullptr);
    EXPECT_TRUE(list.IsOutputMode());
    // A refused element stays with the caller, so a unique_ptr holds it; the refused item below is
    // deleted by hand for the same reason.
    std::unique_ptr<DcmElem> refused(MakeElem(0x0008, 0x0018, 2));
    EXPECT_EQ(list.Push(refused.get()), 0);
    auto* item = new DcmElemList;
    EXPECT_EQ(list.AddSequenceItem(item), 0);
    delete item;
    // Lookups find nothing during output, even for an element not popped yet.
    EXPECT_EQ(list.FindElem(0x0008, 0x0016), nullptr);

    Drain(list);
    // The push succeeds this time, so ownership passes to the list, and release keeps the element
    // from being deleted twice.
    EXPECT_EQ(list.Push(refused.release()), 1);
    EXPECT_NE(list.FindElem(0x0008, 0x0018), nullptr);
    EXPECT_EQ(list.FindElem(0x0008, 0x0016), nullptr);
    // The element number exists, but in group 0008; both halves of the tag must match.
    EXPECT_EQ(list.FindElem(0x0010, 0x0018), nullptr);
}

TEST(DcmElemList, SequenceItemsAreBookedIntoGroupAndList) {
    DcmElemList list;
    auto* orphan = new DcmElemList;
    EXPECT_EQ(list.AddSequenceItem(orphan), 0);  // nothing pushed yet
    delete orphan;

    // Items of totals 20 and 30: one element each of 0 bytes makes 12 + 8 = 20; of 10 bytes 30.
    auto* item1 = new DcmElemList;
    item1->Push(MakeElem(0x0008, 0x0100, 0, DcmVRCode('S', 'H')));
    auto* item2 = new DcmElemList;
    item2->Push(MakeElem(0x0008, 0x0100, 10, DcmVRCode('O', 'B')));
    ASSERT_EQ(item1->GetTotalLength(), 20);
    ASSERT_EQ(item2->GetTotalLength(), 30);
    // The 4 bytes come from the long header of the item's OB element and are kept apart from the
    // total, which stays implicit.
    ASSERT_EQ(item2->GetExplicitExtra(), 4);

    // With this set, the group length popped later includes the explicit extra; the total does not
    // change.
    list.explicitGroupLengths = 1;
    list.Push(MakeElem(0x0008, 0x1115, 0, DcmVRCode('S', 'Q')));
    const int32_t before = list.GetTotalLength();
    ASSERT_EQ(list.AddSequenceItem(item1), 1);
    ASSERT_EQ(list.AddSequenceItem(item2), 1);
    // The first item also brings 8 bytes for the sequence delimiter, booked once. Each item then
    // adds its own total and 16 bytes, 8 for its header and 8 for its delimiter: 8 + 36 + 46 = 90.
    EXPECT_EQ(list.GetTotalLength() - before, 8 + (20 + 16) + (30 + 16));
    // 4 for the long header of the sequence itself and 4 passed up from the second item; the SH in
    // the first item adds none.
    EXPECT_EQ(list.GetExplicitExtra(), 4 + 4);

    std::unique_ptr<DcmElem> lengthElem(list.Pop());
    // Implicit bytes of the sequence (8 + items) plus the SQ's own extra and the item's OB.
    EXPECT_EQ(U32(*lengthElem), 8u + 8 + (20 + 16) + (30 + 16) + 4 + 4);
    std::unique_ptr<DcmElem> seq(list.Pop());
    ASSERT_NE(seq, nullptr);
    ASSERT_NE(seq->items, nullptr);
    EXPECT_EQ(seq->items->GetCount(), 2u);
    EXPECT_EQ(list.Pop(), nullptr);
    // Popping the sequence has to take off its items' bytes too, or the sums would not return to
    // 0.
    EXPECT_EQ(list.GetTotalLength(), 0);
    EXPECT_EQ(list.GetExplicitExtra(), 0);
}

// A list that keeps the pushed group lengths only leads just those groups with one (value
// computed), and its totals, which a parent sequence books, count only what comes out.
TEST(DcmElemList, KeepsOnlyThePushedGroupLengths) {
    auto* item = new DcmElemList;
    // The mode must be chosen while the list is empty, because it changes how each push is
    // counted.
    ASSERT_EQ(item->KeepPushedGroupLengthsOnly(), 1);
    ASSERT_EQ(item->Push(MakeElem(0x0010, 0x0010, 10)), 1);
    ASSERT_EQ(item->Push(MakeElem(0x0008, 0x0100, 6)), 1);
    EXPECT_EQ(item->GetTotalLength(), 18 + 14);           // no group length yet
    // Only the presence of a pushed group length matters, not its value or its place among the
    // pushes; the value is computed at output.
    ASSERT_EQ(item->Push(MakeElem(0x0010, 0x0000, 4)), 1);  // after its group's element
    ASSERT_EQ(item->Push(MakeElem(0x0020, 0x0000, 4)), 1);  // before its group's element
    ASSERT_EQ(item->Push(MakeElem(0x0020, 0x0013, 2)), 1);
    ASSERT_EQ(item->Push(MakeElem(0x0030, 0x0000, 4)), 1);  // a group without elements stays out
    // Groups 0010 and 0020 get 12 bytes each, which makes 66. Group 0030 has a length but no
    // elements, so it is not counted either.
    EXPECT_EQ(item->GetTotalLength(), 18 + 14 + 10 + 2 * 12);
    EXPECT_EQ(item->KeepPushedGroupLengthsOnly(), 0);       // only for an empty list

    DcmElemList list;
    ASSERT_EQ(list.Push(MakeElem(0x0040, 0xA730, 0, DcmVRCode('S', 'Q'))), 1);
    const int32_t itemTotal = item->GetTotalLength();
    ASSERT_EQ(list.AddSequenceItem(item), 1);
    std::unique_ptr<DcmElem> length(list.Pop());
    ASSERT_EQ(length->element, 0);
    // 8 of header, 8 of delimiter and 66 + 16 for the item make 98. The list's
    // explicitGroupLengths was not set, so the SQ's long header is left out.
    EXPECT_EQ(U32(*length), 8u + 8 + (static_cast<uint32_t>(itemTotal) + 16));
    std::unique_ptr<DcmElem> sequence(list.Pop());
    // The inner list still belongs to the popped sequence, which has to stay alive while it is
    // drained.
    DcmElemList* inner = sequence->items->Head()->value;
    const auto out = Drain(*inner);
    // Group 0008 has no group length in front because none was pushed for it, and group 0030 does
    // not appear.
    const std::vector<std::tuple<uint16_t, uint16_t>> expected = {
        {0x0008, 0x0100}, {0x0010, 0x0000}, {0x0010, 0x0010}, {0x0020, 0x0000}, {0x0020, 0x0013}};
    ASSERT_EQ(out.size(), expected.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(std::make_tuple(out[i].group, out[i].element), expected[i]) << i;
    EXPECT_EQ(out[1].groupLengthValue, 10u + 8);
    EXPECT_EQ(out[3].groupLengthValue, 2u + 8);
    // The length pushed for the empty group 0030 must leave no bytes behind in the total.
    EXPECT_EQ(inner->GetTotalLength(), 0);
}

TEST(DcmElemList, PixelDataItemsHaveNoItemHeaders) {
    // Items of (7FE0,0010) are booked as their fragments are written: an 8-byte item header and
    // the bytes, without item delimiter and without the fragment list's own group length; the
    // same on push and on read-out, so the totals return to 0.
    DcmElemList list;
    list.Push(MakeElem(0x7FE0, 0x0010, 0, DcmVRCode('O', 'B')));
    auto* item = new DcmElemList;
    item->Push(MakeElem(0xFFFE, 0xE000, 20));
    const int32_t before = list.GetTotalLength();
    // Taken after the push, so the 4 bytes for the OB header are already in it and only the item's
    // share is compared.
    const int32_t extraBefore = list.GetExplicitExtra();
    ASSERT_EQ(list.AddSequenceItem(item), 1);
    // 8 for the sequence delimiter and 28 for the fragment make 36. Booked as an ordinary item it
    // would have been 8 + (40 + 16) = 64.
    EXPECT_EQ(list.GetTotalLength() - before, 8 + (8 + 20));
    EXPECT_EQ(list.GetExplicitExtra(), extraBefore);  // fragments carry no VR
    Drain(list);
    EXPECT_EQ(list.GetTotalLength(), 0);
    EXPECT_EQ(list.GetExplicitExtra(), 0);
}

TEST(DcmElemList, UndefinedLengthBecomesZeroAndResetEmpties) {
    DcmElemList list;
    // An undefined length allocates nothing although allocation is asked for, and Push then stores
    // it as 0, so that it does not enter the sums as a huge number. The raw pointer stays usable
    // after the push because the list keeps the element.
    auto* elem = new DcmElem(0x0008, 0x1115, 0xFFFFFFFFu, true);
    EXPECT_EQ(elem->value, nullptr);
    ASSERT_EQ(list.Push(elem), 1);
    EXPECT_EQ(elem->length, 0u);
    list.Push(MakeElem(0x0010, 0x0010, 4));
    // Starts the output so that Reset meets a half-read list; the element popped here is no longer
    // the list's and is freed on its own.
    std::unique_ptr<DcmElem> first(list.Pop());
    EXPECT_EQ(list.Reset(), 1);
    EXPECT_FALSE(list.IsOutputMode());
    EXPECT_EQ(list.GetTotalLength(), 0);
    EXPECT_EQ(list.Pop(), nullptr);
}

// ---- handle interface ----

// A small VR source standing in for the data dictionary.
int TestVRs(uint16_t group, uint16_t element, uint16_t* vr, char*, size_t) {
    // The tag is joined with the group in the upper 16 bits, the form the handle calls take. The
    // name arguments are ignored, as these tests ask only for VRs.
    const uint32_t tag = (uint32_t{group} << 16) | element;
    switch (tag) {
        case 0x00080060: *vr = DcmVRCode('C', 'S'); return 0;
        case 0x00080018: *vr = DcmVRCode('U', 'I'); return 0;
        case 0x00280010: *vr = DcmVRCode('U', 'S'); return 0;
        case 0x00081115: *vr = DcmVRCode('S', 'Q'); return 0;
        default: *vr = 0; return 1;
    }
}

class DcmHandleTest : public ::testing::Test {
protected:
    // The callback is set for the whole program, not per handle, so it has to be in place before
    // an element is created with VR 0.
    void SetUp() override { ASSERT_EQ(DcmSetVRCallback(TestVRs), 0); }
    void TearDown() override {
        // Both are freed whatever the test did: on an empty handle the call merely returns an
        // error.
        DcmFreeElem(&elem);
        DcmFreeElemList(&list);
    }
    DcmElem* Elem() { return static_cast<DcmElem*>(elem.object); }
    DcmHandle list;
    DcmHandle elem;
};

TEST_F(DcmHandleTest, CreateElemTakesVRFromArgumentOrCallback) {
    ASSERT_EQ(DcmCreateElem(&elem, 0x00080060, 0), 0);
    EXPECT_EQ(elem.type, DcmHandleElem);
    EXPECT_EQ(Elem()->group, 0x0008);
    EXPECT_EQ(Elem()->element, 0x0060);
    EXPECT_EQ(Elem()->vr, DcmVRCode('C', 'S'));
    EXPECT_EQ(Elem()->length, 0u);
    EXPECT_EQ(Elem()->value, nullptr);

    // A handle that holds an element is left untouched.
    DcmElem* before = Elem();
    // The code names the kind of object asked for, not the one held: creating an element here
    // gives the element error, creating a list the list error. Nor can an element be freed as a
    // list, which would delete it as the wrong type.
    EXPECT_EQ(DcmCreateElem(&elem, 0x00100010, 0), DcmElemTypeError);
    EXPECT_EQ(elem.object, before);
    EXPECT_EQ(DcmCreateElemList(&elem), DcmElemListTypeError);
    EXPECT_EQ(DcmFreeElemList(&elem), DcmElemListTypeError);
    EXPECT_EQ(elem.object, before);
    EXPECT_EQ(DcmFreeElem(&elem), 0);
    EXPECT_EQ(elem.type, DcmHandleEmpty);
    EXPECT_EQ(elem.object, nullptr);
    // Freeing emptied the handle, so a second call is an error and not a second delete.
    EXPECT_EQ(DcmFreeElem(&elem), DcmElemTypeError);

    // Given VR wins (only its low 16 bits count); an unknown tag keeps VR 0.
    ASSERT_EQ(DcmCreateElem(&elem, 0x00080060, 0xABCD0000u | DcmVRCode('L', 'O')), 0);
    EXPECT_EQ(Elem()->vr, DcmVRCode('L', 'O'));
    DcmFreeElem(&elem);
    ASSERT_EQ(DcmCreateElem(&elem, 0x00191001, 0), 0);
    EXPECT_EQ(Elem()->vr, 0);
}

TEST_F(DcmHandleTest, SetElemValuePadsByVR) {
    struct Case {
        uint32_t tag;
        uint16_t vr;
        const char* data;
        uint32_t length;
        std::vector<uint8_t> stored;
    };
    // Odd values get one pad byte: a blank for text, a zero for UI and OB. An even value is stored
    // as it stands. Where the VR is 0 it comes from TestVRs.
    const std::vector<Case> cases = {
        {0x00080060, 0, "ABC", 3, {'A', 'B', 'C', ' '}},
        {0x00080018, 0, "1.2", 3, {'1', '.', '2', 0}},
        {0x00100010, DcmVRCode('P', 'N'), "Doe", 3, {'D', 'o', 'e', ' '}},
        {0x00100010, DcmVRCode('O', 'B'), "\x01", 1, {1, 0}},
        {0x00100010, DcmVRCode('L', 'O'), "ABCD", 4, {'A', 'B', 'C', 'D'}},
    };
    for (const Case& c : cases) {
        DcmHandle h;
        ASSERT_EQ(DcmCreateElem(&h, c.tag, c.vr), 0);
        ASSERT_EQ(DcmSetElemValue(&h, c.data, c.length, 2, 0), 0) << c.data;
        auto* e = static_cast<DcmElem*>(h.object);
        ASSERT_EQ(e->length, c.stored.size());
        EXPECT_EQ(std::vector<uint8_t>(e->value, e->value + e->length), c.stored) << c.data;
        // A value can be set once; even the same bytes are refused the second time.
        EXPECT_EQ(DcmSetElemValue(&h, c.data, c.length, 2, 0), DcmValueNotMatch);
        DcmFreeElem(&h);
    }
}

TEST_F(DcmHandleTest, SetElemValueArgumentsAndByteOrder) {
    ASSERT_EQ(DcmCreateElem(&elem, 0x00280010, 0), 0);
    const uint8_t little[2] = {0x02, 0x01};  // 0x0102 little endian
    // Length 0 and a null pointer are each refused before anything is stored.
    EXPECT_EQ(DcmSetElemValue(&elem, little, 0, 2, 0), DcmValueNotMatch);
    EXPECT_EQ(DcmSetElemValue(&elem, nullptr, 2, 2, 0), DcmValueNotMatch);
    EXPECT_EQ(DcmSetElemValue(&list, little, 2, 2, 0), DcmElemTypeError);

    struct Case {
        int32_t index;
        int32_t bigEndianData;
        uint8_t first;
        uint8_t second;
    };
    // Index 4 wants the value in big endian, the other indexes little endian, and bigEndianData
    // tells the order of the bytes given. They are swapped only when the two differ: 02 01 becomes
    // 01 02 for 4 with little-endian data, but stays for 4 with big-endian data.
    for (const Case& c : {Case{4, 0, 0x01, 0x02}, Case{2, 0, 0x02, 0x01}, Case{4, 1, 0x02, 0x01},
                          Case{3, 1, 0x01, 0x02}}) {
        DcmHandle h;
        ASSERT_EQ(DcmCreateElem(&h, 0x00280010, 0), 0);
        ASSERT_EQ(DcmSetElemValue(&h, little, 2, c.index, c.bigEndianData), 0);
        auto* e = static_cast<DcmElem*>(h.object);
        EXPECT_EQ(e->value[0], c.first) << c.index << "/" << c.bigEndianData;
        EXPECT_EQ(e->value[1], c.second);
        DcmFreeElem(&h);
    }
    // Text VRs are never converted.
    DcmHandle text;
    ASSERT_EQ(DcmCreateElem(&text, 0x00080060, 0), 0);
    ASSERT_EQ(DcmSetElemValue(&text, "AB", 2, 4, 0), 0);
    EXPECT_EQ(static_cast<DcmElem*>(text.object)->value[0], 'A');
    DcmFreeElem(&text);
}

TEST_F(DcmHandleTest, PushElementsAndItemsThroughHandles) {
    ASSERT_EQ(DcmCreateElemList(&list), 0);
    EXPECT_EQ(list.type, DcmHandleElemList);
    EXPECT_EQ(DcmCreateElemList(&list), DcmElemListTypeError);

    DcmHandle item;
    EXPECT_EQ(DcmPushSQItem(&list, &item), DcmElemListTypeError);
    ASSERT_EQ(DcmCreateElemList(&item), 0);
    // The failed push leaves the item with its handle, so the same item can be pushed again once
    // the sequence is in the list.
    EXPECT_EQ(DcmPushSQItem(&list, &item), DcmSQItemPushFailed);  // nothing pushed yet
    EXPECT_EQ(DcmPushSQItem(&list, &list), DcmSQItemPushFailed);

    DcmHandle e;
    EXPECT_EQ(DcmPushElem(&list, &e), DcmElemTypeError);
    // Each argument is checked for its kind, and the code tells which one was wrong: here the
    // empty handle stands in the list's place.
    EXPECT_EQ(DcmPushElem(&e, &list), DcmElemListTypeError);
    ASSERT_EQ(DcmCreateElem(&e, 0x00081115, 0), 0);
    ASSERT_EQ(DcmAddElem(&list, &e), 0);
    ASSERT_EQ(DcmPushSQItem(&list, &item), 0);

    // A group length pushed through a handle is dropped, and the handle no longer refers to it.
    DcmHandle gl;
    ASSERT_EQ(DcmCreateElem(&gl, 0x00080000, DcmVRCode('U', 'L')), 0);
    ASSERT_EQ(DcmPushElem(&list, &gl), 0);
    EXPECT_EQ(gl.object, nullptr);

    auto* l = static_cast<DcmElemList*>(list.object);
    // The handle still points to the pushed element, but the list owns it now, so it must not be
    // freed through e.
    EXPECT_EQ(l->FindElem(0x0008, 0x1115), e.object);
    std::unique_ptr<DcmElem> groupLength(l->Pop());
    ASSERT_NE(groupLength, nullptr);
    EXPECT_EQ(groupLength->element, 0);
    // Output has started: the list refuses further elements.
    DcmHandle late;
    ASSERT_EQ(DcmCreateElem(&late, 0x00080060, 0), 0);
    EXPECT_EQ(DcmPushElem(&list, &late), DcmElemPushFailed);
    // After a refusal the handle keeps its element, and the caller has to free it.
    EXPECT_EQ(late.type, DcmHandleElem);
    DcmFreeElem(&late);
    // Freeing the list frees the pushed element and its item.
    EXPECT_EQ(DcmFreeElemList(&list), 0);
    EXPECT_EQ(list.type, DcmHandleEmpty);
}

TEST(DcmSwapBytes, ReversesWholeUnitsOnly) {
    uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // 10 bytes hold two whole units of 4; bytes 8 and 9 are left over and stay in place.
    EXPECT_EQ(DcmSwapBytes(4, 10, data), 1);
    const uint8_t expected[10] = {3, 2, 1, 0, 7, 6, 5, 4, 8, 9};
    EXPECT_EQ(std::memcmp(data, expected, 10), 0);
    uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DcmSwapBytes(8, 8, eight);
    EXPECT_EQ(eight[0], 8);
    EXPECT_EQ(eight[7], 1);
    // 16-bit units past several words, an odd byte left as it is.
    uint8_t pairs[19];
    for (uint8_t i = 0; i < 19; ++i) pairs[i] = i;
    // 19 bytes are 9 pairs and a single byte, 18, which keeps its place.
    DcmSwapBytes(2, 19, pairs);
    const uint8_t swappedPairs[19] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 17, 16, 18};
    EXPECT_EQ(std::memcmp(pairs, swappedPairs, 19), 0);
    // With no bytes to swap the pointer is not needed, and the call still reports success.
    EXPECT_EQ(DcmSwapBytes(2, 0, nullptr), 1);
}

}  // namespace
