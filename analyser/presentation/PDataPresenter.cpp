/*
 * Presents one P-DATA-TF PDU as a tree, a single row, a report line or a listing with byte
 * positions. The tree and the listing each walk the record's linked list of PDVs in order. In the
 * tree, remarks travel upwards: those of a PDV's fields are gathered on its row, then on the
 * container row, and finally on the row of the PDU.
 */
#include "analyser/presentation/PDataPresenter.h"

namespace {

constexpr const char* kName = "P-DATA-TF";

// Serves both the message header row and the PDV's summary, so the two agree, for example "Command
// Set,Last Fragment".
std::string KindText(const PdvRecord& pdv) {
    std::string text = pdv.IsCommand() ? "Command Set" : "Data Set";
    text += pdv.IsLast() ? ",Last Fragment" : ",No Last Fragment";
    return text;
}

}  // namespace

CPDataTFPresenter::CPDataTFPresenter(PresentationState& presentation, const PDataPduRecord* record, int32_t sentByRequestor)
    : CPresenter(presentation, record, sentByRequestor) {}

CPDataTFPresenter::~CPDataTFPresenter() = default;

void CPDataTFPresenter::BuildTree() {
    const PDataPduRecord& r = Record();
    if (InsertPduRootItem(kName) == nullptr) return;
    // Shared by the CollectFieldRemark calls for the header fields and extended with the PDV
    // remarks, so the PDU's row can report them together.
    std::string total;
    InsertPduTypeItem(r.pduType, CollectFieldRemark(r.diagnostics, "ItemType", total));
    InsertReservedItem(currentParent_, &r.reserved1, 1, CollectFieldRemark(r.diagnostics, "Reserved1", total));
    InsertPduLengthItem(r.length, CollectFieldRemark(r.diagnostics, "PDULength", total));
    total += BuildPdvTree();
    presentation_.activeTree->AppendItemError(currentParent_, total);
}

void CPDataTFPresenter::BuildRow() { (void)InsertPduRootItem(kName); }

std::string CPDataTFPresenter::BuildPdvTree() {
    const PDataPduRecord& r = Record();
    ElementTreeModel* tree = presentation_.activeTree;
    // Without PDVs no container row is added, and the empty result leaves the caller's remarks
    // unchanged.
    if (r.pdvs == nullptr || tree == nullptr) return {};
    // Inserted with a blank label because the number of PDVs is known only after the loop, which
    // is when the label is set.
    ElementTreeHandle container = InsertFieldItem(currentParent_, "", "", "");
    std::string total;
    int32_t count = 0;
    for (const PdvRecord* pdv = r.pdvs; pdv != nullptr; pdv = pdv->next) {
        ++count;
        ElementTreeHandle node = InsertFieldItem(
            container, FormatText("Presentation Data Value %d", static_cast<int32_t>(pdv->contextId)), "", "");
        // Starts empty for each PDV, so a row shows its own remarks only, while total carries them
        // all to the container and the caller.
        std::string remarks;
        InsertFieldItem(node, "Item Length", FormatDecHex(pdv->itemLength),
                        CollectFieldRemark(pdv->diagnostics, "ItemLength", remarks));
        InsertFieldItem(node, "Presentation Context ID", FormatDecHex(pdv->contextId),
                        CollectFieldRemark(pdv->diagnostics, "PresentationContextID", remarks));
        const std::string kind = KindText(*pdv);
        InsertFieldItem(node, "Message Header", FormatText("%u (", static_cast<uint32_t>(pdv->messageHeader)) + kind + ")",
                        CollectFieldRemark(pdv->diagnostics, "MsgHeader", remarks));
        const std::string dataRemark = CollectFieldRemark(pdv->diagnostics, "CommandDataSet", remarks);
        std::string summary;
        const bool hasValue = pdv->HasValue();
        // The item length counts the context ID and the message header, one byte each, so a length
        // of 2 is a PDV without a value and shows "0 bytes". A missing value with another length,
        // such as 10, gives the "Error" row.
        if (pdv->itemLength == 2 || hasValue) {
            const uint32_t shown = hasValue ? pdv->valueLength : 0;
            // The row reads the value from the PDV when it is shown.
            ElementTreeHandle valueRow = tree->InsertItem(node, "Command Data Set", "", sentByRequestor_, "");
            tree->SetItemPdvValue(valueRow, hasValue ? pdv : nullptr, static_cast<int32_t>(shown), dataRemark);
            summary = FormatText("%u bytes ", shown) + kind;
        } else {
            InsertFieldItem(node, "Command Data Set", "Error", dataRemark);
            summary = kind;
        }
        tree->AppendItemError(node, remarks);
        total += remarks;
        tree->SetItemContent(node, summary);
    }
    tree->SetItemLabel(container, FormatText("Presentation Data Value Items(Total:%d)", count));
    tree->AppendItemError(container, total);
    return total;
}

void CPDataTFPresenter::WriteReport() { WriteReportLine(FormatReportHead(kName, sentByRequestor_ != 0)); }

void CPDataTFPresenter::WriteMergeDpmPduInfo(CStdioFile& file) {
    const PDataPduRecord& r = Record();
    file.WriteString(FormatMergeDpmHeader(kName));
    file.WriteString(FormatText("\t%u\tPDU type\t%xH\r\n", 1u, static_cast<uint32_t>(r.pduType)));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", 2u));
    file.WriteString(FormatText("\t%u-%u\tPDU length\t%u\r\n", 3u, 6u, r.length));
    file.WriteString("\r\n");
    // Counts the bytes before the current item, starting after the 6-byte PDU header, while
    // printed positions start at 1. An item length of 10 puts the length field at 7-10, the
    // context ID at 11, the header at 12 and the data at 13-20; p then becomes 20 and the next
    // item starts at 21.
    uint32_t p = 6;
    for (const PdvRecord* pdv = r.pdvs; pdv != nullptr; pdv = pdv->next) {
        const uint32_t l = pdv->itemLength;
        file.WriteString(pdv->IsCommand() ? "\t\tCommand PDV (type 1)\r\n" : "\t\tData PDV (type 0)\r\n");
        file.WriteString("\r\n");
        file.WriteString(FormatText("\t%u-%u\tItem length\t%u\r\n", p + 1, p + 4, l));
        file.WriteString(FormatText("\t%u\tPresentation context ID\t%u\r\n", p + 5, static_cast<uint32_t>(pdv->contextId)));
        file.WriteString(FormatText("\t%u\tMessage control header\t%xH\r\n", p + 6, static_cast<uint32_t>(pdv->messageHeader)));
        file.WriteString(FormatText("\t%u-%u\tData:", p + 7, p + 4 + l));
        // Must stay alive until the dump is written, since the returned pointer may refer to this
        // buffer.
        std::vector<uint8_t> joined;
        const uint8_t* bytes = pdv->ValueBytes(joined, kMergeDpmHexDumpLimit);
        WriteMergeDpmHexDump(file, bytes, bytes != nullptr ? pdv->valueLength : 0, p + 6);
        p += 4 + l;
    }
}

// Writes fixed text that does not depend on the record.
void CPDataTFPresenter::WriteMergeDpmMessageInfo(CStdioFile& file) {
    file.WriteString(FormatMergeDpmHeader(kName));
    file.WriteString("ACSE Service element info: see ACSE PDU\r\n");
}
