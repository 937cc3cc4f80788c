// The shipped Basic Profile template (data/BasicProfile.ini) held against an independent list:
// the attributes the installed GDCM library's anonymizer names for the Basic Application Level
// Confidentiality Profile. Every one of them has a rule that leaves nothing of the original, and
// a file holding a value in each of them (and in content items, an encapsulated document, the
// meta group's AE title) keeps none of those values through the file pass.
#include <gdcmAnonymizer.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/CIniStore.h"
#include "core/TextFormat.h"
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
        template_ = (dir_.path() / "BasicProfile.ini").string();
        fs::copy_file(testsupport::SourceDir() / "data" / "BasicProfile.ini", template_);
        CIniStore* store = CIniStore::GetInstance();
        store->SetPath(template_);
        ASSERT_GT(engine_.LoadElementRules(), 300);
        int32_t privateGroups = 0, overlayGroups = 0, pnRule = 4;
        store->ReadInt("General", "RemovePrivateGroups", &privateGroups);
        store->ReadInt("General", "RemoveOverlayGroups", &overlayGroups);
        store->ReadInt("General", "PNRule", &pnRule);
        EXPECT_EQ(privateGroups, 1);
        EXPECT_EQ(pnRule, 1);  // person names no rule names are deleted
        engine_.SetGroupRemoval(privateGroups, overlayGroups);
        engine_.SetPersonNameRule(pnRule, "");
    }
    void TearDown() override { CIniStore::GetInstance()->SetPath(ini_); }

    std::string template_;
};

TEST_F(BasicProfile, EveryAttributeOfTheProfileHasARuleThatLeavesNothingOfTheOriginal) {
    const std::vector<ProfileAttribute> attributes = GdcmProfileAttributes();
    ASSERT_GE(attributes.size(), 40u);
    for (const ProfileAttribute& a : attributes) {
        const std::string tag = FormatText("%04X%04X", a.group, a.element);
        SCOPED_TRACE(tag + " " + a.vr);
        const CElementRule* rule = engine_.FindRule(tag, DcmVRCode(a.vr[0], a.vr[1]));
        ASSERT_NE(rule, nullptr);
        if (a.vr == "SQ") {
            EXPECT_EQ(rule->Action, AnonDelete);  // no other action reaches a whole sequence
        } else if (a.vr == "UI") {
            EXPECT_TRUE(rule->Action == AnonAnonymize || rule->Action == AnonGenerateUid || rule->Action == AnonDelete)
                << rule->Action;
        } else {
            EXPECT_TRUE(rule->Action == AnonDelete || rule->Action == AnonAnonymize ||
                        (rule->Action == AnonReplace && rule->InitValue.find("Mark") == std::string::npos))
                << rule->Action;
        }
    }
    // The table the template is written from and the template agree.
    const testsupport::CommandResult check =
        testsupport::Run({"python3", (testsupport::SourceDir() / "tools" / "make_basic_profile.py").string(), "--check"});
    EXPECT_EQ(check.exitCode, 0) << "data/BasicProfile.ini differs from tools/make_basic_profile.py's table";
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

}  // namespace
