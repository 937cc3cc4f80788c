// The UTF-16 report file: a byte-order mark at the start of every new file, text converted
// from the file's character set, every byte through the overridable Write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/presentation/CUnicodeStdioFile.h"
#include "analyser/presentation/PresentationState.h"
#include "core/CCharsetConverter.h"
#include "core/DcmCodePage.h"
#include "testsupport/Oracle.h"

namespace {

// The file's bytes as UTF-16LE units after a leading mark; fails when the mark is missing.
std::u16string DecodeReport(const std::string& bytes) {
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.size() % 2, 0u);
    if (bytes.size() < 2) return {};
    EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFE);
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                              (static_cast<uint8_t>(bytes[i + 1]) << 8)));
    }
    return units;
}

class ReportFileTest : public ::testing::Test {
protected:
    void TearDown() override { DcmSetSystemCodePage(0); }
    std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

    testsupport::TempDir dir_;
};

TEST_F(ReportFileTest, EveryNewFileStartsWithTheMark) {
    for (const char* name : {"first.report.txt", "second.report.txt"}) {
        CUnicodeStdioFile file;
        ASSERT_TRUE(file.Open(Path(name)));
        file.WriteString("A\r\n");
        file.WriteString("B");
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(testsupport::ReadFile(Path(name)), std::string("\xFF\xFE" "A\0\r\0\n\0B\0", 10)) << name;
    }
    // The same object emptying a file on a second opening writes the mark again.
    CUnicodeStdioFile file;
    ASSERT_TRUE(file.Open(Path("again.txt")));
    file.WriteString("x");
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open(Path("again.txt")));
    file.WriteString("y");
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(DecodeReport(testsupport::ReadFile(Path("again.txt"))), u"y");
}

TEST_F(ReportFileTest, AppendingToTextGetsNoSecondMark) {
    CUnicodeStdioFile file;
    ASSERT_TRUE(file.Open(Path("dump.txt")));
    file.WriteString("one\r\n");
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open(Path("dump.txt"), CStdioFile::ModeAppend));
    file.WriteString("two\r\n");
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(DecodeReport(testsupport::ReadFile(Path("dump.txt"))), u"one\r\ntwo\r\n");

    // An existing but empty file opened to append still gets its mark.
    testsupport::WriteFile(Path("empty.txt"), "");
    ASSERT_TRUE(file.Open(Path("empty.txt"), CStdioFile::ModeAppend));
    file.WriteString("z");
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(DecodeReport(testsupport::ReadFile(Path("empty.txt"))), u"z");
}

TEST_F(ReportFileTest, EmptyTextWritesOnlyTheMarkOfAnEmptyFile) {
    CUnicodeStdioFile file;
    ASSERT_TRUE(file.Open(Path("empty.report.txt")));
    file.WriteString("");
    file.WriteString("");
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(testsupport::ReadFile(Path("empty.report.txt")), "\xFF\xFE");
}

TEST_F(ReportFileTest, ConvertsFromTheCurrentCharacterSet) {
    struct Case {
        const char* charset;
        int32_t systemCodePage;
        std::string text;
        std::u16string expected;
    };
    const Case cases[] = {
        // "ASCII" reads the system code page: control characters stay as they are.
        {"ASCII", 1252, "a\tb\r\n\xE9", u"a\tb\r\n\u00E9"},
        {"ASCII", 65001, "\xE2\x82\xAC\r\n", u"\u20AC\r\n"},
        {"ISO-8859-5", 0, "\xD0\xB0", u"\u0430\u0410"},
        {"UTF-8", 0, "\xF0\x9F\x98\x80", u"\U0001F600"},
        // The text ends at its first zero byte.
        {"UTF-8", 0, std::string("ab\0cd", 5), u"ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        DcmSetSystemCodePage(c.systemCodePage);
        CUnicodeStdioFile file;
        file.SetCharacterSet(c.charset);
        ASSERT_TRUE(file.Open(Path("charset.txt")));
        file.WriteString(c.text.c_str());
        ASSERT_TRUE(file.Close());
        EXPECT_EQ(DecodeReport(testsupport::ReadFile(Path("charset.txt"))), c.expected);
    }
}

// Text of 7-bit bytes is written as the converter of the file's character set reads it, also
// where that converter does not read such bytes as themselves (escape sequences, shifts, other
// control characters, UTF-16 source text).
TEST_F(ReportFileTest, SevenBitTextIsWrittenAsItsConverterReadsIt) {
    std::string all;
    for (int b = 1; b < 128; ++b) all += static_cast<char>(b);
    const std::vector<std::string> texts = {
        all, std::string(all.rbegin(), all.rend()), "(0010,0010)\tPN\t[Doe^John]\r\n",
        "\x1B$B$3\x1B(B", "~{<:~}", "+AGEAYgBj-", "a\x1A\x1C\x7F" "b", "\x0E" "AB\x0F" "C"};
    struct Case {
        const char* charset;
        int32_t systemCodePage;
    };
    for (const Case c : {Case{"ASCII", 1252}, Case{"ASCII", 65001}, Case{"UTF-8", 0}, Case{"ISO-8859-1", 0},
                         Case{"ISO-2022-JP", 0}, Case{"UTF-7", 0}, Case{"HZ", 0}, Case{"ibm-437", 0},
                         Case{"Shift_JIS", 0}, Case{"ibm-930", 0}, Case{"UTF16", 0}, Case{"no-such-set", 0}}) {
        SCOPED_TRACE(c.charset);
        DcmSetSystemCodePage(c.systemCodePage);
        const std::string source =
            std::string(c.charset) == "ASCII" ? DcmCodePageConverterName(c.systemCodePage) : c.charset;
        CUnicodeMemoryFile file;
        file.SetCharacterSet(c.charset);
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            file.WriteString(text.c_str());
            const std::string written = file.Take();
            std::string expected("\xFF\xFE", 2);
            CCharsetConverter converter(text.data(), static_cast<uint32_t>(text.size()), source);
            if (converter.Convert("UTF16") == 1) {
                for (const char16_t unit : converter.GetOutputU16()) {
                    expected += static_cast<char>(unit & 0xFF);
                    expected += static_cast<char>(unit >> 8);
                }
            }
            EXPECT_EQ(written, expected);
        }
    }
}

