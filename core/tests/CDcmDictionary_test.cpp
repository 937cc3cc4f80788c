/*
 * Checks the DICOM dictionary from loading to lookup: which text lines are accepted, how tags and
 * UIDs are matched, and what survives a failed load. Most tests write a small dictionary into a
 * temporary folder, open it, and compare result codes and output strings. Open replaces the
 * entries as a whole or leaves them alone, and the reload test reads from several threads to prove
 * it. The callback tests use the process-wide instance and so create and destroy it themselves.
 * Database failures are observed through a replaceable message box handler, which each test puts
 * back.
 */
#include "core/CDcmDictionary.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/CEventLog.h"
#include "core/DcmDictText.h"
#include "core/DcmMessageBox.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

// A small dictionary with the cases the loader has to tell apart.
const char* const kDictionary =
    "; a comment before the sections\n"
    "\"1.9.9\",\"Before the UID section\",\"Type\",\"Part\"\n"
    "[reguid]\n"
    "\"1.2.840.10008.1.1\",\"Verification SOP Class\",\"SOP Class\",\"PS3.4\"\n"
    "\"1.2.3.4\",\"Three fields\",\"Type\"\n"
    "\"1.2.5\",\"First\",\"A\",\"P1\"\n"
    "; a comment between lines\n"
    "\r\n"
    "   \"1.2.5\",\"Second\",\"B\",\"P2\"   \r\n"
    "[REGDCMELEM]\n"
    "\"0010\",\"0010\",\"Patient's Name\",\"PN\",\"1\",\"1,0\"\n"
    "\"0008\",\"0000\",\"Explicit Group Length\",\"UL\",\"1\",\"1,0\"\n"
    "\"60xx\",\"3000\",\"Overlay Data\",\"OX\",\"1\",\"1,48\"\n"
    "\"7fe0\",\"0010\",\"Pixel Data\",\"OX\",\"1\",\"1,0\"\n"
    "\"0018\",\"0015\",\"Five Fields\",\"CS\",\"1\"\n"
    "\"0020\",\"0010\",\"No Comma In Status\",\"SH\",\"1\",\"1\"\n"
    "\"0028\",\"0010\",\"Rows\",\"US\",\"1\",\"1,0\"\n"
    "\"0028\",\"0010\",\"Rows Again\",\"XS\",\"1\",\"0,0\"\n"
    "\"0008\",\"0100\",\"Code, with a comma\",\"SH\",\"1\",\"1,0\"\n";

struct Entry {
    std::string name, vr, vm, status;
};

// The fields start as "stale" so that a miss must actively clear them. An output left alone would
// differ from the empty strings that a miss is expected to give.
Entry LookupOf(const CDcmDictionary& dict, uint16_t group, uint16_t element, int& result) {
    Entry e{"stale", "stale", "stale", "stale"};
    result = dict.Lookup(group, element, e.name, e.vr, e.vm, e.status);
    return e;
}

// googletest builds a new fixture for each test, so a test may reload or reconfigure dict_ without
// affecting the others. dir_ is declared first and is therefore destroyed last, after the
// dictionary that was loaded from it.
class DictionaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ / "dict.txt";
        testsupport::WriteFile(path_, kDictionary);
        // A fatal failure in SetUp keeps the test body from running against an empty dictionary.
        ASSERT_EQ(dict_.Open(path_.string()), 1);
    }

    testsupport::TempDir dir_;
    fs::path path_;
    CDcmDictionary dict_;
};

