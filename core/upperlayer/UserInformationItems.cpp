/*
 * Reads, builds, copies and writes the sub-items that travel inside the user information item.
 * Each Read wraps the shared buffer in a FieldReader, takes the fields in wire order and gives up
 * at the first one that cannot be read. Write sends the stored length fields as they stand, so a
 * constructor, setter or Read must have brought them in step with the content before. The copy
 * functions move the diagnostics out of their source, which is why that source is not const.
 */
#include "core/upperlayer/UserInformationItems.h"

#include <algorithm>
#include <cstring>

#include "core/upperlayer/UpperLayerItemsRead.h"

using ulfield::FieldReader;

namespace {

// The type byte is not read here, so the buffer must already stand just past it. After a false
// return the length is not usable and the body must not be read.
bool ReadHeader(FieldReader& in, PduItem& item, const char* itemName) {
    if (!in.U8(item.Reserved1, "Reserved1", ulfield::FieldMessage("Cannot read 1st reserved 1 byte for %s\r\n", itemName))) {
        return false;
    }
    return in.U16(item.Length, "Length", ulfield::FieldMessage("Cannot read 2 bytes length for %s\r\n", itemName));
}

// Only records the mismatch. The callers still return true, so an odd length does not reject the
// item by itself.
void ReportFixedLength(FieldReader& in, uint16_t length) {
    in.Report("Length", FormatText("Length should be fixed value 4, but it is %u\r\n", static_cast<unsigned>(length)));
}

// Order and Present are not in PduItem, so each caller copies those it has. The source gives up
// its diagnostics.
void CopyHeader(PduItem& to, PduItem& from) {
    to.ItemType = from.ItemType;
    to.Reserved1 = from.Reserved1;
    to.Length = from.Length;
    to.Diagnostics = std::move(from.Diagnostics);
}

// A 16-bit UID length followed by the UID's characters.
void WriteLengthAndUID(DcmBuffer& out, uint16_t length, const DcmUID& uid) {
    // The length is sent as given and not taken from uid, so the caller's length field has to
    // equal the number of characters held, or a reader loses its place.
    out.WriteUInt16(length);
    ulfield::WriteUID(out, uid);
}

}  // namespace

// ------------------------------------------------------------------ maximum length (51H)

bool MaximumSubLength::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    // Set before the first byte is read, so an item that is cut short still counts as present.
    Present = 1;
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadHeader(in, *this, "MaximumSubLength")) return false;
    if (!in.U32(MaximumLength, "MaximumLength", "Cannot read 4 bytes MaximumLength for MaximumSubLength\r\n")) return false;
    // The item is malformed with any other length; its four bytes are read all the same, where
    // every peer puts them.
    if (Length != 4) ReportFixedLength(in, Length);
    return true;
}

void MaximumSubLength::SetMaximumLength(uint32_t value) {
    MaximumLength = value;
    Length = 4;
    Present = 1;
}

void MaximumSubLength::Assign(MaximumSubLength& source) {
    // Without this check the diagnostics would be moved onto themselves.
    if (&source == this) return;
    CopyHeader(*this, source);
    MaximumLength = source.MaximumLength;
    Present = source.Present;
    Order = source.Order;
}

// The item takes 8 bytes: type, reserved byte, two bytes of length holding 4, and the four-byte
// value.
bool MaximumSubLength::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    out.WriteUInt32(MaximumLength);
    out.Flush();
    return true;
}

// ------------------------------------------------------------------ implementation class (52H)

bool ImplementationClass::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    Present = 1;
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadHeader(in, *this, "ImplementationClass")) return false;
    // The UID fills the whole body with no inner length field, so the item's Length is also its
    // character count.
    return in.UID(UID, DcmUID::kCapacity, Length, "ImplementationName", "ImplementationClass");
}

void ImplementationClass::SetUID(std::string_view text) {
    UID.Set(text);
    // Taken from the stored UID after Set, not from text: 70 characters given leave 64 held and
    // Length 64.
    Length = static_cast<uint16_t>(UID.length);
    Present = 1;
}

void ImplementationClass::Assign(ImplementationClass& source) {
    if (&source == this) return;
    CopyHeader(*this, source);
    UID.Assign(source.UID);
    Present = source.Present;
    Order = source.Order;
}

bool ImplementationClass::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    ulfield::WriteUID(out, UID);
    out.Flush();
    return true;
}

// ------------------------------------------------------------------ asynchronous window (53H)

