// Pixel masking through the engine on fixtures made with DCMTK (native, RLE and JPEG copies),
// read back with DCMTK: areas filled, overlays cleared, everything else kept, the transfer
// syntax unchanged; files that cannot be masked are failed and not written.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/tests/ShippedSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// Holds both scripts the tests lean on: the shell script that makes the fixtures and the Python
// script that checks the masked files.
const fs::path kData = testsupport::SourceDir() / "deidentify/pixel/tests/data";

// The DICOM fixtures are made once and shared by the tests of the suite, while each test gets its
// own folder, settings and engine. What a test adds under the fixtures folder stays there until
// the suite ends, so a new file there needs a name of its own.
class PixelMasking : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadDictionary();
        fixtures_ = new testsupport::TempDir();
        const testsupport::CommandResult made =
            testsupport::Run({"bash", (kData / "make_pixel_fixtures.sh").string(), (fixtures_->path() / "in").string()});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete fixtures_;
        fixtures_ = nullptr;
    }

    void SetUp() override {
        for (const char* tool : {"dump2dcm", "dcmcjpeg", "dcmdjpeg", "dcmcrle", "dcmdrle", "dcmcjpls", "python3"}) {
            ASSERT_TRUE(testsupport::RequireTool(tool));
        }
        store_ = OpenShippedSettings(dir_.path(), ini_);
        store_->WriteInt("General", "AnonType", 0);
        // One rule, whose value "Burned" is the name of the section that describes it. With a
        // condition count of 0 it applies to whatever file is run; a test that wants it not to
        // match raises the count and adds a condition.
        store_->WriteInt("PixelEraseRule", "PixelEraseRuleCount", 1);
        store_->WriteString("PixelEraseRule", "PixelEraseRule_0", "Burned");
        store_->WriteInt("Burned", "PixelEraseCondCount", 0);
        store_->WriteInt("Burned", "PixelEraseAreaCount", 1);
        const std::string area = "Burned_PixelEraseArea_0";
        // The rectangle 4,3,13,10 and the value 100\20\30 are repeated as text in the case lines
        // given to pixel_check.py, so a change here has to be made there too.
        store_->WriteString(area, "PixelEraseAreaLeft", "4");
        store_->WriteString(area, "PixelEraseAreaTop", "3");
        store_->WriteString(area, "PixelEraseAreaRight", "13");
        store_->WriteString(area, "PixelEraseAreaBottom", "10");
        store_->WriteString(area, "PixelEraseAreaValue", "100\\20\\30");
        store_->WriteString(area, "ColorSpace", "Photometric Interpretation");
        store_->WriteString(area, "PixelEraseAreaOverlayAndPixel", "Overlay&Pixel");
        store_->WriteString(area, "PixelEraseAreaOverlayGroup", "");
        engine_.SetInteractive(0);
    }

    // Runs before the members are destroyed, so the store is closed while dir_, the folder its
    // settings were opened in, still exists.
    void TearDown() override { CIniStore::Close(1); }

    // One file through the engine; the summary line.
    std::string Mask(const std::string& source, const std::string& target) {
        store_->WriteString("General", "SourceFile", (fixtures_->path() / "in" / source).string());
        store_->WriteString("General", "DestinationFile", (dir_.path() / "out" / target).string());
        return engine_.Run();
    }

    // The order in which a directory is iterated is unspecified, so callers may search the joined
    // text for a message but not rely on where it stands.
    std::string RunLog() const {
        std::string all;
        for (const auto& entry : fs::directory_iterator(dir_.path() / "logs")) all += testsupport::ReadFile(entry.path());
        return all;
    }

    static testsupport::TempDir* fixtures_;
    testsupport::TempDir dir_;
    std::string ini_;
    CIniStore* store_ = nullptr;
    std::atomic<int> cancel_{0};
    BatchReporter reporter_;
    // Takes the addresses of reporter_ and cancel_, so it is declared after them: members are
    // built in this order and destroyed in reverse, and both outlive the engine.
    CAnonymizer engine_{&reporter_, &cancel_};
};

testsupport::TempDir* PixelMasking::fixtures_ = nullptr;

