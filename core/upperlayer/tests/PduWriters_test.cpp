// Writers and length-keeping setters of the request, release, abort and P-DATA-TF PDUs, and
// the P-DATA-TF reader of the association.
#include <gtest/gtest.h>

#include <string>

#include "core/DcmError.h"
#include "core/upperlayer/DcmImplementation.h"
#include "core/upperlayer/PDataTF.h"
#include "core/upperlayer/UpperLayerPdus.h"
#include "core/upperlayer/tests/PduTestSupport.h"

using namespace pdutest;

namespace {

// Set is a call on an existing object; this wrapper lets a UID be written directly as an argument.
DcmUID Uid(std::string_view text) {
    DcmUID uid;
    uid.Set(text);
    return uid;
}

// A request with one context (Verification, Implicit VR Little Endian), maximum length 0x4000,
// a 13-character implementation class UID and a 14-character version name.
void BuildEchoRequest(AAssociateRQ& rq, DcmContextIdNumbering& numbering) {
    rq.SetCalledApTitle("ECHO_SCP");
    // Exactly 16 characters, so this title gets no padding, while the 8-character one above is
    // filled up with 8 spaces.
    rq.SetCallingApTitle("SIXTEEN_CHARS_AE");
    rq.SetApplicationContext(Uid("1.2.840.10008.3.1.1.1"));
    PresentationContext pc;
    // The context takes its ID from the numbering object. With a fresh one the first context gets
    // ID 1, which the byte comparison relies on.
    pc.Reset(numbering);
    AbstractSyntax as;
    as.SetUID(Uid("1.2.840.10008.1.1"));
    pc.SetAbstractSyntax(as);
    TransferSyntax ts;
    ts.SetUID(Uid("1.2.840.10008.1.2"));
    pc.AddTransferSyntax(ts);
    rq.AddPresentationContext(pc);
    // Items are built from the inside out: each one is complete before it goes to its parent,
    // whose length then counts finished children.
    UserInformation ui;
    MaximumSubLength max;
    max.SetMaximumLength(0x4000);
    ui.SetMaximumLength(max);
    ImplementationClass ic;
    ic.SetUID("1.2.3.4.5.6.7");
    ui.SetImplementationClass(ic);
    ImplementationVersion iv;
    iv.SetName("TESTVERSION1.0");
    ui.SetImplementationVersion(iv);
    rq.SetUserInformation(ui);
}

TEST(PduWriters, RequestLengthsAndBytes) {
    AAssociateRQ rq;
    DcmContextIdNumbering numbering;
    BuildEchoRequest(rq, numbering);
    // No recompute call is made, so these values come from the setters. The context has 4 fixed
    // bytes and two sub-items of 21, giving 46. The user information has 8 + (4 + 13) + (4 + 14) =
    // 43. The request has 68 fixed bytes and items of 25, 50 and 47, giving 190.
    EXPECT_EQ(rq.PresentationContexts.GetAt(0)->Length, 46);
    EXPECT_EQ(rq.UserInformationItem.Length, 43);
    EXPECT_EQ(rq.Length, 190u);

    Wire expected;
    expected.U8(1).U8(0).U32(190).U16(1).U16(0).Raw("ECHO_SCP        ").Raw("SIXTEEN_CHARS_AE").Fill(32, 0);
    expected.TextItem(0x10, "1.2.840.10008.3.1.1.1");
    expected.U8(0x20).U8(0).U16(46).U8(1).U8(0).U8(0).U8(0).TextItem(0x30, "1.2.840.10008.1.1").TextItem(0x40, "1.2.840.10008.1.2");
    expected.U8(0x50).U8(0).U16(43).U8(0x51).U8(0).U16(4).U32(0x4000).TextItem(0x52, "1.2.3.4.5.6.7").TextItem(0x55, "TESTVERSION1.0");
    // Checks the hand-built bytes first: 190 plus the 6 bytes of type, reserved byte and Length. A
    // slip in the expected data then shows up here and not as a writer error.
    ASSERT_EQ(expected.size(), 196u);
    ByteSink sink;
    EXPECT_TRUE(rq.Write(sink));
    EXPECT_EQ(sink.bytes(), expected.data());
}

TEST(PduWriters, UserInformationWithOnlyTheMaximumLength) {
    UserInformation ui;
    MaximumSubLength max;
    max.SetMaximumLength(0x10000);
    ui.SetMaximumLength(max);
    EXPECT_EQ(ui.Length, 8);
    ByteSink sink;
    ui.Write(sink);
    // Length 8 covers the 51H sub-item with its header, and 0x10000 appears as 0, 1, 0, 0 in
    // network byte order.
    EXPECT_EQ(sink.bytes(), (Bytes{0x50, 0, 0, 8, 0x51, 0, 0, 4, 0, 1, 0, 0}));

    // The maximum length sub-item is written even when never set.
    UserInformation bare;
    // No setter has run on this object, so nothing has worked out its length yet.
    bare.RecomputeLength();
    ByteSink sink2;
    bare.Write(sink2);
    EXPECT_EQ(sink2.bytes().size(), 12u);
}

// Every kind of sub-item set through the setters, written, and read back by the readers: the
// lengths the setters kept agree with the bytes, and the sub-items come in the writer's order.
TEST(PduWriters, RequestWithEveryUserInformationSubItemReadsBack) {
    AAssociateRQ rq;
    DcmContextIdNumbering numbering;
    BuildEchoRequest(rq, numbering);
    UserInformation ui;
    // Starts from the request's present user information, so its maximum length, class UID and
    // version name stay in place when the extended item is set on the request again.
    ui.Assign(rq.UserInformationItem);
    AsynOperWindow window;
    window.MaxNumOperInvoked = 5;
    window.MaxNumOperPerformed = 7;
    ui.SetAsynOperWindow(window);
    SCPSCURoleSelect role("1.2.840.10008.5.1.4.1.1.2");
    role.SCURole = 1;
    role.SCPRole = 1;
    ui.AddRoleSelection(role);
    const uint8_t info[] = {1, 0, 1};
    SOPClsExtNegotiation ext("1.2.840.10008.5.1.4.1.2.1.1", info, sizeof info);
    ui.AddExtNegotiation(ext);
    SOPClsComExtNegotiation common;
    common.SetUIDs("1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.4.2");
    RelaGenSOPClsIdt related("1.2.840.10008.5.1.4.1.1.2.1");
    common.AddRelatedClass(related);
    ui.AddCommonExtNegotiation(common);
    SOPClsComExtNegotiation lonely;
    lonely.SetUIDs("1.2.3", "4.5");
    // UIDs of 5 and 3 characters plus three 2-byte length fields: one for each UID and one for the
    // related class list. The last is counted even though the list is empty.
    EXPECT_EQ(lonely.Length, 5 + 3 + 6);
    EXPECT_EQ(lonely.RelaGenSOPClsIdtLen, 0);
    ui.AddCommonExtNegotiation(lonely);
    rq.SetUserInformation(ui);

    ByteSink sink;
    rq.Write(sink);
    // Length leaves out the type, the reserved byte and itself, together 6 bytes.
    ASSERT_EQ(sink.bytes().size(), rq.Length + 6u);

    auto buffer = BufferOver(sink.bytes());
    // Read starts behind the type byte, so it is taken off first.
    uint8_t type = 0;
    EXPECT_NE(0, buffer->Read(&type, 1));
    AAssociateRQ back;
    int32_t missing = -1;
    DcmDiagText diag;
    ASSERT_TRUE(back.Read(*buffer, &missing, true, &diag)) << diag.str();
    EXPECT_EQ(diag.str(), "");
    EXPECT_EQ(missing, 0);
    const UserInformation& r = back.UserInformationItem;
    // Order is the position at which the reader met a sub-item, counted from 1 across all kinds.
    // The extended negotiation takes 6, so the first common one is 7.
    EXPECT_EQ(r.MaximumLengthItem.Order, 1);
    EXPECT_EQ(r.ImplementationClassItem.Order, 2);
    EXPECT_EQ(r.ImplementationVersionItem.Order, 3);
    EXPECT_EQ(r.AsynOperWindowItem.Order, 4);
    EXPECT_EQ(r.AsynOperWindowItem.MaxNumOperPerformed, 7);
    ASSERT_EQ(r.RoleSelections.GetCount(), 1u);
    EXPECT_EQ(r.RoleSelections.GetAt(0)->Order, 5);
    EXPECT_EQ(r.RoleSelections.GetAt(0)->SCPRole, 1);
    ASSERT_EQ(r.ExtNegotiations.GetCount(), 1u);
    EXPECT_EQ(r.ExtNegotiations.GetAt(0)->ServClsAppInfoLength, 3u);
    ASSERT_EQ(r.CommonExtNegotiations.GetCount(), 2u);
    EXPECT_EQ(r.CommonExtNegotiations.GetAt(0)->Order, 7);
    EXPECT_EQ(std::string(r.CommonExtNegotiations.GetAt(0)->RelatedClasses.GetAt(0)->SOPClsUID.view()),
              "1.2.840.10008.5.1.4.1.1.2.1");
    // A list with no related classes comes back empty, and its zero length field doesn't upset the
    // parsing around it.
    EXPECT_TRUE(r.CommonExtNegotiations.GetAt(1)->RelatedClasses.empty());
}

TEST(PduWriters, SettersCutValuesToTheirFields) {
    AAssociateRQ rq;
    rq.SetCalledApTitle("TWENTY_CHARACTERS_AE");
    // Cut to the first 16 of 20 characters. The calling title, never set, is 16 spaces and not an
    // empty string.
    EXPECT_EQ(std::string(rq.CalledApTitle), "TWENTY_CHARACTER");
    EXPECT_EQ(std::string(rq.CallingApTitle), std::string(16, ' '));

    ImplementationClass ic;
    ic.SetUID(std::string(70, '1'));
    // A UID holds at most 64 characters, so 6 of the 70 are dropped. The item length follows the
    // stored text, not the argument.
    EXPECT_EQ(ic.UID.length, 64u);
    EXPECT_EQ(ic.Length, 64);

    const Bytes info(150, 0x5A);
    SOPClsExtNegotiation ext("1.2.3", info.data(), static_cast<uint32_t>(info.size()));
    EXPECT_EQ(ext.ServClsAppInfoLength, 100u);
    // The 5-character UID, 100 of the 150 information bytes and the 2-byte UID length field give
    // 107. Had the length been taken from the uncut data, it would disagree with the bytes written
    // below.
    EXPECT_EQ(ext.Length, 5 + 100 + 2);
    ByteSink sink;
    ext.Write(sink);
    EXPECT_EQ(sink.bytes().size(), 4u + ext.Length);
}

TEST(PduWriters, ReleaseAndAbortBytes) {
    ByteSink sink;
    EXPECT_EQ(AReleaseRQ().Write(sink), 1);
    EXPECT_EQ(sink.bytes(), (Bytes{0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
    ByteSink rp;
    AReleaseRP().Write(rp);
    EXPECT_EQ(rp.bytes(), (Bytes{0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
    ByteSink abort;
    AAbortRQ().Write(abort);
    // A default abort has two reserved bytes after Length, then Source 3 and Reason 1.
    EXPECT_EQ(abort.bytes(), (Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 3, 1}));
    ByteSink reject;
    AAssociateRJ().Write(reject);
    // A reject has one reserved byte there, so its defaults are Result 1, Source 3 and Reason 1.
    EXPECT_EQ(reject.bytes(), (Bytes{0x03, 0, 0, 0, 0, 4, 0, 1, 3, 1}));
}

TEST(PduWriters, ImplementationIdentity) {
    const std::string uid = ImplementationClassUID;
    EXPECT_EQ(uid.rfind("2.25.", 0), 0u);
    EXPECT_LE(uid.size(), 64u);
    // The search starts at index 5, just past the prefix. Finding nothing but digits means one
    // decimal number follows it, with no further dots.
    EXPECT_EQ(uid.find_first_not_of("0123456789", 5), std::string::npos);
}

// ---------------------------------------------------------------- P-DATA-TF

struct Pdv {
    uint32_t pduLength;
    uint32_t pdvLength;
    uint8_t id;
    uint8_t header;
    size_t value;
};

// Expects one PDV per PDU, with the value at offset 12. For 5 value bytes the PDV length is 7, the
// PDU length 11 and the next PDU starts at 17.
std::vector<Pdv> SplitPData(const Bytes& b) {
    std::vector<Pdv> out;
    size_t pos = 0;
    while (pos + 12 <= b.size()) {
        Pdv p{ReadBE32(&b[pos + 2]), ReadBE32(&b[pos + 6]), b[pos + 10], b[pos + 11], 0};
        p.value = p.pdvLength - 2;
        out.push_back(p);
        pos += 6 + p.pduLength;
    }
    // Landing exactly on the end rules out trailing bytes and a last PDU that claims more than was
    // written.
    EXPECT_EQ(pos, b.size());
    return out;
}

TEST(PDataWriter, FragmentsOf4096BytesWithinThePeersMaximumWithTheLastBitOnTheLastOnly) {
    // The fragment is the smaller of 4096 and the peer maximum less 6, the bytes that the PDV
    // length, ID and control header add to the PDU length: 4101 gives 4095 and 7 gives 1. A
    // maximum of 3 leaves no room at all, and one value byte is still sent so that writing goes
    // forward.
    struct Case {
        uint32_t total;
        uint32_t peerMaximum;  // 0: no limit announced
        uint32_t fragment;     // value bytes per PDV
    } cases[] = {
        {4096, 0, 4096}, {4097, 0, 4096}, {10000, 0, 4096}, {10000, 16384, 4096}, {10000, 4102, 4096},
        // A peer accepting PDUs of 4096 bytes gets 4090 value bytes in each (4102 would be refused).
        {6000, 4096, 4090}, {10000, 4101, 4095}, {5, 7, 1}, {5, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.total) + " bytes, peer maximum " + std::to_string(c.peerMaximum));
        const uint32_t total = c.total;
        PDataTF pdata;
        pdata.PresentationContextID = 3;
        pdata.MessageControlHeader = 1;  // command
        pdata.PeerMaximumLength = c.peerMaximum;
        Bytes data(total);
        // Neighbouring bytes differ, so a dropped or repeated byte at a fragment boundary breaks
        // the final comparison.
        for (uint32_t i = 0; i < total; ++i) data[i] = static_cast<uint8_t>(i * 31);
        EXPECT_NE(0, pdata.Buffer.Write(data.data(), total));
        ByteSink sink;
        EXPECT_TRUE(pdata.Write(sink));
        const auto pdvs = SplitPData(sink.bytes());
        // Division rounded up: 10000 bytes in pieces of 4096 need 3 fragments. For 4096 bytes it
        // gives 1, so a full last piece isn't followed by an empty one.
        ASSERT_EQ(pdvs.size(), (total + c.fragment - 1) / c.fragment);
        Bytes joined;
        size_t pos = 0;
        for (size_t i = 0; i < pdvs.size(); ++i) {
            EXPECT_EQ(pdvs[i].pduLength, pdvs[i].value + 6);
            // Leaves out 0, which means no limit, and 3, which is below the smallest PDU that
            // carries a value byte (length 7).
            if (c.peerMaximum > 6) {
                EXPECT_LE(pdvs[i].pduLength, c.peerMaximum);
            }
            EXPECT_EQ(pdvs[i].id, 3);
            // Bit 0 marks command data and stays set throughout; bit 1 marks the last fragment.
            EXPECT_EQ(pdvs[i].header, i + 1 == pdvs.size() ? 0x03 : 0x01);
            // The last fragment holds the remainder: 10000 - 2 * 4096 = 1808.
            EXPECT_EQ(pdvs[i].value, i + 1 == pdvs.size() ? total - c.fragment * i : c.fragment);
            // Steps over the PDU header (6), the PDV length (4), the ID and the control header, so
            // that only value bytes are joined.
            pos += 12;
            joined.insert(joined.end(), sink.bytes().begin() + static_cast<long long>(pos),
                          sink.bytes().begin() + static_cast<long long>(pos + pdvs[i].value));
            pos += pdvs[i].value;
        }
        EXPECT_EQ(joined, data);
        EXPECT_EQ(pdata.Buffer.GetQueuedSize(), 0u);
    }
    // With nothing queued no PDU is written, not even an empty one with the last bit.
    PDataTF empty;
    ByteSink nothing;
    empty.Write(nothing);
    EXPECT_TRUE(nothing.bytes().empty());
}

Bytes PdvBytes(uint8_t id, uint8_t header, std::string_view value) {
    // The PDV length counts the ID and control header but not its own 4 bytes: "abc" gives 5, in a
    // PDV of 9 bytes.
    return Wire().U32(static_cast<uint32_t>(value.size() + 2)).U8(id).U8(header).Raw(value).data();
}

// Reading empties the buffer, so the value of the next fragment isn't appended to this one when
// the same object is used again.
std::string Drain(DcmBuffer& b) {
    std::string s(b.GetBytesAvailable(), '\0');
    EXPECT_NE(0, b.Read(s.data(), static_cast<uint32_t>(s.size())));
    return s;
}

TEST(PDataReader, StopsAfterTheLastFragmentAndGoesOnInTheSamePdu) {
    const Bytes pdv1 = PdvBytes(1, 0x03, "abc");
    const Bytes pdv2 = PdvBytes(3, 0x02, "de");
    Wire stream;
    // The first PDU has no type byte because PDataTF::Read starts behind it. Its Length is 9 + 8 =
    // 17.
    stream.U8(0).U32(static_cast<uint32_t>(pdv1.size() + pdv2.size())).Raw(pdv1).Raw(pdv2);
    stream.U8(4).U8(0).U32(6 + 1).Raw(PdvBytes(5, 0x00, "f"));  // next PDU, type byte included
    auto buffer = BufferOver(stream.data());
    PDataTF pdata;
    EXPECT_EQ(pdata.Read(*buffer), 0);
    EXPECT_EQ(pdata.LastFragment, 1);
    EXPECT_EQ(pdata.PresentationContextID, 1);
    EXPECT_EQ(Drain(pdata.Buffer), "abc");
    // Length counts down to what is left of the PDU, here the 8 bytes of the second PDV. The next
    // Read goes on from there without expecting a PDU header.
    EXPECT_EQ(pdata.Length, pdv2.size());

    EXPECT_EQ(pdata.Read(*buffer), 0);
    EXPECT_EQ(pdata.LastFragment, 1);
    EXPECT_EQ(pdata.PresentationContextID, 3);
    EXPECT_EQ(Drain(pdata.Buffer), "de");
    // Zero means the PDU is used up, so the type byte of the next one has to be taken before Read
    // is called again.
    EXPECT_EQ(pdata.Length, 0u);

    uint8_t type = 0;
    EXPECT_NE(0, buffer->Read(&type, 1));
    EXPECT_EQ(type, 4);
    // Read also returns 0 when the PDU ends without a last fragment. The caller has to look at
    // LastFragment to know whether the message is complete.
    EXPECT_EQ(pdata.Read(*buffer), 0);
    EXPECT_EQ(pdata.LastFragment, 0) << "a fragment that is not the last";
    EXPECT_EQ(Drain(pdata.Buffer), "f");
    EXPECT_EQ(buffer->GetAvailable(), 0u);
}

TEST(PDataReader, MalformedPdusEndTheReadWithAStatus) {
    struct Case {
        const char* what;
        Bytes bytes;  // after the PDU type byte
    };
    // The first five cases have contradictory or excessive lengths, and the last three simply run
    // out of data. In the sixth, a PDV length of 10 promises 8 value bytes and 3 are there.
    const Case cases[] = {
        {"PDV length below 2", Wire().U8(0).U32(6).U32(1).U8(1).U8(3).data()},
        {"PDV length 0", Wire().U8(0).U32(6).U32(0).U8(1).U8(3).data()},
        {"PDV beyond the PDU", Wire().U8(0).U32(10).U32(100).U8(1).U8(3).Fill(4, 0).data()},
        {"PDU too short for a PDV header", Wire().U8(0).U32(3).U8(0).U8(0).U8(0).data()},
        {"PDU beyond the sane cap", Wire().U8(0).U32(PDataTF::kMaxPduLength + 1).U32(8).U8(1).U8(3).data()},
        {"data ends inside a value", Wire().U8(0).U32(14).U32(10).U8(1).U8(3).Raw("abc").data()},
        {"data ends inside a PDV header", Wire().U8(0).U32(14).U32(10).data()},
        {"data ends inside the PDU header", Wire().U8(0).U16(0).data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto buffer = BufferOver(c.bytes);
        PDataTF pdata;
        EXPECT_EQ(pdata.Read(*buffer), DcmPduConnectionCorrupt);
        // No remainder is left behind that a later Read could take for the rest of a PDU, and
        // LastFragment stays 0 so a partial value doesn't pass for a whole message.
        EXPECT_EQ(pdata.Length, 0u);
        EXPECT_EQ(pdata.LastFragment, 0);
    }
}

}  // namespace
