/*
 * Computes SHA-256 and HMAC-SHA-256 and derives a run's values from its key with them. A key comes
 * from the system's random source or from text, and Prepare then hashes its two HMAC blocks into
 * inner_ and outer_. Derive resumes from those two states instead of hashing the key again, so
 * each change of bytes_ must be followed by Prepare before the key is used. The derived values
 * depend on every constant and byte order here, so a change to one changes what the same key
 * yields.
 */
#include "deidentify/engine/run/RunKey.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace {

// The fixed round constants of SHA-256, one added in each of the 64 rounds; their order matters as
// much as their values.
constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Rotates right; n must lie between 1 and 31, since a shift by 32 is undefined.
constexpr uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// A running hash: Update takes data in pieces of any size, and Finish pads and ends it. Finish
// changes the state, so an object yields one digest and is then done with.
class Sha256State {
public:
    Sha256State() = default;
    // The state after whole blocks of the given number of bytes were hashed (Chaining).
    Sha256State(const std::array<uint32_t, 8>& chaining, uint64_t length) : h_(chaining), length_(length) {}

    void Update(std::string_view data) {
        length_ += data.size();
        while (!data.empty()) {
            const size_t n = std::min(data.size(), block_.size() - used_);
            std::memcpy(block_.data() + used_, data.data(), n);
            used_ += n;
            data.remove_prefix(n);
            // A block is compressed as soon as it is full, so used_ is below 64 between calls.
            // Finish relies on that for the room for its 0x80 byte, and Chaining for having
            // nothing left over after whole blocks.
            if (used_ == block_.size()) {
                Compress();
                used_ = 0;
            }
        }
    }
    // The chaining value after whole blocks (what the next block starts from).
    const std::array<uint32_t, 8>& Chaining() const { return h_; }

