// Shared set-up of the presenter tests: a presentation context with a tree and a report file, the dictionary of the repository, and row readers for the tree.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "analyser/presentation/CPresenter.h"
#include "core/CDcmDictionary.h"
#include "core/CEventLog.h"
#include "core/DcmVRSource.h"
#include "core/DcmElemNode.h"
#include "testsupport/Oracle.h"

namespace presenter_test {

struct Row {
    std::string label;
    std::string content;
    std::string error;
    bool operator==(const Row&) const = default;
};

inline void PrintTo(const Row& r, std::ostream* os) {
    *os << "{\"" << r.label << "\", \"" << r.content << "\", \"" << r.error << "\"}";
}

inline Row RowOf(const ElementTreeNode* node) {
    const ElementTreeItem* r = node->Record();
    return Row{r->label, r->content, r->error};
}

// The rows of a node's children.
inline std::vector<Row> ChildRows(const ElementTreeNode* node) {
    std::vector<Row> rows;
    for (const auto& child : node->Children()) rows.push_back(RowOf(child.get()));
    return rows;
}

// The first child with the label, or null.
inline const ElementTreeNode* FindChild(const ElementTreeNode* node, const std::string& label) {
    for (const auto& child : node->Children()) {
        if (child->Record()->label == label) return child.get();
    }
    return nullptr;
}

// Loads the repository's dictionary once for the process.
inline void LoadDictionary() {
    if (CDcmDictionary::GetInstance() == nullptr) CDcmDictionary::CreateInstance();
    CDcmDictionary* d = CDcmDictionary::GetInstance();
    if (d->GetMode() == CDcmDictionary::ModeNone) {
        ASSERT_EQ(d->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
    }
}

// What a batch export needs in a test: the dictionary, its VRs for the readers, and an event log
// in dir.
inline void PrepareBatchExport(const std::filesystem::path& dir) {
    LoadDictionary();
    DcmSetVRCallback(&DcmDictGetVRAndName);
    CEventLog::CreateInstance();
    CEventLog::GetInstance()->Configure((dir / "test.log").string(), "Test", 15, 0);
}

class PresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        PresentationState& s = presentation_;
        s.activeTree = &tree_;
        s.reportFile = &report_;
        s.requestorIp = "10.0.0.1";
        s.requestorPort = "4000";
        s.acceptorIp = "10.0.0.2";
        s.acceptorPort = "104";
    }

    const ElementTreeNode* TopItem(size_t i = 0) const { return tree_.RootNode().Child(i); }

    ElementTreeModel tree_;
    CMemoryTextFile report_;
    PresentationState presentation_;
};

// A node with the given tag, VR (null: none read) and value bytes.
inline DcmElemNode* MakeNode(uint16_t group, uint16_t element, const char* vr, std::string_view bytes) {
    DcmElemNode* n = DcmNewElemNode();
    n->group = group;
    n->element = element;
    n->vr = vr == nullptr ? kDcmNoVR : DcmVRCode(vr[0], vr[1]);
    n->valueLength = n->lengthField = static_cast<uint32_t>(bytes.size());
    n->value = DcmAllocNodeValue(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(n->value, bytes.data(), bytes.size());
    return n;
}

// A node of undefined length holding the given children (items, fragments or elements).
inline DcmElemNode* MakeParent(uint16_t group, uint16_t element, const char* vr, std::vector<DcmElemNode*> children) {
    DcmElemNode* n = MakeNode(group, element, vr, "");
    n->hasChildren = 1;
    n->valueLength = n->lengthField = kDcmUndefinedLength;
    DcmElemNode** tail = &n->children;
    for (DcmElemNode* c : children) {
        *tail = c;
        tail = &c->next;
    }
    return n;
}

// Links the nodes into one list; returns its head.
inline DcmElemNode* Chain(std::vector<DcmElemNode*> nodes) {
    for (size_t i = 0; i + 1 < nodes.size(); ++i) nodes[i]->next = nodes[i + 1];
    return nodes.front();
}

}  // namespace presenter_test
