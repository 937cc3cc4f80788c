// Readers of the user information item and its sub-items, their order numbers and the
// writer that emits sub-items in their order of arrival.
#include <gtest/gtest.h>

#include <string>

#include "core/upperlayer/UserInformation.h"
#include "core/upperlayer/tests/PduTestSupport.h"

using namespace pdutest;

namespace {

// Flattens the record chain, from head along next, so that a test can compare field names,
// messages and their order in one go. An empty list gives an empty vector.
std::vector<std::pair<std::string, std::string>> Records(const DcmErrorRecordList& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const DcmErrorRecord* r = list.head(); r != nullptr; r = r->next) out.emplace_back(r->fieldName, r->message);
    return out;
}

// A user information item (after its type byte) around the given sub-items.
Bytes InfoAfterType(const Bytes& subItems, int lengthDelta = 0) {
    Wire w;
    // Writes a reserved byte, the 2-byte Length and the sub-items. The type byte 0x50 is left out
    // because Read starts after it. A lengthDelta other than 0 makes Length disagree with the
    // bytes present.
    w.U8(0).U16(static_cast<uint32_t>(static_cast<int>(subItems.size()) + lengthDelta)).Raw(subItems);
    return w.data();
}

Bytes MaxLength(uint32_t v) { return Wire().U8(0x51).U8(0).U16(4).U32(v).data(); }
Bytes ClassUid(std::string_view uid) { return Wire().TextItem(0x52, uid).data(); }
Bytes Version(std::string_view name) { return Wire().TextItem(0x55, name).data(); }

Bytes Join(std::initializer_list<Bytes> parts) {
    Wire w;
    for (const auto& p : parts) w.Raw(p);
    return w.data();
}

// Runs the same three sub-items in two arrangements and expects the writer to give back the bytes
// that were read. A writer with a fixed order could match one arrangement but not both.
TEST(UserInfoReaders, SubItemsAreNumberedAndWrittenBackInTheirOrder) {
    for (const Bytes& subs : {Join({MaxLength(16384), ClassUid("1.2.3.4"), Version("V1")}),
                              Join({ClassUid("1.2.3.4"), MaxLength(16384), Version("V1")})}) {
        const Bytes item = InfoAfterType(subs);
        auto buffer = BufferOver(item);
        UserInformation ui;
        DcmDiagText diag;
        ASSERT_TRUE(ui.Read(*buffer, true, &diag));
        EXPECT_EQ(diag.str(), "");
        EXPECT_EQ(ui.MaximumLengthItem.GetMaximumLength(), 16384u);
        EXPECT_EQ(std::string(ui.ImplementationClassItem.UID.view()), "1.2.3.4");
        EXPECT_EQ(std::string(ui.ImplementationVersionItem.Name.view()), "V1");
        // The version sub-item comes third in both arrangements, and numbering starts at 1.
        EXPECT_EQ(ui.ImplementationVersionItem.Order, 3);
        ByteSink sink;
        ui.WriteAsReceived(sink);
        Wire expected;
        // Read was given the item without its type byte, while the writer emits it, so 0x50 goes
        // in front of the expected bytes.
        expected.U8(0x50).Raw(item);
        EXPECT_EQ(sink.bytes(), expected.data());
    }
}