TEST_F(DictionaryTest, LookupByTagFollowsTheFileRules) {
    struct Case {
        uint16_t group, element;
        int result;
        Entry expected;
    };
    // The last field of a line holds the status and a mask: "1,48" gives status "1" and mask 48,
    // which is 0x30. The group length rule makes up its entry from the group number, with an empty
    // status.
    const Case cases[] = {
        {0x0010, 0x0010, 0, {"Patient's Name", "PN", "1", "1"}},
        {0x0008, 0x0100, 0, {"Code, with a comma", "SH", "1", "1"}},
        // A later line with the same tag replaces the earlier one.
        {0x0028, 0x0010, 0, {"Rows Again", "XS", "1", "0"}},
        // Five fields, and a status without the mask: both dropped.
        {0x0018, 0x0015, 1, {}},
        {0x0020, 0x0010, 1, {}},
        // Group length rule, and an explicit entry winning over it.
        {0x0018, 0x0000, 0, {"Group 0018 Length", "UL", "1", ""}},
        {0x0008, 0x0000, 0, {"Explicit Group Length", "UL", "1", "1"}},
        // Wildcard 60xx (mask 0x30) for even groups only.
        {0x6002, 0x3000, 0, {"Overlay Data", "OX", "1", "1"}},
        {0x60FE, 0x3000, 0, {"Overlay Data", "OX", "1", "1"}},
        {0x6003, 0x3000, 1, {}},
        {0x6002, 0x3001, 1, {}},
        // Tags are formatted with upper-case digits: a lower-case exact key is never found.
        {0x7FE0, 0x0010, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.group << "," << c.element);
        // -2 is not among the expected results, so a result that was never assigned would show.
        int result = -2;
        Entry e = LookupOf(dict_, c.group, c.element, result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(e.name, c.expected.name);
        EXPECT_EQ(e.vr, c.expected.vr);
        EXPECT_EQ(e.vm, c.expected.vm);
        EXPECT_EQ(e.status, c.expected.status);
    }
}

TEST_F(DictionaryTest, GroupLengthRuleCanBeSwitchedOff) {
    // The rule is on by default, as the lookups of the test above rely on it, and it is switched
    // per dictionary object.
    dict_.SetGroupLengthRule(false);
    int result = -2;
    Entry e = LookupOf(dict_, 0x0018, 0x0000, result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(e.name, "");
    e = LookupOf(dict_, 0x0008, 0x0000, result);  // a listed group length is still found
    EXPECT_EQ(result, 0);
    EXPECT_EQ(e.name, "Explicit Group Length");
}

TEST_F(DictionaryTest, LookupByTextAndTagText) {
    std::string name = "untouched", vr = "untouched", vm = "untouched", status = "untouched";
    // Tag text must have exactly eight characters. With 7 or 9 the call returns -1 and leaves the
    // outputs alone, whereas a well-formed tag that is not found returns 1 and clears them.
    EXPECT_EQ(dict_.LookupByTagText("0010001", name, vr, vm, status), -1);
    EXPECT_EQ(dict_.LookupByTagText("001000100", name, vr, vm, status), -1);
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(vr, "untouched");

    EXPECT_EQ(dict_.LookupByTagText("00100010", name, vr, vm, status), 0);
    EXPECT_EQ(name, "Patient's Name");
    // The text splits into group 6010 and element 3000, and the wildcard entry 60xx applies here
    // as it does to numeric tags.
    EXPECT_EQ(dict_.LookupByTagText("60103000", name, vr, vm, status), 0);
    EXPECT_EQ(name, "Overlay Data");
    // The key as loaded finds the lower-case entry.
    EXPECT_EQ(dict_.LookupByText("7fe0", "0010", name, vr, vm, status), 0);
    EXPECT_EQ(name, "Pixel Data");
    // Longer texts are cut to their last four characters.
    EXPECT_EQ(dict_.LookupByText("FFFF0010", "120010", name, vr, vm, status), 0);
    EXPECT_EQ(name, "Patient's Name");
    EXPECT_EQ(dict_.LookupByTagText("00990099", name, vr, vm, status), 1);
    EXPECT_EQ(name, "");
    EXPECT_EQ(vr, "");
}

TEST_F(DictionaryTest, UidLookupAndKnownGroups) {
    std::string name, type, part;
    EXPECT_EQ(dict_.LookupUID("1.2.840.10008.1.1", name, type, part), 0);
    EXPECT_EQ(name, "Verification SOP Class");
    EXPECT_EQ(type, "SOP Class");
    EXPECT_EQ(part, "PS3.4");
    EXPECT_EQ(dict_.LookupUID("1.2.5", name, type, part), 0);  // the later line wins
    EXPECT_EQ(name, "Second");
    EXPECT_EQ(part, "P2");
    EXPECT_EQ(dict_.LookupUID("1.2.3.4", name, type, part), 1);  // three fields
    EXPECT_EQ(name, "");
    EXPECT_EQ(dict_.LookupUID("1.9.9", name, type, part), 1);  // before [RegUID]
    // The short form returns just the name, and an empty string when the UID is not found. The
    // trailing space is not trimmed, so this UID does not match.
    EXPECT_EQ(dict_.LookupUID("1.2.840.10008.1.1 "), "");       // exact match only
    EXPECT_EQ(dict_.LookupUID("1.2.840.10008.1.1"), "Verification SOP Class");

    // The group test is looser than the element lookup: odd 0x60FF counts as known through 60xx,
    // although a lookup in an odd group such as 0x6003 finds nothing.
    const std::pair<uint16_t, bool> groups[] = {
        {0x0010, true}, {0x0028, true},  {0x6000, true},  {0x6010, true}, {0x60FF, true},
        {0x6100, false}, {0x0009, false},
        {0x7FE0, false},  // listed as "7fe0": compared with case
        {0x0018, false}, {0x0020, false},  // only dropped lines had these groups
    };
    for (auto [group, known] : groups) {
        EXPECT_EQ(dict_.IsGroupKnown(group), known) << std::hex << group;
    }
}

TEST(DictionarySections, MissingSectionsLoadNothingOrOnlyUids) {
    testsupport::TempDir dir;
    CDcmDictionary dict;
    std::string name, vr, vm, status;

    testsupport::WriteFile(dir / "nouid.txt",
                           "[RegDcmElem]\n\"0010\",\"0010\",\"Patient's Name\",\"PN\",\"1\",\"1,0\"\n");
    // Open reports success although nothing was loaded: element lines count only after a [RegUID]
    // section has been seen.
    EXPECT_EQ(dict.Open((dir / "nouid.txt").string()), 1);
    EXPECT_EQ(dict.Lookup(0x0010, 0x0010, name, vr, vm, status), 1);
    EXPECT_FALSE(dict.IsGroupKnown(0x0010));

    testsupport::WriteFile(dir / "noelem.txt",
                           "[RegUID]\n\"1.2.3\",\"N\",\"T\",\"P\"\n"
                           "\"0010\",\"0010\",\"Patient's Name\",\"PN\",\"1\",\"1,0\"\n");
    // Without an element section the second line still belongs to the UIDs, so it must not become
    // an element. The UID before it is loaded.
    EXPECT_EQ(dict.Open((dir / "noelem.txt").string()), 1);
    EXPECT_EQ(dict.LookupUID("1.2.3"), "N");
    EXPECT_EQ(dict.Lookup(0x0010, 0x0010, name, vr, vm, status), 1);
}


TEST(DictionaryLines, OverlongLinesAreSkippedAndTheLastNeedsNoLineFeed) {
    testsupport::TempDir dir;
    CDcmDictionary dict;
    std::string name, vr, vm, status;
    // A line of exactly the limit is read, one byte more is skipped whole; the line after it and
    // a last line without a line feed are read.
    auto line = [](const char* element, const char* text, size_t length) {
        std::string l = std::string("\"0011\",\"") + element + "\",\"" + text;
        // 16 is the length of the tail added below, from the closing quote of the name to the last
        // quote. The text before it must leave room for that tail, or the unsigned subtraction
        // wraps.
        l.append(length - l.size() - 16, 'x');
        return l + "\",\"LO\",\"1\",\"1,0\"";
    };
    const std::string atLimit = line("0001", "At", kDcmDictMaxLineBytes);
    const std::string over = line("0002", "Over", kDcmDictMaxLineBytes + 1);
    ASSERT_EQ(atLimit.size(), kDcmDictMaxLineBytes);
    ASSERT_EQ(over.size(), kDcmDictMaxLineBytes + 1);
    testsupport::WriteFile(dir / "long.txt", "[RegUID]\n[RegDcmElem]\n" + atLimit + "\n" + over +
                                                 "\n\"0011\",\"0003\",\"After\",\"SH\",\"1\",\"1,0\"\n"
                                                 "\"0011\",\"0004\",\"Last\",\"CS\",\"2\",\"0,0\"");
    ASSERT_EQ(dict.Open((dir / "long.txt").string()), 1);
    EXPECT_EQ(dict.Lookup(0x0011, 0x0001, name, vr, vm, status), 0);
    // The padding starts right after "At", so "Atx" shows that the long line itself was read.
    EXPECT_EQ(name.substr(0, 3), "Atx");
    EXPECT_EQ(dict.Lookup(0x0011, 0x0002, name, vr, vm, status), 1);
    EXPECT_EQ(dict.Lookup(0x0011, 0x0003, name, vr, vm, status), 0);
    EXPECT_EQ(name, "After");
    ASSERT_EQ(dict.Lookup(0x0011, 0x0004, name, vr, vm, status), 0);
    // Joining the four outputs checks them at once: "Last", "CS", "2" and the status "0" without
    // its mask.
    EXPECT_EQ(name + vr + vm + status, "LastCS20");
}
TEST(DictionaryVRTable, FilledByTheFirstSuccessfulOpen) {
    testsupport::TempDir dir;
    CDcmDictionary dict;
    DcmVRInfo info;
    EXPECT_EQ(dict.GetVRInfo("DA", info), 0);
    EXPECT_EQ(dict.Open((dir / "missing.txt").string()), 0);
    EXPECT_EQ(dict.GetVRInfo("DA", info), 0);
    // No dict.xyz exists. An extension that is not handled counts as success with nothing to load,
    // and that is enough to fill the table, while the missing .txt above was not.
    EXPECT_EQ(dict.Open((dir / "dict.xyz").string()), 1);

    struct Row {
        const char* vr;
        uint32_t maxLength, secondLength;
        int32_t fixed;
    };
    const Row rows[] = {
        {"DA", 8, kDcmVRNoLength, 1},  // second length checked below
        {"AS", 4, kDcmVRNoLength, 1},
        {"LT", 10240, kDcmVRNoLength, 0},
        {"OB", kDcmVRNoLength, kDcmVRNoLength, 0},
        {"OF", 0xFFFFFFFCu, kDcmVRNoLength, 0},
        {"UT", 0xFFFFFFFEu, kDcmVRNoLength, 0},
        {"US", 2, kDcmVRNoLength, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.vr);
        DcmVRInfo row;
        ASSERT_EQ(dict.GetVRInfo(r.vr, row), 1);
        EXPECT_EQ(row.name, r.vr);
        EXPECT_EQ(row.maxLength, r.maxLength);
        // DA is the one row here with a second length. It is checked by itself below, where it
        // must be 10.
        if (std::string(r.vr) != "DA") {
            EXPECT_EQ(row.secondLength, r.secondLength);
        }
        EXPECT_EQ(row.fixedLength, r.fixed);
        EXPECT_TRUE(row.text1.empty() && row.text2.empty() && row.text3.empty());
    }
    ASSERT_EQ(dict.GetVRInfo("DA", info), 1);
    EXPECT_EQ(info.secondLength, 10u);

    DcmVRInfo untouched;
    untouched.name = "keep";
    // Names are matched with case, so "da" is as unknown as "XX". A miss returns 0 and must not
    // touch the caller's record.
    EXPECT_EQ(dict.GetVRInfo("XX", untouched), 0);
    EXPECT_EQ(dict.GetVRInfo("da", untouched), 0);
    EXPECT_EQ(untouched.name, "keep");

    // Every name of the pick list has a row, and the list is in alphabetical order.
    for (size_t i = 0; i < DcmVRNames.size(); ++i) {
        EXPECT_EQ(dict.GetVRInfo(std::string(DcmVRNames[i]), info), 1) << DcmVRNames[i];
        if (i > 0) {
            // The strict comparison also rules out duplicate names.
            EXPECT_LT(DcmVRNames[i - 1], DcmVRNames[i]);
        }
    }
    // A default record already says fixed length, so rows of variable length such as LT need an
    // explicit 0.
    const DcmVRInfo fresh;
    EXPECT_EQ(fresh.maxLength, kDcmVRNoLength);
    EXPECT_EQ(fresh.secondLength, kDcmVRNoLength);
    EXPECT_EQ(fresh.fixedLength, 1);
}

TEST_F(DictionaryTest, OpenKeepsTheLoadedDictionaryUnlessANewOneLoads) {
    std::string name, vr, vm, status;
    const std::string loadedPath = dict_.GetPath();
    EXPECT_EQ(dict_.GetMode(), CDcmDictionary::ModeText);

    // Empty path: nothing loaded, mode 0, entries and path kept.
    EXPECT_EQ(dict_.Open(""), 1);
    EXPECT_EQ(dict_.GetMode(), CDcmDictionary::ModeNone);
    EXPECT_EQ(dict_.GetPath(), loadedPath);
    EXPECT_EQ(dict_.Lookup(0x0010, 0x0010, name, vr, vm, status), 0);

    // Another extension: nothing loaded, entries kept.
    EXPECT_EQ(dict_.Open((dir_ / "dict.xyz").string()), 1);
    EXPECT_EQ(dict_.GetMode(), CDcmDictionary::ModeNone);
    EXPECT_EQ(dict_.Lookup(0x0010, 0x0010, name, vr, vm, status), 0);

    // A file that cannot be read: 0, and the dictionary loaded before stays whole.
    EXPECT_EQ(dict_.Open((dir_ / "missing.txt").string()), 0);
    EXPECT_EQ(dict_.Lookup(0x0010, 0x0010, name, vr, vm, status), 0);
    EXPECT_EQ(dict_.LookupUID("1.2.5"), "Second");
    EXPECT_EQ(dict_.GetMode(), CDcmDictionary::ModeNone);

    // The extension is compared without case.
    testsupport::WriteFile(dir_ / "Other.TXT",
                           "[RegUID]\n[RegDcmElem]\n\"0010\",\"0020\",\"Patient ID\",\"LO\",\"1\",\"1,0\"\n");
    EXPECT_EQ(dict_.Open((dir_ / "Other.TXT").string()), 1);
    EXPECT_EQ(dict_.GetMode(), CDcmDictionary::ModeText);
    EXPECT_EQ(dict_.Lookup(0x0010, 0x0020, name, vr, vm, status), 0);
    EXPECT_EQ(dict_.Lookup(0x0010, 0x0010, name, vr, vm, status), 1);  // replaced whole
}

TEST_F(DictionaryTest, PathWithoutFolderIsTakenFromTheCurrentFolder) {
    // The current folder belongs to the whole process. Results are therefore collected first and
    // checked after it is restored, so that no failed check can leave the process in the temporary
    // folder.
    const fs::path before = fs::current_path();
    fs::create_directory(dir_ / "cwd");
    testsupport::WriteFile(dir_ / "cwd" / "Local.Txt",
                           "[RegUID]\n[RegDcmElem]\n\"0010\",\"0030\",\"Birth Date\",\"DA\",\"1\",\"1,0\"\n");
    fs::current_path(dir_ / "cwd");
    CDcmDictionary dict;
    const int plain = dict.Open("Local.Txt");
    // Copied before the next Open, which may store another path.
    const std::string plainPath = dict.GetPath();
    // A path with a backslash must find the file in the current folder as well.
    const int backslash = dict.Open(".\\Local.Txt");
    fs::current_path(before);

    EXPECT_EQ(plain, 1);
    EXPECT_EQ(fs::path(plainPath), dir_.path() / "cwd" / "Local.Txt");
    EXPECT_EQ(backslash, 1);
    std::string name, vr, vm, status;
    EXPECT_EQ(dict.Lookup(0x0010, 0x0030, name, vr, vm, status), 0);
    EXPECT_EQ(name, "Birth Date");
}

TEST_F(DictionaryTest, ListTextElementsFormatsEveryElementLine) {
    std::vector<std::string> lines{"kept"};
    // The listing appends to the caller's vector and keeps the file's order. Both lines of tag
    // 0028,0010 appear, although a lookup knows only the later one, and the five-field line is
    // left out.
    ASSERT_EQ(dict_.ListTextElements(lines), 1);
    const std::vector<std::string> expected{
        "kept",
        "00100010  PN  Patient's Name",
        "00080000  UL  Explicit Group Length",
        "60xx3000  OX  Overlay Data",
        "7fe00010  OX  Pixel Data",
        "00200010  SH  No Comma In Status",  // the listing does not look at the status field
        "00280010  US  Rows",
        "00280010  XS  Rows Again",
        "00080100  SH  Code, with a comma",
    };
    EXPECT_EQ(lines, expected);

    // No "[RegUID]" is needed; no "[RegDcmElem]" lists nothing; a missing file gives 0.
    CDcmDictionary other;
    testsupport::WriteFile(dir_ / "only.txt", "[RegDcmElem]\n  \"0010\",\"0020\",\"Patient ID\",\"LO\",\"1\",\"1,0\"  \n");
    ASSERT_EQ(other.Open((dir_ / "only.txt").string()), 1);
    lines.clear();
    // Opening this file loads no elements, as it has no [RegUID]. The line is listed all the same,
    // with its surrounding blanks removed.
    EXPECT_EQ(other.ListTextElements(lines), 1);
    EXPECT_EQ(lines, std::vector<std::string>{"00100020  LO  Patient ID"});
    testsupport::WriteFile(dir_ / "only.txt", "[RegUID]\n\"1.2\",\"a\",\"b\",\"c\",\"d\",\"e\"\n");
    lines.clear();
    // The file was rewritten without another Open, and the listing follows the new content: it
    // reads the file at the stored path on each call, not the loaded entries.
    EXPECT_EQ(other.ListTextElements(lines), 1);
    EXPECT_TRUE(lines.empty());
    fs::remove(dir_ / "only.txt");
    EXPECT_EQ(other.ListTextElements(lines), 0);
    // A dictionary that was never opened has no path to read from.
    EXPECT_EQ(CDcmDictionary().ListTextElements(lines), 0);
}

TEST(DictionarySplitString, PiecesBetweenSeparators) {
    struct Case {
        const char* text;
        const char* separator;
        std::vector<std::string> pieces;
    };
    // n separators give n + 1 pieces, empty ones included: "x--y--" has two and gives "x", "y" and
    // "". Empty text gives one empty piece.
    const Case cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"abc", ",", {"abc"}},
        {"", ",", {""}},
        {"a,,b,", ",", {"a", "", "b", ""}},
        {"1\\2\\3", "\\", {"1", "2", "3"}},
        {"x--y--", "--", {"x", "y", ""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> out{"old"};
        EXPECT_EQ(CDcmDictionary::SplitString(c.text, out, c.separator), 1);
        EXPECT_EQ(out, c.pieces) << c.text;
    }
    std::vector<std::string> out{"old"};
    // An empty separator is refused, and the vector keeps its old content, whereas a successful
    // split replaces it.
    EXPECT_EQ(CDcmDictionary::SplitString("a,b", out, ""), 0);
    EXPECT_EQ(out, std::vector<std::string>{"old"});
}

// The VR callback works on the process's dictionary.
TEST(DictionaryCallback, WritesVRCodeAndBoundedName) {
    // An earlier test may have left an instance behind, and the first check needs the state
    // without one.
    CDcmDictionary::DestroyInstance();
    uint16_t vr = 0xFFFF;
    EXPECT_EQ(DcmDictGetVRAndName(0x0010, 0x0010, &vr, nullptr, 0), 1);  // no dictionary yet
    EXPECT_EQ(vr, 0);

    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "dict.txt", kDictionary);
    CDcmDictionary::CreateInstance();
    ASSERT_NE(CDcmDictionary::GetInstance(), nullptr);
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((dir / "dict.txt").string()), 1);

    std::array<char, 64> name{};
    EXPECT_EQ(DcmDictGetVRAndName(0x0010, 0x0010, &vr, name.data(), name.size()), 0);
    // The code packs the two letters with the first in the high byte: P is 0x50 and N is 0x4E,
    // giving 0x504E. In the same way UL is 0x554C and OX is 0x4F58.
    EXPECT_EQ(vr, 0x504E);
    EXPECT_STREQ(name.data(), "Patient's Name");

    EXPECT_EQ(DcmDictGetVRAndName(0x0018, 0x0000, &vr, name.data(), name.size()), 0);
    EXPECT_EQ(vr, 0x554C);
    EXPECT_STREQ(name.data(), "Group 0018 Length");

    // Not found: VR 0 and the buffer as it was.
    name.fill('Z');
    EXPECT_EQ(DcmDictGetVRAndName(0x0009, 0x0010, &vr, name.data(), name.size()), 1);
    EXPECT_EQ(vr, 0);
    EXPECT_EQ(name[0], 'Z');
    EXPECT_EQ(name[63], 'Z');

    // A short buffer gets the name cut and terminated, and nothing beyond its capacity.
    std::array<char, 16> small{};
    small.fill('#');
    // Capacity 8 leaves room for seven letters and the terminator, so "Patient's Name" becomes
    // "Patient". The mark at index 8 shows that writing stopped there.
    EXPECT_EQ(DcmDictGetVRAndName(0x0010, 0x0010, &vr, small.data(), 8), 0);
    EXPECT_STREQ(small.data(), "Patient");
    EXPECT_EQ(small[8], '#');
    EXPECT_EQ(DcmDictGetVRAndName(0x0010, 0x0010, &vr, small.data(), 0), 0);
    EXPECT_EQ(small[8], '#');
    // A null name is accepted even with a nonzero capacity, and the VR is still delivered.
    EXPECT_EQ(DcmDictGetVRAndName(0x6002, 0x3000, &vr, nullptr, 64), 0);
    EXPECT_EQ(vr, 0x4F58);

    CDcmDictionary::CreateInstance();  // a second call keeps the loaded dictionary
    EXPECT_EQ(CDcmDictionary::GetInstance()->GetMode(), CDcmDictionary::ModeText);
    CDcmDictionary::DestroyInstance();
    EXPECT_EQ(CDcmDictionary::GetInstance(), nullptr);
}

