/*
 * Converts the reader's parsed association, data and release PDUs into flat records, and turns
 * such records back into bytes. The flatten functions copy scalar fields and text but move
 * diagnostics and byte vectors, so a reader object is stripped of those once it has been
 * flattened. Variable-length parts become singly linked chains that the records own and free in
 * their destructors. Writing walks the same records in wire order and emits the stored length
 * fields instead of computing new ones. User information sub-items sit in separate fields and
 * chains by kind, so each carries an order number from which the writer restores their sequence.
 * The lookups at the end answer queries by presentation context ID, and ValueBytes presents a
 * split data value as one stretch.
 */
#include "analyser/capture/FlatPduRecords.h"

#include <algorithm>
#include <cstring>

#include "core/DcmError.h"
#include "core/upperlayer/DcmBuffer.h"
#include "core/upperlayer/UpperLayerPdus.h"

namespace {

// Copies at most capacity characters of a UID or name into a zero-filled field of
// capacity + 1 characters.
template <size_t N>
void CopyText(char (&field)[N], const DcmUID& uid) {
    // Leaves room for at least one character and the terminator, so N - 1 below cannot be zero.
    static_assert(N >= 2);
    std::memset(field, 0, N);
    // Three bounds apply: the stated length, the size of the source array and the room in the
    // field. A 20-character version name going into the 17-byte field is cut to at most 16
    // characters, and the last byte stays zero from the memset, so the field is a terminated
    // string.
    const size_t n = std::min<size_t>({uid.length, DcmUID::kCapacity, N - 1});
    std::memcpy(field, uid.text, n);
}

// Works for any reader item with ItemType, Reserved1 and Length. The length is taken as stated in
// the item, independent of how much text or data the record ends up holding, because the writers
// send it back unchanged.
template <typename Record, typename Item>
void CopyHeader(Record& record, const Item& item) {
    record.itemType = item.ItemType;
    record.reserved1 = item.Reserved1;
    record.length = item.Length;
}

// Shared by the proposed contexts, where it is the fill function for a chain, and by the accepted
// contexts, where it fills a single record held in place. It leaves next alone, so linking stays
// with the caller.
void FlattenTransferSyntax(TransferSyntaxRecord& record, TransferSyntax& item) {
    CopyHeader(record, item);
    CopyText(record.name, item.Name);
    record.present = item.Present;
    record.diagnostics = std::move(item.Diagnostics);
}

// Makes one new record per list node, lets fill transfer the value, and links the record at the
// tail, so the chain keeps the list's order. Fill gets the node's value by non-const reference
// because it moves diagnostics and vectors out of it; the list keeps its nodes.
template <typename Record, typename Item, typename Fill>
void FlattenList(Record*& head, DcmList<Item>& list, Fill fill) {
    // slot points at the link to be set next: first the head, later the next field of the last
    // record. An empty chain thus needs no special case, and flattening into a chain that already
    // has records appends to it instead of losing them.
    Record** slot = &head;
    while (*slot != nullptr) slot = &(*slot)->next;
    for (auto* node = list.Head(); node != nullptr; node = node->next) {
        auto* record = new Record;
        fill(*record, node->value);
        *slot = record;
        slot = &record->next;
    }
}

// Covers the part that request and accept PDUs have in common. The contexts, the user information
// and the PDU's own diagnostics are left to the two callers.
void FlattenAssociate(AssociatePduRecord& record, AAssociatePdu& pdu) {
    record.pduType = pdu.PduType;
    record.reserved1 = pdu.Reserved1;
    record.length = pdu.Length;
    record.protocolVersion = pdu.ProtocolVersion;
    record.reserved2 = pdu.Reserved2;
    // An AE title fills 16 bytes on the wire with no terminator, so the record has a 17th byte
    // that is set to zero here to make it usable as a C string.
    std::memcpy(record.calledAeTitle, pdu.CalledApTitle, 16);
    record.calledAeTitle[16] = 0;
    std::memcpy(record.callingAeTitle, pdu.CallingApTitle, 16);
    record.callingAeTitle[16] = 0;
    std::memcpy(record.reserved3, pdu.Reserved3, sizeof record.reserved3);
    ApplicationContext& app = pdu.ApplicationContextItem;
    CopyHeader(record.applicationContext, app);
    CopyText(record.applicationContext.name, app.Name);
    record.applicationContext.present = app.Present;
    record.applicationContext.diagnostics = std::move(app.Diagnostics);
}

// ---- writing helpers ----
// The record writers flush after every item or PDV, whose lengths are at most 32-bit: a write
// never meets a full queue, so its result is not looked at.

void WriteHeader(DcmBuffer& out, uint8_t type, uint8_t reserved, uint16_t length) {
    out.WriteByte(type).WriteByte(reserved).WriteUInt16(length);
}

// declared is the length field from the wire and can exceed what the record's array holds. Taking
// the smaller value keeps the read inside the array: declared 70 with capacity 64 writes 64 bytes.
void WriteChars(DcmBuffer& out, const char* text, uint32_t declared, uint32_t capacity) {
    const uint32_t n = std::min(declared, capacity);
    if (n > 0) static_cast<void>(out.Write(text, n));
}

// The vector may hold a different number of bytes than the length field states, so the smaller of
// the two decides how much is read from it.
void WriteBytes(DcmBuffer& out, const std::vector<uint8_t>& bytes, uint32_t declared) {
    const uint32_t n = std::min<uint32_t>(declared, static_cast<uint32_t>(bytes.size()));
    if (n > 0) static_cast<void>(out.Write(bytes.data(), n));
}

// A context that was not present leaves no trace in the output, not even an empty header.
void WriteApplicationContext(const ApplicationContextRecord& app, DcmBuffer& out) {
    if (app.present == 0) return;
    WriteHeader(out, app.itemType, app.reserved1, app.length);
    WriteChars(out, app.name, app.length, kFlatUidChars);
    out.Flush();
}

void WriteSyntax(DcmBuffer& out, uint8_t type, uint8_t reserved, uint16_t length, const char* name) {
    WriteHeader(out, type, reserved, length);
    WriteChars(out, name, length, kFlatUidChars);
}

// Writes the sub-item carrying `order`; false when none carries it.
bool WriteSubItem(const UserInformationRecord& ui, int32_t order, DcmBuffer& out) {
    // The four single sub-items live inside the record whether or not they were read, so present
    // has to be tested along with the order. Records in the chains below exist only if an item was
    // read, so for them the order is enough. The first match is written and ends the search, so
    // order numbers must be unique within one user information item.
    if (ui.maximumLength.present && ui.maximumLength.order == order) {
        const auto& s = ui.maximumLength;
        WriteHeader(out, s.itemType, s.reserved1, s.length);
        out.WriteUInt32(s.maximumLength);
        return true;
    }
    if (ui.implementationClass.present && ui.implementationClass.order == order) {
        const auto& s = ui.implementationClass;
        WriteHeader(out, s.itemType, s.reserved1, s.length);
        WriteChars(out, s.uid, s.length, kFlatUidChars);
        return true;
    }
    if (ui.asynOperWindow.present && ui.asynOperWindow.order == order) {
        const auto& s = ui.asynOperWindow;
        WriteHeader(out, s.itemType, s.reserved1, s.length);
        out.WriteUInt16(s.maxInvoked).WriteUInt16(s.maxPerformed);
        return true;
    }
    if (ui.implementationVersion.present && ui.implementationVersion.order == order) {
        const auto& s = ui.implementationVersion;
        WriteHeader(out, s.itemType, s.reserved1, s.length);
        WriteChars(out, s.name, s.length, kFlatVersionChars);
        return true;
    }
    // The UID has its own 16-bit length inside the item, separate from the item length in the
    // header. That inner length, not the item length, determines how many characters are written
    // before the two role bytes.
    for (const auto* s = ui.roleSelections; s != nullptr; s = s->next) {
        if (s->order != order) continue;
        WriteHeader(out, s->itemType, s->reserved1, s->length);
        out.WriteUInt16(s->uidLen);
        WriteChars(out, s->uid, s->uidLen, kFlatUidChars);
        out.WriteByte(s->scuRole).WriteByte(s->scpRole);
        return true;
    }
    for (const auto* s = ui.extNegotiations; s != nullptr; s = s->next) {
        if (s->order != order) continue;
        WriteHeader(out, s->itemType, s->reserved1, s->length);
        out.WriteUInt16(s->uidLen);
        WriteChars(out, s->uid, s->uidLen, kFlatUidChars);
        // The clamp keeps the read within the fixed appInfo array whatever value appInfoLen holds.
        // There is no length field for this information on output; it simply follows the UID.
        const uint32_t n = std::min(s->appInfoLen, kFlatAppInfoBytes);
        if (n > 0) static_cast<void>(out.Write(s->appInfo, n));
        return true;
    }
    for (const auto* s = ui.comExtNegotiations; s != nullptr; s = s->next) {
        if (s->order != order) continue;
        // The version takes the second header byte, where the other sub-items pass reserved1.
        WriteHeader(out, s->itemType, s->subItemVersion, s->length);
        out.WriteUInt16(s->sopClassUidLen);
        WriteChars(out, s->sopClassUid, s->sopClassUidLen, kFlatUidChars);
        out.WriteUInt16(s->serviceClassUidLen);
        WriteChars(out, s->serviceClassUid, s->serviceClassUidLen, kFlatUidChars);
        // relatedLen is sent as stored and is not recalculated from the chain, so code that
        // changes the related chain has to update this field and the item length too.
        out.WriteUInt16(s->relatedLen);
        for (const auto* r = s->related; r != nullptr; r = r->next) {
            out.WriteUInt16(r->uidLen);
            WriteChars(out, r->uid, r->uidLen, kFlatUidChars);
        }
        return true;
    }
    for (const auto* s = ui.identityRequests; s != nullptr; s = s->next) {
        if (s->order != order) continue;
        WriteHeader(out, s->itemType, s->reserved1, s->length);
        out.WriteByte(s->identityType).WriteByte(s->positiveResponseRequested);
        // Each of the two fields is preceded by its own length, and the secondary length is
        // written even when it is zero, so the layout stays the same with or without secondary
        // data.
        out.WriteUInt16(s->primaryLen);
        WriteBytes(out, s->primary, s->primaryLen);
        out.WriteUInt16(s->secondaryLen);
        WriteBytes(out, s->secondary, s->secondaryLen);
        return true;
    }
    for (const auto* s = ui.identityAccepts; s != nullptr; s = s->next) {
        if (s->order != order) continue;
        WriteHeader(out, s->itemType, s->reserved1, s->length);
        out.WriteUInt16(s->responseLen);
        WriteBytes(out, s->response, s->responseLen);
        return true;
    }
    return false;
}

// Asks for order 1, 2, 3 and so on until no sub-item answers. With maximum length at 1,
// implementation class at 2 and version at 3, the fourth call returns false and the loop ends. The
// numbers must therefore start at 1 and have no gaps: a sub-item behind a gap would not be
// reached.
void WriteUserInformationRecord(const UserInformationRecord& ui, DcmBuffer& out) {
    WriteHeader(out, ui.itemType, ui.reserved1, ui.length);
    out.Flush();
    for (int32_t order = 1; WriteSubItem(ui, order, out); ++order) out.Flush();
}

// Emits the 74 fixed bytes: 6 for type, reserved byte and length, 4 for version and reserved2, two
// titles of 16, and 32 reserved. The application context follows because it is the first variable
// item in both associate PDUs.
void WriteAssociateFixed(const AssociatePduRecord& record, DcmBuffer& out) {
    out.WriteByte(record.pduType).WriteByte(record.reserved1).WriteUInt32(record.length);
    out.WriteUInt16(record.protocolVersion).WriteUInt16(record.reserved2);
    // Exactly 16 bytes, which leaves out the terminator that exists only in the record.
    static_cast<void>(out.Write(record.calledAeTitle, 16));
    static_cast<void>(out.Write(record.callingAeTitle, 16));
    static_cast<void>(out.Write(record.reserved3, sizeof record.reserved3));
    out.Flush();
    WriteApplicationContext(record.applicationContext, out);
}

}  // namespace

