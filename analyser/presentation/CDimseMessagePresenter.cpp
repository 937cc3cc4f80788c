#include "analyser/presentation/CDimseMessagePresenter.h"

#include <cstring>
#include <memory>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/FlatPduRecords.h"
#include "analyser/presentation/AssociationWriters.h"
#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/DimseCommandTexts.h"
#include "analyser/presentation/DvtSopDefinition.h"
#include "analyser/presentation/NumberTexts.h"
#include "analyser/presentation/PresentationState.h"
#include "core/CDcmDictionary.h"
#include "core/DcmUidTable.h"

namespace {

// Element lists are walked at most this far: a damaged list can never keep a writer busy for ever.
constexpr size_t kMaxListElements = 1u << 22;

size_t CountElements(const DcmElemNode* head) {
    size_t n = 0;
    for (const DcmElemNode* e = head; e != nullptr && n < kMaxListElements; e = e->next) ++n;
    return n;
}

std::string UidText(const char* text, size_t capacity) { return std::string(text, strnlen(text, capacity)); }

// A UID from the table index or, for a negative index, from the captured A-ASSOCIATE record.
template <typename Lookup>
std::string ResolveUid(int32_t index, const PduListNode* pdu, Lookup lookup) {
    char uid[kDcmUidTextSize] = {};
    if (DcmUidFromIndex(index, uid, sizeof(uid)) == 0) return UidText(uid, sizeof(uid));
    if (index >= 0 || pdu == nullptr) return {};
    const AssociatePduRecord* record = pdu->AsAssociate();
    const int32_t contextId = -index;
    if (record == nullptr || contextId > 0xFF) return {};
    char found[kFlatUidChars + 1] = {};
    if (lookup(record, static_cast<uint8_t>(contextId), found) != 0) return {};
    return UidText(found, sizeof(found));
}

std::string LookupUidName(const CDcmDictionary* dictionary, const std::string& uid) {
    if (uid.empty()) return {};
    return dictionary == nullptr ? std::string() : dictionary->LookupUID(uid);
}

void RemoveAll(std::string& text, const std::string& what) {
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos)) text.erase(pos, what.size());
}

bool IsTag(const DcmElemNode& e, uint16_t group, uint16_t element) { return e.group == group && e.element == element; }

bool HasValue(const DcmElemNode& e) {
    return e.hasChildren == 0 && e.value != nullptr && e.valueLength != 0 && e.valueLength != kDcmUndefinedLength;
}

// The value trimmed of blanks (and of the zero padding some writers use).
std::string TrimmedValue(const DcmElemNode& e) {
    std::string text(reinterpret_cast<const char*>(e.value), e.valueLength);
    const size_t first = text.find_first_not_of(" \t\r\n", 0);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(std::string(" \t\r\n\0", 5));
    return text.substr(first, last - first + 1);
}

CPresenter* MakeMessagePresenter(PresentationState& presentation, const DimseMessage& message,
                                 int32_t sentByRequestor) {
    return new CDimseMessagePresenter(presentation, &message, sentByRequestor);
}

}  // namespace

void RegisterDimseMessagePresenter() { SetDimseMessagePresenterFactory(&MakeMessagePresenter); }

CDimseMessagePresenter::CDimseMessagePresenter(PresentationState& presentation, const DimseMessage* message, int32_t sentByRequestor)
    // The presenter only reads the message; tree rows keep non-const element pointers for the
    // windows that edit them.
    : CPresenter(presentation, message, sentByRequestor), message_(const_cast<DimseMessage*>(message)) {
    PresentationState& state = presentation_;
    state.currentMessage = message;
    if (message_ == nullptr) {
        state.commandName = "UNKNOWN_SE";
        return;
    }
    ComputeCommandName();
    SetFrames(message_->firstFrame, message_->lastFrame);
    SetTimes(message_->firstSeconds, message_->firstMicroseconds, message_->lastSeconds, message_->lastMicroseconds);
}

CDimseMessagePresenter::~CDimseMessagePresenter() = default;

void CDimseMessagePresenter::HoldCommandSet() {
    if (message_ != nullptr && command_ == nullptr) command_ = std::make_unique<DimseCommandSetReload>(*message_);
}

std::string CDimseMessagePresenter::ComputeCommandName() const {
    if (message_ == nullptr) return presentation_.commandName = "UNKNOWN_SE";
    return ::ComputeCommandName(presentation_, *message_);
}

std::string CDimseMessagePresenter::GetSopClassUidText() const {
    return message_ == nullptr ? std::string() : ::GetSopClassUidText(*message_);
}

std::string CDimseMessagePresenter::GetTransferSyntaxName() const {
    return LookupUidName(Dictionary(), GetTransferSyntaxUid());
}

