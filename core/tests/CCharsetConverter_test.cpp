/*
 * Pins down, through googletest cases, how character set terms become converter names and how
 * bytes become UTF-16, UTF-8 or system code page text. A case maps its term or names a converter
 * directly, builds a converter on a byte range, calls a convert method, and then reads the output
 * with its length. A converter keeps its source between conversions, while each conversion
 * replaces the output of the one before. The system code page is shared by the whole process, so
 * tests that override it do so through a scoped guard.
 */
#include "core/CCharsetConverter.h"

#include "core/DcmCodePage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Restores the locale's code page when a test has overridden it.
struct CodePageOverride {
    // The guard does not stack: its end sets 0, which selects the locale's page, and not the page
    // that was set before. An inner guard would therefore also end the override of an outer one.
    explicit CodePageOverride(int32_t cp) { DcmSetSystemCodePage(cp); }
    ~CodePageOverride() { DcmSetSystemCodePage(0); }
};

}  // namespace

TEST(DcmCharsetToConverterName, DefinedTermsAndTheirConverters) {
    struct Case {
        const char* term;
        const char* name;
    };
    // The names are matched without case and as whole values: "ISO_IR 10" and "ISO_IR 1000" give
    // nothing although "ISO_IR 100" has a converter. A term without a converter gives an empty
    // string and not null, which EXPECT_STREQ would tell apart.
    const Case cases[] = {
        {"ISO 2022 IR 87", "JIS"},
        {"ISO 2022 IR 13", "JIS"},
        {"ISO_IR 13", "JIS"},
        {"iso 2022 ir 149", "iso-ir-149"},
        {"GB18030", "gb18030"},
        {"GBK", "GBK"},
        {"ISO_IR 192", "utf8"},
        {"iso_ir 100", "iso-ir-100"},
        {"ISO 2022 IR 100", "iso-ir-100"},
        {"ISO_IR 101", "iso-ir-101"},
        {"ISO_IR 109", "iso-ir-109"},
        {"ISO_IR 110", "iso-ir-110"},
        {"ISO_IR 144", "iso-ir-144"},
        {"ISO_IR 127", "iso-ir-127"},
        {"ISO_IR 126", "iso-ir-126"},
        {"ISO_IR 138", "iso-ir-138"},  // not the JIS row of "ISO_IR 13"
        {"ISO 2022 IR 148", "iso-ir-148"},
        {"ISO_IR 166", "TIS-620"},
        {"ISO 2022 IR 166", "TIS-620"},
        {"ISO_IR 100 ", "iso-ir-100"},  // padded value
        {"\\ISO 2022 IR 87", "JIS"},    // multi-valued: first value empty
        {"ISO 2022 IR 6\\ISO 2022 IR 149", "iso-ir-149"},
        {"ISO 2022 IR 149\\ISO 2022 IR 87", "JIS"},  // table order wins
        {"ISO_IR 6", ""},
        {"", ""},
        {"ISO_IR 1000", ""},
        {"ISO_IR 10", ""},
        {"UTF-8", ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(DcmCharsetToConverterName(c.term), c.name) << c.term;

    // Every converter name of the table opens.
    for (const char* term : {"ISO 2022 IR 87", "ISO 2022 IR 149", "GB18030", "GBK", "ISO_IR 192", "ISO_IR 100",
                             "ISO_IR 101", "ISO_IR 109", "ISO_IR 110", "ISO_IR 144", "ISO_IR 127", "ISO_IR 126",
                             "ISO_IR 138", "ISO_IR 148", "ISO_IR 166", "ISO_IR 6"}) {
        // Plain "AB" reads the same in all these sets, so a failure here points to a name that
        // does not open. "ISO_IR 6" maps to the empty name, which must still convert ASCII.
        CCharsetConverter c("AB", 2, DcmCharsetToConverterName(term));
        ASSERT_EQ(c.Convert("UTF16"), 1) << term;
        EXPECT_EQ(c.GetOutputU16(), u"AB") << term;
    }
}

TEST(CCharsetConverter, AsciiToUtf16HasTwoTerminatingZeros) {
    CCharsetConverter c("AB", 2, "");
    EXPECT_EQ(c.GetOutput(), nullptr);
    ASSERT_EQ(c.Convert("UTF16"), 1);
    // Two characters of two bytes plus a two-byte terminator: 2 * 2 + 2 = 6. The length counts the
    // terminator.
    EXPECT_EQ(c.GetOutputLength(), 6u);
    const char* out = c.GetOutput();
    ASSERT_NE(out, nullptr);
    // The explicit length 6 is needed because a plain C string would end at the first zero byte,
    // right after the A. The expected bytes have the low byte first.
    EXPECT_EQ(std::string(out, 6), std::string("A\0B\0\0\0", 6));
    EXPECT_EQ(c.GetOutputU16(), u"AB");
}

TEST(CCharsetConverter, SingleByteSetsToUtf16AndUtf8) {
    struct Case {
        std::string bytes;
        const char* term;
        std::u16string text;
        std::string utf8;
    };
    const Case cases[] = {
        {"Caf\xe9", "ISO_IR 100", u"Caf\u00e9", "Caf\xc3\xa9"},
        {"\xd1\xd2", "ISO_IR 144", u"\u0431\u0432", "\xd0\xb1\xd0\xb2"},
        {"\xe0\xe1", "ISO_IR 138", u"\u05d0\u05d1", "\xd7\x90\xd7\x91"},
        {"\xa1", "ISO_IR 166", u"\u0e01", "\xe0\xb8\x81"},
        {"\xe4\xb8\xad", "ISO_IR 192", u"\u4e2d", "\xe4\xb8\xad"},
        {"\xd6\xd0", "GB18030", u"\u4e2d", "\xe4\xb8\xad"},
    };
    for (const Case& c : cases) {
        CCharsetConverter conv(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), DcmCharsetToConverterName(c.term));
        ASSERT_EQ(conv.Convert("UTF16"), 1) << c.term;
        EXPECT_EQ(conv.GetOutputU16(), c.text) << c.term;
        // The second conversion starts again from the original bytes, not from the UTF-16 output
        // of the first.
        ASSERT_EQ(conv.Convert("utf8"), 1) << c.term;
        EXPECT_EQ(conv.GetOutputBytes(), c.utf8) << c.term;
        // UTF-8 output ends in one zero byte, which is counted: "Caf\xc3\xa9" has 5 bytes, so the
        // length is 6.
        EXPECT_EQ(conv.GetOutputLength(), c.utf8.size() + 1) << c.term;
    }
}

TEST(CCharsetConverter, Iso2022ValuesDropTheirEscapeSequences) {
    // Japanese: ESC $ B switches to JIS X 0208 (0x3366 is U+5C71), ESC ( B back to ASCII.
    const std::string jis = "Y^\x1b$B\x3b\x33\x1b(B=";
    // The 11 source bytes hold two escape sequences of three bytes and one two-byte character,
    // which leaves 4 UTF-16 units.
    CCharsetConverter j(jis.data(), static_cast<uint32_t>(jis.size()), "JIS");
    ASSERT_EQ(j.Convert("UTF16"), 1);
    EXPECT_EQ(j.GetOutputU16(), u"Y^\u5c71=");
    // Korean: the designation ESC $ ) C precedes KS X 1001 pairs (B1E8 is U+AE40).
    const std::string ksc = "Kim^\x1b$)C\xb1\xe8";
    // 10 source bytes become 5 units: four ASCII characters, nothing for the four-byte
    // designation, and one for the Korean pair.
    CCharsetConverter k(ksc.data(), static_cast<uint32_t>(ksc.size()), "iso-ir-149");
    ASSERT_EQ(k.Convert("UTF16"), 1);
    EXPECT_EQ(k.GetOutputU16(), u"Kim^\uae40");
}

// Half-width katakana of JIS X 0201 as 8-bit bytes: the G1 set of "ISO 2022 IR 13" and
// "ISO_IR 13" from the start, or after ESC ) I. The standard's example names.
TEST(CCharsetConverter, JapaneseKatakanaBytesAreRead) {
    struct Case {
        const char* bytes;
        const char16_t* text;
    };
    // A katakana byte maps by a fixed offset: 0xD4 + 0xFEC0 = U+FF94. In "$BB@O:" the first B
    // still belongs to the escape sequence, and the pairs are "B@" and "O:".
    const Case cases[] = {
        {"\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=\x1B$B;3ED\x1B(J^\x1B$BB@O:\x1B(J", u"\uFF94\uFF8F\uFF80\uFF9E^\uFF80\uFF9B\uFF73=\u5C71\u7530^\u592A\u90CE"},
        {"\xD4\xCF\xC0\xDE", u"\uFF94\uFF8F\uFF80\uFF9E"},
        {"\x1B)I\xB1\x1B$B;3\x1B(B", u"\uFF71\u5C71"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        CCharsetConverter j(c.bytes, static_cast<uint32_t>(std::char_traits<char>::length(c.bytes)), "JIS");
        ASSERT_EQ(j.Convert("UTF16"), 1);
        EXPECT_EQ(j.GetOutputU16(), c.text);
    }
}

TEST(CCharsetConverter, AscSourcesEscapeControlAndHighBytes) {
    CodePageOverride utf8(kDcmCodePageUtf8);
    // The literal is split because a hex escape takes all hex digits that follow: "\x1bB" would be
    // read as one escape and not as ESC and B.
    const std::string bytes = "A\x1b" "B\xe9\x7f\\";
    for (const char* name : {"ascii", "ASC", "Ascii7"}) {
        // Length 3 ends the source after the B, so the bytes behind it must not show up in the
        // output.
        CCharsetConverter c(bytes.data(), 3, name);
        ASSERT_EQ(c.Convert("UTF16"), 1) << name;
        EXPECT_EQ(c.GetOutputU16(), u"A\\33B") << name;
    }
    CCharsetConverter c(bytes.data(), static_cast<uint32_t>(bytes.size()), "asc");
    ASSERT_EQ(c.Convert("UTF16"), 1);
    // Escapes are octal without padding: 0x1b gives \33, 0xe9 gives \351 and 0x7f gives \177. A
    // backslash in the source is not doubled.
    EXPECT_EQ(c.GetOutputU16(), u"A\\33B\\351\\177\\");
}

TEST(CCharsetConverter, Utf16SourcesAndTheSystemCodePage) {
    const std::u16string text = u"Caf\u00e9";
    {
        CodePageOverride latin1(28591);
        // The source length is in bytes, so the 4 units of the text are passed as 8.
        CCharsetConverter c(text.data(), static_cast<uint32_t>(text.size() * 2), "UTF16");
        ASSERT_EQ(c.ConvertToSystemCodePage(), 1);
        EXPECT_EQ(c.GetOutputBytes(), "Caf\xe9");
        EXPECT_EQ(c.GetOutputLength(), 5u);  // one terminating zero
        ASSERT_EQ(c.Convert("UTF16"), 1);    // UTF-16 to UTF-16 is a copy
        EXPECT_EQ(c.GetOutputU16(), text);
        EXPECT_EQ(c.GetOutputLength(), 10u);
    }
    {
        CodePageOverride utf8(kDcmCodePageUtf8);
        CCharsetConverter c(text.data(), static_cast<uint32_t>(text.size() * 2), "UTF16");
        ASSERT_EQ(c.ConvertToSystemCodePage(), 1);
        EXPECT_EQ(c.GetOutputBytes(), "Caf\xc3\xa9");
    }
    {
        CodePageOverride dos(437);
        CCharsetConverter c(text.data(), static_cast<uint32_t>(text.size() * 2), "UTF16");
        ASSERT_EQ(c.ConvertToSystemCodePage(), 1);
        // Code page 437 has the e with acute accent at 0x82, where Latin-1 has it at 0xe9.
        EXPECT_EQ(c.GetOutputBytes(), "Caf\x82");
    }
}

TEST(CCharsetConverter, OutputGrowsInsteadOfCutting) {
    // Every invalid byte becomes U+FFFD, three bytes in UTF-8: far more than twice the input.
    const std::string bad(100, '\xff');
    // 0xff cannot occur in valid UTF-8, so 100 bytes grow to 300, and the terminating zero makes
    // 301.
    CCharsetConverter c(bad.data(), static_cast<uint32_t>(bad.size()), "utf8");
    ASSERT_EQ(c.Convert("utf8"), 1);
    std::string expected;
    for (int i = 0; i < 100; ++i) expected += "\xef\xbf\xbd";
    EXPECT_EQ(c.GetOutputBytes(), expected);
    EXPECT_EQ(c.GetOutputLength(), 301u);
}

TEST(CCharsetConverter, UnknownConvertersGiveNoOutput) {
    CCharsetConverter c("AB", 2, "no-such-set");
    EXPECT_EQ(c.Convert("UTF16"), 0);
    EXPECT_EQ(c.GetOutput(), nullptr);
    // A new source and converter name make the same object usable again after a failed conversion.
    c.SetSource("AB", 2, "utf8");
    ASSERT_EQ(c.Convert("UTF16"), 1);
    EXPECT_EQ(c.Convert("no-such-target"), 0);
    EXPECT_EQ(c.GetOutput(), nullptr);  // the previous output is gone
    ASSERT_EQ(c.Convert("UTF16"), 1);
    // A null source counts as empty whatever length is given. The old output goes at once, and
    // converting yields only the two terminating zeros.
    c.SetSource(nullptr, 5, "utf8");
    EXPECT_EQ(c.GetOutput(), nullptr);
    ASSERT_EQ(c.Convert("UTF16"), 1);
    EXPECT_EQ(c.GetOutputLength(), 2u);
}

TEST(DcmCodePage, CodesetsAndConverterNames) {
    struct Case {
        const char* codeset;
        int32_t codePage;
        const char* converter;
    };
    // The converter name need not repeat the codeset: "GBK" opens as "cp936" and "SHIFT_JIS" as
    // "cp932".
    const Case cases[] = {
        {"UTF-8", 65001, "UTF-8"},         {"utf8", 65001, "UTF-8"},
        {"ANSI_X3.4-1968", 20127, "US-ASCII"}, {"ISO-8859-1", 28591, "ISO-8859-1"},
        {"ISO-8859-15", 28605, "ISO-8859-15"}, {"EUC-JP", 20932, "EUC-JP"},
        {"EUC-KR", 51949, "EUC-KR"},       {"GB18030", 54936, "GB18030"},
        {"GBK", 936, "cp936"},             {"BIG5", 950, "cp950"},
        {"SHIFT_JIS", 932, "cp932"},       {"KOI8-R", 20866, "KOI8-R"},
        {"CP1252", 1252, "cp1252"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DcmCodePageOfCodeset(c.codeset), c.codePage) << c.codeset;
        EXPECT_EQ(DcmCodePageConverterName(c.codePage), c.converter) << c.codeset;
        CodePageOverride cp(c.codePage);
        CCharsetConverter conv(u"AB", 4, "UTF16");
        EXPECT_EQ(conv.ConvertToSystemCodePage(), 1) << c.codeset;  // every name opens
        EXPECT_EQ(conv.GetOutputBytes(), "AB") << c.codeset;
    }
    // 0 stands for an unknown codeset here, and the same value clears the override in
    // DcmSetSystemCodePage.
    EXPECT_EQ(DcmCodePageOfCodeset("no-such-codeset"), 0);
    EXPECT_EQ(DcmCodePageConverterName(437), "cp437");

    // Read before the override is set, so that the last check can prove that clearing it brings
    // back the same page.
    const int32_t fromLocale = DcmGetKBCodePage();
    EXPECT_GT(fromLocale, 0);
    DcmSetSystemCodePage(437);
    EXPECT_EQ(DcmGetKBCodePage(), 437);
    DcmSetSystemCodePage(0);
    EXPECT_EQ(DcmGetKBCodePage(), fromLocale);
}