bool AsynOperWindow::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    Present = 1;
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadHeader(in, *this, "AsynOperWindow")) return false;
    if (!in.U16(MaxNumOperInvoked, "MaxNumOperInvoked", "Cannot read 2 bytes MaxNumOperInvoked for AsynOperWindow\r\n")) {
        return false;
    }
    if (!in.U16(MaxNumOperPerformed, "MaxNumOperPerformed",
                "Cannot read 2 bytes MaxNumOperPerformed for AsynOperWindow\r\n")) {
        return false;
    }
    // Checked after both values are read, so they are kept even when the length is reported.
    if (Length > 4) ReportFixedLength(in, Length);
    return true;
}

void AsynOperWindow::Assign(AsynOperWindow& source) {
    if (&source == this) return;
    CopyHeader(*this, source);
    Order = source.Order;
    MaxNumOperInvoked = source.MaxNumOperInvoked;
    MaxNumOperPerformed = source.MaxNumOperPerformed;
    Present = source.Present;
}

bool AsynOperWindow::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    // Invoked goes before performed, the order in which Read takes them.
    out.WriteUInt16(MaxNumOperInvoked).WriteUInt16(MaxNumOperPerformed);
    out.Flush();
    return true;
}

// ------------------------------------------------------------------ implementation version (55H)

bool ImplementationVersion::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    Present = 1;
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadHeader(in, *this, "ImplementationVersion")) return false;
    // The version name is no UID but is stored in a DcmUID, so it goes through the same reader and
    // has the same capacity.
    return in.UID(Name, DcmUID::kCapacity, Length, "Version", "ImplementationVersion");
}

void ImplementationVersion::SetName(std::string_view text) {
    Name.Set(text);
    // Must follow Set, because Set may shorten the name.
    Length = static_cast<uint16_t>(Name.length);
    Present = 1;
}

void ImplementationVersion::Assign(ImplementationVersion& source) {
    if (&source == this) return;
    CopyHeader(*this, source);
    Present = source.Present;
    Order = source.Order;
    Name.Assign(source.Name);
}

bool ImplementationVersion::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    ulfield::WriteUID(out, Name);
    out.Flush();
    return true;
}

// ------------------------------------------------------------------ role selection (54H)

SCPSCURoleSelect::SCPSCURoleSelect(std::string_view uid) : PduItem(0x54) {
    UID.Set(uid);
    UIDLength = static_cast<uint16_t>(UID.length);
    // The 4 covers the two-byte UID length field and the two role bytes: a 17-character UID gives
    // 21.
    Length = static_cast<uint16_t>(UIDLength + 4);
}

// There is no Present flag to set: role selections are kept in a list, and being in the list is
// what marks them.
bool SCPSCURoleSelect::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadHeader(in, *this, "SCPSCURoleSelect")) return false;
    if (!in.U16(UIDLength, "UIDLength", "Cannot read 2 bytes UID length for SCPSCURoleSelect\r\n")) return false;
    if (!in.UID(UID, DcmUID::kCapacity, UIDLength, "UID", "SCPSCURoleSelect")) return false;
    if (!in.U8(SCURole, "SCURole", "Cannot read 1 byte SCURole for SCPSCURoleSelect\r\n")) return false;
    if (!in.U8(SCPRole, "SCPRole", "Cannot read 1 byte SCPRole for SCPSCURoleSelect\r\n")) return false;
    // Bytes after the role bytes are passed over so that the next sub-item starts in the right
    // place. With UIDLength 17 and Length 25, up to 25 - 17 - 4 = 4 bytes are skipped. The
    // condition also keeps the unsigned subtraction from wrapping.
    if (uint32_t{Length} > uint32_t{UIDLength} + 4) {
        ulfield::SkipUpTo(buffer, uint32_t{Length} - uint32_t{UIDLength} - 4, check);
        ReportFixedLength(in, Length);
    }
    return true;
}

// Also the body of the move constructor and move assignment. A field added to the class has to be
// added here too, or it is lost when an entry is moved into a list.
void SCPSCURoleSelect::CopyFrom(SCPSCURoleSelect& source) {
    if (&source == this) return;
    CopyHeader(*this, source);
    Order = source.Order;
    UID.Assign(source.UID);
    UIDLength = source.UIDLength;
    SCURole = source.SCURole;
    SCPRole = source.SCPRole;
}

bool SCPSCURoleSelect::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    WriteLengthAndUID(out, UIDLength, UID);
    out.WriteByte(SCURole).WriteByte(SCPRole);
    out.Flush();
    return true;
}

// ------------------------------------------------------------------ extended negotiation (56H)

SOPClsExtNegotiation::SOPClsExtNegotiation(std::string_view uid, const uint8_t* info, uint32_t infoLength)
    : PduItem(0x56) {
    SOPClsUID.Set(uid);
    SOPClsUIDlength = static_cast<uint16_t>(SOPClsUID.length);
    // A null info counts as no information, whatever infoLength says. Otherwise the count is cut
    // to the array's 100 bytes, which bounds the memcpy below.
    ServClsAppInfoLength = info != nullptr ? std::min(infoLength, kAppInfoCapacity) : 0;
    if (ServClsAppInfoLength > 0) std::memcpy(ServClsAppInfo, info, ServClsAppInfoLength);
    // The 2 is the inner UID length field: a 17-character UID with 6 information bytes gives 25.
    Length = static_cast<uint16_t>(SOPClsUIDlength + ServClsAppInfoLength + 2);
}

