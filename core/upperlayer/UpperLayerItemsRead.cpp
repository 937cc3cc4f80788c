/*
 * Turns buffered bytes into typed fields, with one failure path for missing data, and writes item
 * headers and names. The typed readers go through Fixed, which gets its bytes from ReadUpTo and
 * reports a failure to the caller's text and the record's list. The check flag decides throughout
 * whether the source may be asked for more.
 */
#include "core/upperlayer/UpperLayerItemsRead.h"

#include <algorithm>
#include <vector>

#include "core/DcmBytes.h"

namespace ulfield {

uint32_t ReadUpTo(DcmBuffer& buffer, uint8_t* destination, uint32_t n, bool check) {
    uint32_t done = 0;
    while (done < n) {
        uint32_t available = buffer.GetAvailable();
        if (available == 0) {
            if (check || buffer.ReadAhead(1) == 0) break;
            available = buffer.GetAvailable();
            // Stops the loop if the read-ahead brought nothing usable; otherwise it could spin
            // without progress.
            if (available == 0) break;
        }
        const uint32_t take = std::min(n - done, available);
        if (buffer.Read(destination ? destination + done : nullptr, take) == 0) break;
        done += take;
    }
    return done;
}

uint32_t SkipUpTo(DcmBuffer& buffer, uint32_t n, bool check) { return ReadUpTo(buffer, nullptr, n, check); }

void FieldReader::Report(const char* field, const std::string& message) {
    if (diag_ == nullptr) return;
    DcmAppendDiag(diag_, message);
    records_.Add(field, message.c_str());
}

std::string FieldMessage::Text() const {
    if (format_ == nullptr) return {};
    // Without an argument the text is returned unformatted, so a percent sign in it is harmless.
    return argument_ != nullptr ? FormatText(format_, argument_) : std::string(format_);
}

bool FieldReader::Fixed(uint8_t* bytes, uint32_t n, const char* field, const FieldMessage& message) {
    // Under check a short field fails before any byte is consumed. Without check, the bytes that
    // did arrive are gone: a 4-byte field with 3 left uses up those 3.
    if ((check_ && buffer_.GetAvailable() < n) || ReadUpTo(buffer_, bytes, n, check_) != n) {
        Report(field, message.Text());
        return false;
    }
    return true;
}

bool FieldReader::U8(uint8_t& value, const char* field, const FieldMessage& message) {
    if (sentinels_) value = 0xFF;
    uint8_t b = 0;
    if (!Fixed(&b, 1, field, message)) return false;
    value = b;
    return true;
}

bool FieldReader::U16(uint16_t& value, const char* field, const FieldMessage& message) {
    if (sentinels_) value = 0xFFFF;
    // Read into a local first, so a failure leaves the sentinel or old value, not half a number.
    uint8_t b[2] = {};
    if (!Fixed(b, 2, field, message)) return false;
    value = ReadU16(b, buffer_.GetInputByteOrder() == DcmLittleEndian);
    return true;
}

bool FieldReader::U32(uint32_t& value, const char* field, const FieldMessage& message) {
    if (sentinels_) value = 0xFFFFFFFFu;
    uint8_t b[4] = {};
    if (!Fixed(b, 4, field, message)) return false;
    value = ReadU32(b, buffer_.GetInputByteOrder() == DcmLittleEndian);
    return true;
}

bool FieldReader::HasMore() {
    if (buffer_.GetAvailable() > 0) return true;
    return !check_ && buffer_.ReadAhead(1) != 0 && buffer_.GetAvailable() > 0;
}

void WriteItemHeader(DcmBuffer& out, uint8_t type, uint8_t reserved, uint16_t length) {
    out.WriteByte(type).WriteByte(reserved).WriteUInt16(length);
}

// Adds no padding or terminator; an empty name writes nothing.
void WriteUID(DcmBuffer& out, const DcmUID& uid) {
    const std::string_view text = uid.view();
    if (!text.empty()) static_cast<void>(out.Write(text.data(), static_cast<uint32_t>(text.size())));
}

}  // namespace ulfield