// ---------------------------------------------------------------- building

void UserInformationRecord::Clear() {
    FreeRecordChain(roleSelections);
    FreeRecordChain(extNegotiations);
    FreeRecordChain(comExtNegotiations);
    FreeRecordChain(identityRequests);
    FreeRecordChain(identityAccepts);
}

// Transfers the four single sub-items with their present flag and order, then appends the
// repeatable ones to their chains. The order values must be carried over for every sub-item, since
// WriteSubItem finds them by nothing else.
void FlattenUserInformation(UserInformationRecord& record, UserInformation& item) {
    CopyHeader(record, item);

    MaximumSubLength& max = item.MaximumLengthItem;
    CopyHeader(record.maximumLength, max);
    record.maximumLength.maximumLength = max.MaximumLength;
    record.maximumLength.present = max.Present;
    record.maximumLength.order = max.Order;
    record.maximumLength.diagnostics = std::move(max.Diagnostics);

    ImplementationClass& cls = item.ImplementationClassItem;
    CopyHeader(record.implementationClass, cls);
    CopyText(record.implementationClass.uid, cls.UID);
    record.implementationClass.present = cls.Present;
    record.implementationClass.order = cls.Order;
    record.implementationClass.diagnostics = std::move(cls.Diagnostics);

    ImplementationVersion& version = item.ImplementationVersionItem;
    CopyHeader(record.implementationVersion, version);
    CopyText(record.implementationVersion.name, version.Name);
    record.implementationVersion.present = version.Present;
    record.implementationVersion.order = version.Order;
    record.implementationVersion.diagnostics = std::move(version.Diagnostics);

    AsynOperWindow& window = item.AsynOperWindowItem;
    CopyHeader(record.asynOperWindow, window);
    record.asynOperWindow.maxInvoked = window.MaxNumOperInvoked;
    record.asynOperWindow.maxPerformed = window.MaxNumOperPerformed;
    record.asynOperWindow.present = window.Present;
    record.asynOperWindow.order = window.Order;
    record.asynOperWindow.diagnostics = std::move(window.Diagnostics);

    FlattenList(record.roleSelections, item.RoleSelections, [](SCPSCURoleSelectRecord& r, SCPSCURoleSelect& s) {
        CopyHeader(r, s);
        r.uidLen = s.UIDLength;
        CopyText(r.uid, s.UID);
        r.scuRole = s.SCURole;
        r.scpRole = s.SCPRole;
        r.order = s.Order;
        r.diagnostics = std::move(s.Diagnostics);
    });
    FlattenList(record.extNegotiations, item.ExtNegotiations,
                [](SOPClsExtNegotiationRecord& r, SOPClsExtNegotiation& s) {
                    CopyHeader(r, s);
                    r.uidLen = s.SOPClsUIDlength;
                    CopyText(r.uid, s.SOPClsUID);
                    // Information longer than 100 bytes is cut to fit the array, and appInfoLen
                    // then states the bytes held: a length of 120 becomes 100. The header length
                    // copied above is not adjusted.
                    r.appInfoLen = std::min(s.ServClsAppInfoLength, kFlatAppInfoBytes);
                    std::memcpy(r.appInfo, s.ServClsAppInfo, r.appInfoLen);
                    r.order = s.Order;
                    r.diagnostics = std::move(s.Diagnostics);
                });
    FlattenList(record.comExtNegotiations, item.CommonExtNegotiations,
                [](SOPClsComExtNegotiationRecord& r, SOPClsComExtNegotiation& s) {
                    // CopyHeader does not fit here, because this record has no reserved1 and
                    // stores the second header byte as subItemVersion.
                    r.itemType = s.ItemType;
                    r.subItemVersion = s.Reserved1;
                    r.length = s.Length;
                    r.sopClassUidLen = s.SOPClsUIDlength;
                    CopyText(r.sopClassUid, s.SOPClsUID);
                    r.serviceClassUidLen = s.ServiceClsUIDlength;
                    CopyText(r.serviceClassUid, s.ServiceClsUID);
                    r.relatedLen = s.RelaGenSOPClsIdtLen;
                    // The related classes form a chain inside the record being filled. They need
                    // no order number, as the writer emits them in chain order.
                    FlattenList(r.related, s.RelatedClasses, [](RelaGenSOPClsIdtRecord& rr, RelaGenSOPClsIdt& ss) {
                        rr.uidLen = ss.SOPClsUIDlength;
                        CopyText(rr.uid, ss.SOPClsUID);
                        rr.diagnostics = std::move(ss.Diagnostics);
                    });
                    r.order = s.Order;
                    r.diagnostics = std::move(s.Diagnostics);
                });
    FlattenList(record.identityRequests, item.UserIdentityRequests, [](UserIdentityRQRecord& r, UserIdentityRQ& s) {
        CopyHeader(r, s);
        r.identityType = s.UserIdentityType;
        r.positiveResponseRequested = s.PositiveResponseRequested;
        // The stated lengths are kept beside the moved vectors instead of being derived from their
        // sizes, since the writer has to send the length fields as read.
        r.primaryLen = s.PrimaryFieldLength;
        r.primary = std::move(s.PrimaryField);
        r.secondaryLen = s.SecondaryFieldLength;
        r.secondary = std::move(s.SecondaryField);
        r.order = s.Order;
        r.diagnostics = std::move(s.Diagnostics);
    });
    FlattenList(record.identityAccepts, item.UserIdentityResponses, [](UserIdentityACRecord& r, UserIdentityAC& s) {
        CopyHeader(r, s);
        r.responseLen = s.ServerResponseLength;
        r.response = std::move(s.ServerResponse);
        r.order = s.Order;
        r.diagnostics = std::move(s.Diagnostics);
    });

    // unknownCount is the reader's own count, while the copy takes only the bytes the reader
    // actually holds. That number must not exceed kFlatUnknownBytes, the size of the target array.
    record.unknownCount = item.UnknownCount;
    std::memcpy(record.unknownBytes, item.UnknownBytes, item.GetUnknownBytesHeld());
    record.present = item.Present;
    record.diagnostics = std::move(item.Diagnostics);
}

