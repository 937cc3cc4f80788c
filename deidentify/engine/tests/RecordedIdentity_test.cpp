// The recorded identities: every form a recorded value takes (character sets, case,
// compatibility forms, name components and groups) and the words and tokens it is found as.
#include "deidentify/engine/identity/RecordedIdentity.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Form {
    const char* what;
    std::string charset;
    std::string bytes;   // the original as its data set holds it
    IdentityKind kind;
    std::string query;   // UTF-8 text elsewhere that is the same identity
};

// The Greek, Cyrillic, Chinese and Turkish names below, in UTF-8.
const std::string kPapadopoulosLower =
    "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82";  // Παπαδόπουλος
const std::string kIvanUpper = "\xD0\x98\xD0\x92\xD0\x90\xD0\x9D";                                  // ИВАН
const std::string kYamadaHan = "\xE5\xB1\xB1\xE7\x94\xB0";                                          // 山田
const std::string kTaroHan = "\xE5\xA4\xAA\xE9\x83\x8E";                                            // 太郎
const std::string kMuellerUtf8 = "M\xC3\xBCller";                                                   // Müller
const std::string kYilmazUpper = "YILMAZO\xC4\x9ELU";                                                // YILMAZOĞLU
const std::string kYilmazLower = "Y\xC4\xB1lmazo\xC4\x9Flu";                                          // Yılmazoğlu
const std::string kYamadaHalfWidth = "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E";          // ﾔﾏﾀﾞ
const std::string kTaroHalfWidth = "\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3";                          // ﾀﾛｳ
const std::string kYamadaFullWidth = "\xE3\x83\xA4\xE3\x83\x9E\xE3\x83\x80";                        // ヤマダ
const std::string kTaroFullWidth = "\xE3\x82\xBF\xE3\x83\xAD\xE3\x82\xA6";                          // タロウ

TEST(RecordedIdentity, EveryFormOfARecordedValueIsTheSameIdentity) {
    const Form forms[] = {
        // ISO 2022 code extensions of single-byte sets and of GB2312.
        {"ESC - F (Greek), upper case and final sigma", "ISO 2022 IR 6\\ISO 2022 IR 126",
         "\x1B-F\xD0\xC1\xD0\xC1\xC4\xBC\xD0\xCF\xD5\xCB\xCF\xD3", IdentityKind::PersonName, kPapadopoulosLower},
        {"ESC - L (Cyrillic)", "ISO 2022 IR 6\\ISO 2022 IR 144", "\x1B-L\xB8\xD2\xD0\xDD", IdentityKind::PersonName,
         kIvanUpper},
        {"ESC - A (Latin-1)", "ISO 2022 IR 6\\ISO 2022 IR 100", "\x1B-AM\xFCller^Hans", IdentityKind::PersonName,
         "M\xC3\x9CLLER^HANS"},
        {"first value's set in force after a component", "ISO 2022 IR 100\\ISO 2022 IR 126",
         "\x1B-F\xC1\xC2^\xFC\xE9", IdentityKind::PersonName, "\xCE\xB1\xCE\xB2^\xC3\x9C\xC3\x89"},
        {"ESC $ ) A (GB2312)", "\\ISO 2022 IR 58", "Yamada^Taro=\x1B$)A\xC9\xBD\xCC\xEF^\x1B$)A\xCC\xAB\xC0\xC9",
         IdentityKind::PersonName, "YAMADA^TARO=" + kYamadaHan + "^" + kTaroHan},
        // Valid UTF-8 read as UTF-8 whatever the declaration says.
        {"UTF-8 under no set", "", kMuellerUtf8 + "^Hans", IdentityKind::PersonName, "m\xC3\xBCller^hans"},
        {"UTF-8 under ISO_IR 100", "ISO_IR 100", kMuellerUtf8, IdentityKind::Text, "M\xC3\x9CLLER"},
        {"UTF-8 under the term UTF-8", "UTF-8", kMuellerUtf8, IdentityKind::Text, kMuellerUtf8},
        {"UTF-8 under an unknown term", "ISO_IR 999", kMuellerUtf8, IdentityKind::Text, kMuellerUtf8},
        {"Latin-1 as declared", "ISO_IR 100", "M\xDCLLER", IdentityKind::Text, kMuellerUtf8},
        // Case and compatibility forms.
        {"Turkish dotless i", "ISO_IR 192", kYilmazUpper, IdentityKind::PersonName, kYilmazLower},
        {"Turkish dotted capital I", "ISO_IR 192", "\xC4\xB0STANBUL", IdentityKind::Text, "istanbul"},
        {"half-width and full-width kana", "ISO_IR 192", kYamadaHalfWidth + "^" + kTaroHalfWidth,
         IdentityKind::PersonName, kYamadaFullWidth + "^" + kTaroFullWidth},
        // Components: empty ones at the end do not count, blanks around them neither.
        {"trailing empty components", "", "Doe^Rhea^^^", IdentityKind::PersonName, "Doe^Rhea"},
        {"trailing empty components in the text", "", "Doe^Rhea", IdentityKind::PersonName, "doe ^ rhea^^="},
        {"a group of a name", "ISO_IR 192", "YAMADA^TARO=" + kYamadaHan + "^" + kTaroHan, IdentityKind::PersonName,
         kYamadaHan + "^" + kTaroHan},
        {"a value of several", "", "Doe^Rhea\\Roe^Ann", IdentityKind::PersonName, "ROE^ANN"},
        {"a text of several", "", "ACC-1\\ACC-2", IdentityKind::Texts, "acc-2"},
        {"a family name", "", "Doe^Rhea", IdentityKind::PersonName, "DOE"},
        {"an ideographic family name", "ISO_IR 192", "Yamada^Taro=" + kYamadaHan + "^" + kTaroHan,
         IdentityKind::PersonName, kYamadaHan},
    };
    for (const Form& form : forms) {
        RecordedIdentities ids;
        ids.Record(form.bytes, form.charset, "Patient1", form.kind);
        const std::optional<std::string_view> found = ids.WholeValue(form.query);
        ASSERT_TRUE(found) << form.what;
        EXPECT_FALSE(found->empty()) << form.what;
    }
    std::string unknown;
    ReadIdentityText("x", "ISO_IR 999", false, &unknown);
    EXPECT_EQ(unknown, "ISO_IR 999");
    unknown.clear();
    ReadIdentityText("x", "ISO 2022 IR 6\\ISO 2022 IR 58", false, &unknown);
    EXPECT_EQ(unknown, "");
}

