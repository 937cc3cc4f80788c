// Text values between their character set and UTF-8: Windows-1252 for no or an unknown set with
// every byte coming back, Latin-1, and refusals instead of substitutes.
#include <gtest/gtest.h>

#include <string>

#include "core/DcmTextCoding.h"

namespace {

TEST(DcmTextCoding, Windows1252KeepsEveryByte) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const char* set : {"", "ISO_IR 6", "NO SUCH SET"}) {
        std::string utf8, back;
        ASSERT_TRUE(DcmDecodeText(all, set, utf8)) << set;
        ASSERT_TRUE(DcmEncodeText(utf8, set, back)) << set;
        EXPECT_EQ(back, all) << set;
    }
    std::string utf8;
    ASSERT_TRUE(DcmDecodeText("\x80\x81\x9F\xE9", "", utf8));
    EXPECT_EQ(utf8, "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9");  // euro sign, U+0081, Y diaeresis, e acute
}

TEST(DcmTextCoding, RefusesWhatTheSetCannotHold) {
    struct Case { const char* set; const char* utf8; bool ok; const char* bytes; };
    const Case cases[] = {
        {"ISO_IR 100", "M\xC3\xBCller", true, "M\xFCller"},
        {"ISO_IR 100", "\xE2\x82\xAC", false, ""},                 // no euro sign in Latin-1
        {"", "\xE4\xB8\x80", false, ""},                            // no CJK in Windows-1252
        {"ISO_IR 192", "\xE4\xB8\x80", true, "\xE4\xB8\x80"},
        {"\\ISO 2022 IR 87", "Yamada", true, "Yamada"},
        {"\\ISO 2022 IR 87", "\xE5\xB1\xB1", false, ""},           // no ISO 2022 encoder: refused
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

}  // namespace
