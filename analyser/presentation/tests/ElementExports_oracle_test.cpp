// Element values and DVT item-data files checked against dcmdump, on files that dump2dcm and
// dcmcrle made (make_element_fixtures.sh).
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"
#include "core/CCharsetConverter.h"
#include "core/DcmFile.h"
#include "core/DcmVRSource.h"

namespace {

using presenter_test::LoadDictionary;

std::filesystem::path Fixture(const std::string& name) {
    return testsupport::SourceDir() / "analyser" / "presentation" / "tests" / "data" / "elements" / name;
}

// One element as dcmdump prints it. The value keeps dcmdump's notation, such as the square
// brackets around text.
struct DumpLine {
    std::string vr;
    std::string value;
    std::string rest;  // after "#"
};

// Top-level lines of dcmdump by tag "gggg,eeee" (lower case).
std::map<std::string, DumpLine> DumpTopLevel(const std::string& text) {
    std::map<std::string, DumpLine> lines;
    // The value is matched lazily up to the blanks before "#": "(0010,0020) LO [PID9]  # 4, 1
    // PatientID" gives the VR LO and the value "[PID9]". The anchor at the opening bracket leaves
    // out the indented lines of nested elements.
    static const std::regex line(R"(^\(([0-9a-f]{4},[0-9a-f]{4})\) (\w\w) (.*?) +#(.*)$)");
    std::istringstream in(text);
    std::string l;
    std::smatch m;
    while (std::getline(in, l)) {
        if (std::regex_match(l, m, line)) lines[m[1]] = DumpLine{m[2], m[3], m[4]};
    }
    return lines;
}

class ElementOracleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        LoadDictionary();
        presentation_.services = PresentationServices::OfProcess();
        DcmSetVRCallback(&DcmDictGetVRAndName);
    }

    // The nodes go into the caller's list; the header is of no interest to these tests and is
    // freed at once.
    void Read(const std::filesystem::path& path, DcmElemNodeList& list) {
        DcmFileHeader header;
        DcmDiagText diagnostics;
        ASSERT_EQ(DcmReadFile(path.c_str(), &list.head(), &header, &diagnostics, nullptr), 0) << diagnostics.str();
        DcmFreeFileHeader(&header);
    }

    PresentationState presentation_;
};

