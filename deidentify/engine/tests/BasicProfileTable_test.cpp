// The three Basic Profile templates (data/BasicProfile*.ini) held row by row against the
// standard's table of the profile (tools/reference/confidentiality_profile_attributes.json): each
// row has the rule its code asks for, each option template the rule its option's column asks
// for, and a template has no rule beyond the table but the few docs/veshmar.md names.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/TextFormat.h"
#include "deidentify/engine/passes/ElementRule.h"
#include "deidentify/engine/tests/EngineFixture.h"

namespace fs = std::filesystem;

namespace {

using Row = std::map<std::string, std::string>;

// The rows of the reference: an array of objects whose values are all strings.
std::vector<Row> ReadTable(const std::string& text) {
    std::vector<Row> rows;
    size_t i = 0;
    auto readString = [&](std::string& out) {
        out.clear();
        for (++i; i < text.size() && text[i] != '"'; ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;  // an escape: the next character stands
            out += text[i];
        }
        ++i;
    };
    Row row;
    std::string key, value;
    bool inObject = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{') {
            row.clear();
            inObject = true;
            ++i;
        } else if (c == '}') {
            rows.push_back(row);
            inObject = false;
            ++i;
        } else if (c == '"' && inObject) {
            readString(key);
            while (i < text.size() && text[i] != '"') ++i;
            readString(value);
            row[key] = value;
        } else {
            ++i;
        }
    }
    return rows;
}

struct Rule {
    std::string vr;
    int32_t action = -1;
    std::string init;
};

// The rules of a template by tag, and its [General] keys: sections of "key=value" lines.
std::map<std::string, Rule> ReadRules(const fs::path& file, std::map<std::string, std::string>& general) {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::istringstream lines(testsupport::ReadFile(file));
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals != std::string::npos) sections[section][line.substr(0, equals)] = line.substr(equals + 1);
    }
    general = sections["General"];
    std::map<std::string, Rule> rules;
    const int32_t count = std::stoi(general["FieldCount"]);
    for (int32_t n = 0; n < count; ++n) {
        const std::string name = FormatText("FIELD_%d", n);
        EXPECT_EQ(sections.count(name), 1u) << name;
        std::map<std::string, std::string>& s = sections[name];
        const std::string tag = s["Tag"];
        EXPECT_EQ(rules.count(tag), 0u) << "two rules for " << tag;
        rules[tag] = Rule{s["VR"], s["Action"].empty() ? -1 : std::stoi(s["Action"]), s["InitValue"]};
    }
    return rules;
}

// The VR of a tag (a wildcard digit read as 0) from the shipped dictionary, "" when it lacks it.
std::string DictionaryVR(const std::string& tag) {
    std::string digits = tag;
    for (char& c : digits) {
        if (c == 'x' || c == 'X') c = '0';
    }
    const uint32_t number = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    uint16_t vr = 0;
    if (DcmDictGetVRAndName(static_cast<uint16_t>(number >> 16), static_cast<uint16_t>(number), &vr, nullptr, 0) != 0 ||
        vr == 0) {
        return "";
    }
    return std::string{static_cast<char>(vr >> 8), static_cast<char>(vr & 0xFF)};
}

bool IsDateOrTime(const std::string& vr) { return vr == "DA" || vr == "DT" || vr == "TM"; }

bool IsText(const std::string& vr) {
    static const std::set<std::string> text = {"AE", "CS", "LO", "LT", "PN", "SH", "ST", "UC", "UR", "UT"};
    return text.count(vr) != 0;
}

// Whether the rule carries out the table's code for an attribute of the VR. A code of several
// actions is carried out with the least-removing one it allows, since in some object the
// attribute is Type 1 (D) or Type 2 (Z).
::testing::AssertionResult CarriesOut(const std::string& code, const std::string& vr, const Rule* rule) {
    auto fail = [&](const char* why) {
        return ::testing::AssertionFailure()
               << code << " " << vr << ": " << why << " (rule: "
               << (rule == nullptr ? std::string("none") : FormatText("%d '%s'", rule->action, rule->init.c_str())) << ")";
    };
    if (code == "X/Z/U*") {
        // The reference sequence stays; the instance UIDs in it are replaced like every other.
        return rule == nullptr ? ::testing::AssertionSuccess() : fail("the reference sequence is to stay");
    }
    if (rule == nullptr) return fail("no rule");
    if (code == "X") return rule->action == AnonDelete ? ::testing::AssertionSuccess() : fail("X is Delete");
    if (code == "U") {
        return rule->action == AnonAnonymize && rule->init.rfind("2.25.", 0) == 0 ? ::testing::AssertionSuccess()
                                                                                   : fail("U is one UID per original");
    }
    const bool dummy = code == "D" || code == "X/D" || code == "Z/D" || code == "X/Z/D";
    const bool zero = code == "Z" || code == "X/Z";
    if (!dummy && !zero) return fail("unknown code");
    if (rule->action == AnonDelete) return fail("the attribute is to stay");
    // Sequences and binary values: emptied (no dummy items or bytes are made).
    if (vr == "SQ" || vr == "OB" || vr == "OW" || vr == "UN") {
        return rule->action == AnonReplace && rule->init.empty() ? ::testing::AssertionSuccess() : fail("to be emptied");
    }
    if (zero) {
        // An empty value, or the dummy value Z allows: a consistent pseudonym.
        return (rule->action == AnonReplace && rule->init.empty()) || (rule->action == AnonAnonymize && IsText(vr))
                   ? ::testing::AssertionSuccess()
                   : fail("Z is an empty value");
    }
    if (IsDateOrTime(vr)) {
        const bool digits = !rule->init.empty() && rule->init.find_first_not_of("0123456789") == std::string::npos;
        return rule->action == AnonReplace && digits ? ::testing::AssertionSuccess() : fail("D is a dummy date or time");
    }
    if (vr == "UI") {
        return rule->action == AnonAnonymize && rule->init.rfind("2.25.", 0) == 0 ? ::testing::AssertionSuccess()
                                                                                   : fail("D of a UID is a dummy UID");
    }
    if (vr == "AS") {
        const bool age = rule->init.size() == 4 && rule->init.find_first_not_of("0123456789", 0) == 3 &&
                         std::string("DWMY").find(rule->init[3]) != std::string::npos;
        return rule->action == AnonReplace && age ? ::testing::AssertionSuccess() : fail("D of an age is a dummy age");
    }
    if (IsText(vr)) {
        return rule->action == AnonAnonymize && !rule->init.empty() ? ::testing::AssertionSuccess()
                                                                    : fail("D of a text is a pseudonym");
    }
    return fail("no dummy of the VR");
}

