// DICOM files made by DCMTK (three encodings and a raw data set) and the files pydicom ships,
// through the report browser's document and back: the document is well formed by xmllint, its
// values (items included) are those dcm2xml shows and pydicom reads, its content items and
// TEXT values are dsr2xml's for the reports dsr2xml accepts, and the DICOM file saved from it
// lists the same elements, VRs and values as the original by dcmdump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmElemCalls.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmHandle.h"
#include "core/DcmVRSource.h"
#include "reportbrowser/convert/ElemListToXml.h"
#include "reportbrowser/convert/SaveXml.h"
#include "testsupport/Oracle.h"
#include "xml/XmlDocument.h"

namespace {

namespace fs = std::filesystem;

const fs::path kPydicomData = "/usr/lib/python3/dist-packages/pydicom/data";

class ConvertOracleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    }
    void SetUp() override {
        for (const char* tool : {"dump2dcm", "dcmconv", "dcmdump", "xmllint", "/usr/bin/python3"}) {
            ASSERT_TRUE(testsupport::RequireTool(tool));
        }
    }

    // The fixture made from a dump in the encoding asked for ("el", "il", "eb", "raw").
    fs::path Make(const std::string& dump, const std::string& form) {
        const fs::path source = testsupport::SourceDir() / "reportbrowser/convert/tests/data" / (dump + ".dump");
        const fs::path el = dir_ / (dump + "_el.dcm");
        if (!fs::exists(el)) {
            const auto r = testsupport::Run({"dump2dcm", "-q", source.string(), el.string()});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        if (form == "el") return el;
        const fs::path out = dir_ / (dump + "_" + form + ".dcm");
        std::vector<std::string> args = {"dcmconv", "-q"};
        if (form == "il") args.push_back("+ti");
        if (form == "eb") args.push_back("+tb");
        if (form == "raw") args.insert(args.end(), {"-F", "+ti"});
        args.insert(args.end(), {el.string(), out.string()});
        const auto r = testsupport::Run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return out;
    }

    // The file's document; empty when it cannot be read.
    std::string ToXml(const fs::path& file, const fs::path& xmlPath) {
        DcmHandle list;
        int32_t index = 0;
        EXPECT_EQ(DcmReadFileToElemList(file.c_str(), &list, &index), DcmSuccess) << file;
        if (list.object == nullptr) return {};
        std::string errors;
        EXPECT_EQ(ElemListToXmlFile(&list, xmlPath.c_str(), &errors, index), 0) << errors;
        // The file is written as it is made; the same document as a tree gives the same bytes.
        xml::Document document;
        std::string treeErrors;
        EXPECT_EQ(ElemListToXmlDocument(&list, xmlPath.filename().string(), document, &treeErrors, index), 0);
        EXPECT_EQ(treeErrors, errors);
        EXPECT_EQ(testsupport::ReadFile(xmlPath), document.ToString()) << file;
        DcmFreeElemList(&list);
        const auto lint = testsupport::Run({"xmllint", "--noout", xmlPath.string()});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
        return testsupport::ReadFile(xmlPath);
    }

    testsupport::TempDir dir_;
};

// dcmdump's data-set lines, with what a rewrite may change taken out: the meta group, group
// lengths, length forms and delimiters, the lengths themselves and blanks around texts.
// With toUtf8, texts are shown converted to UTF-8.
std::string DataSetDump(const fs::path& file, bool toUtf8 = false) {
    std::vector<std::string> args = {"dcmdump", "-q", "+L", file.string()};
    if (toUtf8) args.insert(args.begin() + 1, "+U8");
    const auto r = testsupport::Run(args);
    EXPECT_EQ(r.exitCode, 0) << file << r.err;
    std::istringstream in(r.out);
    std::string out;
    bool inDataSet = false;
    static const std::regex comment(R"(\s+#\s+(\d+|u/l), \d+ .*$)");
    static const std::regex itemCount(R"(\(Item #=\d+\))");
    static const std::regex lengthForm(R"(\((Sequence|Item) with (explicit|undefined) length)");
    static const std::regex text(R"(\[\s*([^\]]*?)\s*\])");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# Dicom-Data-Set", 0) == 0) inDataSet = true;
        if (!inDataSet || line.empty() || line[0] == '#') continue;
        if (line.find("Delimitation") != std::string::npos) continue;
        const size_t tag = line.find('(');
        if (tag != std::string::npos && line.compare(tag + 5, 6, ",0000)") == 0) continue;
        line = std::regex_replace(line, comment, "");
        line = std::regex_replace(line, lengthForm, "($1");
        line = std::regex_replace(line, itemCount, "(Item)");
        // An implicit-VR file's unknown VRs are written back as UN, the open "US or SS" as US.
        if (line.size() > tag + 14 && line.compare(tag + 11, 4, " ?? ") == 0) line.replace(tag + 12, 2, "UN");
        if (line.size() > tag + 14 && line.compare(tag + 11, 4, " xs ") == 0) line.replace(tag + 12, 2, "US");
        out += line + "\n";
    }
    return std::regex_replace(out, text, "[$1]");
}

