// Names and DICOM documents in XML: values recorded as their data set's character set reads
// them, each value and component group of a name on its own, and DICOM documents in XML cleaned
// by the element rules of their tags whatever the run learned before.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deidentify/engine/stores/AnonymizationMap.h"
#include "deidentify/engine/tests/EngineFixture.h"

namespace fs = std::filesystem;

namespace {

// Yamada^Tarou=山田^太郎=やまだ^たろう in ISO 2022 IR 87: every byte 7-bit, a "^" inside a
// double-byte character of the phonetic group.
const std::string kJisName =
    "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B";
const std::string kYamada = "\xE5\xB1\xB1\xE7\x94\xB0";                 // 山田
const std::string kTarou = "\xE5\xA4\xAA\xE9\x83\x8E";                  // 太郎
const std::string kKanaYamada = "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0";  // やまだ
const std::string kKanaTarou = "\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86";   // たろう

class DicomXml : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine_.SetGroupRemoval(1, 0);
        engine_.SetPersonNameRule(1, "");  // names no rule names are deleted
        engine_.SetUidRoot("2.25.3369215975");
        engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}, {"00100020", "ID", 2, 0xFFFF}});
        fs::create_directories(dir_.path() / "src");
    }

    int32_t Pass(const std::string& name, const std::string& content, bool refuseOthers = false) {
        testsupport::WriteFile(dir_.path() / "src" / name, content);
        CollectedFile file{name, name, 0};
        return engine_.AnonymizeXmlFile(file, (dir_.path() / "src").string(), (dir_.path() / "dst").string(),
                                        refuseOthers);
    }
    std::string Output(const std::string& name) const { return testsupport::ReadFile(dir_.path() / "dst" / name); }
    bool Written(const std::string& name) const { return fs::exists(dir_.path() / "dst" / name); }
    std::string Log() const { return testsupport::ReadFile(engine_.RunLogPath()); }

    // Whether a reader takes the document.
    static bool Parses(const std::string& xml) {
        xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
        xmlFreeDoc(doc);
        return doc != nullptr;
    }

    testsupport::TempDir dir_;
};

std::string NativeName(const std::string& number, const std::string& groups) {
    return "<PersonName number=\"" + number + "\">" + groups + "</PersonName>";
}

std::string Group(const char* group, const std::string& family, const std::string& given) {
    return std::string("<") + group + "><FamilyName>" + family + "</FamilyName><GivenName>" + given +
           "</GivenName></" + group + ">";
}

// A name coded in ISO 2022 IR 87 and the values of a multi-valued name are recorded decoded, so
// that the whole name, each component group and each value are found in any XML: in the native
// model's PersonName and in plain text, the characters set declared with or without a first value.
TEST_F(DicomXml, Iso2022NamesAndEveryValueOfANameAreMatched) {
    for (const char* charset : {"\\ISO 2022 IR 87", "ISO 2022 IR 6\\ISO 2022 IR 87"}) {
        SCOPED_TRACE(charset);
        engine_.ClearReplacements();
        engine_.SetCharacterSet(charset);
        DcmElemNodeList list(DcmNewElemNode());
        DcmElemNode* name = list.head();
        name->group = 0x0010;
        name->element = 0x0010;
        name->vr = DcmVRCode('P', 'N');
        SetNodeValue(*name, kJisName);
        name->next = Node(0x0010, 0x1001, "PN", "Roe^Jim\\Poe^Ed=" + std::string("\x1B$B;3ED\x1B(B"));
        ASSERT_EQ(engine_.AnonymizeElements(list.head(), "", 0), 1) << engine_.PassFailure();
        const std::optional<std::string_view> whole = engine_.Identities().WholeValue("Yamada^Tarou=" + kYamada + "^" + kTarou + "=" +
                                                                      kKanaYamada + "^" + kKanaTarou);
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->rfind("Patient", 0), 0u);

        const std::string native =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NativeDicomModel>"
            "<DicomAttribute tag=\"00100010\" vr=\"PN\" keyword=\"PatientName\">" +
            NativeName("1", Group("Alphabetic", "Yamada", "Tarou") + Group("Ideographic", kYamada, kTarou) +
                                Group("Phonetic", kKanaYamada, kKanaTarou)) +
            "</DicomAttribute>"
            "<DicomAttribute tag=\"00101001\" vr=\"PN\" keyword=\"OtherPatientNames\">" +
            NativeName("1", Group("Alphabetic", "Roe", "Jim")) + NativeName("2", Group("Alphabetic", "Poe", "Ed")) +
            "</DicomAttribute>"
            // Names outside any DICOM attribute: only what the run recorded finds them.
            "<Report>" + NativeName("1", Group("Ideographic", kYamada, kTarou)) +
            NativeName("1", Group("Alphabetic", "POE", "ed")) + "</Report></NativeDicomModel>\n";
        const std::string plain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a>" + kYamada + "^" + kTarou +
                                  "</a><b>" + kKanaYamada + "^" + kKanaTarou + "</b><c>Roe^Jim</c><d who=\"Poe^Ed\"/>"
                                  "<e>Yamada^Tarou</e></r>\n";
        ASSERT_EQ(Pass("native.xml", native), 1) << Log();
        ASSERT_EQ(Pass("plain.xml", plain), 1) << Log();
        for (const char* file : {"native.xml", "plain.xml"}) {
            const std::string out = Output(file);
            EXPECT_TRUE(Parses(out)) << out;
            for (const std::string& original : {kYamada, kTarou, kKanaYamada, kKanaTarou, std::string("Roe"),
                                                std::string("Poe"), std::string("POE"), std::string("Yamada")}) {
                EXPECT_EQ(out.find(original), std::string::npos) << file << " holds " << original << ":\n" << out;
            }
        }
    }
}

