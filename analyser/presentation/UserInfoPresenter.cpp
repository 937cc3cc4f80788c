#include "analyser/presentation/UserInfoPresenter.h"

#include <cstring>

#include "analyser/presentation/CPresenter.h"

namespace {

enum class SubKind { MaxLength, ImplClass, AsyncWindow, Version, Role, ExtNeg, ComExt, IdentityRQ, IdentityAC };

struct SubItem {
    SubKind kind;
    const void* record = nullptr;
};

template <typename T>
const T* FindInChain(const T* head, int32_t order) {
    for (const T* r = head; r != nullptr; r = r->next) {
        if (r->order == order) return r;
    }
    return nullptr;
}

// The sub-item that arrived n-th, looked for among the kinds in the given order.
bool FindByOrder(const UserInformationRecord& item, int32_t n, std::initializer_list<SubKind> kinds, SubItem& out) {
    for (SubKind kind : kinds) {
        const void* found = nullptr;
        switch (kind) {
        case SubKind::MaxLength:
            if (item.maximumLength.present != 0 && item.maximumLength.order == n) found = &item.maximumLength;
            break;
        case SubKind::ImplClass:
            if (item.implementationClass.present != 0 && item.implementationClass.order == n)
                found = &item.implementationClass;
            break;
        case SubKind::AsyncWindow:
            if (item.asynOperWindow.present != 0 && item.asynOperWindow.order == n) found = &item.asynOperWindow;
            break;
        case SubKind::Version:
            if (item.implementationVersion.present != 0 && item.implementationVersion.order == n)
                found = &item.implementationVersion;
            break;
        case SubKind::Role: found = FindInChain(item.roleSelections, n); break;
        case SubKind::ExtNeg: found = FindInChain(item.extNegotiations, n); break;
        case SubKind::ComExt: found = FindInChain(item.comExtNegotiations, n); break;
        case SubKind::IdentityRQ: found = FindInChain(item.identityRequests, n); break;
        case SubKind::IdentityAC: found = FindInChain(item.identityAccepts, n); break;
        }
        if (found != nullptr) {
            out = SubItem{kind, found};
            return true;
        }
    }
    return false;
}

std::string Text(const char* chars, size_t capacity) { return std::string(TextToZero(chars, capacity)); }

std::string UidWithName(const CDcmDictionary* dictionary, const char* chars, size_t capacity) {
    std::string uid = Text(chars, capacity);
    AppendUidName(dictionary, uid, 0);
    return uid;
}

// The UID's dictionary name, or the UID when it has none.
std::string NameOrUid(const CDcmDictionary* dictionary, const char* chars, size_t capacity) {
    const std::string uid = Text(chars, capacity);
    std::string name = GetUidName(dictionary, uid);
    return name.empty() ? uid : name;
}

// H: the first 40 bytes as "%02X", then "..." when the field is longer.
std::string HexText(const uint8_t* bytes, size_t length, size_t limit) {
    std::string text;
    const size_t shown = length < limit ? length : limit;
    for (size_t i = 0; i < shown; ++i) text += FormatText("%02X", bytes[i]);
    return text;
}

std::string ReportHex(const std::vector<uint8_t>& field) {
    std::string text = HexText(field.data(), field.size(), 40);
    if (field.size() > 40) text += "...";
    return text;
}

const char* IdentityTypeText(uint32_t type, std::string& scratch) {
    switch (type) {
    case 1: return "1 (Username as a string in UTF-8)";
    case 2: return "2 (Username as a string in UTF-8 and passcode)";
    case 3: return "3 (Kerberos Service ticket)";
    case 4: return "4 (SAML Assertion)";
    default: scratch = FormatText("%u (Unknown User Identity Type)", type); return scratch.c_str();
    }
}

const char* PositiveResponseText(uint32_t value, std::string& scratch) {
    switch (value) {
    case 0: return "0 (no response requested)";
    case 1: return "1 (positive response requested)";
    default: scratch = FormatText("%u (Unknown Positive Response Requested)", value); return scratch.c_str();
    }
}

const char* RoleSupportText(uint8_t role, bool scu) {
    if (role == 1) return scu ? "(support of the SCU role)" : "(support of the SCP role)";
    if (role == 0) return scu ? "(non support of the SCU role)" : "(non support of the SCP role)";
    return "";
}

}  // namespace

// ---- Tree ----

