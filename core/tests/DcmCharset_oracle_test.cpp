// Text values of files in several character sets convert to the same text that the
// independent tools show for them, and splitting them at backslashes never cuts a
// multi-byte character. The files are made by tools/make_charset_fixtures.sh.
#include "core/CCharsetConverter.h"
#include "core/DcmValueText.h"

#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ValueMap = std::map<uint32_t, std::string>;

const std::filesystem::path kDir = testsupport::SourceDir() / "core/tests/data/charset";

// Low byte first, so the bytes 10 00 give 0x0010. The cast to uint8_t comes before the OR because
// char may be signed, and a byte such as 0xB0 would otherwise fill the upper half with ones. The
// caller makes sure that at + 1 is inside the string.
uint16_t U16(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8));
}
// The upper half is widened before the shift, since shifting a value of 0x8000 or more by 16 would
// overflow an int.
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | (uint32_t{U16(b, at + 2)} << 16); }

// The raw values of the top-level elements of a small explicit VR little endian Part 10
// file (meta group left out).
ValueMap RawValues(const std::filesystem::path& file) {
    const std::string b = testsupport::ReadFile(file);
    ValueMap values;
    // A Part 10 file has a 128-byte preamble and then the four letters DICM, so the elements start
    // at 132.
    if (b.size() < 132 || b.compare(128, 4, "DICM") != 0) {
        ADD_FAILURE() << file << " is not a Part 10 file";
        return values;
    }
    for (size_t at = 132; at + 8 <= b.size();) {
        // The group goes into the upper half: the bytes 08 00 05 00 give 0x00080005.
        const uint32_t tag = (uint32_t{U16(b, at)} << 16) | U16(b, at + 2);
        const std::string vr = b.substr(at + 4, 2);
        size_t header = 8;
        uint32_t length = U16(b, at + 6);
        // These VRs have two reserved bytes after the VR and then a four-byte length, so the
        // header grows from 8 to 12 bytes and the length read above is replaced.
        if (vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" || vr == "UN") {
            if (at + 12 > b.size()) break;
            header = 12;
            length = U32(b, at + 8);
        }
        // 0xFFFFFFFF marks an undefined length, which this simple walk cannot step over, and a
        // value reaching past the end would be cut. Both are reported, because the elements after
        // them would be missing from the map.
        if (length == 0xFFFFFFFF || at + header + length > b.size()) {
            ADD_FAILURE() << file << ": unexpected element layout at " << at;
            break;
        }
        // Meta elements are not stored, but the position still moves past them.
        if ((tag >> 16) != 0x0002) values[tag] = b.substr(at + header, length);
        at += header + length;
    }
    return values;
}

// DICOM values are padded to an even length with a space or a zero byte, which is no part of the
// text. Only the end is trimmed.
std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// Takes a line that starts like "(0008,1030)" and gives 0x00081030. The callers check for the
// opening bracket first; stoul throws if no hex digits follow.
uint32_t ParseTag(const std::string& line) {
    return static_cast<uint32_t>(std::stoul(line.substr(1, 4), nullptr, 16) << 16 |
                                 std::stoul(line.substr(6, 4), nullptr, 16));
}

// The values dcmdump shows, converted to UTF-8.
ValueMap DcmdumpValues(const std::filesystem::path& file) {
    ValueMap values;
    // Asks for UTF-8 output, for long values in full, and for no warnings, so that the printed
    // text can serve as the expected value.
    const auto r = testsupport::Run({"dcmdump", "+U8", "+L", "-q", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() < 16 || line[0] != '(' || line.compare(12, 4, " [") == 0) continue;
        const size_t open = line.find('[');
        // The end of the value is searched from the right: first the trailing comment, then the
        // last bracket before it. A closing bracket inside the value therefore does not end it
        // early.
        const size_t hash = line.rfind(" #");
        const size_t close = line.rfind(']', hash);
        // Values that are printed without brackets, such as numbers, are left out of the map.
        if (open == std::string::npos || hash == std::string::npos || close == std::string::npos || close < open)
            continue;
        values[ParseTag(line)] = TrimRight(line.substr(open + 1, close - open - 1));
    }
    return values;
}

