/*
 * Parses, builds and writes the named items and presentation contexts of association PDUs. Bytes
 * come in through a FieldReader set over the caller's buffer and the record's own Diagnostics, and
 * go out through the ulfield writers. The two context records hand their sub-items to
 * AbstractSyntax and TransferSyntax and judge progress by the buffer's consumed-byte count, not by
 * the sub-items' return values. Writers send Length as stored, so SetUID or RecomputeLength must
 * have brought it up to date before Write. The move constructors and assignments rest on CopyFrom,
 * which takes the source's diagnostics away from it.
 */
#include "core/upperlayer/UpperLayerItems.h"

#include <algorithm>
#include <atomic>

#include "core/upperlayer/UpperLayerItemsRead.h"

using ulfield::FieldReader;

uint8_t DcmPresentationContextIdCounter() {
    static std::atomic<uint32_t> counter{1};
    // Relaxed order is enough: the atomic increment alone gives concurrent callers different
    // counter values, and no other data is published through it. The returned IDs repeat after 255
    // calls.
    return static_cast<uint8_t>(counter.fetch_add(1, std::memory_order_relaxed) % 255u);
}

namespace {

// Reserved1, Length and the name of the three name items.
bool ReadNameItem(FieldReader& in, PduItem& item, DcmUID& name, const char* itemName, const char* fieldName,
                  const char* zeroLengthMessage) {
    if (!in.U8(item.Reserved1, "Reserved1", ulfield::FieldMessage("Cannot read 1st reserved 1 byte for %s\r\n", itemName))) {
        return false;
    }
    if (!in.U16(item.Length, "Length", ulfield::FieldMessage("Cannot read 2 bytes length for %s\r\n", itemName))) {
        return false;
    }
    // A zero length is filed as a defect but does not stop the read. Record is used rather than
    // Report, so it is filed even when the caller gave no text.
    if (zeroLengthMessage != nullptr && in.check() && item.Length == 0) in.Record("Length", zeroLengthMessage);
    return in.UID(name, DcmUID::kCapacity, item.Length, fieldName, itemName);
}

// Stores whatever type byte arrives without comparing it with the expected one; a caller that
// cares must look at ItemType afterwards.
bool ReadTypeByte(FieldReader& in, uint8_t& type, const char* itemName) {
    return in.U8(type, "ItemType", ulfield::FieldMessage("Cannot read 1 byte item type for %s\r\n", itemName));
}

// The header carries item.Length, not the name's own length, so the two must agree or a reader of
// the output will lose its place. SetUID sets them together.
void WriteNameItem(DcmBuffer& out, const PduItem& item, const DcmUID& name) {
    ulfield::WriteItemHeader(out, item.ItemType, item.Reserved1, item.Length);
    ulfield::WriteUID(out, name);
}

}  // namespace

// ------------------------------------------------------------------ application context

bool ApplicationContext::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    // The null message means that a zero length is not recorded for this item, unlike for the two
    // syntax items. Present is left as it was.
    return ReadNameItem(in, *this, Name, "ApplicationContext", "ApplicationContextName", nullptr);
}

void ApplicationContext::SetUID(const DcmUID& uid) {
    Name.Assign(uid);
    Length = static_cast<uint16_t>(Name.length);
    Present = 1;
}

void ApplicationContext::CopyFrom(ApplicationContext& source) {
    // Without this test a self-copy would move Diagnostics onto itself.
    if (&source == this) return;
    ItemType = source.ItemType;
    Reserved1 = source.Reserved1;
    Length = source.Length;
    Name.Assign(source.Name);
    Present = source.Present;
    Diagnostics = std::move(source.Diagnostics);
}

bool ApplicationContext::Write(DcmBuffer& out) const {
    WriteNameItem(out, *this, Name);
    out.Flush();
    return true;
}

// ------------------------------------------------------------------ abstract syntax

bool AbstractSyntax::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    return ReadNameItem(in, *this, Name, "AbstractSyntax", "AbstractSyntaxName", "0 length Abstract Syntax\r\n");
}