std::string CPresenter::BuildUserInformationTree(const UserInformationRecord& item) {
    const CDcmDictionary* dictionary = Dictionary();
    ElementTreeModel* tree = presentation_.activeTree;
    if (tree == nullptr) return {};
    std::string total;
    std::string head;
    CollectFieldRemark(item.diagnostics, "InvalidSubType", head);
    CollectFieldRemark(item.diagnostics, "TempByte", head);
    total += head;
    ElementTreeHandle top = InsertFieldItem(currentParent_, "User Infomation", "", head.empty() ? "" : "* " + head);
    InsertItemTypeItem(top, item.itemType, CollectFieldRemark(item.diagnostics, "ItemType", total));
    InsertReservedItem(top, &item.reserved1, 1, CollectFieldRemark(item.diagnostics, "Reserved1", total));
    InsertItemLengthItem(top, item.length, CollectFieldRemark(item.diagnostics, "Length", total));

    // The three items every sub-item node starts with.
    auto header = [&](ElementTreeHandle node, const FlatItemHeader& h, const DcmErrorRecordList& d, std::string& acc) {
        InsertItemTypeItem(node, h.itemType, CollectFieldRemark(d, "ItemType", acc));
        InsertReservedItem(node, &h.reserved1, 1, CollectFieldRemark(d, "Reserved1", acc));
        InsertItemLengthItem(node, h.length, CollectFieldRemark(d, "Length", acc));
    };
    auto finish = [&](ElementTreeHandle node, const std::string& acc) {
        tree->AppendItemError(node, acc);
        total += acc;
    };

    int32_t roleCount = 0;
    int32_t extCount = 0;
    int32_t comCount = 0;
    SubItem sub{};
    for (int32_t n = 1; FindByOrder(item, n,
                                    {SubKind::MaxLength, SubKind::ImplClass, SubKind::AsyncWindow, SubKind::Version,
                                     SubKind::Role, SubKind::ExtNeg, SubKind::ComExt, SubKind::IdentityRQ,
                                     SubKind::IdentityAC},
                                    sub);
         ++n) {
        std::string acc;
        switch (sub.kind) {
        case SubKind::MaxLength: {
            const auto& r = *static_cast<const MaximumSubLengthRecord*>(sub.record);
            ElementTreeHandle node = InsertFieldItem(top, "Max Sub-Length", FormatDecHex(r.maximumLength), "");
            header(node, r, r.diagnostics, acc);
            InsertFieldItem(node, "Maximum Length", FormatDecHex(r.maximumLength),
                            CollectFieldRemark(r.diagnostics, "MaximumLength", acc));
            finish(node, acc);
            break;
        }
        case SubKind::ImplClass: {
            const auto& r = *static_cast<const ImplementationClassRecord*>(sub.record);
            const std::string uid = r.length != 0 ? Text(r.uid, sizeof(r.uid)) : std::string();
            ElementTreeHandle node = InsertFieldItem(top, "Implementation Class", uid, "");
            header(node, r, r.diagnostics, acc);
            if (r.length != 0) {
                InsertFieldItem(node, "Implementation Name", uid,
                                CollectFieldRemark(r.diagnostics, "ImplementationName", acc));
            }
            finish(node, acc);
            break;
        }
        case SubKind::AsyncWindow: {
            const auto& r = *static_cast<const AsynOperWindowRecord*>(sub.record);
            const std::string invoked = FormatDecHex(r.maxInvoked);
            const std::string performed = FormatDecHex(r.maxPerformed);
            ElementTreeHandle node = InsertFieldItem(top, "Asynchronous Operations Window",
                                                     "Maximum number operations invoked: " + invoked +
                                                         " Maximum number operations performed: " + performed,
                                                     "");
            header(node, r, r.diagnostics, acc);
            InsertFieldItem(node, "Maximum number operations invoked", invoked,
                            CollectFieldRemark(r.diagnostics, "MaxNumOperInvoked", acc));
            InsertFieldItem(node, "Maximum number operations performed", performed,
                            CollectFieldRemark(r.diagnostics, "MaxNumOperPerformed", acc));
            finish(node, acc);
            break;
        }
        case SubKind::Version: {
            const auto& r = *static_cast<const ImplementationVersionRecord*>(sub.record);
            const std::string name = r.length != 0 ? Text(r.name, sizeof(r.name)) : std::string();
            ElementTreeHandle node = InsertFieldItem(top, "Implementation Version", name, "");
            header(node, r, r.diagnostics, acc);
            if (r.length != 0) {
                InsertFieldItem(node, "Implementation Version", name, CollectFieldRemark(r.diagnostics, "Version", acc));
            }
            finish(node, acc);
            break;
        }
        case SubKind::Role: {
            const auto& r = *static_cast<const SCPSCURoleSelectRecord*>(sub.record);
            ElementTreeHandle node = InsertFieldItem(top, FormatText("SCP SCU Role Selection %d", ++roleCount), "", "");
            header(node, r, r.diagnostics, acc);
            InsertFieldItem(node, "UID Length", FormatDecHex(r.uidLen), CollectFieldRemark(r.diagnostics, "UIDLength", acc));
            std::string summary;
            if (r.uidLen != 0) {
                InsertFieldItem(node, "SOP Class UID", UidWithName(dictionary, r.uid, sizeof(r.uid)),
                                CollectFieldRemark(r.diagnostics, "UID", acc));
                summary = NameOrUid(dictionary, r.uid, sizeof(r.uid)) + ": ";
            }
            InsertFieldItem(node, "SCU Role", FormatText("%u", static_cast<uint32_t>(r.scuRole)) + RoleSupportText(r.scuRole, true),
                            CollectFieldRemark(r.diagnostics, "SCURole", acc));
            InsertFieldItem(node, "SCP Role", FormatText("%u", static_cast<uint32_t>(r.scpRole)) + RoleSupportText(r.scpRole, false),
                            CollectFieldRemark(r.diagnostics, "SCPRole", acc));
            summary += RoleSupportText(r.scuRole, true);
            summary += RoleSupportText(r.scpRole, false);
            finish(node, acc);
            tree->SetItemContent(node, summary);
            break;
        }
        case SubKind::ExtNeg: {
            const auto& r = *static_cast<const SOPClsExtNegotiationRecord*>(sub.record);
            ElementTreeHandle node =
                InsertFieldItem(top, FormatText("Sop Class Extended Negotiation %d", ++extCount), "", "");
            header(node, r, r.diagnostics, acc);
            InsertFieldItem(node, "SOP Class UID Length", FormatDecHex(r.uidLen),
                            CollectFieldRemark(r.diagnostics, "SOPClsUIDlength", acc));
            std::string summary;
            if (r.uidLen != 0) {
                InsertFieldItem(node, "SOP Class UID", UidWithName(dictionary, r.uid, sizeof(r.uid)),
                                CollectFieldRemark(r.diagnostics, "SOPClsUID", acc));
                summary = NameOrUid(dictionary, r.uid, sizeof(r.uid)) + ": ";
            }
            const uint32_t infoLength = r.appInfoLen < kFlatAppInfoBytes ? r.appInfoLen : kFlatAppInfoBytes;
            if (infoLength > 0) {
                InsertBytesItem(node, "Service Class Application Information", r.appInfo,
                                static_cast<int32_t>(infoLength), CollectFieldRemark(r.diagnostics, "ServClsAppInfo", acc));
            }
            summary += HexText(r.appInfo, infoLength, 100);
            finish(node, acc);
            tree->SetItemContent(node, summary);
            break;
        }
        case SubKind::ComExt: {
            const auto& r = *static_cast<const SOPClsComExtNegotiationRecord*>(sub.record);
            ElementTreeHandle node =
                InsertFieldItem(top, FormatText("Sop Class Common Extended Negotiation %d", ++comCount), "", "");
            InsertItemTypeItem(node, r.itemType, CollectFieldRemark(r.diagnostics, "ItemType", acc));
            InsertSubItemVersionItem(node, &r.subItemVersion, 1, CollectFieldRemark(r.diagnostics, "SubItemVer", acc));
            InsertItemLengthItem(node, r.length, CollectFieldRemark(r.diagnostics, "Length", acc));
            InsertFieldItem(node, "SOP Class UID Length", FormatDecHex(r.sopClassUidLen),
                            CollectFieldRemark(r.diagnostics, "SOPClsUIDlength", acc));
            if (r.sopClassUidLen != 0) {
                InsertFieldItem(node, "SOP Class UID", UidWithName(dictionary, r.sopClassUid, sizeof(r.sopClassUid)),
                                CollectFieldRemark(r.diagnostics, "SOPClsUID", acc));
            }
            InsertFieldItem(node, "Service Class UID Length", FormatDecHex(r.serviceClassUidLen),
                            CollectFieldRemark(r.diagnostics, "ServiceClsUIDlength", acc));
            if (r.serviceClassUidLen != 0) {
                InsertFieldItem(node, "Service Class UID", UidWithName(dictionary, r.serviceClassUid, sizeof(r.serviceClassUid)),
                                CollectFieldRemark(r.diagnostics, "ServiceClsUID", acc));
            }
            InsertFieldItem(node, "Related General SOP Class Identification Length", FormatDecHex(r.relatedLen),
                            CollectFieldRemark(r.diagnostics, "RelaGenSOPClsIdtLen", acc));
            int32_t relatedCount = 0;
            for (const RelaGenSOPClsIdtRecord* e = r.related; e != nullptr; e = e->next) {
                std::string entryAcc;
                ElementTreeHandle entry = InsertFieldItem(
                    node, FormatText("Related General SOP Class Identification %d", ++relatedCount), "", "");
                InsertFieldItem(entry, "Related General SOP class UID length", FormatDecHex(e->uidLen),
                                CollectFieldRemark(e->diagnostics, "SOPClsUIDlength", entryAcc));
                if (e->uidLen != 0) {
                    InsertFieldItem(entry, "Related General SOP Class UID", UidWithName(dictionary, e->uid, sizeof(e->uid)),
                                    CollectFieldRemark(e->diagnostics, "SOPClsUID", entryAcc));
                }
                tree->AppendItemError(entry, entryAcc);
                acc += entryAcc;
            }
            finish(node, acc);
            break;
        }
        case SubKind::IdentityRQ: {
            const auto& r = *static_cast<const UserIdentityRQRecord*>(sub.record);
            ElementTreeHandle node = InsertFieldItem(top, "User Identity RQ", "", "");
            header(node, r, r.diagnostics, acc);
            std::string scratch;
            InsertFieldItem(node, "User Identity Type", IdentityTypeText(r.identityType, scratch),
                            CollectFieldRemark(r.diagnostics, "UserIdentityType", acc));
            InsertFieldItem(node, "Positive Response Requested", PositiveResponseText(r.positiveResponseRequested, scratch),
                            CollectFieldRemark(r.diagnostics, "PositiveResponseRequested", acc));
            InsertFieldItem(node, "Primary Field Length", FormatDecHex(r.primaryLen),
                            CollectFieldRemark(r.diagnostics, "PrimaryFieldLength", acc));
            if (r.primaryLen != 0) {
                InsertBytesItem(node, "Primary Field", r.primary.data(), static_cast<int32_t>(r.primary.size()),
                                CollectFieldRemark(r.diagnostics, "PrimaryField", acc));
            }
            InsertFieldItem(node, "Secondary Field Length", FormatDecHex(r.secondaryLen),
                            CollectFieldRemark(r.diagnostics, "SecondaryFieldLength", acc));
            if (r.secondaryLen != 0) {
                InsertBytesItem(node, "Secondary Field", r.secondary.data(), static_cast<int32_t>(r.secondary.size()),
                                CollectFieldRemark(r.diagnostics, "SecondaryField", acc));
            }
            finish(node, acc);
            break;
        }
        case SubKind::IdentityAC: {
            const auto& r = *static_cast<const UserIdentityACRecord*>(sub.record);
            ElementTreeHandle node = InsertFieldItem(top, "User Identity AC", "", "");
            header(node, r, r.diagnostics, acc);
            InsertFieldItem(node, "Server Response Length", FormatDecHex(r.responseLen),
                            CollectFieldRemark(r.diagnostics, "ServerResponseLength", acc));
            if (r.responseLen != 0) {
                InsertBytesItem(node, "Server Response", r.response.data(), static_cast<int32_t>(r.response.size()),
                                CollectFieldRemark(r.diagnostics, "ServerResponse", acc));
            }
            finish(node, acc);
            break;
        }
        }
    }
    tree->AppendItemError(top, total);
    return total;
}

