/*
 * Moves the rule list between the settings store and rows of display text. Loading joins each
 * stored rule with the name and VR the dictionary gives for its tag, and turns the action index
 * into its name. Saving goes the other way: it cuts the VR column back to the rule's own VR and
 * looks the action name up again. The dictionary's name and VR are not stored, so they follow the
 * dictionary in use at load time.
 */
#include "deidentify/app/ElementPageSettings.h"

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "deidentify/app/PageStore.h"
#include "core/TextFormat.h"
#include "deidentify/engine/passes/ElementRule.h"
#include "deidentify/engine/stores/AnonymizationMap.h"

namespace {

using pagestore::ReadInt;
using pagestore::ReadText;

constexpr const char* kGeneral = "General";

CIniStore* Store() { return CIniStore::GetInstance(); }

}  // namespace

const std::vector<std::string>& ElementVrNames() {
    static const std::vector<std::string> names = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL",
                                                   "IS", "LO", "LT", "OB", "OF", "OW", "PN", "SH", "SL",
                                                   "SQ", "SS", "ST", "TM", "UI", "UL", "UN", "US", "UT"};
    return names;
}

const char* ActionHint(int32_t action) {
    switch (action) {
        case AnonAnonymize: return "Inital word to which system would attach number. e.g. Patient";
        case AnonReplace:
        case AnonInsertKeepOld:
        case AnonInsertReplaceOld:
            return "Use \\ to seperate values regardless of VR. e.g. 1.0\\2.1 for FD element. Fix word GENERATE_UID "
                   "for UI element to Auto-generate UID. Binary file name for OB/OW/OF/UN elements to get the binary "
                   "value.";
        case AnonRoundAge: return "nnnY, nnnM, nnnW or nnnD for age group";
        case AnonOffsetDate: return "+/-number of offset days";
        case AnonDelete:
        case AnonGenerateUid:
        case AnonRemoveGroup:
        case AnonInitials:
        case AnonDateTimeToNow:
        case AnonToJanFirst:
            return "No value is needed.";
        default: return "";
    }
}

// The range check guards the array access. A rule with no stored action reads as -1 and so is
// shown with the AnonAnonymize name.
std::string ActionNameOf(int32_t action) {
    if (action < 0 || action >= static_cast<int32_t>(kAnonActionNames.size())) return kAnonActionNames[AnonAnonymize];
    return kAnonActionNames[static_cast<size_t>(action)];
}

// Both sides are folded before comparing, and the position in kAnonActionNames is the number
// stored as the rule's action, so reordering that table changes the meaning of saved rules.
int32_t ActionIndexOf(const std::string& name) {
    const std::string folded = FoldAsciiCase(Trimmed(name));
    for (size_t i = 0; i < kAnonActionNames.size(); ++i) {
        if (FoldAsciiCase(kAnonActionNames[i]) == folded) return static_cast<int32_t>(i);
    }
    return -1;
}

// Both outputs are cleared first, so a caller gets empty texts rather than old ones when there is
// no dictionary. The replacement lets a group pattern find an entry: "60xx0010" is looked up as
// "60000010". Only a lower-case x is replaced, and only in the copy.
void LookupTag(const std::string& tag, std::string& name, std::string& vr) {
    name.clear();
    vr.clear();
    std::string text = tag;
    for (char& c : text) {
        if (c == 'x') c = '0';
    }
    const CDcmDictionary* dict = CDcmDictionary::GetInstance();
    if (dict == nullptr) return;
    std::string vm;
    std::string status;
    // A non-zero result means no match; clearing again drops whatever the lookup may have put in
    // the outputs.
    if (dict->LookupByTagText(text, name, vr, vm, status) != 0) {
        name.clear();
        vr.clear();
    }
}