bool AbstractSyntax::ReadWithType(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadTypeByte(in, ItemType, "AbstractSyntax")) return false;
    // Read sets up a second FieldReader on the same buffer and Diagnostics, so it goes on right
    // after the type byte and its defects land in the same list.
    return Read(buffer, check, diag);
}

void AbstractSyntax::SetUID(const DcmUID& uid) {
    Name.Assign(uid);
    Length = static_cast<uint16_t>(Name.length);
}

void AbstractSyntax::CopyFrom(AbstractSyntax& source) {
    if (&source == this) return;
    ItemType = source.ItemType;
    Reserved1 = source.Reserved1;
    Length = source.Length;
    Name.Assign(source.Name);
    Diagnostics = std::move(source.Diagnostics);
}

bool AbstractSyntax::Write(DcmBuffer& out) const {
    // No flush here: the item is written inside a presentation context, whose Write flushes once
    // after its last sub-item.
    WriteNameItem(out, *this, Name);
    return true;
}

// ------------------------------------------------------------------ transfer syntax

bool TransferSyntax::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    // Set before any field is read, so an item that breaks off halfway still counts as present.
    Present = 1;
    FieldReader in(buffer, check, diag, Diagnostics);
    return ReadNameItem(in, *this, Name, "TransferSyntax", "TransferSyntaxName", "0 length Transfer Syntax\r\n");
}

bool TransferSyntax::ReadWithType(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadTypeByte(in, ItemType, "TransferSyntax")) return false;
    return Read(buffer, check, diag);
}

void TransferSyntax::SetUID(const DcmUID& uid) {
    Name.Assign(uid);
    Length = static_cast<uint16_t>(Name.length);
    Present = 1;
}

void TransferSyntax::CopyFrom(TransferSyntax& source) {
    if (&source == this) return;
    ItemType = source.ItemType;
    Reserved1 = source.Reserved1;
    Length = source.Length;
    Present = source.Present;
    Name.Assign(source.Name);
    // The accepted mark travels with the copy, while SetUID leaves it alone; a record reused for
    // another UID keeps its old mark.
    Accepted = source.Accepted;
    Diagnostics = std::move(source.Diagnostics);
}

bool TransferSyntax::Write(DcmBuffer& out) const {
    WriteNameItem(out, *this, Name);
    return true;
}

// ------------------------------------------------------------------ presentation context

bool PresentationContext::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!in.U8(Reserved1, "Reserved1", "Cannot read 1st reserved 1 byte for PresentationContext\r\n")) return false;
    if (!in.U16(Length, "Length", "Cannot read 2 bytes length for PresentationContext\r\n")) return false;
    if (!in.U8(PresentationContextID, "PresentationContextID",
               "Cannot read 1 byte PresentationContextID for PresentationContext\r\n")) {
        return false;
    }
    // An even ID is noted under check and reading goes on; it does not make the method return
    // false.
    if (check && PresentationContextID % 2 == 0) {
        in.Record("PresentationContextID", "Presentation Context ID must be odd\r\n");
    }
    if (!in.U8(Reserved2, "Reserved2", "Cannot read 2nd reserved 1 byte for PresentationContext\r\n")) return false;
    if (!in.U8(Reserved3, "Reserved3", "Cannot read 3rd reserved 1 byte for PresentationContext\r\n")) return false;
    if (!in.U8(Reserved4, "Reserved4", "Cannot read 4th reserved 1 byte for PresentationContext\r\n")) return false;

    uint64_t before = in.Consumed();
    // The result is dropped on purpose: the byte count below decides whether the context is
    // intact, and defects are already filed in the sub-item.
    static_cast<void>(AbstractSyntaxItem.ReadWithType(buffer, check, diag));
    // The 4 stands for the ID and three reserved bytes, which Length counts but which were read
    // before the mark. With Length 46 and a 17-character abstract syntax (21 bytes with its
    // header), 46 - 21 - 4 leaves 21 bytes for transfer syntaxes.
    int64_t rest = int64_t{Length} - static_cast<int64_t>(in.Consumed() - before) - 4;
    if (rest == 0) return true;
    // The abstract syntax ran past the declared end: Length 20 with the same 21 bytes gives -5.
    if (rest < 0) return false;

    // HasMore guarantees a type byte to consume, so rest shrinks on every pass and the loop ends.
    while (in.HasMore()) {
        TransferSyntax scratch;
        before = in.Consumed();
        static_cast<void>(scratch.ReadWithType(buffer, check, diag));
        rest -= static_cast<int64_t>(in.Consumed() - before);
        // Added even when its read failed, so the list shows what arrived, with the defects in
        // that entry's Diagnostics.
        TransferSyntaxes.Add(std::move(scratch));
        if (rest <= 0) break;
    }
    // Above zero the data ended early; below zero the last transfer syntax overran the context.
    // Both fail, but the entries read so far stay in the list.
    return rest == 0;
}

