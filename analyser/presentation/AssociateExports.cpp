/*
 * Writes the associate request and accept PDUs as report, DVT script and MergeDPM services list,
 * and finds the role selections that an accept PDU negotiated. An accepted context is matched to
 * its abstract syntax by ID alone, so each request writer fills presentationContexts in the shared
 * PresentationState and the accept writer of the same export reads it. The request must therefore
 * be written before its accept, without another export in between: the report stores finished
 * lines there, the other two store bare UIDs.
 */
#include "analyser/presentation/AssociateExports.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/UserInfoPresenter.h"
#include "core/CDcmDictionary.h"
#include "core/DcmValueText.h"

namespace {

constexpr const char* kRequestedServices = "Requested services =============================================================\r\n";
constexpr const char* kAcceptedServices = "Accepted services ==============================================================\r\n";

// The capacity bounds the search for the terminating zero, so a name that fills its whole field is
// still read correctly.
std::string Text(const char* chars, size_t capacity) { return std::string(TextToZero(chars, capacity)); }

// "uid (name)", or the bare UID when the dictionary has no name for it.
std::string UidFirst(const CDcmDictionary* dictionary, std::string uid) {
    // AppendUidName rewrites the string in place, which is why uid is taken by value here and in
    // NameFirst.
    AppendUidName(dictionary, uid, 0);
    return uid;
}

// "name (uid)", "Unknown (uid)" without a name.
std::string NameFirst(const CDcmDictionary* dictionary, std::string uid) {
    AppendUidName(dictionary, uid, 1);
    return uid;
}

// The report line of format (one %s) filled with the "uid (name)" text of uid (an empty UID
// stays empty), kept in the context's lines under kind and UID. The store is bounded (a capture
// of ever new UIDs starts it over) and starts over when the dictionary was loaded again.
const std::string& UidLine(PresentationState& state, char kind, const char* format, std::string_view uid) {
    constexpr size_t kMostLines = 4096;
    const CDcmDictionary* dictionary = state.services.dictionary;
    // No dictionary counts as version 0, so lines made without one are dropped once a dictionary
    // with another version is in use.
    const uint64_t version = dictionary != nullptr ? dictionary->GetVersion() : 0;
    if (version != state.uidLinesVersion) {
        state.uidLines.clear();
        state.uidLinesVersion = version;
    }
    // Building the key on the stack lets a hit be found without allocating a string. The kind
    // keeps lines of different formats apart: the same UID is stored once under 'P' as proposed
    // and once under 'A' as accepted, for example as "P1.2.840.10008.1.2".
    char keyBytes[2 + kFlatUidChars];  // the kind, then a record's name (at most its whole field)
    // Keeps the copy below inside keyBytes, whose first byte is taken by the kind. The line is
    // made from the shortened UID too, so key and text agree.
    uid = uid.substr(0, sizeof keyBytes - 1);
    keyBytes[0] = kind;
    std::copy_n(uid.data(), uid.size(), keyBytes + 1);
    const std::string_view key(keyBytes, 1 + uid.size());
    if (const auto found = state.uidLines.find(key); found != state.uidLines.end()) return found->second;
    // The store is emptied before the new line goes in, so the returned reference is valid. A
    // later call may empty it again, so a caller must use or copy the line before asking for the
    // next one.
    if (state.uidLines.size() >= kMostLines) state.uidLines.clear();
    std::string line = FormatText(format, uid.empty() ? "" : UidFirst(dictionary, std::string(uid)).c_str());
    return state.uidLines.emplace(std::string(key), std::move(line)).first->second;
}

std::string ContextIdLine(uint8_t id) { return "\tPresentation Context ID:\t" + std::to_string(id) + "\r\n"; }

std::string_view TransferSyntaxUid(const TransferSyntaxRecord& ts) {
    // A length of 0 stands for no transfer syntax, whatever the name field holds. Otherwise the
    // view points into the record and must not outlive it.
    return ts.length == 0 ? std::string_view() : TextToZero(ts.name, sizeof ts.name);
}

void WriteBoth(CStdioFile& first, CStdioFile& second, const std::string& line) {
    first.WriteString(line);
    second.WriteString(line);
}

// Called and calling AE title and application context lines of the report.
void WriteReportTitles(const PresentationState& presentation, const AssociatePduRecord& r) {
    CStdioFile* file = presentation.reportFile;
    // Leaving early also spares the formatting and the dictionary lookup when there is no report
    // to write to.
    if (file == nullptr) return;
    file->WriteString(FormatText("\tCalled Ap Title:\t%s\r\n", Text(r.calledAeTitle, sizeof r.calledAeTitle).c_str()));
    file->WriteString(
        FormatText("\tCalling Ap Title:\t%s\r\n", Text(r.callingAeTitle, sizeof r.callingAeTitle).c_str()));
    if (r.applicationContext.present != 0) {
        file->WriteString(FormatText(
            "\tApplication Context:\t%s\r\n",
            UidFirst(presentation.services.dictionary, Text(r.applicationContext.name, sizeof r.applicationContext.name)).c_str()));
    }
}

// Protocol version, AE titles and application context of a DVT block. Every text the peer
// sent is escaped inside its quotes.
void WriteDvtHead(CStdioFile& sender, CStdioFile& receiver, const AssociatePduRecord& r) {
    WriteBoth(sender, receiver, FormatText("\tPROTOCOL-VERSION %u\r\n", static_cast<uint32_t>(r.protocolVersion)));
    WriteBoth(sender, receiver,
              "\tCALLED-AE-TITLE " + DvtQuotedText(TextToZero(r.calledAeTitle, sizeof r.calledAeTitle)) + "\r\n");
    WriteBoth(sender, receiver,
              "\tCALLING-AE-TITLE " + DvtQuotedText(TextToZero(r.callingAeTitle, sizeof r.callingAeTitle)) + "\r\n");
    if (r.applicationContext.present != 0) {
        WriteBoth(sender, receiver,
                  "\tAPPLICATION-CONTEXT-NAME " +
                      DvtQuotedText(TextToZero(r.applicationContext.name, sizeof r.applicationContext.name)) + "\r\n");
    }
}

}  // namespace

