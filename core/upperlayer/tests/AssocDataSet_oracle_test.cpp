// DCMTK-made files read with the switching reader and written back with the switching
// writer: dcmdump must see the same data set.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/upperlayer/DcmAssociation.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// dcmdump of a file brought to undefined lengths without group lengths (how our writer and
// DCMTK lay out lengths differs; the data set does not).
std::string NormalisedDump(const testsupport::TempDir& dir, const fs::path& file, const std::string& name) {
    const fs::path normal = dir / (name + ".norm.dcm");
    const auto converted = testsupport::Run({"dcmconv", "-e", "-g", file.string(), normal.string()});
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    // With +L dcmdump prints long values in full, so a difference deep inside a value still shows
    // in the comparison.
    return testsupport::Run({"dcmdump", "+L", normal.string()}).out;
}

}  // namespace

TEST(AssocDataSetOracleTest, FilesRoundTripThroughTheSwitchingCodec) {
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    ASSERT_TRUE(testsupport::RequireTool("dcmconv"));
    // Implicit VR files carry no VR codes; the reader gets them from this callback, so it must be
    // set before the first read.
    DcmSetVRCallback(assoctest::SmallDictionary);
    testsupport::TempDir dir;
    const fs::path data = testsupport::SourceDir() / "core/tests/data/dataset";
    for (const char* name : {"el_def", "el_undef", "eb_def", "eb_undef", "il_undef", "il_def_gl", "el_def_gl",
                             "jpeg_baseline", "jpeg_lossless", "rle"}) {
        SCOPED_TRACE(name);
        const std::string bytes = testsupport::ReadFile(data / (std::string(name) + ".dcm"));
        // More than 132 bytes are needed for the substr below and to keep the unsigned subtraction
        // of 132 from wrapping.
        ASSERT_GT(bytes.size(), 132u);
        ASSERT_EQ(bytes.substr(128, 4), "DICM");

        DcmAssociationImpl codec;
        DcmTempElemList list;
        // The codec starts at the meta group, so the 128-byte preamble and the four letters DICM
        // are skipped here and put back by hand in the copy.
        DcmMemorySourceBuffer source(reinterpret_cast<const uint8_t*>(bytes.data()) + 132,
                                     static_cast<uint32_t>(bytes.size() - 132), 0, DcmLittleEndian);
        int32_t encoding = 101;
        ASSERT_EQ(codec.ReadDataSetSwitchingTransferSyntax(&source, &list, encoding), 1);
        // The file name gives the encoding to end in: eb_ is 102, il_ is 100. The el_ files and
        // the compressed ones (jpeg_, rle) stay at 101, where the read began.
        const int32_t expectedEncoding = name[0] == 'e' && name[1] == 'b' ? 102 : name[0] == 'i' ? 100 : 101;
        EXPECT_EQ(encoding, expectedEncoding);

        assoctest::CollectingBuffer target;
        list.explicitGroupLengths = 1;  // the meta group is explicit VR
        ASSERT_EQ(codec.WriteDataSetSwitchingTransferSyntax(&list, &target, 101), 1);
        const assoctest::Bytes written = target.Take();
        const fs::path copy = dir / (std::string(name) + ".copy.dcm");
        testsupport::WriteFile(copy, std::string(128, '\0') + "DICM" + std::string(written.begin(), written.end()));

        // The copy is dumped as written first, before dcmconv rewrites it and could hide a fault
        // in its layout.
        const auto check = testsupport::Run({"dcmdump", copy.string()});
        EXPECT_EQ(check.exitCode, 0) << check.err;
        const fs::path original = data / (std::string(name) + ".dcm");
        const std::string want = NormalisedDump(dir, original, name);
        // Two empty dumps would compare equal, so the pixel data must be seen in one of them.
        EXPECT_NE(want.find("(7fe0,0010)"), std::string::npos);
        // The added "c" keeps the copy's normalised file from overwriting the original's.
        EXPECT_EQ(NormalisedDump(dir, copy, std::string(name) + "c"), want);
    }
}
