#include "analyser/app/TreeFinder.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "criteria/FindTextMatch.h"

namespace sondrel {

namespace {

bool Found(std::string_view text, const std::string& pattern, const FindQuery& q) {
    return FindTextMatch(text, pattern, q.wholeWord, q.matchCase) >= 0;
}

// The value bytes of a record read as characters; empty for hexadecimal values, PDU byte
// ranges and data sets, which are no text.
std::string_view ValueChars(const ElementTreeItem& r) {
    if (r.hexDisplay != 0 || r.pduRange != 0 || r.actionKind != 0 || r.value == nullptr || r.valueLength <= 0) return {};
    return {static_cast<const char*>(r.value), static_cast<size_t>(r.valueLength)};
}

// The value of an element item: the first of its first five children labelled "Value..." decides.
bool ValueMatches(const ElementTreeNode& item, const FindQuery& q) {
    if (q.value.empty()) return false;
    const size_t n = std::min<size_t>(item.ChildCount(), 5);
    for (size_t i = 0; i < n; ++i) {
        const ElementTreeItem* r = item.Child(i)->Record();
        if (r == nullptr || r->label.rfind("Value", 0) != 0) continue;
        if (!r->content.empty()) return Found(r->content, q.value, q);
        const std::string_view chars = ValueChars(*r);
        return !chars.empty() && Found(chars, q.value, q);
    }
    return false;
}

bool HasElementForm(const std::string& label) {
    return label.size() >= 13 && label[0] == '(' && label[5] == ',' && label[6] == ' ' && label[11] == ')' &&
           label[12] == ' ';
}

ElementTreeHandle FirstItem(ElementTreeModel& model) { return model.Root()->Child(0); }

// Whether the item is the ancestor or one of its descendants.
bool IsWithin(const ElementTreeNode* item, const ElementTreeNode* ancestor) {
    for (const ElementTreeNode* n = item; n != nullptr; n = n->Parent()) {
        if (n == ancestor) return true;
    }
    return false;
}

// The next item in tree order, back to the first after the last.
ElementTreeHandle NextWrapping(ElementTreeModel& model, ElementTreeHandle item) {
    ElementTreeHandle next = NextInTreeOrder(item);
    return next != nullptr ? next : FirstItem(model);
}

TreeFinder::Mark MarkOf(ElementTreeHandle item) {
    TreeFinder::Mark mark;
    mark.id = item->Record()->id;
    for (ElementTreeHandle n = item; n->Parent() != nullptr; n = n->Parent()) mark.rows.push_back(static_cast<uint32_t>(n->Row()));
    std::reverse(mark.rows.begin(), mark.rows.end());
    return mark;
}

// The item at the mark's rows when it is the marked one, else null.
ElementTreeHandle AtRows(ElementTreeModel& model, const TreeFinder::Mark& mark) {
    ElementTreeHandle n = model.Root();
    for (const uint32_t row : mark.rows) {
        n = n->Child(row);
        if (n == nullptr) return nullptr;
    }
    return n->Record() != nullptr && n->Record()->id == mark.id ? n : nullptr;
}

// The marked items (null for ids not in the tree): at their rows, else found in one walk.
void FindMarks(ElementTreeModel& model, const std::optional<TreeFinder::Mark>& a, ElementTreeHandle* foundA,
               const std::optional<TreeFinder::Mark>& b, ElementTreeHandle* foundB) {
    *foundA = a ? AtRows(model, *a) : nullptr;
    *foundB = b ? AtRows(model, *b) : nullptr;
    const bool walkA = a && *foundA == nullptr;
    const bool walkB = b && *foundB == nullptr;
    if (!walkA && !walkB) return;
    for (ElementTreeHandle n = FirstItem(model); n != nullptr; n = NextInTreeOrder(n)) {
        const int32_t id = n->Record()->id;
        if (walkA && a->id == id) *foundA = n;
        if (walkB && b->id == id) *foundB = n;
    }
}

}  // namespace

std::string TagPattern(std::string_view tag) {
    std::string t(tag);
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (t.size() == 9) return "(" + t.substr(0, 5) + " " + t.substr(5) + ")";
    if (t.size() == 8) return "(" + t.substr(0, 4) + ", " + t.substr(4) + ")";
    return std::string();
}

ElementTreeHandle NextInTreeOrder(ElementTreeHandle item) {
    if (item == nullptr) return nullptr;
    if (item->ChildCount() > 0) return item->Child(0);
    for (ElementTreeHandle n = item; n->Parent() != nullptr; n = n->Parent()) {
        if (ElementTreeHandle sibling = n->Parent()->Child(n->Row() + 1)) return sibling;
    }
    return nullptr;
}

bool ItemMatches(const ElementTreeNode& item, const FindQuery& q) {
    const ElementTreeItem* r = item.Record();
    if (r == nullptr) return false;
    const std::string tag = TagPattern(q.tag);
    if (!tag.empty() && q.name.empty() && q.text.empty()) {
        return r->label.rfind(tag, 0) == 0 && (q.value.empty() || ValueMatches(item, q));
    }
    if (tag.empty() && !q.name.empty() && q.text.empty()) {
        return HasElementForm(r->label) && Found(std::string_view(r->label).substr(13), q.name, q) &&
               (q.value.empty() || ValueMatches(item, q));
    }
    if (tag.empty() && q.name.empty() && !q.text.empty()) {
        if (Found(r->label, q.text, q)) return true;
        if (!r->content.empty()) return Found(r->content, q.text, q);
        const std::string_view chars = ValueChars(*r);
        return !chars.empty() && Found(chars, q.text, q);
    }
    return false;
}

void TreeFinder::Reset() {
    cursor_.reset();
    wrapStart_.reset();
    stop_ = false;
}

ElementTreeHandle TreeFinder::FindNext(ElementTreeModel& model, ElementTreeHandle selected, const FindQuery& query) {
    if (selected != nullptr && selected->Record() == nullptr) selected = nullptr;
    if (!(query == last_)) wrapStart_.reset();
    last_ = query;

    // Items that went away (a refill) end the pass they belonged to.
    ElementTreeHandle cursor = nullptr;
    ElementTreeHandle wrapStart = nullptr;
    FindMarks(model, cursor_, &cursor, wrapStart_, &wrapStart);
    if (cursor_ && cursor == nullptr) {
        cursor_.reset();
        wrapStart_.reset();
    }
    if (wrapStart_ && wrapStart == nullptr) wrapStart_.reset();

    // A selection moved by the user starts a new pass there.
    if (cursor != nullptr && selected != nullptr && NextWrapping(model, selected) != cursor) {
        cursor = selected;
        wrapStart_.reset();
    }
    if (cursor == nullptr) cursor = selected != nullptr ? selected : FirstItem(model);

    // Rows made on demand are searched too: made for the walk, and let go again once it has
    // left them without a match (kept where something was found, which is then shown).
    std::vector<ElementTreeHandle> made;
    const auto leave = [&](ElementTreeHandle next) {
        while (!made.empty() && !IsWithin(next, made.back())) {
            model.DropChildren(made.back());
            made.pop_back();
        }
    };
    // The pass ends when it comes back to its first item, which exists now, so the walk ends.
    for (ElementTreeHandle n = cursor; n != nullptr;) {
        const int32_t id = n->Record()->id;
        if (!wrapStart_) {
            wrapStart_ = MarkOf(n);
            stop_ = false;
        } else if (wrapStart_->id == id) {
            wrapStart_.reset();
            stop_ = true;
        }
        if (stop_) break;
        if (ItemMatches(*n, query)) {
            // A hit's rows made on demand (a message row found by its text) are made now, while
            // it is still collapsed: showing it makes them anyway, and the next step goes on in
            // them (it found the same row again when they came after the cursor was kept).
            model.MakeChildren(n);
            cursor_ = MarkOf(NextWrapping(model, n));
            return n;
        }
        if (model.MakeChildren(n)) made.push_back(n);
        n = NextWrapping(model, n);
        leave(n);
    }
    leave(nullptr);
    cursor_.reset();
    return nullptr;
}

}  // namespace sondrel