std::map<std::string, std::string> XmlValues(const std::string& xmlText) {
    std::map<std::string, std::string> values;
    xml::Document doc;
    EXPECT_TRUE(doc.LoadText(xmlText));
    if (!doc.Root()) return values;
    for (xml::Node child : doc.Root().Children(xml::NodeType::Element)) {
        const std::string name = child.Name();
        std::string text = child.Text();
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\n");
        values[name.substr(name.size() - 8)] = text;
    }
    return values;
}

std::vector<double> Numbers(std::string text) {
    std::vector<double> out;
    std::istringstream in(text);
    for (std::string piece; std::getline(in, piece, '|');) out.push_back(std::strtod(piece.c_str(), nullptr));
    return out;
}

void ExpectPydicomValues(const fs::path& file, const std::string& xmlText) {
    const auto r = testsupport::Run(
        {"/usr/bin/python3", (testsupport::SourceDir() / "reportbrowser/convert/tests/data/pydicom_values.py").string(),
         file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto ours = XmlValues(xmlText);
    std::istringstream in(r.out);
    int compared = 0;
    for (std::string line; std::getline(in, line);) {
        const std::string tag = line.substr(0, 8);
        const std::string want = line.substr(9);
        const auto found = ours.find(tag);
        ASSERT_NE(found, ours.end()) << file << " " << tag;
        if (want.rfind("F:", 0) == 0) {
            EXPECT_EQ(Numbers(found->second), Numbers(want.substr(2))) << file << " " << tag;
        } else if (want.rfind("P:", 0) == 0) {
            std::string name = found->second;
            while (!name.empty() && name.back() == '=') name.pop_back();
            EXPECT_EQ(name, want.substr(2)) << file << " " << tag;
        } else if (want.rfind("f:", 0) == 0) {
            std::vector<float> ourFloats, wantFloats;
            for (double d : Numbers(found->second)) ourFloats.push_back(static_cast<float>(d));
            for (double d : Numbers(want.substr(2))) wantFloats.push_back(static_cast<float>(d));
            EXPECT_EQ(ourFloats, wantFloats) << file << " " << tag;
        } else {
            EXPECT_EQ(found->second, want) << file << " " << tag;
        }
        ++compared;
    }
    EXPECT_GT(compared, 0) << file;
}

// Every value of the file, items included, as the independent reader decodes it.
std::string PydicomTexts(const fs::path& file) {
    const auto r = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, warnings, pydicom\n"
         "warnings.simplefilter('ignore')\n"
         "def walk(ds, at):\n"
         "    ds.decode()\n"
         "    for el in ds:\n"
         "        if el.VR == 'SQ':\n"
         "            for i, item in enumerate(el.value):\n"
         "                walk(item, at + '%08X/%d/' % (el.tag, i))\n"
         "        elif el.tag.element != 0:\n"
         "            print(at + '%08X' % el.tag, repr(el.value))\n"
         "walk(pydicom.dcmread(sys.argv[1], force=True), '')\n",
         file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// A value of one element by its path ("0040A730/0/0040A160" for a text in the first item), with
// its VR where the tool names it. "SQ" stands for a sequence.
struct PathValue {
    std::string vr;
    std::string text;
};
using PathValues = std::map<std::string, PathValue>;

std::string TrimBlanks(const std::string& s) {
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Replace(std::string s, char from, char to) {
    std::replace(s.begin(), s.end(), from, to);
    return s;
}

// Our document's values by path; an element holding only layout (line ends and tabs) or items
// is a sequence.
void OurValues(xml::Node parent, const std::string& at, PathValues& out) {
    for (xml::Node child : parent.Children(xml::NodeType::Element)) {
        const std::string name = child.Name();
        const std::string path = at + name.substr(name.size() - 8);
        if (path.rfind("0002", 0) == 0) continue;  // the meta group, which dcm2xml shows apart
        const std::vector<xml::Node> items = child.Children(xml::NodeType::Element);
        const std::string text = child.Text();
        if (!items.empty() || (!text.empty() && text.find_first_not_of("\n\t") == std::string::npos)) {
            out[path] = {"SQ", ""};
            for (size_t i = 0; i < items.size(); ++i) OurValues(items[i], path + "/" + std::to_string(i) + "/", out);
        } else {
            out[path] = {child.Attribute("vr"), text};
        }
    }
}

// dcm2xml's values by path in the forms of our document: numbers joined by "|", bytes as hex
// digits (OW words as their little-endian bytes), tags element first, texts without the blanks
// around them. Empty when the tool refuses the file.
PathValues Dcm2xmlValues(const fs::path& file) {
    PathValues out;
    const auto r = testsupport::Run({"dcm2xml", "+M", "+Wb", "+Eh", "+U8", file.string()});
    if (r.exitCode != 0) return out;
    xml::Document doc;
    EXPECT_TRUE(doc.LoadText(r.out)) << file;
    std::function<void(xml::Node, const std::string&)> walk = [&](xml::Node parent, const std::string& at) {
        for (xml::Node child : parent.Children(xml::NodeType::Element)) {
            const std::string tagText = child.Attribute("tag");
            const std::string tag = tagText.substr(0, 4) + tagText.substr(5, 4);
            std::string upper = tag;
            std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
            if (upper.substr(4) == "0000") continue;  // group lengths are computed again
            const std::string path = at + upper;
            if (child.Name() == "sequence") {
                const std::vector<xml::Node> items = child.Children(xml::NodeType::Element);
                out[path] = {items.empty() ? "SQ0" : "SQ", ""};
                for (size_t i = 0; i < items.size(); ++i) walk(items[i], path + "/" + std::to_string(i) + "/");
                continue;
            }
            const std::string vr = child.Attribute("vr");
            std::string text = child.Text();
            if (vr == "OB" || vr == "UN") {
                text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
            } else if (vr == "OW") {
                std::string bytes;
                std::istringstream words(text);
                for (std::string word; std::getline(words, word, '\\');) bytes += word.substr(2, 2) + word.substr(0, 2);
                text = bytes;
            } else if (vr == "AT") {
                std::string tags;
                std::istringstream in(text);
                for (std::string t; std::getline(in, t, '\\');) {
                    tags += (tags.empty() ? "" : "|") + t.substr(6, 4) + t.substr(1, 4);
                }
                text = tags;
            } else if (vr == "US" || vr == "SS" || vr == "UL" || vr == "SL" || vr == "SV" || vr == "UV" ||
                       vr == "FL" || vr == "FD") {
                text = Replace(text, '\\', '|');
            } else {
                text = TrimBlanks(text);
            }
            if (vr == "OB" || vr == "UN" || vr == "OW" || vr == "AT") {
                std::transform(text.begin(), text.end(), text.begin(), ::toupper);
            }
            out[path] = {vr, text};
        }
    };
    walk(doc.SelectSingleNode("/file-format/data-set"), "");
    return out;
}

// Every element dcm2xml shows is in our document, a sequence where it shows one, with its value.
void ExpectDcm2xmlValues(const fs::path& file, const std::string& xmlText) {
    PathValues theirs = Dcm2xmlValues(file);
    if (theirs.empty()) return;  // the tool cannot convert the file's character set
    xml::Document doc;
    ASSERT_TRUE(doc.LoadText(xmlText));
    PathValues ours;
    OurValues(doc.Root(), "", ours);
    // The tool gives (and adds) the character set it converted to.
    for (PathValues* values : {&theirs, &ours}) {
        std::erase_if(*values, [](const auto& entry) {
            return entry.first.size() >= 8 && entry.first.substr(entry.first.size() - 8) == "00080005";
        });
    }
    EXPECT_EQ(ours.size(), theirs.size()) << file;
    for (const auto& [path, want] : theirs) {
        SCOPED_TRACE(path);
        const auto found = ours.find(path);
        ASSERT_NE(found, ours.end());
        const PathValue& got = found->second;
        char name[kDcmTagNameCapacity] = {};
        uint16_t dictionaryVR = 0;
        (void)DcmGetTagNameAndVR(static_cast<uint32_t>(std::stoul(path.substr(path.size() - 8), nullptr, 16)), name,
                                 sizeof name, &dictionaryVR);
        if (want.vr == "SQ0") {
            // A sequence without items reads back as an element without value.
            EXPECT_TRUE((got.vr == "SQ" || got.vr.empty()) && got.text.empty());
        } else if (want.vr == "SQ" || got.vr == "SQ") {
            EXPECT_EQ(got.vr, want.vr);
        } else if (want.vr == "FL" || want.vr == "FD") {
            std::vector<double> a = Numbers(got.text), b = Numbers(want.text);
            if (want.vr == "FL") {
                for (double& d : a) d = static_cast<float>(d);
                for (double& d : b) d = static_cast<float>(d);
            }
            EXPECT_EQ(a, b);
        } else if (dictionaryVR == DcmVRCode('X', 'S') && got.vr.empty()) {
            // "US or SS" left open by the file is read as SS; the tool takes US.
            std::vector<double> a = Numbers(got.text), b = Numbers(want.text);
            for (double& d : a) d = static_cast<uint16_t>(static_cast<int32_t>(d));
            for (double& d : b) d = static_cast<uint16_t>(static_cast<int32_t>(d));
            EXPECT_EQ(a, b);
        } else {
            EXPECT_EQ(got.text, want.text) << want.vr;
        }
    }
}

// The content items of a report in document order as "depth relationship value-type", TEXT
// items with their value.
std::vector<std::string> OurContentItems(const std::string& xmlText) {
    std::vector<std::string> items;
    xml::Document doc;
    EXPECT_TRUE(doc.LoadText(xmlText));
    std::function<void(xml::Node, int)> walk = [&](xml::Node node, int depth) {
        std::string valueType, relationship, text;
        xml::Node content;
        for (xml::Node child : node.Children(xml::NodeType::Element)) {
            const std::string name = child.Name();
            const std::string tag = name.substr(name.size() - 8);
            if (tag == "0040A040") valueType = child.Text();
            if (tag == "0040A010") relationship = child.Text();
            if (tag == "0040A160") text = child.Text();
            if (tag == "0040A730") content = child;
        }
        if (valueType.empty()) return;  // a reference to another item
        std::transform(valueType.begin(), valueType.end(), valueType.begin(), ::tolower);
        std::string line = std::to_string(depth) + " " + relationship + " " + valueType;
        if (valueType == "text") line += " " + text;  // trimmed, as the tool's is below
        items.push_back(line);
        if (content) {
            for (xml::Node item : content.Children(xml::NodeType::Element)) walk(item, depth + 1);
        }
    };
    walk(doc.Root(), 0);
    return items;
}

// The same from dsr2xml's document: the root container and every element that has a
// relationship, but references; empty when the tool refuses the report.
std::vector<std::string> Dsr2xmlContentItems(const fs::path& file) {
    std::vector<std::string> items;
    const auto r = testsupport::Run({"dsr2xml", "-q", "+U8", file.string()});
    if (r.exitCode != 0) return items;
    xml::Document doc;
    EXPECT_TRUE(doc.LoadText(r.out));
    std::function<void(xml::Node, int)> walk = [&](xml::Node node, int depth) {
        for (xml::Node child : node.Children(xml::NodeType::Element)) {
            xml::Node relationship = child.SelectSingleNode("relationship");
            const bool root = depth == 0 && child.Name() == "container";
            if ((!relationship && !root) || child.Name() == "reference") continue;
            std::string line = std::to_string(depth) + " " + (relationship ? relationship.Text() : "") + " " + child.Name();
            if (child.Name() == "text") line += " " + TrimBlanks(child.SelectSingleNode("value").Text());
            items.push_back(line);
            walk(child, depth + 1);
        }
    };
    walk(doc.SelectSingleNode("/report/document/content"), 0);
    return items;
}

void ExpectDsr2xmlContent(const fs::path& file, const std::string& xmlText, int& accepted) {
    const std::vector<std::string> theirs = Dsr2xmlContentItems(file);
    if (theirs.empty()) return;  // not a report the tool accepts
    ++accepted;
    EXPECT_EQ(OurContentItems(xmlText), theirs) << file;
}

// Saves the document as DICOM the way page script does.
int SaveAsDicom(const std::string& xmlText, const fs::path& target, std::string& errors) {
    return SaveXmlDocument(xmlText, "", "", [&] { return target.string(); }, &errors);
}

TEST_F(ConvertOracleTest, DcmtkFixturesInEveryEncoding) {
    int reports = 0;
    for (const char* dump : {"sr", "utf8"}) {
        const std::string reference = DataSetDump(Make(dump, "el"));
        for (const char* form : {"el", "il", "eb", "raw"}) {
            SCOPED_TRACE(std::string(dump) + " " + form);
            const fs::path file = Make(dump, form);
            const std::string xmlText = ToXml(file, dir_ / (std::string(dump) + form + ".xml"));
            ExpectPydicomValues(file, xmlText);
            ExpectDcm2xmlValues(file, xmlText);
            ExpectDsr2xmlContent(file, xmlText, reports);
            const fs::path back = dir_ / (std::string(dump) + form + ".back.dcm");
            std::string errors;
            ASSERT_EQ(SaveAsDicom(xmlText, back, errors), 0) << errors.substr(errors.find("RIVEDUVuzo"));
            EXPECT_EQ(DataSetDump(back), form == std::string("el") || form == std::string("eb") ? reference
                                                                                              : DataSetDump(file));
            const auto meta = testsupport::Run({"dcmdump", "-q", "-M", "+P", "0002,0010", "+P", "0002,0016", back.string()});
            EXPECT_NE(meta.out.find("=LittleEndianExplicit"), std::string::npos) << meta.out;
            EXPECT_NE(meta.out.find("[Tambrel]"), std::string::npos) << meta.out;
        }
    }
}

TEST_F(ConvertOracleTest, PydicomFiles) {
    int reports = 0;
    std::vector<fs::path> files;
    // A file whose private sequences sit in the illegal group 0001 is refused, without a crash.
    DcmHandle list;
    int32_t index = 0;
    EXPECT_EQ(DcmReadFileToElemList((kPydicomData / "test_files/nested_priv_SQ.dcm").c_str(), &list, &index),
              DcmNoDicomFile);
    for (const char* name : {"test-SR.dcm", "reportsi.dcm", "priv_SQ.dcm"}) {
        files.push_back(kPydicomData / "test_files" / name);
    }
    for (const auto& entry : fs::directory_iterator(kPydicomData / "charset_files")) {
        if (entry.path().extension() == ".dcm") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string xmlText = ToXml(file, dir_ / (file.stem().string() + ".xml"));
        ExpectPydicomValues(file, xmlText);
        ExpectDcm2xmlValues(file, xmlText);
        ExpectDsr2xmlContent(file, xmlText, reports);
        const fs::path back = dir_ / (file.stem().string() + ".back.dcm");
        std::string errors;
        const int rc = SaveAsDicom(xmlText, back, errors);
        ASSERT_EQ(rc, 0) << errors.substr(errors.find("RIVEDUVuzo"));
        const std::string dump = DataSetDump(file);
        const std::string name = file.filename().string();
        if (name == "chrKoreanMulti.dcm" || name == "chrSQEncoding.dcm" || name == "chrSQEncoding1.dcm") {
            // Escapes these files place otherwise than the standard's examples (a needless ESC ( B
            // after Korean G1 text, ESC ( B where the first set is JIS X 0201): the same texts.
            EXPECT_NE(DataSetDump(back), dump);
            EXPECT_EQ(PydicomTexts(back), PydicomTexts(file));
            if (dump.find("IR 87") == std::string::npos) {
                EXPECT_EQ(DataSetDump(back, true), DataSetDump(file, true));
            }
        } else {
            EXPECT_EQ(DataSetDump(back), dump);
        }
    }
    EXPECT_GE(reports, 1);  // test-SR.dcm
}

}  // namespace
