// Directory records removed from a DICOMDIR whose offsets hold record numbers: the chains close
// over the gaps, emptied parents go, records below a removed one go, the rest is renumbered.
#include "deidentify/engine/passes/DicomDirRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "deidentify/engine/passes/ElementValue.h"

namespace {

// One directory record in plain form: next is the number of the following sibling, lower the
// number of the first record below, and 0 ends a chain. Numbers count from 1 in sequence order.
// Build turns a list of these into an element tree, Records turns the tree back into a list, and
// the defaulted comparison lets whole lists be checked at once.
struct Record {
    std::string type;
    uint32_t next = 0;
    uint32_t lower = 0;
    std::string fileId;  // "" for none
    bool operator==(const Record&) const = default;
};

DcmElemNode* Element(uint16_t element, char v0, char v1, const std::string& value) {
    DcmElemNode* node = DcmNewElemNode();
    node->group = 0x0004;
    node->element = element;
    node->vr = DcmVRCode(v0, v1);
    SetNodeValue(*node, value);
    return node;
}

DcmElemNode* Number(uint16_t element, uint32_t n) {
    // The number is stored in the host's byte order, and NumberOf reads it back the same way.
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &n, 4);
    return Element(element, 'U', 'L', bytes);
}

// Needs a node whose value holds at least four bytes; neither the pointer nor the length is
// checked.
uint32_t NumberOf(const DcmElemNode* node) {
    uint32_t n = 0;
    std::memcpy(&n, node->value, 4);
    return n;
}

// (0004,1200), (0004,1202) and the record sequence, each record an item.
DcmElemNode* Build(uint32_t first, uint32_t last, const std::vector<Record>& records) {
    // The order of these three nodes matters: Records and the tests reach them by position, not by
    // tag.
    DcmElemNode* head = Number(0x1200, first);
    head->next = Number(0x1202, last);
    DcmElemNode* sequence = DcmNewElemNode();
    sequence->group = 0x0004;
    sequence->element = 0x1220;
    sequence->vr = DcmVRCode('S', 'Q');
    sequence->hasChildren = 1;
    head->next->next = sequence;
    // tail points at the link to fill next, so the first item needs no special case and an empty
    // list leaves children null.
    DcmElemNode** tail = &sequence->children;
    for (const Record& r : records) {
        DcmElemNode* item = DcmNewElemNode();
        item->group = kDcmItemGroup;
        item->element = kDcmItemElement;
        item->hasChildren = 1;
        // The two offsets must stay the first two children, because Records takes them by
        // position; type and file ID are looked up by tag.
        DcmElemNode* next = Number(0x1400, r.next);
        next->next = Number(0x1420, r.lower);
        next->next->next = Element(0x1430, 'C', 'S', r.type);
        if (!r.fileId.empty()) next->next->next->next = Element(0x1500, 'C', 'S', r.fileId);
        item->children = next;
        *tail = item;
        tail = &item->next;
    }
    return head;
}

std::vector<Record> Records(const DcmElemNode* head) {
    std::vector<Record> out;
    // When no record is left, children is null and the result is empty, but the sequence node
    // itself must still be there.
    for (const DcmElemNode* item = head->next->next->children; item != nullptr; item = item->next) {
        Record r;
        r.next = NumberOf(item->children);
        r.lower = NumberOf(item->children->next);
        r.type = DirRecordText(*item, 0x0004, 0x1430);
        r.fileId = DirRecordText(*item, 0x0004, 0x1500);
        out.push_back(r);
    }
    return out;
}

using Why = RemovedDirRecord::Why;

