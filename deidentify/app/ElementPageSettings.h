// The element rules page as plain values: the rows of the rule list and the three implicit-rule
// settings, read from and written to the settings store.
//
//   ElementPageValues v;
//   LoadElementPage(v);                     // [General] and FIELD_0 .. FIELD_<FieldCount-1>
//   v.rows.push_back(MakeElementRow("00100010", "PN", 1, "Patient"));
//   SaveElementPage(v);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One row of the rule list: name, tag, "VR(dictionary VR)", action name, value.
struct ElementRow {
    std::string name;
    std::string tag;
    std::string vrColumn;
    std::string action;
    std::string value;
    bool operator==(const ElementRow&) const = default;
};

struct ElementPageValues {
    int32_t removeOverlayGroups = 0;
    int32_t removePrivateGroups = 0;
    int32_t pnRule = 4;
    std::string pnValue;
    std::vector<ElementRow> rows;
};

// The VR combo's items, in order.
const std::vector<std::string>& ElementVrNames();
// The hint shown under the action list for an action index (empty for none).
const char* ActionHint(int32_t action);
// The action name of an index; a missing, negative or too large index names "Anonymize".
std::string ActionNameOf(int32_t action);
// The index of an action name (trimmed, case ignored), -1 when none matches.
int32_t ActionIndexOf(const std::string& name);

// The dictionary's name and VR of a tag text ("x" read as "0"); empty when unknown.
void LookupTag(const std::string& tag, std::string& name, std::string& vr);
// A row for a rule as the page shows it (the name and dictionary VR from the dictionary).
ElementRow MakeElementRow(const std::string& tag, const std::string& vr, int32_t action, const std::string& value);
// The VR column up to its last "(" (the whole column when it has none).
std::string RuleVrOf(const std::string& vrColumn);
// The text between the first "(" and the first ")" after it: the dictionary's VR.
std::string DictionaryVrOf(const std::string& vrColumn);

// Whether a row's tag equals tag, case ignored.
bool IsTagListed(const std::vector<ElementRow>& rows, const std::string& tag);

void LoadElementPage(ElementPageValues& v);
// Writes every value and one FIELD_<i> section per row; sections of rows that are gone stay.
int32_t SaveElementPage(const ElementPageValues& v);
