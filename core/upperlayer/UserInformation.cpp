/*
 * Parses, builds and writes the user information item, a container of typed sub-items. Four kinds
 * are held as single members with a Present flag, five as lists. Read numbers the sub-items from 1
 * in arrival order, and WriteAsReceived follows those numbers to repeat that order, while Write
 * uses a fixed one. The setters and adders take their argument's content and then recompute
 * Length, which both writers put out as stored. WasReceived tells from the numbers which writer
 * suits the content.
 */
#include "core/upperlayer/UserInformation.h"

#include <cstring>

#include "core/upperlayer/UpperLayerItemsRead.h"

using ulfield::FieldReader;

namespace {

// Reads a list entry into a new record, numbers it and appends it (the record moves in).
template <typename T>
void ReadListEntry(DcmList<T>& list, DcmBuffer& buffer, bool check, DcmDiagText* diag, int32_t order) {
    // A new record for every call, so a repeated sub-item type adds an entry instead of
    // overwriting one.
    T scratch;
    // A short entry keeps its remarks in its diagnostics; the caller's loop stops on no progress.
    static_cast<void>(scratch.Read(buffer, check, diag));
    // Must come before the move, which carries the number into the list.
    scratch.Order = order;
    list.Add(std::move(scratch));
}

template <typename T>
void CopyList(DcmList<T>& to, DcmList<T>& from) {
    // Emptying the target first requires that the two lists differ; Assign ensures this with its
    // self test. CopyFrom may take content out of the source's entries, as the user identity
    // records do with their bytes.
    to.RemoveAll();
    for (auto* node = from.Head(); node != nullptr; node = node->next) {
        T copy;
        copy.CopyFrom(node->value);
        to.Add(std::move(copy));
    }
}

template <typename T>
uint32_t ListLength(const DcmList<T>& list) {
    uint32_t length = 0;
    // The 4 is each entry's header (type, reserved byte, 2-byte length). Entries with Length 20
    // and 22 add up to 24 + 26 = 50.
    for (auto* node = list.Head(); node != nullptr; node = node->next) length += 4 + uint32_t{node->value.Length};
    return length;
}

template <typename T>
void WriteList(const DcmList<T>& list, DcmBuffer& out) {
    for (auto* node = list.Head(); node != nullptr; node = node->next) node->value.Write(out);
}

template <typename T>
bool WriteListEntryWithOrder(const DcmList<T>& list, DcmBuffer& out, int32_t order) {
    // Writes the first entry with this number and tells the caller whether there was one, so the
    // caller can go on to the next list.
    for (auto* node = list.Head(); node != nullptr; node = node->next) {
        if (node->value.Order == order) {
            node->value.Write(out);
            return true;
        }
    }
    return false;
}

template <typename T>
bool AnyOrdered(const DcmList<T>& list) {
    for (auto* node = list.Head(); node != nullptr; node = node->next) {
        // Numbers given out by Read start at 1, so a value above 0 marks an entry that was read.
        if (node->value.Order > 0) return true;
    }
    return false;
}

}  // namespace

