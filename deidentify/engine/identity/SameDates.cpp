// Dates a rule replaced stand elsewhere: the study date as the performed procedure step's start
// date, the date part of the acquisition date time, in the same data set, in another file of the
// run or in a DICOM document in XML beside them. Each one is replaced there too: in DA values
// whole, in DT values the date part (the rest of the value stays). A date the file in hand
// replaced takes that replacement; else the run's (the first pass learnt every file's): the one
// replacement of a rule that gives every patient the same, or the date moved by the shift of the
// patient in hand where a patient's shift replaced it.
#include <algorithm>
#include <string>

#include "core/CDcmDictionary.h"
#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/run/RunFile.h"
#include "deidentify/engine/passes/DateActions.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/engine/run/LogText.h"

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

void CAnonymizer::NoteReplacedDates(const std::string& before, const std::string& after, bool byPatientShift) {
    // A date replaced the same way before goes into the merge once: what it notes there is kept
    // as first noted (see AddReplacement's key).
    if (record_ != nullptr && !SentBefore({"D", before, after, byPatientShift ? "1" : "0"})) {
        record_->Kind('D');
        record_->Text(before);
        record_->Text(after);
        record_->Number(byPatientShift ? 1 : 0);
    }
    // Value by value; a range or a value the rule did not change is none.
    size_t b = 0, a = 0;
    while (b <= before.size() && a <= after.size()) {
        const size_t be = std::min(before.find('\\', b), before.size());
        const size_t ae = std::min(after.find('\\', a), after.size());
        const std::string original = Trim(before.substr(b, be - b));
        const std::string replacement = Trim(after.substr(a, ae - a));
        if (IsDate(original) && original != replacement) {
            replacedDates_.emplace(original, replacement);
            if (byPatientShift) {
                shiftedRunDates_.insert(original);
            } else {
                runDates_.emplace(original, replacement);
            }
        }
        b = be + 1;
        a = ae + 1;
    }
}

std::optional<std::string> CAnonymizer::SameDateReplacement(const std::string& date, bool& elsewhere) {
    if (const auto found = replacedDates_.find(date); found != replacedDates_.end()) return found->second;
    if (const auto found = runDates_.find(date); found != runDates_.end()) {
        elsewhere = true;
        return found->second;
    }
    if (shiftedRunDates_.count(date) == 0) return std::nullopt;
    std::string failure;
    const std::optional<int32_t> shift = PatientShift(failure);
    std::optional<std::string> moved;
    if (shift) moved = OffsetDate(date, 'A', std::to_string(*shift));
    if (moved) {
        elsewhere = true;
    } else {
        ++identityWarnings_;  // an identity left in the file, as a name that cannot be replaced
        WriteLog(FormatText("Warning: the date %s, which a patient's shift replaced elsewhere in the run, cannot be "
                            "shifted for patient %s%s%s\r\n",
                            date.c_str(), LogSafe(patientKey_).c_str(), failure.empty() ? "." : ": ",
                            failure.c_str()),
                 runLogPath_, 0, 1);
    }
    return moved;
}

bool CAnonymizer::ReplaceSameDatesIn(const std::string& old, uint16_t vr, std::string& now, bool& elsewhere) {
    if (vr != kDA && vr != kDT) return false;
    if (replacedDates_.empty() && runDates_.empty() && shiftedRunDates_.empty()) return false;
    now.clear();
    bool changed = false;
    for (size_t start = 0; start <= old.size();) {
        const size_t end = std::min(old.find('\\', start), old.size());
        std::string value = old.substr(start, end - start);
        const std::string trimmed = Trim(value);
        // A DA whole; a DT by its date part.
        if (trimmed.size() >= 8 && (vr == kDT || trimmed.size() == 8) && IsDate(trimmed.substr(0, 8))) {
            if (const std::optional<std::string> replacement = SameDateReplacement(trimmed.substr(0, 8), elsewhere)) {
                // An emptied date empties the date time it begins.
                value = replacement->empty() ? std::string() : *replacement + trimmed.substr(8);
                changed = true;
            }
        }
        now += (start == 0 ? "" : "\\") + value;
        start = end + 1;
    }
    return changed;
}

void CAnonymizer::ReplaceSameDates(DcmElemNode* head, const std::string& path, int depth, bool dicomDir) {
    if (depth > kMaxDepth) return;
    for (DcmElemNode* node = head; node != nullptr; node = node->next) {
        const std::string tag = TagHex(node->group, node->element);
        if (node->hasChildren != 0) {
            if (node->group == 0x7FE0) continue;
            const bool item = node->group == kDcmItemGroup;
            // A DICOMDIR's patient record names the patient of the records that follow it.
            if (item && dicomDir) {
                if (std::string key = PatientOf(node->children); !key.empty()) patientKey_ = std::move(key);
            }
            ReplaceSameDates(node->children, item ? path : path + tag + ">", depth + 1, dicomDir);
            continue;
        }
        // A value a rule gave is the rule's: a new date that equals another original stays.
        if (ruleDateNodes_.count(node) != 0) continue;
        uint16_t vr = node->vr;
        if (vr == kDcmNoVR || vr == 0 || vr == DcmVRCode('U', 'N')) {
            if (DcmDictGetVRAndName(node->group, node->element, &vr, nullptr, 0) != 0) vr = 0;
        }
        if ((vr != kDA && vr != kDT) || !HasValue(*node)) continue;
        const std::string old = ValueText(*node);
        std::string now;
        bool elsewhere = false;
        if (!ReplaceSameDatesIn(old, vr, now, elsewhere)) continue;
        SetNodeValue(*node, now);
        WriteLog(FormatText("Element %s%s: replaced value from:%s to:%s (a date a rule replaced elsewhere in the %s).\r\n",
                            path.c_str(), tag.c_str(), LogSafe(old).c_str(), LogSafe(now).c_str(),
                            elsewhere ? "run" : "file"),
                 runLogPath_, 0, 0);
    }
}
