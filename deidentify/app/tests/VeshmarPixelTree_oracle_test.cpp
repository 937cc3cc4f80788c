// A folder run of the built program with a pixel erase rule over the whole pixel fixture tree
// (native, RLE and JPEG copies made with DCMTK): every file that can be masked is written and
// masked, the one that cannot is failed, logged, left unwritten and counted in the exit status.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>

#include "core/IniProfile.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using testsupport::CommandResult;

namespace {

const fs::path kData = testsupport::SourceDir() / "deidentify/pixel/tests/data";

TEST(VeshmarPixelTree, FolderRunMasksEveryFileItCanAndFailsTheRest) {
    for (const char* tool : {"dump2dcm", "dcmcjpeg", "dcmdjpeg", "dcmcrle", "dcmdrle", "dcmcjpls", "dcmdump", "python3"}) {
        ASSERT_TRUE(testsupport::RequireTool(tool));
    }
    testsupport::TempDir dir;
    const fs::path in = dir.path() / "in";
    const fs::path out = dir.path() / "out";
    const CommandResult made = testsupport::Run({"bash", (kData / "make_pixel_fixtures.sh").string(), in.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // A private copy of the program, so its settings and logs are this test's own.
    const fs::path built = fs::path(VESHMAR_PROGRAM).parent_path();
    fs::create_directories(dir.path() / "prog");
    for (const char* f : {"veshmar", "veshmar.Ini", "DCMDic.Txt"}) fs::copy_file(built / f, dir.path() / "prog" / f);
    const std::string ini = (dir.path() / "prog" / "veshmar.Ini").string();
    const fs::path logs = dir.path() / "logs";
    const std::string area = "Burned_PixelEraseArea_0";
    const std::vector<std::array<std::string, 3>> keys = {
        {"General", "LogFileDict", logs.string()},
        {"PixelEraseRule", "PixelEraseRuleCount", "1"},
        {"PixelEraseRule", "PixelEraseRule_0", "Burned"},
        {"Burned", "PixelEraseCondCount", "0"},
        {"Burned", "PixelEraseAreaCount", "1"},
        {area, "PixelEraseAreaLeft", "4"},
        {area, "PixelEraseAreaTop", "3"},
        {area, "PixelEraseAreaRight", "13"},
        {area, "PixelEraseAreaBottom", "10"},
        {area, "PixelEraseAreaValue", "100\\20\\30"},
        {area, "ColorSpace", "Photometric Interpretation"},
        {area, "PixelEraseAreaOverlayAndPixel", "Overlay&Pixel"},
        {area, "PixelEraseAreaOverlayGroup", ""},
    };
    for (const auto& [section, key, value] : keys) ASSERT_TRUE(IniWriteString(ini, section, key, value)) << key;

    const CommandResult run = testsupport::Run(
        {(dir.path() / "prog" / "veshmar").string(), "/T", "folder", "/S", in.string(), "/D", out.string(), "/C"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;

    std::string log;
    for (const auto& e : fs::directory_iterator(logs)) log += testsupport::ReadFile(e.path());
    // The folder run names its outputs by series and image: the run log pairs each source with
    // its destination ("Anonymize DICOM File: <source>" then "To:<destination>").
    std::map<std::string, fs::path> written;
    for (size_t at = log.find("Anonymize DICOM File: "); at != std::string::npos;
         at = log.find("Anonymize DICOM File: ", at + 1)) {
        const size_t from = at + 22;
        const size_t lineEnd = log.find_first_of("\r\n", from);
        const std::string source = log.substr(from, lineEnd - from);
        const size_t to = log.find("To:", lineEnd);
        if (to == std::string::npos) break;
        const size_t toEnd = log.find_first_of("\r\n", to);
        written[fs::relative(source, in).string()] = log.substr(to + 3, toEnd - to - 3);
    }

    std::set<std::string> sources;
    for (const auto& e : fs::recursive_directory_iterator(in)) {
        if (e.is_regular_file() && e.path().extension() == ".dcm") sources.insert(fs::relative(e.path(), in).string());
    }
    ASSERT_TRUE(sources.count("other/jpegls8.dcm"));
    std::string cases;
    for (const std::string& name : sources) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(written.count(name)) << log;
        const fs::path target = written[name];
        if (name == "other/jpegls8.dcm") {
            EXPECT_FALSE(fs::exists(target));
            continue;
        }
        ASSERT_TRUE(fs::exists(target));
        const CommandResult dump = testsupport::Run({"dcmdump", "-q", target.string()});
        EXPECT_EQ(dump.exitCode, 0);
        EXPECT_EQ(dump.err, "");
        // The lossless layouts must hold the fill in the area and the source everywhere else.
        const bool lossless = name.rfind("native/", 0) == 0 || name.rfind("rle/", 0) == 0 ||
                              name.find("lossless") != std::string::npos || name.find("firstorder") != std::string::npos;
        if (lossless) cases += (in / name).string() + " " + target.string() + " 4,3,13,10 100,20,30 lossless \n";
    }
    ASSERT_FALSE(cases.empty());
    testsupport::WriteFile(dir.path() / "cases.txt", cases);
    const CommandResult checked =
        testsupport::Run({"python3", (kData / "pixel_check.py").string(), (dir.path() / "cases.txt").string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

    EXPECT_NE(log.find("Failed to anonymize DICOM File - pixel. - The transfer syntax of the compressed pixel data cannot "
                       "be masked."),
              std::string::npos)
        << log;
}

}  // namespace