namespace {

// One PDU of the walk of FindNegotiatedRoles: false when the walk ends at it.
bool TakeRoles(const PduListNode& node, const SCPSCURoleSelectRecord*& roles) {
    // PDUs of other types are passed over. An accept without role selections stops the walk but
    // leaves roles as the earlier accepts set it.
    if (node.pduType != 2) return true;
    const AssociatePduRecord* ac = node.AsAssociate();
    if (ac == nullptr || ac->userInformation.roleSelections == nullptr) return false;
    roles = ac->userInformation.roleSelections;
    return true;
}

}  // namespace

const SCPSCURoleSelectRecord* FindNegotiatedRoles(const PduListNode* from) {
    const SCPSCURoleSelectRecord* roles = nullptr;
    // The condition does all the work, so the body is empty. Each accept with role selections
    // replaces the previous find: with accepts carrying A, then B, then none, the result is B, and
    // a fourth accept is not looked at. The result is null when the first accept has no selections
    // or no accept follows.
    for (const PduListNode* node = from; node != nullptr && TakeRoles(*node, roles); node = node->next) {
    }
    return roles;
}

const SCPSCURoleSelectRecord* FindNegotiatedRoles(const std::vector<const PduListNode*>& pdus, size_t from) {
    const SCPSCURoleSelectRecord* roles = nullptr;
    // The same walk over a vector: an index at or past the end gives null, and the entries
    // themselves must not be null because they are dereferenced.
    for (size_t i = from; i < pdus.size() && TakeRoles(*pdus[i], roles); ++i) {
    }
    return roles;
}

// ---- Report ----

void CAssociateRQPresenter::WriteReport() {
    const AssociatePduRecord& r = Record();
    PresentationState& state = presentation_;
    WriteReportLine(FormatReportHead("A-ASSOCIATE-RQ", true));
    WriteReportTitles(presentation_, r);
    // Context IDs are reused from one association to the next, so entries left from an earlier
    // request would give an accept the wrong SOP class.
    state.presentationContexts.clear();
    for (const PresentationContextRecord* pc = r.presentationContexts; pc != nullptr; pc = pc->next) {
        WriteReportLine(ContextIdLine(pc->contextId));
        const std::string abstract = Text(pc->abstractSyntax.name, sizeof pc->abstractSyntax.name);
        // (an empty name is named too: "uid (name)" of an empty UID is what the dictionary says)
        const std::string& sopClass =
            abstract.empty() ? FormatText("\t\tSOP Class:\t%s\r\n", UidFirst(Dictionary(), abstract).c_str())
                             : UidLine(state, 'S', "\t\tSOP Class:\t%s\r\n", abstract);
        // The whole line is stored, with its tabs and line end, so that the accept report can
        // repeat it unchanged. If a request uses an ID twice, the later context wins.
        state.presentationContexts[pc->contextId] = sopClass;
        WriteReportLine(sopClass);
        for (const TransferSyntaxRecord* ts = pc->transferSyntaxes; ts != nullptr; ts = ts->next) {
            WriteReportLine(UidLine(state, 'P', "\t\tTransfer Syntax(Proposed):\t%s\r\n", TransferSyntaxUid(*ts)));
        }
    }
    if (r.userInformation.present != 0) WriteUserInformationReport(presentation_, r.userInformation);
}

