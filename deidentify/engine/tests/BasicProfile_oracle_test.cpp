// The shipped Basic Profile templates (data/BasicProfile*.ini) held against independent lists:
// the attributes the installed GDCM library's anonymizer names for the Basic Application Level
// Confidentiality Profile, and the attributes a maintained package of the npm registry (dcmjs,
// installed by the test) empties. Every one of them has a rule that leaves nothing of the
// original; a file holding a value in each of them, and in each attribute only the current table
// names, keeps none of those values through the file pass, records the profile carried out, and
// reads back in dcmdump and pydicom. The two option templates keep what their option keeps.
#include <gdcmAnonymizer.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/CIniStore.h"
#include "core/TextFormat.h"
#include "deidentify/engine/passes/DateActions.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"

namespace fs = std::filesystem;
using crafted::ByteBuilder;

namespace {

struct ProfileAttribute {
    uint16_t group;
    uint16_t element;
    std::string vr;  // as GDCM's dictionary gives it
};

std::vector<ProfileAttribute> GdcmProfileAttributes() {
    std::vector<ProfileAttribute> out;
    const gdcm::Dicts& dicts = gdcm::Global::GetInstance().GetDicts();
    for (const gdcm::Tag& tag : gdcm::Anonymizer::GetBasicApplicationLevelConfidentialityProfileAttributes()) {
        const gdcm::DictEntry& entry = dicts.GetDictEntry(tag);
        out.push_back({tag.GetGroup(), tag.GetElement(), gdcm::VR::GetVRString(entry.GetVR())});
    }
    return out;
}

// A value no rule could produce, of the VR's form; unique by n.
std::string Marker(const std::string& vr, size_t n) {
    if (vr == "UI") return crafted::Uid(FormatText("1.2.826.0.1.3680043.2.1143.987.%zu", n));
    if (vr == "DA") return FormatText("1961%02zu%02zu", 1 + n % 12, 1 + n % 28);
    if (vr == "TM") return FormatText("23%02zu%02zu", n % 60, 59 - n % 60);
    if (vr == "AS") return FormatText("%03zuY", 100 + n);
    if (vr == "DS" || vr == "IS") return FormatText("%zu.25", 900 + n).substr(0, vr == "IS" ? 3 : 8);
    if (vr == "CS") return FormatText("MRK%zu", n);
    std::string text = FormatText("Mark%zu^Secret", n);
    if (text.size() % 2 != 0) text += ' ';
    return text;
}

class BasicProfile : public enginetest::FilePassTest {
protected:
    void SetUp() override {
        FilePassTest::SetUp();
        Load("BasicProfile.ini");
    }
    void TearDown() override { CIniStore::GetInstance()->SetPath(ini_); }

    // The rules and switches of a shipped template, as a run reads them.
    void Load(const std::string& name) {
        template_ = (dir_.path() / name).string();
        fs::copy_file(testsupport::SourceDir() / "data" / name, template_, fs::copy_options::overwrite_existing);
        CIniStore* store = CIniStore::GetInstance();
        store->SetPath(template_);
        ASSERT_GT(engine_.LoadElementRules(), 500);
        int32_t privateGroups = 0, overlayGroups = 0, pnRule = 4, unknownText = 0, keepUids = 0;
        store->ReadInt("General", "RemovePrivateGroups", &privateGroups);
        store->ReadInt("General", "RemoveOverlayGroups", &overlayGroups);
        store->ReadInt("General", "PNRule", &pnRule);
        store->ReadInt("General", "RemoveUnknownText", &unknownText);
        store->ReadInt("General", "KeepUids", &keepUids);
        EXPECT_EQ(privateGroups, 1);
        EXPECT_EQ(pnRule, 1);  // person names no rule names are deleted
        EXPECT_EQ(unknownText, 1);
        engine_.SetGroupRemoval(privateGroups, overlayGroups);
        engine_.SetPersonNameRule(pnRule, "");
        engine_.SetUnknownTextRemoval(unknownText);
        engine_.SetKeepUids(keepUids == 1 ? 1 : 0);
    }