// Fills presentationContexts and leaves acceptedContexts untouched. Each proposed context holds
// one abstract syntax in place and a chain of its own for the offered transfer syntaxes.
void FlattenAssociateRQ(AssociatePduRecord& record, AAssociateRQ& pdu) {
    FlattenAssociate(record, pdu);
    FlattenList(record.presentationContexts, pdu.PresentationContexts,
                [](PresentationContextRecord& r, PresentationContext& c) {
                    CopyHeader(r, c);
                    r.contextId = c.PresentationContextID;
                    r.reserved2 = c.Reserved2;
                    r.reserved3 = c.Reserved3;
                    r.reserved4 = c.Reserved4;
                    CopyHeader(r.abstractSyntax, c.AbstractSyntaxItem);
                    CopyText(r.abstractSyntax.name, c.AbstractSyntaxItem.Name);
                    r.abstractSyntax.diagnostics = std::move(c.AbstractSyntaxItem.Diagnostics);
                    FlattenList(r.transferSyntaxes, c.TransferSyntaxes, FlattenTransferSyntax);
                    r.diagnostics = std::move(c.Diagnostics);
                });
    FlattenUserInformation(record.userInformation, pdu.UserInformationItem);
    record.diagnostics = std::move(pdu.Diagnostics);
}

// Fills acceptedContexts and leaves presentationContexts untouched. An accepted context has a
// single transfer syntax, so it is stored in place. Bytes found after it are moved over along with
// their count, which can be larger than the number of bytes kept.
void FlattenAssociateAC(AssociatePduRecord& record, AAssociateAC& pdu) {
    FlattenAssociate(record, pdu);
    FlattenList(record.acceptedContexts, pdu.PresentationContexts,
                [](PresentationContextAcceptRecord& r, PresentationContextAccept& c) {
                    CopyHeader(r, c);
                    r.contextId = c.PresentationContextID;
                    r.reserved2 = c.Reserved2;
                    r.result = c.Result;
                    r.reserved4 = c.Reserved4;
                    FlattenTransferSyntax(r.transferSyntax, c.TransferSyntaxItem);
                    r.extraBytes = std::move(c.BaggageContent);
                    r.extraCount = c.BaggageCount;
                    r.diagnostics = std::move(c.Diagnostics);
                });
    FlattenUserInformation(record.userInformation, pdu.UserInformationItem);
    record.diagnostics = std::move(pdu.Diagnostics);
}

