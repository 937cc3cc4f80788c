// A date a rule replaced in one file of a folder run is replaced wherever the same date stands in
// a DA element (or begins a DT one) of the run's other files and DICOM documents in XML, whether
// they come before or after it in the walk: with the rule's replacement, or where the rule shifts
// each patient's dates, with the shift of the patient whose file it is.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/DcmDiagnostics.h"
#include "core/DcmElemTree.h"
#include "core/DcmFile.h"
#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/ShippedSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using crafted::ByteBuilder;

namespace {

// One rule of the settings: the test writes it as a section FIELD_n, with value as InitValue. For
// action 2 that is the replacement date itself; the action 10 cases pass PATIENT and take the
// number of days from the imported map.
struct Rule {
    const char* tag;
    int action;
    const char* value;
};

struct Element {
    uint16_t group;
    uint16_t element;
    const char* vr;
    const char* value;
};

struct InputFile {
    const char* name;
    std::vector<Element> elements;  // after SOP class and instance, in tag order
};

struct Expected {
    const char* file;
    uint16_t group;
    uint16_t element;
    // For a file this is the element's whole text, so several values stay joined by backslashes;
    // for the XML document it is the first value only.
    const char* value;  // as written, padding trimmed
};

struct Case {
    const char* name;
    std::vector<Rule> rules;
    // Lines put after kMapFileHeader, with tabs between the fields: the patient as ID=..., then
    // the shift in days, such as -10.
    const char* map;  // patients' shifts imported before the run ("" none)
    std::vector<InputFile> files;
    // Only a pointer is kept, so a string whose c_str() is given here must outlive the case.
    const char* xml;  // the elements of a DICOM document in XML beside them, "" none
    std::vector<Expected> expected;
    const char* summary;
    int identityWarnings = 0;  // the exit status's "identity left"
};

// DICOM values have an even length: "P1" stays as it is, while two dates joined by a backslash are
// 17 characters and get one pad character.
std::string Padded(std::string value, char pad) {
    if (value.size() % 2 != 0) value += pad;
    return value;
}

// Builds a whole Part 10 file in explicit little endian. The number ends the SOP Instance UID, so
// files of one run need different numbers to be different instances.
std::string FileBytes(const InputFile& file, int number) {
    ByteBuilder b;
    b.Ex(0x0008, 0x0016, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.7"))
        .Ex(0x0008, 0x0018, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.7." + std::to_string(number)));
    // Elements are written in the order given, without sorting, so a case must list them by
    // ascending tag, all above 0008,0018.
    for (const Element& e : file.elements) b.Ex(e.group, e.element, e.vr, Padded(e.value, ' '));
    return crafted::Part10(crafted::kExplicitLittle, b.Text());
}

std::string XmlDocument(const char* elements) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NativeDicomModel xml:space=\"preserve\">\n") +
           elements + "</NativeDicomModel>\n";
}

// The value goes in unescaped, so it must hold no markup characters. XmlValue searches for this
// same spelling of the tag attribute and the Value element.
std::string XmlElement(const char* tag, const char* vr, const char* value) {
    return std::string("<DicomAttribute tag=\"") + tag + "\" vr=\"" + vr + "\"><Value number=\"1\">" + value +
           "</Value></DicomAttribute>\n";
}

// The first value of the element of a DICOM document in XML; "<absent>" for no element.
std::string XmlValue(const std::string& xml, uint16_t group, uint16_t element) {
    // The tag attribute is eight upper-case hexadecimal digits: 0x0040 and 0x0244 give 00400244.
    char tag[16];
    std::snprintf(tag, sizeof tag, "%04X%04X", group, element);
    const size_t at = xml.find(std::string("tag=\"") + tag + "\"");
    if (at == std::string::npos) return "<absent>";
    const size_t value = xml.find("<Value number=\"1\">", at);
    if (value == std::string::npos) return "<absent>";
    const size_t start = value + std::string("<Value number=\"1\">").size();
    return xml.substr(start, xml.find('<', start) - start);
}

// Top-level values of a written file, padding trimmed; "<absent>" for no element.
std::string WrittenValue(const fs::path& file, uint16_t group, uint16_t element) {
    DcmElemNodeList tree;
    DcmFileHeader header;
    DcmDiagText diagnostics(1024);
    const int status = DcmReadFile(file.c_str(), &tree.head(), &header, &diagnostics, nullptr);
    // Freed before the status is looked at, so that a failed read releases the header too.
    DcmFreeFileHeader(&header);
    if (status != 0) return "<unreadable>";
    for (DcmElemNode* n = tree.head(); n != nullptr; n = n->next) {
        if (n->group == group && n->element == element) return Trimmed(ValueText(*n));
    }
    return "<absent>";
}

// The dictionary is loaded once for the suite. The settings store is closed after the test as well
// as at the end of each case, because a failed ASSERT leaves the loop before its own Close.
class RunDates : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadDictionary(); }
    void TearDown() override { CIniStore::Close(1); }
};