TEST(DicomDirRecords, RemovedRecordsLeaveLinkedChains) {
    // Case one, traced: dropping A and C removes records 3 and 6. Study 2 then has nothing below
    // it, and after it patient 1. Records 4 and 5 stay and become 1 and 2, so first and last both
    // end as 1, and B's next, once 6, becomes 0.
    struct Case {
        const char* name;
        uint32_t first, last;
        std::vector<Record> records;
        std::set<std::string> drop;
        uint32_t firstAfter, lastAfter;
        std::vector<Record> after;
        // Numbers here are those from before the renumbering, in ascending order.
        std::vector<std::pair<uint32_t, Why>> removed;
    } cases[] = {
        {"a patient and its study left empty go; a chain ends at its last record that stays",
         1, 4,
         {{"PATIENT", 4, 2, ""}, {"STUDY", 0, 3, ""}, {"IMAGE", 0, 0, "A"}, {"PATIENT", 0, 5, ""}, {"IMAGE", 6, 0, "B"},
          {"IMAGE", 0, 0, "C"}},
         {"A", "C"},
         1, 1,
         {{"PATIENT", 0, 2, ""}, {"IMAGE", 0, 0, "B"}},
         {{1, Why::NothingBelow}, {2, Why::NothingBelow}, {3, Why::FileMissing}, {6, Why::FileMissing}}},
        {"the middle of a chain closes; what lies below a removed record goes with it",
         1, 5,
         {{"PATIENT", 5, 2, ""}, {"IMAGE", 3, 0, "A"}, {"IMAGE", 4, 0, "B"}, {"IMAGE", 0, 0, "C"}, {"PATIENT", 0, 6, "P"},
          {"IMAGE", 0, 0, "D"}},
         {"B", "P"},
         1, 1,
         {{"PATIENT", 0, 2, ""}, {"IMAGE", 3, 0, "A"}, {"IMAGE", 0, 0, "C"}},
         {{3, Why::FileMissing}, {5, Why::FileMissing}, {6, Why::RecordAbove}}},
        {"the first record of the top-level chain goes",
         1, 3,
         {{"IMAGE", 2, 0, "A"}, {"IMAGE", 3, 0, "B"}, {"IMAGE", 0, 0, "C"}},
         {"A"},
         1, 2,
         {{"IMAGE", 2, 0, "B"}, {"IMAGE", 0, 0, "C"}},
         {{1, Why::FileMissing}}},
        {"every record goes",
         1, 1,
         {{"PATIENT", 0, 2, ""}, {"IMAGE", 0, 0, "A"}},
         {"A"},
         0, 0,
         {},
         {{1, Why::NothingBelow}, {2, Why::FileMissing}}},
        {"nothing selected, nothing changed",
         1, 1,
         {{"PATIENT", 0, 2, ""}, {"IMAGE", 0, 0, "A"}},
         {"Z"},
         1, 1,
         {{"PATIENT", 0, 2, ""}, {"IMAGE", 0, 0, "A"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since the removal edits the tree in place.
        DcmElemNodeList tree(Build(c.first, c.last, c.records));
        // A record without a file ID yields an empty text, which no drop set holds, so patients
        // and studies without one go only as a consequence of other removals.
        const std::vector<RemovedDirRecord> removed = RemoveDirRecords(
            tree.head(), [&](const DcmElemNode& r) { return c.drop.count(DirRecordText(r, 0x0004, 0x1500)) != 0; });
        EXPECT_EQ(NumberOf(tree.head()), c.firstAfter);
        EXPECT_EQ(NumberOf(tree.head()->next), c.lastAfter);
        EXPECT_EQ(Records(tree.head()), c.after);
        std::vector<std::pair<uint32_t, Why>> got;
        for (const RemovedDirRecord& r : removed) got.emplace_back(r.number, r.why);
        EXPECT_EQ(got, c.removed);
    }
}

// A damaged set whose chains loop still ends, and a tree without records is left alone.
TEST(DicomDirRecords, LoopsAndMissingSequencesEnd) {
    // Record 1 names itself as its lower record and 2 as its next, while 2 points back to 1 and
    // down to itself. A walk that did not notice records it had already met would never return.
    DcmElemNodeList looped(Build(1, 2, {{"IMAGE", 2, 1, "A"}, {"IMAGE", 1, 2, "B"}}));
    const auto removed = RemoveDirRecords(looped.head(), [](const DcmElemNode& r) {
        return DirRecordText(r, 0x0004, 0x1500) == "B";
    });
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].number, 2u);
    EXPECT_EQ(removed[0].fileId, "B");
    EXPECT_EQ(Records(looped.head()).size(), 1u);

    // A lone (0004,1200) with no node after it. The selector accepts everything, so an empty
    // result shows that no record was found to offer it.
    DcmElemNodeList plain(Number(0x1200, 1));
    EXPECT_TRUE(RemoveDirRecords(plain.head(), [](const DcmElemNode&) { return true; }).empty());
    EXPECT_EQ(NumberOf(plain.head()), 1u);
}

}  // namespace
