// The one byte builder of the tests: files, PDUs, frames and data sets written byte by byte.
//
//     const auto pdu = testsupport::WireBytes().U8(5).U8(0).U32(4).U32(0).data();
//     const auto elements = testsupport::ByteBuilder().Ex(0x0010, 0x0010, "PN", "Doe^J ").data();
//
// U16/U32/Put16/Put32 write in the builder's byte order; Le16/Le32/Be16/Be32 in the one named.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

enum class ByteOrder { Little, Big };

// Writes an unsigned field at a position the vector already has.
inline void PutU16(std::vector<uint8_t>& bytes, size_t at, uint32_t v, ByteOrder order) {
    const auto high = static_cast<uint8_t>(v >> 8);
    const auto low = static_cast<uint8_t>(v);
    bytes.at(at) = order == ByteOrder::Big ? high : low;
    bytes.at(at + 1) = order == ByteOrder::Big ? low : high;
}
inline void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t v, ByteOrder order) {
    const bool big = order == ByteOrder::Big;
    PutU16(bytes, big ? at : at + 2, v >> 16, order);
    PutU16(bytes, big ? at + 2 : at, v & 0xFFFF, order);
}
inline void PutBe16(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { PutU16(bytes, at, v, ByteOrder::Big); }
inline void PutBe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { PutU32(bytes, at, v, ByteOrder::Big); }

class ByteBuilder {
public:
    explicit ByteBuilder(ByteOrder order = ByteOrder::Little) : order_(order) {}

    ByteBuilder& U8(uint32_t v) {
        b_.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    ByteBuilder& U16(uint32_t v) { return order_ == ByteOrder::Big ? Be16(v) : Le16(v); }
    ByteBuilder& U32(uint32_t v) { return order_ == ByteOrder::Big ? Be32(v) : Le32(v); }
    ByteBuilder& Le16(uint32_t v) { return U8(v).U8(v >> 8); }
    ByteBuilder& Le32(uint32_t v) { return Le16(v & 0xFFFF).Le16(v >> 16); }
    ByteBuilder& Be16(uint32_t v) { return U8(v >> 8).U8(v); }
    ByteBuilder& Be32(uint32_t v) { return Be16(v >> 16).Be16(v & 0xFFFF); }
    ByteBuilder& Raw(std::string_view s) {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    ByteBuilder& Raw(const std::vector<uint8_t>& v) {
        b_.insert(b_.end(), v.begin(), v.end());
        return *this;
    }
    ByteBuilder& Append(const ByteBuilder& other) { return Raw(other.b_); }
    ByteBuilder& Fill(size_t n, uint8_t v = 0) {
        b_.insert(b_.end(), n, v);
        return *this;
    }
    // Zero bytes up to the size (nothing when already as long).
    ByteBuilder& PadTo(size_t size) { return b_.size() < size ? Fill(size - b_.size()) : *this; }
    // Overwrites a field written earlier.
    void Put8(size_t at, uint32_t v) { b_.at(at) = static_cast<uint8_t>(v); }
    void Put16(size_t at, uint32_t v) { PutU16(b_, at, v, order_); }
    void Put32(size_t at, uint32_t v) { PutU32(b_, at, v, order_); }

    // Data element headers and elements: explicit VR (long form for OB, OD, OF, OL, OV, OW, OX,
    // SQ, SV, UC, UN, UR, UT, UV), implicit VR, and the item and delimiter tags.
    ByteBuilder& ExHeader(uint16_t g, uint16_t e, const char* vr, uint32_t length) {
        const std::string v(vr, 2);
        U16(g).U16(e).Raw(v);
        static constexpr std::string_view kLongForm = "OB OD OF OL OV OW OX SQ SV UC UN UR UT UV";
        if (kLongForm.find(v) != std::string_view::npos) return U16(0).U32(length);
        return U16(length);
    }
    ByteBuilder& Ex(uint16_t g, uint16_t e, const char* vr, std::string_view value) {
        return ExHeader(g, e, vr, static_cast<uint32_t>(value.size())).Raw(value);
    }
    ByteBuilder& ImHeader(uint16_t g, uint16_t e, uint32_t length) { return U16(g).U16(e).U32(length); }
    ByteBuilder& Im(uint16_t g, uint16_t e, std::string_view value) {
        return ImHeader(g, e, static_cast<uint32_t>(value.size())).Raw(value);
    }
    ByteBuilder& Item(uint32_t length) { return U16(0xFFFE).U16(0xE000).U32(length); }
    ByteBuilder& ItemEnd() { return U16(0xFFFE).U16(0xE00D).U32(0); }
    ByteBuilder& SeqEnd() { return U16(0xFFFE).U16(0xE0DD).U32(0); }
    // An upper-layer item with a text: type, a zero byte, the 16-bit length and the text.
    ByteBuilder& TextItem(uint8_t type, std::string_view text) {
        return U8(type).U8(0).U16(static_cast<uint32_t>(text.size())).Raw(text);
    }

    const std::vector<uint8_t>& data() const { return b_; }
    std::string Text() const { return std::string(b_.begin(), b_.end()); }
    size_t size() const { return b_.size(); }

private:
    std::vector<uint8_t> b_;
    ByteOrder order_;
};

// A builder in network byte order, for PDUs and frames.
struct WireBytes : ByteBuilder {
    WireBytes() : ByteBuilder(ByteOrder::Big) {}
};

// An A-ASSOCIATE-RQ from SCRIPTED to ANY-SCP for verification with the implicit little-endian
// transfer syntax (presentation context 1, maximum PDU 16384).
inline std::vector<uint8_t> VerificationAssociateRq() {
    WireBytes items;
    items.TextItem(0x10, "1.2.840.10008.3.1.1.1");
    WireBytes context;
    context.U8(1).U8(0).U8(0).U8(0).TextItem(0x30, "1.2.840.10008.1.1").TextItem(0x40, "1.2.840.10008.1.2");
    items.U8(0x20).U8(0).U16(static_cast<uint32_t>(context.data().size())).Raw(context.data());
    WireBytes user;
    user.U8(0x51).U8(0).U16(4).U32(16384).TextItem(0x52, "1.2.826.0.1.3680043.2.1125.52");
    items.U8(0x50).U8(0).U16(static_cast<uint32_t>(user.data().size())).Raw(user.data());
    WireBytes body;
    body.U16(1).U16(0).Raw("ANY-SCP         ").Raw("SCRIPTED        ").Fill(32).Raw(items.data());
    WireBytes pdu;
    pdu.U8(1).U8(0).U32(static_cast<uint32_t>(body.data().size())).Raw(body.data());
    return pdu.data();
}

// Bytes no two nearby places share (a linear congruential run), so that a copy from the wrong
// offset shows in a comparison.
inline std::string PatternBytes(uint32_t n, uint32_t seed = 1) {
    std::string bytes(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 16);
    }
    return bytes;
}

}  // namespace testsupport

