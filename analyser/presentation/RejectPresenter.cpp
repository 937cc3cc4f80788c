/*
 * Presents an association rejection as a tree, a text report, a DVT script and two merge listings.
 * All but the last draw on the same record, whose four bytes after the length are reserved,
 * result, source and reason. Two helpers turn those codes into texts: form 2 gives the wording of
 * the merge listing, while the tree and the report pass 0. The DVT script writes the bare numbers
 * instead.
 */
#include "analyser/presentation/RejectPresenter.h"

namespace {

constexpr const char* kName = "A-ASSOCIATE-RJ";
constexpr const char* kAcseInfo = "ACSE Service element info: see ACSE PDU\r\n";

}  // namespace

CAssociateRJPresenter::CAssociateRJPresenter(PresentationState& presentation, const FixedPduRecord* record, int32_t sentByRequestor)
    : CPresenter(presentation, record, sentByRequestor) {}

CAssociateRJPresenter::~CAssociateRJPresenter() = default;

// The number comes first, so an unknown code stays visible: result 3 gives "3" in form 0 and
// "3(incorrect result value)" in form 2.
std::string GetRejectResultText(uint32_t result, int32_t form) {
    std::string text = FormatText("%d", static_cast<int32_t>(result));
    const bool merge = form == 2;
    if (result == 1) {
        text += merge ? "(rejected permanent)" : "(rejected-permanent)";
    } else if (result == 2) {
        text += merge ? "(rejected transient)" : "(rejected-transient)";
    } else if (merge) {
        text += "(incorrect result value)";
    }
    return text;
}

// A reason has a meaning only within its source, so both are worked out together. Reason 2 is an
// unsupported application context name under source 1, an unsupported protocol version under
// source 2 and an exceeded local limit under source 3. Both strings are overwritten, so what they
// held before is lost.
void CAssociateRJPresenter::GetRejectSourceReasonText(std::string& source, std::string& reason, int32_t form) const {
    const uint32_t src = Record().bytes[2];
    const uint32_t why = Record().bytes[3];
    const bool merge = form == 2;
    source = FormatText("%d", static_cast<int32_t>(src));
    reason = FormatText("%d", static_cast<int32_t>(why));
    // In form 0 a code without a text stays a bare number; each fallback text below is for form 2
    // only. Source 1 with reason 7 in form 0 gives "1(DICOM UL service-user)" and
    // "7(called-AE-title-not-recognized)".
    switch (src) {
    case 1:
        source += merge ? "(DICOM UL service user)" : "(DICOM UL service-user)";
        if (why == 1) {
            reason += merge ? " (No reason given)" : "(no-reason-given)";
        } else if (why == 2) {
            reason += merge ? " (Application context name not supported)" : "(application-context-name-not-supported)";
        } else if (why == 3) {
            reason += merge ? " (Calling AE title not recognized)" : "(calling-AE-title-not-recognized)";
        } else if (why == 7) {
            reason += merge ? " (Called AE title not recognized)" : "(called-AE-title-not-recognized)";
        } else if (merge) {
            // Reason 7 was matched above, so the reserved ones here are 4 to 6 and 8 to 10; 0 and
            // anything from 11 up are incorrect.
            reason += (why >= 4 && why <= 10) ? " (Reserved)" : " (Incorrect reason/diag. value)";
        }
        break;
    case 2:
        source += merge ? "(DICOM service provider ACSE-related function)"
                        : "(DICOM UL service-provider (ACSE related function))";
        if (why == 1) {
            reason += merge ? " (No reason given)" : "(no-reason-given)";
        } else if (why == 2) {
            reason += merge ? " (Protocol version not supported)" : "(protocol-version-not-supported)";
        } else if (merge) {
            reason += " (Incorrect reason/diag. value)";
        }
        break;
    case 3:
        source += merge ? "(DICOM service provider Presentation-related function)"
                        : "(DICOM UL service-provider (Presentation related function))";
        if (why == 1) {
            reason += merge ? " (Temporary congestion)" : "(temporary-congestion)";
        } else if (why == 2) {
            reason += merge ? " (Local limit exceeded)" : "(local-limit-exceeded)";
        } else if (merge) {
            // With 1 and 2 matched above, this calls 0 and 3 to 7 reserved, and 8 and up
            // incorrect.
            reason += why <= 7 ? " (Reserved)" : " (Incorrect reason/diag. value)";
        }
        break;
    default:
        // Without a known source the reason cannot be read either, so source 5 with reason 1 gives
        // "5" and "1" in form 0.
        if (merge) {
            source += "(incorrect source value)";
            reason += " (No reason/diag. interpretation possible)";
        }
        break;
    }
}