bool SOPClsExtNegotiation::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadHeader(in, *this, "SOPClsExtNegotiation")) return false;
    if (!in.U16(SOPClsUIDlength, "SOPClsUIDlength", "Cannot read 2 bytes SOP class UID length for SOPClsExtNegotiation\r\n")) {
        return false;
    }
    if (!in.UID(SOPClsUID, DcmUID::kCapacity, SOPClsUIDlength, "SOPClsUID", "SOPClsExtNegotiation")) return false;
    const uint16_t infoLength = static_cast<uint16_t>(int32_t{Length} - int32_t{SOPClsUIDlength} - 2);
    // Clears what an earlier Read into the same object may have left behind a shorter value.
    std::memset(ServClsAppInfo, 0, sizeof ServClsAppInfo);
    // The held count is capped while Raw is given the declared size: of 150 declared bytes, 100
    // count as held.
    ServClsAppInfoLength = std::min<uint32_t>(infoLength, kAppInfoCapacity);
    return in.Raw(ServClsAppInfo, kAppInfoCapacity, infoLength, "ServClsAppInfo", "SOPClsExtNegotiation");
}

void SOPClsExtNegotiation::CopyFrom(SOPClsExtNegotiation& source) {
    if (&source == this) return;
    CopyHeader(*this, source);
    Order = source.Order;
    SOPClsUIDlength = source.SOPClsUIDlength;
    SOPClsUID.Assign(source.SOPClsUID);
    std::memcpy(ServClsAppInfo, source.ServClsAppInfo, sizeof ServClsAppInfo);
    ServClsAppInfoLength = source.ServClsAppInfoLength;
}

bool SOPClsExtNegotiation::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    WriteLengthAndUID(out, SOPClsUIDlength, SOPClsUID);
    // ServClsAppInfoLength is a public field, so it is capped again before it decides how much of
    // the array is read.
    const uint32_t info = std::min(ServClsAppInfoLength, kAppInfoCapacity);
    if (info > 0) static_cast<void>(out.Write(ServClsAppInfo, info));
    out.Flush();
    return true;
}

// ------------------------------------------------------------------ related general SOP class

RelaGenSOPClsIdt::RelaGenSOPClsIdt(std::string_view uid) {
    SOPClsUID.Set(uid);
    SOPClsUIDlength = static_cast<uint16_t>(SOPClsUID.length);
}

// An entry has no type or reserved byte, hence no ReadHeader. Its own FieldReader works on the
// buffer the enclosing item is reading.
bool RelaGenSOPClsIdt::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!in.U16(SOPClsUIDlength, "SOPClsUIDlength", "Cannot read 2 bytes length for RelaGenSOPClsIdt\r\n")) return false;
    return in.UID(SOPClsUID, DcmUID::kCapacity, SOPClsUIDlength, "SOPClsUID", "RelaGenSOPClsIdt");
}

void RelaGenSOPClsIdt::CopyFrom(RelaGenSOPClsIdt& source) {
    if (&source == this) return;
    // There is no PduItem base here, so CopyHeader does not apply and the diagnostics are moved
    // directly.
    Diagnostics = std::move(source.Diagnostics);
    SOPClsUIDlength = source.SOPClsUIDlength;
    SOPClsUID.Assign(source.SOPClsUID);
}

// ------------------------------------------------------------------ common extended negotiation (57H)

