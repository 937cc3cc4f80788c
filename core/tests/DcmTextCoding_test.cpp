// Text values between their character set and UTF-8: Windows-1252 for no or an unknown set with
// every byte coming back, Latin-1, the Japanese and Korean sets with code extensions, and
// refusals instead of substitutes.
#include <gtest/gtest.h>

#include <string>

#include "core/DcmTextCoding.h"

namespace {

// A file that breaks the rule (8-bit bytes without a declared set) is shown whole; what is
// written there is ASCII, the default repertoire, alone.
TEST(DcmTextCoding, Windows1252ShowsEveryByteAndAsciiIsWritten) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const char* set : {"", "ISO_IR 6", "NO SUCH SET"}) {
        SCOPED_TRACE(set);
        std::string utf8, back;
        ASSERT_TRUE(DcmDecodeText(all, set, utf8));
        EXPECT_FALSE(DcmEncodeText(utf8, set, back));
        ASSERT_TRUE(DcmDecodeText(all.substr(0, 128), set, utf8));
        ASSERT_TRUE(DcmEncodeText(utf8, set, back));
        EXPECT_EQ(back, all.substr(0, 128));
    }
    std::string utf8;
    ASSERT_TRUE(DcmDecodeText("\x80\x81\x9F\xE9", "", utf8));
    EXPECT_EQ(utf8, "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9");  // euro sign, U+0081, Y diaeresis, e acute
}

