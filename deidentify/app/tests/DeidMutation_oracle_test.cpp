// A small fixed mutation run through the built program (tools/deid_mutate.py with one seed): bit
// flips, cuts, VR changes and sequences re-coded as UN of one test image. No succeeded output may
// hold an identifying value of its input, no failed run may leave an output, nothing may crash.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

TEST(DeidMutation, NoSucceededOutputHoldsAnIdentifyingValue) {
    ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
    ASSERT_TRUE(testsupport::RequireTool("dcmmkdir"));
    if (!fs::exists("/usr/bin/python3") ||
        testsupport::Run({"/usr/bin/python3", "-c", "import pydicom"}).exitCode != 0) {
        GTEST_SKIP() << "python3-pydicom is missing";
    }
    testsupport::TempDir dir;
    const testsupport::CommandResult r = testsupport::Run(
        {"/usr/bin/python3", (testsupport::SourceDir() / "tools" / "deid_mutate.py").string(), "--program",
         VESHMAR_PROGRAM, "--encodings", "te", "--files", "IMG1", "--per-kind", "2", "--seed", "7", "--jobs", "2",
         "--work", (dir.path() / "work").string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("findings: 0"), std::string::npos) << r.out;
}

}  // namespace
