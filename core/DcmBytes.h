// Small byte and text helpers of the core.
#pragma once

#include <cstddef>
#include <cstdint>

int DcmMemCopy(void* destination, const void* source, size_t length);  // overlap allowed; 1
int DcmMemZero(void* buffer, size_t length);                           // 1
size_t DcmStrLen(const char* text);
// Copies at most size - 1 characters and always terminates (size 0: nothing).
void DcmCopyBounded(char* destination, size_t size, const char* source);
// Compares two texts after trimming white space at both ends: 0 equal, a length
// difference when trimmed lengths differ, else -1/1 at the first differing byte.
int DcmCompareTrimmed(const char* a, const char* b, size_t lengthA, size_t lengthB);
int DcmPackU16(uint8_t high, uint8_t low, uint16_t& out);   // 1
int DcmMakeU16(uint8_t high, uint8_t low, uint16_t& out);   // 0
int DcmUnpackU16(uint16_t value, uint8_t& high, uint8_t& low);  // 1
constexpr uint16_t DcmSwap16(uint16_t value) { return static_cast<uint16_t>((value << 8) | (value >> 8)); }
