// A-ASSOCIATE-RQ and A-ASSOCIATE-AC.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/UpperLayerItemsRead.h"
#include "core/upperlayer/UpperLayerPdus.h"

using ulfield::FieldReader;

namespace {

// Most body bytes pulled from a source that is read without the check (a socket): far above
// any real association PDU.
constexpr uint32_t kMaxPulledBody = 16u << 20;

// A fixed-size byte field: all of it, or what is there with the "only read" report.
bool ReadBlockField(FieldReader& in, uint8_t* field, uint32_t size, const std::string& noneMessage,
                    const char* partialFormat, const char* fieldName) {
    // Returns true only when all size bytes arrived. On a short field the bytes received stay in
    // the field and the rest of it is left as the caller preset it, which is why callers fill the
    // field first.
    DcmBuffer& buffer = in.buffer();
    uint32_t got = 0;
    // Without the check the available count is not consulted and the full size is asked for. With
    // the check and 10 of 16 bytes present, the other branch takes those 10 and the report says
    // that only 10 were read.
    if (!in.check() || buffer.GetAvailable() >= size) {
        got = ulfield::ReadUpTo(buffer, field, size, in.check());
        if (got == size) return true;
    } else {
        got = ulfield::ReadUpTo(buffer, field, buffer.GetAvailable(), true);
    }
    if (got == 0) {
        in.Report(fieldName, noneMessage);
    } else {
        // partialFormat must hold exactly one %d, which receives the number of bytes read.
        in.Report(fieldName, FormatText(partialFormat, static_cast<int>(got)));
    }
    return false;
}

// Gives a title its fixed width: 16 characters padded with spaces, then a terminator. "STORE"
// becomes 5 letters and 11 spaces, and a text of 20 characters is cut to its first 16. The empty
// test keeps memcpy away from the null data pointer of a default string_view.
void SetTitle(char (&title)[17], std::string_view text) {
    std::memset(title, ' ', 16);
    title[16] = 0;
    if (!text.empty()) std::memcpy(title, text.data(), std::min<size_t>(text.size(), 16));
}

}  // namespace

// Both titles start as 16 spaces, so the fixed part has full-width fields even before a title is
// set.
AAssociatePdu::AAssociatePdu(uint8_t pduType) : Pdu(pduType, 0) {
    SetTitle(CalledApTitle, {});
    SetTitle(CallingApTitle, {});
}

void AAssociatePdu::SetCalledApTitle(std::string_view title) { SetTitle(CalledApTitle, title); }
void AAssociatePdu::SetCallingApTitle(std::string_view title) { SetTitle(CallingApTitle, title); }