ElementRow MakeElementRow(const std::string& tag, const std::string& vr, int32_t action, const std::string& value) {
    ElementRow row;
    std::string dictVr;
    LookupTag(tag, row.name, dictVr);
    row.tag = tag;
    // Tag 00100010 with rule VR "LO" and dictionary VR "PN" gives "LO(PN)"; an unknown tag gives
    // "LO()". RuleVrOf and DictionaryVrOf take this form apart, so the three must change together.
    row.vrColumn = vr + "(" + dictVr + ")";
    row.action = ActionNameOf(action);
    row.value = value;
    return row;
}

std::string RuleVrOf(const std::string& vrColumn) {
    const size_t open = vrColumn.rfind('(');
    return open == std::string::npos ? vrColumn : vrColumn.substr(0, open);
}

// "LO(PN)" gives "PN". A missing bracket on either side gives an empty text, as does "LO()".
std::string DictionaryVrOf(const std::string& vrColumn) {
    const size_t open = vrColumn.find('(');
    if (open == std::string::npos) return {};
    const size_t close = vrColumn.find(')', open + 1);
    if (close == std::string::npos) return {};
    return vrColumn.substr(open + 1, close - open - 1);
}

// Compares the texts as written, so "60XX0010" equals "60xx0010" but a pattern does not match a
// concrete tag such as "60000010".
bool IsTagListed(const std::vector<ElementRow>& rows, const std::string& tag) {
    const std::string folded = FoldAsciiCase(tag);
    for (const ElementRow& row : rows) {
        if (FoldAsciiCase(row.tag) == folded) return true;
    }
    return false;
}

void LoadElementPage(ElementPageValues& v) {
    v.removeOverlayGroups = ReadInt(kGeneral, "RemoveOverlayGroups");
    v.removePrivateGroups = ReadInt(kGeneral, "RemovePrivateGroups");
    v.pnRule = ReadInt(kGeneral, "PNRule");
    // Keeps pnRule a valid index into kPNRuleNames. A missing key reads as -1 and lands on 4, the
    // default in ElementPageValues.
    if (v.pnRule < 0 || v.pnRule >= static_cast<int32_t>(kPNRuleNames.size())) v.pnRule = 4;
    v.pnValue = ReadText(kGeneral, "PNValue");
    const int32_t count = ReadInt(kGeneral, "FieldCount");
    v.rows.clear();
    // A missing FieldCount reads as -1, so the loop does not run and the list stays empty.
    for (int32_t i = 0; i < count; ++i) {
        const std::string section = FormatText("FIELD_%d", i);
        const std::string tag = ReadText(section, "Tag");
        const std::string vr = ReadText(section, "VR");
        const int32_t action = ReadInt(section, "Action");
        v.rows.push_back(MakeElementRow(tag, vr, action, ReadText(section, "InitValue")));
    }
}

int32_t SaveElementPage(const ElementPageValues& v) {
    CIniStore* store = Store();
    if (store == nullptr) return 0;
    store->WriteInt(kGeneral, "RemoveOverlayGroups", v.removeOverlayGroups != 0 ? 1 : 0);
    store->WriteInt(kGeneral, "RemovePrivateGroups", v.removePrivateGroups != 0 ? 1 : 0);
    store->WriteInt(kGeneral, "PNRule", v.pnRule);
    store->WriteString(kGeneral, "PNValue", v.pnValue, 0);
    // The count is what ends the list on loading. After going from five rows to three, FIELD_3 and
    // FIELD_4 remain in the store, but FieldCount=3 keeps LoadElementPage from reading them.
    store->WriteInt(kGeneral, "FieldCount", static_cast<int32_t>(v.rows.size()));
    for (size_t i = 0; i < v.rows.size(); ++i) {
        const ElementRow& row = v.rows[i];
        const std::string section = FormatText("FIELD_%zu", i);
        store->WriteString(section, "Tag", row.tag, 0);
        store->WriteString(section, "VR", RuleVrOf(row.vrColumn), 0);
        store->WriteInt(section, "Action", ActionIndexOf(row.action));
        store->WriteString(section, "InitValue", row.value, 0);
    }
    return 0;
}
