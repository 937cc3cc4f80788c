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
#include "testsupport/ByteBuilder.h"

namespace readertest {

using Bytes = testsupport::ByteBuilder;
using testsupport::ByteOrder;

// Selects which parse function Parse calls. Only DataSet passes the encoding on to the reader; the
// other three use it just for the byte order of the buffer.
enum class Entry { DataSet, Implicit, Explicit, PixelItems };

struct Parsed {
    int status = -1;
    DcmElemNodeList list;
    DcmDiagText diag;
    // Stays -1 after Entry::DataSet, since DcmParseDataSet has no such result.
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
    // Passed by reference below, so after a DataSet parse it holds the encoding the reader ended
    // in, for instance after a transfer syntax switch.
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
    // Has to be read here, as the buffer ends with this function.
    p.left = buffer.GetAvailable();
    return p;
}

// Lists the siblings of one level without going into children. The pointers are borrowed, so they
// hold only as long as the nodes of the list.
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

// Joins the records in list order as "field: message|", so one comparison checks their number,
// order and text. A node without records gives an empty string.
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
    // The length decides, not a terminator, so padding and zero bytes stay in the result.
    return node->value ? std::string(reinterpret_cast<const char*>(node->value), node->valueLength) : std::string();
}

}  // namespace readertest
