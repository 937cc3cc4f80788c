// Tree lookups and insertion. This program registers no VR source, so freeing through the
// checked entry point is refused here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/DcmElemNode.h"
#include "core/DcmElemTree.h"
#include "core/DcmError.h"

namespace {

DcmElemNode* Node(uint16_t group, uint16_t element, const char* value = nullptr) {
    DcmElemNode* n = DcmNewElemNode();
    n->group = group;
    n->element = element;
    if (value != nullptr) {
        n->valueLength = static_cast<uint32_t>(std::strlen(value));
        n->lengthField = n->valueLength;
        n->value = DcmAllocNodeValue(n->valueLength);
        std::memcpy(n->value, value, n->valueLength);
    }
    return n;
}

DcmElemNode* Chain(std::initializer_list<DcmElemNode*> nodes) {
    DcmElemNode* head = nullptr;
    DcmElemNode* tail = nullptr;
    for (DcmElemNode* n : nodes) {
        (tail ? tail->next : head) = n;
        tail = n;
    }
    return head;
}

DcmElemNode* WithChildren(DcmElemNode* node, DcmElemNode* children) {
    node->hasChildren = 1;
    node->valueLength = 0xFFFFFFFF;
    node->children = children;
    return node;
}

std::vector<std::string> Tags(const DcmElemNode* head) {
    std::vector<std::string> out;
    char text[16];
    for (const DcmElemNode* n = head; n != nullptr; n = n->next) {
        std::snprintf(text, sizeof text, "%04X,%04X%s", n->group, n->element, n->value ? "=" : "");
        out.emplace_back(std::string(text) + (n->value ? std::string(reinterpret_cast<char*>(n->value), n->valueLength) : ""));
    }
    return out;
}

}  // namespace

