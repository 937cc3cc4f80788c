// The report's integer texts are the characters printf writes for the format each one stands
// for (the KEY of the helpers): every row a format and a value at an edge (zero, widths
// reached and passed, the sign, the largest values).
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analyser/presentation/NumberTexts.h"

namespace {

using namespace number_texts;

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

template <typename Append>
std::string Made(Append append) {
    std::string out = "<";  // appended to what is there
    append(out);
    return out.substr(1);
}

TEST(NumberTexts, SameCharactersAsPrintf) {
    const std::vector<uint32_t> unsignedValues = {0, 1, 9, 10, 99, 100, 999, 1000, 4660, 65535, 123456, 1000000,
                                                  0x7FFFFFFF, 0xFFFFFFFF};
    const std::vector<int32_t> signedValues = {0, 1, -1, 9, -9, 10, -10, 99, -99, 999, -999, 1234, -1234, INT32_MAX,
                                               INT32_MIN};
    for (uint32_t v : unsignedValues) {
        SCOPED_TRACE(v);
        EXPECT_EQ(Made([&](std::string& s) { AppendUnsigned(s, v); }), Printf("%u", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendUnsigned(s, v, 2); }), Printf("%2u", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendUnsigned(s, v, 4); }), Printf("%4u", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendUnsigned(s, v, 0, 6); }), Printf("%.6u", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendHex(s, v); }), Printf("%X", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendHex(s, v, 1, false); }), Printf("%x", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendHex(s, v, 2); }), Printf("%02X", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendHex(s, v, 4); }), Printf("%04X", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendHex(s, v, 8); }), Printf("%08X", v));
        EXPECT_EQ(UnsignedText(v), Printf("%u", v));
    }
    for (int32_t v : signedValues) {
        SCOPED_TRACE(v);
        EXPECT_EQ(Made([&](std::string& s) { AppendSigned(s, v); }), Printf("%d", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendSigned(s, v, 2); }), Printf("%2d", v));
        EXPECT_EQ(Made([&](std::string& s) { AppendSigned(s, v, 4); }), Printf("%4d", v));
        EXPECT_EQ(SignedText(v), Printf("%d", v));
    }
    // 64-bit counts (element counts of a list, frame numbers).
    for (uint64_t v : {uint64_t{0}, uint64_t{4294967296}, UINT64_MAX}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(UnsignedText(v), Printf("%" PRIu64, v));
        EXPECT_EQ(Made([&](std::string& s) { AppendHex(s, v); }), Printf("%" PRIX64, v));
    }
    EXPECT_EQ(SignedText(INT64_MIN), Printf("%" PRId64, INT64_MIN));
}

}  // namespace
