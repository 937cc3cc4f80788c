// Readers of the A-ASSOCIATE, reject, release and abort PDUs: fixed fields, bytes missing,
// unrecognised items, and the position in the stream after each PDU.
#include <gtest/gtest.h>

#include <string>

#include "core/upperlayer/UpperLayerPdus.h"
#include "core/upperlayer/tests/PduTestSupport.h"

using namespace pdutest;

namespace {

// Flattens the linked list into (field, message) pairs in list order. Comparing the whole vector
// at once means a test fails on an extra or missing record as well as on wrong text, and an empty
// list gives an empty vector.
std::vector<std::pair<std::string, std::string>> Records(const DcmErrorRecordList& list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const DcmErrorRecord* r = list.head(); r != nullptr; r = r->next) out.emplace_back(r->fieldName, r->message);
    return out;
}

// The 68 fixed bytes of an A-ASSOCIATE-RQ/AC.
Bytes Fixed() {
    Wire w;
    // Version and reserved field take 2 bytes each, the two titles 16 each and the last reserved
    // block 32, which makes 68. The titles are typed with their padding spaces because Raw has to
    // supply exactly 16 characters for the later fields to land at the right offsets.
    w.U16(1).U16(0).Raw("CALLED_AE       ").Raw("CALLING_AE      ").Fill(32, 0);
    return w.data();
}

// A whole A-ASSOCIATE PDU of the given type around items (Length = 68 + items + delta).
Bytes Associate(uint8_t type, const Bytes& items, int lengthDelta = 0) {
    Wire w;
    // The delta changes just the number in the Length field, never the bytes that follow. With no
    // items and a delta of 100 the header announces 168 bytes while 68 are there.
    w.U8(type).U8(0).U32(static_cast<uint32_t>(68 + static_cast<int>(items.size()) + lengthDelta)).Raw(Fixed()).Raw(items);
    return w.data();
}

// The items of a plain request, 87 bytes in all: an application context of 25 bytes, a
// presentation context of 50 and user information of 12. Each figure includes the 4-byte item
// header, which the item's own length leaves out.
Bytes RequestItems() {
    Wire w;
    w.TextItem(0x10, "1.2.840.10008.3.1.1.1");
    // The body is built apart because its length has to be written before it: 4 bytes of ID and
    // reserved fields plus two sub-items of 4 + 17 bytes give 46.
    Wire pc;
    pc.U8(1).U8(0).U8(0).U8(0).TextItem(0x30, "1.2.840.10008.1.1").TextItem(0x40, "1.2.840.10008.1.2");
    w.U8(0x20).U8(0).U16(static_cast<uint32_t>(pc.size())).Raw(pc.data());
    // The outer length 8 covers the whole 51H sub-item, its 4-byte header and its 4-byte value.
    w.U8(0x50).U8(0).U16(8).U8(0x51).U8(0).U16(4).U32(16384);
    return w.data();
}

// Appended behind a PDU under test as a marker. If the reader before it stops too early or too
// late, these ten bytes no longer parse as a release reply.
const Bytes kReleaseRP = {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0};

// Reads the PDU type byte, then the PDU with reader T.
template <typename T>
bool ReadPdu(DcmBuffer& buffer, T& pdu, int32_t& missing, DcmDiagText* diag, bool check = true) {
    // Read expects the type byte to be gone from the buffer already, so it is taken here first.
    // The check is an EXPECT because gtest's ASSERT macros can't be used in a function that
    // returns a value.
    uint8_t type = 0;
    EXPECT_NE(0, buffer.Read(&type, 1));
    return pdu.Read(buffer, &missing, check, diag);
}

// The next PDU in the buffer is the A-RELEASE-RP appended by the test.
void ExpectReleaseNext(DcmBuffer& buffer) {
    // ReadWithType takes the type byte itself, so the buffer must stand exactly on it. Type 6 and
    // Length 4 show that the start is right, and zero bytes left show that the stream was used to
    // its end.
    AReleaseRP rp;
    int32_t missing = -1;
    EXPECT_TRUE(rp.ReadWithType(buffer, &missing, true, nullptr));
    EXPECT_EQ(rp.PduType, 6);
    EXPECT_EQ(rp.Length, 4u);
    EXPECT_EQ(buffer.GetAvailable(), 0u);
}