TEST(RecordedIdentity, NamesAndTheirPartsAreReplacedWhereTheyStandAsWords) {
    RecordedIdentities ids;
    ids.Record("Doe^John", "", "Patient1", IdentityKind::PersonName);
    ids.Record("YAMADA^TARO=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B", "\\ISO 2022 IR 87", "Patient2", IdentityKind::PersonName);
    ids.Record("PID12345", "", "ID1", IdentityKind::Text);
    ids.Record("1.2.840.99.7", "", "2.25.11", IdentityKind::Uid);
    ids.Record("M", "", "", IdentityKind::Text);
    ids.Record("SUB\\IMG2", "", "SE4\\IM1", IdentityKind::Text);  // a file ID is one value
    struct Case {
        std::string text;
        std::string expected;
        bool holds;  // still holds a recorded value afterwards
    } cases[] = {
        {"Report on Doe^John, 2007", "Report on Patient1, 2007", false},
        {"Seen by Dr X: John Doe.", "Seen by Dr X:  Patient1.", false},
        {"DOE, JOHN", "Patient1, ", false},
        {"Johnson and Doering", "Johnson and Doering", false},   // no whole word
        {"xDoe^Johnx", "xDoe^Johnx", true},                      // inside a word: not replaced, told
        {"Mr M", "Mr M", false},                                 // a single letter is no word to look for
        {"patient PID12345/2", "patient ID1/2", false},
        {"XPID12345", "XPID12345", true},
        {"wado?studyUID=1.2.840.99.7&seriesUID=1.2.840.99.7.1", "wado?studyUID=2.25.11&seriesUID=1.2.840.99.7.1", false},
        {"UID 1.2.840.99.7.", "UID 2.25.11.", false},
        {"11.2.840.99.7", "11.2.840.99.7", false},
        // A group of the name inside another name with several groups; an ideographic family name
        // inside Japanese text (no blanks between words there).
        {kYamadaHalfWidth + "^" + kTaroHalfWidth + "=" + kYamadaHan + "^" + kTaroHan,
         kYamadaHalfWidth + "^" + kTaroHalfWidth + "=Patient2", false},
        {kYamadaHan + "\xE6\xA7\x98\xE3\x81\xAE\xE5\xA0\xB1\xE5\x91\x8A", "Patient2\xE6\xA7\x98\xE3\x81\xAE\xE5\xA0\xB1\xE5\x91\x8A",
         false},
        {"Taro Yamada", " Patient2", false},
        {"a substantial change in SUB\\IMG2", "a substantial change in SE4\\IM1", false},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ids.ReplaceWithin(text);
        EXPECT_EQ(text, c.expected) << c.text;
        EXPECT_EQ(ids.Holds(text), c.holds) << c.text;
    }
    // A whole value is replaced whatever its length.
    ASSERT_TRUE(ids.WholeValue(" m "));
    EXPECT_EQ(*ids.WholeValue(" m "), "");
    // The component of the replacement that stands where the original's stood.
    ids.Record("Roe^Ann", "", "Anon^A", IdentityKind::PersonName);
    ASSERT_TRUE(ids.Component(0, 1, "ANN"));
    EXPECT_EQ(*ids.Component(0, 1, "ANN"), "A");
    EXPECT_FALSE(ids.Component(0, 0, "ANN"));
}

// A value recorded again the same way is not recorded anew (the run's repeats); one that differs
// from an earlier one in any part, also where the parts joined would read the same, is recorded.
TEST(RecordedIdentity, RepeatsAreRecordedOnceAndEveryOtherValueAnew) {
    struct Call {
        std::string bytes;
        std::string charset;
        std::string replacement;
        IdentityKind kind;
    };
    struct Case {
        const char* what;
        Call first;
        Call second;
        std::string query;  // the second's identity
    } cases[] = {
        {"bytes and replacement joined alike", {"ZQXAB", "", "R1", IdentityKind::Text}, {"ZQXA", "", "BR1", IdentityKind::Text},
         "zqxa"},
        {"set and bytes joined alike", {"ZQXB", "ISO_IR 100", "R1", IdentityKind::Text},
         {"0ZQXB", "ISO_IR 10", "R1", IdentityKind::Text}, "0ZQXB"},
        {"another kind", {"Zqxdoe^Rhea", "", "P1", IdentityKind::Text}, {"Zqxdoe^Rhea", "", "P1", IdentityKind::PersonName},
         "Zqxdoe^Rhea"},
        {"the same value", {"Zqxdoe^Rhea", "", "P1", IdentityKind::PersonName},
         {"Zqxdoe^Rhea", "", "P1", IdentityKind::PersonName}, "ZQXDOE^RHEA"},
    };
    for (const Case& c : cases) {
        RecordedIdentities ids;
        ids.Record(c.first.bytes, c.first.charset, c.first.replacement, c.first.kind);
        ids.Record(c.second.bytes, c.second.charset, c.second.replacement, c.second.kind);
        EXPECT_TRUE(ids.WholeValue(c.query)) << c.what;
        // A cleared record takes the same value again.
        ids.Clear();
        ids.Record(c.second.bytes, c.second.charset, c.second.replacement, c.second.kind);
        EXPECT_TRUE(ids.WholeValue(c.query)) << c.what;
    }
    // Past the remembered repeats, a value recorded again still finds everything as before.
    RecordedIdentities ids;
    ids.Record("Zqxroe^Ann", "", "Anon^A", IdentityKind::PersonName);
    const size_t once = ids.Size();
    for (int i = 0; i < 5000; ++i) ids.Record("1.2.3." + std::to_string(i), "", "2.25." + std::to_string(i), IdentityKind::Uid);
    ids.Record("Zqxroe^Ann", "", "Anon^A", IdentityKind::PersonName);
    EXPECT_EQ(ids.Size(), once + 5000);
    ASSERT_TRUE(ids.Component(0, 1, "ANN"));
    EXPECT_EQ(*ids.Component(0, 1, "ANN"), "A");
}