// The four values are stored in wire order, so WriteRejectAbortRecord can send the array with one
// write.
void FlattenAssociateRJ(FixedPduRecord& record, AAssociateRJ& pdu) {
    record.pduType = pdu.PduType;
    record.reserved1 = pdu.Reserved1;
    record.length = pdu.Length;
    record.bytes[0] = pdu.Reserved2;
    record.bytes[1] = pdu.Result;
    record.bytes[2] = pdu.Source;
    record.bytes[3] = pdu.Reason;
    record.diagnostics = std::move(pdu.Diagnostics);
}

// Shares the record type with the rejection, but bytes[1] is a reserved byte here and the result
// there. Check pduType before giving that byte a meaning.
void FlattenAbort(FixedPduRecord& record, AAbortRQ& pdu) {
    record.pduType = pdu.PduType;
    record.reserved1 = pdu.Reserved1;
    record.length = pdu.Length;
    record.bytes[0] = pdu.Reserved2;
    record.bytes[1] = pdu.Reserved3;
    record.bytes[2] = pdu.Source;
    record.bytes[3] = pdu.Reason;
    record.diagnostics = std::move(pdu.Diagnostics);
}

// The four bytes after the length go into reserved2 as one 32-bit number; the bytes array keeps
// its zeros. A release record therefore belongs with WriteReleaseRecord and not with
// WriteRejectAbortRecord, which would send the array.
void FlattenRelease(FixedPduRecord& record, AReleaseRQ& pdu) {
    record.pduType = pdu.PduType;
    record.reserved1 = pdu.Reserved1;
    record.length = pdu.Length;
    record.reserved2 = pdu.Reserved2;
    record.diagnostics = std::move(pdu.Diagnostics);
}

