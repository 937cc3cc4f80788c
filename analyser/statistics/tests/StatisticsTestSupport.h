// Shared by the statistics tests: hand-built associations (segments, bursts, messages with
// their element lists) and settings documents.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "core/DcmElemTree.h"
#include "xml/XmlDocument.h"

namespace sttest {

constexpr uint16_t VR(const char (&name)[3]) { return DcmVRCode(name[0], name[1]); }

struct Elem {
    uint16_t group;
    uint16_t element;
    uint16_t vr;
    std::string value;  // raw bytes
};

inline std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }

// An element list in ascending tag order, owned by the caller.
inline DcmElemNode* MakeList(const std::vector<Elem>& elems) {
    DcmElemNode* head = nullptr;
    for (const Elem& e : elems) {
        DcmElemNode* n = DcmNewElemNode();
        n->group = e.group;
        n->element = e.element;
        n->vr = e.vr;
        n->valueLength = static_cast<uint32_t>(e.value.size());
        n->lengthField = n->valueLength;
        if (!e.value.empty()) {
            n->value = DcmAllocNodeValue(n->valueLength);
            std::memcpy(n->value, e.value.data(), e.value.size());
        }
        EXPECT_EQ(DcmInsertElemNode(head, n, 1, nullptr), 0);
    }
    return head;
}

// A command set with the command field.
inline DcmElemNode* CommandSet(uint16_t field) { return MakeList({{0x0000, 0x0100, VR("US"), U16(field)}}); }

// One association between 10.0.0.1:5000 (requestor) and 10.0.0.2:104 (acceptor) whose
// segments and messages the test adds.
class SyntheticAssociation {
public:
    SyntheticAssociation() {
        captest::LoadVRSource();
        connection_ = new TcpConnection;
        connection_->requestorIp = {10, 0, 0, 1};
        connection_->acceptorIp = {10, 0, 0, 2};
        connection_->requestorPort = 5000;
        connection_->acceptorPort = 104;
        association_.connection = connection_;
    }
    ~SyntheticAssociation() { delete connection_; }
    SyntheticAssociation(const SyntheticAssociation&) = delete;
    SyntheticAssociation& operator=(const SyntheticAssociation&) = delete;

    // A segment of payload length bytes at seconds.microseconds; a new burst when burst is set.
    void Segment(bool requestor, int32_t bytes, uint32_t seconds, uint32_t microseconds, bool burst) {
        auto* s = new TcpSegment;
        s->wireLength = s->capturedLength = bytes;
        s->seconds = seconds;
        s->microseconds = microseconds;
        TcpSegment*& head = requestor ? connection_->requestorChain : connection_->acceptorChain;
        TcpSegment** tail = &head;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = s;
        if (burst) (requestor ? association_.requestorBursts : association_.acceptorBursts).push_back(s);
    }

    // A message received by the acceptor (toAcceptor) or the requestor.
    void Message(bool toAcceptor, DcmElemNode* commandSet, DcmElemNode* dataSet) {
        auto* m = new DimseMessage;
        m->commandSet = commandSet;
        m->dataSet = dataSet;
        m->receiverIp = toAcceptor ? connection_->acceptorIp : connection_->requestorIp;
        m->receiverPort = toAcceptor ? connection_->acceptorPort : connection_->requestorPort;
        DimseMessage** tail = &association_.messages;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = m;
    }

    CCapturedAssociation& get() { return association_; }
    TcpConnection& connection() { return *connection_; }

private:
    CCapturedAssociation association_;
    TcpConnection* connection_ = nullptr;
};

inline xml::Document Parse(const std::string& text) {
    xml::Document doc;
    EXPECT_TRUE(doc.LoadText(text)) << text;
    return doc;
}

// The texts of every node the query selects, in document order.
inline std::vector<std::string> Texts(const xml::Document& doc, const std::string& xpath) {
    std::vector<std::string> out;
    for (xml::Node n : doc.SelectNodes(xpath)) out.push_back(n.Text());
    return out;
}

inline std::string Text(const xml::Document& doc, const std::string& xpath) {
    xml::Node n = doc.SelectSingleNode(xpath);
    return n ? n.Text() : std::string("<none>");
}

}  // namespace sttest