TEST(UserInfoReaders, ListSubItemsKeepTheirTypeAndFields) {
    // Length is 2 + 5 + 2 = 9: the UID's length field, the five characters of the UID and one byte
    // for each role.
    const Bytes role = Wire().U8(0x54).U8(0).U16(2 + 5 + 2).U16(5).Raw("1.2.3").U8(1).U8(0).data();
    // No field states the size of the application information. Length 9 less the 2-byte UID length
    // and the 3 UID characters leaves 4 bytes, the ServClsAppInfoLength expected below.
    const Bytes ext = Wire().U8(0x56).U8(0).U16(2 + 3 + 4).U16(3).Raw("1.2").U8(1).U8(1).U8(0).U8(1).data();
    // Length adds up to 24. The related-class list has a length field of its own, 12, covering two
    // entries of 2 + 3 and 2 + 5 bytes, each with its UID length in front.
    const Bytes common = Wire()
                             .U8(0x57).U8(0).U16(2 + 3 + 2 + 3 + 2 + (2 + 3) + (2 + 5))
                             .U16(3).Raw("1.2").U16(3).Raw("3.4").U16(12).U16(3).Raw("5.6").U16(5).Raw("7.8.9")
                             .data();
    const Bytes response = Wire().U8(0x59).U8(0).U16(2 + 3).U16(3).Raw("abc").data();
    auto buffer = BufferOver(InfoAfterType(Join({MaxLength(1), role, ext, common, response})));
    UserInformation ui;
    DcmDiagText diag;
    ASSERT_TRUE(ui.Read(*buffer, true, &diag));
    EXPECT_EQ(diag.str(), "");

    ASSERT_EQ(ui.RoleSelections.GetCount(), 1u);
    EXPECT_EQ(std::string(ui.RoleSelections.GetAt(0)->UID.view()), "1.2.3");
    EXPECT_EQ(ui.RoleSelections.GetAt(0)->SCURole, 1);
    // Order counts across all kinds of sub-item, not within one list: the role follows the maximum
    // length sub-item and gets 2, the identity response comes fifth and gets 5.
    EXPECT_EQ(ui.RoleSelections.GetAt(0)->Order, 2);
    ASSERT_EQ(ui.ExtNegotiations.GetCount(), 1u);
    EXPECT_EQ(ui.ExtNegotiations.GetAt(0)->ServClsAppInfoLength, 4u);
    EXPECT_EQ(ui.ExtNegotiations.GetAt(0)->ServClsAppInfo[3], 1);
    ASSERT_EQ(ui.CommonExtNegotiations.GetCount(), 1u);
    const auto* c = ui.CommonExtNegotiations.GetAt(0);
    EXPECT_EQ(std::string(c->ServiceClsUID.view()), "3.4");
    ASSERT_EQ(c->RelatedClasses.GetCount(), 2u);
    EXPECT_EQ(std::string(c->RelatedClasses.GetAt(1)->SOPClsUID.view()), "7.8.9");
    ASSERT_EQ(ui.UserIdentityResponses.GetCount(), 1u);
    EXPECT_EQ(ui.UserIdentityResponses.GetAt(0)->ItemType, 0x59);
    EXPECT_EQ(ui.UserIdentityResponses.GetAt(0)->ServerResponse, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(ui.UserIdentityResponses.GetAt(0)->Order, 5);
}

// The related-class list of a 57H sub-item cut one byte short, read with the check as the
// capture extraction reads it: the half length field ends the list instead of being found
// again on every pass.
TEST(UserInfoReaders, RelatedClassListCutShortEndsTheList) {
    // Both lengths count a full 2-byte length field for a second related class: 19 for the
    // sub-item, 7 for its list. One byte follows "5.6", so the data stops inside that field, while
    // the Length of the enclosing item matches the 22 bytes really there.
    const Bytes common = Wire()
                             .U8(0x57).U8(0).U16(2 + 3 + 2 + 3 + 2 + (2 + 3) + 2)
                             .U16(3).Raw("1.2").U16(3).Raw("3.4").U16((2 + 3) + 2).U16(3).Raw("5.6").U8(0)
                             .data();
    auto buffer = BufferOver(InfoAfterType(common));
    UserInformation ui;
    DcmDiagText diag;
    EXPECT_NE(0, ui.Read(*buffer, true, &diag));
    // The byte left over is then read once as an unknown sub-item of the user information.
    EXPECT_EQ(diag.str(),
              "Cannot read 2 bytes length for RelaGenSOPClsIdt\r\n"
              "Unknown Packet: 0, Count = 1 for UserInformation\n.\r\n");
    ASSERT_EQ(ui.CommonExtNegotiations.GetCount(), 1u);
    const auto* c = ui.CommonExtNegotiations.GetAt(0);
    // The entry whose length could not be read stays in the list as the second one and carries the
    // diagnostic record itself. Code that walks the list can therefore meet an entry whose UID was
    // not read.
    ASSERT_EQ(c->RelatedClasses.GetCount(), 2u);
    EXPECT_EQ(std::string(c->RelatedClasses.GetAt(0)->SOPClsUID.view()), "5.6");
    EXPECT_EQ(Records(c->RelatedClasses.GetAt(1)->Diagnostics),
              (std::vector<std::pair<std::string, std::string>>{
                  {"SOPClsUIDlength", "Cannot read 2 bytes length for RelaGenSOPClsIdt\r\n"}}));
}

TEST(UserInfoReaders, UnknownSubItemIsKeptAndEndsTheItem) {
    // The bytes after 0x60 are not taken as a header with a length. The count of 6 is the type
    // byte and everything left in the item.
    const Bytes unknown = {0x60, 1, 2, 3, 4, 5};
    auto buffer = BufferOver(InfoAfterType(Join({MaxLength(1), unknown})));
    UserInformation ui;
    DcmDiagText diag;
    EXPECT_TRUE(ui.Read(*buffer, true, &diag));
    const std::string message = "Unknown Packet: 60, Count = 6 for UserInformation\n.\r\n";
    EXPECT_EQ(diag.str(), message);
    EXPECT_EQ(Records(ui.Diagnostics), (std::vector<std::pair<std::string, std::string>>{{"InvalidSubType", message}}));
    EXPECT_EQ(ui.UnknownCount, 6u);
    // The seventh byte compared lies just past the counted ones and must be 0, so the held bytes
    // end in a terminator that UnknownCount leaves out.
    EXPECT_EQ(Bytes(ui.UnknownBytes, ui.UnknownBytes + 7), (Bytes{0x60, 1, 2, 3, 4, 5, 0}));

    // A long unknown sub-item: the count says all of it, 1024 bytes are held.
    Wire big;
    // One type byte and 2999 fill bytes make 3000. Code that walks UnknownBytes has to stop at
    // GetUnknownBytesHeld, not at UnknownCount.
    big.U8(0x61).Fill(2999, 0x22);
    auto longer = BufferOver(InfoAfterType(big.data()));
    UserInformation ui2;
    EXPECT_TRUE(ui2.Read(*longer, true, nullptr));
    EXPECT_EQ(ui2.UnknownCount, 3000u);
    EXPECT_EQ(ui2.GetUnknownBytesHeld(), 1024u);
    EXPECT_EQ(ui2.UnknownBytes[1023], 0x22);
}

TEST(UserInfoReaders, UserIdentityRequestChecks) {
    {  // unknown type and response flag are reported and reading goes on
        const Bytes rq = Wire().U8(0x58).U8(0).U16(2 + 2 + 4 + 2 + 2).U8(5).U8(2).U16(4).Raw("user").U16(2).Raw("pw").data();
        auto buffer = BufferOver(InfoAfterType(rq));
        UserInformation ui;
        DcmDiagText diag;
        EXPECT_TRUE(ui.Read(*buffer, true, &diag));
        ASSERT_EQ(ui.UserIdentityRequests.GetCount(), 1u);
        const auto* id = ui.UserIdentityRequests.GetAt(0);
        // The records sit on the sub-item that had the problem, not on the user information, and
        // follow the order in which its fields are read.
        EXPECT_EQ(Records(id->Diagnostics),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"UserIdentityType", "Unknown UserIdentityType 5 for UserIdentityRQ\r\n"},
                      {"PositiveResponseRequested", "Unknown PositiveResponseRequested 2 for UserIdentityRQ\r\n"}}));
        EXPECT_EQ(id->PrimaryField, (Bytes{'u', 's', 'e', 'r'}));
        EXPECT_EQ(id->SecondaryField, (Bytes{'p', 'w'}));
    }
    {  // no secondary field
        const Bytes rq = Wire().U8(0x58).U8(0).U16(2 + 2 + 4 + 2).U8(1).U8(0).U16(4).Raw("user").U16(0).data();
        auto buffer = BufferOver(InfoAfterType(rq));
        UserInformation ui;
        DcmDiagText diag;
        EXPECT_TRUE(ui.Read(*buffer, true, &diag));
        EXPECT_EQ(diag.str(), "");
        EXPECT_TRUE(ui.UserIdentityRequests.GetAt(0)->SecondaryField.empty());
    }
    {  // a primary field cut by the end of the data: the field keeps its declared size
        // Goes straight to the Read of UserIdentityRQ, so the type byte 0x58 is left out. The
        // primary length claims 40 bytes where three follow.
        const Bytes rq = Wire().U8(0).U16(20).U8(1).U8(0).U16(40).Raw("abc").data();
        auto buffer = BufferOver(rq);
        UserIdentityRQ id;
        DcmDiagText diag;
        EXPECT_FALSE(id.Read(*buffer, true, &diag));
        EXPECT_EQ(diag.str(),
                  "Not enough data to read PrimaryField for UserIdentityRQ, only have 3 bytes, check the length: 40 please.\r\n");
        // The vector gets its size from the declared length, so after a failed Read its size does
        // not tell how many bytes really arrived.
        EXPECT_EQ(id.PrimaryField.size(), 40u);
        EXPECT_EQ(id.SecondaryFieldLength, 0) << "not reached";
    }
}

