// P-DATA-TF reading and the joining of fragments into DIMSE messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/DimseAssembler.h"
#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "core/DcmElemTree.h"
#include "core/DcmUidTable.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

using namespace captest;

namespace {

// Takes P-DATA-TF handling in stages, from raw bytes to whole messages. ReadPData parses one PDU
// held in memory and keeps the record, the result and the remark together. The MessageAssembly
// tests build PDU lists by hand, run them through AssembleDimseMessages or feed them node by node
// to a DimseAssembler, and compare messages, fragment places and remark texts. The last tests take
// FragmentStretches and FragmentPlaces alone and read back what was put in.
const Ipv4Address kA = {10, 0, 0, 2};
const Ipv4Address kB = {10, 0, 0, 1};
const Ipv4Address kC = {10, 0, 0, 9};

// Reads P-DATA-TF bytes (from after the type byte) into a record.
struct ReadResult {
    std::unique_ptr<PDataPduRecord> record = std::make_unique<PDataPduRecord>();
    int result = 0;
    int32_t missing = -1;
    DcmDiagText text;
};
std::unique_ptr<ReadResult> ReadPData(const std::vector<uint8_t>& pdu, const AssociatePduRecord* rq = nullptr,
                                      const AssociatePduRecord* ac = nullptr) {
    auto r = std::make_unique<ReadResult>();
    // The buffer starts one byte in, because ReadPDataRecord expects the type byte to be consumed
    // already, and it reads big-endian, the byte order of PDU lengths.
    DcmMemorySourceBuffer buffer(pdu.data() + 1, static_cast<uint32_t>(pdu.size() - 1), 0, DcmBigEndian);
    r->result = ReadPDataRecord(*r->record, buffer, rq, ac, r->missing, &r->text, nullptr);
    return r;
}

// A PDV's presentation context is checked against the A-ASSOCIATE-RQ read before it in its run
// (proposed), else the A-ASSOCIATE-AC (accepted, result 0), else it must be odd; the remark says
// which of these failed.
TEST(PDataReading, ContextIdsAgainstTheAssociation) {
    captest::LoadVRSource();
    AssociatePduRecord rq(1);
    rq.presentationContexts = new PresentationContextRecord;
    rq.presentationContexts->contextId = 1;
    AssociatePduRecord acNone(2);  // accepts no context: names none
    AssociatePduRecord acRejected(2);
    acRejected.acceptedContexts = new PresentationContextAcceptRecord;
    acRejected.acceptedContexts->contextId = 1;
    acRejected.acceptedContexts->result = 3;  // abstract syntax not supported
    AssociatePduRecord acAccepted(2);
    acAccepted.acceptedContexts = new PresentationContextAcceptRecord;
    acAccepted.acceptedContexts->contextId = 1;
    // Both lengths follow from the four value bytes in each row: 4 + 1 (context ID) + 1 (control
    // byte) = 6 for the PDV, and 6 + 4 for its own length field = 10 for the PDU.
    const std::string head = "Presentation context ID %u of the PDV (which has the length 6) of the P-Data-TF (which has "
                             "the length 10) is not valid, ";
    auto remark = [&](uint8_t id, const std::string& why) {
        std::string text = head;
        text.replace(text.find("%u"), 2, std::to_string(id));
        return text + why + "\r\n";
    };
    const std::string neither = "it is even, and no AAssociateRQ or AAssociateAC names it";
    struct Row {
        const char* name;
        uint8_t id;
        const AssociatePduRecord* rq;
        const AssociatePduRecord* ac;
        std::string text;
    };
    // Without an association PDU an odd ID passes, since DICOM context IDs are odd. Where both
    // PDUs are given, the row for context 0 expects the AC's reason and not the RQ's, so the order
    // of the checks shows in the remark.
    const Row rows[] = {
        {"proposed", 1, &rq, nullptr, ""},
        {"odd, not proposed", 3, &rq, nullptr, remark(3, "it is not in AAssociateRQ")},
        {"even, not proposed", 4, &rq, nullptr, remark(4, "it is even and it is not in AAssociateRQ")},
        {"context 0, not proposed, with an AC", 0, &rq, &acAccepted,
         remark(0, "it was not accepted: the AAssociateAC does not name it")},
        {"AC accepting no context", 1, nullptr, &acNone, remark(1, "it was not accepted: the AAssociateAC does not name it")},
        {"AC rejecting it", 1, nullptr, &acRejected,
         remark(1, "it was not accepted: the AAssociateAC gives it the result 3")},
        {"AC accepting it", 1, nullptr, &acAccepted, ""},
        {"neither, odd", 5, nullptr, nullptr, ""},
        {"neither, even", 2, nullptr, nullptr, remark(2, neither)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto r = ReadPData(PData({{row.id, 3, {1, 2, 3, 4}}}), row.rq, row.ac);
        EXPECT_EQ(r->result, 1);
        EXPECT_EQ(r->text.str(), row.text);
        ASSERT_NE(r->record->pdvs, nullptr);
        EXPECT_EQ(r->record->pdvs->valueLength, 4u);  // read all the same
    }
}

TEST(PDataReading, DefectsAndTolerances) {
    captest::LoadVRSource();
    {
        SCOPED_TRACE("PDV of 200 MB in a PDU of 30000");
        auto r = ReadPData(PduBytes().U8(4).U8(0).U32(30000).U32(200u << 20).U8(1).U8(0).Raw(std::string(20, 'x')).data());
        EXPECT_EQ(r->result, 0);
        EXPECT_EQ(r->text.str(),
                  "Presentation data value item length 209715200 exceeds 100M and there is not enough data to read.\r\n");
        ASSERT_NE(r->record->pdvs, nullptr);
        EXPECT_EQ(r->record->pdvs->diagnostics.head()->fieldName, std::string("ItemLength"));
        // Of the 30000 bytes announced, 26 are there: 4 of item length, the context ID, the
        // control byte and 20 of value. The count is taken from the PDU's length, not from the
        // PDV's 209715200.
        EXPECT_EQ(r->missing, 30000 - 26);
    }
    {
        SCOPED_TRACE("PDV of 40 in a PDU of 20, the bytes there");
        // From its length field on the PDV takes 4 + 40 = 44 bytes, so it ends 24 past the PDU's
        // 20. As the buffer holds them all, the value is read whole: 40 less the context ID and
        // the control byte is 38.
        auto r = ReadPData(PduBytes().U8(4).U8(0).U32(20).U32(40).U8(1).U8(3).Raw(std::string(38, 'y')).data());
        EXPECT_EQ(r->result, 1);
        // Read to the PDV's end, with a remark.
        EXPECT_EQ(r->text.str(),
                  "Presentation data value item length 40 runs 24 bytes past the end of the P-Data-TF (which has the "
                  "length 20).\r\n");
        ASSERT_NE(r->record->pdvs, nullptr);
        EXPECT_EQ(r->record->pdvs->valueLength, 38u);
        EXPECT_EQ(r->record->pdvs->next, nullptr);
    }
    {
        SCOPED_TRACE("context 4 not proposed");
        AssociatePduRecord rq(1);
        rq.presentationContexts = new PresentationContextRecord;
        rq.presentationContexts->contextId = 1;
        auto r = ReadPData(PData({{4, 3, {1, 2, 3, 4}}}), &rq);
        EXPECT_EQ(r->result, 1);
        EXPECT_EQ(r->text.str(),
                  "Presentation context ID 4 of the PDV (which has the length 6) of the P-Data-TF (which has the "
                  "length 10) is not valid, it is even and it is not in AAssociateRQ\r\n");
        ASSERT_NE(r->record->pdvs, nullptr);
        EXPECT_EQ(r->record->pdvs->valueLength, 4u);
    }
    {
        SCOPED_TRACE("PDV length near 4 GiB");
        // 0xFFFFFFF0 is 16 short of 2^32. Adding 16 or more to it in 32 bits wraps to a small
        // number, so a check on such a sum would let the length through.
        auto r = ReadPData(PduBytes().U8(4).U8(0).U32(30000).U32(0xFFFFFFF0u).U8(1).U8(0).Raw("xx").data());
        EXPECT_EQ(r->text.str(),
                  "Presentation data value item length 4294967280 exceeds 100M and there is not enough data to read.\r\n");
    }
    {
        SCOPED_TRACE("header only");
        // After the type byte only three bytes remain: the reserved one and two of the four length
        // bytes.
        auto r = ReadPData({4, 0, 0, 0});
        EXPECT_EQ(r->result, 0);
        EXPECT_EQ(r->text.str(), "Cannot read length for P-Data-TF, might not be P-Data-TF\r\n");
    }
}

// Builds PDU lists of P-DATA-TF nodes by hand.
class MessageAssembly : public ::testing::Test {
protected:
    void SetUp() override { LoadVRSource(); }
    // Messages go first, as they point at nodes of the PDU list through rqPdu and acPdu.
    void TearDown() override {
        DcmFreeMessageList(messages);
        FreePduList(&pdus);
    }

    // Appends through tail_, the address of the last next pointer, so the list keeps the order of
    // the calls. Frames count from 1 but places in the list from 0: the node at place 4 has frame
    // 5. A Pdv is context ID, control byte and value. Bit 0 of the control byte marks a command
    // and bit 1 a last fragment, so 3 ends a command set, 1 is a command with more to come, 2 ends
    // a data set and 0 is data with more to come.
    PduListNode* Add(const Ipv4Address& to, uint16_t port, const std::vector<Pdv>& pdvs, uint8_t type = 4) {
        PduListNode* node = NewPduNode(to, port, pdvs, ++frame_, type);
        *tail_ = node;
        tail_ = &node->next;
        return node;
    }
    int Assemble() { return AssembleDimseMessages(pdus, &messages, &text, nullptr); }
    std::vector<DimseMessage*> List() const {
        std::vector<DimseMessage*> out;
        for (DimseMessage* m = messages; m != nullptr; m = m->next) out.push_back(m);
        return out;
    }

    PduListNode* pdus = nullptr;
    DimseMessage* messages = nullptr;
    DcmDiagText text;

private:
    PduListNode** tail_ = &pdus;
    double frame_ = 0;
};

// Gives 0 when the command set has no element (0000,0100). The value is two bytes, low byte first,
// so 30 80 gives 0x8030. A message without a command set has to be sorted out by the caller.
uint16_t CommandField(DimseMessage* m) {
    DcmElemNode* node = nullptr;
    if (DcmFindElemNode(m->commandSet, nullptr, 0, 0x0100, &node) != 0) return 0;
    return static_cast<uint16_t>(node->value[0] | (node->value[1] << 8));
}

// An implicit little endian data set of one long text element, split into pieces.
std::vector<uint8_t> DataSet() { return ImplicitElement(0x0010, 0x0010, TextValue("Doe^Jane^Middle^Dr^Jr")); }

TEST_F(MessageAssembly, EchoRequestAndResponseGiveOneMessagePerSide) {
    Add(kA, 104, {{1, 3, Command(0x0030, 7)}});
    Add(kB, 3000, {{1, 3, Command(0x8030, 7)}});
    EXPECT_EQ(Assemble(), 0);
    EXPECT_EQ(text.str(), "");
    auto list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(CommandField(list[0]), 0x0030);
    EXPECT_EQ(list[0]->receiverIp, kA);
    EXPECT_EQ(list[0]->dataSet, nullptr);
    EXPECT_EQ(CommandField(list[1]), 0x8030);
    EXPECT_EQ(list[1]->receiverPort, 3000);
    EXPECT_EQ(list[1]->dataSet, nullptr);
    EXPECT_EQ(list[0]->sopClassIndex, DcmUidIndexVerification);
    // Positions are flat (PDU, PDV) pairs, both counted from 0.
    EXPECT_EQ(list[0]->fragmentPositions.Flat(), (std::vector<int32_t>{0, 0}));
}

TEST_F(MessageAssembly, DataSetOverThreePdusJoinsAcrossTheOtherPeersPdus) {
    const auto data = DataSet();
    Add(kA, 104, {{1, 3, Command(0x0001, 1, "1.2.840.10008.5.1.4.1.1.7")}});
    // The cuts at 5 and 12 fall inside the element's length field (bytes 4 to 7) and inside its
    // value (from byte 8 on), so no fragment can be parsed by itself.
    Add(kA, 104, {{1, 0, {data.begin(), data.begin() + 5}}});
    Add(kB, 3000, {{1, 3, Command(0x8030, 9)}});
    Add(kA, 104, {{1, 0, {data.begin() + 5, data.begin() + 12}}});
    Add(kA, 104, {{1, 2, {data.begin() + 12, data.end()}}});
    EXPECT_EQ(Assemble(), 0);
    EXPECT_EQ(text.str(), "");
    auto list = List();
    ASSERT_EQ(list.size(), 2u);
    // The store heads the list although the other side's response is complete earlier, in PDU 2
    // against PDU 4: the order expected is that in which messages begin, not end.
    DimseMessage* store = list[0];
    EXPECT_EQ(CommandField(store), 0x0001);
    EXPECT_EQ(store->fragmentPositions.Flat(), (std::vector<int32_t>{0, 0, 1, 0, 3, 0, 4, 0}));
    EXPECT_EQ(store->firstPdu, 0);
    EXPECT_EQ(store->lastPdu, 4);
    EXPECT_EQ(store->lastFrame, 5.0);
    ASSERT_NE(store->dataSet, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(store->dataSet->value), store->dataSet->valueLength),
              std::string("Doe^Jane^Middle^Dr^Jr\0", 22));
    // In implicit VR the sixth byte is the second byte of the length 22, which is 0. Here it is
    // also the first byte of the second fragment, so the guess has to be made on the joined data.
    EXPECT_EQ(store->transferSyntaxIndex, 2) << "guessed implicit VR from the sixth byte";
    EXPECT_EQ(list[1]->fragmentPositions.Flat(), (std::vector<int32_t>{2, 0}));
}

TEST_F(MessageAssembly, SecondDataSetInARowStartsAMessageWithoutCommand) {
    Add(kA, 104, {{1, 3, Command(0x0001, 1)}});
    Add(kA, 104, {{1, 2, DataSet()}});
    // The data set before this one completes the C-STORE message, so this one has no command set
    // to belong to. That costs a remark but not the result, and the data is kept in a message of
    // its own.
    Add(kA, 104, {{1, 2, DataSet()}});
    EXPECT_EQ(Assemble(), 0);
    EXPECT_EQ(text.str(), "One command set corrupts, continue with a data set.");
    auto list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]->commandSet, nullptr);
    EXPECT_NE(list[1]->dataSet, nullptr);
    EXPECT_EQ(list[1]->firstPdu, 2);
}

