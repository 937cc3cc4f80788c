// The element find of the tree windows: an element by tag or by name (optionally with its
// value) or any text, searched in tree order from where the last match left off, around the end
// back to the top, until the pass comes back to the item where it began.
//
//     sondrel::TreeFinder finder;
//     sondrel::FindQuery query;
//     query.tag = "00100010";
//     ElementTreeHandle found = finder.FindNext(records, selectedOrNull, query);
//     if (found == nullptr) ... "No more occurrences found." ...
//
// The cursor and the start of the pass are kept as item ids, never as pointers: after a refill
// of the tree they name no item, so the next search simply begins a new pass. Each id is kept
// with the rows that led to its item, so that a step finds it again in as many steps as the tree
// is deep (ids are unique: the item at those rows with that id is the item); only when the
// rows moved (a sort, rows let go) is the whole tree walked for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyser/presentation/ElementTreeModel.h"

namespace sondrel {

struct FindQuery {
    std::string tag;
    std::string name;
    std::string value;
    std::string text;
    int wholeWord = 0;
    int matchCase = 0;
    bool operator==(const FindQuery&) const = default;
};

// The label prefix a tag text stands for: "00100010" and "0010,0010" give "(0010, 0010)";
// any other length gives an empty pattern. Upper case.
std::string TagPattern(std::string_view tag);

// The item after this one in tree order: its first child, else the next sibling of it or of its
// nearest ancestor that has one; null after the last item.
ElementTreeHandle NextInTreeOrder(ElementTreeHandle item);

// Whether the item itself (not its children) is what the query asks for.
bool ItemMatches(const ElementTreeNode& item, const FindQuery& query);

class TreeFinder {
public:
    // Searches the model from the cursor (or the selected item, or the first item); returns the
    // item found, or null when the pass came back to where it began (the cursor is then cleared
    // and the next call begins a new pass at the selected item).
    ElementTreeHandle FindNext(ElementTreeModel& model, ElementTreeHandle selected, const FindQuery& query);
    // Forgets the cursor and the pass.
    void Reset();

    // An item id with the rows from the top that led to it when it was kept.
    struct Mark {
        int32_t id = 0;
        std::vector<uint32_t> rows;
    };

private:
    std::optional<Mark> cursor_;
    std::optional<Mark> wrapStart_;
    bool stop_ = false;
    FindQuery last_;
};

}  // namespace sondrel
