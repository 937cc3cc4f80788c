/*
 * Turns bytes derived from a run key into the decimal digits of a UID and puts them behind a root.
 * UuidBytesToDecimal does the arithmetic, RunUidComponentFrom stamps the UUID bits first, and the
 * two builders use the result: DerivedUid returns a finished UID, RunUidPrefix a root ending in
 * "." for a number to follow. Both fall back to the 2.25 root when fewer than ten digits of the
 * component would fit.
 */
#include "deidentify/engine/passes/RunUid.h"

#include <algorithm>

#include "core/CUidGenerator.h"

namespace {

// Room kept for the running number after the root.
constexpr size_t kNumberRoom = 6;
// Fewest digits of the run's component worth adding to a rule's own root.
constexpr size_t kLeastRunDigits = 10;

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string UuidBytesToDecimal(const std::array<uint8_t, 16>& bytes) {
    // Repeated division by ten of the value held as four 32-bit words.
    std::array<uint32_t, 4> words{};
    // Byte 0 ends up in the top bits of words[0]; the division below relies on this order to carry
    // its remainder downwards.
    for (size_t i = 0; i < 16; ++i) words[i / 4] = (words[i / 4] << 8) | bytes[i];
    std::string digits;
    while (std::any_of(words.begin(), words.end(), [](uint32_t w) { return w != 0; })) {
        uint64_t remainder = 0;
        for (uint32_t& w : words) {
            // The remainder is at most 9, so the quotient always fits back into 32 bits.
            const uint64_t current = (remainder << 32) | w;
            w = static_cast<uint32_t>(current / 10);
            remainder = current % 10;
        }
        digits.push_back(static_cast<char>('0' + remainder));
    }
    if (digits.empty()) return "0";
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string RunUidComponentFrom(const std::array<uint8_t, 32>& derived) {
    std::array<uint8_t, 16> bytes{};
    std::copy_n(derived.begin(), bytes.size(), bytes.begin());
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 10
    return UuidBytesToDecimal(bytes);
}

std::string DerivedUid(std::string root, const std::array<uint8_t, 32>& derived) {
    CUidGenerator::CleanRoot(root);
    const std::string value = RunUidComponentFrom(derived);
    // A root of 53 characters still leaves exactly ten digits; one of 54 falls back.
    if (root.empty() || root.size() + 1 + kLeastRunDigits > kMaxUidLength) return "2.25." + value;
    return root + "." + value.substr(0, kMaxUidLength - root.size() - 1);
}

std::string RunUidPrefix(const std::string& initValue, const std::string& runComponent) {
    const std::string fallback = "2.25." + runComponent + ".";
    if (initValue.empty()) return fallback;
    if (initValue.rfind("2.25.", 0) == 0) {
        // For "2.25.3369215975.1." end is 15, so ".1." is kept behind the run's component; without
        // a further dot end is the text's size and nothing is kept.
        const size_t end = std::min(initValue.find('.', 5), initValue.size());
        if (AllDigits(initValue.substr(5, end - 5))) {
            std::string prefix = "2.25." + runComponent + initValue.substr(end);
            if (prefix.back() != '.') prefix += '.';
            return prefix.size() + kNumberRoom <= kMaxUidLength ? prefix : fallback;
        }
    }
    std::string base = initValue;
    if (base.back() != '.') base += '.';
    // Also keeps the unsigned subtraction below from wrapping around.
    if (base.size() + 1 + kNumberRoom >= kMaxUidLength) return fallback;
    const size_t digits = std::min(runComponent.size(), kMaxUidLength - base.size() - 1 - kNumberRoom);
    if (digits < kLeastRunDigits) return fallback;
    return base + runComponent.substr(0, digits) + ".";
}