// Shared reader for both PDUs. The PDU type byte must already be consumed, because the first byte
// taken here is Reserved1. contextType selects the message texts and the one presentation context
// item type that is accepted. False means a fixed field was short, an item was unknown, or the
// items did not fill the declared Length exactly.
bool AAssociatePdu::ReadAssociate(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag,
                                  uint8_t contextType) {
    const bool isAC = contextType == 0x21;
    const char* name = isAC ? "AAssociateAC" : "AAssociateRQ";
    if (missing != nullptr) *missing = 0;

    FieldReader outer(buffer, check, diag, Diagnostics);
    if (!outer.U8(Reserved1, "Reserved1", ulfield::FieldMessage("Cannot read 1st reserved 1 byte for %s\r\n", name))) {
        return false;
    }
    // For the accept PDU the length is read with no caller text and an empty message, unlike the
    // request.
    if (isAC) {
        FieldReader silent(buffer, check, nullptr, Diagnostics);
        if (!silent.U32(Length, "Length", "")) return false;
    } else if (!outer.U32(Length, "Length", "Cannot read 4 bytes length for AAssociateRQ\r\n")) {
        return false;
    }
    const uint32_t available = buffer.GetAvailable();
    // A shortfall is passed to the caller but does not end the read: with Length 200 and 150 bytes
    // available, missing becomes 50 and parsing goes on with those 150. The clamp keeps the
    // unsigned difference within int32_t.
    if (missing != nullptr && available < Length) {
        *missing = static_cast<int32_t>(std::min<uint32_t>(Length - available, std::numeric_limits<int32_t>::max()));
    }

    // The body is read from its own buffer, so no item can reach into the next PDU and the
    // stream stays aligned on the PDU's declared end.
    const uint32_t wanted = check ? std::min(Length, available) : std::min(Length, kMaxPulledBody);
    std::vector<uint8_t> bytes;
    uint32_t got = 0;
    // The vector grows in steps of at most 64 KiB, so memory follows the bytes that really arrive
    // and not the Length the peer declares. For 100000 wanted bytes the steps are 65536 and 34464.
    // A short step means the source has ended.
    while (got < wanted) {
        const uint32_t step = std::min<uint32_t>(wanted - got, 1u << 16);
        bytes.resize(got + step);
        const uint32_t n = ulfield::ReadUpTo(buffer, bytes.data() + got, step, check);
        got += n;
        if (n < step) break;
    }
    bytes.resize(got);
    // The body takes over the stream's byte order so that its multi-byte fields decode the same
    // way.
    DcmMemorySourceBuffer body(bytes.data(), got, 0, buffer.GetInputByteOrder());

    FieldReader in(body, check, diag, Diagnostics);
    if (!in.U16(ProtocolVersion, "ProtocolVersion",
                isAC ? "Cannot read 2 bytes Protocol Version for AAssociateAC\r\n"
                     : "Cannot read 2 bytes ProtocolVersion for AAssociateRQ\r\n")) {
        return false;
    }
    if (!in.U16(Reserved2, "Reserved2", ulfield::FieldMessage("Cannot read 2nd reserved 2 bytes for %s\r\n", name))) return false;
    // Zeroing first means that a title cut short ends in zeros, not in the spaces or characters of
    // an earlier value.
    std::memset(CalledApTitle, 0, sizeof CalledApTitle);
    if (!ReadBlockField(in, reinterpret_cast<uint8_t*>(CalledApTitle), 16,
                        FormatText("Cannot read 16 bytes CalledApTitle for %s\r\n", name),
                        isAC ? "Cannot read all 16 bytes CalledApTitle for AAssociateAC, only read %d bytes\r\n"
                             : "Cannot read all 16 bytes CalledApTitle for AAssociateRQ, only read %d bytes\r\n",
                        "CalledApTitle")) {
        return false;
    }
    std::memset(CallingApTitle, 0, sizeof CallingApTitle);
    if (!ReadBlockField(in, reinterpret_cast<uint8_t*>(CallingApTitle), 16,
                        FormatText("Cannot read 16 bytes CallingApTitle for %s\r\n", name),
                        isAC ? "Cannot read all 16 bytes CallingApTitle for AAssociateAC, only read %d bytes\r\n"
                             : "Cannot read all 16 bytes CallingApTitle for AAssociateRQ, only read %d bytes\r\n",
                        "CallingApTitle")) {
        return false;
    }
    // Bytes of this field that never arrive keep the value 0xFF.
    std::memset(Reserved3, 0xFF, sizeof Reserved3);
    if (!ReadBlockField(in, Reserved3, 32, FormatText("Cannot read 3rd reserved 32 bytes for %s\r\n", name),
                        isAC ? "Cannot read all 3rd reserved 32 bytes for AAssociateAC, only read %d bytes\r\n"
                             : "Cannot read all 3rd reserved 32 bytes for AAssociateRQ, only read %d bytes\r\n",
                        "Reserved3")) {
        return false;
    }

    // Counts down from the declared Length and not from the bytes received, so a truncated body
    // leaves rest above zero and the PDU is refused at the end.
    int64_t rest = int64_t{Length} - kFixedLength;
    bool overrun = false;
    while (rest >= 1 && in.HasMore()) {
        // Taken before the type byte, so the amount subtracted below covers the whole item: an
        // item with Length 17 uses 1 + 1 + 2 + 17 = 21 bytes.
        const uint64_t before = in.Consumed();
        uint8_t type = 0;
        if (body.Read(&type, 1) == 0) break;
        uint16_t itemLength = 0;
        // An item cut short keeps its remarks in its diagnostics; the loop stops when nothing is consumed.
        if (type == 0x10) {
            static_cast<void>(ApplicationContextItem.Read(body, check, diag));
            // Present is set even when the item was cut short, so it still counts as received.
            ApplicationContextItem.Present = 1;
            itemLength = ApplicationContextItem.Length;
        } else if (type == contextType) {
            // The request and the accept PDU each supply their own version, which stores the
            // context and returns its declared length through itemLength.
            ReadContextItem(body, check, diag, itemLength);
        } else if (type == 0x50) {
            static_cast<void>(UserInformationItem.Read(body, check, diag));
            UserInformationItem.Present = 1;
            itemLength = UserInformationItem.Length;
        } else {
            // rest still includes the type byte just read, hence the minus one in the skip.
            // Parsing ends at an unknown type, so items behind it are not looked at.
            in.Report("InvalidSubType", FormatText("unknown item: %x for %s, ignore %d bytes of AAssociateRQ\r\n",
                                               static_cast<unsigned>(type), name, static_cast<int>(rest)));
            ulfield::SkipUpTo(body, static_cast<uint32_t>(rest - 1), true);
            return false;
        }
        // An item that claims more than the PDU has left runs past the PDU's end.
        if (4 + int64_t{itemLength} > rest) overrun = true;
        rest -= static_cast<int64_t>(in.Consumed() - before);
    }
    // rest alone is not enough. If 20 bytes are left and an item declares 30, the body ends after
    // 20 and rest still reaches 0, but 4 + 30 > 20 has set overrun.
    return rest == 0 && !overrun;
}

