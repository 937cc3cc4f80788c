/*
 * Writes the byte-position listing of association requests and accepts for MergeDPM, and supplies
 * an application context subtree and the wording for context results and negotiated roles. Both
 * listings start with WriteAssociateHead, which prints the fixed fields and returns the position
 * of the last byte it covered. The context loops carry that position from item to item and pass it
 * on to the user information writer. Positions count from 1 and are derived from the lengths
 * stored in the record, so each step has to advance by exactly the bytes it lists.
 */
#include "analyser/presentation/AssociatePresenter.h"

#include <cstring>

#include "analyser/presentation/UserInfoPresenter.h"

namespace {

constexpr const char* kAcseInfo = "ACSE Service element info: see ACSE PDU\r\n";

// The type is printed in hexadecimal to match the item headings: a value of 16 gives "10H".
void WriteItemType(CStdioFile& file, uint32_t position, uint32_t type) {
    file.WriteString(FormatText("\t%u\tItem type\t%xH\r\n", position, type));
}

void WriteReservedByte(CStdioFile& file, uint32_t position) {
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", position));
}

void WriteItemLength(CStdioFile& file, uint32_t position, uint32_t length) {
    // The length field is two bytes wide and position names the first of them, so 77 is printed as
    // "77-78".
    file.WriteString(FormatText("\t%u-%u\tItem length\t%u\r\n", position, position + 1, length));
}

// Lines 1 to 3 of the detail, common to both PDUs; returns P after the application context.
uint32_t WriteAssociateHead(CStdioFile& file, const AssociatePduRecord& r, const std::string& header) {
    file.WriteString(header);
    file.WriteString(FormatText("\t%u\tPDU type\t%xH\r\n", 1u, static_cast<uint32_t>(r.pduType)));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", 2u));
    file.WriteString(FormatText("\t%u-%u\tPDU length\t%u\r\n", 3u, 6u, r.length));
    file.WriteString(FormatText("\t%u-%u\tProtocol version\t%u\r\n", 7u, 8u, static_cast<uint32_t>(r.protocolVersion)));
    file.WriteString(FormatText("\t%u-%u\tReserved\t00 00 (not tested)\r\n", 9u, 10u));
    // The %s conversion needs a terminated string, which the std::string copy provides; the
    // temporary lasts until the whole WriteString statement has ended.
    file.WriteString(FormatText("\t%u-%u\tCalled AE Title\t\"%s\"\r\n", 11u, 26u,
                                std::string(TextToZero(r.calledAeTitle, sizeof(r.calledAeTitle))).c_str()));
    file.WriteString(FormatText("\t%u-%u\tCalling AE Title\t\"%s\"\r\n", 27u, 42u,
                                std::string(TextToZero(r.callingAeTitle, sizeof(r.callingAeTitle))).c_str()));
    file.WriteString(FormatText("\t%u-%u\tReserved\t00 00 ... (not tested)\r\n", 43u, 74u));
    file.WriteString("\r\n");
    // The fixed part ends at byte 74, the last of the reserved bytes above. Without an application
    // context item this is returned as it stands, and the next item is listed from 75.
    uint32_t p = 74;
    const ApplicationContextRecord& ac = r.applicationContext;
    if (ac.present != 0) {
        file.WriteString("\t\tApplication Context Item (10H)\r\n");
        file.WriteString("\r\n");
        WriteItemType(file, 75, ac.itemType);
        WriteReservedByte(file, 76);
        WriteItemLength(file, 77, ac.length);
        // The item has a four-byte header at 75 to 78, so a name of length 21 fills 79-99. The
        // function then returns 99 and the first presentation context starts at 100.
        file.WriteString(FormatText("\t%u-%u\tApplication Context Name\t%s\r\n", 79u, 78u + ac.length,
                                    std::string(TextToZero(ac.name, sizeof(ac.name))).c_str()));
        file.WriteString("\r\n");
        p = 78 + ac.length;
    }
    return p;
}

}  // namespace

// Record() casts the base's record_ back to AssociatePduRecord without a check, so the typed
// record parameter here is what keeps that cast valid.
CAssociateRQPresenter::CAssociateRQPresenter(PresentationState& presentation, const AssociatePduRecord* record, int32_t sentByRequestor)
    : CPresenter(presentation, record, sentByRequestor) {}
CAssociateRQPresenter::~CAssociateRQPresenter() = default;

CAssociateACPresenter::CAssociateACPresenter(PresentationState& presentation, const AssociatePduRecord* record, int32_t sentByRequestor)
    : CPresenter(presentation, record, sentByRequestor) {}
CAssociateACPresenter::~CAssociateACPresenter() = default;

