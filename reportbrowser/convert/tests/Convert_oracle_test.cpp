// DICOM files made by DCMTK (three encodings and a raw data set) and the files pydicom ships,
// through the report browser's document and back: the document is well formed by xmllint,
// its values are those pydicom reads, and the DICOM file saved from it lists the same
// elements, VRs and values as the original by dcmdump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmElemCalls.h"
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

// Saves the document as DICOM the way page script does.
int SaveAsDicom(const std::string& xmlText, const fs::path& target, std::string& errors) {
    return SaveXmlDocument(xmlText, "", "", [&] { return target.string(); }, &errors);
}

TEST_F(ConvertOracleTest, DcmtkFixturesInEveryEncoding) {
    for (const char* dump : {"sr", "utf8"}) {
        const std::string reference = DataSetDump(Make(dump, "el"));
        for (const char* form : {"el", "il", "eb", "raw"}) {
            SCOPED_TRACE(std::string(dump) + " " + form);
            const fs::path file = Make(dump, form);
            const std::string xmlText = ToXml(file, dir_ / (std::string(dump) + form + ".xml"));
            ExpectPydicomValues(file, xmlText);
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
}

}  // namespace
