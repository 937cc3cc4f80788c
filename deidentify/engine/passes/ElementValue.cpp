/*
 * Reads, replaces and checks the values of element nodes. The value helpers work on one node at a
 * time, and a replaced value gets both its lengths set along with it. The tree checks go through
 * siblings in a loop and into children by recursion; at a fixed depth they report a problem
 * instead of passing the tree. They change nothing in the tree and keep no state between calls.
 */
#include "deidentify/engine/passes/ElementValue.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "core/TextFormat.h"

bool HasValue(const DcmElemNode& node) {
    return node.hasChildren == 0 && node.value != nullptr && node.valueLength != 0 && node.valueLength != kDcmUndefinedLength;
}

std::string ValueText(const DcmElemNode& node) {
    if (!HasValue(node)) return {};
    const char* bytes = reinterpret_cast<const char*>(node.value);
    // The search is bounded by valueLength, because the value need not end in a zero byte. The
    // bytes A, B, space, zero, C give n = 3 and come back as AB; the C is not seen.
    const void* zero = std::memchr(bytes, 0, node.valueLength);
    const size_t n = zero == nullptr ? node.valueLength : static_cast<size_t>(static_cast<const char*>(zero) - bytes);
    return Trimmed(std::string_view(bytes, n));
}

bool BlankInnerNuls(std::string& text) {
    // end is put behind the last character that is neither NUL nor space, so padding stays as it
    // is. For A, NUL, B, NUL it becomes 3: index 1 turns into a space, index 3 keeps its NUL, and
    // the result is true.
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\0' || text[end - 1] == ' ')) --end;
    bool changed = false;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\0') {
            text[i] = ' ';
            changed = true;
        }
    }
    return changed;
}

bool SetNodeValue(DcmElemNode& node, const std::string& bytes) {
    if (node.hasChildren != 0 || bytes.size() >= kDcmUndefinedLength) return false;
    uint8_t* fresh = nullptr;
    if (!bytes.empty()) {
        fresh = DcmAllocNodeValue(static_cast<uint32_t>(bytes.size()));
        if (fresh == nullptr) throw std::bad_alloc();
        std::memcpy(fresh, bytes.data(), bytes.size());
    }
    // The old value is freed only once the new bytes are ready, so a failed allocation throws with
    // the node unchanged. Empty bytes leave a null value of length 0, which HasValue reports as no
    // value.
    DcmFreeNodeValue(node.value);
    node.value = fresh;
    node.valueLength = static_cast<uint32_t>(bytes.size());
    node.lengthField = node.valueLength;
    return true;
}

bool IsTextVR(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('A', 'E'): case DcmVRCode('A', 'S'): case DcmVRCode('C', 'S'): case DcmVRCode('D', 'A'):
        case DcmVRCode('D', 'S'): case DcmVRCode('D', 'T'): case DcmVRCode('I', 'S'): case DcmVRCode('L', 'O'):
        case DcmVRCode('L', 'T'): case DcmVRCode('P', 'N'): case DcmVRCode('S', 'H'): case DcmVRCode('S', 'T'):
        case DcmVRCode('T', 'M'): case DcmVRCode('U', 'I'): case DcmVRCode('U', 'T'): case DcmVRCode('U', 'C'):
        case DcmVRCode('U', 'R'):
            return true;
        default:
            return false;
    }
}

bool IsStandardVR(uint16_t vr) {
    static constexpr const char* kNames[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT",
                                             "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ", "SS", "ST",
                                             "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    for (const char* name : kNames) {
        if (vr == DcmVRCode(name[0], name[1])) return true;
    }
    return false;
}

// Deeper than any tree the reader builds (it stops at 128 nested sequences).
constexpr int kMaxTreeDepth = 1024;

bool HasReadDefects(const DcmElemNode* list, int depth) {
    // A tree beyond the limit counts as defective, which also bounds the recursion. Only
    // descending raises depth; a long list of siblings costs no stack.
    if (depth > kMaxTreeDepth) return true;
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->errors != nullptr) return true;
        if (node->hasChildren != 0 && HasReadDefects(node->children, depth + 1)) return true;
    }
    return false;
}