    Digest256 Finish() {
        // The padding holds the length in bits, counting also the bytes hashed before a resumed
        // state.
        const uint64_t bits = length_ * 8;
        block_[used_++] = 0x80;
        // The length needs the last 8 bytes of a block. After 55 bytes of data used_ is 56 and it
        // still fits; after 56 bytes used_ is 57, so this block is filled with zeros and the
        // length goes into one more.
        if (used_ > 56) {
            while (used_ < 64) block_[used_++] = 0;
            Compress();
            used_ = 0;
        }
        while (used_ < 56) block_[used_++] = 0;
        // Most significant byte first, as SHA-256 asks: for 3 bytes of data the block ends in
        // seven zero bytes and 0x18 (24 bits).
        for (int i = 7; i >= 0; --i) block_[used_++] = static_cast<uint8_t>(bits >> (8 * i));
        Compress();
        Digest256 out{};
        for (size_t i = 0; i < 8; ++i) {
            for (size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(h_[i] >> (24 - 8 * b));
        }
        return out;
    }

private:
    // Mixes the 64 bytes of block_ into h_: the 16 big-endian words are stretched to 64, and each
    // drives one round over the eight working variables.
    void Compress() {
        std::array<uint32_t, 64> w{};
        for (size_t i = 0; i < 16; ++i) {
            w[i] = (uint32_t{block_[4 * i]} << 24) | (uint32_t{block_[4 * i + 1]} << 16) |
                   (uint32_t{block_[4 * i + 2]} << 8) | uint32_t{block_[4 * i + 3]};
        }
        for (size_t i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
        for (size_t i = 0; i < 64; ++i) {
            const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
            const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The rounds' result is added to the former state, not put in its place; this is what
        // chains the blocks together.
        h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d;
        h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
    }

    // The standard's starting state, used unless the constructor is given a chaining value.
    std::array<uint32_t, 8> h_ = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::array<uint8_t, 64> block_{};
    size_t used_ = 0;
    uint64_t length_ = 0;
};

// A view, not a copy: the digest must outlive it, so it may not be taken from a temporary that is
// kept no longer than the statement.
std::string_view AsText(const Digest256& d) { return {reinterpret_cast<const char*>(d.data()), d.size()}; }

// The digit's value from 0 to 15 in either case, or -1 for any other character, which FromText
// takes as a sign that the text is not hexadecimal.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Digest256 Sha256(std::string_view data) {
    Sha256State state;
    state.Update(data);
    return state.Finish();
}

namespace {

// The key's two padded blocks of HMAC-SHA-256 (RFC 2104): the key (hashed when longer than a
// block) XOR 0x36, and XOR 0x5c.
void HmacKeyBlocks(std::string_view key, std::array<uint8_t, 64>& inner, std::array<uint8_t, 64>& outer) {
    // Starts as zeros, so a key shorter than 64 bytes, or the 32 bytes of a hashed one, is padded
    // as HMAC requires.
    std::array<uint8_t, 64> block{};
    if (key.size() > block.size()) {
        const Digest256 hashed = Sha256(key);
        std::memcpy(block.data(), hashed.data(), hashed.size());
    } else {
        std::memcpy(block.data(), key.data(), key.size());
    }
    for (size_t i = 0; i < 64; ++i) {
        inner[i] = static_cast<uint8_t>(block[i] ^ 0x36);
        outer[i] = static_cast<uint8_t>(block[i] ^ 0x5c);
    }
}

std::string_view AsText(const std::array<uint8_t, 64>& block) {
    return {reinterpret_cast<const char*>(block.data()), block.size()};
}

// HMAC-SHA-256 of the parts one after the other, from the states after the key's inner and outer
// blocks.
Digest256 HmacFrom(const std::array<uint32_t, 8>& inner, const std::array<uint32_t, 8>& outer,
                   std::initializer_list<std::string_view> parts) {
    // The 64 is the key block already in the state. Without it the length in the padding would be
    // short and the result no longer HMAC-SHA-256.
    Sha256State in(inner, 64);
    for (const std::string_view part : parts) in.Update(part);
    const Digest256 innerHash = in.Finish();
    Sha256State out(outer, 64);
    out.Update(AsText(innerHash));
    return out.Finish();
}

}  // namespace

// The one-step form for a key of any length: it hashes the key blocks itself, where HmacFrom
// starts from states kept after them. Both give the same digest for the same key and message.
Digest256 HmacSha256(std::string_view key, std::string_view message) {
    std::array<uint8_t, 64> inner{};
    std::array<uint8_t, 64> outer{};
    HmacKeyBlocks(key, inner, outer);
    Sha256State in;
    in.Update(AsText(inner));
    in.Update(message);
    const Digest256 innerHash = in.Finish();
    Sha256State out;
    out.Update(AsText(outer));
    out.Update(AsText(innerHash));
    return out.Finish();
}

// Even the zero key gets states that match its bytes, so Derive never runs on unset ones.
RunKey::RunKey() { Prepare(); }

void RunKey::Prepare() {
    std::array<uint8_t, 64> inner{};
    std::array<uint8_t, 64> outer{};
    HmacKeyBlocks(std::string_view(reinterpret_cast<const char*>(bytes_.data()), bytes_.size()), inner, outer);
    Sha256State in;
    in.Update(AsText(inner));
    // Exactly one block of 64 bytes went in, so it is compressed already and the chaining value
    // holds all of it.
    inner_ = in.Chaining();
    Sha256State out;
    out.Update(AsText(outer));
    outer_ = out.Chaining();
}

std::optional<RunKey> RunKey::Random() {
    RunKey key;
    size_t filled = 0;
    while (filled < key.bytes_.size()) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on until all 32 are there; a key is never returned partly filled.
        const ssize_t got = getrandom(key.bytes_.data() + filled, key.bytes_.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        filled += static_cast<size_t>(got);
    }
    // The constructor prepared the states for zero bytes; they must be made anew for the bytes
    // just drawn.
    key.Prepare();
    return key;
}

std::optional<RunKey> RunKey::FromText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    RunKey key;
    // Only a text of exactly 64 characters can be the key's own bytes. The loop stops at the first
    // pair with a character that is no hexadecimal digit.
    bool hex = text.size() == 2 * kBytes;
    for (size_t i = 0; hex && i < kBytes; ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        hex = high >= 0 && low >= 0;
        key.bytes_[i] = static_cast<uint8_t>(hex ? high * 16 + low : 0);
    }
    // Replaces all 32 bytes, so whatever the loop decoded before it met a wrong character leaves
    // no trace.
    if (!hex) key.bytes_ = Sha256(text);
    key.Prepare();
    return key;
}

std::string RunKey::Hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * kBytes);
    for (const uint8_t b : bytes_) {
        // High half first, the order FromText reads: the byte 0xa7 becomes "a7".
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

// The zero byte keeps the pairs ("ab", "c") and ("a", "bc") apart, which would otherwise hash the
// same bytes. This holds as long as purpose has no zero byte itself; identity may have them.
Digest256 RunKey::Derive(std::string_view purpose, std::string_view identity) const {
    // HMAC-SHA-256 of purpose, a zero byte and identity, from the key's prepared states.
    return HmacFrom(inner_, outer_, {purpose, std::string_view("\0", 1), identity});
}