// The VR callback asked without a name answers from what it was told before: a reload, another
// dictionary or the group length rule switched tells it anew.
TEST(DictionaryCallback, VRAnswersFollowReloadsAndTheGroupLengthRule) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "a.txt", "[RegUID]\n[RegDcmElem]\n\"0010\",\"0010\",\"Name\",\"PN\",\"1\",\"1,0\"\n");
    testsupport::WriteFile(dir / "b.txt", "[RegUID]\n[RegDcmElem]\n\"0010\",\"0010\",\"Name\",\"LO\",\"1\",\"1,0\"\n"
                                          "\"0010\",\"0020\",\"ID\",\"SH\",\"1\",\"1,0\"\n");
    CDcmDictionary::DestroyInstance();
    CDcmDictionary::CreateInstance();
    CDcmDictionary* dict = CDcmDictionary::GetInstance();
    ASSERT_EQ(dict->Open((dir / "a.txt").string()), 1);
    uint16_t vr = 0;
    // The steps build on each other and must stay in this order. The element 0010,0020 is missing
    // from a.txt, so its remembered miss has to turn into a hit once b.txt is loaded, and back
    // again at the end.
    const struct {
        const char* file;  // loaded before the lookups ("" none)
        bool groupLengthRule;
        int nameStatus, nameVR, idStatus, idVR, lengthStatus;
    } steps[] = {
        {"", true, 0, 0x504E, 1, 0, 0},
        {"", true, 0, 0x504E, 1, 0, 0},  // asked again
        {"b.txt", true, 0, 0x4C4F, 0, 0x5348, 0},
        {"", false, 0, 0x4C4F, 0, 0x5348, 1},
        {"a.txt", true, 0, 0x504E, 1, 0, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.file) + (step.groupLengthRule ? " rule on" : " rule off"));
        // Steps without a file leave the dictionary loaded, so the fourth step changes nothing but
        // the rule. Its group length then has to be missing although it was found before.
        if (*step.file != '\0') {
            ASSERT_EQ(dict->Open((dir / step.file).string()), 1);
        }
        dict->SetGroupLengthRule(step.groupLengthRule);
        EXPECT_EQ(DcmDictGetVRAndName(0x0010, 0x0010, &vr, nullptr, 0), step.nameStatus);
        EXPECT_EQ(vr, step.nameVR);
        EXPECT_EQ(DcmDictGetVRAndName(0x0010, 0x0020, &vr, nullptr, 0), step.idStatus);
        EXPECT_EQ(vr, step.idVR);
        EXPECT_EQ(DcmDictGetVRAndName(0x0010, 0x0000, &vr, nullptr, 0), step.lengthStatus);
    }
    CDcmDictionary::DestroyInstance();
}