std::string CDimseMessagePresenter::GetSopClassName() const { return LookupUidName(Dictionary(), GetAbstractSyntaxUid()); }

std::string CDimseMessagePresenter::GetAbstractSyntaxUid() const {
    if (message_ == nullptr) return {};
    return ResolveUid(message_->abstractSyntaxIndex, message_->rqPdu, GetProposedAbstractSyntax);
}

std::string CDimseMessagePresenter::GetTransferSyntaxUid() const {
    if (message_ == nullptr) return {};
    return ResolveUid(message_->transferSyntaxIndex, message_->acPdu, GetAcceptedTransferSyntax);
}

std::string CDimseMessagePresenter::GetSyntaxNames() const {
    const std::string abstractUid = GetAbstractSyntaxUid();
    std::string names = LookupUidName(Dictionary(), abstractUid);
    if (names.empty()) names = abstractUid;
    const std::string transferUid = GetTransferSyntaxUid();
    std::string transfer = LookupUidName(Dictionary(), transferUid);
    if (transfer.empty()) transfer = transferUid;
    if (!transfer.empty()) names += " ; " + transfer;
    return names;
}

void CDimseMessagePresenter::BuildRow() {
    if (presentation_.activeTree == nullptr || message_ == nullptr) return;
    currentParent_ = InsertFieldItem(nullptr, presentation_.commandName + GetTimeRangeText(), GetSyntaxNames(), "");
}

void CDimseMessagePresenter::BuildTree() {
    PresentationState& state = presentation_;
    if (state.activeTree == nullptr || message_ == nullptr) return;
    ElementTreeModel& tree = *state.activeTree;

    BuildRow();
    ElementTreeHandle root = currentParent_;
    std::string rootErrors;
    HoldCommandSet();
    command_->Keep();

    if (message_->commandSet != nullptr) {
        ElementTreeHandle container = InsertFieldItem(root, "", "", "");
        std::string errors;
        size_t count = 0;
        for (DcmElemNode* e = message_->commandSet; e != nullptr && count < kMaxListElements; e = e->next, ++count) {
            CElementPresenter element(presentation_, e, sentByRequestor_);
            errors += element.InsertTreeItem(container, message_->commandSet, &message_->commandSet,
                                             ElementTreeModel::InsertAfter::AtLast(), nullptr, nullptr);
        }
        tree.SetItemLabel(container, FormatText("Command Set(total:%zu)", count));
        tree.AppendItemError(container, errors);
        rootErrors += errors;
    }

    if (message_->dataSet != nullptr) {
        ElementTreeHandle container = InsertFieldItem(root, "", "", "");
        std::string errors;
        std::string charset;
        bool structuredReport = false;
        bool pixelData = false;
        size_t count = 0;
        for (DcmElemNode* e = message_->dataSet; e != nullptr && count < kMaxListElements; e = e->next, ++count) {
            CElementPresenter element(presentation_, e, sentByRequestor_);
            if (!charset.empty()) element.SetCharacterSet(charset);
            errors += element.InsertTreeItem(container, message_->dataSet, &message_->dataSet,
                                             ElementTreeModel::InsertAfter::AtLast(), nullptr, nullptr);
            if (IsTag(*e, 0x0008, 0x0060) && HasValue(*e) && e->valueLength <= 16) {
                const std::string modality = TrimmedValue(*e);
                if (modality == "SR" || modality == "KO") structuredReport = true;
            } else if (IsTag(*e, 0x0008, 0x0005) && HasValue(*e)) {
                GetCharsetFromSpecificCharacterSet(e, charset);
            } else if (IsTag(*e, 0x7FE0, 0x0010) && (HasValue(*e) || (e->hasChildren != 0 && e->children != nullptr))) {
                pixelData = true;
            }
        }
        tree.SetItemLabel(container, FormatText("Data Set(total:%zu)", count));
        // The container carries the message's data set for the viewers of its kind.
        tree.SetItemDataSet(container, message_, 1,
                            structuredReport ? DataSetKindStructuredReport
                            : pixelData      ? DataSetKindPixelData
                                             : DataSetKindPlain);
        tree.SetItemSource(container, &message_->dataSet);
        tree.AppendItemError(container, errors);
        rootErrors += errors;
    }

    if (!rootErrors.empty()) tree.AppendItemError(root, rootErrors);
}

