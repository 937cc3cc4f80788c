// The XML pass over side files: which values it replaces, how it compares, what it logs.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/CIniStore.h"
#include "deidentify/engine/stores/AnonymizationMap.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

std::string Folded(const std::string& text) { return FoldUtf8Case(text); }

class XmlPass : public ::testing::Test {
protected:
    void SetUp() override {
        ini_ = (dir_.path() / "run.Ini").string();
        testsupport::WriteFile(ini_, "[General]\r\nLogFileDict=" + (dir_.path() / "logs").string() + "\r\nDoNotWriteLog=0\r\n");
        CIniStore::Open(0, ini_);
        CIniStore::GetInstance()->SetPath(ini_);
        CIniStore::GetInstance()->SetShowErrors(0);
        engine_.SetInteractive(0);
        engine_.StartRunLog();
        fs::create_directories(dir_.path() / "src");
    }

    void TearDown() override { CIniStore::Close(0); }

    // Writes the file into the source folder and passes it; 1 when written.
    int32_t Pass(const std::string& name, const std::string& content) {
        testsupport::WriteFile(dir_.path() / "src" / name, content);
        CollectedFile file{name, name, 0};
        return engine_.AnonymizeXmlFile(file, (dir_.path() / "src").string(), (dir_.path() / "dst").string());
    }

    std::string Output(const std::string& name) const { return testsupport::ReadFile(dir_.path() / "dst" / name); }
    std::string Log() const { return testsupport::ReadFile(engine_.RunLogPath()); }

    testsupport::TempDir dir_;
    std::string ini_;
    CAnonymizer engine_{nullptr, nullptr};
};

TEST_F(XmlPass, EveryValueOfTheDocumentTakesTheWholeValueRule) {
    engine_.AddReplacement("Doe^John", "Patient1");
    const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE r [\n"
        "<!ENTITY pn \"Doe^John\">\n"
        "<!ENTITY pe \"  DOE^JOHN \">\n"
        "<!ATTLIST r who CDATA \"Doe^John\">\n"
        "<!-- Doe^John -->\n"
        "<?note Doe^John?>\n"
        "]>\n"
        "<!-- doe^john -->\n"
        "<?keep Doe^John ?>\n"
        "<r xmlns:p=\"Doe^John\" id=\"Doe^John\"><n>&pn;</n><m a=\"&pe;\"/><c><![CDATA[ doe^john ]]></c>"
        "<!--Doe^John--><p:x>Doe^John</p:x></r>\n";
    ASSERT_EQ(Pass("a.xml", xml), 1) << Log();
    const std::string out = Output("a.xml");
    EXPECT_EQ(Folded(out).find("doe^john"), std::string::npos) << out;
    EXPECT_NE(out.find("<!ENTITY pn \"Patient1\">"), std::string::npos) << out;
    EXPECT_NE(out.find("<n>&pn;</n>"), std::string::npos) << out;  // the reference stays a reference
    EXPECT_EQ(engine_.Warnings(), 0);
    // What any reader makes of it: the expanded document holds no original either.
    xmlDocPtr expanded = xmlReadMemory(out.data(), static_cast<int>(out.size()), nullptr, nullptr,
                                       XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    ASSERT_NE(expanded, nullptr);
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemory(expanded, &bytes, &size);
    const std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    xmlFree(bytes);
    xmlFreeDoc(expanded);
    EXPECT_EQ(Folded(text).find("doe^john"), std::string::npos) << text;
    EXPECT_NE(text.find("<n>Patient1</n>"), std::string::npos) << text;
    EXPECT_NE(text.find("who=\"Patient1\""), std::string::npos) << text;
}

TEST_F(XmlPass, CaseIsIgnoredForEveryLetter) {
    EXPECT_EQ(FoldUtf8Case("M\xC3\x9CLLER^HANS \xC3\x89MILE \xD0\x98\xD0\x92\xD0\x90\xD0\x9D"),
              "m\xC3\xBCller^hans \xC3\xA9mile \xD0\xB8\xD0\xB2\xD0\xB0\xD0\xBD");
    EXPECT_EQ(FoldUtf8Case("A\xFF\xC3"), "a\xFF\xC3");  // no UTF-8: left as it is
    // A Latin-1 data set's upper-case name against the report's mixed case.
    engine_.AddReplacement("M\xDCLLER^HANS", "Patient2");
    ASSERT_EQ(Pass("b.xml", "<r><n>M\xC3\xBCller^Hans</n><o>m\xC3\xBCller^hans</o></r>"), 1);
    EXPECT_EQ(Output("b.xml").find("ller^"), std::string::npos) << Output("b.xml");
    EXPECT_NE(Output("b.xml").find("<n>Patient2</n><o>Patient2</o>"), std::string::npos);
}

TEST_F(XmlPass, SideFilesThatDoNotParseAreLoggedAsFailed) {
    engine_.AddReplacement("Doe^John", "Patient1");
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    deep += "Doe^John";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY a0 \"Doe^John\">";
    for (int i = 1; i < 12; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) bomb += "&a" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    bomb += "]>\n<r>&a11;</r>\n";
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"deep.xml", deep},
        {"bomb.xml", bomb},
        {"broken.XML", "<r><n>Doe^John</r>"},
        {"report.txt", "  <r><n>Doe^John</n>"},  // markup, whatever the name
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pass(c.name, c.content), 0) << c.name;
        EXPECT_FALSE(fs::exists(dir_.path() / "dst" / c.name)) << c.name;
        const std::string line = "Failed to anonymize XML File: " + (dir_.path() / "src" / c.name).string() + " - read. - ";
        EXPECT_NE(Log().find(line), std::string::npos) << c.name << "\n" << Log();
    }
    // A file that is no XML at all is the DICOM pass's to report.
    EXPECT_EQ(Pass("NOTES", "Not a DICOM file, nor XML."), 0);
    EXPECT_EQ(Log().find("NOTES"), std::string::npos);
}

