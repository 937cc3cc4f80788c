// New text values stay within their VR's length, cut at a character boundary; the run log holds
// original values in UTF-8 whatever the data set's character set; an element with no value to
// anonymize is no failure.
#include <gtest/gtest.h>

#include <string>

#include "deidentify/engine/passes/ValueLimits.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"
#include "testsupport/Oracle.h"

using crafted::ByteBuilder;

namespace {

TEST(ValueLimits, ValuesAreCutToTheirVRsMaximumAtCharacterBoundaries) {
    const std::string a64(64, 'a');
    const std::string u16 = "\xC3\xBC" + std::string(15, 'u');  // 16 characters, 17 bytes
    struct Case {
        const char* name;
        const char* vr;
        std::string in, out;
    } cases[] = {
        {"within", "LO", a64, a64},
        {"LO of 98", "LO", a64 + std::string(34, 'b'), a64},
        {"each value of several", "LO", a64 + "cc\\short\\" + a64 + "d", a64 + "\\short\\" + a64},
        {"SH counts characters, not bytes", "SH", u16 + "xyz", u16},
        {"never inside a UTF-8 sequence", "SH", std::string(15, 's') + "\xE6\x97\xA5\xE6\x9C\xAC", std::string(15, 's') + "\xE6\x97\xA5"},
        {"each group of a name", "PN", std::string(70, 'n') + "=" + std::string(3, 'i'), std::string(64, 'n') + "=iii"},
        {"ST is one value", "ST", std::string(1000, 's') + "\\" + std::string(30, 't'), std::string(1000, 's') + "\\" + std::string(23, 't')},
        {"UT has no limit", "UT", std::string(20000, 'x'), std::string(20000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.in;
        EXPECT_EQ(CutToVRMaximum(text, DcmVRCode(c.vr[0], c.vr[1])), c.in != c.out);
        EXPECT_EQ(text, c.out);
    }
}

class ValueLimitsRun : public enginetest::FilePassTest {};

// A rule's value longer than the VR allows is cut (and the cut logged); in a Latin-1 data set the
// log shows the original in UTF-8.
TEST_F(ValueLimitsRun, ReplacedTextIsCutAndTheLogIsUtf8) {
    engine_.SetRules({{"00081030", std::string(98, 'R'), AnonReplace, 0xFFFF},
                      {"00100010", "Patient", AnonAnonymize, 0xFFFF},
                      {"00080050", "ACC", AnonAnonymize, 0xFFFF}});
    ByteBuilder dataSet;
    dataSet.Ex(0x0008, 0x0005, "CS", "ISO_IR 100")
        .Ex(0x0008, 0x0016, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.7"))
        .Ex(0x0008, 0x0018, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.7"))
        .Ex(0x0008, 0x0050, "SH", "")
        .Ex(0x0008, 0x1030, "LO", "Zqxm\xFCller study ")
        .Ex(0x0010, 0x0010, "PN", "Zqxm\xFCller^Ann ");
    ASSERT_EQ(RunFile(crafted::Part10(crafted::kExplicitLittle, dataSet.Text())), 1) << RunLog();
    const std::string log = RunLog();
    for (const std::string& line :
         {"Element 00081030: replaced value from:Zqxm\xC3\xBCller study to:" + std::string(64, 'R') + ".\r\n",
          std::string("Element 00081030: the new value is cut to the 64 characters its VR allows.\r\n"),
          std::string("Element 00100010: Anonymized value from:Zqxm\xC3\xBCller^Ann to:Patient1.\r\n"),
          std::string("Element 00080050: has no value to anonymize.\r\n")}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("\xFC"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
    const std::string written = testsupport::ReadFile(Output());
    EXPECT_NE(written.find(std::string("LO\x40\x00", 4) + std::string(64, 'R')), std::string::npos);
    EXPECT_EQ(written.find(std::string(65, 'R')), std::string::npos);
}

}  // namespace