void FlattenRelease(FixedPduRecord& record, AReleaseRP& pdu) {
    record.pduType = pdu.PduType;
    record.reserved1 = pdu.Reserved1;
    record.length = pdu.Length;
    record.reserved2 = pdu.Reserved2;
    record.diagnostics = std::move(pdu.Diagnostics);
}

// ---------------------------------------------------------------- freeing

void FreeAssociateRQRecord(AssociatePduRecord*& record) {
    delete record;
    record = nullptr;
}

void FreeAssociateACRecord(AssociatePduRecord*& record) {
    delete record;
    record = nullptr;
}

void FreeFixedPduRecord(FixedPduRecord*& record) {
    delete record;
    record = nullptr;
}

// Deletes the record with its PDV chain and any owned value copies. Memory that PDV pieces point
// into is not released, because the records only borrow it.
void FreePDataRecord(PDataPduRecord*& record) {
    delete record;
    record = nullptr;
}

// ---------------------------------------------------------------- writing

void WriteAssociateRQRecord(const AssociatePduRecord& record, DcmBuffer& out) {
    WriteAssociateFixed(record, out);
    for (const auto* c = record.presentationContexts; c != nullptr; c = c->next) {
        WriteHeader(out, c->itemType, c->reserved1, c->length);
        out.WriteByte(c->contextId).WriteByte(c->reserved2).WriteByte(c->reserved3).WriteByte(c->reserved4);
        const AbstractSyntaxRecord& as = c->abstractSyntax;
        WriteSyntax(out, as.itemType, as.reserved1, as.length, as.name);
        for (const auto* ts = c->transferSyntaxes; ts != nullptr; ts = ts->next) {
            WriteSyntax(out, ts->itemType, ts->reserved1, ts->length, ts->name);
        }
        out.Flush();
    }
    WriteUserInformationRecord(record.userInformation, out);
    out.Flush();
}

