// A-ASSOCIATE-RJ, A-RELEASE-RQ, A-RELEASE-RP and A-ABORT: four bytes after the PDU header.
#include <algorithm>
#include <limits>

#include "core/upperlayer/UpperLayerItemsRead.h"
#include "core/upperlayer/UpperLayerPdus.h"

using ulfield::FieldReader;

namespace {

// Most extra bytes stepped over from a source read without the check (a socket).
constexpr uint32_t kMaxPulledExtra = 1u << 16;

// Reserved1 and Length; sets the bytes missing against Length.
bool ReadCommonStart(FieldReader& in, Pdu& pdu, int32_t* missing, const char* name) {
    // Runs after the type byte has been consumed. missing is cleared before the first read, so it
    // is 0 even when the header itself cannot be read.
    if (missing != nullptr) *missing = 0;
    if (!in.U8(pdu.Reserved1, "Reserved1", ulfield::FieldMessage("Cannot read 1st reserved 1 byte for %s\r\n", name))) {
        return false;
    }
    if (!in.U32(pdu.Length, "Length", ulfield::FieldMessage("Cannot read 4 bytes length for %s\r\n", name))) return false;
    const uint32_t available = in.buffer().GetAvailable();
    // A shortfall is only recorded here; the field reads that follow decide whether the PDU fails.
    // With Length 4 and 1 byte available, missing becomes 3.
    if (missing != nullptr && available < pdu.Length) {
        *missing = static_cast<int32_t>(
            std::min<uint32_t>(pdu.Length - available, std::numeric_limits<int32_t>::max()));
    }
    return true;
}

// A Length above 4 is reported, and the bytes beyond the fourth are stepped over so that the
// next PDU is read from where this one ends.
void FinishFixed(FieldReader& in, const Pdu& pdu) {
    // Must run after the four body bytes are read, because it steps over Length - 4 from the
    // current position: a Length of 10 skips 6 bytes. The PDU is still accepted.
    if (pdu.Length <= 4) return;
    in.Report("Length", FormatText("Length should be fixed value 4, but it is %u\r\n", static_cast<unsigned>(pdu.Length)));
    const uint32_t extra = pdu.Length - 4;
    // Without the check, the skip is capped so that a huge declared Length cannot keep the reader
    // pulling bytes from a socket.
    ulfield::SkipUpTo(in.buffer(), in.check() ? extra : std::min(extra, kMaxPulledExtra), in.check());
}

// Writes the 6 bytes shared by these PDUs: type, reserved byte and the 4-byte Length as stored.
void WriteHeader(DcmBuffer& out, const Pdu& pdu) { out.WriteByte(pdu.PduType).WriteByte(pdu.Reserved1).WriteUInt32(pdu.Length); }

}  // namespace

// ------------------------------------------------------------------ A-ASSOCIATE-RJ

bool AAssociateRJ::Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag) {
    // Fields are read straight into the object in wire order. A failure returns at once, so fields
    // after the failed one keep their earlier values.
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadCommonStart(in, *this, missing, "AAssociateRJ")) return false;
    if (!in.U8(Reserved2, "Reserved2", "Cannot read 2nd reserved 1 byte for AAssociateRJ\r\n")) return false;
    if (!in.U8(Result, "Result", "Cannot read 1 byte result for AAssociateRJ\r\n")) return false;
    if (!in.U8(Source, "Source", "Cannot read 1 byte Source for AAssociateRJ\r\n")) return false;
    if (!in.U8(Reason, "Reason", "Cannot read 1 byte Reason for AAssociateRJ\r\n")) return false;
    FinishFixed(in, *this);
    return true;
}

bool AAssociateRJ::Write(DcmBuffer& out) const {
    WriteHeader(out, *this);
    // Same order as in Read; together these make up the four body bytes.
    out.WriteByte(Reserved2).WriteByte(Result).WriteByte(Source).WriteByte(Reason);
    out.Flush();
    return true;
}

// ------------------------------------------------------------------ A-RELEASE-RQ / -RP

bool AReleaseRQ::Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadCommonStart(in, *this, missing, "AReleaseRQ")) return false;
    // The four reserved bytes are taken as one 32-bit value, which uses up the whole fixed body
    // before FinishFixed runs.
    if (!in.U32(Reserved2, "Reserved2", "Cannot read 2nd reserved 4 bytes for AReleaseRQ\r\n")) return false;
    FinishFixed(in, *this);
    return true;
}

int AReleaseRQ::Write(DcmBuffer& out) const {
    WriteHeader(out, *this);
    out.WriteUInt32(Reserved2);
    out.Flush();
    // The result is the constant 1; it does not reflect the state of the buffer.
    return 1;
}

bool AReleaseRP::Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadCommonStart(in, *this, missing, "AReleaseRP")) return false;
    // Same layout as the release request; the separate reader gives the remarks this PDU's name.
    if (!in.U32(Reserved2, "Reserved2", "Cannot read 2nd reserved 4 bytes for AReleaseRP\r\n")) return false;
    FinishFixed(in, *this);
    return true;
}

// For a caller that has not consumed the type byte yet. It is stored in PduType, and Read then
// continues from Reserved1.
bool AReleaseRP::ReadWithType(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag) {
    // Cleared here as well, because a failure on the type byte returns before Read gets to clear
    // it.
    if (missing != nullptr) *missing = 0;
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!in.U8(PduType, "ItemType", "Cannot read 1 byte item type for AReleaseRP\r\n")) return false;
    return Read(buffer, missing, check, diag);
}

int AReleaseRP::Write(DcmBuffer& out) const {
    WriteHeader(out, *this);
    out.WriteUInt32(Reserved2);
    out.Flush();
    return 1;
}

// ------------------------------------------------------------------ A-ABORT

bool AAbortRQ::Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag) {
    FieldReader in(buffer, check, diag, Diagnostics);
    if (!ReadCommonStart(in, *this, missing, "AAbortRQ")) return false;
    // Two reserved bytes come before Source and Reason, where the reject PDU has one reserved byte
    // and Result.
    if (!in.U8(Reserved2, "Reserved2", "Cannot read 2nd reserved 1 byte for AAbortRQ\r\n")) return false;
    if (!in.U8(Reserved3, "Reserved3", "Cannot read 3rd reserved 1 byte for AAbortRQ\r\n")) return false;
    if (!in.U8(Source, "Source", "Cannot read 1 byte Source for AAbortRQ\r\n")) return false;
    if (!in.U8(Reason, "Reason", "Cannot read 1 byte Reason for AAbortRQ\r\n")) return false;
    FinishFixed(in, *this);
    return true;
}

bool AAbortRQ::Write(DcmBuffer& out) const {
    WriteHeader(out, *this);
    // The order must mirror Read, since the fields have no tags and are known by position alone.
    out.WriteByte(Reserved2).WriteByte(Reserved3).WriteByte(Source).WriteByte(Reason);
    out.Flush();
    return true;
}