void CAssociateRQPresenter::WriteMergeDpmPduInfo(CStdioFile& file) {
    const AssociatePduRecord& r = Record();
    uint32_t p = WriteAssociateHead(file, r, FormatMergeDpmHeader("A-ASSOCIATE-RQ"));
    // At the top of each pass p is the last byte already listed. With p = 99 the context item
    // starts at 100, its ID is at 104 and the abstract syntax sub-item starts at 108. A 17-byte
    // name then fills 112-128, leaving e at 128.
    for (const PresentationContextRecord* pc = r.presentationContexts; pc != nullptr; pc = pc->next) {
        file.WriteString("\t\tPresentation Context Item, RQ (20H)\r\n");
        file.WriteString("\r\n");
        WriteItemType(file, p + 1, pc->itemType);
        WriteReservedByte(file, p + 2);
        WriteItemLength(file, p + 3, pc->length);
        file.WriteString(FormatText("\t%u\tPresentation Context ID\t%u\r\n", p + 5, static_cast<uint32_t>(pc->contextId)));
        WriteReservedByte(file, p + 6);
        WriteReservedByte(file, p + 7);
        WriteReservedByte(file, p + 8);
        file.WriteString("\r\n");

        const AbstractSyntaxRecord& as = pc->abstractSyntax;
        file.WriteString("\t\tAbstract Syntax Sub-Item (30H)\r\n");
        file.WriteString("\r\n");
        WriteItemType(file, p + 9, as.itemType);
        WriteReservedByte(file, p + 10);
        WriteItemLength(file, p + 11, as.length);
        uint32_t e = p + 12 + as.length;
        file.WriteString(FormatText("\t%u-%u\tAbstract Syntax Name\t%s\r\n", p + 13, e,
                                    std::string(TextToZero(as.name, sizeof(as.name))).c_str()));
        file.WriteString("\r\n");

        for (const TransferSyntaxRecord* ts = pc->transferSyntaxes; ts != nullptr; ts = ts->next) {
            file.WriteString("\t\tTransfer Syntax Sub-Item (40H)\r\n");
            file.WriteString("\r\n");
            WriteItemType(file, e + 1, ts->itemType);
            WriteReservedByte(file, e + 2);
            WriteItemLength(file, e + 3, ts->length);
            // An empty name would give a range that ends before it starts, so its line is left
            // out. The four header bytes still count, and e advances by 4.
            if (ts->length != 0) {
                file.WriteString(FormatText("\t%u-%u\tTransfer Syntax Name\t%s\r\n", e + 5, e + 4 + ts->length,
                                            std::string(TextToZero(ts->name, sizeof(ts->name))).c_str()));
            }
            file.WriteString("\r\n");
            e += 4 + ts->length;
        }
        // The next context follows the last transfer syntax listed. The position comes from the
        // sub-item lengths; pc->length is printed but takes no part in the sum.
        p = e;
    }
    if (r.userInformation.present != 0) WriteUserInformationMergeDpm(file, r.userInformation, p, 1);
}

void CAssociateACPresenter::WriteMergeDpmPduInfo(CStdioFile& file) {
    const AssociatePduRecord& r = Record();
    uint32_t p = WriteAssociateHead(file, r, FormatMergeDpmHeader("A-ASSOCIATE-AC"));
    for (const PresentationContextAcceptRecord* pc = r.acceptedContexts; pc != nullptr; pc = pc->next) {
        file.WriteString("\t\tPresentation Context Item, AC (21H)\r\n");
        file.WriteString("\r\n");
        WriteItemType(file, p + 1, pc->itemType);
        WriteReservedByte(file, p + 2);
        WriteItemLength(file, p + 3, pc->length);
        file.WriteString(FormatText("\t%u\tPresentation Context ID\t%u\r\n", p + 5, static_cast<uint32_t>(pc->contextId)));
        WriteReservedByte(file, p + 6);
        file.WriteString(FormatText("\t%u\tResult/Reason\t%u (%s)\r\n", p + 7, static_cast<uint32_t>(pc->result),
                                    GetPresentationContextResultText(pc->result, 2).c_str()));
        WriteReservedByte(file, p + 8);
        file.WriteString("\r\n");
        // Without a transfer syntax the item ends after its fixed eight bytes. With p = 99 that
        // gives e = 107; a sub-item with an empty name gives 111, and one with a 17-byte name
        // gives 128.
        uint32_t e = p + 8;
        const TransferSyntaxRecord& ts = pc->transferSyntax;
        if (ts.present != 0) {
            file.WriteString("\t\tTransfer Syntax Sub-Item (40H)\r\n");
            file.WriteString("\r\n");
            WriteItemType(file, p + 9, ts.itemType);
            WriteReservedByte(file, p + 10);
            WriteItemLength(file, p + 11, ts.length);
            e = p + 12;
            if (ts.length != 0) {
                e = p + 12 + ts.length;
                file.WriteString(FormatText("\t%u-%u\tTransfer Syntax Name\t%s\r\n", p + 13, e,
                                            std::string(TextToZero(ts.name, sizeof(ts.name))).c_str()));
            }
            file.WriteString("\r\n");
        }
        p = e;
    }
    if (r.userInformation.present != 0) WriteUserInformationMergeDpm(file, r.userInformation, p, 0);
}