// Each set's repertoire as its standard has it, whatever wider table ICU keeps for it. The
// bytes are Python's codecs' (latin_1, iso8859_n, tis_620, iso2022_jp(_1), euc_kr, gbk,
// gb18030); the refusals beyond Python's are the registrations' own: ISO-IR 126 (1986) has no
// euro sign, ISO-IR 138 no direction marks, KS X 1001 only its 2350 precomposed syllables.
TEST(DcmTextCoding, EachSetWritesItsRepertoireAndRefusesTheRest) {
    struct Case { const char* set; const char* utf8; bool ok; const char* bytes; };
    const Case cases[] = {
        {"", "Doe^John", true, "Doe^John"},
        {"", "Ren\xC3\xA9" "e^Zo\xC3\xAB", false, ""},
        {"ISO_IR 6", "caf\xC3\xA9", false, ""},
        {"NO SUCH SET", "\xC3\xA9", false, ""},
        {"", "\xC2\x85", false, ""},                                   // a C1 control
        {"ISO_IR 100", "Ren\xC3\xA9" "e^Zo\xC3\xAB", true, "Ren\xE9" "e^Zo\xEB"},
        {"ISO_IR 100", "\xC2\x85", false, ""},                          // C1 controls are no characters of a set
        {"ISO_IR 101", "\xC5\x81\xC3\xB3" "d\xC5\xBA", true, "\xA3\xF3" "d\xBC"},
        {"ISO_IR 101", "\xC3\xA5", false, ""},                          // a ring is Latin-1, not Latin-2
        {"ISO_IR 109", "\xC4\xA6", true, "\xA1"},
        {"ISO_IR 110", "\xC4\xA2", true, "\xAB"},
        {"ISO_IR 144", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", true, "\xB8\xD2\xD0\xDD"},
        {"ISO_IR 144", "\xC3\xA9", false, ""},
        {"ISO_IR 126", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", true, "\xC1\xE8\xDE\xED\xE1"},
        {"ISO_IR 126", "\xE2\x82\xAC", false, ""},                     // the 2003 edition's euro sign
        {"ISO_IR 127", "\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A", true, "\xD9\xD1\xC8\xEA"},
        {"ISO_IR 138", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", true, "\xF9\xEC\xE5\xED"},
        {"ISO_IR 138", "\xE2\x80\x8E", false, ""},                     // left-to-right mark
        {"ISO_IR 148", "\xC4\xB0stanbul", true, "\xDDstanbul"},
        {"ISO_IR 166", "\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2", true, "\xE4\xB7\xC2"},
        {"ISO_IR 166", "\xE2\x82\xAC", false, ""},                     // Windows-874's euro sign
        {"ISO_IR 166", "\xC2\xA0", false, ""},                          // no-break space
        {"\\ISO 2022 IR 87", "\xE5\xB1\xB1\xE7\x94\xB0", true, "\x1B$B;3ED\x1B(B"},
        {"\\ISO 2022 IR 87", "\xE5\x87\x9C", true, "\x1B$Bt%\x1B(B"},  // the last row, 84
        {"\\ISO 2022 IR 87", "\xE2\x91\xA0", false, ""},             // circled one: NEC row 13
        {"\\ISO 2022 IR 87", "\xE2\x85\xA0", false, ""},             // Roman numeral one: NEC row 13
        {"\\ISO 2022 IR 87", "\xE3\x88\xB1", false, ""},             // parenthesised ideograph: NEC row 13
        {"ISO 2022 IR 13\\ISO 2022 IR 87", "\xE2\x91\xA0", false, ""},
        {"\\ISO 2022 IR 87", "\xE7\xBA\x8A", false, ""},             // JIS X 0212 only
        {"\\ISO 2022 IR 87\\ISO 2022 IR 159", "\xE5\xB1\xB1\xE7\xBA\x8A", true, "\x1B$B;3\x1B$(DTc\x1B(B"},
        {"ISO 2022 IR 13\\ISO 2022 IR 87", "\xEF\xBD\xB1", true, "\xB1"},
        {"\\ISO 2022 IR 149", "\xED\x95\x9C", true, "\x1B$)C\xC7\xD1"},
        {"\\ISO 2022 IR 149", "\xEE\x80\x80", false, ""},            // user-defined row 41
        {"\\ISO 2022 IR 149", "\xEA\xB0\x82", false, ""},            // a syllable only Windows-949 has
        {"\\ISO 2022 IR 58", "\xE7\x8E\x8B", true, "\x1B$)A\xCD\xF5"},
        {"ISO 2022 IR 6\\ISO 2022 IR 58", "a\xE7\x8E\x8B", true, "\x1B$)Aa\xCD\xF5"},
        {"\\ISO 2022 IR 58", "\xED\x95\x9C", false, ""},            // a Hangul syllable GB 2312 lacks
        {"GB18030", "\xE4\xB8\xAD\xE2\x82\xAC", true, "\xD6\xD0\xA2\xE3"},
        {"GBK", "\xE4\xB8\xAD", true, "\xD6\xD0"},
        {"GBK", "\xE2\x82\xAC", false, ""},                            // Windows-936's euro byte
        {"GBK", "\xEE\x80\x80", false, ""},                            // a user-defined area
        {"ISO_IR 192", "\xE2\x91\xA0", true, "\xE2\x91\xA0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.utf8);
        std::string out;
        EXPECT_EQ(DcmEncodeText(c.utf8, c.set, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.bytes);
        }
        std::string character;
        const size_t at = DcmFindUnencodable(c.utf8, c.set, character);
        EXPECT_EQ(at == std::string(c.utf8).size(), c.ok);
    }
}

TEST(DcmTextCoding, RefusesWhatTheSetCannotHold) {
    struct Case { const char* set; const char* utf8; bool ok; const char* bytes; };
    const Case cases[] = {
        {"ISO_IR 100", "M\xC3\xBCller", true, "M\xFCller"},
        {"ISO_IR 100", "\xE2\x82\xAC", false, ""},                 // no euro sign in Latin-1
        {"", "\xE4\xB8\x80", false, ""},                            // no CJK in Windows-1252
        {"ISO_IR 192", "\xE4\xB8\x80", true, "\xE4\xB8\x80"},
        {"\\ISO 2022 IR 87", "Yamada", true, "Yamada"},
        {"\\ISO 2022 IR 87", "\xED\x95\x9C", false, ""},           // no Hangul in JIS X 0208
        {"\\ISO 2022 IR 87", "\xE9\xB8\x99", false, ""},           // JIS X 0212 only, not named
        {"\\ISO 2022 IR 87", "\xEF\xBD\xB1", false, ""},           // half-width katakana, IR 13 not named
        {"\\ISO 2022 IR 87", "a\x1B$Bb", false, ""},                 // an escape in the text
        {"\\ISO 2022 IR 149", "\xE5\xB1\xB1\xE3\x81\x82", true, "\x1B$)C\xDF\xA3\xAA\xA2"},
        {"ISO_IR 100", "\xFF\xFE", false, ""},                      // not UTF-8
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(DcmEncodeText(c.utf8, c.set, out), c.ok) << c.set << " " << c.utf8;
        if (c.ok) {
            EXPECT_EQ(out, c.bytes);
        }
    }
}

TEST(DcmTextCoding, FindsTheCharacterTheSetCannotHold) {
    struct Case { const char* set; const char* utf8; size_t at; const char* character; };
    const Case cases[] = {
        {"ISO_IR 100", "M\xC3\xBCller", 7, ""},
        {"ISO_IR 100", "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC", 8, "\xE2\x82\xAC"},
        {"\\ISO 2022 IR 87", "Yamada^\xE5\xB1\xB1\xED\x95\x9C", 10, "\xED\x95\x9C"},
        {"\\ISO 2022 IR 149", "Hong^\xEA\xB8\xB8\xE0\xB8\x81", 8, "\xE0\xB8\x81"},  // a Thai letter
        {"ISO_IR 100", "a\xFF", 1, "\xFF"},
        {"", "Ren\xC3\xA9" "e^Zo\xC3\xAB", 3, "\xC3\xA9"},
        {"\\ISO 2022 IR 87", "\xE5\xB1\xB1\xE2\x91\xA0", 3, "\xE2\x91\xA0"},
    };
    for (const Case& c : cases) {
        std::string character;
        EXPECT_EQ(DcmFindUnencodable(c.utf8, c.set, character), c.at) << c.set << " " << c.utf8;
        EXPECT_EQ(character, c.character) << c.set << " " << c.utf8;
    }
}

// Values written as the standard's examples of Japanese and Korean person names and texts
// place their escapes, and read back as the same text.
TEST(DcmTextCoding, Iso2022PlacesEscapesAsTheExamples) {
    struct Case { const char* set; bool personName; const char* utf8; const char* bytes; };
    const Case cases[] = {
        {"\\ISO 2022 IR 87", true,
         "Yamada^Tarou=\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E="
         "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86",
         "Yamada^Tarou=\x1B$B;3ED\x1B(B^\x1B$BB@O:\x1B(B=\x1B$B$d$^$@\x1B(B^\x1B$B$?$m$&\x1B(B"},
        {"ISO 2022 IR 13\\ISO 2022 IR 87", true,
         "\xEF\xBE\x94\xEF\xBE\x8F\xEF\xBE\x80\xEF\xBE\x9E^\xEF\xBE\x80\xEF\xBE\x9B\xEF\xBD\xB3="
         "\xE5\xB1\xB1\xE7\x94\xB0^\xE5\xA4\xAA\xE9\x83\x8E="
         "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0^\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86",
         "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J=\x1B$B$d$^$@\x1B(J^"
         "\x1B$B$?$m$&\x1B(J"},
        {"\\ISO 2022 IR 149", true,
         "Hong^Gildong=\xE6\xB4\xAA^\xE5\x90\x89\xE6\xB4\x9E=\xED\x99\x8D^\xEA\xB8\xB8\xEB\x8F\x99",
         "Hong^Gildong=\x1B$)C\xFB\xF3^\x1B$)C\xD1\xCE\xD4\xD7=\x1B$)C\xC8\xAB^\x1B$)C\xB1\xE6\xB5\xBF"},
        // Outside person names "^" and "=" are characters; values, lines and tabs end segments.
        {"\\ISO 2022 IR 149", false, "a=\xED\x99\x8D\\\xED\x99\x8D\r\n\xED\x99\x8D\tb",
         "\x1B$)Ca=\xC8\xAB\\\x1B$)C\xC8\xAB\r\n\x1B$)C\xC8\xAB\tb"},
        {"\\ISO 2022 IR 87", false, "\xE5\xB1\xB1 \xE7\x94\xB0\r\nx\xE5\xB1\xB1",
         "\x1B$B;3\x1B(B \x1B$BED\x1B(B\r\nx\x1B$B;3\x1B(B"},
        // JIS X 0212 after JIS X 0208 switches G0 directly; katakana needs G1 designated when
        // the first value is not IR 13.
        {"\\ISO 2022 IR 87\\ISO 2022 IR 159", false, "\xE5\xB1\xB1\xE9\xB8\x99", "\x1B$B;3\x1B$(DlV\x1B(B"},
        {"\\ISO 2022 IR 87\\ISO 2022 IR 13", false, "\xEF\xBD\xB1\xE5\xB1\xB1",
         "\x1B)I\xB1\x1B$B;3\x1B(B"},
        {"ISO_IR 13", false, "ab\xEF\xBD\xB1", "ab\xB1"},
        {"\\ISO 2022 IR 87", false, "plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.set) + " " + c.utf8);
        std::string out, back;
        ASSERT_TRUE(DcmEncodeText(c.utf8, c.set, out, c.personName));
        EXPECT_EQ(out, c.bytes);
        ASSERT_TRUE(DcmDecodeText(out, c.set, back));
        EXPECT_EQ(back, c.utf8);
    }
}

}  // namespace
