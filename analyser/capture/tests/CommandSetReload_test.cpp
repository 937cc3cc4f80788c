// Command sets let go after assembly (the batch's DataSetKeeping::Release) and read again from
// their fragments: each row breaks a part of what the second reading must share with the first
// (the fragments in their order, the encoding told from the bytes, a fragment cut short, the room
// the remarks text had left), and the set read again equals the one kept, node for node.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/tests/CapturedTestSupport.h"

using namespace captest;

namespace {

const Ipv4Address kAcceptor = {10, 0, 0, 2};
const Ipv4Address kRequestor = {10, 0, 0, 1};
constexpr uint16_t kAcceptorPort = 104;
constexpr uint16_t kRequestorPort = 4000;

// Every node of a tree with its tag, VR, lengths, value bytes and remarks, one line each.
std::string TreeText(const DcmElemNode* list, int depth = 0) {
    std::string out;
    for (const DcmElemNode* e = list; e != nullptr; e = e->next) {
        char head[96];
        std::snprintf(head, sizeof head, "%*s(%04X,%04X) vr %04X len %u/%u children %d:", depth * 2, "", e->group,
                      e->element, e->vr, e->valueLength, e->lengthField, e->hasChildren);
        out += head;
        if (e->value != nullptr && e->valueLength != kDcmUndefinedLength) {
            for (uint32_t i = 0; i < e->valueLength; ++i) {
                char byte[4];
                std::snprintf(byte, sizeof byte, " %02X", e->value[i]);
                out += byte;
            }
        }
        for (const DcmErrorRecord* r = e->errors; r != nullptr; r = r->next) out += " !";
        out += "\n";
        out += TreeText(e->children, depth + 1);
    }
    return out;
}

// Explicit VR bytes with an OB of undefined length whose item holds an implicit VR element that
// also reads as explicit VR, with a remark on its VR: the reader keeps the explicit reading only
// when the remark finds no room in the remarks text, so what it reads depends on that room.
std::vector<uint8_t> HiddenImplicitItem() {
    const std::vector<uint8_t> undefined = {0xFF, 0xFF, 0xFF, 0xFF};
    const std::vector<uint8_t> lo = {0x11, 0x00, 0x10, 0x00, 'L', 'O', 0xFF, 0xFF};
    const std::vector<uint8_t> value = Concat({{'X'}, lo, std::vector<uint8_t>(65535, 'A')});
    return Concat({ExplicitShortElement(0x0000, 0x0002, "UI", TextValue("1.2.840.10008.1.1")),
                   {0x00, 0x00, 0x11, 0x00, 'O', 'B', 0, 0},
                   undefined,
                   {0xFE, 0xFF, 0x00, 0xE0},
                   undefined,
                   ImplicitElement(0x0010, 0x0010, value),
                   {0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0},
                   {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0},
                   ExplicitShortElement(0x0000, 0x0100, "US", U16Value(0x0030))});
}

// One PDU of the row: its receiver and PDVs; itemBeyond makes the last PDV's item length claim
// that many bytes more than it holds (bytes that were not captured).
struct HandPdu {
    bool toAcceptor = true;
    std::vector<Pdv> pdvs;
    uint32_t itemBeyond = 0;
};

// PDUs to a third peer, each remarked, that fill the remarks text before the row's PDUs.
constexpr int kFillingPdus = 300;
const Ipv4Address kStranger = {10, 0, 0, 9};

struct Assembled {
    Assembled(const std::vector<HandPdu>& rows, DataSetKeeping keeping, bool fillRemarks) {
        PduListNode** tail = &pdus;
        double frame = 0;
        for (int i = 0; fillRemarks && i < kFillingPdus + 2; ++i) {
            // The first two take the two sides; the rest are a third peer's.
            const Ipv4Address& to = i == 0 ? kAcceptor : i == 1 ? kRequestor : kStranger;
            PduListNode* node = NewPduNode(to, i == 1 ? kRequestorPort : kAcceptorPort, {{1, 3, Command(0x0030, 1)}},
                                           ++frame);
            *tail = node;
            tail = &node->next;
        }
        for (const HandPdu& row : rows) {
            PduListNode* node = NewPduNode(row.toAcceptor ? kAcceptor : kRequestor,
                                           row.toAcceptor ? kAcceptorPort : kRequestorPort, row.pdvs, ++frame);
            if (row.itemBeyond != 0) {
                PdvRecord* last = node->AsPData()->pdvs;
                while (last->next != nullptr) last = last->next;
                last->itemLength += row.itemBeyond;
            }
            *tail = node;
            tail = &node->next;
        }
        status = AssembleDimseMessages(pdus, &messages, &remarks, nullptr, {}, keeping);
    }
    ~Assembled() {
        DcmFreeMessageList(messages);
        FreePduList(&pdus);
    }
    Assembled(const Assembled&) = delete;
    Assembled& operator=(const Assembled&) = delete;

