// The header of a box of the JPEG 2000 and JPEG XL file formats: a 32-bit big-endian length (1: a
// 64-bit length follows the type; 0: the box runs to the end of what holds it), then a 4-letter
// type. The length is checked against the bytes there; nothing past them is read.
//
//   BoxHeader box;
//   if (std::string problem = ReadBoxHeader(in, n, pos, box, "JP2"); !problem.empty()) ...
//   // the content is in[pos + box.header, pos + box.length)
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

struct BoxHeader {
    const uint8_t* type = nullptr;  // 4 bytes
    size_t header = 8;              // 8, or 16 with the 64-bit length
    size_t length = 0;              // the whole box, header included
    uint32_t lbox = 0;              // the first length field as written (0, 1 or the length)
};

// "" and the box at pos of in[0, n), or why it cannot be read ("The <format> box at 40 is cut
// short.").
std::string ReadBoxHeader(const uint8_t* in, size_t n, size_t pos, BoxHeader& box, const char* format);

// Whether the 4-letter type is one of types.
bool BoxTypeIs(const uint8_t* type, std::initializer_list<const char*> types);

// Writes value as `bytes` big-endian bytes at out.
void PutBigEndian(uint8_t* out, uint64_t value, size_t bytes);