TEST_F(XmlPass, AnOriginalInALongerValueIsReplacedWhereItStandsAsAWordElseItIsAWarning) {
    engine_.AddReplacement("Doe^John", "Patient1");
    engine_.AddReplacement("M", "");  // too short to be looked for inside texts
    ASSERT_EQ(Pass("c.xml", "<r><p>Report on Doe^John, 2007</p>\n<q a=\"x DOE^JOHN y\"/><s> Doe^John </s><t>Mr M</t>"
                            "\n<u>xDoe^Johnx</u><v b=\"(Doe^Johnny)\"/></r>"),
              1);
    const std::string out = Output("c.xml");
    EXPECT_NE(out.find("<p>Report on Patient1, 2007</p>"), std::string::npos) << out;
    EXPECT_NE(out.find("<q a=\"x Patient1 y\"/>"), std::string::npos) << out;
    EXPECT_NE(out.find("<s>Patient1</s><t>Mr M</t>"), std::string::npos) << out;
    // Inside a longer word: left, and told.
    EXPECT_NE(out.find("<u>xDoe^Johnx</u>"), std::string::npos) << out;
    // A component is a word of its own: the family name goes, the longer word stays.
    EXPECT_NE(out.find("<v b=\"(Patient1^Johnny)\"/>"), std::string::npos) << out;
    EXPECT_EQ(engine_.Warnings(), 1);
    EXPECT_EQ(engine_.IdentityWarnings(), 1);
    const std::string file = (dir_.path() / "dst" / "c.xml").string();
    EXPECT_NE(Log().find("Warning: XML File " + file + ", node /r/u/text() (line 3) still holds a recorded original value"),
              std::string::npos)
        << Log();
}