void CAssociateACPresenter::WriteReport() {
    const AssociatePduRecord& r = Record();
    PresentationState& state = presentation_;
    WriteReportLine(FormatReportHead("A-ASSOCIATE-AC", false));
    WriteReportTitles(presentation_, r);
    for (const PresentationContextAcceptRecord* pc = r.acceptedContexts; pc != nullptr; pc = pc->next) {
        WriteReportLine(ContextIdLine(pc->contextId));
        // An ID that the request did not propose gives an empty text, and the SOP class line is
        // then left out.
        const std::string sopClass = state.presentationContexts[pc->contextId];
        if (!sopClass.empty()) WriteReportLine(sopClass);
        // Result 0 means accepted. For any other result the reason takes the place of the transfer
        // syntax, even if the record carries one.
        if (pc->result != 0) {
            WriteReportLine(FormatText("\t\t%s\r\n", GetPresentationContextResultText(pc->result, 0).c_str()));
        } else if (pc->transferSyntax.present != 0) {
            WriteReportLine(
                UidLine(state, 'A', "\t\tTransfer Syntax(accepted):\t%s\r\n", TransferSyntaxUid(pc->transferSyntax)));
        }
    }
    if (r.userInformation.present != 0) WriteUserInformationReport(presentation_, r.userInformation);
}

// ---- DVT script ----

void CAssociateRQPresenter::WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) {
    const AssociatePduRecord& r = Record();
    PresentationState& state = presentation_;
    sendFile.WriteString("SEND ASSOCIATE-RQ(\r\n");
    receiveFile.WriteString("RECEIVE ASSOCIATE-RQ(\r\n");
    WriteDvtHead(sendFile, receiveFile, r);
    if (r.presentationContexts != nullptr) WriteBoth(sendFile, receiveFile, "\tPRESENTATION-CONTEXT-ITEMS\r\n");
    state.presentationContexts.clear();
    for (const PresentationContextRecord* pc = r.presentationContexts; pc != nullptr; pc = pc->next) {
        const std::string abstract = Text(pc->abstractSyntax.name, sizeof pc->abstractSyntax.name);
        // Here the bare UID is stored, not a report line, because the accept script puts it in
        // quotes of its own.
        state.presentationContexts[pc->contextId] = abstract;
        // A context becomes one parenthesised list, the abstract syntax first and then each
        // proposed transfer syntax, such as ("1.2.840.10008.1.1", "1.2.840.10008.1.2").
        std::string line = "\t\t(" + DvtQuotedText(abstract);
        for (const TransferSyntaxRecord* ts = pc->transferSyntaxes; ts != nullptr; ts = ts->next) {
            line += ", " + DvtQuotedText(TransferSyntaxUid(*ts));
        }
        line += ")\r\n";
        WriteBoth(sendFile, receiveFile, line);
    }
    if (r.userInformation.present != 0) WriteUserInformationDvt(sendFile, receiveFile, r.userInformation);
    // Closes the parenthesis opened by the SEND and RECEIVE heads, so it has to be the last thing
    // written.
    WriteBoth(sendFile, receiveFile, ")\r\n\r\n");
}

void CAssociateACPresenter::WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) {
    const AssociatePduRecord& r = Record();
    PresentationState& state = presentation_;
    sendFile.WriteString("SEND ASSOCIATE-AC(\r\n");
    receiveFile.WriteString("RECEIVE ASSOCIATE-AC(\r\n");
    WriteDvtHead(sendFile, receiveFile, r);
    if (r.acceptedContexts != nullptr) WriteBoth(sendFile, receiveFile, "\tPRESENTATION-CONTEXT-ITEMS\r\n");
    for (const PresentationContextAcceptRecord* pc = r.acceptedContexts; pc != nullptr; pc = pc->next) {
        const std::string abstract = state.presentationContexts[pc->contextId];
        // An absent transfer syntax becomes an empty text, so the entry below keeps its three
        // fields: abstract syntax, result and transfer syntax.
        const std::string transfer =
            pc->transferSyntax.present != 0 ? std::string(TransferSyntaxUid(pc->transferSyntax)) : std::string();
        WriteBoth(sendFile, receiveFile,
                  FormatText("\t\t(%s, %u, %s)\r\n", DvtQuotedText(abstract).c_str(),
                             static_cast<uint32_t>(pc->result), DvtQuotedText(transfer).c_str()));
    }
    if (r.userInformation.present != 0) WriteUserInformationDvt(sendFile, receiveFile, r.userInformation);
    WriteBoth(sendFile, receiveFile, ")\r\n\r\n");
}