// An original recorded again under another replacement (each file's new UID for one study UID)
// is a repeat when its first recording passed over nothing; where that one passed over an entry
// for its replacement (the text replaced by itself), the later replacement records it.
TEST(RecordedIdentity, AnOriginalRecordedAgainUnderAnotherReplacement) {
    struct Case {
        const char* what;
        std::string bytes;
        IdentityKind kind;
        std::string first;   // replacement of the first recording
        std::string second;  // of the second
        std::string text;    // cleaned after both
        std::optional<std::string> cleaned;
    } cases[] = {
        {"the first replacement stays", "1.2.826.7.7", IdentityKind::Uid, "2.25.1", "2.25.2", "1.2.826.7.7", "2.25.1"},
        {"the first kept the value", "Zqxab", IdentityKind::Text, "ZQXAB", "R2", "zqxab", "R2"},
        {"the first kept a name's part", "Zqxdoe^Rhea", IdentityKind::PersonName, "Zqxdoe^P1", "P2^P3",
         "seen by Zqxdoe", "seen by P2"},
        {"the first kept a value of several", "Zqxab\\Zqxcd", IdentityKind::Texts, "R1\\Zqxcd", "R1\\R2", "Zqxcd",
         "R2"},
        {"both kept the value", "Zqxab", IdentityKind::Text, "Zqxab", "ZQXAB", "zqxab", std::nullopt},
    };
    for (const Case& c : cases) {
        RecordedIdentities ids;
        ids.Record(c.bytes, "", c.first, c.kind);
        ids.Record(c.bytes, "", c.second, c.kind);
        EXPECT_EQ(ids.Clean(c.text), c.cleaned) << c.what;
        // Between the two, other recordings change nothing of it.
        RecordedIdentities apart;
        apart.Record(c.bytes, "", c.first, c.kind);
        apart.Record("Zqxother^Ann", "", "P9^A", IdentityKind::PersonName);
        apart.Record(c.bytes, "", c.second, c.kind);
        EXPECT_EQ(apart.Clean(c.text), c.cleaned) << c.what;
    }
}

// Repeat's look serves the recording of the same original (bytes, set and kind) right after it,
// and only that one: an original recorded after a look at another is looked up for itself, and
// what is recorded is what recording without any look records.
TEST(RecordedIdentity, ALookByRepeatServesOnlyTheSameOriginal) {
    struct Step {
        std::string bytes;
        std::string charset;
        std::string replacement;
        IdentityKind kind;
        bool repeat;  // what Repeat says before it is recorded
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::string text;  // cleaned after the steps
    } cases[] = {
        {"another original after the look",
         {{"Zqxab", "", "R1", IdentityKind::Text, false}, {"Zqxcd", "", "R2", IdentityKind::Text, false}},
         "zqxab zqxcd"},
        {"the same bytes under another set and kind",
         {{"Zqxab", "", "R1", IdentityKind::Text, false},
          {"Zqxab", "ISO_IR 100", "R2", IdentityKind::Text, false},
          {"Zqxab", "", "R3", IdentityKind::PersonName, false}},
         "zqxab"},
        {"an original met again after others",
         {{"Zqxab", "", "R1", IdentityKind::Text, false},
          {"Zqxcd", "", "R2", IdentityKind::Text, false},
          {"Zqxab", "", "R3", IdentityKind::Text, true}},
         "zqxab zqxcd"},
        {"an original kept as it was, then replaced",
         {{"Zqxab", "", "Zqxab", IdentityKind::Text, false},
          {"Zqxab", "", "Zqxab", IdentityKind::Text, false},
          {"Zqxab", "", "R2", IdentityKind::Text, false},
          {"Zqxab", "", "R3", IdentityKind::Text, true}},
         "zqxab"},
    };
    for (const Case& c : cases) {
        RecordedIdentities looked;
        RecordedIdentities plain;
        for (const Step& s : c.steps) {
            EXPECT_EQ(looked.Repeat(s.bytes, s.charset, s.kind), s.repeat) << c.what << ": " << s.replacement;
            looked.Record(s.bytes, s.charset, s.replacement, s.kind);
            plain.Record(s.bytes, s.charset, s.replacement, s.kind);
        }
        EXPECT_EQ(looked.Size(), plain.Size()) << c.what;
        EXPECT_EQ(looked.Clean(c.text), plain.Clean(c.text)) << c.what;
        EXPECT_TRUE(looked.Clean(c.text)) << c.what;
    }
    // A look at one original, then the recording of another: the first is still no repeat.
    RecordedIdentities ids;
    EXPECT_FALSE(ids.Repeat("Zqxab", "", IdentityKind::Text));
    ids.Record("Zqxcd", "", "R2", IdentityKind::Text);
    EXPECT_FALSE(ids.Repeat("Zqxab", "", IdentityKind::Text));
    EXPECT_TRUE(ids.Repeat("Zqxcd", "", IdentityKind::Text));
}

// UIDs and numbers stand in text as whole tokens of digits and dots: no digit, letter or "digit."
// goes on before them, none and no ".digit" after them; the longest recorded one at a place wins.
TEST(RecordedIdentity, UidsAndNumbersAreFoundAsWholeTokens) {
    RecordedIdentities ids;
    ids.Record("1.2.840.99.7", "", "2.25.11", IdentityKind::Uid);
    ids.Record("1.2.840.99.7.1", "", "2.25.12", IdentityKind::Uid);
    ids.Record("12345678", "", "ID9", IdentityKind::Text);
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"in brackets", "(1.2.840.99.7)", "(2.25.11)"},
        {"the longer of two", "see 1.2.840.99.7.1", "see 2.25.12"},
        {"a longer UID not recorded", "1.2.840.99.7.2", "1.2.840.99.7.2"},
        {"the end of a longer UID", "9.1.2.840.99.7", "9.1.2.840.99.7"},
        {"between double dots", "a..1.2.840.99.7..1.2.840.99.7.1...b", "a..2.25.11..2.25.12...b"},
        {"after a leading dot, before a full stop", ".1.2.840.99.7.", ".2.25.11."},
        {"after a letter", "uid1.2.840.99.7", "uid1.2.840.99.7"},
        {"before a letter", "1.2.840.99.7x", "1.2.840.99.7x"},
        {"a digit before", "01.2.840.99.7", "01.2.840.99.7"},
        {"full-width digits", "\xEF\xBC\x91.\xEF\xBC\x92.840.99.7", "2.25.11"},
        {"after ideographs", "\xE6\x82\xA3\xE8\x80\x85" "1.2.840.99.7", "\xE6\x82\xA3\xE8\x80\x85" "2.25.11"},
        {"percent-encoded dots", "q=1%2E2%2E840%2E99%2E7%2E1&x", "q=2.25.12&x"},
        {"a mark after goes with the digit it stands on", "1.2.840.99.7\xCC\x81", "2.25.11"},
        {"a number", "ID 12345678.", "ID ID9."},
        {"a number before a decimal", "12345678.5", "12345678.5"},
        {"a number inside a UID", "1.12345678.2", "1.12345678.2"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ids.ReplaceWithin(text);
        EXPECT_EQ(text, c.expected) << c.what;
    }
    // Many of them: each is found where it stands, none by another's digits.
    RecordedIdentities many;
    for (int i = 0; i < 20000; ++i) {
        many.Record("1.2.826.0.1.3680043.9." + std::to_string(i), "", "2.25.7." + std::to_string(i), IdentityKind::Uid);
    }
    for (const int i : {0, 1, 10, 19999}) {
        std::string text = "ref 1.2.826.0.1.3680043.9." + std::to_string(i) + ", 1.2.826.0.1.3680043.9.20000";
        EXPECT_TRUE(many.ReplaceWithin(text)) << i;
        EXPECT_EQ(text, "ref 2.25.7." + std::to_string(i) + ", 1.2.826.0.1.3680043.9.20000");
    }
}

}  // namespace

