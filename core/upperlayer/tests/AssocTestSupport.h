// Helpers shared by the association tests: byte builders, a buffer that collects what is
// flushed into it, a small VR callback, and a flat view of element lists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "core/DcmCapturedExport.h"
#include "core/DcmElemList.h"
#include "core/DcmElemNode.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmBuffer.h"

namespace assoctest {

using Bytes = std::vector<uint8_t>;

// Byte builder for hand-made streams.
struct Stream {
    Bytes bytes;
    bool big = false;
    Stream& u8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Stream& u16(uint16_t v) {
        if (big) {
            bytes.push_back(static_cast<uint8_t>(v >> 8));
            bytes.push_back(static_cast<uint8_t>(v));
        } else {
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
        return *this;
    }
    Stream& u32(uint32_t v) {
        if (big) {
            u16(static_cast<uint16_t>(v >> 16));
            u16(static_cast<uint16_t>(v));
        } else {
            u16(static_cast<uint16_t>(v));
            u16(static_cast<uint16_t>(v >> 16));
        }
        return *this;
    }
    Stream& text(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Stream& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Stream& tag(uint16_t g, uint16_t e) { return u16(g).u16(e); }
    // Implicit VR element.
    Stream& implicit(uint16_t g, uint16_t e, const std::string& value) {
        return tag(g, e).u32(static_cast<uint32_t>(value.size())).text(value);
    }
    // Explicit VR element with a short header.
    Stream& shortVR(uint16_t g, uint16_t e, const char* vr, const std::string& value) {
        return tag(g, e).text(std::string(vr, 2)).u16(static_cast<uint16_t>(value.size())).text(value);
    }
};

inline std::string Hex(const Bytes& bytes) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
        out += (i % 16 == 15) ? '\n' : ' ';
    }
    return out;
}

// A buffer whose flushed bytes are collected; it has no source.
class CollectingBuffer : public DcmVectorSink {
public:
    Bytes Take() {
        Flush();
        return bytes();
    }
};

// A VR callback that knows a handful of tags; registered by the fixtures that need one.
inline int SmallDictionary(uint16_t group, uint16_t element, uint16_t* vr, char* name, size_t capacity) {
    struct Entry {
        uint16_t g, e;
        char a, b;
    };
    static const Entry entries[] = {
        {0x0000, 0x0000, 'U', 'L'}, {0x0000, 0x0002, 'U', 'I'}, {0x0000, 0x0100, 'U', 'S'},
        {0x0000, 0x0110, 'U', 'S'}, {0x0000, 0x0120, 'U', 'S'}, {0x0000, 0x0800, 'U', 'S'},
        {0x0000, 0x0900, 'U', 'S'}, {0x0000, 0x1000, 'U', 'I'}, {0x0002, 0x0010, 'U', 'I'},
        {0x0008, 0x0016, 'U', 'I'}, {0x0008, 0x0018, 'U', 'I'}, {0x0008, 0x0060, 'C', 'S'},
        {0x0008, 0x1115, 'S', 'Q'}, {0x0008, 0x1150, 'U', 'I'}, {0x0010, 0x0010, 'P', 'N'},
        {0x0010, 0x0020, 'L', 'O'}, {0x0028, 0x0010, 'U', 'S'}, {0x7FE0, 0x0010, 'O', 'B'},
    };
    if (name != nullptr && capacity > 0) name[0] = '\0';
    for (const Entry& entry : entries) {
        if (entry.g == group && entry.e == element) {
            *vr = DcmVRCode(entry.a, entry.b);
            return 0;
        }
    }
    *vr = 0;
    return 1;
}

// One element of a list as the tests compare it (group lengths left out).
struct Flat {
    uint16_t group = 0;
    uint16_t element = 0;
    uint16_t vr = 0;
    std::string value;
    std::vector<std::vector<Flat>> items;
    bool operator==(const Flat&) const = default;
};

inline void PrintTo(const Flat& flat, std::ostream* os) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "(%04X,%04X) %c%c ", flat.group, flat.element, flat.vr >> 8, flat.vr & 0xFF);
    *os << tag << '[';
    for (unsigned char c : flat.value) {
        if (c >= 0x20 && c < 0x7F) *os << c; else *os << "\\x" << std::hex << int(c) << std::dec;
    }
    *os << ']';
    for (const auto& item : flat.items) {
        *os << " {";
        for (const Flat& inner : item) {
            PrintTo(inner, os);
            *os << "; ";
        }
        *os << '}';
    }
}

// Pops the whole list (it ends empty).
inline std::vector<Flat> Flatten(DcmElemList& list) {
    std::vector<Flat> out;
    while (DcmElem* elem = list.Pop()) {
        if (elem->element != 0) {
            Flat flat{elem->group, elem->element, elem->vr, {}, {}};
            if (elem->value != nullptr) flat.value.assign(reinterpret_cast<char*>(elem->value), elem->length);
            if (elem->items != nullptr) {
                for (auto* node = elem->items->Head(); node != nullptr; node = node->next) {
                    flat.items.push_back(Flatten(*node->value));
                }
            }
            out.push_back(std::move(flat));
        }
        delete elem;
    }
    return out;
}

// A new element with a value copied in (odd lengths kept odd, so pad bytes can be tested).
inline DcmElem* MakeElem(uint16_t group, uint16_t element, uint16_t vr, const std::string& value) {
    auto* elem = new DcmElem(group, element, 0, false);
    elem->vr = vr;
    if (!value.empty()) {
        elem->value = new uint8_t[value.size()];
        std::copy(value.begin(), value.end(), elem->value);
        elem->length = static_cast<uint32_t>(value.size());
    }
    return elem;
}

}  // namespace assoctest