TEST_F(MessageAssembly, ThirdEndpointIsReportedAndIgnored) {
    // Even steps go to kA and odd ones to kB, so both sides are taken before kC comes at place 7,
    // the PDU number in the remark. kC shares kA's port and differs by address alone.
    for (int i = 0; i < 7; ++i) Add(i % 2 ? kB : kA, i % 2 ? 3000 : 104, {{1, 3, Command(0x0030, 1)}});
    Add(kC, 104, {{1, 3, Command(0x0030, 2)}});
    EXPECT_EQ(Assemble(), 0);
    EXPECT_EQ(text.str(), "Additional communication peer in PDU 7.\r\n");
    EXPECT_EQ(List().size(), 7u);
}

TEST_F(MessageAssembly, PeersOnTheSamePortAreTwoSides) {
    const auto command = Command(0x0030, 1);
    // The other side's PDU lies between the two halves of this command. Were sides told apart by
    // port alone, it would break into the join.
    Add(kA, 104, {{1, 1, {command.begin(), command.begin() + 10}}});
    Add(kB, 104, {{1, 3, Command(0x8030, 1)}});
    Add(kA, 104, {{1, 3, {command.begin() + 10, command.end()}}});
    EXPECT_EQ(Assemble(), 0);
    auto list = List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->receiverIp, kA);
    EXPECT_EQ(CommandField(list[0]), 0x0030);
    EXPECT_EQ(list[0]->fragmentPositions.Flat(), (std::vector<int32_t>{0, 0, 2, 0}));
    EXPECT_EQ(list[1]->receiverIp, kB);
}