namespace {

// list is the content of a sequence (items expected) or not; closed: its container has an
// undefined length, so one delimiter may end it.
bool StrayIn(const DcmElemNode* list, bool sequenceContent, bool closed, int depth) {
    if (depth > kMaxTreeDepth) return true;
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->group == kDcmItemGroup) {
            if (node->element == kDcmItemDelimiter || node->element == kDcmSequenceDelimiter) {
                // A delimiter passes only as the last node of a list whose container has undefined
                // length. The top level is entered with closed false, so any delimiter there is
                // stray.
                if (!closed || node->next != nullptr) return true;
                continue;
            }
            if (node->element != kDcmItemElement || !sequenceContent) return true;
            if (node->hasChildren != 0 &&
                StrayIn(node->children, false, node->valueLength == kDcmUndefinedLength, depth + 1)) {
                return true;
            }
            continue;
        }
        if (node->hasChildren == 0) continue;
        if (node->group == 0x7FE0 && node->element == 0x0010) continue;  // fragments, not items
        // An ordinary element's children are checked as the content of a sequence, an item's
        // children above as a data set again. An element outside any item passes here and is
        // caught by FaultIn.
        if (StrayIn(node->children, true, node->valueLength == kDcmUndefinedLength, depth + 1)) return true;
    }
    return false;
}

bool EndsWith(const DcmElemNode* list, uint16_t delimiter) {
    const DcmElemNode* last = list;
    while (last != nullptr && last->next != nullptr) last = last->next;
    return last != nullptr && last->group == kDcmItemGroup && last->element == delimiter;
}

std::string FaultIn(const DcmElemNode* list, bool sequenceContent, int depth) {
    if (depth > kMaxTreeDepth) return "The sequences nest too deep to be checked.";
    // The set belongs to one list: the same tag in two items, or in an item and its parent data
    // set, is no duplicate.
    std::unordered_set<uint32_t> tags;
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        const bool undefined = node->valueLength == kDcmUndefinedLength;
        // Readers keep one value of a tag that stands twice, not all the same one (elements no
        // data set may hold go anyway: command groups, 0001 ... 0007, FFFF and padding).
        const bool removedAnyway = node->group == 0x0000 || node->group == 0x0001 || node->group == 0x0003 ||
                                   node->group == 0x0005 || node->group == 0x0007 || node->group == 0xFFFF ||
                                   (node->group == 0xFFFC && node->element == 0xFFFC);
        // Group and element form one 32-bit key: 0010,0020 becomes 0x00100020. Items are left out
        // because a sequence repeats their tag.
        if (node->group != kDcmItemGroup && !removedAnyway &&
            !tags.insert((static_cast<uint32_t>(node->group) << 16) | node->element).second) {
            return FormatText("The element %04X%04X stands twice in one list: readers would take different values.",
                              node->group, node->element);
        }
        if (node->group == kDcmItemGroup) {
            if (node->element != kDcmItemElement || node->hasChildren == 0) continue;  // delimiters: see StrayIn
            if (undefined && !EndsWith(node->children, kDcmItemDelimiter)) {
                return "An item of undefined length ends without its delimitation item.";
            }
            if (std::string fault = FaultIn(node->children, false, depth + 1); !fault.empty()) return fault;
            continue;
        }
        if (sequenceContent) {
            return FormatText("The element %04X%04X stands in a sequence outside any item.", node->group,
                              node->element);
        }
        if (node->hasChildren == 0) continue;
        const bool pixelData = node->group == 0x7FE0 && node->element == 0x0010;
        // Checked before pixel data are skipped below, since encapsulated fragments need their
        // closing delimiter too.
        if (undefined && !EndsWith(node->children, kDcmSequenceDelimiter)) {
            return FormatText(pixelData ? "The encapsulated pixel data %04X%04X end without their sequence delimiter."
                                        : "The sequence %04X%04X of undefined length ends without its delimitation "
                                          "item.",
                              node->group, node->element);
        }
        if (pixelData) continue;  // fragments, not items
        if (std::string fault = FaultIn(node->children, true, depth + 1); !fault.empty()) return fault;
    }
    return {};
}

}  // namespace

bool HasStrayDelimiters(const DcmElemNode* list) { return StrayIn(list, false, false, 0); }

std::string WholenessFault(const DcmElemNode* list, bool sequenceContent) {
    return FaultIn(list, sequenceContent, 0);
}

bool ReadValueFile(const std::string& path, std::string& out, uint64_t limit) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    struct stat st {};
    // Type and size are asked of the opened handle, so they belong to the file that is then read.
    // A size equal to limit is already refused, and out is untouched up to here.
    bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) < limit;
    if (ok) {
        out.resize(static_cast<size_t>(st.st_size));
        // An empty file succeeds with an empty value. After a short read out has its new size but
        // incomplete content, so it must not be used when the result is false.
        ok = out.empty() || std::fread(out.data(), 1, out.size(), f) == out.size();
    }
    std::fclose(f);
    return ok;
}
