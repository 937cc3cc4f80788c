/*
 * Carries DICOM data sets over a negotiated association and builds the meta group for files. The
 * association request holds what was proposed and acceptedContexts what was agreed; the data set
 * calls join the two by context id, take the agreed transfer syntax and pick the matching encoding
 * from DcmTransferSyntaxTable. They find nothing until negotiation has filled both lists. Bytes
 * pass through ReadBlock and WriteBlock to the socket, which Release closes. The lookups and data
 * set calls report failure as 0 or false.
 */
#include "core/upperlayer/DcmAssociation.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/DcmElemNode.h"
#include "core/DcmUidTable.h"
#include "core/upperlayer/DcmImplementation.h"

namespace {

constexpr char kImplicitLittleEndianUid[] = "1.2.840.10008.1.2";

// Compares up to the terminating zero and nothing is trimmed, so a UID with a trailing blank
// differs from the same UID without one.
bool SameName(const DcmUID& a, const DcmUID& b) { return std::strcmp(a.text, b.text) == 0; }

// The table ends at a row with a null uid. A UID it lacks gives 0.
int32_t EncodingOfUid(const char* uid) {
    for (const DcmTransferSyntaxRow* row = DcmTransferSyntaxTable; row->uid != nullptr; ++row) {
        if (std::strcmp(row->uid, uid) == 0) return row->encoding;
    }
    return 0;
}

// A new meta element holding the text, padded to even length (a zero byte for UIDs, a
// blank for other texts).
DcmElem* MakeMetaText(uint16_t element, uint16_t vr, std::string_view text) {
    const bool odd = (text.size() & 1u) != 0;
    // The unpadded size is passed, and the pad below goes into the last byte of elem->length, so
    // this relies on the constructor rounding odd sizes up: the 17 characters of
    // "1.2.840.10008.1.2" need length 18, with the zero at index 17.
    auto* elem = new (std::nothrow) DcmElem(0x0002, element, static_cast<uint32_t>(text.size()), true);
    if (elem == nullptr) return nullptr;
    // The nothrow form covers only the element itself; its value can still be missing. An empty
    // text needs no value and passes.
    if (elem->length != 0 && elem->value == nullptr) {
        delete elem;
        return nullptr;
    }
    if (!text.empty()) std::memcpy(elem->value, text.data(), text.size());
    if (odd) elem->value[elem->length - 1] = vr == DcmVRCode('U', 'I') ? 0x00 : 0x20;
    elem->vr = vr;
    return elem;
}

// Zero bytes are removed only at the end, where UID padding puts them; blanks go from both ends.
// The result points into the caller's text and must not outlive it.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return text;
}

}  // namespace

// Codes 2 and 3 share one UID, so the code cannot be recovered from the UID. Anything outside 2 to
// 12 gives null, which BuildFileMetaInformation turns into a failure.
const char* DcmTransferSyntaxOfCode(int32_t code) {
    switch (code) {
        case 2:
        case 3: return "1.2.840.10008.1.2";
        case 4: return "1.2.840.10008.1.2.1";
        case 5: return "1.2.840.10008.1.2.2";
        case 6: return "1.2.840.10008.1.2.5";
        case 7: return "1.2.840.10008.1.2.4.50";
        case 8: return "1.2.840.10008.1.2.4.51";
        case 9: return "1.2.840.10008.1.2.4.53";
        case 10: return "1.2.840.10008.1.2.4.55";
        case 11: return "1.2.840.10008.1.2.4.57";
        case 12: return "1.2.840.10008.1.2.4.70";
        default: return nullptr;
    }
}

// The upper layer protocol sends its length fields high byte first, whatever byte order the data
// sets use.
DcmAssociation::DcmAssociation() {
    SetInputByteOrder(DcmBigEndian);
    SetOutputByteOrder(DcmBigEndian);
}

DcmAssociation::~DcmAssociation() {
    // Destroying a connected association sends a release request and waits for the reply, so the
    // destructor can block. It has to come first, while the members that Release uses are still
    // intact.
    if (socket_.IsConnected()) Release();
    ClearAbstractSyntaxes();
    acceptedContexts.RemoveAll();
    SetRtcDictionary(nullptr, 0);
}