// The message view holds no field detail: it prints the header and one fixed line that refers the
// reader to the PDU view.
void CAssociateRQPresenter::WriteMergeDpmMessageInfo(CStdioFile& file) {
    file.WriteString(FormatMergeDpmHeader("A-ASSOCIATE-RQ"));
    file.WriteString(kAcseInfo);
}

void CAssociateACPresenter::WriteMergeDpmMessageInfo(CStdioFile& file) {
    file.WriteString(FormatMergeDpmHeader("A-ASSOCIATE-AC"));
    file.WriteString(kAcseInfo);
}

// Adds the application context under the current parent. The name goes through AppendUidName
// before any row is made, so the heading row and the name row show the same text. The remarks
// gathered field by field are put on the heading row and also returned, so that the caller can add
// them to the PDU's own total. If the row can't be inserted, the result is empty.
std::string CPresenter::BuildApplicationContextTree(const ApplicationContextRecord& item) {
    std::string name(TextToZero(item.name, sizeof(item.name)));
    AppendUidName(Dictionary(), name, 0);
    ElementTreeHandle node = InsertFieldItem(currentParent_, "Application Context", name, "");
    if (node == nullptr) return {};
    std::string total;
    InsertItemTypeItem(node, item.itemType, CollectFieldRemark(item.diagnostics, "ItemType", total));
    InsertReservedItem(node, &item.reserved1, 1, CollectFieldRemark(item.diagnostics, "Reserved1", total));
    InsertItemLengthItem(node, item.length, CollectFieldRemark(item.diagnostics, "Length", total));
    InsertFieldItem(node, "Application Context Name", name,
                    CollectFieldRemark(item.diagnostics, "ApplicationContextName", total));
    presentation_.activeTree->AppendItemError(node, total);
    return total;
}

// Form 2 has words for every value, so the brackets in the MergeDPM result line are never empty.
// With another form a value such as 5 yields no text, and the accept's tree row then starts
// directly with its bracketed names.
std::string GetPresentationContextResultText(uint32_t result, int32_t form) {
    if (form == 2) {
        switch (result) {
        case 0: return "acceptance";
        case 1: return "user rejection";
        case 2: return "no reason";
        case 3: return "abstract syntax not supported";
        case 4: return "transfer syntax not supported";
        default: return "incorrect result/reason value";
        }
    }
    switch (result) {
    case 0: return "acceptance";
    case 1: return "user-rejection";
    case 2: return "user-no-reason";
    case 3: return "abstract-syntax-not-supported (provider rejection)";
    case 4: return "transfer-syntaxes-not-supported (provider rejection)";
    default: return {};
    }
}

// The entries describe roles from the requestor's side, so the acceptor's wording swaps them: an
// entry with just the SCP role set reads as "SCU Role for acceptor". A null list gives an empty
// result.
std::string GetRoleSelectionText(const SCPSCURoleSelectRecord* roles, std::string_view sopClassUid,
                                 int32_t requestorSide) {
    const std::string wanted = Trimmed(TextToZero(sopClassUid));
    for (const SCPSCURoleSelectRecord* r = roles; r != nullptr; r = r->next) {
        // The strnlen bound keeps the read inside the uid array when the UID fills it without a
        // terminating zero.
        if (Trimmed(TextToZero(std::string_view(r->uid, strnlen(r->uid, sizeof(r->uid))))) != wanted) continue;
        const bool scu = r->scuRole != 0;
        const bool scp = r->scpRole != 0;
        if (scu && scp) {
            return requestorSide != 0 ? "   SCU & SCP Role (explicit negotiation by requestor)\r\n"
                                      : "   SCU & SCP Role for acceptor (SCP & SCU Role explicitly negotiatied by "
                                        "requestor)\r\n";
        }
        if (scp) {
            return requestorSide != 0 ? "   SCP Role (explicit negotiation by requestor)\r\n"
                                      : "   SCU Role for acceptor (SCP Role explicitly negotiatied by requestor)\r\n";
        }
        if (scu) {
            return requestorSide != 0 ? "   SCU Role (explicit negotiation by requestor)\r\n"
                                      : "   SCP Role for acceptor (SCU Role explicitly negotiatied by requestor)\r\n";
        }
        // The first entry with the wanted UID settles the answer even when both its roles are 0; a
        // later duplicate isn't consulted.
        return {};
    }
    return {};
}