// A DICOM document in XML gets the rules of its tags, though the run never saw its data set: a
// name anonymized through the map, a rule's value, names deleted, private elements removed, UIDs
// mapped (the same replacement in both formats), items visited; other values stay.
TEST_F(DicomXml, DicomDocumentsTakeTheRulesOfTheirTags) {
    const std::string instance = "1.2.826.0.1.3680043.9.7433.1.201";
    const std::string referenced = "1.2.826.0.1.3680043.9.7433.1.202";
    const std::string native =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NativeDicomModel xml:space=\"preserve\">\n"
        "<DicomAttribute tag=\"00080016\" vr=\"UI\" keyword=\"SOPClassUID\"><Value number=\"1\">1.2.840.10008.5.1.4.1.1.7"
        "</Value></DicomAttribute>\n"
        "<DicomAttribute tag=\"00080018\" vr=\"UI\" keyword=\"SOPInstanceUID\"><Value number=\"1\">" + instance +
        "</Value></DicomAttribute>\n"
        "<DicomAttribute tag=\"00081140\" vr=\"SQ\" keyword=\"ReferencedImageSequence\"><Item number=\"1\">"
        "<DicomAttribute tag=\"00081155\" vr=\"UI\" keyword=\"ReferencedSOPInstanceUID\"><Value number=\"1\">" + referenced +
        "</Value></DicomAttribute></Item></DicomAttribute>\n"
        "<DicomAttribute tag=\"00090010\" vr=\"LO\" keyword=\"PrivateCreator\"><Value number=\"1\">ACME</Value></DicomAttribute>\n"
        "<DicomAttribute tag=\"00091001\" vr=\"LO\" privateCreator=\"ACME\"><Value number=\"1\">Secret Note</Value>"
        "</DicomAttribute>\n"
        "<DicomAttribute tag=\"00100010\" vr=\"PN\" keyword=\"PatientName\">" +
        NativeName("1", Group("Alphabetic", "Unseen", "Anna")) + "</DicomAttribute>\n"
        "<DicomAttribute tag=\"00100020\" vr=\"LO\" keyword=\"PatientID\"><Value number=\"1\">PID4711</Value></DicomAttribute>\n"
        "<DicomAttribute tag=\"00101001\" vr=\"PN\" keyword=\"OtherPatientNames\">" +
        NativeName("1", Group("Alphabetic", "Alias", "One")) + NativeName("2", Group("Alphabetic", "Alias", "Two")) +
        "</DicomAttribute>\n"
        "<DicomAttribute tag=\"00280010\" vr=\"US\" keyword=\"Rows\"><Value number=\"1\">2</Value></DicomAttribute>\n"
        "</NativeDicomModel>\n";
    const std::string dcm2xml =
        "<?xml version=\"1.0\"?>\n<file-format>\n<meta-header xfer=\"1.2.840.10008.1.2.1\" name=\"Little Endian Explicit\">\n"
        "<element tag=\"0002,0003\" vr=\"UI\" vm=\"1\" len=\"32\" name=\"MediaStorageSOPInstanceUID\">" + instance +
        "</element>\n</meta-header>\n<data-set xfer=\"1.2.840.10008.1.2.1\" name=\"Little Endian Explicit\">\n"
        "<element tag=\"0008,0018\" vr=\"UI\" vm=\"1\" len=\"32\" name=\"SOPInstanceUID\">" + instance + "</element>\n"
        "<sequence tag=\"0008,1140\" vr=\"SQ\" card=\"1\" len=\"48\" name=\"ReferencedImageSequence\">\n<item card=\"1\">\n"
        "<element tag=\"0008,1155\" vr=\"UI\" vm=\"1\" len=\"32\" name=\"ReferencedSOPInstanceUID\">" + referenced +
        "</element>\n</item>\n</sequence>\n"
        "<sequence tag=\"0009,1010\" vr=\"SQ\" card=\"1\" name=\"Unknown Tag &amp; Data\">\n<item card=\"1\">\n"
        "<element tag=\"0010,0010\" vr=\"PN\" vm=\"1\" len=\"8\" name=\"PatientName\">Hid^Den</element>\n</item>\n</sequence>\n"
        "<element tag=\"0010,0010\" vr=\"PN\" vm=\"1\" len=\"12\" name=\"PatientName\">Unseen^Anna</element>\n"
        "<element tag=\"0010,1001\" vr=\"PN\" vm=\"2\" len=\"20\" name=\"OtherPatientNames\">Alias^One\\Alias^Two</element>\n"
        "<element tag=\"0010,1040\" vr=\"LO\" vm=\"1\" len=\"6\" name=\"PatientAddress\">A &amp; B</element>\n"
        "</data-set>\n</file-format>\n";
    ASSERT_EQ(Pass("native.xml", native), 1) << Log();
    ASSERT_EQ(Pass("dcm2xml.xml", dcm2xml), 1) << Log();
    const std::string a = Output("native.xml");
    const std::string b = Output("dcm2xml.xml");
    for (const std::string* out : {&a, &b}) {
        EXPECT_TRUE(Parses(*out)) << *out;
        for (const char* original : {"Unseen", "Anna", "Alias", "PID4711", "Secret", "Hid^Den", "ACME"}) {
            EXPECT_EQ(out->find(original), std::string::npos) << original << " in\n" << *out;
        }
        EXPECT_EQ(out->find(instance), std::string::npos) << *out;
        EXPECT_EQ(out->find(referenced), std::string::npos) << *out;
    }
    // The map's replacements: the same in both documents and as a data set would get them.
    const std::optional<std::string> mapped(engine_.Map().Find(0x00080018, instance));
    ASSERT_TRUE(mapped);
    EXPECT_NE(a.find("<Value number=\"1\">" + *mapped + "</Value>"), std::string::npos) << a;
    EXPECT_NE(b.find("name=\"SOPInstanceUID\">" + *mapped + "</element>"), std::string::npos) << b;
    EXPECT_NE(b.find("name=\"MediaStorageSOPInstanceUID\">" + *mapped + "</element>"), std::string::npos) << b;
    const std::optional<std::string> patient(engine_.Map().Find(0x00100010, "Unseen^Anna"));
    ASSERT_TRUE(patient);
    EXPECT_NE(a.find("<FamilyName>" + *patient + "</FamilyName>"), std::string::npos) << a;
    EXPECT_NE(b.find("vm=\"1\" len=\"" + std::to_string(patient->size()) + "\" name=\"PatientName\">" + *patient), std::string::npos) << b;
    EXPECT_NE(a.find("keyword=\"PatientID\"><Value number=\"1\">ID</Value>"), std::string::npos) << a;
    // Deleted (other names, the private sequence) and kept (class, rows, an address no rule names).
    EXPECT_EQ(a.find("OtherPatientNames"), std::string::npos) << a;
    EXPECT_EQ(b.find("OtherPatientNames"), std::string::npos) << b;
    EXPECT_EQ(b.find("0009,1010"), std::string::npos) << b;
    EXPECT_NE(a.find("1.2.840.10008.5.1.4.1.1.7"), std::string::npos);
    EXPECT_NE(a.find("keyword=\"Rows\"><Value number=\"1\">2</Value>"), std::string::npos) << a;
    EXPECT_NE(b.find("name=\"PatientAddress\">A &amp; B</element>"), std::string::npos) << b;
}

