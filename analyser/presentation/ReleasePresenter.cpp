#include "analyser/presentation/ReleasePresenter.h"

CReleasePresenter::CReleasePresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor, const char* name)
    : CPresenter(presentation, record, sentByRequestor), name_(name) {}

CReleaseRQPresenter::CReleaseRQPresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor)
    : CReleasePresenter(presentation, record, sentByRequestor, "A-RELEASE-RQ") {}
CReleaseRQPresenter::~CReleaseRQPresenter() = default;

CReleaseRPPresenter::CReleaseRPPresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor)
    : CReleasePresenter(presentation, record, sentByRequestor, "A-RELEASE-RP") {}
CReleaseRPPresenter::~CReleaseRPPresenter() = default;

void CReleasePresenter::BuildTree() {
    const FixedPduRecord& r = Record();
    if (InsertPduRootItem(name_) == nullptr) return;
    ElementTreeModel* tree = presentation_.activeTree;
    std::string total;
    InsertPduTypeItem(r.pduType, CollectFieldRemark(r.diagnostics, "ItemType", total));
    InsertReservedItem(currentParent_, &r.reserved1, 1, CollectFieldRemark(r.diagnostics, "Reserved1", total));
    InsertPduLengthItem(r.length, CollectFieldRemark(r.diagnostics, "Length", total));
    // The record keeps bytes 7 to 10 as one number: the item keeps them in wire order itself.
    const uint8_t wire[4] = {static_cast<uint8_t>(r.reserved2 >> 24), static_cast<uint8_t>(r.reserved2 >> 16),
                             static_cast<uint8_t>(r.reserved2 >> 8), static_cast<uint8_t>(r.reserved2)};
    ElementTreeHandle reserved = InsertFieldItem(currentParent_, "Reserved", "", "");
    tree->SetItemOwnedBytes(reserved, wire, 4, CollectFieldRemark(r.diagnostics, "Reserved2", total));
    tree->AppendItemError(currentParent_, total);
}

void CReleasePresenter::WriteReport() { WriteReportLine(FormatReportHead(name_, sentByRequestor_ != 0)); }

void CReleasePresenter::WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) {
    const std::string script = std::string(name_ + 2);  // "RELEASE-RQ" / "RELEASE-RP"
    sendFile.WriteString("SEND " + script + "\r\n\r\n");
    receiveFile.WriteString("RECEIVE " + script + "\r\n\r\n");
}

void CReleasePresenter::WriteMergeDpmPduInfo(CStdioFile& file) {
    const FixedPduRecord& r = Record();
    file.WriteString(FormatMergeDpmHeader(name_));
    file.WriteString(FormatText("\t%u\tPDU type\t%xH\r\n", 1u, static_cast<uint32_t>(r.pduType)));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", 2u));
    file.WriteString(FormatText("\t%u-%u\tPDU length\t%u\r\n", 3u, 6u, r.length));
    file.WriteString(FormatText("\t%u-%u\tReserved\t00 00 00 00 (not tested)\r\n", 7u, 10u));
}

void CReleasePresenter::WriteMergeDpmMessageInfo(CStdioFile& file) {
    file.WriteString(FormatMergeDpmHeader(name_));
    file.WriteString("ACSE Service element info: see ACSE PDU\r\n");
}