void WriteAssociateACRecord(const AssociatePduRecord& record, DcmBuffer& out) {
    WriteAssociateFixed(record, out);
    for (const auto* c = record.acceptedContexts; c != nullptr; c = c->next) {
        WriteHeader(out, c->itemType, c->reserved1, c->length);
        // The third byte carries the result, where a proposed context has a reserved byte.
        out.WriteByte(c->contextId).WriteByte(c->reserved2).WriteByte(c->result).WriteByte(c->reserved4);
        const TransferSyntaxRecord& ts = c->transferSyntax;
        WriteSyntax(out, ts.itemType, ts.reserved1, ts.length, ts.name);
        // extraCount may be larger than the bytes kept. With a count of 1500 and 1024 bytes held,
        // WriteBytes sends 1024.
        if (c->extraCount > 0 && !c->extraBytes.empty()) WriteBytes(out, c->extraBytes, c->extraCount);
        out.Flush();
    }
    WriteUserInformationRecord(record.userInformation, out);
    out.Flush();
}

// Produces 10 bytes: 6 for type, reserved byte and length, then the four stored bytes as they are,
// unaffected by the buffer's byte order.
void WriteRejectAbortRecord(const FixedPduRecord& record, DcmBuffer& out) {
    out.WriteByte(record.pduType).WriteByte(record.reserved1).WriteUInt32(record.length);
    static_cast<void>(out.Write(record.bytes, 4));
    out.Flush();
}