namespace {

// Every form a name, an ID or a UID takes in text: typographic punctuation, invisible characters,
// particles, parts written together, scripts without blanks, percent-encoding, common words.
TEST(RecordedIdentity, EveryFormReducesToOneSkeleton) {
    RecordedIdentities ids;
    ids.RecordUtf8("O'Neil^Sean", "Patient1", IdentityKind::PersonName);
    ids.RecordUtf8("van Zqxberg^Anna", "Patient2", IdentityKind::PersonName);
    ids.RecordUtf8("Al-Zqxrashid^Omar", "Patient3", IdentityKind::PersonName);
    ids.Record("\x1B$)C\xB9\xDA^\x1B$)C\xBC\xAD\xC1\xD8", "\\ISO 2022 IR 149", "Patient4", IdentityKind::PersonName);  // 박^서준
    ids.RecordUtf8("\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\xA8\xE0\xB8\xB1\xE0\xB8\x81\xE0\xB8\x94\xE0\xB8\xB4\xE0\xB9\x8C^"
                   "\xE0\xB9\x83\xE0\xB8\x88\xE0\xB8\x94\xE0\xB8\xB5",
                   "Patient5", IdentityKind::PersonName);  // สมศักดิ์^ใจดี
    ids.RecordUtf8("Ward^Will", "Patient6", IdentityKind::PersonName);
    ids.RecordUtf8("\xE6\x9D\x8E^\xE6\x98\x8E", "Patient7", IdentityKind::PersonName);  // 李^明
    ids.RecordUtf8("Zqxm\xC3\xBCller^Hans", "Patient8", IdentityKind::PersonName);
    ids.RecordUtf8("1.2.826.0.1.3680043.2.1125.77", "2.25.99", IdentityKind::Uid);
    ids.RecordUtf8("PID-4711", "ID1", IdentityKind::Text);

    const std::string park = "\xEB\xB0\x95";             // 박
    const std::string seojun = "\xEC\x84\x9C\xEC\xA4\x80";  // 서준
    const std::string nim = "\xEB\x8B\x98";              // 님
    const std::string parkSeojunJamo = "\xE1\x84\x87\xE1\x85\xA1\xE1\x86\xA8\xE1\x84\x89\xE1\x85\xA5\xE1\x84\x8C"
                                       "\xE1\x85\xAE\xE1\x86\xAB";  // 박서준 in conjoining jamo
    const std::string museum = park + "\xEB\xAC\xBC\xEA\xB4\x80";  // 박물관: the family name inside a word
    const std::string thaiBefore = "\xE0\xB8\x9C\xE0\xB8\xB9\xE0\xB9\x89\xE0\xB8\x9B\xE0\xB9\x88\xE0\xB8\xA7\xE0\xB8\xA2";
    const std::string thaiAfter = "\xE0\xB8\xA1\xE0\xB8\xB2\xE0\xB8\x95\xE0\xB8\xA3\xE0\xB8\xA7\xE0\xB8\x88";
    const std::string somsak = "\xE0\xB8\xAA\xE0\xB8\xA1\xE0\xB8\xA8\xE0\xB8\xB1\xE0\xB8\x81\xE0\xB8\x94\xE0\xB8\xB4\xE0\xB9\x8C";
    const std::string li = "\xE6\x9D\x8E", ming = "\xE6\x98\x8E";
    const std::string luggage = "\xE8\xA1\x8C" + li + "\xE7\xAE\xB1\xE6\xA3\x80\xE6\x9F\xA5";  // 行李箱检查

    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        // Punctuation and invisible characters.
        {"typographic apostrophe", "Mr O\xE2\x80\x99Neil", "Mr Patient1"},
        {"modifier letter apostrophe", "O\xCA\xBCNEIL", "Patient1"},
        {"soft hyphen inside", "Mrs Zqx\xC2\xAD" "berg", "Mrs Patient2"},
        {"zero-width space inside", "Zqxm\xE2\x80\x8B\xC3\xBCller", "Patient8"},
        {"non-breaking hyphen in an ID", "PID\xE2\x80\x91" "4711", "ID1"},
        {"full-width letters and upper case", "\xEF\xBC\xBA\xEF\xBC\xB1\xEF\xBC\xB8M\xC3\x9CLLER", "Patient8"},
        // Particles: each word of a component counts, but the particle.
        {"family name without its particle", "Mrs Zqxberg came", "Mrs Patient2 came"},
        {"family name with its particle", "Mrs van Zqxberg", "Mrs Patient2"},
        {"a particle alone is no name", "the van was parked", "the van was parked"},
        {"hyphenated prefix left out", "Mr Zqxrashid", "Mr Patient3"},
        {"hyphenated prefix kept", "Al-Zqxrashid", "Patient3"},
        // Parts written together, in either order; substrings where words have no blanks.
        {"Korean family and given name joined", park + seojun, "Patient4"},
        {"Korean given name first", seojun + park, "Patient4"},
        {"Korean with an honorific", park + seojun + nim, "Patient4" + nim},
        {"Korean in conjoining jamo", parkSeojunJamo, "Patient4"},
        {"Korean lone family name inside a word", museum, museum},
        {"Thai name inside a sentence", thaiBefore + somsak + thaiAfter, thaiBefore + "Patient5" + thaiAfter},
        {"Chinese joined", li + ming, "Patient7"},
        {"Chinese given name first", ming + li, "Patient7"},
        {"Chinese lone character inside other words", luggage, luggage},
        {"Latin parts joined in either order", "HansZqxm\xC3\xBCller", "Patient8"},
        // Common words: in lower case only beside another part of the name.
        {"common words in prose", "I will go to the ward", "I will go to the ward"},
        {"common words as a name", "Will Ward was seen", " Patient6 was seen"},
        {"common words beside each other", "ward, will", "Patient6, "},
        // Percent-encoded forms, decoded for the match and encoded again.
        {"percent-encoded UID in a query",
         "wado?requestType=WADO&studyUID%3D1%2E2%2E826%2E0%2E1%2E3680043%2E2%2E1125%2E77&x=1",
         "wado?requestType=WADO&studyUID%3D2.25.99&x=1"},
        {"percent-encoded UTF-8 name", "q=Zqxm%C3%BCller", "q=Patient8"},
        {"percent-encoded name with a space", "q=Sean%20O%27Neil", "q=%20Patient1"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        ids.ReplaceWithin(text);
        EXPECT_EQ(text, c.expected) << c.what;
    }
}

}  // namespace