// The values of a committed dump text (UTF-8), as the fixture script encoded them.
ValueMap DumpTextValues(const std::filesystem::path& file) {
    ValueMap values;
    std::istringstream lines(testsupport::ReadFile(file));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != '(') continue;
        const size_t open = line.find('[');
        const size_t close = line.rfind(']');
        std::string value = line.substr(open + 1, close - open - 1);
        // Every {KSC} is taken out, five characters at a time, so the marker never reaches the
        // expected text.
        for (size_t at; (at = value.find("{KSC}")) != std::string::npos;) value.erase(at, 5);
        values[ParseTag(line)] = value;
    }
    return values;
}

// Values an independent reader decodes as whole texts (single-valued elements only).
ValueMap PydicomValues(const std::filesystem::path& file) {
    ValueMap values;
    // Each element is printed as eight hex digits, a tab and the text, so the tag is read from the
    // first eight characters and the text starts at index 9. Writing to the byte buffer keeps the
    // output UTF-8 whatever the locale.
    const auto r = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, warnings, pydicom\n"
         "warnings.simplefilter('ignore')\n"
         "ds = pydicom.dcmread(sys.argv[1])\n"
         "ds.decode()\n"
         "for el in ds:\n"
         "    if el.VR in ('PN', 'LT') and el.VM == 1:\n"
         "        sys.stdout.buffer.write(('%08X\\t%s\\n' % (el.tag, str(el.value))).encode('utf-8'))\n",
         file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        values[static_cast<uint32_t>(std::stoul(line.substr(0, 8), nullptr, 16))] = line.substr(9);
    return values;
}

// Meant for UTF-8 text, where the byte of a backslash never occurs inside a longer character, so a
// plain search is enough.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '\\');) parts.push_back(part);
    // getline gives no piece after a final separator: "a\b\" yields a and b, and this adds the
    // empty third one.
    if (!text.empty() && text.back() == '\\') parts.emplace_back();
    return parts;
}

std::string ToUtf8(const std::string& bytes, const std::string& converter) {
    CCharsetConverter c(bytes.data(), static_cast<uint32_t>(bytes.size()), converter);
    EXPECT_EQ(c.Convert("utf8"), 1) << converter;
    return c.GetOutputBytes();
}

// Goes to UTF-16 and back to UTF-8, so the result can be compared with the same expected text as
// the direct way.
std::string ViaUtf16(const std::string& bytes, const std::string& converter) {
    CCharsetConverter c(bytes.data(), static_cast<uint32_t>(bytes.size()), converter);
    EXPECT_EQ(c.Convert("UTF16"), 1) << converter;
    const std::u16string text = c.GetOutputU16();
    // The length is counted in bytes, two for each UTF-16 unit.
    CCharsetConverter back(text.data(), static_cast<uint32_t>(text.size() * 2), "UTF16");
    EXPECT_EQ(back.Convert("utf8"), 1);
    return back.GetOutputBytes();
}

