// Byte builders and a parse helper shared by the data-set reader tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/DcmDataSetReader.h"
#include "core/DcmElemNode.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

namespace readertest {

// Builds a byte stream of elements in one byte order.
class Bytes {
public:
    explicit Bytes(bool bigEndian = false) : big_(bigEndian) {}

    Bytes& U16(uint16_t v) {
        if (big_) {
            b_.push_back(static_cast<uint8_t>(v >> 8));
            b_.push_back(static_cast<uint8_t>(v));
        } else {
            b_.push_back(static_cast<uint8_t>(v));
            b_.push_back(static_cast<uint8_t>(v >> 8));
        }
        return *this;
    }
    Bytes& U32(uint32_t v) {
        return big_ ? U16(static_cast<uint16_t>(v >> 16)).U16(static_cast<uint16_t>(v))
                    : U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
    }
    Bytes& Raw(std::string_view s) {
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& Append(const Bytes& other) {
        b_.insert(b_.end(), other.b_.begin(), other.b_.end());
        return *this;
    }
    // Explicit VR header with the given length (long form for OB, OW, SQ, UN, UT, OF, OX).
    Bytes& ExHeader(uint16_t g, uint16_t e, const char* vr, uint32_t length) {
        U16(g).U16(e).Raw(std::string_view(vr, 2));
        const std::string v(vr, 2);
        if (v == "OB" || v == "OW" || v == "SQ" || v == "UN" || v == "UT" || v == "OF" || v == "OX") {
            U16(0).U32(length);
        } else {
            U16(static_cast<uint16_t>(length));
        }
        return *this;
    }
    Bytes& Ex(uint16_t g, uint16_t e, const char* vr, std::string_view value) {
        return ExHeader(g, e, vr, static_cast<uint32_t>(value.size())).Raw(value);
    }
    Bytes& ImHeader(uint16_t g, uint16_t e, uint32_t length) { return U16(g).U16(e).U32(length); }
    Bytes& Im(uint16_t g, uint16_t e, std::string_view value) {
        return ImHeader(g, e, static_cast<uint32_t>(value.size())).Raw(value);
    }
    Bytes& Item(uint32_t length) { return U16(0xFFFE).U16(0xE000).U32(length); }
    Bytes& ItemEnd() { return U16(0xFFFE).U16(0xE00D).U32(0); }
    Bytes& SeqEnd() { return U16(0xFFFE).U16(0xE0DD).U32(0); }

    const std::vector<uint8_t>& data() const { return b_; }
    uint32_t size() const { return static_cast<uint32_t>(b_.size()); }

private:
    std::vector<uint8_t> b_;
    bool big_;
};

enum class Entry { DataSet, Implicit, Explicit, PixelItems };

struct Parsed {
    int status = -1;
    DcmElemNodeList list;
    DcmDiagText diag;
    int32_t consumed = -1;
    uint32_t left = 0;  // bytes still available in the buffer afterwards
    DcmEncoding encoding = DcmExplicitVRLittleEndian;
    DcmElemNode* head() { return list.head(); }
};

inline Parsed Parse(Entry entry, const std::vector<uint8_t>& bytes, DcmEncoding encoding = DcmExplicitVRLittleEndian,
                    const DcmReadOptions* options = nullptr) {
    Parsed p;
    const DcmByteOrder order = encoding == DcmExplicitVRBigEndian ? DcmBigEndian : DcmLittleEndian;
    DcmMemorySourceBuffer buffer(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, order);
    p.encoding = encoding;
    switch (entry) {
        case Entry::DataSet:
            p.status = DcmParseDataSet(&buffer, &p.list.head(), p.encoding, &p.diag, nullptr, options);
            break;
        case Entry::Implicit:
            p.status = DcmParseImplicit(&buffer, &p.list.head(), p.consumed, &p.diag, nullptr, options);
            break;
        case Entry::Explicit:
            p.status = DcmParseExplicit(&buffer, &p.list.head(), p.consumed, &p.diag, nullptr, options);
            break;
        case Entry::PixelItems:
            p.status = DcmParsePixelItems(&buffer, &p.list.head(), p.consumed, &p.diag, nullptr, options);
            break;
    }
    p.left = buffer.GetAvailable();
    return p;
}

inline std::vector<const DcmElemNode*> Nodes(const DcmElemNode* head) {
    std::vector<const DcmElemNode*> out;
    for (const DcmElemNode* n = head; n != nullptr; n = n->next) out.push_back(n);
    return out;
}

// "gggg,eeee" of each node of one list.
inline std::vector<std::string> Tags(const DcmElemNode* head) {
    std::vector<std::string> out;
    char text[16];
    for (const DcmElemNode* n = head; n != nullptr; n = n->next) {
        std::snprintf(text, sizeof text, "%04X,%04X", n->group, n->element);
        out.emplace_back(text);
    }
    return out;
}

inline std::string Records(const DcmElemNode* node) {
    std::string out;
    for (const DcmErrorRecord* r = node->errors; r != nullptr; r = r->next) {
        out += r->fieldName;
        out += ": ";
        out += r->message;
        out += "|";
    }
    return out;
}

inline std::string ValueText(const DcmElemNode* node) {
    return node->value ? std::string(reinterpret_cast<const char*>(node->value), node->valueLength) : std::string();
}

}  // namespace readertest
