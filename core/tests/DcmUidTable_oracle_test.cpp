// Checks every UID of the table against the UID list of the standard as an independent
// package ships it, which catches a mistyped UID.
#include "core/DcmUidTable.h"

#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

TEST(DcmUidTableOracle, EveryUidIsAStandardUid) {
    ASSERT_TRUE(testsupport::RequireTool("/usr/bin/python3"));
    const auto result = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "from pydicom._uid_dict import UID_dictionary\nfor k in UID_dictionary: print(k)"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    std::set<std::string> known;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) known.insert(line);
    ASSERT_GT(known.size(), 100u);
    for (int32_t i = 1; i <= 522; ++i) {
        const char* uid = DcmUidTextOf(i);
        if (uid == nullptr) continue;
        EXPECT_TRUE(known.count(uid)) << i << " " << uid;
    }
    for (size_t row = 0; DcmTransferSyntaxTable[row].uid != nullptr; ++row)
        EXPECT_TRUE(known.count(DcmTransferSyntaxTable[row].uid)) << DcmTransferSyntaxTable[row].uid;
}
