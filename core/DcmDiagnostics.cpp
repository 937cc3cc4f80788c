/*
 * Gathers a reader's findings in two forms: a bounded text that takes a message whole or answers
 * 3, and a linked list of fixed-size records kept in the order they were added.
 */
#include "core/DcmDiagnostics.h"

#include "core/DcmBytes.h"

#include <algorithm>
#include <cstring>
#include <new>

int DcmDiagText::Append(std::string_view message) {
    if (text_.size() + message.size() > capacity_) return 3;
    text_.append(message);
    return 0;
}

int DcmAppendDiag(DcmDiagText* text, std::string_view message) {
    if (text == nullptr) return 0;
    return text->Append(message);
}

int DcmAppendDiag(char* buffer, size_t bufferSize, const char* message) {
    if (buffer == nullptr || bufferSize == 0) return 3;
    const size_t limit = std::min(kDcmDiagMaxChars, bufferSize >= 2 ? bufferSize - 2 : 0);
    // A buffer with no terminator gives bufferSize - 1, which is above the limit, so it is
    // refused. With bufferSize 10 the limit is 8: 5 characters held leave room for 3 more, not 4.
    const size_t have = strnlen(buffer, bufferSize - 1);
    const size_t add = message ? std::strlen(message) : 0;
    if (have + add > limit) return 3;
    std::memcpy(buffer + have, message, add);
    buffer[have + add] = '\0';
    return 0;
}

void DcmAddErrorRecord(DcmErrorRecord*& head, const char* fieldName, const char* message) {
    auto* record = new (std::nothrow) DcmErrorRecord;
    // Without memory the record is dropped and the list stays as it was.
    if (record == nullptr) return;
    DcmCopyBounded(record->fieldName, sizeof(record->fieldName), fieldName ? fieldName : "");
    DcmCopyBounded(record->message, sizeof(record->message), message ? message : "");
    // slot is the pointer to fill, so an empty list needs no case of its own.
    DcmErrorRecord** slot = &head;
    while (*slot != nullptr) slot = &(*slot)->next;
    *slot = record;
}

void DcmFreeErrorRecords(DcmErrorRecord*& head) {
    while (head != nullptr) {
        DcmErrorRecord* next = head->next;
        delete head;
        head = next;
    }
}

size_t DcmCountErrorRecords(const DcmErrorRecord* head) {
    size_t n = 0;
    for (; head != nullptr; head = head->next) ++n;
    return n;
}