    // Whether the template's rule for the tag leaves nothing of an original value of the VR.
    void ExpectRemovingRule(const std::string& tag, const std::string& vr) {
        SCOPED_TRACE(tag + " " + vr);
        const CElementRule* rule = engine_.FindRule(tag, DcmVRCode(vr[0], vr[1]));
        ASSERT_NE(rule, nullptr);
        if (vr == "SQ") {
            // Deleted, or emptied of its items where the object needs it.
            EXPECT_TRUE(rule->Action == AnonDelete || (rule->Action == AnonReplace && rule->InitValue.empty()))
                << rule->Action;
        } else if (vr == "UI") {
            EXPECT_TRUE(rule->Action == AnonAnonymize || rule->Action == AnonGenerateUid || rule->Action == AnonDelete)
                << rule->Action;
        } else {
            EXPECT_TRUE(rule->Action == AnonDelete || rule->Action == AnonAnonymize ||
                        (rule->Action == AnonReplace && rule->InitValue.find("Mark") == std::string::npos))
                << rule->Action;
        }
    }

    std::string template_;
};

TEST_F(BasicProfile, EveryAttributeOfTheProfileHasARuleThatLeavesNothingOfTheOriginal) {
    const std::vector<ProfileAttribute> attributes = GdcmProfileAttributes();
    ASSERT_GE(attributes.size(), 40u);
    for (const ProfileAttribute& a : attributes) ExpectRemovingRule(FormatText("%04X%04X", a.group, a.element), a.vr);
    // The table the template is written from and the template agree.
    const testsupport::CommandResult check =
        testsupport::Run({"python3", (testsupport::SourceDir() / "tools" / "make_basic_profile.py").string(), "--check"});
    EXPECT_EQ(check.exitCode, 0) << "the templates differ from tools/make_basic_profile.py's table: " << check.err;
}

TEST_F(BasicProfile, AFileWithAValueInEveryProfileAttributeKeepsNone) {
    std::vector<ProfileAttribute> attributes = GdcmProfileAttributes();
    // What the shipped rules leave and the template is to take: a name in an SR text item, an
    // encapsulated document with its title, verification and structure set dates.
    for (const ProfileAttribute& extra : {ProfileAttribute{0x0040, 0xA030, "DT"}, ProfileAttribute{0x0042, 0x0010, "ST"},
                                          ProfileAttribute{0x0042, 0x0011, "OB"}, ProfileAttribute{0x3006, 0x0008, "DA"},
                                          ProfileAttribute{0x0008, 0x0016, "UI"}}) {
        attributes.push_back(extra);
    }
    std::sort(attributes.begin(), attributes.end(), [](const ProfileAttribute& x, const ProfileAttribute& y) {
        return (uint32_t{x.group} << 16 | x.element) < (uint32_t{y.group} << 16 | y.element);
    });
    std::vector<std::string> markers;
    ByteBuilder dataSet;
    for (size_t i = 0; i < attributes.size(); ++i) {
        const ProfileAttribute& a = attributes[i];
        if (a.group == 0x0008 && a.element == 0x0016) {  // the SOP class: no marker
            dataSet.Ex(0x0008, 0x0016, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.88.11"));
            continue;
        }
        if (a.vr == "SQ") {
            // One item whose code value and (for the content sequence) text value are markers.
            const std::string marker = Marker("SH", i);
            ByteBuilder content;
            content.Ex(0x0008, 0x0100, "SH", marker);
            if (a.group == 0x0040 && a.element == 0xA730) {
                const std::string text = "Doe^John " + Marker("LT", i);
                content.Ex(0x0040, 0xA040, "CS", "TEXT").Ex(0x0040, 0xA160, "UT", text);
                markers.push_back(text);
            }
            const std::string item = crafted::DefinedItem(content.Text());
            dataSet.ExHeader(a.group, a.element, "SQ", static_cast<uint32_t>(item.size())).Raw(item);
            markers.push_back(marker);
            continue;
        }
        std::string value = a.vr == "OB" ? "%PDF-1.4 Doe^John's report " + Marker("LO", i) : Marker(a.vr, i);
        if (value.size() % 2 != 0) value += ' ';
        dataSet.Ex(a.group, a.element, a.vr.c_str(), value);
        markers.push_back(value.back() == '\0' || value.back() == ' ' ? value.substr(0, value.size() - 1) : value);
    }
    ByteBuilder body;
    body.Ex(0x0002, 0x0001, "OB", std::string("\0\1", 2))
        .Ex(0x0002, 0x0002, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.88.11"))
        .Ex(0x0002, 0x0003, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.987.0"))
        .Ex(0x0002, 0x0010, "UI", crafted::Uid(crafted::kExplicitLittle))
        .Ex(0x0002, 0x0016, "AE", "DOE_WORKSTATION ");
    markers.push_back("DOE_WORKSTATION");
    ByteBuilder file;
    file.Fill(128).Raw("DICM").ExHeader(0x0002, 0x0000, "UL", 4).Le32(static_cast<uint32_t>(body.size())).Append(body);

    ASSERT_EQ(RunFile(file.Text() + dataSet.Text()), 1) << RunLog();
    const std::string written = testsupport::ReadFile(Output());
    for (const std::string& marker : markers) EXPECT_EQ(written.find(marker), std::string::npos) << marker;
    EXPECT_EQ(written.find("Doe"), std::string::npos);
    // The output still reads back.
    const testsupport::CommandResult dump = testsupport::Run({"dcmdump", Output().string()});
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
}

// What pydicom reads of a written file without force: every element walked, then the recorded
// profile as "identity|method|code,code", the de-identification method's values joined by "/".
testsupport::CommandResult ReadWithPydicom(const fs::path& file) {
    return testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, pydicom\n"
         "ds = pydicom.dcmread(sys.argv[1])\n"
         "for e in ds.iterall(): str(e.value)\n"
         "m = ds[0x00120063].value\n"
         "m = '/'.join(m) if isinstance(m, pydicom.multival.MultiValue) else str(m)\n"
         "codes = ','.join(i.CodeValue + ':' + i.CodingSchemeDesignator for i in ds.DeidentificationMethodCodeSequence)\n"
         "print(ds.PatientIdentityRemoved + '|' + m + '|' + codes)\n",
         file.string()});
}

bool HavePydicom() {
    return fs::exists("/usr/bin/python3") && testsupport::Run({"/usr/bin/python3", "-c", "import pydicom"}).exitCode == 0;
}

TEST_F(BasicProfile, TheAttributesAMaintainedPackageEmptiesAreTakenOut) {
    if (testsupport::Run({"sh", "-c", "command -v npm && command -v node"}).exitCode != 0) GTEST_SKIP() << "npm is missing";
    // dcmjs's anonymizer empties a list of attributes of the profile, named by keyword; its own
    // dictionary gives their tags.
    testsupport::TempDir npm;
    const testsupport::CommandResult install =
        testsupport::Run({"timeout", "600", "npm", "install", "--prefix", npm.path().string(), "--no-save", "--no-audit",
                          "--no-fund", "--ignore-scripts", "--loglevel=error", "@dcmjs-org/dcmjs@1.1.0"});
    ASSERT_EQ(install.exitCode, 0) << install.err;
    const testsupport::CommandResult list = testsupport::Run(
        {"node", "-e",
         "const d = require(process.argv[process.argv.length - 1]);\n"
         "const names = d.data.DicomMetaDictionary.nameMap;\n"
         "for (const n of d.anonymizer.getTagsNameToEmpty()) {\n"
         "  const e = names[n];\n"
         "  console.log(e ? e.tag.replace(/[(),]/g, '') + ' ' + e.vr.toUpperCase() : 'unknown ' + n);\n"
         "}\n",
         (npm.path() / "node_modules" / "@dcmjs-org" / "dcmjs").string()});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    size_t count = 0;
    std::istringstream lines(list.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        ++count;
        ASSERT_EQ(line.size(), 11u) << line;  // "ggggeeee VR"
        const std::string tag = line.substr(0, 8);
        // What the profile keeps that the package empties: the reference sequences ("X/Z/U*":
        // kept, their instance UIDs replaced like every other), and a role code ("MOTHER") the
        // table does not name.
        if (tag == "00081140" || tag == "00082112" || tag == "00102298") continue;
        ExpectRemovingRule(tag, line.substr(9, 2));
    }
    EXPECT_GE(count, 200u);
}

TEST_F(BasicProfile, AttributesOnlyTheCurrentTableNamesLeaveNothingAndTheOutputRecordsTheProfile) {
    // Attributes the older edition of the template left, with the VR the file codes them with:
    // the issue's examples, each overlay group's description and label, one newer than the
    // shipped dictionary, and text under a public tag no one knows.
    struct Planted {
        uint16_t group;
        uint16_t element;
        const char* vr;
    };
    const std::vector<Planted> planted = {
        {0x0008, 0x0054, "AE"}, {0x0008, 0x0055, "AE"}, {0x0008, 0x1000, "AE"}, {0x0010, 0x0012, "PN"},
        {0x0010, 0x2155, "LT"}, {0x0016, 0x004D, "UT"}, {0x0018, 0x1009, "UT"}, {0x0018, 0x100A, "SQ"},
        {0x0018, 0x100B, "UI"}, {0x0020, 0x0027, "LO"}, {0x0032, 0x1066, "UT"}, {0x0032, 0x1067, "SQ"},
        {0x0038, 0x0011, "LO"}, {0x0040, 0x0009, "SH"}, {0x0040, 0x050A, "LO"}, {0x0040, 0x0512, "LO"},
        {0x0040, 0x0551, "LO"}, {0x0040, 0x06FA, "LO"}, {0x0040, 0x1104, "SQ"}, {0x0040, 0x2011, "SQ"},
        {0x0040, 0xF001, "LO"}, {0x0050, 0x0020, "LO"}, {0x0088, 0x0130, "SH"}, {0x2030, 0x0020, "LO"},
        {0x2100, 0x0140, "AE"}, {0x2200, 0x0002, "UT"}, {0x2200, 0x0005, "LT"}, {0x3006, 0x0026, "LO"},
        {0x3008, 0x0105, "LO"}, {0x6000, 0x0022, "LO"}, {0x6000, 0x1500, "LO"}, {0x6002, 0x0022, "LO"},
        {0x6002, 0x1500, "LO"}, {0x601E, 0x0022, "LO"}, {0x601E, 0x1500, "LO"},
    };
    uint16_t unknownVR = 0;
    const bool known = DcmDictGetVRAndName(0x0040, 0xF001, &unknownVR, nullptr, 0) == 0 && unknownVR != 0;
    ASSERT_FALSE(known) << "(0040,F001) is to be a tag the dictionary does not know";
    std::vector<std::string> markers;
    ByteBuilder dataSet;
    dataSet.Ex(0x0008, 0x0016, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.7"))
        .Ex(0x0008, 0x0018, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.7"));
    for (size_t i = 0; i < planted.size(); ++i) {
        const Planted& a = planted[i];
        const std::string vr = a.vr;
        if (a.group == 0x0040 && a.element == 0xF001) {
            // Beside it, numbers under unknown tags: an ID or a date may stand as a number, so
            // they go too.
            dataSet.Ex(0x0040, 0xF000, "DS", "19610203").Ex(0x0040, 0xF001, "LO", "Doe^Unknown ")
                .Ex(0x0040, 0xF002, "FD", std::string("Zqxdoe\0\0", 8));
            markers.push_back("Doe^Unknown");
            markers.push_back("19610203");
            markers.push_back("Zqxdoe");
            continue;
        }
        if (vr == "SQ") {
            const std::string marker = Marker("SH", 500 + i);
            ByteBuilder content;
            content.Ex(0x0008, 0x0100, "SH", marker);
            const std::string item = crafted::DefinedItem(content.Text());
            dataSet.ExHeader(a.group, a.element, "SQ", static_cast<uint32_t>(item.size())).Raw(item);
            markers.push_back(marker);
            continue;
        }
        std::string value = Marker(vr, 500 + i);
        if (value.size() % 2 != 0) value += vr == "UI" ? '\0' : ' ';
        dataSet.Ex(a.group, a.element, vr.c_str(), value);
        markers.push_back(value.back() == '\0' || value.back() == ' ' ? value.substr(0, value.size() - 1) : value);
    }
    ASSERT_EQ(RunFile(crafted::Part10(crafted::kExplicitLittle, dataSet.Text())), 1) << RunLog();
    const std::string written = testsupport::ReadFile(Output());
    for (const std::string& marker : markers) EXPECT_EQ(written.find(marker), std::string::npos) << marker;
    const testsupport::CommandResult dump = testsupport::Run({"dcmdump", "+L", Output().string()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_EQ(dump.out.find("(0040,f0"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("(0012,0062) CS [YES]"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("(0008,0104) LO [Basic Application Confidentiality Profile]"), std::string::npos) << dump.out;
    if (!HavePydicom()) GTEST_SKIP() << "python3-pydicom is missing";
    const testsupport::CommandResult py = ReadWithPydicom(Output());
    ASSERT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(py.out, "YES|Basic Application Confidentiality Profile|113100:DCM\n");
}

// Every row of the table the template carries out, by the VR its rule gives: a file holding a
// value in each (text, dates, UIDs and sequences, whose values can be told in the bytes) keeps none.
TEST_F(BasicProfile, AFileWithAValueInEveryRowOfTheTableKeepsNone) {
    const std::string text = testsupport::ReadFile(template_);
    const std::regex section("\\[FIELD_\\d+\\]\\r\\nTag=([0-9A-Fa-fx]{8})\\r\\nVR=([A-Z]{0,2})\\r\\nAction=(\\d+)\\r\\n");
    std::map<uint32_t, std::string> rows;  // tag -> VR
    for (auto it = std::sregex_iterator(text.begin(), text.end(), section); it != std::sregex_iterator(); ++it) {
        const std::string tag = (*it)[1], vr = (*it)[2];
        const int action = std::stoi((*it)[3]);
        if (action == AnonInsertKeepOld || action == AnonInsertReplaceOld) continue;
        const bool canTell = vr == "SQ" || vr == "UI" || vr == "DA" || vr == "TM" || vr == "DT" || vr == "AS" ||
                             vr == "AE" || vr == "CS" || vr == "LO" || vr == "LT" || vr == "PN" || vr == "SH" ||
                             vr == "ST" || vr == "UC" || vr == "UR" || vr == "UT";
        // The meta group stands in the file's own header; curve groups and padding hold bytes.
        if (!canTell || tag.rfind("0002", 0) == 0 || tag.rfind("50", 0) == 0 || tag == "FFFCFFFC") continue;
        std::string first = tag;
        for (char& c : first) c = c == 'x' || c == 'X' ? '0' : c;  // the first group a wildcard names
        rows.emplace(static_cast<uint32_t>(std::stoul(first, nullptr, 16)), vr);
    }
    ASSERT_GT(rows.size(), 450u);
    std::vector<std::string> markers;
    ByteBuilder dataSet;
    size_t n = 1000;
    for (const auto& [tag, vr] : rows) {
        const uint16_t group = static_cast<uint16_t>(tag >> 16), element = static_cast<uint16_t>(tag & 0xFFFF);
        std::string marker = Marker(vr == "SQ" ? "SH" : vr, ++n);
        if (vr == "SQ") {
            const std::string item = crafted::DefinedItem(ByteBuilder().Ex(0x0008, 0x0100, "SH", marker).Text());
            dataSet.ExHeader(group, element, "SQ", static_cast<uint32_t>(item.size())).Raw(item);
        } else {
            if (marker.size() % 2 != 0) marker += ' ';
            dataSet.Ex(group, element, vr.c_str(), marker);
        }
        while (!marker.empty() && (marker.back() == ' ' || marker.back() == '\0')) marker.pop_back();
        markers.push_back(marker);
    }
    ASSERT_EQ(RunFile(crafted::Part10(crafted::kExplicitLittle, dataSet.Text())), 1) << RunLog();
    const std::string written = testsupport::ReadFile(Output());
    for (const std::string& marker : markers) EXPECT_EQ(written.find(marker), std::string::npos) << marker;
    const testsupport::CommandResult dump = testsupport::Run({"dcmdump", Output().string()});
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
}

// Sequences the table marks Z or D stay in the object, emptied of their items (no dummy items are
// made); an X sequence goes. The file and the XML beside it keep nothing of the items.
TEST_F(BasicProfile, SequencesTheObjectNeedsStayEmpty) {
    auto sequence = [](ByteBuilder& b, uint16_t group, uint16_t element, const std::string& marker) {
        const std::string item = crafted::DefinedItem(ByteBuilder().Ex(0x0040, 0xA160, "UT", marker).Text());
        b.ExHeader(group, element, "SQ", static_cast<uint32_t>(item.size())).Raw(item);
    };
    ByteBuilder dataSet;
    dataSet.Ex(0x0008, 0x0016, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.88.11"))
        .Ex(0x0008, 0x0018, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.9"));
    sequence(dataSet, 0x0008, 0x1110, "Doe^Study");    // X/Z
    sequence(dataSet, 0x0008, 0x1120, "Doe^Patient");  // X
    sequence(dataSet, 0x0040, 0x0610, "Doe^Specimen"); // Z
    sequence(dataSet, 0x0040, 0xA730, "Doe^Content");  // D
    ASSERT_EQ(RunFile(crafted::Part10(crafted::kExplicitLittle, dataSet.Text())), 1) << RunLog();
    EXPECT_EQ(testsupport::ReadFile(Output()).find("Doe"), std::string::npos);
    const testsupport::CommandResult dump = testsupport::Run({"dcmdump", "-q", Output().string()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    for (const char* tag : {"(0008,1110) SQ", "(0040,0610) SQ", "(0040,a730) SQ"}) {
        const size_t at = dump.out.find(tag);
        ASSERT_NE(at, std::string::npos) << tag << "\n" << dump.out;
        const std::string line = dump.out.substr(at, dump.out.find('\n', at) - at);
        EXPECT_NE(line.find("#=0"), std::string::npos) << line;
    }
    EXPECT_EQ(dump.out.find("(0008,1120)"), std::string::npos) << dump.out;
}

// A study through an option template: what the option keeps, what the profile still removes.
TEST_F(BasicProfile, TheOptionTemplatesKeepWhatTheirOptionKeeps) {
    ByteBuilder dataSet;
    dataSet.Ex(0x0008, 0x0016, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.7"))
        .Ex(0x0008, 0x0018, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.7"))
        .Ex(0x0008, 0x0020, "DA", "20070105")
        .Ex(0x0008, 0x0021, "DA", "20070106")
        .Ex(0x0008, 0x002A, "DT", "20070105123000.50+0100")
        .Ex(0x0008, 0x0030, "TM", "123000")
        .Ex(0x0010, 0x0010, "PN", "Doe^John")
        .Ex(0x0010, 0x0030, "DA", "19610203")
        .Ex(0x0020, 0x000D, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.8"));
    const std::string file = crafted::Part10(crafted::kExplicitLittle, dataSet.Text());
    struct Case {
        const char* name;
        std::vector<const char*> kept;     // in the output
        std::vector<const char*> removed;  // not in the output
        const char* recorded;              // pydicom's line
    };
    const std::vector<Case> cases = {
        // Dates move by the patient's shift, times and date times' times stay.
        {"BasicProfileModifiedDates.ini",
         {"123000.50+0100", "123000", "MODIFIED"},
         {"20070105", "20070106", "Doe", "19610203", "1.2.826.0.1.3680043.2.1143.8"},
         "YES|Basic Application Confidentiality Profile/Retain Longitudinal Temporal Information Modified Dates "
         "Option|113100:DCM,113107:DCM\n"},
        // Every instance UID stays, in the data set and in the meta group.
        {"BasicProfileRetainUids.ini",
         {"1.2.826.0.1.3680043.2.1143.8", "1.2.826.0.1.3680043.2.1143.7"},
         {"20070105", "20070106", "Doe", "19610203"},
         "YES|Basic Application Confidentiality Profile/Retain UIDs Option|113100:DCM,113110:DCM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.name);
        fs::remove(Output());
        ASSERT_EQ(RunFile(file), 1) << RunLog();
        const std::string written = testsupport::ReadFile(Output());
        for (const char* k : c.kept) EXPECT_NE(written.find(k), std::string::npos) << k;
        for (const char* r : c.removed) EXPECT_EQ(written.find(r), std::string::npos) << r;
        if (!HavePydicom()) continue;
        const testsupport::CommandResult py = ReadWithPydicom(Output());
        ASSERT_EQ(py.exitCode, 0) << py.err;
        EXPECT_EQ(py.out, c.recorded);
    }
}

// Each patient's dates move by a shift of its own, drawn once per patient (ID with its issuer,
// else the name) and kept in the map: the same in every file of the patient, in DA and DT, at
// any depth and in the native XML beside them, and again in a later run that imports the map.
TEST_F(BasicProfile, TheModifiedDatesTemplateShiftsEachPatientByAShiftOfItsOwn) {
    engine_.SetInteractive(0);
    Load("BasicProfileModifiedDates.ini");
    CIniStore* store = CIniStore::GetInstance();
    store->WriteString("General", "LogFileDict", logs_.path().string());
    const fs::path source = dir_.path() / "src";
    fs::create_directories(source);
    struct Patient {
        const char* id;
        const char* issuer;
        const char* name;
        std::string key;
    } patients[] = {{"PID1", "HOSP", "Doe^John", "ID=PID1\\Issuer=HOSP"},
                    {"PID1", "", "Doe^John", "ID=PID1"},
                    {"", "", "Roe^Ann", "Name=Roe^Ann"}};
    // Files by their study time (kept by the template): patient, study date, date time, the date
    // in a referenced image's item.
    struct File {
        const char* time;
        size_t patient;
        const char* date;
        const char* dateTime;
        const char* itemDate;
    } files[] = {{"101010", 0, "20070105", "20070105123000.50+0100", "20061231"},
                 {"101011", 0, "20080229", "2008", "20000101"},
                 {"202020", 1, "20070105", "20070105123000", "20061231"},
                 {"303030", 2, "20070105", "200701", "20061231"}};
    for (size_t i = 0; i < std::size(files); ++i) {
        const File& f = files[i];
        const Patient& p = patients[f.patient];
        ByteBuilder item;
        item.Ex(0x0008, 0x0020, "DA", f.itemDate);
        const std::string items = crafted::DefinedItem(item.Text());
        ByteBuilder dataSet;
        dataSet.Ex(0x0008, 0x0016, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.7"))
            .Ex(0x0008, 0x0018, "UI", crafted::Uid(FormatText("1.2.826.0.1.3680043.2.1143.55.%zu", i)))
            .Ex(0x0008, 0x0020, "DA", f.date)
            .Ex(0x0008, 0x002A, "DT", std::string(f.dateTime) + (std::strlen(f.dateTime) % 2 != 0 ? " " : ""))
            .Ex(0x0008, 0x0030, "TM", f.time)
            .ExHeader(0x0008, 0x1140, "SQ", static_cast<uint32_t>(items.size()))
            .Raw(items)
            .Ex(0x0010, 0x0010, "PN", p.name);
        if (*p.id != '\0') dataSet.Ex(0x0010, 0x0020, "LO", p.id);
        if (*p.issuer != '\0') dataSet.Ex(0x0010, 0x0021, "LO", p.issuer);
        testsupport::WriteFile(source / FormatText("F%zu.dcm", i), crafted::Part10(crafted::kExplicitLittle, dataSet.Text()));
    }
    // A native XML document of the first patient: its patient stands after its dates.
    testsupport::WriteFile(source / "report.xml",
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NativeDicomModel>\n"
                           "<DicomAttribute tag=\"00080020\" vr=\"DA\"><Value number=\"1\">20070105</Value></DicomAttribute>\n"
                           "<DicomAttribute tag=\"00100020\" vr=\"LO\"><Value number=\"1\">PID1</Value></DicomAttribute>\n"
                           "<DicomAttribute tag=\"00100021\" vr=\"LO\"><Value number=\"1\">HOSP</Value></DicomAttribute>\n"
                           "</NativeDicomModel>\n");

    // The dates of each written file by its study time, as dcmdump reads them (items included),
    // and the study date of the XML document.
    auto readBack = [&](const fs::path& out, std::map<std::string, std::vector<std::string>>& dates, std::string& xmlDate) {
        const std::regex line(R"(\((0008,00(?:20|2a|30))\) (?:DA|DT|TM) \[([^\]]*)\])");
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            if (!e.is_regular_file()) continue;
            const std::string text = testsupport::ReadFile(e.path());
            if (text.rfind("<?xml", 0) == 0) {
                const std::smatch m = [&] {
                    std::smatch r;
                    std::regex_search(text, r, std::regex("<Value number=\"1\">([0-9]{8})</Value>"));
                    return r;
                }();
                if (!m.empty()) xmlDate = m[1];
                continue;
            }
            const testsupport::CommandResult dump = testsupport::Run({"dcmdump", "-q", e.path().string()});
            ASSERT_EQ(dump.exitCode, 0) << dump.err;
            std::string time;
            std::vector<std::string> values;
            for (std::sregex_iterator it(dump.out.begin(), dump.out.end(), line), end; it != end; ++it) {
                if ((*it)[1] == "0008,0030") {
                    time = (*it)[2];
                } else {
                    values.push_back((*it)[2]);
                }
            }
            dates[time] = values;
        }
    };
    auto expectShifted = [&](const CAnonymizer& engine, const fs::path& out) {
        std::map<std::string, std::vector<std::string>> dates;
        std::string xmlDate;
        readBack(out, dates, xmlDate);
        ASSERT_EQ(dates.size(), std::size(files));
        for (const File& f : files) {
            SCOPED_TRACE(f.time);
            const std::optional<std::string> shift(engine.Map().Find(kPatientShiftTag, patients[f.patient].key));
            ASSERT_TRUE(shift);
            const std::vector<std::string> expected = {*OffsetDate(f.date, 'A', *shift), *OffsetDate(f.dateTime, 'T', *shift),
                                                       *OffsetDate(f.itemDate, 'A', *shift)};
            std::vector<std::string> got = dates[f.time];
            std::sort(got.begin(), got.end());
            std::vector<std::string> want = expected;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(xmlDate, *OffsetDate("20070105", 'A', std::string(*engine.Map().Find(kPatientShiftTag, patients[0].key))));
    };

    store->WriteString("General", "SourcePath", source.string());
    store->WriteString("General", "DestinationPath", (dir_.path() / "out1").string());
    ASSERT_EQ(engine_.Run(), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n") << RunLog();
    ASSERT_EQ(engine_.Map().Count(kPatientShiftTag), 3u);
    std::set<std::string> shifts;
    for (const Patient& p : patients) {
        const std::optional<std::string> shift(engine_.Map().Find(kPatientShiftTag, p.key));
        ASSERT_TRUE(shift) << p.key;
        const int32_t days = std::stoi(*shift);
        EXPECT_TRUE(days >= kMinPatientShift && days <= kMaxPatientShift) << days;
        shifts.insert(*shift);
    }
    EXPECT_GT(shifts.size(), 1u);  // three draws from 3650 shifts: all equal once in 13 million runs
    expectShifted(engine_, dir_.path() / "out1");

    // The map as exported shows each patient's shift; a later run importing it gives the same.
    const std::string map = (dir_.path() / "map.txt").string();
    ASSERT_TRUE(engine_.ExportMap(map));
    EXPECT_NE(testsupport::ReadFile(map).find("FFFF0001\tID=PID1\\Issuer=HOSP\t\t\t" +
                                              std::string(*engine_.Map().Find(kPatientShiftTag, patients[0].key)) + "\r\n"),
              std::string::npos);
    CAnonymizer later{nullptr, nullptr};
    later.SetInteractive(0);
    store->WriteInt("General", "KeepMap", 0);
    ASSERT_TRUE(later.ImportMap(map));
    store->WriteString("General", "DestinationPath", (dir_.path() / "out2").string());
    ASSERT_EQ(later.Run(), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
    for (const Patient& p : patients) {
        EXPECT_EQ(std::string(*later.Map().Find(kPatientShiftTag, p.key)), std::string(*engine_.Map().Find(kPatientShiftTag, p.key)));
    }
    expectShifted(later, dir_.path() / "out2");
}

}  // namespace
