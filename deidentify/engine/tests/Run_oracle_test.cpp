// Runs of one engine on trees made with DCMTK: the map across runs, cancel, the run log switch
// and the pixel rules of the settings.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "deidentify/engine/CAnonymizer.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

class EngineRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        DcmSetVRCallback(&DcmDictGetVRAndName);
    }

    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        ASSERT_TRUE(testsupport::RequireTool("dcmodify"));
        ini_ = (dir_.path() / "run.Ini").string();
        fs::copy_file(testsupport::SourceDir() / "data" / "veshmar.Ini", ini_);
        CIniStore::Open(0, ini_);
        store_ = CIniStore::GetInstance();
        store_->SetPath(ini_);
        store_->SetShowErrors(0);
        store_->WriteString("General", "LogFileDict", (dir_.path() / "logs").string());
        store_->WriteInt("General", "AnonType", 1);
        const testsupport::CommandResult r =
            testsupport::Run({"bash", (testsupport::SourceDir() / "deidentify/engine/tests/data/make_tree.sh").string(),
                              (dir_.path() / "a").string(), "te"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    void TearDown() override { CIniStore::Close(1); }

    std::string RunInto(const std::string& source, const std::string& destination) {
        store_->WriteString("General", "SourcePath", (dir_.path() / source).string());
        store_->WriteString("General", "DestinationPath", (dir_.path() / destination).string());
        return engine_.Run();
    }

    // A copy of the tree whose patient has another name.
    void RenamedPatient(const std::string& name) {
        fs::create_directories(dir_.path() / name);
        fs::copy_file(dir_.path() / "a" / "IMG1", dir_.path() / name / "IMG1");
        const testsupport::CommandResult r = testsupport::Run(
            {"dcmodify", "-nb", "-m", "(0010,0010)=Roe^Ann", (dir_.path() / name / "IMG1").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    const std::string* Pseudonym(const std::string& name) const { return engine_.Map().Find(0x00100010, name); }

    testsupport::TempDir dir_;
    std::string ini_;
    CIniStore* store_ = nullptr;
    std::atomic<int> cancel_{0};
    BatchReporter reporter_;
    CAnonymizer engine_{&reporter_, &cancel_};
};

TEST_F(EngineRun, KeepMapDecidesWhetherTheMapOutlivesARun) {
    engine_.SetInteractive(0);
    RenamedPatient("b");
    store_->WriteInt("General", "KeepMap", 1);
    EXPECT_EQ(RunInto("a", "a1"), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
    EXPECT_EQ(RunInto("b", "b1"), "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n");
    ASSERT_NE(Pseudonym("Doe^John"), nullptr);
    EXPECT_EQ(*Pseudonym("Roe^Ann"), "Patient2");

    store_->WriteInt("General", "KeepMap", 0);
    RunInto("b", "b2");
    EXPECT_EQ(Pseudonym("Doe^John"), nullptr);
    EXPECT_EQ(*Pseudonym("Roe^Ann"), "Patient1");
}

TEST_F(EngineRun, CancelledRunReportsWhatItReached) {
    engine_.SetInteractive(0);
    cancel_ = 1;
    EXPECT_EQ(RunInto("a", "out"), "Anonymized:5, Succeeded:0 with 0 warning(s)\r\n");
    EXPECT_TRUE(engine_.WasCancelled());
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "IM2"));
}

TEST_F(EngineRun, NoRunLogWhenSwitchedOffAndNoXmlWithoutTheXmlPass) {
    engine_.SetInteractive(0);
    store_->WriteInt("General", "DoNotWriteLog", 1);
    store_->WriteInt("General", "AnonymizeXML", 0);
    EXPECT_EQ(RunInto("a", "out"), "Anonymized:5, Succeeded:4 with 0 warning(s)\r\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "logs"));
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "REPORT.xml"));
    EXPECT_TRUE(fs::exists(dir_.path() / "out" / "DICOMDIR"));
}

TEST_F(EngineRun, PixelRulesAreLoadedForTheRun) {
    engine_.SetInteractive(0);
    store_->WriteInt("PixelEraseRule", "PixelEraseRuleCount", 1);
    store_->WriteString("PixelEraseRule", "PixelEraseRule_0", "Everything");
    store_->WriteInt("Everything", "PixelEraseCondCount", 0);
    store_->WriteInt("Everything", "PixelEraseAreaCount", 1);
    store_->WriteString("Everything_PixelEraseArea_0", "PixelEraseAreaOverlayAndPixel", "Pixel");
    EXPECT_EQ(RunInto("a", "out"), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
    ASSERT_EQ(engine_.PixelRules().size(), 1u);
    EXPECT_EQ(engine_.PixelRules()[0].name, "Everything");
}

}  // namespace