DcmAssociationImpl::DcmAssociationImpl() { associateRQ.ClearPresentationContexts(); }

// ---- buffer source and sink ----

int32_t DcmAssociation::ReadBlock(uint8_t* destination, uint32_t n) {
    if (!socket_.IsConnected()) return -1;
    const int32_t got = socket_.Receive(destination, n);
    // Zero received bytes become -1 like a missing connection, so a caller sees either a positive
    // count or a negative value and cannot loop without progress.
    return got == 0 ? -1 : got;
}

int32_t DcmAssociation::WriteBlock(const uint8_t* source, uint32_t n) {
    const int32_t sent = socket_.Send(source, n);
    // Send reports success as 1, not as a byte count. Any other result is also kept in
    // sendFailed_, so a failure can still be noticed after the writing call has returned.
    if (sent != 1) sendFailed_ = true;
    return sent;
}

// ---- hooks ----

int DcmAssociation::QueryDiskSpace(const char*, int32_t& unlimited, uint64_t& freeBytes) {
    // The unlimited flag is what counts here; the 0 in freeBytes does not mean a full disk.
    unlimited = 1;
    freeBytes = 0;
    return 1;
}

// By default only implicit little endian is agreed to. On refusal the Accepted field is left as it
// was.
bool DcmAssociation::AcceptTransferSyntax(TransferSyntax& transferSyntax) {
    if (std::strcmp(transferSyntax.Name.text, kImplicitLittleEndianUid) != 0) return false;
    transferSyntax.Accepted = 1;
    return true;
}

bool DcmAssociation::AcceptApplicationContext(ApplicationContext&) { return true; }
bool DcmAssociation::AcceptAbstractSyntax(AbstractSyntax&) { return true; }
bool DcmAssociation::AcceptPresentationContext(PresentationContext&) { return true; }
bool DcmAssociation::AcceptRoleSelection(SCPSCURoleSelect&, PresentationContext&) { return true; }
bool DcmAssociation::AcceptUserInformation(UserInformation&) { return true; }

// Proposes the one syntax that the default AcceptTransferSyntax agrees to, so the two should
// change together.
int DcmAssociation::AddDefaultTransferSyntax(PresentationContext& context) {
    TransferSyntax transferSyntax;
    DcmUID uid;
    uid.Set(kImplicitLittleEndianUid);
    transferSyntax.SetUID(uid);
    context.AddTransferSyntax(transferSyntax);
    return 1;
}

int DcmAssociation::GetImplementationClass(ImplementationClass& implementationClass) {
    implementationClass.SetUID(ImplementationClassUID);
    return 1;
}

int DcmAssociation::GetImplementationVersion(ImplementationVersion& implementationVersion) {
    implementationVersion.SetName(ImplementationVersionName);
    return 1;
}

// ---- negotiation records and lookups ----

int DcmAssociation::AddAbstractSyntax(const DcmUID& abstractSyntax) {
    // Adding a name twice keeps one entry and still counts as success.
    for (auto* node = acceptableAbstractSyntaxes.Head(); node != nullptr; node = node->next) {
        if (SameName(node->value.Name, abstractSyntax)) return 1;
    }
    AbstractSyntax entry;
    entry.SetUID(abstractSyntax);
    acceptableAbstractSyntaxes.Add(std::move(entry));
    return 1;
}

int DcmAssociation::AddPresentationContextFor(const DcmUID& templateSyntax, const DcmUID& newSyntax) {
    // A syntax that is already proposed succeeds without a second context, even if the template is
    // missing. Otherwise a missing template gives 0.
    if (FindProposedContext(newSyntax) != 0) return 1;
    for (auto* node = associateRQ.PresentationContexts.Head(); node != nullptr; node = node->next) {
        if (!SameName(node->value.AbstractSyntaxItem.Name, templateSyntax)) continue;
        // A deep copy: CopyFrom moves what its source owns, so copy from a scratch copy that
        // is rebuilt from the template's plain fields.
        PresentationContext copy;
        // The id is drawn only after a template has been found, so a failed call uses up no
        // number.
        copy.PresentationContextID = contextNumbering_.Next();
        for (auto* ts = node->value.TransferSyntaxes.Head(); ts != nullptr; ts = ts->next) {
            TransferSyntax transferSyntax;
            transferSyntax.SetUID(ts->value.Name);
            copy.AddTransferSyntax(transferSyntax);
        }
        AbstractSyntax abstractSyntax;
        abstractSyntax.SetUID(newSyntax);
        copy.SetAbstractSyntax(abstractSyntax);
        associateRQ.AddPresentationContext(copy);
        // Returning at once matters: the list being walked has just grown, and only the first
        // matching template is to be copied.
        return 1;
    }
    return 0;
}