// ---- Report ----

void WriteUserInformationReport(const PresentationState& presentation, const UserInformationRecord& item) {
    const CDcmDictionary* dictionary = presentation.services.dictionary;
    CStdioFile* file = presentation.reportFile;
    if (file == nullptr) return;
    file->WriteString("\tUser Information\r\n");
    SubItem sub{};
    for (int32_t n = 1; FindByOrder(item, n,
                                    {SubKind::MaxLength, SubKind::ImplClass, SubKind::AsyncWindow, SubKind::Version,
                                     SubKind::Role, SubKind::ExtNeg, SubKind::ComExt, SubKind::IdentityRQ,
                                     SubKind::IdentityAC},
                                    sub);
         ++n) {
        switch (sub.kind) {
        case SubKind::MaxLength: {
            const auto& r = *static_cast<const MaximumSubLengthRecord*>(sub.record);
            file->WriteString(FormatText("\t\tMax Sub-Length:\t%u\r\n", r.maximumLength));
            break;
        }
        case SubKind::ImplClass: {
            const auto& r = *static_cast<const ImplementationClassRecord*>(sub.record);
            file->WriteString(FormatText("\t\tImplementation Class:\t%s\r\n", Text(r.uid, sizeof(r.uid)).c_str()));
            break;
        }
        case SubKind::AsyncWindow: {
            const auto& r = *static_cast<const AsynOperWindowRecord*>(sub.record);
            file->WriteString(FormatText("\t\tAsynchronous Operations Window - Maximum number operations invoked:\t%u, "
                                         "Maximum number operations performed\t%u\r\n",
                                         static_cast<uint32_t>(r.maxInvoked), static_cast<uint32_t>(r.maxPerformed)));
            break;
        }
        case SubKind::Version: {
            const auto& r = *static_cast<const ImplementationVersionRecord*>(sub.record);
            file->WriteString(FormatText("\t\tImplementation Version:\t%s\r\n", Text(r.name, sizeof(r.name)).c_str()));
            break;
        }
        case SubKind::Role: {
            const auto& r = *static_cast<const SCPSCURoleSelectRecord*>(sub.record);
            file->WriteString(FormatText("\t\tSCP SCU Role Selection:\t%s: SCU Role:%s, SCP Role:%s\r\n",
                                         UidWithName(dictionary, r.uid, sizeof(r.uid)).c_str(),
                                         r.scuRole != 0 ? "support of the SCU role" : "non support of the SCU role",
                                         r.scpRole != 0 ? "support of the SCP role" : "non support of the SCP role"));
            break;
        }
        case SubKind::ExtNeg: {
            const auto& r = *static_cast<const SOPClsExtNegotiationRecord*>(sub.record);
            const uint32_t infoLength = r.appInfoLen < kFlatAppInfoBytes ? r.appInfoLen : kFlatAppInfoBytes;
            const std::vector<uint8_t> info(r.appInfo, r.appInfo + infoLength);
            file->WriteString(FormatText("\t\tSop Class Extended Negotiation:\t%s, Service Class Application "
                                         "Information:[%s]\r\n",
                                         UidWithName(dictionary, r.uid, sizeof(r.uid)).c_str(), ReportHex(info).c_str()));
            break;
        }
        case SubKind::ComExt: {
            const auto& r = *static_cast<const SOPClsComExtNegotiationRecord*>(sub.record);
            file->WriteString(FormatText("\t\tSop Class Common Extended Negotiation:\t%s, Service Class UID:%s\r\n",
                                         UidWithName(dictionary, r.sopClassUid, sizeof(r.sopClassUid)).c_str(),
                                         UidWithName(dictionary, r.serviceClassUid, sizeof(r.serviceClassUid)).c_str()));
            std::string line = "\t\t\tRelated General SOP Class Identification: ";
            for (const RelaGenSOPClsIdtRecord* e = r.related; e != nullptr; e = e->next) {
                line += UidWithName(dictionary, e->uid, sizeof(e->uid)) + "; ";
            }
            file->WriteString(line + "\r\n");
            break;
        }
        case SubKind::IdentityRQ: {
            const auto& r = *static_cast<const UserIdentityRQRecord*>(sub.record);
            std::string a;
            std::string b;
            file->WriteString(FormatText("\t\tUser Identity RQ:\t User Identity Type:[%s], Positive Response "
                                         "Requested:[%s]\r\n",
                                         IdentityTypeText(r.identityType, a),
                                         PositiveResponseText(r.positiveResponseRequested, b)));
            if (!r.primary.empty()) file->WriteString("\t\t\tPrimary Field: " + ReportHex(r.primary) + "\r\n");
            if (!r.secondary.empty()) file->WriteString("\t\t\tSecondary Field: " + ReportHex(r.secondary) + "\r\n");
            break;
        }
        case SubKind::IdentityAC: {
            const auto& r = *static_cast<const UserIdentityACRecord*>(sub.record);
            if (!r.response.empty()) {
                file->WriteString("\t\tUser Identity AC: Server Response:[" + ReportHex(r.response) + "]\r\n");
            }
            break;
        }
        }
    }
}