TEST_F(ElementOracleTest, ValuesAgreeWithDcmdumpInBothByteOrders) {
    for (const char* name : {"values_be.dcm", "values_le.dcm"}) {
        // -Un prints UIDs as numbers instead of names, and +L prints long values in full, so that
        // the values can be compared as text.
        const auto dump = testsupport::Run({"dcmdump", "-Un", "+L", Fixture(name).string()});
        ASSERT_EQ(dump.exitCode, 0) << dump.err;
        const auto lines = DumpTopLevel(dump.out);
        DcmElemNodeList list;
        Read(Fixture(name), list);
        int compared = 0;
        for (DcmElemNode* n = list.head(); n != nullptr; n = n->next) {
            // The file meta group is skipped: it is little endian in every DICOM file and says
            // nothing about the data set's byte order.
            if (n->group == 0x0002) continue;
            // Lower-case hexadecimal, to match the keys that DumpTopLevel took from dcmdump.
            const std::string tag = FormatText("%04x,%04x", n->group, n->element);
            const auto found = lines.find(tag);
            ASSERT_NE(found, lines.end()) << name << " " << tag;
            const DumpLine& d = found->second;
            CElementPresenter p(presentation_, n, 0);
            EXPECT_EQ(p.GetVRText().substr(0, 2), d.vr) << tag;
            // The value class has to be set before the switch below selects the comparison by it.
            p.UpdateValueClass();
            std::string tree;
            std::string dvt;
            std::vector<std::string> values;
            std::vector<int32_t> lengths;
            p.FormatValues(tree, values, lengths, ValueFormTree, ".");
            // The second FormatValues call reuses the same vector, so the tree form's values are
            // copied first.
            std::vector<std::string> treeValues = values;
            p.FormatValues(dvt, values, lengths, ValueFormDvt, ".");
            const std::string context = std::string(name) + " " + tag + " " + d.vr;
            switch (p.ValueClass()) {
            case ValueClassUS:
            case ValueClassSS:
            case ValueClassSL:
            case ValueClassUL: {
                // The DVT form separates values with a comma and a blank, dcmdump with a
                // backslash: "1, 2" becomes "1\2".
                std::string joined = std::regex_replace(dvt, std::regex(", "), "\\");
                EXPECT_EQ(joined, d.value) << context;
                break;
            }
            case ValueClassAT: {
                // Rewrites a tag value from 0x00100020 to dcmdump's (0010,0020). The upper-casing
                // below evens out the hexadecimal digits.
                std::string joined = std::regex_replace(dvt, std::regex("0x([0-9A-F]{4})([0-9A-F]{4})"), "($1,$2)");
                joined = std::regex_replace(joined, std::regex(", "), "\\");
                std::string expected = d.value;
                for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                EXPECT_EQ(joined, expected) << context;
                break;
            }
            case ValueClassFL:
            case ValueClassFD: {
                // Floating-point values are compared as numbers, because the two programs may
                // print a different number of digits for the same value.
                std::vector<double> theirs;
                std::istringstream in(d.value);
                std::string piece;
                while (std::getline(in, piece, '\\')) theirs.push_back(std::strtod(piece.c_str(), nullptr));
                ASSERT_EQ(treeValues.size(), theirs.size()) << context;
                for (size_t i = 0; i < theirs.size(); ++i) {
                    EXPECT_DOUBLE_EQ(std::strtod(treeValues[i].c_str(), nullptr), theirs[i]) << context;
                }
                break;
            }
            default:
                // dcmdump leaves out the blank that pads a value to an even length.
                ASSERT_GE(d.value.size(), 2u) << context;
                // Only one blank is dropped, and only from a value of even length, since an odd
                // length cannot be the result of padding.
                if (!tree.empty() && tree.back() == ' ' && n->valueLength % 2 == 0) tree.pop_back();
                EXPECT_EQ("[" + tree + "]", d.value) << context;
                break;
            }
            ++compared;
        }
        // Ensures that the loop really compared the elements of each file and did not pass on a
        // short or empty list.
        EXPECT_EQ(compared, 16) << name;
    }
}

TEST_F(ElementOracleTest, JapaneseTextInTheDataSetsCharacterSet) {
    DcmElemNodeList list;
    Read(Fixture("values_be.dcm"), list);
    DcmElemNode* charsetNode = nullptr;
    DcmElemNode* name = nullptr;
    DcmElemNode* ids = nullptr;
    for (DcmElemNode* n = list.head(); n != nullptr; n = n->next) {
        if (n->group == 0x0008 && n->element == 0x0005) charsetNode = n;
        if (n->group == 0x0010 && n->element == 0x0010) name = n;
        if (n->group == 0x0010 && n->element == 0x1000) ids = n;
    }
    ASSERT_TRUE(charsetNode && name && ids);
    std::string charset;
    GetCharsetFromSpecificCharacterSet(charsetNode, charset);
    EXPECT_EQ(charset, "JIS");

    // The backslash byte inside the two-byte character does not split Other Patient IDs.
    CElementPresenter idPresenter(presentation_, ids, 0);
    idPresenter.SetCharacterSet(charset);
    idPresenter.GetVRText();
    std::string content;
    std::vector<std::string> values;
    std::vector<int32_t> lengths;
    idPresenter.GetValueText(content, values, lengths);
    // Two values and not three: a split at each 0x5C byte would also have cut the first character
    // in half.
    ASSERT_EQ(values.size(), 2u);
    // Decoding the first value shows that all its bytes survived the split, because a truncated
    // code would not give this one character.
    CCharsetConverter first(values[0].data(), static_cast<uint32_t>(values[0].size()), charset);
    ASSERT_EQ(first.Convert("UTF16"), 1);
    EXPECT_EQ(first.GetOutputU16(), u"\u4FD1");
    EXPECT_EQ(values[1], "B");

    // The report writes the name decoded in that character set.
    CMemoryTextFile report;
    PresentationState& s = presentation_;
    s.reportFile = &report;
    s.autoEncoding = 1;
    // The state names a different character set from the presenter's, so Japanese text in the
    // report shows that the presenter's own set was used.
    s.characterSet = "ASCII";
    CElementPresenter namePresenter(presentation_, name, 0);
    namePresenter.SetCharacterSet(charset);
    namePresenter.WriteReportElement("");
    // The three parts between the equals signs are the alphabetic, ideographic and phonetic forms
    // of a DICOM person name.
    const std::u16string expected = u"Yamada^Tarou=\u5C71\u7530^\u592A\u90CE=\u3084\u307E\u3060^\u305F\u308D\u3046";
    std::string bytes;
    // The report holds UTF-16 with the low byte first inside otherwise single-byte text: U+5C71
    // becomes 71 5C, while the tabs and brackets around the name stay one byte each.
    for (char16_t c : expected) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    EXPECT_NE(report.Text().find("\t[" + bytes + "]\tPatient's Name\r\n"), std::string::npos);
}