int DcmAssociation::SetApplicationContext(const DcmUID& name) {
    associateRQ.SetApplicationContext(name);
    return 1;
}

int DcmAssociation::SetCallingApTitle(const char* title) {
    // A null title is set as an empty one, because a string_view must not be built from a null
    // pointer.
    associateRQ.SetCallingApTitle(title != nullptr ? std::string_view(title) : std::string_view());
    return 1;
}

int DcmAssociation::SetCalledApTitle(const char* title) {
    associateRQ.SetCalledApTitle(title != nullptr ? std::string_view(title) : std::string_view());
    return 1;
}

int DcmAssociation::ClearAbstractSyntaxes() {
    acceptableAbstractSyntaxes.RemoveAll();
    return 1;
}

// DICOM context ids are odd numbers from 1 to 255, which leaves 0 free to mean that none was
// found.
uint8_t DcmAssociation::FindProposedContext(const DcmUID& abstractSyntax) const {
    for (auto* node = associateRQ.PresentationContexts.Head(); node != nullptr; node = node->next) {
        if (SameName(node->value.AbstractSyntaxItem.Name, abstractSyntax)) return node->value.PresentationContextID;
    }
    return 0;
}

// The transfer syntax is looked up among those proposed, not the one agreed. If context 1 proposed
// A and B and was accepted with B, asking for A still returns 1; a caller that needs the agreed
// syntax must also ask GetAcceptedTransferSyntax.
uint8_t DcmAssociation::FindAcceptedContext(const DcmUID& abstractSyntax, const DcmUID& transferSyntax) const {
    for (auto* node = associateRQ.PresentationContexts.Head(); node != nullptr; node = node->next) {
        const PresentationContext& context = node->value;
        if (!SameName(context.AbstractSyntaxItem.Name, abstractSyntax)) continue;
        bool lists = false;
        for (auto* ts = context.TransferSyntaxes.Head(); ts != nullptr && !lists; ts = ts->next) {
            lists = SameName(ts->value.Name, transferSyntax);
        }
        if (!lists) continue;
        for (auto* accepted = acceptedContexts.Head(); accepted != nullptr; accepted = accepted->next) {
            if (accepted->value.PresentationContextID == context.PresentationContextID) {
                return context.PresentationContextID;
            }
        }
    }
    return 0;
}

// The abstract syntax plays no part: the first accepted context with this transfer syntax wins.
uint8_t DcmAssociation::FindAcceptedContextByTransferSyntax(const DcmUID& transferSyntax) const {
    for (auto* node = acceptedContexts.Head(); node != nullptr; node = node->next) {
        if (SameName(node->value.TransferSyntaxItem.Name, transferSyntax)) return node->value.PresentationContextID;
    }
    return 0;
}

// The output is written only when the result is true.
bool DcmAssociation::GetAcceptedTransferSyntax(uint8_t presentationContextId, DcmUID& transferSyntax) const {
    for (auto* node = acceptedContexts.Head(); node != nullptr; node = node->next) {
        if (node->value.PresentationContextID == presentationContextId) {
            transferSyntax.Assign(node->value.TransferSyntaxItem.Name);
            return true;
        }
    }
    return false;
}

// ---- release ----