// ---- MergeDPM ----

namespace {

void WriteHead(CStdioFile& file, const char* title, uint32_t p, uint32_t type, uint32_t length) {
    file.WriteString(title);
    file.WriteString("\r\n");
    file.WriteString(FormatText("\t%u\tItem type\t%xH\r\n", p + 1, type));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", p + 2));
    file.WriteString(FormatText("\t%u-%u\tItem length\t%u\r\n", p + 3, p + 4, length));
}

void WriteRange(CStdioFile& file, uint32_t from, uint32_t to, const char* label, const std::string& value) {
    file.WriteString(FormatText("\t%u-%u\t%s\t%s\r\n", from, to, label, value.c_str()));
}

std::string Dec(uint32_t value) { return FormatText("%u", value); }

}  // namespace

void WriteUserInformationMergeDpm(CStdioFile& file, const UserInformationRecord& item, uint32_t position,
                                  int32_t requestor) {
    uint32_t p = position;
    file.WriteString("\t\tUser-Information Item (50H)\r\n");
    file.WriteString("\r\n");
    file.WriteString(FormatText("\t%u\tItem type\t%xH\r\n", p + 1, static_cast<uint32_t>(item.itemType)));
    file.WriteString(FormatText("\t%u\tReserved\t00 (not tested)\r\n", p + 2));
    file.WriteString(FormatText("\t%u-%u\tItem length\t%u\r\n", p + 3, p + 4, static_cast<uint32_t>(item.length)));
    file.WriteString("\r\n");
    p += 4;

    SubItem sub{};
    for (int32_t n = 1; FindByOrder(item, n,
                                    {SubKind::MaxLength, SubKind::ImplClass, SubKind::Role, SubKind::Version,
                                     SubKind::AsyncWindow, SubKind::ExtNeg, SubKind::ComExt, SubKind::IdentityRQ,
                                     SubKind::IdentityAC},
                                    sub);
         ++n) {
        switch (sub.kind) {
        case SubKind::MaxLength: {
            const auto& r = *static_cast<const MaximumSubLengthRecord*>(sub.record);
            WriteHead(file, "\t\tMaximum Length Sub-Item (51H)\r\n", p, r.itemType, r.length);
            WriteRange(file, p + 5, p + 8, "Maximum Length Received", Dec(r.maximumLength));
            file.WriteString("\r\n");
            p += 8;
            break;
        }
        case SubKind::ImplClass: {
            const auto& r = *static_cast<const ImplementationClassRecord*>(sub.record);
            const uint32_t l = r.length;
            WriteHead(file, "\t\tImplementation Class UID Sub-Item (52H)\r\n", p, r.itemType, l);
            if (l != 0) WriteRange(file, p + 5, p + 4 + l, "Implementation Class UID", Text(r.uid, sizeof(r.uid)));
            file.WriteString("\r\n");
            p += 4 + l;
            break;
        }
        case SubKind::Role: {
            const auto& r = *static_cast<const SCPSCURoleSelectRecord*>(sub.record);
            const uint32_t u = r.uidLen;
            WriteHead(file, "\t\tSCP/SCU Role Seclection Sub-Item (54H)\r\n", p, r.itemType, r.length);
            WriteRange(file, p + 5, p + 6, "UID Length", Dec(u));
            if (u != 0) WriteRange(file, p + 7, p + 6 + u, "SOP Class UID", Text(r.uid, sizeof(r.uid)));
            if (requestor != 0) {
                file.WriteString(FormatText("\t%u\tSCU Role\t%u (%ssupport of the SCU role)\r\n", p + 7 + u,
                                            static_cast<uint32_t>(r.scuRole), r.scuRole != 0 ? "" : "non "));
                file.WriteString(FormatText("\t%u\tSCP Role\t%u (%ssupport of the SCP role)\r\n", p + 8 + u,
                                            static_cast<uint32_t>(r.scpRole), r.scpRole != 0 ? "" : "non "));
            } else {
                file.WriteString(FormatText("\t%u\tSCU Role\t%u (%s)\r\n", p + 7 + u, static_cast<uint32_t>(r.scuRole),
                                            r.scuRole != 0 ? "proposal of SCU role selection accepted"
                                                           : "proposal of SCU role selection rejected"));
                file.WriteString(FormatText("\t%u\tSCP Role\t%u (%s)\r\n", p + 8 + u, static_cast<uint32_t>(r.scpRole),
                                            r.scpRole != 0 ? "proposal of SCP role selection accepted"
                                                           : "proposal of SCP role selection rejected"));
            }
            file.WriteString("\r\n");
            p += 8 + u;
            break;
        }
        case SubKind::Version: {
            const auto& r = *static_cast<const ImplementationVersionRecord*>(sub.record);
            const uint32_t l = r.length;
            WriteHead(file, "\t\tImplementation Version Name Sub-Item (55H)\r\n", p, r.itemType, l);
            if (l != 0) WriteRange(file, p + 5, p + 4 + l, "Implementation Version Name", Text(r.name, sizeof(r.name)));
            p += 4 + l;
            break;
        }
        case SubKind::AsyncWindow: {
            const auto& r = *static_cast<const AsynOperWindowRecord*>(sub.record);
            WriteHead(file, "\t\tAsynchronous Operations Window (53H)\r\n", p, r.itemType, r.length);
            WriteRange(file, p + 5, p + 6, "Maximum-number-operations-invoked", Dec(r.maxInvoked));
            WriteRange(file, p + 7, p + 8, "Maximum-number-operations-performed", Dec(r.maxPerformed));
            p += 8;
            break;
        }
        case SubKind::ExtNeg: {
            const auto& r = *static_cast<const SOPClsExtNegotiationRecord*>(sub.record);
            const uint32_t m = r.length;
            const uint32_t u = r.uidLen;
            WriteHead(file, "\t\tSop Class Extended Negotiation Sub-Item (56H)\r\n", p, r.itemType, m);
            WriteRange(file, p + 5, p + 6, "SOP Class UID Length", Dec(u));
            if (u != 0) WriteRange(file, p + 7, p + 6 + u, "SOP Class UID", Text(r.uid, sizeof(r.uid)));
            if (static_cast<int64_t>(m) - static_cast<int64_t>(u) > 2) {
                WriteRange(file, p + 7 + u, p + 4 + m, "Service Class Application Information", "");
                const uint32_t infoLength = r.appInfoLen < kFlatAppInfoBytes ? r.appInfoLen : kFlatAppInfoBytes;
                WriteMergeDpmHexDump(file, r.appInfo, infoLength, p + 6 + u);
                p += 4 + m;
            } else {
                p += 6 + u;
            }
            break;
        }
        case SubKind::ComExt: {
            const auto& r = *static_cast<const SOPClsComExtNegotiationRecord*>(sub.record);
            file.WriteString("\t\tSop Class Common Extended Negotiation Sub-Item (57H)\r\n");
            file.WriteString("\r\n");
            file.WriteString(FormatText("\t%u\tItem type\t%xH\r\n", p + 1, static_cast<uint32_t>(r.itemType)));
            file.WriteString(FormatText("\t%u\tSub-item-version\t%u\r\n", p + 2, static_cast<uint32_t>(r.subItemVersion)));
            file.WriteString(FormatText("\t%u-%u\tItem length\t%u\r\n", p + 3, p + 4, static_cast<uint32_t>(r.length)));
            p += 4;
            WriteRange(file, p + 1, p + 2, "SOP Class UID Length", Dec(r.sopClassUidLen));
            p += 2;
            if (r.sopClassUidLen != 0) {
                WriteRange(file, p + 1, p + r.sopClassUidLen, "SOP Class UID", Text(r.sopClassUid, sizeof(r.sopClassUid)));
                p += r.sopClassUidLen;
            }
            WriteRange(file, p + 1, p + 2, "Service Class UID Length", Dec(r.serviceClassUidLen));
            p += 2;
            if (r.serviceClassUidLen != 0) {
                WriteRange(file, p + 1, p + r.serviceClassUidLen, "Service Class UID",
                           Text(r.serviceClassUid, sizeof(r.serviceClassUid)));
                p += r.serviceClassUidLen;
            }
            WriteRange(file, p + 1, p + 2, "Related General SOP Class Identification Length", Dec(r.relatedLen));
            p += 2;
            for (const RelaGenSOPClsIdtRecord* e = r.related; e != nullptr; e = e->next) {
                WriteRange(file, p + 1, p + 2, "Related General SOP class UID length", Dec(e->uidLen));
                p += 2;
                if (e->uidLen != 0) {
                    WriteRange(file, p + 1, p + e->uidLen, "Related General SOP Class UID", Text(e->uid, sizeof(e->uid)));
                    p += e->uidLen;
                }
            }
            break;
        }
        case SubKind::IdentityRQ: {
            const auto& r = *static_cast<const UserIdentityRQRecord*>(sub.record);
            WriteHead(file, "\t\tUser Identity RQ Sub-Item (58H)\r\n", p, r.itemType, r.length);
            file.WriteString(FormatText("\t%u\tUser Identity Type\t%xH\r\n", p + 5, static_cast<uint32_t>(r.identityType)));
            file.WriteString(FormatText("\t%u\tPositive Response Requested\t%xH\r\n", p + 6,
                                        static_cast<uint32_t>(r.positiveResponseRequested)));
            const uint32_t l = r.primaryLen;
            WriteRange(file, p + 7, p + 8, "Primary Field Length", Dec(l));
            if (l != 0) {
                WriteRange(file, p + 9, p + 8 + l, "Primary Field", "");
                WriteMergeDpmHexDump(file, r.primary.data(), r.primary.size(), p + 8);
            }
            const uint32_t q = p + 8 + l;
            const uint32_t s = r.secondaryLen;
            WriteRange(file, q + 1, q + 2, "Secondary Field Length", Dec(s));
            if (s != 0) {
                WriteRange(file, q + 3, q + 2 + s, "Secondary Field", "");
                WriteMergeDpmHexDump(file, r.secondary.data(), r.secondary.size(), q + 2);
            }
            p = q + 2 + s;
            break;
        }
        case SubKind::IdentityAC: {
            const auto& r = *static_cast<const UserIdentityACRecord*>(sub.record);
            const uint32_t l = r.responseLen;
            WriteHead(file, "\t\tUser Identity AC Sub-Item (59H)\r\n", p, r.itemType, r.length);
            WriteRange(file, p + 5, p + 6, "Server Response Length", Dec(l));
            if (l != 0) {
                WriteRange(file, p + 7, p + 6 + l, "Server Response", "");
                WriteMergeDpmHexDump(file, r.response.data(), r.response.size(), p + 6);
            }
            p += 6 + l;
            break;
        }
        }
    }
}