// Converts every text value of the file and compares with the expected UTF-8 texts; splits
// multi-valued ones with DcmFindInValue and compares piece by piece.
void CheckFile(const std::string& name, const ValueMap& expected, const std::string& converterName) {
    SCOPED_TRACE(name);
    const ValueMap raw = RawValues(kDir / (name + ".dcm"));
    // Without the character set element there is no converter to choose. ASSERT leaves only this
    // function, so the calling test goes on.
    ASSERT_TRUE(raw.count(0x00080005));
    const std::string converter = DcmCharsetToConverterName(TrimRight(raw.at(0x00080005)));
    EXPECT_EQ(converter, converterName);
    int checked = 0;
    for (uint32_t tag : {0x00081030u, 0x00100010u, 0x00104000u}) {
        // A file need not hold all three elements; the count at the end makes sure that enough
        // were compared.
        if (!raw.count(tag)) continue;
        SCOPED_TRACE(tag);
        ASSERT_TRUE(expected.count(tag));
        const std::string value = TrimRight(raw.at(tag));
        const std::string want = expected.at(tag);
        EXPECT_EQ(ToUtf8(value, converter), want);
        EXPECT_EQ(ViaUtf16(value, converter), want);
        ++checked;

        if (tag != 0x00081030u) continue;  // LO: multi-valued
        const std::vector<std::string> wantParts = Split(want);
        std::vector<std::string> parts;
        for (int32_t start = 0;;) {
            int32_t count = -1;
            // The search runs on the raw bytes and needs the converter name: in GB 18030 and ISO
            // 2022 Japanese the second byte of a character can be 0x5C, the code of the backslash.
            // It returns the index of the separator, or a negative number for the last piece.
            const int32_t at = DcmFindInValue(value, '\\', start, converter, count);
            const std::string piece = value.substr(static_cast<size_t>(start),
                                                   at < 0 ? std::string::npos : static_cast<size_t>(at - start));
            // The count handed back must be the number of characters in this piece alone. For JIS
            // and iso-ir-149 it is compared with a count that knows the converter, for the others
            // with one given an empty name.
            EXPECT_EQ(count, DcmCountCharacters(piece, converter == "JIS" || converter == "iso-ir-149" ? converter : ""));
            parts.push_back(piece);
            if (at < 0) break;
            start = at + 1;
        }
        // Has to hold before the loop, which uses the same index in both lists.
        ASSERT_EQ(parts.size(), wantParts.size());
        // Each piece gets a converter of its own, so it must be readable without anything carried
        // over from the piece before it.
        for (size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(ToUtf8(parts[i], converter), wantParts[i]) << i;
    }
    EXPECT_GE(checked, 2);
}

}  // namespace

TEST(DcmCharsetOracle, ValuesConvertAsDcmdumpShowsThem) {
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    const struct {
        const char* name;
        const char* converter;
    } files[] = {
        {"korean", "iso-ir-149"},
        {"gb18030", "gb18030"},
        {"utf8", "utf8"},
        {"latin1", "iso-ir-100"},
    };
    for (const auto& f : files) {
        const ValueMap shown = DcmdumpValues(kDir / (std::string(f.name) + ".dcm"));
        // Guards against a dump that was read but gave no values.
        ASSERT_TRUE(shown.count(0x00100010)) << f.name;
        EXPECT_EQ(shown.at(0x00080005), "ISO_IR 192") << f.name;  // dcmdump really converted
        CheckFile(f.name, shown, f.converter);
    }
}

// The installed DCMTK converts through the C library, which has no ISO 2022 IR 87 support,
// so the Japanese file is checked against its source text and an independent reader.
TEST(DcmCharsetOracle, JapaneseValuesMatchTheSourceTextAndAnIndependentReader) {
    ASSERT_TRUE(testsupport::RequireTool("/usr/bin/python3"));
    const ValueMap source = DumpTextValues(kDir / "japanese.dump");
    const ValueMap decoded = PydicomValues(kDir / "japanese.dcm");
    ASSERT_TRUE(decoded.count(0x00100010));
    // Only the elements that the reader decoded are compared. The source text has to contain each
    // of them, since at throws for a missing tag.
    for (const auto& [tag, text] : decoded) EXPECT_EQ(source.at(tag), text) << tag;
    CheckFile("japanese", source, "JIS");
}

// Ties the two sources of expected values together for the files that dcmdump can convert, which
// supports using the source text alone for the Japanese file.
TEST(DcmCharsetOracle, SourceTextsAgreeWithDcmdump) {
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    for (const char* name : {"korean", "gb18030", "utf8", "latin1"}) {
        const ValueMap shown = DcmdumpValues(kDir / (std::string(name) + ".dcm"));
        const ValueMap source = DumpTextValues(kDir / (std::string(name) + ".dump"));
        for (uint32_t tag : {0x00081030u, 0x00100010u, 0x00104000u}) {
            if (source.count(tag)) {
                EXPECT_EQ(shown.at(tag), source.at(tag)) << name << " " << tag;
            }
        }
    }
}