void PresentationContext::RecomputeLength() {
    // The first 4 is the ID and reserved bytes, the second the abstract syntax header. With names
    // of 17, 17 and 19 characters the sum is 8 + 17 + 21 + 23 = 69. The context's own 4-byte
    // header is not counted.
    uint32_t length = 4 + 4 + uint32_t{AbstractSyntaxItem.Length};
    for (auto* node = TransferSyntaxes.Head(); node != nullptr; node = node->next) {
        if (!node->value.Name.empty()) length += 4 + uint32_t{node->value.Length};
    }
    Length = static_cast<uint16_t>(length);
}

void PresentationContext::AddTransferSyntax(TransferSyntax& ts) {
    TransferSyntaxes.Add(std::move(ts));
    RecomputeLength();
}

void PresentationContext::SetAbstractSyntax(AbstractSyntax& as) {
    AbstractSyntaxItem.CopyFrom(as);
    RecomputeLength();
}

void PresentationContext::Reset(DcmContextIdNumbering& numbering) {
    PresentationContextID = numbering.Next();
    // Must come before RecomputeLength, or the old transfer syntaxes would still be counted. The
    // abstract syntax is kept.
    TransferSyntaxes.RemoveAll();
    RecomputeLength();
}

void PresentationContext::CopyFrom(PresentationContext& source) {
    // A self-copy would otherwise empty the list below before copying from it.
    if (&source == this) return;
    ItemType = source.ItemType;
    Reserved1 = source.Reserved1;
    Length = source.Length;
    PresentationContextID = source.PresentationContextID;
    Reserved2 = source.Reserved2;
    Reserved3 = source.Reserved3;
    Reserved4 = source.Reserved4;
    Diagnostics = std::move(source.Diagnostics);
    AbstractSyntaxItem.CopyFrom(source.AbstractSyntaxItem);
    TransferSyntaxes.RemoveAll();
    for (auto* node = source.TransferSyntaxes.Head(); node != nullptr; node = node->next) {
        TransferSyntax copy;
        // Goes through CopyFrom, so the source keeps its list entries but loses their diagnostics.
        copy.CopyFrom(node->value);
        TransferSyntaxes.Add(std::move(copy));
    }
}

bool PresentationContext::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    out.WriteByte(PresentationContextID).WriteByte(Reserved2).WriteByte(Reserved3).WriteByte(Reserved4);
    AbstractSyntaxItem.Write(out);
    for (auto* node = TransferSyntaxes.Head(); node != nullptr; node = node->next) node->value.Write(out);
    out.Flush();
    return !TransferSyntaxes.empty();
}

// ------------------------------------------------------------------ presentation context accept

PresentationContextAccept::PresentationContextAccept()
    : PduItem(0x21, 4), PresentationContextID(DcmPresentationContextIdCounter()) {}