TEST(PduReaders, RequestWithItems) {
    auto buffer = BufferOver(Associate(1, RequestItems()));
    AAssociateRQ rq;
    // Starts at -1 so that the 0 expected later proves the reader stored a value.
    int32_t missing = -1;
    DcmDiagText diag;
    ASSERT_TRUE(ReadPdu(*buffer, rq, missing, &diag));
    EXPECT_EQ(diag.str(), "");
    EXPECT_EQ(missing, 0);
    // The titles are kept with their trailing spaces, so code that compares them with a configured
    // name has to allow for the padding.
    EXPECT_EQ(std::string(rq.CalledApTitle), "CALLED_AE       ");
    EXPECT_EQ(std::string(rq.CallingApTitle), "CALLING_AE      ");
    EXPECT_EQ(rq.ApplicationContextItem.Present, 1);
    ASSERT_EQ(rq.PresentationContexts.GetCount(), 1u);
    EXPECT_EQ(std::string(rq.PresentationContexts.GetAt(0)->TransferSyntaxes.GetAt(0)->Name.view()), "1.2.840.10008.1.2");
    EXPECT_EQ(rq.UserInformationItem.Present, 1);
    EXPECT_EQ(rq.UserInformationItem.MaximumLengthItem.GetMaximumLength(), 16384u);
}

TEST(PduReaders, RequestWithoutItems) {
    auto buffer = BufferOver(Associate(1, {}));
    AAssociateRQ rq;
    int32_t missing = -1;
    ASSERT_TRUE(ReadPdu(*buffer, rq, missing, nullptr));
    EXPECT_EQ(rq.Length, 68u);
    EXPECT_TRUE(rq.PresentationContexts.empty());
    EXPECT_EQ(rq.ApplicationContextItem.Present, 0);
    EXPECT_EQ(rq.UserInformationItem.Present, 0);
}

TEST(PduReaders, RequestLongerThanTheData) {
    // Length says 68 + 87 + 100 = 255 while 155 bytes follow it.
    auto buffer = BufferOver(Associate(1, RequestItems(), 100));
    AAssociateRQ rq;
    int32_t missing = -1;
    DcmDiagText diag;
    EXPECT_FALSE(ReadPdu(*buffer, rq, missing, &diag));
    EXPECT_EQ(missing, 100);
    // The shortage is told through the return value and the missing count alone. No diagnostic
    // text is written, since every item that is present parses correctly.
    EXPECT_EQ(diag.str(), "");
    EXPECT_EQ(rq.UserInformationItem.MaximumLengthItem.GetMaximumLength(), 16384u) << "what is there is read";
}

// The two readers differ here: the accept fails without text or record, while the request records
// the Length field. The bytes begin after the type byte, so Read is called directly instead of
// through ReadPdu.
TEST(PduReaders, CutLengthField) {
    const Bytes cut = {0, 0, 0, 1};  // Reserved1 and 3 bytes of Length
    {
        auto buffer = BufferOver(cut);
        AAssociateAC ac;
        int32_t missing = -1;
        DcmDiagText diag;
        EXPECT_FALSE(ac.Read(*buffer, &missing, true, &diag));
        EXPECT_EQ(diag.str(), "");
        EXPECT_EQ(ac.Diagnostics.head(), nullptr);
    }
    {
        auto buffer = BufferOver(cut);
        AAssociateRQ rq;
        int32_t missing = -1;
        DcmDiagText diag;
        EXPECT_FALSE(rq.Read(*buffer, &missing, true, &diag));
        EXPECT_EQ(Records(rq.Diagnostics), (std::vector<std::pair<std::string, std::string>>{
                                               {"Length", "Cannot read 4 bytes length for AAssociateRQ\r\n"}}));
        // After the failure Length holds all ones, not a number made from the three bytes that
        // were there.
        EXPECT_EQ(rq.Length, 0xFFFFFFFFu);
    }
}