// Lookups on other threads while the dictionary is reloaded see one whole dictionary or the other.
TEST(DictionaryReload, LookupsDuringReloadSeeWholeDictionaries) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "a.txt",
                           "[RegUID]\n\"1.2.3\",\"Name A\",\"T\",\"P\"\n[RegDcmElem]\n"
                           "\"0010\",\"0010\",\"Name A\",\"PN\",\"1\",\"1,0\"\n"
                           "\"60xx\",\"3000\",\"Overlay A\",\"OB\",\"1\",\"1,48\"\n");
    testsupport::WriteFile(dir / "b.txt",
                           "[RegUID]\n\"1.2.3\",\"Name B\",\"T\",\"P\"\n[RegDcmElem]\n"
                           "\"0010\",\"0010\",\"Name B\",\"LO\",\"1-n\",\"0,0\"\n"
                           "\"60xx\",\"3000\",\"Overlay B\",\"OW\",\"1\",\"1,48\"\n");
    CDcmDictionary dict;
    ASSERT_EQ(dict.Open((dir / "a.txt").string()), 1);

    std::atomic<bool> stop{false};
    // Readers only count. The total is compared on the main thread once they have all finished.
    std::atomic<int> mixed{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            std::string name, vr, vm, status;
            while (!stop.load()) {
                // Name, VR and multiplicity differ between the two files, so a result made up of
                // both, such as "Name A" with "LO", matches neither pair and is counted.
                if (dict.Lookup(0x0010, 0x0010, name, vr, vm, status) != 0 ||
                    !((name == "Name A" && vr == "PN" && vm == "1") ||
                      (name == "Name B" && vr == "LO" && vm == "1-n"))) {
                    ++mixed;
                }
                if (dict.Lookup(0x6002, 0x3000, name, vr, vm, status) != 0) ++mixed;
                if (dict.LookupUID("1.2.3").empty() || !dict.IsGroupKnown(0x6004)) ++mixed;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        // The loop starts with b.txt because a.txt is already loaded, so every pass really swaps
        // the content.
        ASSERT_EQ(dict.Open((dir / (i % 2 ? "a.txt" : "b.txt")).string()), 1);
        // A failed load between the swaps must not empty the dictionary for the readers, not even
        // for a moment.
        ASSERT_EQ(dict.Open((dir / "missing.txt").string()), 0);
    }
    // The readers loop until they see this flag, so joining them first would wait forever.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(mixed.load(), 0);
}