TEST(UserInfoReaders, FixedSizeSubItemLengths) {
    {  // role selection 2 bytes longer than its UID and roles: the 2 bytes are stepped over
        const Bytes role = Wire().U8(0x54).U8(0).U16(2 + 3 + 2 + 2).U16(3).Raw("1.2").U8(1).U8(1).U8(0xEE).U8(0xEE).data();
        // The second sub-item shows where reading resumes. If the two 0xEE bytes were not stepped
        // over, 0xEE would be taken as the next type, and an unknown type ends the item.
        auto buffer = BufferOver(InfoAfterType(Join({role, MaxLength(7)})));
        UserInformation ui;
        DcmDiagText diag;
        EXPECT_TRUE(ui.Read(*buffer, true, &diag));
        EXPECT_EQ(diag.str(), "Length should be fixed value 4, but it is 9\r\n");
        EXPECT_EQ(Records(ui.RoleSelections.GetAt(0)->Diagnostics).at(0).first, "Length");
        EXPECT_EQ(ui.MaximumLengthItem.GetMaximumLength(), 7u) << "the next sub-item is read in line";
    }
    {  // an asynchronous window of Length 4 gives no record
        const Bytes window = Wire().U8(0x53).U8(0).U16(4).U16(3).U16(2).data();
        auto buffer = BufferOver(InfoAfterType(window));
        UserInformation ui;
        DcmDiagText diag;
        EXPECT_TRUE(ui.Read(*buffer, true, &diag));
        EXPECT_EQ(diag.str(), "");
        EXPECT_EQ(ui.AsynOperWindowItem.Present, 1);
        EXPECT_EQ(ui.AsynOperWindowItem.MaxNumOperInvoked, 3);
        EXPECT_EQ(ui.AsynOperWindowItem.MaxNumOperPerformed, 2);
    }
    // A maximum length sub-item whose Length is not 4 is malformed: remarked on its Length, its
    // four value bytes read where the layout puts them.
    for (const uint16_t length : {uint16_t{0}, uint16_t{65535}, uint16_t{4}}) {
        SCOPED_TRACE(length);
        // Four value bytes are written whatever Length says. A reader that followed Length would
        // start the next sub-item on the value bytes for 0 and run past the data for 65535; the
        // class sub-item behind it shows up both.
        const Bytes item = Wire().U8(0x51).U8(0).U16(length).U32(16384).data();
        auto buffer = BufferOver(InfoAfterType(Join({item, Wire().U8(0x52).U8(0).U16(3).Raw("1.2").data()})));
        UserInformation ui;
        DcmDiagText diag;
        EXPECT_TRUE(ui.Read(*buffer, true, &diag));
        EXPECT_EQ(ui.MaximumLengthItem.GetMaximumLength(), 16384u);
        EXPECT_EQ(ui.ImplementationClassItem.Present, 1) << "the next sub-item is read in line";
        if (length == 4) {
            EXPECT_EQ(diag.str(), "");
        } else {
            EXPECT_EQ(diag.str(), "Length should be fixed value 4, but it is " + std::to_string(length) + "\r\n");
            EXPECT_EQ(Records(ui.MaximumLengthItem.Diagnostics).at(0).first, "Length");
        }
    }
    {  // a maximum length sub-item cut short: sentinel left, the item's Length not used up
        // Only the sub-item's header is present. The delta of 4 makes the outer Length 8, so the
        // item still promises the value bytes and the failure comes from the data running out.
        const Bytes cut = Wire().U8(0x51).U8(0).U16(4).data();
        auto buffer = BufferOver(InfoAfterType(cut, 4));
        UserInformation ui;
        DcmDiagText diag;
        EXPECT_FALSE(ui.Read(*buffer, true, &diag));
        EXPECT_EQ(diag.str(), "Cannot read 4 bytes MaximumLength for MaximumSubLength\r\n");
        // After the failed read the raw member holds 0xFFFFFFFF, which can be told apart from a
        // received 0.
        EXPECT_EQ(ui.MaximumLengthItem.MaximumLength, 0xFFFFFFFFu);
    }
}