TEST_F(ElementOracleTest, DvtItemDataFileParsesWithDcmdump) {
    DcmElemNodeList list;
    Read(Fixture("rle.dcm"), list);
    DcmElemNode* pixels = nullptr;
    for (DcmElemNode* n = list.head(); n != nullptr; n = n->next) {
        if (n->group == 0x7FE0 && n->element == 0x0010) pixels = n;
    }
    ASSERT_NE(pixels, nullptr);
    // Compressed pixel data is encapsulated, and its fragments are held as child nodes.
    ASSERT_EQ(pixels->hasChildren, 1);

    testsupport::TempDir dir;
    CMemoryTextFile script;
    // The UID is the RLE Lossless transfer syntax. The pixel data goes to a file in the given
    // directory, while the script receives only a line that refers to it.
    CElementPresenter(presentation_, pixels, 1).WriteDvtElement("", script, "1.2.840.10008.1.2.5", "", dir.path().string());
    static const std::regex line(R"re(^\(0x7FE00010, OB, "(B08C[^"/]*)"\) # Pixel Data\r\n$)re");
    std::smatch m;
    // The match results point into this string, so it must stay alive for as long as m is used.
    const std::string text = script.Text();
    ASSERT_TRUE(std::regex_match(text, m, line)) << text;
    const std::string file = testsupport::ReadFile(dir / m[1].str());
    // The first 107 bytes are the header cut off below; without more than that there would be no
    // data to compare.
    ASSERT_GT(file.size(), 107u);

    // The data set after the header, as the value of an undefined-length Pixel Data element,
    // gives dcmdump the same fragments as the original file.
    const std::string wrapped = std::string("\xE0\x7F\x10\x00OB\0\0\xFF\xFF\xFF\xFF", 12) + file.substr(107);
    testsupport::WriteFile(dir / "wrapped.raw", wrapped);
    // -f reads a bare data set without file meta information, and -te sets explicit VR little
    // endian, which dcmdump would otherwise have to guess.
    const auto ours = testsupport::Run({"dcmdump", "-f", "-te", "+L", (dir / "wrapped.raw").string()});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    // Warnings go to the error stream, so an empty one means that dcmdump also found the fragment
    // structure complete.
    EXPECT_EQ(ours.err, "");
    const auto original = testsupport::Run({"dcmdump", "+L", Fixture("rle.dcm").string()});
    ASSERT_EQ(original.exitCode, 0);
    // Keeps everything from the Pixel Data line to the end. The lines before it differ between a
    // bare element and a whole file.
    const auto fragments = [](const std::string& dump) {
        std::string lines;
        std::istringstream in(dump);
        std::string l;
        bool inside = false;
        while (std::getline(in, l)) {
            if (l.rfind("(7fe0,0010)", 0) == 0) inside = true;
            if (inside) lines += l + "\n";
        }
        return lines;
    };
    // Two empty results would be equal too, so the original must have yielded something.
    EXPECT_FALSE(fragments(original.out).empty());
    EXPECT_EQ(fragments(ours.out), fragments(original.out));
}

}  // namespace