std::vector<std::string> g_boxes;
// The handler is a plain function and cannot capture a test's variables, hence the global list. It
// returns at once with OK and checks that the box carries the error icon.
int32_t CaptureBox(const std::string&, const std::string& text, uint32_t type) {
    g_boxes.push_back(text);
    EXPECT_EQ(type & DcmMbIconMask, static_cast<uint32_t>(DcmMbIconError));
    return DcmIdOk;
}

TEST_F(DictionaryTest, DatabaseFailuresKeepTheLoadedDictionary) {
    g_boxes.clear();
    DcmMessageBoxHandler before = DcmSetMessageBoxHandler(&CaptureBox);
    // A real Access file that lacks the dictionary tables.
    const fs::path noTables = dir_ / "NoTables.MDB";
    // The test opens a copy, which leaves the source data alone. The upper-case extension shows
    // that database files are recognised without case too.
    fs::copy_file(testsupport::SourceDir() / "core" / "tests" / "data" / "DateTestDatabase.mdb", noTables);
    testsupport::WriteFile(dir_ / "text.mdb", "[RegUID]\n");

    const int withoutTables = dict_.Open(noTables.string());
    const int missing = dict_.Open((dir_ / "missing.mdb").string());
    const int notDatabase = dict_.Open((dir_ / "text.mdb").string());
    // Restored before the first check, since a failed ASSERT returns from the test and would leave
    // the capturing handler in place.
    DcmSetMessageBoxHandler(before);

    EXPECT_EQ(withoutTables, 0);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(notDatabase, 0);
    ASSERT_EQ(g_boxes.size(), 3u);
    // rfind with position 0 tests for a prefix. The headline with its line feed has 26 characters,
    // so the search from 26 below demands that the detail text names the table as well.
    EXPECT_EQ(g_boxes[0].rfind("Query table RegUID error.\n", 0), 0u) << g_boxes[0];
    EXPECT_NE(g_boxes[0].find("RegUID", 26), std::string::npos) << g_boxes[0];
    EXPECT_EQ(g_boxes[1].rfind("Connect to Database error.\n", 0), 0u) << g_boxes[1];
    // The headline has 27 characters, so a longer text proves that a reason follows it.
    EXPECT_GT(g_boxes[1].size(), 27u);
    EXPECT_EQ(g_boxes[2].rfind("Connect to Database error.\n", 0), 0u) << g_boxes[2];

    std::string name, vr, vm, status;
    EXPECT_EQ(dict_.Lookup(0x0010, 0x0010, name, vr, vm, status), 0);
    EXPECT_EQ(dict_.LookupUID("1.2.5"), "Second");
    // Unlike an empty path or an unhandled extension, a failed database load also keeps the mode
    // and the path.
    EXPECT_EQ(dict_.GetMode(), CDcmDictionary::ModeText);
    EXPECT_EQ(dict_.GetPath(), path_.string());
}

// Without a box handler the default box writes the error to the event log; the error must
// be there once, not once from the box and once from the dictionary.
TEST_F(DictionaryTest, DatabaseErrorIsLoggedOnceThroughTheDefaultBox) {
    CEventLog::CreateInstance();
    const fs::path logPath = dir_ / "events.log";
    CEventLog::GetInstance()->Configure(logPath.string(), "", 0xFF, 0);
    DcmMessageBoxHandler before = DcmSetMessageBoxHandler(nullptr);
    const int opened = dict_.Open((dir_ / "missing.mdb").string());
    DcmSetMessageBoxHandler(before);
    // The log object is gone before the file is read, so it adds nothing more to the file.
    CEventLog::DestroyInstance();

    EXPECT_EQ(opened, 0);
    const std::string log = testsupport::ReadFile(logPath);
    const size_t first = log.find("Connect to Database error.");
    ASSERT_NE(first, std::string::npos) << log;
    // Searching from one past the first hit finds a second one if there is any. The ASSERT above
    // matters here, because npos + 1 would wrap to 0 and search the whole text.
    EXPECT_EQ(log.find("Connect to Database error.", first + 1), std::string::npos) << log;
}

}  // namespace