// The item type byte must already be consumed. Sub-items are read directly from the given buffer,
// and a failed sub-item does not stop the loop by itself; the byte count at the end decides the
// result.
bool UserInformation::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    UnknownCount = 0;
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!in.U8(Reserved1, "Reserved1", "Cannot read 1st reserved 1 byte for UserInformation\r\n")) return false;
    if (!in.U16(Length, "Length", "Cannot read 2 bytes length for UserInformation\r\n")) return false;

    int64_t remaining = Length;
    // Starts at 1 because 0 stands for a sub-item that was not read.
    int32_t order = 1;
    while (remaining > 0 && in.HasMore()) {
        // Taken before the type byte so that the subtraction below covers the complete sub-item,
        // its 4 header bytes included.
        const uint64_t before = in.Consumed();
        uint8_t type = 0;
        if (buffer.Read(&type, 1) == 0) break;
        switch (type) {
            case 0x51:
                static_cast<void>(MaximumLengthItem.Read(buffer, check, diag));
                // Set whatever the read returned, so a sub-item cut short still counts as present.
                MaximumLengthItem.Present = 1;
                MaximumLengthItem.Order = order;
                break;
            case 0x52:
                static_cast<void>(ImplementationClassItem.Read(buffer, check, diag));
                ImplementationClassItem.Present = 1;
                ImplementationClassItem.Order = order;
                break;
            case 0x53:
                static_cast<void>(AsynOperWindowItem.Read(buffer, check, diag));
                AsynOperWindowItem.Order = order;
                AsynOperWindowItem.Present = 1;
                break;
            case 0x55:
                static_cast<void>(ImplementationVersionItem.Read(buffer, check, diag));
                ImplementationVersionItem.Order = order;
                ImplementationVersionItem.Present = 1;
                break;
            // These five types may occur repeatedly, so each occurrence becomes its own list entry
            // with its own number.
            case 0x54: ReadListEntry(RoleSelections, buffer, check, diag, order); break;
            case 0x56: ReadListEntry(ExtNegotiations, buffer, check, diag, order); break;
            case 0x57: ReadListEntry(CommonExtNegotiations, buffer, check, diag, order); break;
            case 0x58: ReadListEntry(UserIdentityRequests, buffer, check, diag, order); break;
            case 0x59: ReadListEntry(UserIdentityResponses, buffer, check, diag, order); break;
            default: {
                in.Report("InvalidSubType", FormatText("Unknown Packet: %x, Count = %d for UserInformation\n.\r\n",
                                                   static_cast<unsigned>(type), static_cast<int>(remaining)));
                // An unknown type has no known layout, so everything left in the item is kept as
                // raw bytes with the type byte in front. With 12 bytes remaining, 11 are requested
                // after the type and UnknownCount becomes 12. The room passed to Raw is one less
                // than the capacity because the type byte uses the first place.
                std::memset(UnknownBytes, 0, sizeof UnknownBytes);
                UnknownBytes[0] = type;
                if (!in.Raw(UnknownBytes + 1, kUnknownCapacity - 1, static_cast<uint32_t>(remaining - 1),
                            "UserInfoBaggageContent", "UserInformation")) {
                    return false;
                }
                UnknownCount = static_cast<uint32_t>(remaining);
                break;
            }
        }
        remaining -= static_cast<int64_t>(in.Consumed() - before);
        ++order;
    }
    // A value above zero means the data ended early. One below zero means a sub-item ran past the
    // declared Length: with 10 left and 14 consumed, remaining is -4 and the item is refused.
    return remaining == 0;
}

void UserInformation::RecomputeLength() {
    // The 8 is the maximum length sub-item, counted without a test because Write puts it out
    // without one.
    uint32_t length = 8;
    // The text lengths are used here, not the sub-items' own Length. A class UID of 20 characters
    // and a version name of 10, with nothing else, give 8 + 24 + 14 = 46.
    if (ImplementationClassItem.Present) length += 4 + ImplementationClassItem.UID.length;
    if (ImplementationVersionItem.Present) length += 4 + ImplementationVersionItem.Name.length;
    if (AsynOperWindowItem.Present) length += 8;
    length += ListLength(RoleSelections) + ListLength(ExtNegotiations) + ListLength(CommonExtNegotiations) +
              ListLength(UserIdentityRequests) + ListLength(UserIdentityResponses);
    // The item header has 16 bits for the length, so the sum must stay at or below 65535.
    Length = static_cast<uint16_t>(length);
}

void UserInformation::SetMaximumLength(MaximumSubLength& item) {
    MaximumLengthItem.Assign(item);
    // Set after Assign, so the sub-item is marked present whatever flag the argument carried.
    MaximumLengthItem.Present = 1;
    RecomputeLength();
}

void UserInformation::SetImplementationClass(ImplementationClass& item) {
    ImplementationClassItem.Assign(item);
    // Must precede RecomputeLength, which leaves out a class item whose Present is not set.
    ImplementationClassItem.Present = 1;
    RecomputeLength();
}

void UserInformation::SetImplementationVersion(ImplementationVersion& item) {
    ImplementationVersionItem.Assign(item);
    ImplementationVersionItem.Present = 1;
    RecomputeLength();
}

void UserInformation::SetAsynOperWindow(AsynOperWindow& item) {
    AsynOperWindowItem.Assign(item);
    AsynOperWindowItem.Present = 1;
    RecomputeLength();
}

// The argument is moved into the list and should not be used afterwards. This holds for the other
// Add methods too.
void UserInformation::AddRoleSelection(SCPSCURoleSelect& item) {
    RoleSelections.Add(std::move(item));
    RecomputeLength();
}

void UserInformation::AddExtNegotiation(SOPClsExtNegotiation& item) {
    ExtNegotiations.Add(std::move(item));
    RecomputeLength();
}

void UserInformation::AddCommonExtNegotiation(SOPClsComExtNegotiation& item) {
    CommonExtNegotiations.Add(std::move(item));
    RecomputeLength();
}