bool SOPClsComExtNegotiation::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    // ReadHeader is not used because this byte is the sub-item version and its diagnostics must
    // say so. It is stored in Reserved1, from where Write sends it out again.
    if (!in.U8(Reserved1, "SubItemVer", "Cannot read 1 byte SubItemVer for SOPClsComExtNegotiation\r\n")) return false;
    if (!in.U16(Length, "Length", "Cannot read 2 bytes length for SOPClsComExtNegotiation\r\n")) return false;
    if (!in.U16(SOPClsUIDlength, "SOPClsUIDlength", "Cannot read 2 bytes SOPClsUIDlength for SOPClsComExtNegotiation\r\n")) {
        return false;
    }
    if (!in.UID(SOPClsUID, DcmUID::kCapacity, SOPClsUIDlength, "SOPClsUID", "SOPClsComExtNegotiation")) return false;
    if (!in.U16(ServiceClsUIDlength, "ServiceClsUIDlength",
                "Cannot read 2 bytes ServiceClsUIDlength for SOPClsComExtNegotiation\r\n")) {
        return false;
    }
    if (!in.UID(ServiceClsUID, DcmUID::kCapacity, ServiceClsUIDlength, "ServiceClsUID", "SOPClsComExtNegotiation")) {
        return false;
    }
    if (!in.U16(RelaGenSOPClsIdtLen, "RelaGenSOPClsIdtLen",
                "Cannot read 2 bytes RelaGenSOPClsIdtLen for SOPClsComExtNegotiation\r\n")) {
        return false;
    }
    // Signed and wider than the field, so an entry that runs past the declared length makes it
    // negative and ends the loop instead of wrapping.
    int64_t rest = RelaGenSOPClsIdtLen;
    while (rest > 0 && in.HasMore()) {
        RelaGenSOPClsIdt scratch;
        const uint64_t before = in.Consumed();
        const bool read = scratch.Read(buffer, check, diag);
        // Measured rather than computed from the entry's length field, so a short read is charged
        // only with the bytes really consumed.
        const uint64_t used = in.Consumed() - before;
        rest -= static_cast<int64_t>(used);
        // Added before the result is looked at, so the part of a cut-off entry that did arrive is
        // kept.
        RelatedClasses.Add(std::move(scratch));
        // An entry cut short ends the list: with the check a half length field is not even
        // consumed, and reading on would find the same byte again.
        if (!read || used == 0) break;
    }
    // Only an exact fit succeeds: two 17-character UIDs take 2 * (2 + 17) = 38 bytes, so a
    // declared 38 ends at 0. Bytes still owed or an overrun give false. A declared 0 skips the
    // loop and succeeds.
    return rest == 0;
}

void SOPClsComExtNegotiation::SetUIDs(std::string_view sopClassUid, std::string_view serviceClassUid) {
    SOPClsUID.Set(sopClassUid);
    SOPClsUIDlength = static_cast<uint16_t>(SOPClsUID.length);
    ServiceClsUID.Set(serviceClassUid);
    ServiceClsUIDlength = static_cast<uint16_t>(ServiceClsUID.length);
    // Comes last, because the totals are computed from what the two UIDs now hold.
    RecomputeLengths();
}

void SOPClsComExtNegotiation::AddRelatedClass(RelaGenSOPClsIdt& related) {
    RelatedClasses.Add(std::move(related));
    RecomputeLengths();
}

void SOPClsComExtNegotiation::RecomputeLengths() {
    uint32_t related = 0;
    for (auto* node = RelatedClasses.Head(); node != nullptr; node = node->next) {
        // Counts the characters held, while Write sends the entry's own SOPClsUIDlength. The two
        // must agree for the total to match the bytes written.
        related += 2 + node->value.SOPClsUID.length;
    }
    RelaGenSOPClsIdtLen = static_cast<uint16_t>(related);
    // With 17-character SOP and service class UIDs and one related UID of 25, related is 27 and
    // Length is 2 + 17 + 2 + 17 + 2 + 27 = 67.
    Length = static_cast<uint16_t>(2 + SOPClsUID.length + 2 + ServiceClsUID.length + 2 + related);
}

void SOPClsComExtNegotiation::CopyFrom(SOPClsComExtNegotiation& source) {
    if (&source == this) return;
    CopyHeader(*this, source);
    Order = source.Order;
    SOPClsUIDlength = source.SOPClsUIDlength;
    SOPClsUID.Assign(source.SOPClsUID);
    ServiceClsUIDlength = source.ServiceClsUIDlength;
    ServiceClsUID.Assign(source.ServiceClsUID);
    RelaGenSOPClsIdtLen = source.RelaGenSOPClsIdtLen;
    // Makes the copy replace the list; entries already held would otherwise stay in front of the
    // copied ones.
    RelatedClasses.RemoveAll();
    for (auto* node = source.RelatedClasses.Head(); node != nullptr; node = node->next) {
        // A local object is needed because RelaGenSOPClsIdt declares move operations and therefore
        // has no implicit copy.
        RelaGenSOPClsIdt copy;
        copy.CopyFrom(node->value);
        RelatedClasses.Add(std::move(copy));
    }
}

bool SOPClsComExtNegotiation::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    WriteLengthAndUID(out, SOPClsUIDlength, SOPClsUID);
    WriteLengthAndUID(out, ServiceClsUIDlength, ServiceClsUID);
    // This is the byte total of the entries that follow, not their number.
    out.WriteUInt16(RelaGenSOPClsIdtLen);
    for (auto* node = RelatedClasses.Head(); node != nullptr; node = node->next) {
        WriteLengthAndUID(out, node->value.SOPClsUIDlength, node->value.SOPClsUID);
    }
    out.Flush();
    return true;
}