// Beside a DICOM file that failed, only DICOM documents in XML may be written: any other XML
// fails and is logged; what cannot be applied to a DICOM document's value fails it too.
TEST_F(DicomXml, OtherXmlIsRefusedBesideAFailedFile) {
    const std::string native =
        "<?xml version=\"1.0\"?>\n<NativeDicomModel><DicomAttribute tag=\"00100010\" vr=\"PN\">" +
        NativeName("1", Group("Alphabetic", "Unseen", "Anna")) + "</DicomAttribute></NativeDicomModel>\n";
    EXPECT_EQ(Pass("report.xml", "<?xml version=\"1.0\"?>\n<!-- x -->\n<r>Unseen^Anna</r>\n", true), 0);
    EXPECT_FALSE(Written("report.xml"));
    EXPECT_NE(Log().find("Failed to anonymize XML File: " + (dir_.path() / "src" / "report.xml").string() +
                         " - element. - A DICOM file of its folder failed"),
              std::string::npos)
        << Log();
    EXPECT_EQ(Pass("native.xml", native, true), 1) << Log();
    EXPECT_EQ(Output("native.xml").find("Unseen"), std::string::npos);
    EXPECT_EQ(engine_.Succeeded(), 1);
    // Initials of a value that is no name fail the document.
    engine_.SetRules({{"00100020", "", 7, 0xFFFF}});
    EXPECT_EQ(Pass("bad.xml", "<NativeDicomModel><DicomAttribute tag=\"00100020\" vr=\"LO\"><Value number=\"1\">PID4711"
                              "</Value></DicomAttribute></NativeDicomModel>"),
              0);
    EXPECT_FALSE(Written("bad.xml"));
    EXPECT_NE(Log().find("bad.xml - element. - Element 00100020: the action"), std::string::npos) << Log();
}

}  // namespace