// The entry's own Length must be set before the call, since the total is summed from the entries'
// stored lengths.
void UserInformation::AddUserIdentityRQ(UserIdentityRQ& item) {
    UserIdentityRequests.Add(std::move(item));
    RecomputeLength();
}

void UserInformation::AddUserIdentityAC(UserIdentityAC& item) {
    UserIdentityResponses.Add(std::move(item));
    RecomputeLength();
}

// Takes over the source's content, leaving the source without its diagnostics and identity bytes.
// Length is copied, not recomputed, so an item that was read keeps the length it arrived with.
void UserInformation::Assign(UserInformation& source) {
    if (&source == this) return;
    ItemType = source.ItemType;
    Reserved1 = source.Reserved1;
    Length = source.Length;
    Diagnostics = std::move(source.Diagnostics);
    Present = source.Present;
    UnknownCount = source.UnknownCount;
    MaximumLengthItem.Assign(source.MaximumLengthItem);
    ImplementationClassItem.Assign(source.ImplementationClassItem);
    ImplementationVersionItem.Assign(source.ImplementationVersionItem);
    AsynOperWindowItem.Assign(source.AsynOperWindowItem);
    CopyList(CommonExtNegotiations, source.CommonExtNegotiations);
    CopyList(RoleSelections, source.RoleSelections);
    CopyList(ExtNegotiations, source.ExtNegotiations);
    CopyList(UserIdentityRequests, source.UserIdentityRequests);
    CopyList(UserIdentityResponses, source.UserIdentityResponses);
    // The whole array is copied, so UnknownCount and the bytes it refers to stay together.
    std::memcpy(UnknownBytes, source.UnknownBytes, sizeof UnknownBytes);
}

bool UserInformation::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    out.Flush();
    // Written unconditionally, to agree with the fixed 8 in RecomputeLength; the other single
    // sub-items are tested for Present in both places.
    MaximumLengthItem.Write(out);
    if (ImplementationClassItem.Present) ImplementationClassItem.Write(out);
    if (ImplementationVersionItem.Present) ImplementationVersionItem.Write(out);
    if (AsynOperWindowItem.Present) AsynOperWindowItem.Write(out);
    WriteList(RoleSelections, out);
    WriteList(ExtNegotiations, out);
    WriteList(CommonExtNegotiations, out);
    WriteList(UserIdentityRequests, out);
    WriteList(UserIdentityResponses, out);
    return true;
}

bool UserInformation::WriteAsReceived(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    out.Flush();
    // Looks for the sub-item numbered 1, then 2 and so on. If class, maximum length and role
    // selection arrived in that order, they carry 1, 2 and 3 and go out that way; number 4 finds
    // nothing and ends the loop.
    for (int32_t order = 1;; ++order) {
        if (MaximumLengthItem.Present && MaximumLengthItem.Order == order) {
            MaximumLengthItem.Write(out);
        } else if (ImplementationClassItem.Present && ImplementationClassItem.Order == order) {
            ImplementationClassItem.Write(out);
        } else if (AsynOperWindowItem.Present && AsynOperWindowItem.Order == order) {
            AsynOperWindowItem.Write(out);
        } else if (ImplementationVersionItem.Present && ImplementationVersionItem.Order == order) {
            ImplementationVersionItem.Write(out);
        } else if (!WriteListEntryWithOrder(RoleSelections, out, order) &&
                   !WriteListEntryWithOrder(ExtNegotiations, out, order) &&
                   !WriteListEntryWithOrder(CommonExtNegotiations, out, order) &&
                   !WriteListEntryWithOrder(UserIdentityRequests, out, order) &&
                   !WriteListEntryWithOrder(UserIdentityResponses, out, order)) {
            // Reached when neither a single sub-item nor a list entry has this number. The chain
            // stops at its first match, so at most one sub-item is written per number.
            break;
        }
    }
    return true;
}

bool UserInformation::WasReceived() const {
    // One numbered sub-item is enough. Sub-items are numbered during Read, and the association
    // PDUs use this result to choose between the two writers.
    return MaximumLengthItem.Order > 0 || ImplementationClassItem.Order > 0 || AsynOperWindowItem.Order > 0 ||
           ImplementationVersionItem.Order > 0 || AnyOrdered(RoleSelections) || AnyOrdered(ExtNegotiations) ||
           AnyOrdered(CommonExtNegotiations) || AnyOrdered(UserIdentityRequests) || AnyOrdered(UserIdentityResponses);
}