TEST(UserInfoReaders, MissingHeaderFields) {
    auto empty = BufferOver({});
    UserInformation ui;
    DcmDiagText diag;
    EXPECT_FALSE(ui.Read(*empty, true, &diag));
    EXPECT_EQ(diag.str(), "Cannot read 1st reserved 1 byte for UserInformation\r\n");
    EXPECT_EQ(ui.Reserved1, 0xFF);

    auto one = BufferOver({0});
    UserInformation ui2;
    DcmDiagText diag2;
    EXPECT_FALSE(ui2.Read(*one, true, &diag2));
    EXPECT_EQ(Records(ui2.Diagnostics),
              (std::vector<std::pair<std::string, std::string>>{{"Length", "Cannot read 2 bytes length for UserInformation\r\n"}}));
    // The reserved byte was read but Length was not. The value 0xFFFF keeps this case distinct
    // from an item with a Length of 0.
    EXPECT_EQ(ui2.Length, 0xFFFF);
}

TEST(UserInfoRecords, AssignCopiesListsAndMovesOwnedBytes) {
    const Bytes rq = Wire().U8(0x58).U8(0).U16(2 + 2 + 1 + 2).U8(1).U8(0).U16(1).Raw("u").U16(0).data();
    auto buffer = BufferOver(InfoAfterType(Join({MaxLength(9), rq})));
    UserInformation source;
    ASSERT_TRUE(source.Read(*buffer, true, nullptr));
    UserInformation copy;
    copy.Assign(source);
    EXPECT_EQ(copy.MaximumLengthItem.GetMaximumLength(), 9u);
    ASSERT_EQ(copy.UserIdentityRequests.GetCount(), 1u);
    EXPECT_EQ(copy.UserIdentityRequests.GetAt(0)->PrimaryField, (Bytes{'u'}));
    // The byte vector was moved, not copied: the source keeps its list entry and plain fields such
    // as Length but loses the identity bytes. Code that needs them after Assign must take them
    // from the copy.
    EXPECT_TRUE(source.UserIdentityRequests.GetAt(0)->PrimaryField.empty());
    EXPECT_EQ(copy.Length, source.Length);
}

}  // namespace