int DcmAssociation::Release() {
    pdata.Length = 0;
    // Cleared before the connection test, so releasing an unconnected association does not keep an
    // earlier answer. The return value is 1 either way; this flag alone tells whether the peer
    // replied.
    releaseAnswered_ = false;
    if (socket_.IsConnected()) {
        // One wait for the reply in all, however many reads the reply takes; a deadline the
        // caller set for the whole association stays when it comes sooner.
        const auto callers = socket_.GetDeadline();
        // With a receive timeout of 30 seconds, a caller's deadline 10 seconds away stays at 10,
        // while one 60 seconds away is cut to 30. It is set before the request goes out, so
        // sending counts against it too.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(socket_.GetReceiveTimeout());
        if (callers && *callers < deadline) deadline = *callers;
        socket_.SetDeadline(deadline);
        releaseRQ.Write(*this);
        // The connection closes whatever the peer answers.
        releaseAnswered_ = releaseRP.ReadWithType(*this, nullptr, false, nullptr);
        // The shortened deadline must not outlast the release, so the caller's own is put back, or
        // none if there was none.
        if (callers) socket_.SetDeadline(*callers);
        else socket_.ClearDeadline();
    }
    socket_.Close();
    return 1;
}

// ---- data sets on accepted contexts ----

int DcmAssociation::ReadDataSetForContext(uint8_t presentationContextId, DcmBuffer* source, DcmElemList* list) {
    DcmUID transferSyntax;
    // An id that was not accepted gives 0 before anything is read from the source.
    if (!GetAcceptedTransferSyntax(presentationContextId, transferSyntax)) return 0;
    switch (EncodingOfUid(transferSyntax.text)) {
        case DcmImplicitVRLittleEndian: return ReadImplicitLittleEndian(source, list);
        case DcmExplicitVRLittleEndian: return ReadExplicitLittleEndian(source, list);
        case DcmExplicitVRBigEndian: return ReadExplicitBigEndian(source, list);
        default: return 0;
    }
}

namespace {

int WriteInEncoding(DcmAssociation& association, int32_t encoding, DcmElemList* list, DcmBuffer* target) {
    switch (encoding) {
        case DcmImplicitVRLittleEndian: return association.WriteImplicitLittleEndian(list, target);
        case DcmExplicitVRLittleEndian: return association.WriteExplicitLittleEndian(list, target);
        case DcmExplicitVRBigEndian: return association.WriteExplicitBigEndian(list, target);
        default: return 0;
    }
}

}  // namespace

uint8_t DcmAssociation::WriteDataSetForAbstractSyntax(DcmElemList* list, DcmBuffer* target,
                                                      const DcmUID& abstractSyntax) {
    if (list == nullptr) return 0;
    // The order of the table rows is the order of preference: the first row with a context agreed
    // on that syntax is used, whatever order the contexts were proposed in.
    for (const DcmTransferSyntaxRow* row = DcmTransferSyntaxTable; row->uid != nullptr; ++row) {
        DcmUID transferSyntax;
        transferSyntax.Set(row->uid);
        // The context must have been accepted with this very transfer syntax: a context that
        // proposed several is accepted with one of them only.
        const uint8_t id = FindAcceptedContext(abstractSyntax, transferSyntax);
        DcmUID accepted;
        if (id == 0 || !GetAcceptedTransferSyntax(id, accepted) || !SameName(accepted, transferSyntax)) continue;
        // A failed write ends the search with 0 instead of trying a further row, so the list is
        // not written to the target a second time. On success the id tells the caller which
        // context the data belongs to.
        return WriteInEncoding(*this, row->encoding, list, target) != 0 ? id : 0;
    }
    return 0;
}

// For callers that do not care about the abstract syntax: table order picks the transfer syntax,
// then the first context accepted with it.
uint8_t DcmAssociation::WriteDataSetAnyContext(DcmElemList* list, DcmBuffer* target) {
    if (list == nullptr) return 0;
    for (const DcmTransferSyntaxRow* row = DcmTransferSyntaxTable; row->uid != nullptr; ++row) {
        DcmUID transferSyntax;
        transferSyntax.Set(row->uid);
        const uint8_t id = FindAcceptedContextByTransferSyntax(transferSyntax);
        if (id == 0) continue;
        return WriteInEncoding(*this, row->encoding, list, target) != 0 ? id : 0;
    }
    return 0;
}

// ---- file meta group ----