// Writes the header and the fixed fields, with Length exactly as stored; it must already match the
// items written afterwards. Titles go out as 16 bytes without their terminator.
void AAssociatePdu::WriteFixed(DcmBuffer& out) const {
    out.WriteByte(PduType).WriteByte(Reserved1).WriteUInt32(Length);
    out.WriteUInt16(ProtocolVersion).WriteUInt16(Reserved2);
    static_cast<void>(out.Write(CalledApTitle, 16));
    static_cast<void>(out.Write(CallingApTitle, 16));
    static_cast<void>(out.Write(Reserved3, sizeof Reserved3));
    out.Flush();
}

// User information that came from a peer is written back in its arrival order; one built locally
// uses the fixed order of Write.
void AAssociatePdu::WriteUserInformation(DcmBuffer& out) const {
    if (UserInformationItem.WasReceived()) {
        UserInformationItem.WriteAsReceived(out);
    } else {
        UserInformationItem.Write(out);
    }
}

// ------------------------------------------------------------------ A-ASSOCIATE-RQ

bool AAssociateRQ::Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag) {
    // With 0x20 as the accepted context type, an item of type 0x21 counts as unknown here and
    // fails the PDU.
    return ReadAssociate(buffer, missing, check, diag, 0x20);
}

// The context is added even if its read fell short. Its length has to be fetched before the move,
// since scratch must not be relied on afterwards.
void AAssociateRQ::ReadContextItem(DcmBuffer& body, bool check, DcmDiagText* diag, uint16_t& itemLength) {
    PresentationContext scratch;
    static_cast<void>(scratch.Read(body, check, diag));
    itemLength = scratch.Length;
    PresentationContexts.Add(std::move(scratch));
}

void AAssociateRQ::SetApplicationContext(const DcmUID& uid) {
    ApplicationContextItem.SetUID(uid);
    RecomputeLength();
}

// The context is moved into the list, so the caller's object should not be used again. Its Length
// must be final by now, because the PDU length is summed from it.
void AAssociateRQ::AddPresentationContext(PresentationContext& context) {
    PresentationContexts.Add(std::move(context));
    RecomputeLength();
}

void AAssociateRQ::ClearPresentationContexts() {
    PresentationContexts.RemoveAll();
    RecomputeLength();
}

// Adds the Length that info carries at this moment; a later change to the stored item needs
// another RecomputeLength.
void AAssociateRQ::SetUserInformation(UserInformation& info) {
    UserInformationItem.Assign(info);
    RecomputeLength();
}

// Length counts what follows the 6 header bytes. The 72 is 68 bytes of fixed fields (2 + 2 + 16 +
// 16 + 32) plus the 4-byte header of the application context item. With an application context of
// 21, one presentation context of 46 and user information of 58, the result is 93 + 50 + 62 = 205.
void AAssociateRQ::RecomputeLength() {
    uint32_t length = uint32_t{ApplicationContextItem.Length} + 72;
    for (auto* node = PresentationContexts.Head(); node != nullptr; node = node->next) {
        length += uint32_t{node->value.Length} + 4;
    }
    Length = length + uint32_t{UserInformationItem.Length} + 4;
}

// Application context and user information are written without testing Present, which matches
// RecomputeLength, where both are counted unconditionally.
bool AAssociateRQ::Write(DcmBuffer& out) const {
    WriteFixed(out);
    ApplicationContextItem.Write(out);
    for (auto* node = PresentationContexts.Head(); node != nullptr; node = node->next) node->value.Write(out);
    WriteUserInformation(out);
    return true;
}

// ------------------------------------------------------------------ A-ASSOCIATE-AC

bool AAssociateAC::Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag) {
    return ReadAssociate(buffer, missing, check, diag, 0x21);
}

// Works as in the request, but the records are PresentationContextAccept.
void AAssociateAC::ReadContextItem(DcmBuffer& body, bool check, DcmDiagText* diag, uint16_t& itemLength) {
    PresentationContextAccept scratch;
    static_cast<void>(scratch.Read(body, check, diag));
    itemLength = scratch.Length;
    PresentationContexts.Add(std::move(scratch));
}

// Unlike the request, this leaves out an application context or user information item that is not
// marked Present. The stored Length must agree with that choice.
bool AAssociateAC::Write(DcmBuffer& out) const {
    WriteFixed(out);
    if (ApplicationContextItem.Present) ApplicationContextItem.Write(out);
    for (auto* node = PresentationContexts.Head(); node != nullptr; node = node->next) node->value.Write(out);
    if (UserInformationItem.Present) WriteUserInformation(out);
    return true;
}