TEST_F(MessageAssembly, TransferSyntaxGuessedWithoutAcceptance) {
    struct Case {
        std::vector<uint8_t> data;
        int32_t index;
    };
    // Explicit VR has its two letters in the fifth and sixth byte. In implicit VR the length
    // stands there, 0A 00 00 00 for ten characters, so the sixth byte is 0. The list has no
    // association PDU, so only the data can tell the syntax.
    const Case cases[] = {
        // (0008,0005) CS in explicit VR: the sixth byte is the letter S.
        {{0x08, 0x00, 0x05, 0x00, 'C', 'S', 0x0A, 0x00, 'I', 'S', 'O', '_', 'I', 'R', ' ', '1', '0', '0'}, 3},
        {ImplicitElement(0x0008, 0x0005, TextValue("ISO_IR 100")), 2},
    };
    for (const Case& c : cases) {
        Add(kA, 104, {{1, 3, Command(0x0001, 1)}});
        Add(kA, 104, {{1, 2, c.data}});
    }
    // Four bytes of data: too short to guess from, read as implicit VR without reading past.
    Add(kA, 104, {{1, 3, Command(0x0001, 1)}});
    Add(kA, 104, {{1, 2, {0x08, 0x00, 0x05, 0x00}}});
    EXPECT_EQ(Assemble(), 0);
    auto list = List();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->transferSyntaxIndex, 3);
    EXPECT_EQ(list[1]->transferSyntaxIndex, 2);
    EXPECT_NE(list[0]->dataSet, nullptr);
}