int DcmAssociation::BuildFileMetaInformation(DcmElemList* dataSet, DcmElemList* meta, int32_t transferSyntaxCode) {
    const char* transferSyntaxUid = DcmTransferSyntaxOfCode(transferSyntaxCode);
    // Checked before either list is touched. A 0 returned later can leave the data set or the meta
    // list partly changed.
    if (dataSet == nullptr || meta == nullptr || transferSyntaxUid == nullptr) return 0;

    ImplementationClass implementationClass;
    GetImplementationClass(implementationClass);
    ImplementationVersion implementationVersion;
    GetImplementationVersion(implementationVersion);
    // The title is a field of 16 characters, so the length is given outright instead of looking
    // for a terminator, and the padding is trimmed off.
    const std::string sourceTitle(TrimBlanks(std::string_view(associateRQ.CallingApTitle, 16)));

    // Take group 0002 out of the data set and note its SOP class and instance.
    std::string sopClass;
    std::string sopInstance;
    bool hasSopClass = false;
    bool hasSopInstance = false;
    DcmTempElemList kept;
    // The data set goes through kept and back: kept passes its group lengths on as it got them.
    if (dataSet->KeepsPushedGroupLengthsOnly()) kept.KeepPushedGroupLengthsOnly();
    while (DcmElem* popped = dataSet->Pop()) {
        // Owns the element until a list has taken it: group 0002 elements are deleted by the
        // continue, and a refused Push deletes the element on return. The release therefore comes
        // only after Push has succeeded.
        std::unique_ptr<DcmElem> elem(popped);
        if (elem->group == 0x0002) continue;
        // An element without a value counts as empty text. The SOP texts are copied into strings
        // because the element is handed on below.
        const std::string_view value = elem->value != nullptr
                                           ? std::string_view(reinterpret_cast<const char*>(elem->value), elem->length)
                                           : std::string_view();
        if (elem->group == 0x0008 && elem->element == 0x0016) {
            sopClass = TrimBlanks(value);
            hasSopClass = true;
        } else if (elem->group == 0x0008 && elem->element == 0x0018) {
            sopInstance = TrimBlanks(value);
            hasSopInstance = true;
        }
        if (kept.Push(elem.get()) == 0) return 0;
        elem.release();
    }
    while (DcmElem* elem = kept.Pop()) {
        if (dataSet->Push(elem) == 0) {
            delete elem;
            return 0;
        }
    }

    const uint16_t UI = DcmVRCode('U', 'I');
    DcmElem* version = new (std::nothrow) DcmElem(0x0002, 0x0001, 2, true);
    if (version == nullptr || version->value == nullptr) {
        delete version;
        return 0;
    }
    // Set byte by byte, so the stored order is 00 01 on any host.
    version->value[0] = 0x00;
    version->value[1] = 0x01;
    version->vr = DcmVRCode('O', 'B');
    if (meta->Push(version) == 0) {
        delete version;
        return 0;
    }
    // Takes over the element: a null from MakeMetaText counts as failure, and an element the list
    // refuses is deleted here.
    const auto push = [meta](DcmElem* elem) {
        if (elem == nullptr) return false;
        if (meta->Push(elem) == 0) {
            delete elem;
            return false;
        }
        return true;
    };
    // The flags separate absent from empty: a SOP class that is present without a value still
    // gives an element of length 0, while a missing one gives none.
    if (hasSopClass && !push(MakeMetaText(0x0002, UI, sopClass))) return 0;
    if (hasSopInstance && !push(MakeMetaText(0x0003, UI, sopInstance))) return 0;
    // The elements are pushed in ascending tag order, as DICOM requires within a data set, so a
    // new one belongs at its place by number. Odd texts are padded on the way: a source title
    // "STORE" is stored as six bytes with a closing blank.
    if (!push(MakeMetaText(0x0010, UI, transferSyntaxUid))) return 0;
    if (!push(MakeMetaText(0x0012, UI, implementationClass.UID.view()))) return 0;
    if (!push(MakeMetaText(0x0013, DcmVRCode('S', 'H'), implementationVersion.Name.view()))) return 0;
    if (!push(MakeMetaText(0x0016, DcmVRCode('A', 'E'), sourceTitle))) return 0;
    return 1;
}