// The joined text of the elements of an output document, by element name, in document order.
std::vector<std::pair<std::string, std::string>> ElementTexts(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> texts;
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (doc == nullptr) return texts;
    for (xmlNodePtr node = xmlDocGetRootElement(doc); node != nullptr;) {
        if (node->type == XML_ELEMENT_NODE) {
            xmlChar* content = xmlNodeGetContent(node);
            texts.emplace_back(reinterpret_cast<const char*>(node->name), content != nullptr ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
        if (node->children != nullptr && node->type == XML_ELEMENT_NODE) {
            node = node->children;
            continue;
        }
        while (node != nullptr && node->next == nullptr) node = node->parent;
        if (node != nullptr) node = node->next;
    }
    xmlFreeDoc(doc);
    return texts;
}

std::string TextOf(const std::vector<std::pair<std::string, std::string>>& texts, const std::string& name) {
    for (const auto& [element, text] : texts) {
        if (element == name) return text;
    }
    return "<absent>";
}

// Readers join the text and CDATA around comments and instructions: so does the pass.
TEST_F(XmlPass, TextSplitByCommentsOrCdataIsMatchedJoined) {
    engine_.AddReplacement("Doe^Jane^^Dr", "Patient1");
    ASSERT_EQ(Pass("d.xml", "<r><a>Doe^<!-- -->Jane^^Dr</a><b> Doe^<![CDATA[Jane]]>^^<?pi x?>Dr </b>"
                            "<c>Doe^<!--x-->Jane^^Dr, 2007</c><d>Doe^Jane^^Dr<e/>Doe^Jane^^Dr</d></r>"),
              1)
        << Log();
    const auto texts = ElementTexts(Output("d.xml"));
    EXPECT_EQ(TextOf(texts, "a"), "Patient1");
    EXPECT_EQ(TextOf(texts, "b"), "Patient1");
    EXPECT_EQ(TextOf(texts, "c"), "Patient1, 2007");                       // a word of a longer value
    EXPECT_EQ(TextOf(texts, "d"), "Patient1Patient1");                     // an element between: two values
    EXPECT_NE(Output("d.xml").find("<!-- -->"), std::string::npos);       // the comments stay
    EXPECT_EQ(engine_.Warnings(), 0);
}

// The native DICOM model splits a name into elements: the name joined, else each component
// against the same component of the recorded names.
TEST_F(XmlPass, NativeModelNamesAreReplacedComponentByComponent) {
    engine_.SetCharacterSet("\\ISO 2022 IR 149");  // as the DICOM pass sets it for a Korean data set
    engine_.AddReplacement("Doe^Jane^^Dr", "Anon^A");
    engine_.AddReplacement("Lee^Ann", "Patient2");
    engine_.AddReplacement("Kim^Mina=\x1B$)C\xB1\xE8^\x1B$)C\xB9\xCE\xBE\xC6", "Patient3");
    auto name = [](const std::string& groups) { return "<PersonName number=\"1\">" + groups + "</PersonName>"; };
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NativeDicomModel>"
        // The whole name, its prefix included; a comment inside a component.
        "<A>" + name("<Alphabetic><FamilyName>Do<!-- -->e</FamilyName><GivenName>JANE</GivenName><NamePrefix>Dr</NamePrefix></Alphabetic>") + "</A>"
        // Only some components of a recorded name.
        "<B>" + name("<Alphabetic><FamilyName>Doe</FamilyName><NameSuffix>Jr</NameSuffix></Alphabetic>") + "</B>"
        // Components of another original in other places: each replaced as a name of its own.
        "<C>" + name("<Alphabetic><FamilyName>Roe</FamilyName><GivenName>Lee</GivenName><MiddleName>Ann</MiddleName></Alphabetic>") + "</C>"
        // A name nobody recorded.
        "<D>" + name("<Alphabetic><FamilyName>Smith</FamilyName></Alphabetic>") + "</D>"
        "</NativeDicomModel>\n";
    ASSERT_EQ(Pass("n.xml", xml), 1) << Log();
    const auto texts = ElementTexts(Output("n.xml"));
    std::vector<std::string> values;
    for (const auto& [element, text] : texts) {
        if (element == "FamilyName" || element == "GivenName" || element == "MiddleName" || element == "NamePrefix" ||
            element == "NameSuffix") {
            values.push_back(element + "=" + text);
        }
    }
    const std::vector<std::string> expected = {
        "FamilyName=Anon", "GivenName=A",     "NamePrefix=",                                // A
        "FamilyName=Anon", "NameSuffix=Jr",                                                  // B
        "FamilyName=Roe",  "GivenName=Patient2", "MiddleName=",                             // C
        "FamilyName=Smith",                                                                  // D
    };
    EXPECT_EQ(values, expected);
    EXPECT_EQ(engine_.Warnings(), 0);

    // The Korean name's groups, decoded from the data set's set.
    ASSERT_EQ(Pass("k.xml", name("<Alphabetic><FamilyName>Kim</FamilyName><GivenName>Mina</GivenName></Alphabetic>"
                                 "<Ideographic><FamilyName>\xEA\xB9\x80</FamilyName><GivenName>\xEB\xAF\xBC\xEC\x95\x84</GivenName></Ideographic>")),
              1);
    const auto korean = ElementTexts(Output("k.xml"));
    EXPECT_EQ(korean[2], std::make_pair(std::string("FamilyName"), std::string("Patient3")));
    EXPECT_EQ(korean[3], std::make_pair(std::string("GivenName"), std::string("")));
    EXPECT_EQ(korean[5], std::make_pair(std::string("FamilyName"), std::string("")));
    EXPECT_EQ(korean[6], std::make_pair(std::string("GivenName"), std::string("")));
}

}  // namespace

namespace {

// A document's value is logged in UTF-8 whatever the set it declares: a name the declared set
// (or the default repertoire, where none is declared) cannot hold is the document's own UTF-8
// (it was logged as if its bytes were of the declared set). The key is whether the set holds it.
TEST_F(XmlPass, ANameIsLoggedInUtf8WhateverTheDeclaredSet) {
    engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}});
    struct Case {
        const char* name;
        std::string charset;  // the document's (0008,0005), empty: none
        std::string family;
    } cases[] = {
        {"no set declared", "", "Zqxm\xC3\xBCller"},
        {"Latin-1, which holds it", "ISO_IR 100", "Zqxm\xC3\xBCller"},
        {"Latin-1, which does not", "ISO_IR 100", "Zqxm\xC3\xBCller\xE7\x8E\x8B"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "u" + std::to_string(++n) + ".xml";
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NativeDicomModel>";
        if (!c.charset.empty()) {
            xml += "<DicomAttribute tag=\"00080005\" vr=\"CS\"><Value number=\"1\">" + c.charset + "</Value></DicomAttribute>";
        }
        xml += "<DicomAttribute tag=\"00100010\" vr=\"PN\"><PersonName number=\"1\"><Alphabetic><FamilyName>" + c.family +
               "</FamilyName><GivenName>J\xC3\xBCrgen</GivenName></Alphabetic></PersonName></DicomAttribute></NativeDicomModel>\n";
        ASSERT_EQ(Pass(file, xml), 1) << Log();
        EXPECT_NE(Log().find("Element 00100010: Anonymized value from:" + c.family + "^J\xC3\xBCrgen to:Patient"),
                  std::string::npos)
            << Log();
        EXPECT_EQ(Output(file).find("Zqxm"), std::string::npos);
    }
}

}  // namespace