// Also 10 bytes, but the last four go out as a 32-bit number and so follow the buffer's byte
// order, like the length before them.
void WriteReleaseRecord(const FixedPduRecord& record, DcmBuffer& out) {
    out.WriteByte(record.pduType).WriteByte(record.reserved1).WriteUInt32(record.length);
    out.WriteUInt32(record.reserved2);
    out.Flush();
}

// Writes the 6-byte PDU header, then each PDV with its own 6 bytes of length, context ID and
// message header ahead of the value. For a 10-byte value the item length is 12 and 16 bytes are
// written. A PDV without a value yields just the 6 bytes.
void WritePDataRecord(const PDataPduRecord& record, DcmBuffer& out) {
    out.WriteByte(record.pduType).WriteByte(record.reserved1).WriteUInt32(record.length);
    out.Flush();
    for (const PdvRecord* pdv = record.pdvs; pdv != nullptr; pdv = pdv->next) {
        out.WriteUInt32(pdv->itemLength).WriteByte(pdv->contextId).WriteByte(pdv->messageHeader);
        // The value is sent stretch by stretch from where it lies, so a value split over several
        // segments is written without first being joined.
        static_cast<void>(pdv->ForEachValuePiece([&](const uint8_t* data, uint32_t length) { static_cast<void>(out.Write(data, length)); }));
        out.Flush();
    }
}

// ---------------------------------------------------------------- lookups

int GetAcceptedTransferSyntax(const AssociatePduRecord* ac, uint8_t contextId, char* output) {
    if (ac == nullptr || output == nullptr) return DcmNoElemIn;
    for (const auto* c = ac->acceptedContexts; c != nullptr; c = c->next) {
        if (c->contextId == contextId) {
            std::memcpy(output, c->transferSyntax.name, kFlatUidChars + 1);
            return DcmSuccess;
        }
    }
    return DcmNoElemIn;
}

// The counterpart for the request: it searches the proposed contexts, with the same 65-byte demand
// on the output.
int GetProposedAbstractSyntax(const AssociatePduRecord* rq, uint8_t contextId, char* output) {
    if (rq == nullptr || output == nullptr) return DcmNoElemIn;
    for (const auto* c = rq->presentationContexts; c != nullptr; c = c->next) {
        if (c->contextId == contextId) {
            std::memcpy(output, c->abstractSyntax.name, kFlatUidChars + 1);
            return DcmSuccess;
        }
    }
    return DcmNoElemIn;
}

// Copies only if it must. With pieces of 100 and 50 bytes, a limit of 80 returns the first piece
// directly, while a limit of 120 joins 100 and 20 bytes in scratch. The caller has to work out
// min(valueLength, limit) itself, as the length is not returned. The pointer may lead into the
// record, a borrowed segment or scratch, so it must not be used after any of these has gone or
// scratch has changed.
const uint8_t* PdvRecord::ValueBytes(std::vector<uint8_t>& scratch, size_t limit) const {
    if (!HasValue()) return nullptr;
    const size_t wanted = std::min<size_t>(valueLength, limit);
    if (value != nullptr) return value.get();
    // HasValue returned true and there is no owned copy, so at least one piece exists and front()
    // is valid.
    if (pieces.front().length >= wanted) return pieces.front().data;
    scratch.clear();
    scratch.reserve(wanted);
    // Gathers pieces until enough bytes are there, cutting the last one if needed. This relies on
    // the piece lengths adding up to valueLength; with less, scratch would end before the wanted
    // length.
    for (const PdvValuePiece& piece : pieces) {
        if (scratch.size() >= wanted) break;
        const size_t n = std::min<size_t>(piece.length, wanted - scratch.size());
        scratch.insert(scratch.end(), piece.data, piece.data + n);
    }
    return scratch.data();
}