TEST(ElemTree, FindSearchesOnToTheEndThenFromTheHead) {
    DcmElemNode* a = Node(0x0008, 0x0016, "a");
    DcmElemNode* b = Node(0x0010, 0x0010, "b");
    DcmElemNode* c = Node(0x0010, 0x0020, "c");
    DcmElemNode* d = Node(0x0008, 0x0016, "d");
    DcmElemNode* sq = WithChildren(Node(0x0008, 0x1140), WithChildren(Node(0xFFFE, 0xE000), Node(0x0008, 0x1150)));
    DcmElemNodeList list(Chain({a, b, c, sq, d}));

    DcmElemNode* found = nullptr;
    EXPECT_EQ(0, DcmFindElemNode(list.head(), nullptr, 0x0008, 0x0016, &found));
    EXPECT_EQ(a, found);
    // From the middle: the node after the start wins over the one before it.
    EXPECT_EQ(0, DcmFindElemNode(list.head(), b, 0x0008, 0x0016, &found));
    EXPECT_EQ(d, found);
    // Before the start only after the end.
    EXPECT_EQ(0, DcmFindElemNode(list.head(), c, 0x0010, 0x0010, &found));
    EXPECT_EQ(b, found);
    // A start node that matches is the result.
    EXPECT_EQ(0, DcmFindElemNode(list.head(), c, 0x0010, 0x0020, &found));
    EXPECT_EQ(c, found);
    // Children are never searched.
    found = a;
    EXPECT_EQ(DcmElemNotInList, DcmFindElemNode(list.head(), nullptr, 0x0008, 0x1150, &found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(DcmElemNotInList, DcmFindElemNode(nullptr, nullptr, 0x0008, 0x0016, &found));
}

namespace {

int AcceptValue(const DcmElemNode* node, const void* data, int32_t a, int32_t b, int32_t c) {
    const char* wanted = static_cast<const char*>(data);
    return a == 7 && b == 9 && c == 0 && node->value && node->valueLength == std::strlen(wanted) &&
           std::memcmp(node->value, wanted, node->valueLength) == 0;
}

}  // namespace

TEST(ElemTree, MatchByMaskDepthFirst) {
    // (0008,0005) (0008,0010) SQ(0008,1140){item{(0008,1150)=x, (0010,0010)=inner}, item{(0008,1150)=y}}
    // (0010,0010)=outer (7FE0,0010){item, E0DD}
    DcmElemNode* item1 = WithChildren(Node(0xFFFE, 0xE000), Chain({Node(0x0008, 0x1150, "x"), Node(0x0010, 0x0010, "inner")}));
    DcmElemNode* item2 = WithChildren(Node(0xFFFE, 0xE000), Node(0x0008, 0x1150, "y"));
    DcmElemNode* pixelItem = Node(0xFFFE, 0xE000, "frag");
    DcmElemNodeList list(Chain({Node(0x0008, 0x0005, "cs"), Node(0x0008, 0x0010, "rec"),
                                WithChildren(Node(0x0008, 0x1140), Chain({item1, item2})),
                                Node(0x0010, 0x0010, "outer"),
                                WithChildren(Node(0x7FE0, 0x0010), Chain({pixelItem, Node(0xFFFE, 0xE0DD)}))}));

    struct Case {
        const char* mask;
        const char* value;  // of the node found; null: none
        const void* data;
    };
    const Case cases[] = {
        {"0008xxxx", "cs", nullptr},
        {"xxxx0010", "rec", nullptr},
        {"00100010", "inner", nullptr},  // inside the sequence before the element after it
        {"0010XXXX", "inner", nullptr},
        {"7FE00010", nullptr, nullptr},  // found, but the pixel element has no value
        {"fffee000", nullptr, nullptr},
        {"00100010", "outer", "outer"},
        {"00081150", "y", "y"},
        {"00081150", nullptr, "z"},
        {"0008", nullptr, nullptr},
        {"0009xxxx", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mask) + (c.data ? std::string(" with ") + static_cast<const char*>(c.data) : ""));
        DcmElemNode* found = nullptr;
        const int status = DcmMatchElemNode(list.head(), c.mask, &found, c.data, &AcceptValue, 7, 9);
        const bool expectFound = c.value != nullptr || std::string(c.mask) == "7FE00010" || std::string(c.mask) == "fffee000";
        ASSERT_EQ(expectFound ? 0 : DcmElemNotInList, status);
        if (!expectFound) {
            EXPECT_EQ(nullptr, found);
            continue;
        }
        ASSERT_NE(nullptr, found);
        if (c.value) {
            EXPECT_EQ(c.value, std::string(reinterpret_cast<char*>(found->value), found->valueLength));
        }
    }
    DcmElemNode* found = nullptr;
    ASSERT_EQ(0, DcmMatchElemNode(list.head(), "fffee000", &found, nullptr, nullptr, 0, 0));
    EXPECT_EQ(item1, found);  // the first item of the first sequence that has one
    ASSERT_EQ(0, DcmMatchElemNode(list.head(), "7FE00010", &found, nullptr, nullptr, 0, 0));
    EXPECT_EQ(0x7FE0, found->group);
    // A predicate without data accepts every fitting node.
    ASSERT_EQ(0, DcmMatchElemNode(list.head(), "00081150", &found, nullptr, &AcceptValue, 7, 9));
    EXPECT_EQ("x", std::string(reinterpret_cast<char*>(found->value), found->valueLength));
}

TEST(ElemTree, InsertInTagOrder) {
    DcmElemNodeList list(Chain({Node(0x0008, 0x0016, "sop"), Node(0x0010, 0x0010, "pn"), Node(0x0020, 0x000D, "st")}));
    EXPECT_EQ(0, DcmInsertElemNode(list.head(), Node(0x0010, 0x0020, "id1"), 0, nullptr));
    EXPECT_EQ((std::vector<std::string>{"0008,0016=sop", "0010,0010=pn", "0010,0020=id1", "0020,000D=st"}),
              Tags(list.head()));

    // Present again: refused and left to the caller.
    DcmElemNodeList refused(Node(0x0010, 0x0020, "id2"));
    EXPECT_EQ(DcmElemPushFailed, DcmInsertElemNode(list.head(), refused.head(), 0, nullptr));
    EXPECT_EQ(4u, Tags(list.head()).size());
    EXPECT_EQ(nullptr, refused.head()->next);

    // Replaced: the old node is freed (the leak checker would see it otherwise).
    EXPECT_EQ(0, DcmInsertElemNode(list.head(), refused.Release(), 1, nullptr));
    EXPECT_EQ((std::vector<std::string>{"0008,0016=sop", "0010,0010=pn", "0010,0020=id2", "0020,000D=st"}),
              Tags(list.head()));

    // New first and new last.
    EXPECT_EQ(0, DcmInsertElemNode(list.head(), Node(0x0008, 0x0005, "cs"), 0, nullptr));
    EXPECT_EQ(0, DcmInsertElemNode(list.head(), Node(0x7FE0, 0x0010, "px"), 0, nullptr));
    EXPECT_EQ("0008,0005=cs", Tags(list.head()).front());
    EXPECT_EQ("7FE0,0010=px", Tags(list.head()).back());

    DcmElemNodeList empty;
    DcmElemNode* only = Node(0x0010, 0x0010);
    EXPECT_EQ(0, DcmInsertElemNode(empty.head(), only, 0, nullptr));
    EXPECT_EQ(only, empty.head());
    EXPECT_EQ(DcmDataInputError, DcmInsertElemNode(empty.head(), nullptr, 0, nullptr));

    // Replacing the only node of a list.
    EXPECT_EQ(0, DcmInsertElemNode(empty.head(), Node(0x0010, 0x0010, "new"), 1, nullptr));
    EXPECT_EQ((std::vector<std::string>{"0010,0010=new"}), Tags(empty.head()));
}

TEST(ElemTree, InsertRepeatedTagsByPosition) {
    // A sequence's children: three items and the delimiter.
    DcmElemNode* i1 = Node(0xFFFE, 0xE000, "1");
    DcmElemNode* i2 = Node(0xFFFE, 0xE000, "2");
    DcmElemNode* i3 = Node(0xFFFE, 0xE000, "3");
    DcmElemNode* end = Node(0xFFFE, 0xE0DD);
    DcmElemNodeList items(Chain({i1, i2, i3, end}));
    EXPECT_EQ(0, DcmInsertElemNode(items.head(), Node(0xFFFE, 0xE000, "new"), 0, i2));
    EXPECT_EQ((std::vector<std::string>{"FFFE,E000=1", "FFFE,E000=new", "FFFE,E000=2", "FFFE,E000=3", "FFFE,E0DD"}),
              Tags(items.head()));
    EXPECT_EQ(0, DcmInsertElemNode(items.head(), Node(0xFFFE, 0xE000, "first"), 0, i1));
    EXPECT_EQ("FFFE,E000=first", Tags(items.head()).front());

    // A run of equal tags: the new node goes to the end of the run nearer the position.
    DcmElemNode* low = Node(0x0008, 0x0005);
    DcmElemNode* high = Node(0x0020, 0x000D);
    DcmElemNodeList list(Chain({low, Node(0x0010, 0x0010, "a"), Node(0x0010, 0x0010, "b"), high}));
    EXPECT_EQ(0, DcmInsertElemNode(list.head(), Node(0x0010, 0x0010, "nearHigh"), 0, high));
    EXPECT_EQ(0, DcmInsertElemNode(list.head(), Node(0x0010, 0x0010, "nearLow"), 0, low));
    EXPECT_EQ((std::vector<std::string>{"0008,0005", "0010,0010=nearLow", "0010,0010=a", "0010,0010=b",
                                        "0010,0010=nearHigh", "0020,000D"}),
              Tags(list.head()));
}

TEST(ElemTree, FreeingNeedsAVRSource) {
    DcmElemNode* head = Chain({Node(0x0008, 0x0016, "a"), WithChildren(Node(0x0008, 0x1140), Node(0xFFFE, 0xE000))});
    DcmElemNode* kept = head;
    EXPECT_EQ(DcmDictionaryNotLoaded, DcmFreeElemNodes(head));
    EXPECT_EQ(kept, head);
    EXPECT_EQ(2u, Tags(head).size());
    DcmReleaseElemNodes(head);
    EXPECT_EQ(nullptr, head);
}

TEST(ElemTree, ALargeValueReusesTheMemoryOfTheLastOneReleased) {
    constexpr uint32_t kMiB = 1u << 20;
    uint8_t* first = DcmAllocNodeValue(3 * kMiB);
    ASSERT_NE(nullptr, first);
    std::memset(first, 0x5A, 3 * kMiB);
    DcmFreeNodeValue(first);
    // Rounded to the same huge pages: the same block again, filled as the caller wants.
    uint8_t* second = DcmAllocNodeValue(3 * kMiB - 1000);
    EXPECT_EQ(first, second);
    std::memset(second, 0x11, 3 * kMiB - 1000);
    DcmFreeNodeValue(second);
    // A larger value cannot use the kept block and gets memory of its own, whole.
    uint8_t* larger = DcmAllocNodeValue(9 * kMiB);
    ASSERT_NE(nullptr, larger);
    std::memset(larger, 0x22, 9 * kMiB);
    // Small values never go through the kept block.
    uint8_t* small = DcmAllocNodeValue(100);
    ASSERT_NE(nullptr, small);
    std::memset(small, 0x33, 100);
    DcmFreeNodeValue(small);
    DcmFreeNodeValue(larger);
    DcmFreeNodeValue(nullptr);
}