TEST(PduReaders, UnknownItemInAnAcceptDiscardsTheRestOfThePdu) {
    Wire items;
    // One type byte and eight filler bytes. The count of 9 in the message therefore includes the
    // type byte the reader had already taken, and the 60 is hexadecimal.
    items.U8(0x60).Fill(8, 0x33);
    Wire stream;
    stream.Raw(Associate(2, items.data())).Raw(kReleaseRP);
    auto buffer = BufferOver(stream.data());
    AAssociateAC ac;
    int32_t missing = -1;
    DcmDiagText diag;
    EXPECT_FALSE(ReadPdu(*buffer, ac, missing, &diag));
    const std::string message = "unknown item: 60 for AAssociateAC, ignore 9 bytes of AAssociateRQ\r\n";
    EXPECT_EQ(diag.str(), message);
    // The same text goes to the diagnostic string and to the error list, where it is filed under a
    // name for the kind of error instead of a PDU field.
    EXPECT_EQ(Records(ac.Diagnostics), (std::vector<std::pair<std::string, std::string>>{{"InvalidSubType", message}}));
    ExpectReleaseNext(*buffer);

    // A 20H item is not a context item in an accept.
    Wire rqItem;
    // A bare item header with length 0, hence the 4 ignored bytes in the message.
    rqItem.U8(0x20).U8(0).U16(0);
    auto other = BufferOver(Associate(2, rqItem.data()));
    AAssociateAC ac2;
    DcmDiagText diag2;
    EXPECT_FALSE(ReadPdu(*other, ac2, missing, &diag2));
    EXPECT_EQ(diag2.str(), "unknown item: 20 for AAssociateAC, ignore 4 bytes of AAssociateRQ\r\n");
}

