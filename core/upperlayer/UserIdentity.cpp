/*
 * Reads, writes and hands over the user identity request and response sub-items. Reading starts
 * behind the item type byte, which the caller has already taken, and follows wire order, stopping
 * at the first field that cannot be read. Variable-length bytes go through two shared helpers: one
 * sizes the vector from the declared length before filling it, the other writes the length and the
 * bytes together. CopyFrom backs the move operations, so a record can be read into a temporary and
 * then moved into a list.
 */
#include "core/upperlayer/UserIdentity.h"

#include <algorithm>

#include "core/upperlayer/UpperLayerItemsRead.h"

using ulfield::FieldReader;

namespace {

// A field of exactly length bytes (zeroed, then filled); false when the data ends first.
bool ReadOwnedField(FieldReader& in, std::vector<uint8_t>& field, uint16_t length, const char* fieldName,
                    const char* itemName) {
    // The vector needs its full size before Raw writes through data(). The same length is passed
    // as room and as wanted count, so the write stays inside the vector.
    field.assign(length, 0);
    return in.Raw(field.data(), length, length, fieldName, itemName);
}

void WriteOwnedField(DcmBuffer& out, uint16_t length, const std::vector<uint8_t>& field) {
    out.WriteUInt16(length);
    // The smaller of the two sizes keeps the write inside the vector: a length of 8 with 20 stored
    // bytes writes the first 8. Nothing is written for 0, as an empty vector may have a null data
    // pointer.
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(field.size()));
    if (n > 0) static_cast<void>(out.Write(field.data(), n));
}

}  // namespace

bool UserIdentityRQ::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    // Cleared up front, because a zero length skips the field read below and would otherwise leave
    // the bytes of an earlier read in place.
    PrimaryField.clear();
    SecondaryField.clear();
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!in.U8(Reserved1, "Reserved1", "Cannot read 1st reserved 1 byte for UserIdentityRQ\r\n")) return false;
    if (!in.U16(Length, "Length", "Cannot read 2 bytes length for UserIdentityRQ\r\n")) return false;
    if (!in.U8(UserIdentityType, "UserIdentityType", "Cannot read 1 byte UserIdentityType for UserIdentityRQ\r\n")) {
        return false;
    }
    // Types 1 to 4 pass without remark. Another value is reported only when the check is on, and
    // reading continues either way.
    if (check && (UserIdentityType == 0 || UserIdentityType > 4)) {
        in.Report("UserIdentityType",
                  FormatText("Unknown UserIdentityType %u for UserIdentityRQ\r\n", static_cast<unsigned>(UserIdentityType)));
    }
    if (!in.U8(PositiveResponseRequested, "PositiveResponseRequested",
               "Cannot read 1 byte PositiveResponseRequested for UserIdentityRQ\r\n")) {
        return false;
    }
    // The same treatment for this flag: 0 and 1 pass, a larger value is reported but kept.
    if (check && PositiveResponseRequested > 1) {
        in.Report("PositiveResponseRequested", FormatText("Unknown PositiveResponseRequested %u for UserIdentityRQ\r\n",
                                                      static_cast<unsigned>(PositiveResponseRequested)));
    }
    if (!in.U16(PrimaryFieldLength, "PrimaryFieldLength", "Cannot read 2 bytes Primary Field Length for UserIdentityRQ\r\n")) {
        return false;
    }
    if (PrimaryFieldLength != 0 &&
        !ReadOwnedField(in, PrimaryField, PrimaryFieldLength, "PrimaryField", "UserIdentityRQ")) {
        return false;
    }
    if (!in.U16(SecondaryFieldLength, "SecondaryFieldLength",
                "Cannot read 2 bytes Secondary Field Length for UserIdentityRQ\r\n")) {
        return false;
    }
    // An absent secondary field is a normal end; SecondaryField stays empty.
    if (SecondaryFieldLength == 0) return true;
    return ReadOwnedField(in, SecondaryField, SecondaryFieldLength, "SecondaryField", "UserIdentityRQ");
}

void UserIdentityRQ::CopyFrom(UserIdentityRQ& source) {
    // Needed because the steps below clear the source's vectors after the move, which would wipe
    // this object's own bytes.
    if (&source == this) return;
    ItemType = source.ItemType;
    Reserved1 = source.Reserved1;
    Length = source.Length;
    UserIdentityType = source.UserIdentityType;
    PositiveResponseRequested = source.PositiveResponseRequested;
    PrimaryFieldLength = source.PrimaryFieldLength;
    PrimaryField = std::move(source.PrimaryField);
    // A moved-from vector has an unspecified content, so it is emptied explicitly. The source
    // keeps its length values, though, and should not be written afterwards.
    source.PrimaryField.clear();
    SecondaryFieldLength = source.SecondaryFieldLength;
    SecondaryField = std::move(source.SecondaryField);
    source.SecondaryField.clear();
    Diagnostics = std::move(source.Diagnostics);
    // The position number travels along, so an entry numbered before it is moved into a list keeps
    // its place.
    Order = source.Order;
}

// Length is written as stored and must cover everything after the 4-byte item header: two single
// bytes, two 2-byte lengths and both fields. Fields of 5 and 4 bytes need 6 + 5 + 4 = 15.
bool UserIdentityRQ::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    out.WriteByte(UserIdentityType).WriteByte(PositiveResponseRequested);
    WriteOwnedField(out, PrimaryFieldLength, PrimaryField);
    WriteOwnedField(out, SecondaryFieldLength, SecondaryField);
    out.Flush();
    return true;
}

bool UserIdentityAC::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    // As in the request, this keeps old bytes from surviving a response of length zero.
    ServerResponse.clear();
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!in.U8(Reserved1, "Reserved1", "Cannot read 1st reserved 1 byte for UserIdentityAC\r\n")) return false;
    if (!in.U16(Length, "Length", "Cannot read 2 bytes length for UserIdentityAC\r\n")) return false;
    if (!in.U16(ServerResponseLength, "ServerResponseLength", "Cannot read 2 bytes Primary Field Length for UserIdentityAC\r\n")) {
        return false;
    }
    if (ServerResponseLength == 0) return true;
    return ReadOwnedField(in, ServerResponse, ServerResponseLength, "ServerResponse", "UserIdentityAC");
}

void UserIdentityAC::CopyFrom(UserIdentityAC& source) {
    // Self-assignment has to leave early for the same reason as in the request: the response would
    // be cleared after the move.
    if (&source == this) return;
    ItemType = source.ItemType;
    Reserved1 = source.Reserved1;
    Length = source.Length;
    ServerResponseLength = source.ServerResponseLength;
    ServerResponse = std::move(source.ServerResponse);
    source.ServerResponse.clear();
    Diagnostics = std::move(source.Diagnostics);
    Order = source.Order;
}

// The stored Length must be the response length plus 2 for its length field, so 12 for a response
// of 10 bytes.
bool UserIdentityAC::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    WriteOwnedField(out, ServerResponseLength, ServerResponse);
    out.Flush();
    return true;
}