// The patient of the XML document. Its ID, P1, is what ties the document to the map's -10 days in
// the shift case.
const std::string kP1 = XmlElement("00100010", "PN", "Roe^Ann") + XmlElement("00100020", "LO", "P1");

TEST_F(RunDates, ADateARuleReplacedIsReplacedInEveryFileAndDocumentOfTheRun) {
    // Action numbers: 2 replace, 10 offset date.
    const std::string xmlP1 = kP1 + XmlElement("00400244", "DA", "20070315") + XmlElement("00400250", "DA", "20070316");
    // In the first case only B2 has the rule's element, so 20070315 must reach A1, walked earlier,
    // and C3 and D4.xml, walked later; 20070316 was never replaced and stays. In the second, P1's
    // 20070315 less 10 days is 20070305, and P2's less 20 is 20070223, its time kept. In the
    // third, "soon" is no number of days, so P2's date stays and is warned of. In the last, A1's
    // date becomes 20070316 and must not go on to 19000101, though B2's original 20070316 does.
    const Case cases[] = {
        {"the rule's one replacement, in files before and after the one it replaced and in XML",
         {{"00080020", 2, "19000101"}},
         "",
         {{"A1", {{0x0008, 0x002A, "DT", "20070315083000.5"}, {0x0010, 0x0020, "LO", "P1"}, {0x0040, 0x0244, "DA", "20070315"}}},
          {"B2", {{0x0008, 0x0020, "DA", "20070315"}, {0x0010, 0x0020, "LO", "P2"}}},
          {"C3", {{0x0008, 0x0021, "DA", "20070315\\20070316"}, {0x0010, 0x0020, "LO", "P3"}}}},
         xmlP1.c_str(),
         {{"A1", 0x0040, 0x0244, "19000101"},
          {"A1", 0x0008, 0x002A, "19000101083000.5"},
          {"B2", 0x0008, 0x0020, "19000101"},
          {"C3", 0x0008, 0x0021, "19000101\\20070316"},
          {"D4.xml", 0x0040, 0x0244, "19000101"},
          {"D4.xml", 0x0040, 0x0250, "20070316"}},
         "Anonymized:4, Succeeded:4 with 0 warning(s)\r\n"},
        {"each patient's own shift, the shift of a patient whose own dates no rule moved included",
         {{"00080020", 10, "PATIENT"}},
         "FFFF0001\tID=P1\t\t\t-10\r\nFFFF0001\tID=P2\t\t\t-20\r\n",
         {{"A1", {{0x0010, 0x0020, "LO", "P1"}, {0x0040, 0x0244, "DA", "20070315"}}},
          {"B2", {{0x0008, 0x0020, "DA", "20070315"}, {0x0010, 0x0020, "LO", "P1"}}},
          {"C3", {{0x0008, 0x002A, "DT", "20070315120000"}, {0x0010, 0x0020, "LO", "P2"}}}},
         xmlP1.c_str(),
         {{"A1", 0x0040, 0x0244, "20070305"},
          {"B2", 0x0008, 0x0020, "20070305"},
          {"C3", 0x0008, 0x002A, "20070223120000"},
          {"D4.xml", 0x0040, 0x0244, "20070305"},
          {"D4.xml", 0x0040, 0x0250, "20070316"}},
         "Anonymized:4, Succeeded:4 with 0 warning(s)\r\n"},
        {"a patient whose shift cannot be had keeps the date, with a warning",
         {{"00080020", 10, "PATIENT"}},
         "FFFF0001\tID=P1\t\t\t-10\r\nFFFF0001\tID=P2\t\t\tsoon\r\n",
         {{"A1", {{0x0008, 0x0020, "DA", "20070315"}, {0x0010, 0x0020, "LO", "P1"}}},
          {"B2", {{0x0010, 0x0020, "LO", "P2"}, {0x0040, 0x0244, "DA", "20070315"}}}},
         "",
         {{"A1", 0x0008, 0x0020, "20070305"}, {"B2", 0x0040, 0x0244, "20070315"}},
         "Anonymized:2, Succeeded:2 with 1 warning(s)\r\n",
         1},
        {"a value a rule gave stays, though it equals a date another rule replaced",
         {{"00080020", 2, "20070316"}, {"00080021", 2, "19000101"}},
         "",
         {{"A1", {{0x0008, 0x0020, "DA", "20070315"}, {0x0010, 0x0020, "LO", "P1"}, {0x0040, 0x0244, "DA", "20070315"}}},
          {"B2", {{0x0008, 0x0021, "DA", "20070316"}, {0x0008, 0x0023, "DA", "20070316"}, {0x0010, 0x0020, "LO", "P2"}}}},
         "",
         {{"A1", 0x0008, 0x0020, "20070316"},
          {"A1", 0x0040, 0x0244, "20070316"},
          {"B2", 0x0008, 0x0021, "19000101"},
          {"B2", 0x0008, 0x0023, "19000101"}},
         "Anonymized:2, Succeeded:2 with 0 warning(s)\r\n"},
    };
    // Each case gets its own folder and settings, so no rule, map or output carries over to the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        std::string ini;
        CIniStore* store = OpenShippedSettings(dir.path(), ini);
        // 1 is the folder run, which takes SourcePath and DestinationPath; 0 would take a single
        // source file.
        store->WriteInt("General", "AnonType", 1);
        // File and folder names are kept so that the checks below find each output under its
        // input's name.
        store->WriteInt("General", "ModifyFileName", 0);
        store->WriteInt("General", "ModifyFolderName", 0);
        store->WriteString("General", "SourcePath", (dir.path() / "in").string());
        store->WriteString("General", "DestinationPath", (dir.path() / "out").string());
        // The count must match the sections written below, numbered from 0.
        store->WriteInt("General", "FieldCount", static_cast<int32_t>(c.rules.size()));
        for (size_t i = 0; i < c.rules.size(); ++i) {
            const std::string section = "FIELD_" + std::to_string(i);
            store->WriteString(section, "Tag", c.rules[i].tag);
            // Every rule is written with VR DA, so a case's rules can only name date elements.
            store->WriteString(section, "VR", "DA");
            store->WriteInt(section, "Action", c.rules[i].action);
            store->WriteString(section, "InitValue", c.rules[i].value);
        }
        fs::create_directories(dir.path() / "in");
        int number = 0;
        for (const InputFile& file : c.files) testsupport::WriteFile(dir.path() / "in" / file.name, FileBytes(file, ++number));
        // The document counts as an input: three files and D4.xml make the 4 of the summary.
        if (*c.xml != '\0') testsupport::WriteFile(dir.path() / "in" / "D4.xml", XmlDocument(c.xml));
        std::atomic<int> cancel{0};
        CAnonymizer engine(nullptr, &cancel);
        engine.SetInteractive(0);
        if (*c.map != '\0') {
            // The map lies beside the source folder, not in it, or the run would take it for one
            // more input.
            testsupport::WriteFile(dir.path() / "shifts.txt", std::string(kMapFileHeader) + c.map);
            // The import must come before Run. The case stops if it fails, since the expected
            // dates rest on these shifts.
            ASSERT_TRUE(engine.ImportMap((dir.path() / "shifts.txt").string()));
        }
        // On a mismatch the run log is printed, which shows what happened to each file.
        EXPECT_EQ(engine.Run(), c.summary) << testsupport::ReadFile(engine.RunLogPath());
        EXPECT_EQ(engine.IdentityWarnings(), c.identityWarnings);
        const std::string xml = testsupport::ReadFile(dir.path() / "out" / "D4.xml");
        for (const Expected& e : c.expected) {
            // The trace shows group and element in decimal: 0040,0244 appears as 64,580.
            SCOPED_TRACE(std::string(e.file) + " " + std::to_string(e.group) + "," + std::to_string(e.element));
            if (std::string(e.file).find(".xml") != std::string::npos) {
                EXPECT_EQ(XmlValue(xml, e.group, e.element), e.value) << xml;
            } else {
                EXPECT_EQ(WrittenValue(dir.path() / "out" / e.file, e.group, e.element), e.value);
            }
        }
        // Closed while the case's folder, which holds the settings file, still exists.
        CIniStore::Close(1);
    }
}

}  // namespace