// ---- MergeDPM services lists ----

void CAssociateRQPresenter::WriteMergeDpmAssociationInfo(CStdioFile& file, const SCPSCURoleSelectRecord* roles) {
    const AssociatePduRecord& r = Record();
    PresentationState& state = presentation_;
    file.WriteString(kRequestedServices);
    // Starts the table afresh with bare UIDs, which the accepted services list turns into "name
    // (uid)" itself.
    state.presentationContexts.clear();
    for (const PresentationContextRecord* pc = r.presentationContexts; pc != nullptr; pc = pc->next) {
        const std::string abstract = Text(pc->abstractSyntax.name, sizeof pc->abstractSyntax.name);
        file.WriteString(FormatText("Presentation Context ID: %d\r\n", pc->contextId));
        state.presentationContexts[pc->contextId] = abstract;
        file.WriteString(FormatText("SOP Class: %s\r\n", NameFirst(Dictionary(), abstract).c_str()));
        // The roles come from the caller, since what was negotiated stands in the accept PDU and
        // not in this request; FindNegotiatedRoles returns such a list. Without a list, or without
        // a text for this SOP class, the implicit SCU role is written.
        const std::string role = GetRoleSelectionText(roles, abstract, 1);
        file.WriteString(roles != nullptr && !role.empty() ? role : std::string("   SCU Role (implicit)\r\n"));
        for (const TransferSyntaxRecord* ts = pc->transferSyntaxes; ts != nullptr; ts = ts->next) {
            const std::string uid(TransferSyntaxUid(*ts));
            // An empty UID leaves the rest of the line blank instead of being looked up and named
            // as unknown.
            file.WriteString(FormatText("   Transfer Syntax (proposed): %s\r\n",
                                        uid.empty() ? "" : NameFirst(Dictionary(), uid).c_str()));
        }
        file.WriteString("\r\n");
    }
}

void CAssociateACPresenter::WriteMergeDpmAssociationInfo(CStdioFile& file, const SCPSCURoleSelectRecord*) {
    const AssociatePduRecord& r = Record();
    PresentationState& state = presentation_;
    // The accept PDU carries the role selections itself, so the roles parameter is left unnamed
    // and ignored.
    const SCPSCURoleSelectRecord* roles = r.userInformation.roleSelections;
    file.WriteString(kAcceptedServices);
    for (const PresentationContextAcceptRecord* pc = r.acceptedContexts; pc != nullptr; pc = pc->next) {
        file.WriteString(FormatText("Presentation Context ID: %d\r\n", pc->contextId));
        const std::string abstract = state.presentationContexts[pc->contextId];
        file.WriteString(FormatText("SOP Class: %s\r\n", NameFirst(Dictionary(), abstract).c_str()));
        const std::string role = GetRoleSelectionText(roles, abstract, 0);
        file.WriteString(roles != nullptr && !role.empty() ? role : std::string("   SCP Role (implicit)\r\n"));
        if (pc->result != 0) {
            // The code is printed as at least two hex digits, so result 3 reads 0x03, followed by
            // its text in form 2. A rejected context gets no transfer syntax line.
            file.WriteString(FormatText("   Abstract syntax rejected: 0x%.2x (%s)\r\n",
                                        static_cast<uint32_t>(pc->result),
                                        GetPresentationContextResultText(pc->result, 2).c_str()));
        } else if (pc->transferSyntax.present != 0) {
            const std::string uid(TransferSyntaxUid(pc->transferSyntax));
            file.WriteString(FormatText("   Transfer Syntax (accepted): %s\r\n",
                                        uid.empty() ? "" : NameFirst(Dictionary(), uid).c_str()));
        }
        file.WriteString("\r\n");
    }
    file.WriteString("\r\n");
}