// The rules a template has beyond the table: what every output records, and the attributes the
// docs/veshmar.md names with their reason, each removed.
const std::set<std::string> kRecordRules = {"00120062", "00120063", "00120064", "00280303"};
const std::set<std::string> kBeyondTable = {
    "00020016", "00020017", "00020018", "00100011", "00100012", "00100013", "00100014", "00100015",
    "00100016", "00100024", "00100026", "00100027", "00100033", "00100034", "00100035", "00100041",
    "00100042", "00100043", "00100044", "00100045", "00100046", "00100047", "00102161", "00400556",
    "0040A160", "00420010", "00700006", "01000424", "60xx0022", "60xx1500", "00203404"};

class BasicProfileTable : public enginetest::EngineTest {
protected:
    std::vector<Row> table_ = ReadTable(
        testsupport::ReadFile(testsupport::SourceDir() / "tools" / "reference" / "confidentiality_profile_attributes.json"));
};

TEST_F(BasicProfileTable, EveryTemplateCarriesOutEveryRowOfTheTableAndItsOption) {
    ASSERT_EQ(table_.size(), 621u);
    struct Template {
        const char* file;
        const char* column;  // the option's column, "" for none
        int32_t keepUids;
    };
    for (const Template& t : {Template{"BasicProfile.ini", "", 0}, Template{"BasicProfileRetainUids.ini", "rtnUIDsOpt", 1},
                              Template{"BasicProfileModifiedDates.ini", "rtnLongModifDatesOpt", 0}}) {
        SCOPED_TRACE(t.file);
        const fs::path copy = logs_.path() / t.file;
        fs::copy_file(testsupport::SourceDir() / "data" / t.file, copy, fs::copy_options::overwrite_existing);
        std::map<std::string, std::string> general;
        const std::map<std::string, Rule> rules = ReadRules(copy, general);
        EXPECT_EQ(general["KeepUids"] == "1" ? 1 : 0, t.keepUids);
        EXPECT_EQ(general["PNRule"], "1");
        EXPECT_EQ(general["RemoveUnknownText"], "1");
        std::set<std::string> seen;
        for (const Row& row : table_) {
            const std::string id = row.at("id");
            SCOPED_TRACE(row.at("name") + " " + id);
            if (id == "ggggeeee-where-gggg-is-odd") {
                EXPECT_EQ(general["RemovePrivateGroups"], "1");
                continue;
            }
            std::string tag = id;
            for (char& c : tag) c = c == 'x' || c == 'X' ? 'x' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            seen.insert(tag);
            const auto found = rules.find(tag);
            const Rule* rule = found == rules.end() ? nullptr : &found->second;
            // The VR by the shipped dictionary; the rule's own where the dictionary lacks the tag
            // (newer than it) or a wildcard names a group.
            std::string vr = tag.find('x') == std::string::npos ? DictionaryVR(tag) : "";
            if (rule != nullptr && !vr.empty()) {
                EXPECT_EQ(rule->vr.substr(0, 2), vr);
            }
            if (vr.empty() && rule != nullptr) vr = rule->vr;
            const std::string option = *t.column == '\0' || row.count(t.column) == 0 ? "" : row.at(t.column);
            if (option == "K") {
                EXPECT_EQ(rule, nullptr) << "the option keeps it";
            } else if (option == "C" && (vr == "DA" || vr == "DT")) {
                ASSERT_NE(rule, nullptr);
                EXPECT_EQ(rule->action, AnonOffsetDate);
                EXPECT_EQ(rule->init, "PATIENT");  // one shift per patient
            } else if (option == "C" && vr == "TM") {
                EXPECT_EQ(rule, nullptr) << "a time stays with its shifted date";
            } else {
                EXPECT_TRUE(CarriesOut(row.at("basicProfile"), vr, rule));
            }
        }
        for (const auto& [tag, rule] : rules) {
            if (seen.count(tag) != 0 || kRecordRules.count(tag) != 0) continue;
            SCOPED_TRACE(tag);
            EXPECT_EQ(kBeyondTable.count(tag), 1u) << "a rule beyond the table that docs/veshmar.md does not name";
            EXPECT_EQ(rule.action, AnonDelete);
        }
        for (const std::string& tag : kRecordRules) {
            EXPECT_EQ(rules.count(tag), tag == "00280303" ? (std::string(t.column) == "rtnLongModifDatesOpt" ? 1u : 0u) : 1u)
                << tag;
        }
    }
}

}  // namespace