bool PresentationContextAccept::Read(DcmBuffer& buffer, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    // Fields that cannot be read keep their earlier values instead of 0xFF; a new record cut off
    // before its result still says 2. The sub-item has its own reader, which does use sentinels.
    in.SetSentinels(false);
    if (!in.U8(Reserved1, "Reserved1", "Cannot read 1st reserved 1 byte for Presentation Context Accept\r\n")) {
        return false;
    }
    if (!in.U16(Length, "Length", "Cannot read 2 bytes length for Presentation Context Accept\r\n")) return false;
    if (!in.U8(PresentationContextID, "PresentationContextID",
               "Cannot read 1 byte presentation context id for Presentation Context Accept\r\n")) {
        return false;
    }
    if (check && PresentationContextID % 2 == 0) {
        in.Record("PresentationContextID", "Presentation Context ID must be odd\r\n");
    }
    if (!in.U8(Reserved2, "Reserved2", "Cannot read 2nd reserved 1 byte for Presentation Context Accept\r\n")) {
        return false;
    }
    if (!in.U8(Result, "Result", "Cannot read 1 byte result for Presentation Context Accept\r\n")) return false;
    if (!in.U8(Reserved4, "Reserved4", "Cannot read 3rd reserved 1 byte for Presentation Context Accept\r\n")) {
        return false;
    }
    // No room for a transfer syntax, so its absence is no defect.
    if (Length <= 4) return true;

    int64_t rest = int64_t{Length} - 4;
    if (in.HasMore()) {
        const uint64_t before = in.Consumed();
        static_cast<void>(TransferSyntaxItem.ReadWithType(buffer, check, diag));
        TransferSyntaxItem.Present = 1;
        rest -= static_cast<int64_t>(in.Consumed() - before);
    }
    // Too few bytes, or a sub-item longer than declared, is tolerated here, whereas
    // PresentationContext::Read fails on either.
    if (rest <= 0 || !in.HasMore()) return true;

    // Caps the memory a peer's length can claim. Length 2025 with a 21-byte transfer syntax leaves
    // rest at 2000, of which 1024 are held; Raw still gets the full 2000 as the declared size.
    const uint32_t held = static_cast<uint32_t>(std::min<int64_t>(rest, kMaxBaggage));
    BaggageContent.assign(held, 0);
    BaggageCount = held;
    if (!in.Raw(BaggageContent.data(), held, static_cast<uint32_t>(rest), "BaggageContent", "PresentationContextAccept")) {
        return false;
    }
    in.Report("BaggageContent",
              FormatText("Presentation Context Accept should not have this additional bytes, check the length %u\r\n",
                              static_cast<unsigned>(Length)));
    return true;
}

void PresentationContextAccept::CopyFrom(PresentationContextAccept& source) {
    if (&source == this) return;
    ItemType = source.ItemType;
    Reserved1 = source.Reserved1;
    Length = source.Length;
    PresentationContextID = source.PresentationContextID;
    Reserved2 = source.Reserved2;
    Result = source.Result;
    Reserved4 = source.Reserved4;
    Diagnostics = std::move(source.Diagnostics);
    TransferSyntaxItem.CopyFrom(source.TransferSyntaxItem);
    BaggageContent = std::move(source.BaggageContent);
    // A moved-from vector has unspecified contents, so it is cleared to match the zero count set
    // below.
    source.BaggageContent.clear();
    BaggageCount = source.BaggageCount;
    source.BaggageCount = 0;
}

bool PresentationContextAccept::Write(DcmBuffer& out) const {
    ulfield::WriteItemHeader(out, ItemType, Reserved1, Length);
    out.WriteByte(PresentationContextID).WriteByte(Reserved2).WriteByte(Result).WriteByte(Reserved4);
    if (TransferSyntaxItem.Present) TransferSyntaxItem.Write(out);
    // Both members are public and can drift apart; the smaller one keeps the write inside the
    // vector.
    const uint32_t extra = std::min<uint32_t>(BaggageCount, static_cast<uint32_t>(BaggageContent.size()));
    if (extra > 0) static_cast<void>(out.Write(BaggageContent.data(), extra));
    out.Flush();
    return true;
}