// A report block kept in memory starts with its own mark; handing it over starts the next one.
TEST_F(ReportFileTest, MemoryFileBlocksEachStartWithTheMark) {
    CUnicodeMemoryFile file;
    DcmSetSystemCodePage(1252);
    file.WriteString("one\r\n");
    file.WriteString("\xE9");  // not 7-bit: through the converter of the system code page
    DcmSetSystemCodePage(1251);  // which is asked at every text
    file.WriteString("\xE9");
    EXPECT_EQ(DecodeReport(file.Take()), u"one\r\n\u00E9\u0439");
    EXPECT_TRUE(file.Bytes().empty());
    file.WriteString("two");
    EXPECT_EQ(DecodeReport(file.Take()), u"two");
    EXPECT_FALSE(file.Failed());
}

// A derived file in the manner of the live text dump: it sees every byte written.
class MirroredFile : public CUnicodeStdioFile {
public:
    bool Write(const void* bytes, size_t count) override {
        mirror.append(static_cast<const char*>(bytes), count);
        return CUnicodeStdioFile::Write(bytes, count);
    }
    std::string mirror;
};

TEST_F(ReportFileTest, DerivedWriteSeesMarkAndText) {
    MirroredFile file;
    ASSERT_TRUE(file.Open(Path("mirror.txt")));
    file.WriteString(std::string("line\r\n"));
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(file.mirror, testsupport::ReadFile(Path("mirror.txt")));
    EXPECT_EQ(DecodeReport(file.mirror), u"line\r\n");
}

// Every name in the folder, hidden ones included.
std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ReportFileTest, ANewFileTakesItsNameOnlyWhenClosedWhole) {
    // An earlier file keeps its text until the new one is complete.
    testsupport::WriteFile(Path("r.txt"), "old");
    CStdioFile file;
    ASSERT_TRUE(file.Open(Path("r.txt")));
    file.WriteString("new");
    EXPECT_EQ(testsupport::ReadFile(Path("r.txt")), "old");
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(testsupport::ReadFile(Path("r.txt")), "new");

    // A file given up, or never closed, leaves nothing behind.
    ASSERT_TRUE(file.Open(Path("given-up.txt")));
    file.WriteString("part");
    file.Abandon();
    {
        CUnicodeStdioFile unfinished;
        ASSERT_TRUE(unfinished.Open(Path("unfinished.txt")));
        unfinished.WriteString("part");
    }
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"r.txt"}));

    // Through a link, the file it leads to is replaced and the link stays.
    std::filesystem::create_symlink("r.txt", dir_.path() / "link.txt");
    ASSERT_TRUE(file.Open(Path("link.txt")));
    file.WriteString("linked");
    ASSERT_TRUE(file.Close());
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path() / "link.txt"));
    EXPECT_EQ(testsupport::ReadFile(Path("r.txt")), "linked");
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"link.txt", "r.txt"}));
}

TEST_F(ReportFileTest, FailedWritesReachTheCaller) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    CUnicodeStdioFile file;
    ASSERT_TRUE(file.Open("/dev/full"));
    for (int i = 0; i < 2000; ++i) file.WriteString("a line that will not fit on the device\r\n");
    EXPECT_FALSE(file.Close());
    EXPECT_TRUE(file.Failed());
}

}  // namespace
