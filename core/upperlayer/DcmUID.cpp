/*
 * Keeps short texts in a fixed, zero-padded array and reads them from a buffer within a bound.
 * DcmReadUIDField stores the leading bytes, then passes over the excess so that the buffer stands
 * at the next field. Short and overlong fields are both reported, but only short ones fail.
 */
#include "core/upperlayer/DcmUID.h"

#include <algorithm>
#include <cstring>

#include "core/upperlayer/UpperLayerItemsRead.h"

void DcmUID::Set(const char* value) {
    if (value == nullptr) return;
    Set(std::string_view(value));
}

void DcmUID::Set(std::string_view value) {
    std::memset(text, 0, sizeof text);
    // Longer text is cut without notice: 70 characters become 64, and the extra array byte still
    // ends the text with a zero. The value must not point into this object's own text, which has
    // just been cleared.
    length = static_cast<uint32_t>(std::min<size_t>(value.size(), kCapacity));
    if (length > 0) std::memcpy(text, value.data(), length);
}

void DcmUID::SetLength(uint32_t n) {
    length = std::min(n, kCapacity);
    std::memset(text + length, 0, sizeof text - length);
}

void DcmUID::Assign(const DcmUID& source) {
    if (&source == this) return;
    std::memcpy(text, source.text, kCapacity);
    // Going through SetLength limits a source length above 64, which the public field allows.
    SetLength(source.length);
}

bool operator==(const DcmUID& a, const DcmUID& b) { return a.view() == b.view(); }

namespace {

void Report(DcmDiagText* diag, DcmErrorRecordList* records, const char* field, const std::string& message) {
    if (diag == nullptr) return;
    DcmAppendDiag(diag, message);
    if (records != nullptr) records->Add(field, message.c_str());
}

constexpr const char kNotEnough[] = "Not enough data to read %s for %s, only have %d bytes, check the length: %d please.\r\n";

}  // namespace

bool DcmReadUIDField(DcmBuffer& buffer, DcmUID* uid, uint32_t capacity, uint32_t declaredLength,
                     const char* fieldName, const char* itemName, bool check, DcmDiagText* diag,
                     DcmErrorRecordList* records, uint8_t* raw) {
    const char* field = fieldName ? fieldName : "UID";
    const char* item = itemName ? itemName : "Getting UID";
    // With raw the capacity is taken as given, so raw must have room for that many bytes.
    if (uid != nullptr && raw == nullptr) capacity = std::min(capacity, DcmUID::kCapacity);
    const uint32_t n = std::min<uint32_t>(declaredLength & 0xFFFFu, capacity);

    uint8_t scratch[DcmUID::kCapacity];
    uint8_t* destination = raw != nullptr ? raw : scratch;
    const auto store = [&](uint32_t count) {
        if (raw == nullptr && uid != nullptr) {
            uid->Set(std::string_view(reinterpret_cast<const char*>(scratch), count));
        }
    };

    if (n == 0) {
        store(0);
    } else {
        // With check set, a buffer holding too little is asked only for what it has. Those bytes
        // are stored before the failure is reported, so uid keeps the partial text.
        const uint32_t got = (check && buffer.GetAvailable() < n)
                                 ? ulfield::ReadUpTo(buffer, destination, buffer.GetAvailable(), true)
                                 : ulfield::ReadUpTo(buffer, destination, n, check);
        store(got);
        if (got < n) {
            Report(diag, records, field,
                   FormatText(kNotEnough, field, item, static_cast<int>(got), static_cast<int>(declaredLength)));
            return false;
        }
    }
    if (declaredLength == n) return true;

    // A declared length of 70 with a capacity of 64 keeps 64 bytes and skips 6.
    const uint32_t excess = declaredLength - n;
    const uint32_t skipped = ulfield::SkipUpTo(buffer, excess, check);
    if (skipped < excess) {
        Report(diag, records, field,
               FormatText(kNotEnough, field, item, static_cast<int>(capacity + skipped),
                               static_cast<int>(declaredLength)));
        return false;
    }
    // The field was consumed in full, so parsing can go on with the shortened text; hence the
    // report together with true.
    Report(diag, records, field,
           FormatText("%s for %s: Length exceeds the limit: %d, check the length: %d please.\r\n", field, item,
                           static_cast<int>(capacity), static_cast<int>(declaredLength)));
    return true;
}