TEST(PduReaders, FixedFieldsCutShort) {
    const Bytes full = Associate(1, {});
    struct Case {
        // Counted from Reserved1, so the fields end at 1, 5 (Length), 7, 9, 25, 41 and 73. Keeping
        // 14 bytes leaves 14 - 9 = 5 of the called title, and keeping 51 leaves 10 of the last
        // reserved block. The long fields have separate wordings for nothing read and partly read.
        size_t keep;  // bytes kept after the PDU type byte
        const char* field;
        std::string message;
    };
    const Case cases[] = {
        {5, "ProtocolVersion", "Cannot read 2 bytes ProtocolVersion for AAssociateRQ\r\n"},
        {8, "Reserved2", "Cannot read 2nd reserved 2 bytes for AAssociateRQ\r\n"},
        {9, "CalledApTitle", "Cannot read 16 bytes CalledApTitle for AAssociateRQ\r\n"},
        {14, "CalledApTitle", "Cannot read all 16 bytes CalledApTitle for AAssociateRQ, only read 5 bytes\r\n"},
        {25, "CallingApTitle", "Cannot read 16 bytes CallingApTitle for AAssociateRQ\r\n"},
        {41, "Reserved3", "Cannot read 3rd reserved 32 bytes for AAssociateRQ\r\n"},
        {51, "Reserved3", "Cannot read all 3rd reserved 32 bytes for AAssociateRQ, only read 10 bytes\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Skips the type byte, because Read starts behind it.
        auto buffer = BufferOver(Bytes(full.begin() + 1, full.begin() + 1 + static_cast<long long>(c.keep)));
        AAssociateRQ rq;
        int32_t missing = 0;
        DcmDiagText diag;
        EXPECT_FALSE(rq.Read(*buffer, &missing, true, &diag));
        // The first 5 kept bytes are Reserved1 and Length and don't count towards the 68. Keeping
        // 14 gives 68 - 9 = 59 missing bytes.
        EXPECT_EQ(missing, static_cast<int32_t>(68 - (c.keep - 5)));
        EXPECT_EQ(diag.str(), c.message);
        // Exactly one record is expected: the reader stops at the first field it can't complete
        // and doesn't report the ones after it.
        EXPECT_EQ(Records(rq.Diagnostics), (std::vector<std::pair<std::string, std::string>>{{c.field, c.message}}));
    }
    // The title cut after 5 bytes keeps them.
    auto buffer = BufferOver(Bytes(full.begin() + 1, full.begin() + 15));
    AAssociateRQ rq;
    // Both output pointers may be null; the reader still fails and still fills the fields it
    // reached.
    EXPECT_FALSE(rq.Read(*buffer, nullptr, true, nullptr));
    EXPECT_EQ(std::string(rq.CalledApTitle), "CALLE");

    // The accept's own wording.
    const Bytes ac = Associate(2, {});
    // Keeps Reserved1 and Length, so the protocol version is the first field without a byte.
    auto acBuffer = BufferOver(Bytes(ac.begin() + 1, ac.begin() + 6));
    AAssociateAC accept;
    DcmDiagText acDiag;
    EXPECT_FALSE(accept.Read(*acBuffer, nullptr, true, &acDiag));
    EXPECT_EQ(acDiag.str(), "Cannot read 2 bytes Protocol Version for AAssociateAC\r\n");
}

// Items that claim more than the PDU holds, and a Length shorter than the fixed fields: the
// PDU reads as false and the next PDU is read from where this one's Length ends.
TEST(PduReaders, NextPduStaysAlignedAfterInconsistentLengths) {
    {
        Wire items;
        // The item claims 200 bytes but 11 follow its header: 4 fixed bytes and a 7-byte abstract
        // syntax. The bytes after those belong to the release reply and must not be taken as item
        // content.
        items.U8(0x20).U8(0).U16(200).U8(1).U8(0).U8(0).U8(0).TextItem(0x30, "1.2");
        Wire stream;
        stream.Raw(Associate(1, items.data())).Raw(kReleaseRP);
        auto buffer = BufferOver(stream.data());
        AAssociateRQ rq;
        int32_t missing = -1;
        EXPECT_FALSE(ReadPdu(*buffer, rq, missing, nullptr));
        // Nothing is missing, because the buffer holds all that the PDU's own Length asks for. The
        // inconsistency lies in the item's length.
        EXPECT_EQ(missing, 0);
        ExpectReleaseNext(*buffer);
    }
    {
        Wire stream;
        // Version and Reserved2 use 4 of the 10 bytes, which leaves 6 for the title. More bytes
        // are in the stream, but they lie past this PDU's end, so the title is reported as cut.
        stream.U8(1).U8(0).U32(10).Raw(Bytes(10, 0x20)).Raw(kReleaseRP);
        auto buffer = BufferOver(stream.data());
        AAssociateRQ rq;
        int32_t missing = -1;
        DcmDiagText diag;
        EXPECT_FALSE(ReadPdu(*buffer, rq, missing, &diag));
        EXPECT_EQ(diag.str(), "Cannot read all 16 bytes CalledApTitle for AAssociateRQ, only read 6 bytes\r\n");
        ExpectReleaseNext(*buffer);
    }
    {  // a user information item longer than the PDU
        Wire items;
        // The item claims 40 bytes and holds one sub-item of 8. That sub-item is complete, so its
        // value is kept although the PDU as a whole fails.
        items.U8(0x50).U8(0).U16(40).U8(0x51).U8(0).U16(4).U32(1);
        Wire stream;
        stream.Raw(Associate(2, items.data())).Raw(kReleaseRP);
        auto buffer = BufferOver(stream.data());
        AAssociateAC ac;
        int32_t missing = -1;
        EXPECT_FALSE(ReadPdu(*buffer, ac, missing, nullptr));
        EXPECT_EQ(ac.UserInformationItem.MaximumLengthItem.GetMaximumLength(), 1u);
        ExpectReleaseNext(*buffer);
    }
}

TEST(PduReaders, FixedLengthPdusWithExtraBytes) {
    // A-ASSOCIATE-RJ with Length 6: the four fields, the report, true; the two extra bytes are
    // stepped over so the next PDU is read where it starts.
    Wire stream;
    stream.U8(3).U8(0).U32(6).U8(0).U8(1).U8(2).U8(3).U8(0xEE).U8(0xEE).Raw(kReleaseRP);
    auto buffer = BufferOver(stream.data());
    AAssociateRJ rj;
    int32_t missing = -1;
    DcmDiagText diag;
    // A wrong Length alone doesn't make the read fail: the result is true while a diagnostic is
    // written, so a caller that cares has to look at both.
    EXPECT_TRUE(ReadPdu(*buffer, rj, missing, &diag));
    EXPECT_EQ(rj.Result, 1);
    EXPECT_EQ(rj.Source, 2);
    EXPECT_EQ(rj.Reason, 3);
    EXPECT_EQ(diag.str(), "Length should be fixed value 4, but it is 6\r\n");
    // at() throws on an empty list, so a missing record fails the test instead of reading outside
    // the vector.
    EXPECT_EQ(Records(rj.Diagnostics).at(0).first, "Length");
    ExpectReleaseNext(*buffer);
}

TEST(PduReaders, FixedLengthPdusCutShort) {
    struct Case {
        Bytes bytes;  // after the type byte
        int kind;     // 3 RJ, 5 release RQ, 6 release RP, 7 abort
        const char* field;
        const char* message;
    };
    const Case cases[] = {
        {{}, 3, "Reserved1", "Cannot read 1st reserved 1 byte for AAssociateRJ\r\n"},
        {{0, 0, 0}, 5, "Length", "Cannot read 4 bytes length for AReleaseRQ\r\n"},
        {{0, 0, 0, 0, 4}, 3, "Reserved2", "Cannot read 2nd reserved 1 byte for AAssociateRJ\r\n"},
        {{0, 0, 0, 0, 4, 0}, 3, "Result", "Cannot read 1 byte result for AAssociateRJ\r\n"},
        {{0, 0, 0, 0, 4, 0, 1, 1}, 3, "Reason", "Cannot read 1 byte Reason for AAssociateRJ\r\n"},
        {{0, 0, 0, 0, 4, 0, 0}, 5, "Reserved2", "Cannot read 2nd reserved 4 bytes for AReleaseRQ\r\n"},
        {{0, 0, 0, 0, 4, 0}, 6, "Reserved2", "Cannot read 2nd reserved 4 bytes for AReleaseRP\r\n"},
        {{0, 0, 0, 0, 4, 0}, 7, "Reserved3", "Cannot read 3rd reserved 1 byte for AAbortRQ\r\n"},
        {{0, 0, 0, 0, 4, 0, 0}, 7, "Source", "Cannot read 1 byte Source for AAbortRQ\r\n"},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message, since all cases share the same checks.
        SCOPED_TRACE(c.message);
        auto buffer = BufferOver(c.bytes);
        DcmDiagText diag;
        int32_t missing = 0;
        bool ok = true;
        const DcmErrorRecordList* records = nullptr;
        // One object of each kind is made per case. They outlive the switch, which keeps the
        // records pointer valid for the comparison below.
        AAssociateRJ rj;
        AReleaseRQ rq;
        AReleaseRP rp;
        AAbortRQ ab;
        switch (c.kind) {
            case 3: ok = rj.Read(*buffer, &missing, true, &diag); records = &rj.Diagnostics; break;
            case 5: ok = rq.Read(*buffer, &missing, true, &diag); records = &rq.Diagnostics; break;
            case 6: ok = rp.Read(*buffer, &missing, true, &diag); records = &rp.Diagnostics; break;
            default: ok = ab.Read(*buffer, &missing, true, &diag); records = &ab.Diagnostics; break;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(diag.str(), c.message);
        EXPECT_EQ(Records(*records), (std::vector<std::pair<std::string, std::string>>{{c.field, c.message}}));
        // With fewer than 5 bytes the Length field was never complete, so no missing count is
        // checked. Otherwise it is 4 minus the body bytes present: 8 bytes give 4 - 3 = 1.
        if (c.bytes.size() >= 5) {
            EXPECT_EQ(missing, static_cast<int32_t>(4 - (c.bytes.size() - 5)));
        }
    }
}

TEST(PduReaders, ReleaseReplyReadWithItsTypeByte) {
    auto empty = BufferOver({});
    AReleaseRP rp;
    DcmDiagText diag;
    EXPECT_FALSE(rp.ReadWithType(*empty, nullptr, true, &diag));
    EXPECT_EQ(Records(rp.Diagnostics), (std::vector<std::pair<std::string, std::string>>{
                                           {"ItemType", "Cannot read 1 byte item type for AReleaseRP\r\n"}}));
    // A failed read leaves 0xFF in the type, which can't be mistaken for the 6 of a release reply.
    EXPECT_EQ(rp.PduType, 0xFF);

    auto other = BufferOver({0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0});
    AReleaseRP fromRequest;
    // The read succeeds on a release request too, as the two layouts are the same. Telling them
    // apart is up to the caller, who has to look at PduType.
    EXPECT_TRUE(fromRequest.ReadWithType(*other, nullptr, true, nullptr));
    EXPECT_EQ(fromRequest.PduType, 0x05) << "the type byte is stored as read";
}

// A source that hands out a few bytes per pull, as a socket does: the readers without the
// check pull what they need and stop where the PDU ends.
class TrickleBuffer : public DcmBuffer {
public:
    // PDU numbers travel in network byte order, so the input order is set before anything is read.
    explicit TrickleBuffer(Bytes bytes) : bytes_(std::move(bytes)) { SetInputByteOrder(DcmBigEndian); }

protected:
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override {
        // A negative result marks the end of the source, as opposed to a positive count for a
        // short pull.
        if (pos_ >= bytes_.size()) return -1;
        // At most 3 bytes per pull, fewer than the 4-byte Length needs, so even that field has to
        // be joined from two pulls. A 10-byte stream arrives as 3, 3, 3 and 1.
        const size_t take = std::min<size_t>({n, 3, bytes_.size() - pos_});
        std::copy_n(bytes_.begin() + static_cast<long long>(pos_), take, destination);
        pos_ += take;
        return static_cast<int32_t>(take);
    }
    int32_t WriteBlock(const uint8_t*, uint32_t) override { return 0; }

private:
    Bytes bytes_;
    size_t pos_ = 0;
};

TEST(PduReaders, ReadingFromAPullingSourceWithoutTheCheck) {
    Wire stream;
    stream.Raw(Associate(1, RequestItems())).Raw(kReleaseRP);
    TrickleBuffer buffer(stream.data());
    AAssociateRQ rq;
    int32_t missing = 0;
    DcmDiagText diag;
    // The final false turns off the check.
    ASSERT_TRUE(ReadPdu(buffer, rq, missing, &diag, false));
    EXPECT_EQ(diag.str(), "");
    EXPECT_EQ(rq.PresentationContexts.GetCount(), 1u);
    EXPECT_EQ(rq.UserInformationItem.MaximumLengthItem.GetMaximumLength(), 16384u);
    // The 6 bytes are type, Reserved1 and Length, the part that Length doesn't count. With Length
    // 155 the reader must have consumed 161 bytes and none of the release reply.
    EXPECT_EQ(buffer.GetConsumedBytes(), 6u + rq.Length);
    AReleaseRP rp;
    EXPECT_TRUE(rp.ReadWithType(buffer, nullptr, false, nullptr));
    EXPECT_EQ(rp.PduType, 6);

    // The source ends inside a field: the field is reported, not read as zeros.
    TrickleBuffer cut(Bytes{0, 0, 0, 0, 4, 0, 0});
    AReleaseRQ rq2;
    DcmDiagText diag2;
    EXPECT_FALSE(rq2.Read(cut, nullptr, false, &diag2));
    EXPECT_EQ(diag2.str(), "Cannot read 2nd reserved 4 bytes for AReleaseRQ\r\n");
}

}  // namespace
