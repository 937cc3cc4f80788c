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

// Unsigned fields read from bytes the caller has checked are there, in either byte order.
constexpr uint16_t ReadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
constexpr uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
constexpr uint64_t ReadLE64(const uint8_t* p) { return uint64_t{ReadLE32(p)} | (uint64_t{ReadLE32(p + 4)} << 32); }
constexpr uint16_t ReadBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
constexpr uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
constexpr uint16_t ReadU16(const uint8_t* p, bool littleEndian) { return littleEndian ? ReadLE16(p) : ReadBE16(p); }
constexpr uint32_t ReadU32(const uint8_t* p, bool littleEndian) { return littleEndian ? ReadLE32(p) : ReadBE32(p); }