TEST_F(MessageAssembly, UnknownPduTypeStopsAndKeepsTheMessagesSoFar) {
    Add(kA, 104, {{1, 3, Command(0x0030, 1)}});
    // PDU types of the DICOM upper layer run from 1 to 7. The walk ends at this node, so the
    // response behind it gives no message and the count stays 1.
    Add(kA, 104, {}, 9);
    Add(kB, 3000, {{1, 3, Command(0x8030, 1)}});
    EXPECT_EQ(Assemble(), 1);
    EXPECT_EQ(List().size(), 1u);
}

TEST_F(MessageAssembly, SyntaxIndexesFromTheAssociationPdus) {
    PduListNode* rqNode = Add(kA, 104, {}, 1);
    rqNode->record = std::make_unique<AssociatePduRecord>(1);
    auto* rq = rqNode->AsAssociate();
    rq->presentationContexts = new PresentationContextRecord;
    rq->presentationContexts->contextId = 3;
    strcpy(rq->presentationContexts->abstractSyntax.name, "1.2.840.10008.1.1");
    PduListNode* acNode = Add(kB, 3000, {}, 2);
    acNode->record = std::make_unique<AssociatePduRecord>(2);
    auto* ac = acNode->AsAssociate();
    ac->acceptedContexts = new PresentationContextAcceptRecord;
    ac->acceptedContexts->contextId = 3;
    strcpy(ac->acceptedContexts->transferSyntax.name, "1.2.3.4.unknown");
    Add(kA, 104, {{3, 3, Command(0x0030, 1)}});
    EXPECT_EQ(Assemble(), 0);
    ASSERT_EQ(List().size(), 1u);
    EXPECT_EQ(messages->abstractSyntaxIndex, DcmUidIndexVerification);
    // The accepted transfer syntax is named but is no known UID, which is expected as -3. That is
    // kept apart from the 0 expected below for context 5, which the AC does not name at all.
    EXPECT_EQ(messages->transferSyntaxIndex, -3);
    EXPECT_EQ(messages->rqPdu, rqNode);
    EXPECT_EQ(messages->acPdu, acNode);
    EXPECT_EQ(GetAcceptedTransferSyntaxIndex(ac, 5), 0);
}

}  // namespace

