// Field reading and writing shared by the Upper Layer item and PDU records (internal to the
// core's upper layer).
#pragma once

#include <cstdint>
#include <string>

#include "core/DcmDiagnostics.h"
#include "core/TextFormat.h"
#include "core/upperlayer/DcmBuffer.h"
#include "core/upperlayer/DcmUID.h"

namespace ulfield {

// Reads up to n bytes: with check only what is available; without it pulls from the source
// until n bytes were read or the source ended. Returns the count read.
uint32_t ReadUpTo(DcmBuffer& buffer, uint8_t* destination, uint32_t n, bool check);
// Consumes up to n bytes the same way; returns the count consumed.
uint32_t SkipUpTo(DcmBuffer& buffer, uint32_t n, bool check);

// One reader's context: the buffer, the check flag, the caller's text and the record's list.
// What a field reader reports when a field cannot be read: a text, or a format with one %s
// that is filled only then (most fields are read, and their texts never needed).
class FieldMessage {
public:
    FieldMessage(const char* text) : format_(text) {}  // NOLINT: a plain text stands for itself
    FieldMessage(const char* format, const char* argument) : format_(format), argument_(argument) {}
    std::string Text() const;

private:
    const char* format_;
    const char* argument_ = nullptr;
};

class FieldReader {
public:
    FieldReader(DcmBuffer& buffer, bool check, DcmDiagText* diag, DcmErrorRecordList& records)
        : buffer_(buffer), check_(check), diag_(diag), records_(records) {}

    DcmBuffer& buffer() { return buffer_; }
    bool check() const { return check_; }
    DcmDiagText* diag() { return diag_; }
    DcmErrorRecordList& records() { return records_; }

    // Appends message to the text and files it under field, only when a text is given.
    void Report(const char* field, const std::string& message);
    // Files a record whether or not a text is given.
    void Record(const char* field, const std::string& message) { records_.Add(field, message.c_str()); }

    // Typed fields in the buffer's input byte order. The value is set to its sentinel first;
    // when the bytes cannot be had the message is reported under field and false returned.
    [[nodiscard]] bool U8(uint8_t& value, const char* field, const FieldMessage& message);
    [[nodiscard]] bool U16(uint16_t& value, const char* field, const FieldMessage& message);
    [[nodiscard]] bool U32(uint32_t& value, const char* field, const FieldMessage& message);

    // Whether another byte can be read: one is available, or (without check) the source
    // still delivers one.
    bool HasMore();
    // Off: typed fields keep their value when they cannot be read (no sentinel).
    void SetSentinels(bool on) { sentinels_ = on; }
    uint64_t Consumed() const { return buffer_.GetConsumedBytes(); }

    [[nodiscard]] bool UID(DcmUID& uid, uint32_t capacity, uint32_t declared, const char* field, const char* item) {
        return DcmReadUIDField(buffer_, &uid, capacity, declared, field, item, check_, diag_, &records_, nullptr);
    }
    [[nodiscard]] bool Raw(uint8_t* raw, uint32_t capacity, uint32_t declared, const char* field, const char* item) {
        return DcmReadUIDField(buffer_, nullptr, capacity, declared, field, item, check_, diag_, &records_, raw);
    }

private:
    [[nodiscard]] bool Fixed(uint8_t* bytes, uint32_t n, const char* field, const FieldMessage& message);

    DcmBuffer& buffer_;
    bool check_;
    DcmDiagText* diag_;
    DcmErrorRecordList& records_;
    bool sentinels_ = true;
};

// Writes the item header: type, reserved byte and 16-bit length.
void WriteItemHeader(DcmBuffer& out, uint8_t type, uint8_t reserved, uint16_t length);
// Writes the characters of a UID or name (at most 64).
void WriteUID(DcmBuffer& out, const DcmUID& uid);

}  // namespace ulfield
