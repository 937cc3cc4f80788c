/*
 * Checks how a P-DATA-TF PDU is shown as a tree, as a report line and as a merge listing with byte
 * positions. AddPdv builds the PDU's list of presentation data values with a predictable letter
 * pattern, and the tests set the PDU length by hand to match. A CPDataTFPresenter then reads that
 * record and writes to the fixture's tree and report or to a memory file. Diagnostics attached to
 * the PDU or to one PDV are followed from the row they belong to up to the root.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "analyser/presentation/PDataPresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"

namespace {

using presenter_test::ChildRows;
using presenter_test::Row;

// Appends a PDV whose value holds valueLength bytes (item length = value + 2 unless given).
PdvRecord* AddPdv(PDataPduRecord& pdu, uint8_t contextId, uint8_t header, uint32_t valueLength,
                  int64_t itemLength = -1) {
    auto* pdv = new PdvRecord;
    pdv->contextId = contextId;
    pdv->messageHeader = header;
    // The two added bytes are the context ID and the message header, which the item length covers.
    // Passing itemLength lets a test make an item that claims more than it holds.
    pdv->itemLength = itemLength < 0 ? valueLength + 2 : static_cast<uint32_t>(itemLength);
    pdv->valueLength = valueLength;
    if (valueLength > 0) {
        pdv->value = std::make_unique<uint8_t[]>(valueLength);
        // The pattern restarts after z, so the byte at index 96 is 's' (96 - 3 * 26 = 18), which
        // lets a test recognise a place in the dump.
        for (uint32_t i = 0; i < valueLength; ++i) pdv->value[i] = static_cast<uint8_t>('a' + i % 26);
    }
    AppendRecord(pdu.pdvs, pdv);
    // The PDV is already linked when it is returned, so diagnostics added through the pointer show
    // up in the PDU.
    return pdv;
}

class PDataTest : public presenter_test::PresenterTest {};

TEST_F(PDataTest, TreeOfPdvs) {
    PDataPduRecord pdu;
    // Each pair is a 4-byte length field plus the item length it announces: 10 + 6 + 14 = 30,
    // shown below as 1EH.
    pdu.length = 4 + 6 + 4 + 2 + 4 + 10;
    AddPdv(pdu, 3, 3, 4);                                   // command, last
    AddPdv(pdu, 3, 2, 0);                                   // item length 2: header only
    PdvRecord* broken = AddPdv(pdu, 5, 0, 0, 10);           // claims 8 value bytes, holds none
    broken->diagnostics.Add("CommandDataSet", "8 bytes missing\r\n");
    pdu.diagnostics.Add("PDULength", "longer than read\r\n");

    CPDataTFPresenter p(presentation_, &pdu, 1);
    p.SetShowTimes(0);
    p.BuildTree();
    const ElementTreeNode* root = TopItem();
    EXPECT_EQ(root->Record()->label, "P-DATA-TF");
    // The root collects the errors of the whole PDU, its own first and those of the PDVs after
    // them.
    EXPECT_EQ(root->Record()->error, "longer than read;8 bytes missing;");
    ASSERT_EQ(root->ChildCount(), 4u);
    EXPECT_EQ(ChildRows(root)[0], (Row{"PDU Type", "4(4H)", ""}));
    // The star marks the row of the field that has the error; the container and PDV rows above a
    // faulty field repeat the text without it.
    EXPECT_EQ(ChildRows(root)[2], (Row{"PDU Length", "30(1EH)", "* longer than read;"}));

    const ElementTreeNode* container = root->Child(3);
    EXPECT_EQ(presenter_test::RowOf(container), (Row{"Presentation Data Value Items(Total:3)", "", "8 bytes missing;"}));
    // Bit 0 of the header selects command or data, and bit 1 marks the last fragment: 3 is command
    // and last, 2 is data and last, 0 is neither. The broken PDV shows no byte count, unlike the
    // one that is properly empty.
    EXPECT_EQ(ChildRows(container), (std::vector<Row>{
                                        {"Presentation Data Value 3", "4 bytes Command Set,Last Fragment", ""},
                                        {"Presentation Data Value 3", "0 bytes Data Set,Last Fragment", ""},
                                        {"Presentation Data Value 5", "Data Set,No Last Fragment", "8 bytes missing;"},
                                    }));
    EXPECT_EQ(ChildRows(container->Child(0)), (std::vector<Row>{
                                                  {"Item Length", "6(6H)", ""},
                                                  {"Presentation Context ID", "3(3H)", ""},
                                                  {"Message Header", "3 (Command Set,Last Fragment)", ""},
                                                  {"Command Data Set", "", ""},
                                              }));
    const ElementTreeItem* data = container->Child(0)->Child(3)->Record();
    EXPECT_EQ(data->hexDisplay, 1);
    EXPECT_EQ(data->valueLength, 4);
    // The row reads the value from its PDV when shown.
    EXPECT_EQ(data->pduRange, 2);
    // The row points at the PDV record, here the head of the list, and not at the bytes. The PDU
    // therefore has to outlive the use of the row.
    EXPECT_EQ(data->value, pdu.pdvs);
    EXPECT_EQ(presenter_test::RowOf(container->Child(1)->Child(2)), (Row{"Message Header", "2 (Data Set,Last Fragment)", ""}));
    // A PDV with only its header still gets a data row, with length 0 and no error.
    EXPECT_EQ(container->Child(1)->Child(3)->Record()->valueLength, 0);
    EXPECT_EQ(presenter_test::RowOf(container->Child(2)->Child(3)), (Row{"Command Data Set", "Error", "* 8 bytes missing;"}));
}

TEST_F(PDataTest, WithoutPdvsNoContainer) {
    PDataPduRecord pdu;
    // The last argument gives the direction: 0 turns the arrows of the report line to <<, where 1
    // gives >>.
    CPDataTFPresenter p(presentation_, &pdu, 0);
    p.SetShowTimes(0);
    p.BuildTree();
    // Without PDVs only the three rows of the PDU header remain, and no container with a total of
    // 0 is added.
    EXPECT_EQ(TopItem()->ChildCount(), 3u);
    p.WriteReport();
    EXPECT_EQ(report_.Text(), "10.0.0.1:4000 << P-DATA-TF << 10.0.0.2:104\r\n");
}

TEST_F(PDataTest, MergeDpmPositionsContinueAcrossPdvs) {
    PDataPduRecord pdu;
    // The item lengths 100 and 50 leave out their own 4-byte length fields, which add the 8.
    pdu.length = 150 + 8;
    AddPdv(pdu, 1, 1, 98);  // item length 100
    AddPdv(pdu, 3, 2, 48);  // item length 50
    CPDataTFPresenter p(presentation_, &pdu, 1);
    p.SetTimes(1, 2, 1, 2);
    CMemoryTextFile out;
    p.WriteMergeDpmPduInfo(out);
    const std::string& t = out.Text();
    // Positions count from 1 in decimal, but dump labels count from 0 in hex: data at position 13
    // is labelled 000c. The 98 bytes end at 13 + 98 - 1 = 110.
    const std::string head =
        "[1.000002] P-DATA-TF ====\r\n"
        "\t1\tPDU type\t4H\r\n"
        "\t2\tReserved\t00 (not tested)\r\n"
        "\t3-6\tPDU length\t158\r\n"
        "\r\n"
        "\t\tCommand PDV (type 1)\r\n"
        "\r\n"
        "\t7-10\tItem length\t100\r\n"
        "\t11\tPresentation context ID\t1\r\n"
        "\t12\tMessage control header\t1H\r\n"
        "\t13-110\tData:\r\n"
        "000c: 61 62 ";
    EXPECT_EQ(t.substr(0, head.size()), head);
    // The second PDV carries on at 111, right after the first one's data. Its 48 bytes start at
    // 117, labelled 0074 (116), and end at 164, which is the 6 header bytes plus the PDU length
    // 158.
    const std::string second =
        "\t\tData PDV (type 0)\r\n"
        "\r\n"
        "\t111-114\tItem length\t50\r\n"
        "\t115\tPresentation context ID\t3\r\n"
        "\t116\tMessage control header\t2H\r\n"
        "\t117-164\tData:\r\n"
        "0074: 61 62 ";
    EXPECT_NE(t.find(second), std::string::npos) << t;
    // 98 bytes: six full rows and two bytes; the dump ends with its characters and an empty line.
    EXPECT_NE(t.find("006c: 73 74 \r\n       s  t \r\n\r\n\t\tData PDV"), std::string::npos) << t;
}

TEST_F(PDataTest, MergeDpmHeaderOnlyPdvAndMessageInfo) {
    PDataPduRecord pdu;
    pdu.length = 6;
    AddPdv(pdu, 1, 3, 0);
    CPDataTFPresenter p(presentation_, &pdu, 1);
    p.SetTimes(1, 2, 3, 4);
    CMemoryTextFile out;
    p.WriteMergeDpmPduInfo(out);
    // An empty value gives the range 13-12, whose end lies one before its start, and then a single
    // empty line in place of a dump.
    EXPECT_EQ(out.Text(),
              "[1.000002-3.000004] P-DATA-TF ====\r\n"
              "\t1\tPDU type\t4H\r\n"
              "\t2\tReserved\t00 (not tested)\r\n"
              "\t3-6\tPDU length\t6\r\n"
              "\r\n"
              "\t\tCommand PDV (type 1)\r\n"
              "\r\n"
              "\t7-10\tItem length\t2\r\n"
              "\t11\tPresentation context ID\t1\r\n"
              "\t12\tMessage control header\t3H\r\n"
              "\t13-12\tData:\r\n"
              "\r\n");
    out.Clear();
    p.WriteMergeDpmMessageInfo(out);
    EXPECT_EQ(out.Text(), "[1.000002-3.000004] P-DATA-TF ====\r\nACSE Service element info: see ACSE PDU\r\n");
    CMemoryTextFile send, receive;
    p.WriteDvtScript(send, receive);
    // Joining both files checks at once that a P-DATA PDU adds nothing to the send or the receive
    // script.
    EXPECT_EQ(send.Text() + receive.Text(), "");
}

}  // namespace
