// A small element list for the pixel tests: elements appended in the order given, values in
// machine order as the data-set reader holds them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/DcmElemNode.h"

// Builds a linked element list by hand so that tests can feed it to code that expects a parsed
// data set. Add creates a node and the other builders rest on it, except Parent, which moves a
// finished tree under a new node. Nested data is therefore built innermost first, and node
// pointers handed out are good only while the tree that ends up holding them lives.
class PixelTree {
public:
    PixelTree() = default;
    PixelTree(const PixelTree&) = delete;
    PixelTree& operator=(const PixelTree&) = delete;

    DcmElemNode* Add(uint16_t group, uint16_t element, const std::vector<uint8_t>& bytes, uint16_t vr = kDcmNoVR) {
        DcmElemNode* node = DcmNewElemNode();
        node->group = group;
        node->element = element;
        node->vr = vr;
        node->valueLength = static_cast<uint32_t>(bytes.size());
        // Both length members get the actual byte count. Odd lengths are kept without a pad byte.
        node->lengthField = node->valueLength;
        node->value = DcmAllocNodeValue(node->valueLength);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(node->value, bytes.data(), bytes.size());
        Append(node);
        return node;
    }
    DcmElemNode* Text(uint16_t group, uint16_t element, const std::string& text, uint16_t vr = kDcmNoVR) {
        return Add(group, element, std::vector<uint8_t>(text.begin(), text.end()), vr);
    }
    DcmElemNode* U16(uint16_t group, uint16_t element, std::vector<uint16_t> words) {
        std::vector<uint8_t> bytes(words.size() * 2);
        std::memcpy(bytes.data(), words.data(), bytes.size());
        return Add(group, element, bytes, DcmVRCode('U', 'S'));
    }
    // A parent node (sequence, item or encapsulated pixel data) taking the nodes of child.
    DcmElemNode* Parent(uint16_t group, uint16_t element, PixelTree& child, uint16_t vr = kDcmNoVR) {
        DcmElemNode* node = DcmNewElemNode();
        node->group = group;
        node->element = element;
        node->vr = vr;
        node->valueLength = kDcmUndefinedLength;
        node->hasChildren = 1;
        // Release empties child, so it can go out of scope without taking these nodes along.
        node->children = child.list_.Release();
        Append(node);
        return node;
    }
    // The usual image attributes.
    void Image(uint16_t samples, const std::string& photometric, uint16_t rows, uint16_t columns, uint16_t allocated,
               uint16_t stored, uint16_t high, uint16_t representation = 0, int32_t frames = 1, uint16_t planar = 0) {
        // Calls run in ascending tag order because Append does not sort. Planar configuration and
        // frame count are left out for one sample and one frame, so readers also meet data without
        // them.
        U16(0x0028, 0x0002, {samples});
        Text(0x0028, 0x0004, photometric);
        if (samples > 1) U16(0x0028, 0x0006, {planar});
        if (frames != 1) Text(0x0028, 0x0008, std::to_string(frames));
        U16(0x0028, 0x0010, {rows});
        U16(0x0028, 0x0011, {columns});
        U16(0x0028, 0x0100, {allocated});
        U16(0x0028, 0x0101, {stored});
        U16(0x0028, 0x0102, {high});
        U16(0x0028, 0x0103, {representation});
    }
    DcmElemNode* head() { return list_.head(); }

private:
    void Append(DcmElemNode* node) {
        // Starting from the address of the head pointer lets an empty list take its first node
        // without a special case.
        DcmElemNode** link = &list_.head();
        while (*link != nullptr) link = &(*link)->next;
        *link = node;
    }
    DcmElemNodeList list_;
};