    PduListNode* pdus = nullptr;
    DimseMessage* messages = nullptr;
    DcmDiagText remarks;
    int status = -1;
};

TEST(CommandSetReload, ACommandSetReadAgainIsTheOneKept) {
    LoadVRSource();
    const std::vector<uint8_t> echo = Command(0x0030, 1);
    const std::vector<uint8_t> store = Command(0x0001, 7, "1.2.840.10008.5.1.4.1.1.2");
    const auto part = [&store](size_t from, size_t to) {
        return std::vector<uint8_t>(store.begin() + static_cast<std::ptrdiff_t>(from),
                                    store.begin() + static_cast<std::ptrdiff_t>(to));
    };
    // A command set a peer wrote in explicit VR: with no A-ASSOCIATE-AC its encoding is told from
    // its bytes, and the explicit data set after it sets the message's syntax to explicit VR, in
    // which a command set would be read as implicit VR.
    const std::vector<uint8_t> explicitCommand =
        Concat({ExplicitShortElement(0x0000, 0x0002, "UI", TextValue("1.2.840.10008.5.1.4.1.1.2")),
                ExplicitShortElement(0x0000, 0x0100, "US", U16Value(0x0001)), ExplicitShortElement(0x0000, 0x0110, "US", U16Value(9)),
                ExplicitShortElement(0x0000, 0x0800, "US", U16Value(0x0000))});
    const std::vector<uint8_t> explicitData = ExplicitShortElement(0x0010, 0x0010, "PN", TextValue("Doe^Jane"));

    struct Row {
        const char* name;
        std::vector<HandPdu> pdus;
        int messages;
        bool fillRemarks = false;
    };
    const std::vector<Row> rows = {
        {"one fragment each way", {{true, {{1, 3, echo}}}, {false, {{1, 3, Command(0x8030, 1)}}}}, 2},
        {"a command set in three fragments over two PDUs, the other peer's PDU between them",
         {{true, {{1, 1, part(0, 10)}, {1, 1, part(10, 41)}}},
          {false, {{1, 3, Command(0x8030, 1)}}},
          {true, {{1, 3, part(41, store.size())}}}},
         2},
        {"explicit VR command set whose encoding was told from its bytes",
         {{true, {{1, 3, explicitCommand}}}, {true, {{1, 2, explicitData}}}}, 1},
        {"the command's last fragment cut short", {{true, {{1, 3, part(0, 30)}}, 40}}, 1},
        {"a set whose reading depends on the room for remarks, with room", {{true, {{1, 3, HiddenImplicitItem()}}}}, 1},
        {"a set whose reading depends on the room for remarks, the text full",
         {{true, {{1, 3, HiddenImplicitItem()}}}}, 1, true},
    };
    std::string hidden[2];  // the set of the last two rows as read with room and without
    for (const Row& row : rows)
    for (const DataSetKeeping keeping : {DataSetKeeping::Release, DataSetKeeping::Shown}) {
        SCOPED_TRACE(row.name);
        SCOPED_TRACE(keeping == DataSetKeeping::Release ? "the batch's keeping" : "the windows' keeping");
        Assembled kept(row.pdus, DataSetKeeping::Keep, row.fillRemarks);
        Assembled released(row.pdus, keeping, row.fillRemarks);
        ASSERT_EQ(kept.status, 0);
        ASSERT_EQ(released.status, 0);
        EXPECT_EQ(released.remarks.str(), kept.remarks.str());
        int count = 0;
        const int skip = row.fillRemarks ? 2 : 0;  // the filling messages of the two sides
        DimseMessage* k = kept.messages;
        DimseMessage* r = released.messages;
        for (int i = 0; i < skip && k != nullptr && r != nullptr; ++i, k = k->next, r = r->next) {}
        if (row.name == rows[rows.size() - 2].name || row.name == rows.back().name)
            hidden[row.fillRemarks ? 1 : 0] = k != nullptr ? TreeText(k->commandSet) : std::string();
        for (; k != nullptr || r != nullptr; k = k->next, r = r->next, ++count) {
            ASSERT_TRUE(k != nullptr && r != nullptr) << "as many messages";
            ASSERT_NE(k->commandSet, nullptr);
            EXPECT_EQ(r->commandSet, nullptr) << "let go after assembly";
            EXPECT_TRUE(r->HasCommandSet());
            EXPECT_EQ(r->sopClassIndex, k->sopClassIndex);
            EXPECT_EQ(r->commandField, CommandFieldOf(k->commandSet));
            EXPECT_EQ(r->transferSyntaxIndex, k->transferSyntaxIndex);
            {
                const DimseCommandSetReload reload(*r);
                EXPECT_EQ(TreeText(r->commandSet), TreeText(k->commandSet));
            }
            EXPECT_EQ(r->commandSet, nullptr) << "freed when the reload ends";
            {
                // The data set's reload holds the command set for as long.
                const DimseDataSetReload both(*r);
                EXPECT_EQ(TreeText(r->commandSet), TreeText(k->commandSet));
                EXPECT_EQ(TreeText(r->dataSet), TreeText(k->dataSet));
            }
            EXPECT_EQ(r->commandSet, nullptr);
            {
                // Kept once read again (a tree's rows point into it): held for good, and no
                // longer read from the fragments, so an edit that empties it stays empty.
                DimseCommandSetReload reload(*r);
                reload.Keep();
            }
            EXPECT_EQ(TreeText(r->commandSet), TreeText(k->commandSet));
            EXPECT_TRUE(r->releasedCommandSet.empty());
        }
        EXPECT_EQ(count, row.messages);
    }
    EXPECT_NE(hidden[0], hidden[1]) << "the item is read in implicit VR only while its remark fits";
}

}  // namespace
