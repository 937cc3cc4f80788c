// Diagnostics every tolerant reader produces: a bounded text for people and a list of
// (field name, message) records for the presentation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Largest number of characters a diagnostics text holds (the classic 10240-byte buffer
// less its terminator and one spare byte).
inline constexpr size_t kDcmDiagMaxChars = 10238;

// A diagnostics text that knows its capacity. Appends are all-or-nothing.
class DcmDiagText {
public:
    explicit DcmDiagText(size_t capacity = kDcmDiagMaxChars) : capacity_(capacity) {}

    const std::string& str() const { return text_; }
    const char* c_str() const { return text_.c_str(); }
    size_t size() const { return text_.size(); }
    bool empty() const { return text_.empty(); }
    size_t capacity() const { return capacity_; }
    void clear() { text_.clear(); }

    // 0 when appended, 3 when the message does not fit (nothing appended).
    int Append(std::string_view message);

private:
    std::string text_;
    size_t capacity_;
};

// Appends message to text; 3 when text plus message would exceed the text's capacity.
// A null text is accepted and ignored (result 0).
int DcmAppendDiag(DcmDiagText* text, std::string_view message);
inline int DcmAppendDiag(DcmDiagText& text, std::string_view message) { return text.Append(message); }

// Same rule for a caller's raw zero-terminated buffer of bufferSize bytes (at most
// min(bufferSize - 2, 10238) characters are ever held).
int DcmAppendDiag(char* buffer, size_t bufferSize, const char* message);

struct DcmErrorRecord {
    char fieldName[100] = {};
    char message[256] = {};
    DcmErrorRecord* next = nullptr;
};

// Appends a record at the end of the list (field name and message copied, bounded).
void DcmAddErrorRecord(DcmErrorRecord*& head, const char* fieldName, const char* message);
// Frees every record and sets head to null.
void DcmFreeErrorRecords(DcmErrorRecord*& head);
// Number of records in a list.
size_t DcmCountErrorRecords(const DcmErrorRecord* head);

// Owns a record list for code that wants RAII around the classic head pointer.
class DcmErrorRecordList {
public:
    DcmErrorRecordList() = default;
    ~DcmErrorRecordList() { DcmFreeErrorRecords(head_); }
    DcmErrorRecordList(const DcmErrorRecordList&) = delete;
    DcmErrorRecordList& operator=(const DcmErrorRecordList&) = delete;
    DcmErrorRecordList(DcmErrorRecordList&& o) noexcept : head_(o.head_) { o.head_ = nullptr; }
    DcmErrorRecordList& operator=(DcmErrorRecordList&& o) noexcept {
        if (this != &o) {
            DcmFreeErrorRecords(head_);
            head_ = o.head_;
            o.head_ = nullptr;
        }
        return *this;
    }
    DcmErrorRecord*& head() { return head_; }
    const DcmErrorRecord* head() const { return head_; }
    void Add(const char* fieldName, const char* message) { DcmAddErrorRecord(head_, fieldName, message); }
    DcmErrorRecord* Release() {
        DcmErrorRecord* h = head_;
        head_ = nullptr;
        return h;
    }

private:
    DcmErrorRecord* head_ = nullptr;
};
