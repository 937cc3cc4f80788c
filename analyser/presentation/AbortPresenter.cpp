/*
 * Renders one A-ABORT PDU as tree items, report lines, a DVT script block and MergeDPM listings.
 * The tree, the report and the PDU listing take their source text from GetAbortSourceReasonText,
 * while the DVT script writes the plain code numbers. Nothing is kept between calls, so the
 * writers can run in any order.
 */
#include "analyser/presentation/AbortPresenter.h"

namespace {

constexpr const char* kName = "A-ABORT";

}  // namespace

CAbortPresenter::CAbortPresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor)
    : CPresenter(presentation, record, sentByRequestor) {}

CAbortPresenter::~CAbortPresenter() = default;

void CAbortPresenter::GetAbortSourceReasonText(std::string& source, std::string& reason, int32_t form) const {
    // The record's four bytes follow the PDU length: two reserved ones, then source, then reason.
    const uint32_t src = Record().bytes[2];
    const uint32_t why = Record().bytes[3];
    const bool merge = form == 2;
    source = FormatText("%d", static_cast<int32_t>(src));
    reason = FormatText("%d", static_cast<int32_t>(why));
    // A source other than 0 or 2 keeps its bare number in either form.
    if (src == 0) {
        if (merge) {
            // The MergeDPM form replaces the number, because WriteMergeDpmPduInfo prints the code
            // itself before the text. The other form appends to it: source 0 becomes "0(DICOM UL
            // service-user (initiated abort))".
            source = "(DICOM Service User initiated abort)";
        } else {
            source += "(DICOM UL service-user (initiated abort))";
        }
    } else if (src == 2) {
        if (merge) {
            source = "(DICOM Service Provider initiated abort)";
        } else {
            source += "(DICOM UL service-provider (initiated abort))";
        }
        // Indexed by the reason code and consulted for source 2 only. Source 2 with reason 1 gives
        // "1(unrecognized-PDU)"; reason 3 has no text and reason 9 lies past the table, so both
        // stay plain numbers. The bound in the test below must match the number of entries.
        static const char* const kReasons[] = {"(reason-not-specified)", "(unrecognized-PDU)", "(unexpected-PDU)",
                                               nullptr, "(unrecognized-PDU parameter)", "(unexpected-PDU parameter)",
                                               "(invalid-PDU-parameter value)"};
        if (why < 7 && kReasons[why] != nullptr) reason += kReasons[why];
    }
}

void CAbortPresenter::BuildTree() {
    const FixedPduRecord& r = Record();
    if (InsertPduRootItem(kName) == nullptr) return;
    // Handed to each CollectFieldRemark call and put on the parent item at the end, so
    // AppendItemError has to stay behind the last field.
    std::string total;
    InsertPduTypeItem(r.pduType, CollectFieldRemark(r.diagnostics, "ItemType", total));
    InsertReservedItem(currentParent_, &r.reserved1, 1, CollectFieldRemark(r.diagnostics, "Reserved1", total));
    InsertPduLengthItem(r.length, CollectFieldRemark(r.diagnostics, "Length", total));
    InsertReservedItem(currentParent_, &r.bytes[0], 1, CollectFieldRemark(r.diagnostics, "Reserved2", total));
    InsertReservedItem(currentParent_, &r.bytes[1], 1, CollectFieldRemark(r.diagnostics, "Reserved3", total));
    std::string source;
    std::string reason;
    GetAbortSourceReasonText(source, reason, 0);
    InsertFieldItem(currentParent_, "Source", source, CollectFieldRemark(r.diagnostics, "Source", total));
    InsertFieldItem(currentParent_, "Reason", reason, CollectFieldRemark(r.diagnostics, "Reason", total));
    presentation_.activeTree->AppendItemError(currentParent_, total);
}

void CAbortPresenter::WriteReport() {
    std::string source;
    std::string reason;
    GetAbortSourceReasonText(source, reason, 0);
    WriteReportLine(FormatReportHead(kName, sentByRequestor_ != 0));
    WriteReportLine("\tSource:\t" + source + "\r\n");
    WriteReportLine("\tReason:\t" + reason + "\r\n");
}

void CAbortPresenter::WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) {
    const FixedPduRecord& r = Record();
    sendFile.WriteString("SEND ABORT-RQ(\r\n");
    receiveFile.WriteString("RECEIVE ABORT-RQ(\r\n");
    // Both scripts share this body and differ only in the SEND or RECEIVE head; its last line
    // closes the parenthesis opened there.
    const std::string body = FormatText("\tSOURCE %u\r\n\tREASON %u\r\n)\r\n\r\n", static_cast<uint32_t>(r.bytes[2]),
                                        static_cast<uint32_t>(r.bytes[3]));
    sendFile.WriteString(body);
    receiveFile.WriteString(body);
}

void CAbortPresenter::WriteMergeDpmPduInfo(CStdioFile& file) {
    const FixedPduRecord& r = Record();
    std::string source;
    std::string reason;
    GetAbortSourceReasonText(source, reason, 2);
    file.WriteString(FormatMergeDpmHeader(kName));
    // The first column is the byte position in the PDU, counted from 1. Type, reserved byte and
    // length fill 1 to 6, so bytes[0] is position 7 and the source in bytes[2] is position 9.
    file.WriteString(FormatText("\t%u\tPDU type\t%xH\r\n", 1u, static_cast<uint32_t>(r.pduType)));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", 2u));
    file.WriteString(FormatText("\t%u-%u\tPDU length\t%u\r\n", 3u, 6u, r.length));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", 7u));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", 8u));
    file.WriteString(FormatText("\t%u\tSource\t%u %s\r\n", 9u, static_cast<uint32_t>(r.bytes[2]), source.c_str()));
    file.WriteString(FormatText("\t%u\tReason/Diag.\t0 (not tested)\r\n", 10u));
}

void CAbortPresenter::WriteMergeDpmMessageInfo(CStdioFile& file) {
    file.WriteString(FormatMergeDpmHeader(kName));
    file.WriteString("ACSE Service element info: see ACSE PDU\r\n");
}
