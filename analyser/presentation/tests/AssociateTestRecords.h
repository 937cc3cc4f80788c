// Hand-built A-ASSOCIATE-RQ/-AC records for the association tree, export and writer tests, and
// a presentation context set up around a tree and an in-memory report.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/presentation/CPresenter.h"
#include "core/CDcmDictionary.h"
#include "testsupport/Oracle.h"

namespace assoc_test {

// UIDs the records are built from. The dictionary that LoadDictionary reads gives their names in
// the expected texts, such as "CT Image Storage" for kCtImage, so a test that compares names needs
// it loaded first.
inline constexpr const char* kCtImage = "1.2.840.10008.5.1.4.1.1.2";
inline constexpr const char* kVerification = "1.2.840.10008.1.1";
inline constexpr const char* kImplicit = "1.2.840.10008.1.2";
inline constexpr const char* kExplicit = "1.2.840.10008.1.2.1";
inline constexpr const char* kAppContext = "1.2.840.10008.3.1.1.1";

// The singleton is created once and the file read just while the mode is still ModeNone, so later
// tests in the same process reuse the first load. The function returns void because ASSERT_EQ
// needs that.
inline void LoadDictionary() {
    if (CDcmDictionary::GetInstance() == nullptr) CDcmDictionary::CreateInstance();
    CDcmDictionary* d = CDcmDictionary::GetInstance();
    if (d->GetMode() == CDcmDictionary::ModeNone) {
        ASSERT_EQ(d->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
    }
}

// N is deduced from the array, so the copy is bounded by the field itself. At most N - 1
// characters are copied into the zeroed field: 20 characters into a char[17] leave 16 and a
// terminating zero.
template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A transfer syntax entry; an empty UID gives length 0.
inline void FillTransferSyntax(TransferSyntaxRecord& ts, const std::string& uid) {
    ts.itemType = 0x40;
    // Counts the whole UID without a terminator, even where SetText cuts the stored name.
    ts.length = static_cast<uint16_t>(uid.size());
    SetText(ts.name, uid);
    // Set for an empty UID too: the entry then counts as present with length 0 and still gets its
    // own "Transfer syntax n" row.
    ts.present = 1;
}

// One context of a request. The order of transferSyntaxes becomes the order of the record list and
// so the numbering 0), 1) in the tree; an empty string makes an entry of length 0, not a missing
// one.
struct Proposed {
    uint8_t id;
    std::string abstractSyntax;
    std::vector<std::string> transferSyntaxes;
};

// One answered context. With hasTransferSyntax false, MakeAC ignores transferSyntax and leaves the
// sub-item as the record's construction made it.
struct Accepted {
    uint8_t id;
    uint8_t result;
    bool hasTransferSyntax;
    std::string transferSyntax;
};

inline void FillHead(AssociatePduRecord& r, const std::string& called, const std::string& calling) {
    r.protocolVersion = 1;
    SetText(r.calledAeTitle, called);
    SetText(r.callingAeTitle, calling);
    r.applicationContext.itemType = 0x10;
    r.applicationContext.length = static_cast<uint16_t>(std::strlen(kAppContext));
    SetText(r.applicationContext.name, kAppContext);
    r.applicationContext.present = 1;
}

// The PDU length and the item length of each context are not filled in, so the trees show "0(0H)"
// for them unless a test sets a value, as with rq->length.
inline std::unique_ptr<AssociatePduRecord> MakeRQ(const std::vector<Proposed>& contexts,
                                                  const std::string& called = "STORESCP",
                                                  const std::string& calling = "STORESCU") {
    auto r = std::make_unique<AssociatePduRecord>(0x01);
    FillHead(*r, called, calling);
    for (const Proposed& p : contexts) {
        auto* pc = new PresentationContextRecord;
        pc->itemType = 0x20;
        pc->contextId = p.id;
        pc->abstractSyntax.itemType = 0x30;
        pc->abstractSyntax.length = static_cast<uint16_t>(p.abstractSyntax.size());
        SetText(pc->abstractSyntax.name, p.abstractSyntax);
        for (const std::string& uid : p.transferSyntaxes) {
            auto* ts = new TransferSyntaxRecord;
            FillTransferSyntax(*ts, uid);
            AppendRecord(pc->transferSyntaxes, ts);
        }
        AppendRecord(r->presentationContexts, pc);
    }
    return r;
}

inline std::unique_ptr<AssociatePduRecord> MakeAC(const std::vector<Accepted>& contexts,
                                                  const std::string& called = "STORESCP",
                                                  const std::string& calling = "STORESCU") {
    auto r = std::make_unique<AssociatePduRecord>(0x02);
    FillHead(*r, called, calling);
    for (const Accepted& a : contexts) {
        auto* pc = new PresentationContextAcceptRecord;
        pc->itemType = 0x21;
        pc->contextId = a.id;
        pc->result = a.result;
        // Skipping the call is what makes the presenter remark "Transfer syntax not present"; an
        // empty UID would instead give a present entry of length 0.
        if (a.hasTransferSyntax) FillTransferSyntax(pc->transferSyntax, a.transferSyntax);
        AppendRecord(r->acceptedContexts, pc);
    }
    return r;
}

// Adds a role selection sub-item to a record's user information.
inline void AddRole(AssociatePduRecord& r, const std::string& uid, uint8_t scu, uint8_t scp) {
    auto* role = new SCPSCURoleSelectRecord;
    role->itemType = 0x54;
    role->uidLen = static_cast<uint16_t>(uid.size());
    SetText(role->uid, uid);
    role->scuRole = scu;
    role->scpRole = scp;
    AppendRecord(r.userInformation.roleSelections, role);
}

// A presentation context around a tree and an in-memory report.
class StateTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadDictionary();
        presentation_.services = PresentationServices::OfProcess();
        PresentationState& s = presentation_;
        // The state keeps plain pointers to the fixture's members. tree_ and report_ are declared
        // before presentation_, so they are destroyed after it.
        s.activeTree = &tree_;
        s.reportFile = &report_;
        s.requestorIp = "10.0.0.1";
        s.requestorPort = "4000";
        s.acceptorIp = "10.0.0.2";
        s.acceptorPort = "104";
    }

    // Context ID to abstract syntax name, shared by request and accept presenters. GoogleTest
    // makes a new fixture for each test, so it starts without entries from other tests.
    std::map<uint32_t, std::string>& Map() { return presentation_.presentationContexts; }

    ElementTreeModel tree_;
    CMemoryTextFile report_;
    PresentationState presentation_;
};

struct Row {
    std::string label;
    std::string content;
    std::string error;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints rows readably when a comparison
// fails.
inline void PrintTo(const Row& r, std::ostream* os) {
    *os << "{\"" << r.label << "\", \"" << r.content << "\", \"" << r.error << "\"}";
}

inline Row RowOf(const ElementTreeNode* node) {
    const ElementTreeItem* r = node->Record();
    return Row{r->label, r->content, r->error};
}

// Goes one level deep and keeps the tree's order, so comparing the result checks order and number
// of rows as well as texts.
inline std::vector<Row> ChildRows(const ElementTreeNode* node) {
    std::vector<Row> rows;
    for (const auto& child : node->Children()) rows.push_back(RowOf(child.get()));
    return rows;
}

// The first child with the label, or null.
inline const ElementTreeNode* FindChild(const ElementTreeNode* node, const std::string& label) {
    // Accepting null lets one lookup be fed straight into another.
    if (node == nullptr) return nullptr;
    for (const auto& child : node->Children()) {
        if (child->Record()->label == label) return child.get();
    }
    return nullptr;
}

}  // namespace assoc_test
