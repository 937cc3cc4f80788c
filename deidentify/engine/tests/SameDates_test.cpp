// A date a rule replaced is replaced wherever it stands again in the data set: in DA values whole
// (in items too), in DT values its date part; other dates and the rest of a DT stay.
#include <gtest/gtest.h>

#include <string>

#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"
#include "testsupport/Oracle.h"

using crafted::ByteBuilder;

namespace {

class SameDates : public enginetest::FilePassTest {};

// The same date is planted under several tags the rules don't name, so its removal there can only
// follow from what the rules did to 0008,0020 and 0010,0030.
TEST_F(SameDates, ADateARuleReplacedIsReplacedInEveryDateAndDateTime) {
    // One rule writes a new date and the other deletes. Other copies take the same outcome:
    // 20070315 becomes 19000101, while 19610203 under 0018,1012 becomes an empty value.
    engine_.SetRules({{"00080020", "19000101", AnonReplace, 0xFFFF}, {"00100030", "", AnonDelete, 0xFFFF}});
    const std::string item = crafted::DefinedItem(ByteBuilder().Ex(0x0040, 0x0244, "DA", "20070315").Text());
    ByteBuilder dataSet;
    dataSet.Ex(0x0008, 0x0016, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.7"))
        .Ex(0x0008, 0x0018, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.7"))
        .Ex(0x0008, 0x0020, "DA", "20070315")
        .Ex(0x0008, 0x0021, "DA", "20070316")
        .Ex(0x0008, 0x0022, "DA", "20070315\\20070316")
        .Ex(0x0008, 0x002A, "DT", "20070315123000.5 ")
        .Ex(0x0010, 0x0030, "DA", "19610203")
        .Ex(0x0018, 0x1012, "DA", "19610203")
        .Ex(0x0040, 0x0244, "DA", "20070315")
        .ExHeader(0x0040, 0x0275, "SQ", static_cast<uint32_t>(item.size()))
        .Raw(item);
    ASSERT_EQ(RunFile(crafted::Part10(crafted::kExplicitLittle, dataSet.Text())), 1) << RunLog();
    const std::string written = testsupport::ReadFile(Output());
    // Searching the raw bytes covers the item, the two-valued DA and the DT in one go.
    EXPECT_EQ(written.find("20070315"), std::string::npos);
    EXPECT_EQ(written.find("19610203"), std::string::npos);
    // In 20070315\20070316 only the first value changes, and in the DT only the first eight
    // characters, so the time 123000.5 survives.
    for (const char* kept : {"19000101\\20070316", "19000101123000.5", "20070316"}) {
        EXPECT_NE(written.find(kept), std::string::npos) << kept;
    }
    const std::string log = RunLog();
    // An element in an item is logged by its path, sequence tag first. The DT's trailing space is
    // not part of the logged value.
    for (const char* line :
         {"Element 0008002A: replaced value from:20070315123000.5 to:19000101123000.5 (a date a rule replaced elsewhere in the file).\r\n",
          "Element 00400275>00400244: replaced value from:20070315 to:19000101 (a date a rule replaced elsewhere in the file).\r\n",
          "Element 00181012: replaced value from:19610203 to: (a date a rule replaced elsewhere in the file).\r\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
}

}  // namespace