namespace {

// A name of letters only for number i ("zqxb", "zqxcb" ...): no common word, no particle.
std::string FamilyName(int i) {
    std::string name = "Zqx";
    do {
        name += static_cast<char>('a' + i % 26);
        i /= 26;
    } while (i > 0);
    return name;
}

// Many patients recorded as a run records them, what was recorded leaving memory between the
// files, then looked up with the pages read back: every answer is the one a run within its
// budget gives (the same instance with a budget that holds it all, nothing written out). The given name
// "Will" of every patient is a common word, counted only beside a family name it was recorded
// with; the first replacement recorded for a part stays.
TEST(RecordedIdentity, WhatLeftMemoryAnswersAsBefore) {
    constexpr int kPatients = 3000;
    for (const size_t budget : {size_t{64} << 20, size_t{1}}) {
        SCOPED_TRACE(budget);
        RecordedIdentities ids(budget);
        for (int i = 0; i < kPatients; ++i) {
            const std::string n = std::to_string(i);
            ids.RecordUtf8(FamilyName(i) + "^Will", "Anon" + n + "^A" + n, IdentityKind::PersonName);
            ids.RecordUtf8("1.2.826.0.1.3680043.9." + n, "2.25.7." + n, IdentityKind::Uid);
            ids.RecordUtf8(n + " Zqxroad", "ADDR" + n, IdentityKind::Text);
            ids.Spill();  // between files
        }
        // Only a run beyond its budget writes pages out.
        EXPECT_EQ(ids.Spilled(), budget == 1);
        // Each patient's name, family name, the two joined, UID and address; "will" once.
        EXPECT_EQ(ids.Size(), 6u * kPatients + 1u);
        struct Probe {
            const char* what;
            std::string (*text)(const std::string& n, const std::string& family);
            std::string (*expected)(const std::string& n, const std::string& family);
        };
        const Probe probes[] = {
            {"name and UID in a text",
             [](const std::string& n, const std::string& f) { return f + "^Will, 1.2.826.0.1.3680043.9." + n + "."; },
             [](const std::string& n, const std::string&) { return "Anon" + n + "^A" + n + ", 2.25.7." + n + "."; }},
            {"the common word beside its family name",
             [](const std::string&, const std::string& f) { return "seen: will " + f + " today"; },
             [](const std::string& n, const std::string&) { return "seen: A0 Anon" + n + " today"; }},
            {"the common word alone", [](const std::string&, const std::string&) { return std::string("I will go"); },
             [](const std::string&, const std::string&) { return std::string("I will go"); }},
            {"an address and the parts written together",
             [](const std::string& n, const std::string& f) { return "at " + n + " ZQXROAD by will" + f; },
             [](const std::string& n, const std::string&) { return "at ADDR" + n + " by Anon" + n + "^A" + n; }},
        };
        for (const int i : {0, 1, 27, kPatients / 2, kPatients - 1}) {
            const std::string n = std::to_string(i);
            const std::string family = FamilyName(i);
            SCOPED_TRACE(family);
            for (const Probe& probe : probes) {
                std::string text = probe.text(n, family);
                ids.ReplaceWithin(text);
                EXPECT_EQ(text, probe.expected(n, family)) << probe.what;
                ids.Spill();
            }
            const std::optional<std::string_view> whole = ids.WholeValue(" " + family + "^WILL^^");
            ASSERT_TRUE(whole);
            EXPECT_EQ(*whole, "Anon" + n + "^A" + n);
            ids.Spill();
            const std::optional<std::string_view> family0 = ids.Component(0, 0, family);
            ASSERT_TRUE(family0);
            EXPECT_EQ(*family0, "Anon" + n);
            const std::optional<std::string_view> given = ids.Component(0, 1, "WILL");
            ASSERT_TRUE(given);
            EXPECT_EQ(*given, "A0");
            EXPECT_FALSE(ids.Component(0, 1, family));
            ids.Spill();
            EXPECT_TRUE(ids.Holds("x" + family + "^willx"));
            EXPECT_EQ(ids.Clean("1.2.826.0.1.3680043.9." + n), "2.25.7." + n);
            ids.Spill();
        }
        EXPECT_FALSE(ids.WholeValue("Zqx^Will"));
        // Cleared, nothing is known and the stores take new records.
        ids.Clear();
        EXPECT_TRUE(ids.Empty());
        ids.RecordUtf8(FamilyName(5) + "^Will", "P5", IdentityKind::PersonName);
        ids.Spill();
        ASSERT_TRUE(ids.WholeValue(FamilyName(5) + "^Will"));
        EXPECT_EQ(*ids.WholeValue(FamilyName(5) + "^Will"), "P5");
        EXPECT_FALSE(ids.WholeValue(FamilyName(6) + "^Will"));
    }
}

}  // namespace