// ---- DVT ----

void WriteUserInformationDvt(CStdioFile& fileA, CStdioFile& fileB, const UserInformationRecord& item) {
    auto both = [&](const std::string& line) {
        fileA.WriteString(line);
        fileB.WriteString(line);
    };
    bool extWritten = false;
    bool roleWritten = false;
    SubItem sub{};
    for (int32_t n = 1; FindByOrder(item, n,
                                    {SubKind::MaxLength, SubKind::ImplClass, SubKind::Version, SubKind::ExtNeg,
                                     SubKind::Role, SubKind::AsyncWindow, SubKind::ComExt, SubKind::IdentityRQ,
                                     SubKind::IdentityAC},
                                    sub);
         ++n) {
        switch (sub.kind) {
        case SubKind::MaxLength:
            both(FormatText("\tMAXIMUM-LENGTH-RECEIVED %u\r\n",
                            static_cast<const MaximumSubLengthRecord*>(sub.record)->maximumLength));
            break;
        case SubKind::ImplClass: {
            const auto& r = *static_cast<const ImplementationClassRecord*>(sub.record);
            both("\tIMPLEMENTATION-CLASS-UID " + DvtQuotedText(TextToZero(r.uid, sizeof(r.uid))) + "\r\n");
            break;
        }
        case SubKind::Version: {
            const auto& r = *static_cast<const ImplementationVersionRecord*>(sub.record);
            both("\tIMPLEMENTATION-VERSION-NAME " + DvtQuotedText(TextToZero(r.name, sizeof(r.name))) + "\r\n");
            break;
        }
        case SubKind::ExtNeg:
            if (extWritten) break;
            extWritten = true;
            both("\tSOP-CLASS-EXTENDED-NEGOTIATION\r\n");
            for (const SOPClsExtNegotiationRecord* r = item.extNegotiations; r != nullptr; r = r->next) {
                std::string line = "\t\t(" + DvtQuotedText(TextToZero(r->uid, sizeof(r->uid)));
                const uint32_t infoLength = r->appInfoLen < kFlatAppInfoBytes ? r->appInfoLen : kFlatAppInfoBytes;
                for (uint32_t i = 0; i < infoLength; ++i) line += FormatText(", %u", static_cast<uint32_t>(r->appInfo[i]));
                both(line + ")\r\n");
            }
            break;
        case SubKind::Role:
            if (roleWritten) break;
            roleWritten = true;
            both("\tSCPSCU-ROLE-SELECTION\r\n");
            for (const SCPSCURoleSelectRecord* r = item.roleSelections; r != nullptr; r = r->next) {
                both(FormatText("\t\t(%s, %u, %u)\r\n", DvtQuotedText(TextToZero(r->uid, sizeof(r->uid))).c_str(),
                                static_cast<uint32_t>(r->scpRole), static_cast<uint32_t>(r->scuRole)));
            }
            break;
        case SubKind::AsyncWindow: {
            const auto& r = *static_cast<const AsynOperWindowRecord*>(sub.record);
            both(FormatText("\tASYNCHRONOUS-OPERATIONS-WINDOW %u %u\r\n", static_cast<uint32_t>(r.maxInvoked),
                            static_cast<uint32_t>(r.maxPerformed)));
            break;
        }
        case SubKind::ComExt:
        case SubKind::IdentityRQ:
        case SubKind::IdentityAC:
            break;
        }
    }
}