TEST_F(PixelMasking, EveryLayoutAndCodecIsMaskedAndReadsBackWithDcmtk) {
    struct Case {
        const char* file;
        const char* mode;
        const char* process;  // dcmcjpeg option of the lossy round trip
    };
    const Case cases[] = {
        {"native/mono8.dcm", "lossless", ""},        {"native/mono8x3.dcm", "lossless", ""},
        {"native/mono1.dcm", "lossless", ""},        {"native/mono16ov.dcm", "lossless", ""},
        {"native/mono16ov_be.dcm", "lossless", ""},  {"native/signed16.dcm", "lossless", ""},
        {"native/packed12.dcm", "lossless", ""},     {"native/rgb.dcm", "lossless", ""},
        {"native/rgbplanar.dcm", "lossless", ""},    {"native/ybr.dcm", "lossless", ""},
        {"native/pal8.dcm", "lossless", ""},         {"native/pal16.dcm", "lossless", ""},
        {"native/icon.dcm", "lossless", ""},         {"native/overlayonly.dcm", "lossless", ""},
        {"rle/mono8.dcm", "lossless", ""},           {"rle/mono8x3.dcm", "lossless", ""},
        {"rle/mono16ov.dcm", "lossless", ""},        {"rle/rgb.dcm", "lossless", ""},
        {"rle/rgbplanar.dcm", "lossless", ""},       {"jpeg/lossless8.dcm", "lossless", ""},
        {"jpeg/lossless12.dcm", "lossless", ""},     {"jpeg/lossless16.dcm", "lossless", ""},
        {"jpeg/lossless_rgb.dcm", "lossless", ""},   {"jpeg/firstorder8.dcm", "lossless", ""},
        {"jpeg/split8x2.dcm", "lossless", ""},       {"jpeg/baseline8.dcm", "lossy", "+eb"},
        {"jpeg/baseline8x3.dcm", "lossy", "+eb"},    {"jpeg/baseline_rgb.dcm", "lossy", "+eb"},
        {"jpeg/extended12.dcm", "lossy", "+ee"},     {"jpeg/bandsel8.dcm", "lossy", "+es"},
        {"jpeg/progressive8.dcm", "lossy", "+ep"},
    };
    std::string lines;
    for (const Case& c : cases) {
        // Swaps the first slash for an underscore, so "rle/mono8.dcm" becomes "rle_mono8.dcm". The
        // output folder stays flat, and files of one name from different source folders do not
        // overwrite each other.
        const std::string target = std::string(c.file).replace(std::string(c.file).find('/'), 1, "_");
        // rfind from position 0 can match only at the start, so this is a prefix test: 0 for
        // "native/rgb.dcm", npos for "rle/rgb.dcm".
        const bool compressed = std::string(c.file).rfind("native/", 0) != 0;
        EXPECT_EQ(Mask(c.file, target),
                  compressed ? "Anonymized:1, Succeeded:1 with 1 warning(s)\r\n" : "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n")
            << c.file;
        // One line per case: source, target, area, fill value, mode and, for the lossy ones, the
        // dcmcjpeg option. The files are only collected here; a single Python run after the loop
        // compares them all.
        lines += (fixtures_->path() / "in" / c.file).string() + " " + (dir_.path() / "out" / target).string() +
                 " 4,3,13,10 100,20,30 " + c.mode + " " + c.process + "\n";
    }
    testsupport::WriteFile(dir_.path() / "cases.txt", lines);
    const testsupport::CommandResult checked =
        testsupport::Run({"python3", (kData / "pixel_check.py").string(), (dir_.path() / "cases.txt").string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}

TEST_F(PixelMasking, FilesThatCannotBeMaskedAreFailedAndNotWritten) {
    // A JPEG stream with a second frame header where its Huffman table should be.
    const fs::path corrupt = fixtures_->path() / "in" / "jpeg" / "corrupt8.dcm";
    std::string bytes = testsupport::ReadFile(fixtures_->path() / "in" / "jpeg" / "baseline8.dcm");
    const size_t table = bytes.find("\xFF\xC4");
    // Without this check npos + 1 would wrap to 0 and the first byte of the file would be changed
    // instead.
    ASSERT_NE(table, std::string::npos);
    // FF C4 marks a Huffman table and FF C0 a baseline frame header. Changing one byte in place
    // keeps the length, so the DICOM elements around the stream still parse and only the JPEG
    // decoding fails.
    bytes[table + 1] = static_cast<char>(0xC0);
    testsupport::WriteFile(corrupt, bytes);
    struct Case {
        const char* file;
        const char* reason;
    };
    const Case cases[] = {
        {"other/jpegls8.dcm", "The transfer syntax of the compressed pixel data cannot be masked."},
        {"jpeg/corrupt8.dcm", "Frame 1: The JPEG frame does not decode"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Mask(c.file, "failed.dcm"), "Anonymized:1, Succeeded:0 with 1 warning(s)\r\n") << c.file;
        // Both cases use the same target name, so the file must be absent after each run for the
        // next check to mean anything.
        EXPECT_FALSE(fs::exists(dir_.path() / "out" / "failed.dcm")) << c.file;
        EXPECT_NE(RunLog().find(std::string("Failed to anonymize DICOM File - pixel. - ") + c.reason), std::string::npos)
            << c.file;
    }
    // When no rule matches the same files are written with their fragments as they were, and
    // the run log warns about the compressed images.
    store_->WriteInt("Burned", "PixelEraseCondCount", 1);
    // Tag 0008,0060 is the Modality; asking for MR is what keeps the rule from applying to these
    // two files.
    store_->WriteString("Burned_PixelEraseCond_0", "PixelEraseCondTag", "00080060");
    store_->WriteString("Burned_PixelEraseCond_0", "PixelEraseCondValue", "MR");
    for (const Case& c : cases) {
        EXPECT_EQ(Mask(c.file, "kept.dcm"), "Anonymized:1, Succeeded:1 with 1 warning(s)\r\n") << c.file;
        // The pixel data is the last element: its fragments are the end of the dump.
        const std::string before =
            testsupport::Run({"dcmdump", "+L", (fixtures_->path() / "in" / c.file).string()}).out;
        // +L makes dcmdump print long values in full; shortened ones could hide a changed
        // fragment.
        const std::string after = testsupport::Run({"dcmdump", "+L", (dir_.path() / "out" / "kept.dcm").string()}).out;
        ASSERT_NE(before.find("(7fe0,0010)"), std::string::npos);
        EXPECT_EQ(after.substr(after.find("(7fe0,0010)")), before.substr(before.find("(7fe0,0010)"))) << c.file;
        // Removed so that the next case is compared with its own output and not with a file left
        // by this one.
        fs::remove(dir_.path() / "out" / "kept.dcm");
    }
    // The search is byte for byte, so the text has to follow the engine's message exactly,
    // spelling included.
    EXPECT_NE(RunLog().find("Warning: Compressed image, you may lost image qualilty"), std::string::npos);
}

}  // namespace
