// Flat PDU records: built from the core's readers and written back in wire form; byte ranges
// in segment chains; syntax lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "analyser/capture/PduListNode.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "core/DcmCapturedExport.h"
#include "core/DcmError.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/UpperLayerPdus.h"

using namespace captest;

namespace {

std::vector<uint8_t> Item(uint8_t type, const std::string& text) { return PduBytes().TextItem(type, text).data(); }

// An A-ASSOCIATE-RQ or -AC with contexts 1 and 3 and user information sub-items in the given
// order (raw sub-item bytes).
std::vector<uint8_t> Associate(uint8_t type, const std::vector<std::vector<uint8_t>>& subItems) {
    // The PDU is put together from the inside out: each item gets its own buffer first, so its
    // length field can be taken from the finished size. The fixed part before the items is 68
    // bytes: 2 + 2 + two AE titles padded to 16 each + 32 zeros.
    PduBytes body;
    body.U16(1).U16(0).Raw("CALLED          ").Raw("CALLING         ").Raw(std::string(32, '\0'));
    body.Raw(Item(0x10, "1.2.840.10008.3.1.1.1"));
    for (uint8_t id : {1, 3}) {
        PduBytes context;
        if (type == 1) {
            context.U8(id).U8(0).U8(0).U8(0);
            context.Raw(Item(0x30, "1.2.840.10008.5.1.4.1.1.7"));
            context.Raw(Item(0x40, "1.2.840.10008.1.2"));
            context.Raw(Item(0x40, "1.2.840.10008.1.2.1"));
        } else {
            // In an acceptance the third byte is the result, where 0 means accepted, and a single
            // transfer syntax follows instead of the proposed list.
            context.U8(id).U8(0).U8(0).U8(0);
            context.Raw(Item(0x40, "1.2.840.10008.1.2.1"));
        }
        body.U8(type == 1 ? 0x20 : 0x21).U8(0).U16(static_cast<uint16_t>(context.data().size())).Raw(context.data());
    }
    PduBytes ui;
    for (const auto& s : subItems) ui.Raw(s);
    body.U8(0x50).U8(0).U16(static_cast<uint16_t>(ui.data().size())).Raw(ui.data());
    return PduBytes().U8(type).U8(0).U32(static_cast<uint32_t>(body.data().size())).Raw(body.data()).data();
}

std::vector<uint8_t> MaxLength() { return PduBytes().U8(0x51).U8(0).U16(4).U32(16384).data(); }
std::vector<uint8_t> ClassUid() { return Item(0x52, "1.2.3.4.5"); }
std::vector<uint8_t> Version(const std::string& name) { return Item(0x55, name); }

// Takes the PDU through the core's reader into the caller's record and writes it out from the
// record alone, so a field the record loses or reorders shows up as a difference from the wire
// bytes.
template <typename Pdu>
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& wire, AssociatePduRecord& record) {
    // The reader expects the type byte to be consumed already, so the source starts at byte 1 and
    // is one byte shorter.
    DcmMemorySourceBuffer in(wire.data() + 1, static_cast<uint32_t>(wire.size() - 1), 0, DcmBigEndian);
    Pdu pdu;
    int32_t missing = 0;
    DcmDiagText text;
    // EXPECT, because an ASSERT macro returns without a value and does not compile in a function
    // that returns one.
    EXPECT_TRUE(pdu.Read(in, &missing, true, &text)) << text.str();
    DcmVectorSink out;
    out.SetOutputByteOrder(DcmBigEndian);
    if constexpr (std::is_same_v<Pdu, AAssociateRQ>) {
        FlattenAssociateRQ(record, pdu);
        WriteAssociateRQRecord(record, out);
    } else {
        FlattenAssociateAC(record, pdu);
        WriteAssociateACRecord(record, out);
    }
    out.Flush();
    return out.bytes();
}

TEST(PduRecords, AssociatePdusAreWrittenBackAsRead) {
    // The class UID comes first here and the maximum length first in the acceptance below, so no
    // fixed writing order could satisfy both; the order fields have to record the arrival.
    const auto rq = Associate(1, {ClassUid(), MaxLength(), Version("VERSION_1")});
    AssociatePduRecord rqRecord(1);
    EXPECT_EQ(RoundTrip<AAssociateRQ>(rq, rqRecord), rq);
    ASSERT_NE(rqRecord.presentationContexts, nullptr);
    EXPECT_EQ(rqRecord.presentationContexts->next->contextId, 3);
    EXPECT_STREQ(rqRecord.presentationContexts->transferSyntaxes->next->name, "1.2.840.10008.1.2.1");
    EXPECT_STREQ(rqRecord.calledAeTitle, "CALLED          ");
    EXPECT_EQ(rqRecord.userInformation.implementationClass.order, 1);
    EXPECT_EQ(rqRecord.userInformation.maximumLength.order, 2);

    const auto ac = Associate(2, {MaxLength(), ClassUid()});
    AssociatePduRecord acRecord(2);
    EXPECT_EQ(RoundTrip<AAssociateAC>(ac, acRecord), ac);
    // 64 characters is the longest UID, plus the terminator. Filling with '#' exposes both a
    // missing terminator and a write after a failed lookup.
    char uid[65];
    std::memset(uid, '#', sizeof uid);
    EXPECT_EQ(GetAcceptedTransferSyntax(&acRecord, 3, uid), 0);
    EXPECT_STREQ(uid, "1.2.840.10008.1.2.1");
    std::memset(uid, '#', sizeof uid);
    EXPECT_EQ(GetAcceptedTransferSyntax(&acRecord, 5, uid), DcmNoElemIn);
    EXPECT_EQ(uid[0], '#') << "output untouched";
    EXPECT_EQ(GetAcceptedTransferSyntax(nullptr, 1, uid), DcmNoElemIn);
    EXPECT_EQ(GetProposedAbstractSyntax(&rqRecord, 1, uid), 0);
    EXPECT_STREQ(uid, "1.2.840.10008.5.1.4.1.1.7");
}

