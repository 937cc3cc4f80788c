// Our JPEG decoders against dcmdjpeg: every JPEG fixture's first frame decodes to the bytes that
// dcmdjpeg (no colour conversion) writes for it.
#include <gtest/gtest.h>

#include <filesystem>

#include "deidentify/pixel/JpegCodec.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// For each fixture, dcmdump extracts the compressed fragment, dcmdjpeg writes a plain copy whose
// pixel data is extracted the same way, and our decoder's output must match that byte for byte. A
// failed ASSERT ends the whole test, so the fixtures after it are not run.
TEST(JpegDecodeOracle, FirstFramesEqualDcmdjpeg) {
    for (const char* tool : {"dump2dcm", "dcmcjpeg", "dcmdjpeg", "dcmdump", "python3"}) {
        ASSERT_TRUE(testsupport::RequireTool(tool));
    }
    testsupport::TempDir dir;
    const testsupport::CommandResult made = testsupport::Run(
        {"bash", (testsupport::SourceDir() / "deidentify/pixel/tests/data/make_pixel_fixtures.sh").string(),
         (dir.path() / "in").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct Case {
        const char* name;
        int32_t frames;
    };
    // The frame count is needed to find the size of one frame in the decoded pixel data, which
    // holds all frames in a row.
    const Case cases[] = {{"baseline8", 1},   {"baseline8x3", 3}, {"baseline_rgb", 1}, {"extended12", 1},
                          {"bandsel8", 1},   {"progressive8", 1}, {"lossless8", 1},  {"lossless12", 1},
                          {"lossless16", 1},  {"lossless_rgb", 1}, {"firstorder8", 1}};
    for (const Case& c : cases) {
        const fs::path source = dir.path() / "in" / "jpeg" / (std::string(c.name) + ".dcm");
        const fs::path fragments = dir.path() / (std::string(c.name) + "_fragments");
        const fs::path plain = dir.path() / (std::string(c.name) + "_plain.dcm");
        const fs::path pixels = dir.path() / (std::string(c.name) + "_pixels");
        // Both directories must exist before dcmdump writes its raw files there.
        fs::create_directories(fragments);
        fs::create_directories(pixels);
        ASSERT_EQ(testsupport::Run({"dcmdump", "+W", fragments.string(), source.string()}).exitCode, 0);
        const testsupport::CommandResult decoded = testsupport::Run({"dcmdjpeg", "+cn", source.string(), plain.string()});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        // Warnings count too: dcmdjpeg may exit with 0 and still complain, and its output would
        // then be a doubtful reference.
        EXPECT_EQ(decoded.err, "") << c.name;
        ASSERT_EQ(testsupport::Run({"dcmdump", "+W", pixels.string(), plain.string()}).exitCode, 0);
        // In compressed pixel data item 0 is the offset table, so the first fragment is item 1.
        // Plain pixel data has a single value, written as number 0.
        const std::string stream = testsupport::ReadFile(fragments / (std::string(c.name) + ".dcm.1.raw"));
        const std::string expected = testsupport::ReadFile(pixels / (std::string(c.name) + "_plain.dcm.0.raw"));
        // For baseline8x3 this is a third of the pixel data; the other fixtures use all of it.
        const size_t frameBytes = expected.size() / static_cast<size_t>(c.frames);
        const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
        const int32_t precision = ScanJpegSof(bytes, stream.size(), false, nullptr);
        std::vector<uint8_t> out(frameBytes);
        JpegFrame frame;
        char message[200] = {};
        // The precision in the stream picks the build: up to 8, up to 12, or 16 bits. The buffer
        // has exactly the size of one frame.
        const int32_t status = precision <= 8    ? JpegDecode8(bytes, stream.size(), out.data(), out.size(), frame, message)
                               : precision <= 12 ? JpegDecode12(bytes, stream.size(), out.data(), out.size(), frame, message)
                                                 : JpegDecode16(bytes, stream.size(), out.data(), out.size(), frame, message);
        ASSERT_EQ(status, 0) << c.name << " " << message;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), reinterpret_cast<const uint8_t*>(expected.data())))
            << c.name;
    }
}

}  // namespace
