// The recorded identities: every form a recorded value takes (character sets, case,
// compatibility forms, name components and groups) and the words and tokens it is found as.
#include "deidentify/engine/RecordedIdentity.h"

#include <gtest/gtest.h>

#include <string>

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
        const std::string* found = ids.WholeValue(form.query);
        ASSERT_NE(found, nullptr) << form.what;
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
    ASSERT_NE(ids.WholeValue(" m "), nullptr);
    EXPECT_EQ(*ids.WholeValue(" m "), "");
    // The component of the replacement that stands where the original's stood.
    ids.Record("Roe^Ann", "", "Anon^A", IdentityKind::PersonName);
    ASSERT_NE(ids.Component(0, 1, "ANN"), nullptr);
    EXPECT_EQ(*ids.Component(0, 1, "ANN"), "A");
    EXPECT_EQ(ids.Component(0, 0, "ANN"), nullptr);
}

}  // namespace