namespace {

// What writers add to a name or leave out of it (marks, accents, apostrophes, hyphens, the order
// of marks, look-alike letters), the forms of a date and of a UID: each row a recorded value and a
// text that writes it so, with the text as the matching key leaves it.
TEST(RecordedIdentity, TheKeyIgnoresWhatWritersAddOrLeaveOut) {
    struct Row {
        const char* what;
        std::string recorded;  // UTF-8
        IdentityKind kind;
        std::string replacement;
        std::string text;
        std::string expected;
    } rows[] = {
        // Greek capitals without accents; Arabic tatweel and harakat; Hebrew niqqud; both ways.
        {"Greek capitals without accents",
         "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82^\xCE\x9D\xCE\xAF"
         "\xCE\xBA\xCE\xBF\xCF\x82",  // Παπαδόπουλος^Νίκος
         IdentityKind::PersonName, "P1^Q1",
         "\xCE\x9D\xCE\x99\xCE\x9A\xCE\x9F\xCE\xA3 \xCE\xA0\xCE\x91\xCE\xA0\xCE\x91\xCE\x94\xCE\x9F\xCE\xA0\xCE\x9F\xCE\xA5"
         "\xCE\x9B\xCE\x9F\xCE\xA3 ok",  // ΝΙΚΟΣ ΠΑΠΑΔΟΠΟΥΛΟΣ
         "Q1 P1 ok"},
        {"Arabic with harakat for a name without", "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF^\xD8\xB9\xD9\x84\xD9\x8A",  // محمد^علي
         IdentityKind::PersonName, "P2^Q2",
         "\xD8\xB9\xD9\x8E\xD9\x84\xD9\x90\xD9\x8A\xD9\x91 \xD9\x85\xD9\x8F\xD8\xAD\xD9\x8E\xD9\x85\xD9\x8E\xD9\x91\xD8\xAF",
         "Q2 P2"},
        {"Arabic with tatweel", "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF^\xD8\xB9\xD9\x84\xD9\x8A", IdentityKind::PersonName,
         "P2^Q2", "\xD9\x85\xD9\x80\xD8\xAD\xD9\x80\xD9\x85\xD9\x80\xD8\xAF.", "P2."},
        {"Arabic without harakat for a name with them",
         "\xD9\x85\xD9\x8F\xD8\xAD\xD9\x8E\xD9\x85\xD9\x8E\xD9\x91\xD8\xAF^\xD8\xB9\xD9\x8E\xD9\x84\xD9\x90\xD9\x8A\xD9\x91",
         IdentityKind::PersonName, "P2^Q2", "\xD9\x85\xD8\xAD\xD9\x85\xD8\xAF", "P2"},
        {"Hebrew with niqqud for a name without", "\xD7\x9B\xD7\x94\xD7\x9F^\xD7\x93\xD7\x95\xD7\x93",  // כהן^דוד
         IdentityKind::PersonName, "P3^Q3", "\xD7\x93\xD6\xB8\xD7\x95\xD6\xB4\xD7\x93 \xD7\x9B\xD6\xB9\xD7\x94\xD6\xB5\xD7\x9F",
         "Q3 P3"},
        {"Hebrew without niqqud for a name with it", "\xD7\x9B\xD6\xB9\xD7\x94\xD6\xB5\xD7\x9F^\xD7\x93\xD6\xB8\xD7\x95\xD6\xB4\xD7\x93",
         IdentityKind::PersonName, "P3^Q3", "\xD7\x9B\xD7\x94\xD7\x9F", "P3"},
        {"Cyrillic without the diaeresis", "\xD0\xA4\xD1\x91\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB2^\xD0\x9F\xD1\x91\xD1\x82\xD1\x80",
         IdentityKind::PersonName, "P4^Q4",
         "\xD0\x9F\xD0\xB5\xD1\x82\xD1\x80 \xD0\xA4\xD0\xB5\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB2", "Q4 P4"},
        // Latin accents both ways, and a German ü written ue.
        {"Spanish without its accents", "Zqxgarc\xC3\xAD" "a^Jos\xC3\xA9", IdentityKind::PersonName, "P5^Q5",
         "Jose Zqxgarcia", "Q5 P5"},
        {"Spanish accents in the text only", "Zqxgarcia^Jose", IdentityKind::PersonName, "P5^Q5",
         "Jos\xC3\xA9 Zqxgarc\xC3\xAD" "a", "Q5 P5"},
        {"combining accent in the text", "Zqxgarcia^Jose", IdentityKind::PersonName, "P5^Q5", "Jose\xCC\x81!", "Q5!"},
        {"German without its umlauts", "Zqxm\xC3\xBCller^J\xC3\xBCrgen", IdentityKind::PersonName, "P6^Q6",
         "Jurgen Zqxmuller", "Q6 P6"},
        {"German umlauts written ue", "Zqxm\xC3\xBCller^J\xC3\xBCrgen", IdentityKind::PersonName, "P6^Q6",
         "JUERGEN ZQXMUELLER", "Q6 P6"},
        // Apostrophes, hyphens, line ends.
        {"an apostrophe left out", "O'Zqxneil^Sean", IdentityKind::PersonName, "P7^Q7", "Mr OZqxneil", "Mr P7"},
        {"the name after the apostrophe alone", "O'Zqxneil^Sean", IdentityKind::PersonName, "P7^Q7", "Mr Zqxneil",
         "Mr P7"},
        {"a double name written together", "Zqxsmith-Zqxjones^Ann", IdentityKind::PersonName, "P8^Q8",
         "Mrs ZqxsmithZqxjones", "Mrs P8"},
        {"a double name with a blank", "Zqxsmith-Zqxjones^Ann", IdentityKind::PersonName, "P8^Q8",
         "Mrs Zqxsmith Zqxjones", "Mrs P8"},
        {"hyphenated at a line end", "Zqxhartmann^Eva", IdentityKind::PersonName, "P9^Q9",
         "seen by Zqxhart-\r\nmann today", "seen by P9 today"},
        // Look-alike letters of other scripts; marks in another order.
        {"a Cyrillic o inside a Latin name", "Zqxcollins^Ann", IdentityKind::PersonName, "P10^Q10",
         "Mrs Zqxc\xD0\xBEllins", "Mrs P10"},
        {"a Greek o inside a Latin name", "Zqxcollins^Ann", IdentityKind::PersonName, "P10^Q10",
         "Mrs Zqxc\xCE\xBFllins", "Mrs P10"},
        {"a precomposed letter and a mark below", "\xC4\x90\xE1\xBA\xB7ng^V\xC4\x83n", IdentityKind::PersonName,
         "P11^Q11", "\xC3\x94ng \xC4\x90\xC4\x83\xCC\xA3ng", "\xC3\x94ng P11"},
        {"a mark below, then the precomposed letter", "\xC4\x90\xC4\x83\xCC\xA3ng^V\xC4\x83n", IdentityKind::PersonName,
         "P11^Q11", "\xC4\x90\xE1\xBA\xB7ng", "P11"},
        // A common word that is a name part needs the name beside it, with or without blanks.
        {"parts written apart stay parts", "Doe^Rhea", IdentityKind::PersonName, "P12", "Rhea Doe", " P12"},
        // Dates in the forms people write.
        {"ISO 8601 with separators", "19310405", IdentityKind::Date, "19310101", "born 1931-04-05.", "born 1931-01-01."},
        {"day first with dots", "19310405", IdentityKind::Date, "19310101", "05.04.1931", "01.01.1931"},
        {"a leap day", "20240229", IdentityKind::Date, "20240101", "on 29.02.2024,", "on 01.01.2024,"},
        {"day first with slashes, no zeros", "19310405", IdentityKind::Date, "19311112", "5/4/1931", "12/11/1931"},
        {"month first with slashes", "19310405", IdentityKind::Date, "19310101", "04/05/1931", "01/01/1931"},
        {"month first with hyphens", "19311231", IdentityKind::Date, "19310101", "12-31-1931", "01-01-1931"},
        {"the month's name", "19310405", IdentityKind::Date, "19310101", "DOB: 5 April 1931", "DOB: 1 January 1931"},
        {"the month's name first", "19310405", IdentityKind::Date, "19310102", "April 5th, 1931", "January 2th, 1931"},
        {"abbreviated in capitals", "19310405", IdentityKind::Date, "19310101", "05-APR-1931", "01-JAN-1931"},
        {"German", "19310505", IdentityKind::Date, "19310301", "am 5. Mai 1931", "am 1. M\xC3\xA4rz 1931"},
        {"Spanish", "19310405", IdentityKind::Date, "19310101", "5 de abril de 1931", "1 de enero de 1931"},
        {"Russian", "19310405", IdentityKind::Date, "19310101",
         "5 \xD0\xB0\xD0\xBF\xD1\x80\xD0\xB5\xD0\xBB\xD1\x8F 1931",  // 5 апреля 1931
         "1 \xD1\x8F\xD0\xBD\xD0\xB2\xD0\xB0\xD1\x80\xD1\x8F 1931"},
        {"Japanese", "19310405", IdentityKind::Date, "19310101", "1931\xE5\xB9\xB4" "4\xE6\x9C\x88" "5\xE6\x97\xA5",
         "1931\xE5\xB9\xB4" "1\xE6\x9C\x88" "1\xE6\x97\xA5"},
        {"a removed date", "19310405", IdentityKind::Date, "", "born 05.04.1931 at home", "born  at home"},
        {"a date not recorded", "19310405", IdentityKind::Date, "19310101", "15.04.1931, 5.4.19312", "15.04.1931, 5.4.19312"},
        // UIDs decoded more than once; a UID under 2.25 as its UUID.
        {"a UID percent-encoded twice", "1.2.840.99.7", IdentityKind::Uid, "2.25.11", "q=1%252E2%252E840%252E99%252E7&x",
         "q=2.25.11&x"},
        {"a 2.25 UID as a URN", "2.25.329800735698586629295641978511506172918", IdentityKind::Uid,
         "2.25.1", "<id>urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6</id>", "<id>urn:uuid:00000000-0000-0000-0000-000000000001</id>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        RecordedIdentities ids;
        ids.RecordUtf8(row.recorded, row.replacement, row.kind);
        std::string text = row.text;
        ids.ReplaceWithin(text);
        EXPECT_EQ(text, row.expected);
    }
}

}  // namespace

namespace {

// A run records its identities once and each worker takes a copy: a copy answers every text as
// the original does, whether the original's pages are in memory or mostly on its file, its
// search sets built or not, copies taken on several threads at once; and what is recorded in a
// copy afterwards is its own.
TEST(RecordedIdentity, ACopyAnswersAsTheOriginal) {
    struct Row {
        const char* name;
        size_t budget;
        bool prepared;
    };
    const Row rows[] = {
        {"in memory, built", RecordedIdentities::kBudgetBytes * 8, true},
        {"paged, built", 8 * 1024, true},
        {"paged, not built", 8 * 1024, false},
    };
    const std::vector<std::string> texts = {
        "Seen by Rhea7 Doe7 on 1.2.826.0.1.3680043.2.1143.778.7.",
        "DOE12^RHEA12",
        "PID42",
        "1.2.826.0.1.3680043.2.1143.779.199",
        "street 900 is the way",
        "xdoe33^rhea33x",
        "nothing recorded here",
        "Doe999^Rhea999 then Fresh^Name",
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordedIdentities original(row.budget);
        for (int i = 0; i < 1000; ++i) {
            const std::string n = std::to_string(i);
            original.RecordUtf8("Doe" + n + "^Rhea" + n, "Patient" + n, IdentityKind::PersonName);
            original.RecordUtf8("PID" + n, "ID" + n, IdentityKind::Text);
            original.RecordUtf8("1.2.826.0.1.3680043.2.1143.779." + n, "2.25." + n, IdentityKind::Uid);
            original.RecordUtf8("Street " + n, "", IdentityKind::Text);
            if (i % 100 == 0) original.Spill();
        }
        if (row.prepared) original.Prepare();
        original.Spill();
        std::vector<RecordedIdentities> copies(4, RecordedIdentities(row.budget));
        {
            std::vector<std::thread> threads;
            for (size_t t = 0; t < copies.size(); ++t) threads.emplace_back([&, t] { copies[t] = original; });
            for (std::thread& thread : threads) thread.join();
        }
        copies[0].RecordUtf8("Fresh^Name", "Patient9999", IdentityKind::PersonName);
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            const RecordedIdentities::Cleaned want = original.CleanAndCheck(text);
            const std::optional<std::string> whole =
                original.WholeValue(text) ? std::optional<std::string>(std::string(*original.WholeValue(text))) : std::nullopt;
            for (size_t t = 1; t < copies.size(); ++t) {
                const RecordedIdentities::Cleaned got = copies[t].CleanAndCheck(text);
                EXPECT_EQ(got.text, want.text) << "copy " << t;
                EXPECT_EQ(got.holds, want.holds) << "copy " << t;
                const std::optional<std::string_view> gotWhole = copies[t].WholeValue(text);
                EXPECT_EQ(gotWhole ? std::optional<std::string>(std::string(*gotWhole)) : std::nullopt, whole);
            }
        }
        EXPECT_EQ(original.Size(), copies[1].Size());
        EXPECT_TRUE(copies[0].Clean("Fresh^Name").has_value());
        EXPECT_FALSE(original.Clean("Fresh^Name").has_value());
        EXPECT_FALSE(copies[1].Clean("Fresh^Name").has_value());
        EXPECT_EQ(original.Clean("DOE5^RHEA5"), std::optional<std::string>("Patient5"));
    }
}

// The learn workers plan each recording (from the original alone, before its replacement is
// drawn) and the merge replays the plans in the run's order. The KEY: what is recorded depends
// on the originals, their replacements and the order of the replays only, never on which thread
// planned what or when; so plans made on other threads, in another order, replay to what the
// recording itself records. Rows: one identity's two spellings (Latin-1 and UTF-8), replacements
// with fewer values, groups or components than their originals, a UID under 2.25 with and without
// a UUID replacement, a repeat under a new replacement, one that first kept its own text, dates,
// and plans damaged in their run file.
TEST(RecordedIdentity, PlansMadeElsewhereReplayAsTheRecordingItself) {
    struct Row {
        std::string bytes;
        std::string charset;
        std::string replacement;
        IdentityKind kind;
    };
    const std::vector<Row> rows = {
        {"M\xFCller^Hans", "ISO_IR 100", "P1^H", IdentityKind::PersonName},
        {"M\xC3\xBCller^Hans", "ISO_IR 192", "P1^H", IdentityKind::PersonName},
        {"Zqxab\\Zqxcd\\Zqxef", "", "R1", IdentityKind::Texts},
        {"Zqxgh\\Zqxij\\Zqxkl", "", "R2\\R3", IdentityKind::Texts},
        {"Yamada^Taro=Yamadb^Tarb", "", "P2^T", IdentityKind::PersonName},
        {"Doe^Rhea^Mary Ann", "", "P5^R", IdentityKind::PersonName},
        {"Zqx^Will^van Berg", "", " P7 ^ W ^ V ", IdentityKind::PersonName},
        {"Xq\\Smith^John\\Brown^Al", "", "A\\B^C", IdentityKind::Texts},
        {"2.25.329800735698586629295641978511506172918", "", "2.25.12345", IdentityKind::Uid},
        {"2.25.329800735698586629295641978511506172919", "", "1.2.3.4", IdentityKind::Uid},
        {"1.2.826.0.1.77", "", "2.25.1", IdentityKind::Uid},
        {"1.2.826.0.1.77", "", "2.25.2", IdentityKind::Uid},
        {"20200101\\20210202", "", "20190101\\20200202", IdentityKind::Date},
        {"20240505", "", "20190505", IdentityKind::Date},
        {"Zqxmn", "", "ZQXMN", IdentityKind::Text},
        {"Zqxmn", "", "R9", IdentityKind::Text},
    };
    const std::vector<std::string> texts = {
        "seen by Hans Mueller", "Muller",        "zqxab zqxcd zqxef", "zqxgh, Zqxij, zqxkl", "Taro Yamada and Tarb Yamadb",
        "Mary Ann Doe",         "Will van Berg", "Smith John",        "Brown Al",            "Xq",
        "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6 2.25.329800735698586629295641978511506172919",
        "1.2.826.0.1.77",       "2021-02-02",    "5 May 2024",        "zqxmn",
    };
    RecordedIdentities recorded;
    for (const Row& row : rows) recorded.Record(row.bytes, row.charset, row.replacement, row.kind);
    // Planned by three threads, each its rows from the last to the first.
    std::vector<std::string> plans(rows.size());
    {
        std::vector<std::thread> threads;
        for (size_t t = 0; t < 3; ++t) {
            threads.emplace_back([&, t] {
                for (size_t i = rows.size(); i-- > 0;) {
                    if (i % 3 == t) plans[i] = RecordedIdentities::Plan(rows[i].bytes, rows[i].charset, rows[i].kind);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    // Some as a damaged run file gives them: a step cut short, a text longer than the plan. Such
    // a plan is made again by the recording, never replayed in part.
    plans[2] += "a";
    plans[7] += "c\xFF\x7F";
    RecordedIdentities replayed;
    for (size_t i = 0; i < rows.size(); ++i) {
        replayed.RecordPlanned(rows[i].bytes, rows[i].charset, rows[i].replacement, rows[i].kind, plans[i]);
    }
    EXPECT_EQ(replayed.Size(), recorded.Size());
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const RecordedIdentities::Cleaned want = recorded.CleanAndCheck(text);
        const RecordedIdentities::Cleaned got = replayed.CleanAndCheck(text);
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.holds, want.holds);
    }
    // What the rows say, the same in both: one pseudonym for both spellings, the first
    // replacement of a repeat (the second where the first kept the text), the only value of a
    // replacement for each of the original's, nothing where it has fewer components.
    for (RecordedIdentities* ids : {&recorded, &replayed}) {
        EXPECT_EQ(ids->Clean("Muller"), std::optional<std::string>("P1"));
        EXPECT_EQ(ids->Clean("1.2.826.0.1.77"), std::optional<std::string>("2.25.1"));
        EXPECT_EQ(ids->Clean("zqxmn"), std::optional<std::string>("R9"));
        EXPECT_EQ(ids->Clean("zqxab zqxcd zqxef"), std::optional<std::string>("R1 R1 R1"));
        EXPECT_EQ(ids->Clean("zqxgh, Zqxij, zqxkl"), std::optional<std::string>("R2, R3, "));
        ASSERT_TRUE(ids->Component(0, 2, "MARY ANN"));
        EXPECT_EQ(*ids->Component(0, 2, "MARY ANN"), "");
    }
}

}  // namespace

// A plain ASCII text's key is made byte by byte; every other text goes the whole way. A separator
// at the end of a text is left out of its key, so each text's key must be that of the text with a
// blank after it, which always goes the whole way: every text of one and two bytes, and texts that
// break the short way's rule at either end or inside.
TEST(RecordedIdentity, PlainAsciiKeysAreThoseOfTheWholeWay) {
    const auto same = [](const std::string& text) {
        EXPECT_EQ(NormaliseIdentityText(text), NormaliseIdentityText(text + " ")) << text;
    };
    for (int a = 1; a < 0x80; ++a) {
        same(std::string(1, static_cast<char>(a)));
        for (int b = 1; b < 0x80; ++b) same(std::string{static_cast<char>(a), static_cast<char>(b)});
    }
    const struct Case {
        std::string text;
        std::string key;
    } cases[] = {
        {"2.25.123456789", "2.25.123456789"},
        {"PAT12", "pat12"},
        {"Zqxdoe^Rhea", "zqxdoe^rhea"},
        {"ID 12-34", "id12-34"},      // separators between digits are written out, others not
        {"a%41b", "aab"},             // percent-encoded
        {"O\"Brien", "obrien"},      // read as an apostrophe, a separator
        {"M\xC3\xBCller", "muller"},  // not ASCII
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NormaliseIdentityText(c.text), c.key) << c.text;
        same(c.text);
    }
}