void CDimseMessagePresenter::WriteReport() {
    if (message_ == nullptr) return;
    HoldCommandSet();
    const PresentationState& state = presentation_;
    // "<requestor>:<port>>><command>\t<syntaxes>>><acceptor>:<port><times>", "<<" for the acceptor's.
    const char* arrow = sentByRequestor_ != 0 ? ">>" : "<<";
    // Each text as "%s" took it: up to a zero byte.
    std::string line = state.requestorIp.c_str();
    line += ':';
    line += state.requestorPort.c_str();
    line += arrow;
    line += state.commandName.c_str();
    line += '\t';
    line += GetSyntaxNames().c_str();
    line += arrow;
    line += state.acceptorIp.c_str();
    line += ':';
    line += state.acceptorPort.c_str();
    line += GetTimeRangeText().c_str();
    line += "\r\n";
    WriteReportLine(line);

    if (message_->commandSet != nullptr) {
        WriteReportLine("\tCommand Set(total:" + number_texts::UnsignedText(CountElements(message_->commandSet)) + ")\r\n");
        size_t n = 0;
        for (DcmElemNode* e = message_->commandSet; e != nullptr && n < kMaxListElements; e = e->next, ++n) {
            CElementPresenter(presentation_, e, sentByRequestor_).WriteReportElement("\t\t");
        }
    }
    if (message_->dataSet != nullptr) {
        WriteReportLine("\tData Set(total:" + number_texts::UnsignedText(CountElements(message_->dataSet)) + ")\r\n");
        std::string charset;
        size_t n = 0;
        for (DcmElemNode* e = message_->dataSet; e != nullptr && n < kMaxListElements; e = e->next, ++n) {
            CElementPresenter element(presentation_, e, sentByRequestor_);
            if (!charset.empty()) element.SetCharacterSet(charset);
            element.WriteReportElement("\t\t");
            if (IsTag(*e, 0x0008, 0x0005) && HasValue(*e)) GetCharsetFromSpecificCharacterSet(e, charset);
        }
    }
}

void CDimseMessagePresenter::WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile) {
    if (message_ == nullptr) return;
    HoldCommandSet();
    const std::string commandName = presentation_.commandName;

    // The definition is looked up by the SOP class UID of the command, else by the SOP class
    // name of the context.
    const std::string sopClassName = GetSopClassName();
    std::string key = GetSopClassUidText();
    if (key.empty()) key = sopClassName;

    std::string name;
    DvtSopDefinition definition;
    if (DvtSopDefinitionTable::Find(presentation_, key, commandName, definition) == 1) {
        name = definition.dvtName;
    } else {
        name = sopClassName;
        RemoveAll(name, " SOP Class");
        RemoveAll(name, " Storage");
        RemoveAll(name, " Information Model");
        if (name.empty()) name = "All other attributes";
    }

    sendFile.WriteString(FormatText("SEND %s \"%s\" (\r\n", commandName.c_str(), name.c_str()));
    receiveFile.WriteString(FormatText("RECEIVE %s \"%s\" (\r\n", commandName.c_str(), name.c_str()));

    const std::string transferSyntax = GetTransferSyntaxUid();
    const std::string& folder = presentation_.dvtValueFolder;
    auto writeList = [&](DcmElemNode* head) {
        size_t n = 0;
        for (DcmElemNode* e = head; e != nullptr && n < kMaxListElements; e = e->next, ++n) {
            CElementPresenter element(presentation_, e, sentByRequestor_);
            element.WriteDvtElement("", sendFile, transferSyntax, "", folder);
            element.WriteDvtElement("", receiveFile, transferSyntax, "", folder);
        }
    };
    if (message_->commandSet != nullptr) {
        sendFile.WriteString("#command attributes\r\n");
        receiveFile.WriteString("#command attributes\r\n");
        writeList(message_->commandSet);
    }
    if (message_->dataSet != nullptr) {
        sendFile.WriteString("\r\n#dataset attributes\r\n");
        receiveFile.WriteString("\r\n#dataset attributes\r\n");
        writeList(message_->dataSet);
    }
    sendFile.WriteString(")\r\n\r\n");
    receiveFile.WriteString(")\r\n\r\n");
}

void CDimseMessagePresenter::WriteMergeDpmMessageInfo(CStdioFile& file) {
    if (message_ == nullptr) return;
    HoldCommandSet();
    file.WriteString(FormatMergeDpmHeader(presentation_.commandName));
    auto writeList = [&](DcmElemNode* head) {
        size_t n = 0;
        for (DcmElemNode* e = head; e != nullptr && n < kMaxListElements; e = e->next, ++n) {
            CElementPresenter(presentation_, e, sentByRequestor_).WriteMergeDpmElement("\t", file, 0);
        }
    };
    if (message_->commandSet != nullptr) {
        file.WriteString("    * COMMAND SET\r\n");
        writeList(message_->commandSet);
    }
    if (message_->dataSet != nullptr) {
        file.WriteString("    * DATA SET\r\n");
        writeList(message_->dataSet);
    }
}