namespace {

// A worker asks whether the XML pass takes a file from the bytes its learn read (up to 16 KiB);
// the pass itself reads the file's first 512. Each row's answer from the bytes must be the pass's:
// the rows break that where the bytes a worker holds say more than the first 512 do.
TEST(XmlSideFile, TheFirstBytesAnswerAsTheFileDoes) {
    const std::string preamble(128, '\0');
    struct Row {
        const char* what;
        const char* name;
        std::string bytes;
        bool side;
    } rows[] = {
        {"markup first", "a", "<r/>", true},
        {"blanks, then markup", "b", " \r\n\t<r/>", true},
        {"a UTF-8 byte order mark", "c", "\xEF\xBB\xBF<r/>", true},
        {"UTF-16, little end first", "d", std::string("\xFF\xFE<\0", 4), true},
        {"UTF-16, big end first", "e", std::string("\xFE\xFF\0<", 4), true},
        {"named .Xml, any bytes", "f.Xml", "plain", true},
        {"a DICOM file", "g", preamble + "DICM", false},
        {"a DICOM file whose preamble starts as markup", "h", "<" + preamble.substr(1) + "DICM", true},
        {"markup only after 512 blanks", "i", std::string(512, ' ') + "<r/>", false},
        {"markup just within 512 bytes", "j", std::string(511, ' ') + "<r/>", true},
        {"empty", "k", "", false},
        {"blanks only", "l", "   ", false},
        {"text", "m", "r <", false},
        {"a name with .xml inside", "n.xml.bak", "r", false},
    };
    testsupport::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path file = dir.path() / row.name;
        testsupport::WriteFile(file, row.bytes);
        EXPECT_EQ(IsXmlSideFile(file.string(), row.name), row.side);
        EXPECT_EQ(IsXmlSideFileHead(row.name, row.bytes), row.side);
    }
}

}  // namespace
