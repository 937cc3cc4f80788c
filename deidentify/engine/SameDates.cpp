// Dates a rule replaced stand elsewhere in the same data set: the study date as the performed
// procedure step's start date, the date part of the acquisition date time. Each one is replaced
// there too, as the rule replaced it: in DA values whole, in DT values the date part (the rest of
// the value stays).
#include <algorithm>
#include <string>

#include "core/CDcmDictionary.h"
#include "core/TextFormat.h"
#include "deidentify/engine/CAnonymizer.h"
#include "deidentify/engine/ElementValue.h"
#include "deidentify/engine/LogText.h"

namespace {

constexpr int kMaxDepth = 1024;
constexpr uint16_t kDA = DcmVRCode('D', 'A');
constexpr uint16_t kDT = DcmVRCode('D', 'T');

bool IsDate(const std::string& value) {
    return value.size() == 8 && value.find_first_not_of("0123456789") == std::string::npos;
}

std::string Trim(std::string value) {
    while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    return value;
}

}  // namespace

void CAnonymizer::NoteReplacedDates(const std::string& before, const std::string& after) {
    // Value by value; a range or a value the rule did not change is none.
    size_t b = 0, a = 0;
    while (b <= before.size() && a <= after.size()) {
        const size_t be = std::min(before.find('\\', b), before.size());
        const size_t ae = std::min(after.find('\\', a), after.size());
        const std::string original = Trim(before.substr(b, be - b));
        const std::string replacement = Trim(after.substr(a, ae - a));
        if (IsDate(original) && original != replacement && replacedDates_.count(original) == 0) {
            replacedDates_[original] = replacement;
        }
        b = be + 1;
        a = ae + 1;
    }
}

void CAnonymizer::ReplaceSameDates(DcmElemNode* head, const std::string& path, int depth) {
    if (depth > kMaxDepth || replacedDates_.empty()) return;
    for (DcmElemNode* node = head; node != nullptr; node = node->next) {
        const std::string tag = FormatText("%08X", (static_cast<unsigned>(node->group) << 16) | node->element);
        if (node->hasChildren != 0) {
            if (node->group == 0x7FE0) continue;
            const bool item = node->group == kDcmItemGroup;
            ReplaceSameDates(node->children, item ? path : path + tag + ">", depth + 1);
            continue;
        }
        uint16_t vr = node->vr;
        if (vr == kDcmNoVR || vr == 0 || vr == DcmVRCode('U', 'N')) {
            if (DcmDictGetVRAndName(node->group, node->element, &vr, nullptr, 0) != 0) vr = 0;
        }
        if ((vr != kDA && vr != kDT) || !HasValue(*node)) continue;
        const std::string old = ValueText(*node);
        std::string now;
        bool changed = false;
        for (size_t start = 0; start <= old.size();) {
            const size_t end = std::min(old.find('\\', start), old.size());
            std::string value = old.substr(start, end - start);
            const std::string trimmed = Trim(value);
            if (trimmed.size() >= 8) {
                // A DA whole; a DT by its date part.
                const auto found = replacedDates_.find(trimmed.substr(0, 8));
                if (found != replacedDates_.end() && (vr == kDT || trimmed.size() == 8)) {
                    // An emptied date empties the date time it begins.
                    value = found->second.empty() ? std::string() : found->second + trimmed.substr(8);
                    changed = true;
                }
            }
            now += (start == 0 ? "" : "\\") + value;
            start = end + 1;
        }
        if (!changed) continue;
        SetNodeValue(*node, now);
        WriteLog(FormatText("Element %s%s: replaced value from:%s to:%s (a date a rule replaced elsewhere in the file).\r\n",
                            path.c_str(), tag.c_str(), LogSafe(old).c_str(), LogSafe(now).c_str()),
                 runLogPath_, 0, 0);
    }
}