void CAssociateRJPresenter::BuildTree() {
    const FixedPduRecord& r = Record();
    // Without a root item there is nothing to hang the fields under, so the rest is skipped.
    if (InsertPduRootItem(kName) == nullptr) return;
    std::string total;
    // The fields go in by their order in the PDU, each with the remark filed under its field name;
    // the same `total` passes through every call.
    InsertPduTypeItem(r.pduType, CollectFieldRemark(r.diagnostics, "ItemType", total));
    InsertReservedItem(currentParent_, &r.reserved1, 1, CollectFieldRemark(r.diagnostics, "Reserved1", total));
    InsertPduLengthItem(r.length, CollectFieldRemark(r.diagnostics, "Length", total));
    InsertReservedItem(currentParent_, &r.bytes[0], 1, CollectFieldRemark(r.diagnostics, "Reserved2", total));
    std::string source;
    std::string reason;
    GetRejectSourceReasonText(source, reason, 0);
    InsertFieldItem(currentParent_, "Result", GetRejectResultText(r.bytes[1], 0),
                    CollectFieldRemark(r.diagnostics, "Result", total));
    InsertFieldItem(currentParent_, "Source", source, CollectFieldRemark(r.diagnostics, "Source", total));
    InsertFieldItem(currentParent_, "Reason", reason, CollectFieldRemark(r.diagnostics, "Reason", total));
    // This comes after the last field, when `total` has been through all of them. The context's
    // tree must be set by then.
    presentation_.activeTree->AppendItemError(currentParent_, total);
}

void CAssociateRJPresenter::WriteReport() {
    std::string source;
    std::string reason;
    GetRejectSourceReasonText(source, reason, 0);
    WriteReportLine(FormatReportHead(kName, false));
    WriteReportLine("\tResult:\t" + GetRejectResultText(Record().bytes[1], 0) + "\r\n");
    WriteReportLine("\tSource:\t" + source + "\r\n");
    WriteReportLine("\tReason:\t" + reason + "\r\n");
}

// Both files get the same body and differ only in the opening line, so the exchange can be
// scripted from either side.
void CAssociateRJPresenter::WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) {
    const FixedPduRecord& r = Record();
    sendFile.WriteString("SEND ASSOCIATE-RJ(\r\n");
    receiveFile.WriteString("RECEIVE ASSOCIATE-RJ(\r\n");
    const std::string body = FormatText("\tRESULT %u\r\n\tSOURCE %u\r\n\tREASON %u\r\n)\r\n\r\n",
                                        static_cast<uint32_t>(r.bytes[1]), static_cast<uint32_t>(r.bytes[2]),
                                        static_cast<uint32_t>(r.bytes[3]));
    sendFile.WriteString(body);
    receiveFile.WriteString(body);
}

void CAssociateRJPresenter::WriteMergeDpmPduInfo(CStdioFile& file) {
    const FixedPduRecord& r = Record();
    std::string source;
    std::string reason;
    GetRejectSourceReasonText(source, reason, 2);
    file.WriteString(FormatMergeDpmHeader(kName));
    // The left column counts PDU bytes from 1. Type, reserved byte and length take 1 to 6, so
    // index 0 of the record's bytes is PDU byte 7 and the result at index 1 is byte 8.
    file.WriteString(FormatText("\t%u\tPDU type\t%xH\r\n", 1u, static_cast<uint32_t>(r.pduType)));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", 2u));
    file.WriteString(FormatText("\t%u-%u\tPDU length\t%u\r\n", 3u, 6u, r.length));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", 7u));
    file.WriteString(FormatText("\t%u\tResult\t%s\r\n", 8u, GetRejectResultText(r.bytes[1], 2).c_str()));
    file.WriteString(FormatText("\t%u\tSource\t%s\r\n", 9u, source.c_str()));
    file.WriteString(FormatText("\t%u\tReason/Diag.\t%s\r\n", 10u, reason.c_str()));
}

// A rejection carries no DIMSE message, so the message listing gets the header and a line pointing
// to the PDU listing.
void CAssociateRJPresenter::WriteMergeDpmMessageInfo(CStdioFile& file) {
    file.WriteString(FormatMergeDpmHeader(kName));
    file.WriteString(kAcseInfo);
}