// A side whose P-DATA-TF comes before any A-ASSOCIATE PDU may begin inside a message: its
// fragments are skipped up to the first one that begins a command set (the command bit and a
// value that starts with a command's first element). Each row breaks that key.
TEST_F(MessageAssembly, AStreamBegunInsideAMessageIsSkippedToTheNextCommandSet) {
    const auto data = DataSet();
    const auto store = Command(0x0001, 1, "1.2.840.10008.5.1.4.1.1.7");
    const auto echo = Command(0x0030, 2);
    const std::vector<uint8_t> groupLength = ImplicitElement(0x0000, 0x0000, {0x30, 0, 0, 0});
    struct Step {
        bool toA;
        std::vector<Pdv> pdvs;
        uint8_t type = 4;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<uint16_t> commands;  // command field of each message (0: none)
        std::string text;
    };
    const std::string skipped = " - The capture begins inside a message: ";
    // In the second row the fragment has the command bit but has lost its first ten bytes, so the
    // bit alone must not end the skipping. In the row with both sides, kB's message is taken at
    // once while kA still skips. In the last row the A-ASSOCIATE-AC at place 0 comes before the
    // data, so nothing is skipped and the data set becomes a message without a command set, shown
    // as 0 in commands.
    const std::vector<Case> cases = {
        {"a data set's tail, then a C-STORE",
         {{true, {{1, 0, {data.begin() + 3, data.begin() + 9}}}},
          {true, {{1, 2, {data.begin() + 9, data.end()}}}},
          {true, {{1, 3, store}}},
          {true, {{1, 2, data}}}},
         {0x0001},
         skipped + "2 PDV(s) from PDU 0 on, of a message whose first fragment was not captured, were skipped up to "
                   "the command set in PDU 2.\r\n"},
        {"a command set's tail (the command bit without its first element), then a C-ECHO",
         {{true, {{1, 3, {store.begin() + 10, store.end()}}}}, {true, {{1, 3, echo}}}},
         {0x0030},
         skipped + "1 PDV(s) from PDU 0 on, of a message whose first fragment was not captured, were skipped up to "
                   "the command set in PDU 1.\r\n"},
        {"a command set beginning with its group length", {{true, {{1, 3, Concat({groupLength, echo})}}}}, {0x0030}, ""},
        {"no command set follows",
         {{true, {{1, 0, data}}}, {true, {{1, 2, data}}}},
         {},
         skipped + "2 PDV(s) from PDU 0 on, of a message whose first fragment was not captured, were skipped (no "
                   "command set follows).\r\n"},
        {"each side skips on its own",
         {{true, {{1, 2, data}}}, {false, {{1, 3, Command(0x8001, 1)}}}, {true, {{1, 3, echo}}}},
         {0x8001, 0x0030},
         skipped + "1 PDV(s) from PDU 0 on, of a message whose first fragment was not captured, were skipped up to "
                   "the command set in PDU 2.\r\n"},
        {"after an A-ASSOCIATE-AC a data set is read as before",
         {{false, {}, 2}, {true, {{1, 2, data}}}, {true, {{1, 3, echo}}}},
         {0, 0x0030},
         "Presentation context id in this PDU for data set is not identical with the one in the last PDU for the "
         "command set, PDU 1.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DcmFreeMessageList(messages);
        FreePduList(&pdus);
        // Each case has its own tail and frame count. Those behind Add run on through the whole
        // test, and after FreePduList that tail could point into a freed node.
        PduListNode** tail = &pdus;
        double frame = 0;
        for (const Step& step : c.steps) {
            *tail = NewPduNode(step.toA ? kA : kB, step.toA ? 104 : 3000, step.pdvs, ++frame, step.type);
            if (step.type == 2) (*tail)->record = std::make_unique<AssociatePduRecord>(2);
            tail = &(*tail)->next;
        }
        EXPECT_EQ(Assemble(), 0);
        // text is not cleared between the cases, so this relies on each assembly starting with an
        // empty text: the row with the group length expects none after two rows with remarks.
        EXPECT_EQ(text.str(), c.text);
        std::vector<uint16_t> commands;
        for (DimseMessage* m : List()) commands.push_back(m->commandSet != nullptr ? CommandField(m) : 0);
        EXPECT_EQ(commands, c.commands);
        // Only the first row begins with a C-STORE. The data set after it must be joined to it,
        // unlike the fragments skipped before.
        if (!commands.empty() && commands[0] == 0x0001) {
            EXPECT_NE(List()[0]->dataSet, nullptr);
        }
    }
}

// Fed PDU by PDU, the assembly tells which PDVs of each PDU no message takes (LastLeftOut). Its
// key: a PDV is left out exactly when no message handed on, then or later, has it among its
// fragments; each row mixes PDVs of both kinds, some whose message is handed on only PDUs later.
TEST_F(MessageAssembly, APdvLeftOutIsOneNoMessageEverTakes) {
    const auto data = DataSet();
    const auto store = Command(0x0001, 1, "1.2.840.10008.5.1.4.1.1.7");
    const auto echo = Command(0x0030, 2);
    struct Step {
        const Ipv4Address* to;
        std::vector<Pdv> pdvs;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::pair<int32_t, uint32_t>> leftOut;  // (PDU, PDV)
    };
    // Skipping ends at a PDV, not at a PDU: in the first row PDU 2 holds the last skipped fragment
    // as PDV 0 and the first command as PDV 1, so only (2, 0) is left out. In the second row the
    // echo stays open from PDU 1 to PDU 3, and its first half must not be reported as left out
    // while the message is unfinished.
    const std::vector<Case> cases = {
        {"a side begun inside a data set, its last skipped fragment in the PDU of its first command",
         {{&kA, {{1, 0, {data.begin() + 3, data.begin() + 9}}}},
          {&kB, {{1, 3, Command(0x8030, 1)}}},
          {&kA, {{1, 2, {data.begin() + 9, data.end()}}, {1, 3, echo}}},
          {&kA, {{1, 3, store}}},
          {&kA, {{1, 2, data}}}},
         {{0, 0}, {2, 0}}},
        {"a command set's tail skipped, then a command set in two PDUs with the other side's PDU between",
         {{&kA, {{1, 3, {store.begin() + 10, store.end()}}}},
          {&kA, {{1, 1, {echo.begin(), echo.begin() + 10}}}},
          {&kB, {{1, 3, Command(0x8030, 1)}}},
          {&kA, {{1, 3, {echo.begin() + 10, echo.end()}}}}},
         {{0, 0}}},
        {"both sides skip, each on its own",
         {{&kA, {{1, 2, data}}}, {&kB, {{1, 0, data}}}, {&kB, {{1, 3, Command(0x8001, 1)}}}, {&kA, {{1, 3, echo}}}},
         {{0, 0}, {1, 0}}},
        {"a PDU sent to a third peer, its PDVs all left out",
         {{&kA, {{1, 3, echo}}}, {&kB, {{1, 3, Command(0x8030, 2)}}}, {&kC, {{1, 3, echo}, {1, 2, data}}}},
         {{2, 0}, {2, 1}}},
        {"a data set over PDUs, none left out", {{&kA, {{1, 3, store}, {1, 0, data}}}, {&kA, {{1, 2, data}}}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreePduList(&pdus);
        PduListNode** tail = &pdus;
        double frame = 0;
        for (const Step& step : c.steps) {
            *tail = NewPduNode(*step.to, step.to == &kB ? 3000 : 104, step.pdvs, ++frame, 4);
            tail = &(*tail)->next;
        }
        // Declared before the assembler, whose callback refers to it, so that it is destroyed
        // after it. The callback takes ownership of each message it is given.
        std::vector<std::unique_ptr<DimseMessage>> handedOn;
        DimseAssembler assembler([&handedOn](DimseMessage* m) { handedOn.emplace_back(m); }, &text, nullptr,
                                 DataSetKeeping::Release);
        std::vector<std::pair<int32_t, uint32_t>> leftOut;
        int32_t place = 0;
        for (PduListNode* node = pdus; node != nullptr; node = node->next, ++place) {
            ASSERT_TRUE(assembler.Feed(*node, place));
            for (const uint32_t k : assembler.LastLeftOut()) leftOut.emplace_back(place, k);
        }
        // The fragments are gathered only after this call, so a message handed on by Finish counts
        // as well.
        assembler.Finish();
        EXPECT_EQ(leftOut, c.leftOut);
        // Every other PDV is a fragment of a message handed on.
        std::vector<std::pair<int32_t, uint32_t>> taken;
        for (const auto& m : handedOn) {
            m->fragmentPositions.ForEach(
                [&taken](int32_t pdu, int32_t pdv) { taken.emplace_back(pdu, static_cast<uint32_t>(pdv)); });
        }
        // Messages list their own fragments, which can interleave with the other side's: in the
        // second row (1, 0) and (3, 0) of one message lie around (2, 0) of another. Sorting
        // restores the list's order but removes no duplicates, so a PDV taken twice would show.
        std::sort(taken.begin(), taken.end());
        std::vector<std::pair<int32_t, uint32_t>> all;
        place = 0;
        for (const PduListNode* node = pdus; node != nullptr; node = node->next, ++place) {
            uint32_t k = 0;
            for (const PdvRecord* q = node->AsPData()->pdvs; q != nullptr; q = q->next) {
                const std::pair<int32_t, uint32_t> at{place, k++};
                if (std::find(c.leftOut.begin(), c.leftOut.end(), at) == c.leftOut.end()) all.push_back(at);
            }
        }
        EXPECT_EQ(taken, all);
    }
}

namespace {

// A fragment whose value lies in the given stretches of memory the test owns.
std::unique_ptr<PdvRecord> Fragment(const std::vector<std::pair<const uint8_t*, uint32_t>>& pieces) {
    auto pdv = std::make_unique<PdvRecord>();
    for (const auto& [data, length] : pieces) {
        pdv->pieces.push_back({data, length});
        pdv->valueLength += length;
    }
    // The item length also counts the context ID and the control byte, hence 2 more than the
    // value.
    pdv->itemLength = pdv->valueLength + 2;
    return pdv;
}

}  // namespace

// What a set keeps of its fragments gives back the bytes added, in order, however the stretches
// lie: each row a way the coding of distances and lengths, or the joining of neighbours, can go wrong.
TEST(FragmentStretchesCoding, TheStretchesGivenBackAreTheBytesAdded) {
    std::vector<uint8_t> low(300000);
    std::vector<uint8_t> high(300000);
    for (size_t i = 0; i < low.size(); ++i) {
        // 13 * 256 is a multiple of 256, so i * 13 alone would repeat every 256 bytes. Adding i /
        // 256 shifts each block: low[256] is 1 where low[0] is 0, and bytes read 256 too far show
        // up.
        low[i] = static_cast<uint8_t>(i * 13 + i / 256);
        high[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const uint8_t* l = low.data();
    const uint8_t* h = high.data();
    struct Row {
        const char* name;
        std::vector<std::vector<std::pair<const uint8_t*, uint32_t>>> fragments;
        uint64_t stretches;  // kept after joining
    };
    // Joining needs a piece to start where the one added just before it ended. Thus 10 + 5 + 1
    // bytes from two fragments make one stretch, whereas in the fifth row l + 250000 touches the
    // first stretch but comes after one in high, and stays separate. An empty piece does not break
    // the run.
    const Row rows[] = {
        {"one stretch", {{{l, 10}}}, 1},
        {"neighbours joined (a value split where nothing lies between)", {{{l, 10}, {l + 10, 5}}, {{l + 15, 1}}}, 1},
        {"small values a few header bytes apart", {{{l, 1}}, {{l + 13, 1}}, {{l + 26, 1}}, {{l + 39, 1}}}, 4},
        {"backwards in memory (segments' own copies)", {{{h + 500, 4}}, {{l + 100, 4}}, {{h + 20, 4}}}, 3},
        {"a long stretch, then a far one", {{{l, 250000}}, {{h + 290000, 3}}, {{l + 250000, 2}}}, 3},
        {"an empty piece between neighbours", {{{l, 4}, {l + 100, 0}, {l + 4, 4}}}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FragmentStretches kept;
        std::vector<uint8_t> added;
        for (const auto& pieces : row.fragments) {
            // The record is gone after this statement while kept is read later, so kept may point
            // at the bytes in low and high but not at the PdvRecord.
            kept.Add(*Fragment(pieces));
            for (const auto& [data, length] : pieces) added.insert(added.end(), data, data + length);
        }
        std::vector<uint8_t> read;
        kept.ForEach([&read](const uint8_t* data, uint32_t length) { read.insert(read.end(), data, data + length); });
        EXPECT_EQ(read, added);
        EXPECT_EQ(kept.stretchCount(), row.stretches);
        // Counts calls of Add, not pieces: the second row has three pieces but two fragments.
        EXPECT_EQ(kept.fragments(), row.fragments.size());
        EXPECT_FALSE(kept.ended());
    }
}

// The places of a message's fragments read back are those added, in any order and of any size.
TEST(FragmentPlacesCoding, ThePlacesReadBackAreThoseAdded) {
    // Each row is (PDU, PDV) pairs laid flat, so eight numbers are four places. In the last row
    // the PDU goes from INT32_MAX to 0 and back, a step of 2147483647 either way.
    const std::vector<std::vector<int32_t>> rows = {
        {},
        {0, 0},
        {5, 0, 6, 0, 7, 0, 9, 2},                            // one PDV a PDU, the other side's PDUs between
        {7, 1, 3, 0, 7, 0},                                  // out of order
        {INT32_MAX, 0, 0, INT32_MAX, INT32_MAX, 5, 1, 300},  // the widest distances
    };
    for (const std::vector<int32_t>& pairs : rows) {
        const FragmentPlaces places(pairs);
        EXPECT_EQ(places.Flat(), pairs);
        EXPECT_EQ(places.size(), pairs.size() / 2);
        EXPECT_EQ(places.empty(), pairs.empty());
    }
}