TEST(PduRecords, LongVersionNameKeepsSixteenCharactersAndItsLength) {
    const std::string name = "ABCDEFGHIJKLMNOPQRST";  // 20 characters
    // The version name is put last so that its four lost characters, QRST, are the last four bytes
    // of the PDU and the expected output is the input cut short.
    const auto rq = Associate(1, {MaxLength(), Version(name)});
    AssociatePduRecord record(1);
    const auto written = RoundTrip<AAssociateRQ>(rq, record);
    EXPECT_STREQ(record.userInformation.implementationVersion.name, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(record.userInformation.implementationVersion.length, 20);
    // The length fields are written as stored; only 16 name bytes follow.
    std::vector<uint8_t> expected(rq.begin(), rq.end() - 4);
    EXPECT_EQ(written, expected);
}

TEST(PduRecords, PDataWrittenWithEveryPdvInOrder) {
    const auto wire = PData({{1, 1, {1, 2, 3}}, {1, 3, {4}}, {3, 2, {5, 6, 7, 8}}});
    PDataPduRecord record;
    // The PDU length leaves out the 6 header bytes: three PDVs of 6 + 3, 6 + 1 and 6 + 4 bytes
    // give 26.
    record.length = static_cast<uint32_t>(wire.size() - 6);
    // slot points at the link to fill next, first the list head and then the last record's next
    // field, so the order is kept without a special case for the first PDV.
    PdvRecord** slot = &record.pdvs;
    for (const Pdv& p : std::vector<Pdv>{{1, 1, {1, 2, 3}}, {1, 3, {4}}, {3, 2, {5, 6, 7, 8}}}) {
        auto* pdv = new PdvRecord;
        pdv->itemLength = static_cast<uint32_t>(p.value.size() + 2);
        pdv->valueLength = static_cast<uint32_t>(p.value.size());
        pdv->contextId = p.context;
        pdv->messageHeader = p.header;
        pdv->value.reset(new uint8_t[p.value.size()]);
        std::copy(p.value.begin(), p.value.end(), pdv->value.get());
        *slot = pdv;
        slot = &pdv->next;
    }
    DcmVectorSink out;
    out.SetOutputByteOrder(DcmBigEndian);
    WritePDataRecord(record, out);
    EXPECT_EQ(out.bytes(), wire);
}

TEST(PduRecords, ByteRangesAcrossSegments) {
    Chain chain;
    std::vector<uint8_t> first(100), second(50);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<uint8_t>(200 + i);
    // The start offset counts within the first segment and the end offset within the last, where
    // it is exclusive: 100 - 10 + 20 = 110 bytes.
    PduByteRange range;
    range.firstSegment = chain.Add(first, 1);
    range.startOffset = 10;
    range.lastSegment = chain.Add(second, 2);
    range.endOffset = 20;
    int32_t length = 0;
    EXPECT_EQ(GetPduByteLength(&range, &length), 0);
    EXPECT_EQ(length, 110);
    // The filler marks the end of the copy: one byte too many would put 220 at index 110.
    std::vector<uint8_t> copy(200, 0xEE);
    // The count goes in as the bytes wanted and comes back as the bytes copied, so it is set again
    // before each call. The result is 0 when the request is met in full, 1 when the range runs out
    // first and 2 when nothing is asked for.
    int32_t asked = 200;
    EXPECT_EQ(CopyPduBytes(&range, copy.data(), &asked), 1) << "the range ends before 200 bytes";
    EXPECT_EQ(asked, 110);
    EXPECT_EQ(copy[0], 10);
    EXPECT_EQ(copy[89], 99);
    EXPECT_EQ(copy[90], 200);
    EXPECT_EQ(copy[109], 219);
    EXPECT_EQ(copy[110], 0xEE);
    asked = 110;
    EXPECT_EQ(CopyPduBytes(&range, copy.data(), &asked), 0);
    asked = 0;
    EXPECT_EQ(CopyPduBytes(&range, copy.data(), &asked), 2);
    // A null range also clears the length, which still held 110.
    EXPECT_EQ(GetPduByteLength(nullptr, &length), 2);
    EXPECT_EQ(length, 0);
}

// A flag of 1 picks the earlier segment and 0 the later one. On equal times 1 gives the first
// argument and 0 the second; a null first argument yields the second.
TEST(PduRecords, PickSegmentByTime) {
    TcpSegment a, b;
    a.seconds = b.seconds = 5;
    a.microseconds = b.microseconds = 10;
    TcpSegment* result = nullptr;
    PickSegmentByTime(&a, &b, 1, &result);
    EXPECT_EQ(result, &a);
    PickSegmentByTime(&a, &b, 0, &result);
    EXPECT_EQ(result, &b);
    b.microseconds = 9;
    PickSegmentByTime(&a, &b, 1, &result);
    EXPECT_EQ(result, &b);
    PickSegmentByTime(&a, &b, 0, &result);
    EXPECT_EQ(result, &a);
    PickSegmentByTime(nullptr, &b, 0, &result);
    EXPECT_EQ(result, &b);
}

}  // namespace
