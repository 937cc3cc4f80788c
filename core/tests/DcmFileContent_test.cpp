// DICOM recognised by content: every DICOM fixture, with or without preamble and meta group, in
// each encoding, is DICOM; noise, text, a capture header and data sets whose first elements do
// not hold together are not.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/DcmFileContent.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

bool LooksLikeDicom(const std::string& bytes) {
    return DcmLooksLikeDicomContent(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bytes.size());
}

TEST(DcmFileContent, EveryDicomFixtureIsDicom) {
    size_t files = 0;
    for (const char* folder : {"core/tests/data/file", "core/tests/data/dataset"}) {
        for (const auto& e : fs::directory_iterator(testsupport::SourceDir() / folder)) {
            if (e.path().extension() != ".dcm") continue;
            SCOPED_TRACE(e.path().string());
            EXPECT_TRUE(DcmLooksLikeDicomFile(e.path().c_str()));
            ++files;
        }
    }
    EXPECT_GT(files, 20u);
    EXPECT_TRUE(DcmLooksLikeDicomFile((testsupport::SourceDir() / "samples/sample.dcm").c_str()));
}

TEST(DcmFileContent, WhatIsNotDicom) {
    std::string noise(5000, '\0');
    uint32_t seed = 7;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    // (0008,0005) CS "ISO_IR 100", then (0008,0016) UI of 2 bytes: a plausible start.
    const std::string good("\x08\x00\x05\x00" "CS\x0a\x00" "ISO_IR 100" "\x08\x00\x16\x00" "UI\x02\x00" "1\0", 28);
    struct Case {
        const char* what;
        std::string bytes;
        bool dicom;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"noise", noise, false},
        {"text", "This is a text file, not a capture.\n", false},
        {"http", "GET /wado HTTP/1.1\r\nHost: pacs\r\n\r\n", false},
        {"pcap header", std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(16, '\0'), false},
        {"a plausible start", good, true},
        {"DICM after a preamble of noise", noise.substr(0, 128) + "DICM" + good, true},
        {"first group 0010", std::string("\x10") + good.substr(1), false},
        {"length beyond the file", good.substr(0, 6) + "\x7f\x00" + good.substr(8), false},
        {"tags descending", good.substr(0, 18) + std::string("\x08\x00\x01\x00", 4) + good.substr(22), false},
        {"unknown VR", good.substr(0, 4) + "QQ" + good.substr(6), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LooksLikeDicom(c.bytes), c.dicom) << c.what;
    }
    EXPECT_FALSE(DcmLooksLikeDicomFile("/no/such/file"));
}

}  // namespace
