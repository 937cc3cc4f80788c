// DICOM recognised by content: every DICOM fixture, with or without preamble and meta group, in
// each encoding, is DICOM, and so is any data set whose first elements hold together, whatever
// their group; noise, text, other formats' headers and data sets whose first elements do not hold
// together are not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/DcmFileContent.h"
#include "testsupport/ByteBuilder.h"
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
        {"first group 0010, then 0008", std::string("\x10") + good.substr(1), false},
        {"length beyond the file", good.substr(0, 6) + "\x7f\x00" + good.substr(8), false},
        {"tags descending", good.substr(0, 18) + std::string("\x08\x00\x01\x00", 4) + good.substr(22), false},
        // Two letters the standard does not name take the long header where the two bytes
        // after them are zero, else the 16-bit length they hold (a damaged VR); the first
        // element's VR must be one the standard names.
        {"unknown VR with a short header", good.substr(0, 22) + "QQ" + good.substr(24), true},
        {"unknown VR with a long header running past the file",
         good.substr(0, 22) + std::string("QQ\0\0\x7f\x7f\x7f\x7f", 8) + good.substr(24), false},
        {"unknown VR first", good.substr(0, 4) + "QQ" + good.substr(6), false},
        // One element alone must fill the data; one of undefined length must be followed by an item.
        {"one element and a stray byte", good.substr(0, 18) + "x", false},
        {"a header cut by the end", good + std::string("\x08\x00\x20", 3), false},
        {"a sequence of undefined length and an item",
         std::string("\x08\x00\x15\x11SQ\0\0\xff\xff\xff\xff\xfe\xff\x00\xe0\xff\xff\xff\xff", 20), true},
        {"undefined length and no item", std::string("\x08\x00\x15\x11SQ\0\0\xff\xff\xff\xff\x08\x00\x00\xe0", 16), false},
        {"a VR that is not letters", good.substr(0, 4) + "q1" + good.substr(6), false},
        {"group 0003 first", std::string("\x03\x00\x05\x00" "CS\x02\x00" "OT", 10), false},
        {"JPEG", std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20) + noise.substr(0, 2000), false},
        {"PDF", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n", false},
        {"ZIP", std::string("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10) + noise.substr(0, 300), false},
        {"ELF", std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(8, '\0') + noise.substr(0, 3000), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LooksLikeDicom(c.bytes), c.dicom) << c.what;
    }
    EXPECT_FALSE(DcmLooksLikeDicomFile("/no/such/file"));
}

// Data sets that dcmdump reads, whatever group they start with, in each encoding: their first
// elements hold together, and the encoding in which they do is the one they were written in.
TEST(DcmFileContent, AnyGroupFirstWhenTheElementsHoldTogether) {
    auto U16 = [](uint16_t v, bool big) {
        return big ? std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}
                   : std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
    };
    auto U32 = [&](uint32_t v, bool big) {
        return big ? U16(static_cast<uint16_t>(v >> 16), true) + U16(static_cast<uint16_t>(v), true)
                   : U16(static_cast<uint16_t>(v), false) + U16(static_cast<uint16_t>(v >> 16), false);
    };
    // One element: explicit (short or long header by VR) or implicit.
    auto element = [&](DcmEncoding encoding, uint16_t g, uint16_t e, const char* vr, const std::string& value) {
        const bool big = encoding == DcmExplicitVRBigEndian;
        std::string bytes = U16(g, big) + U16(e, big);
        if (encoding == DcmImplicitVRLittleEndian) return bytes + U32(static_cast<uint32_t>(value.size()), false) + value;
        const std::string v(vr);
        const bool longForm = v == "UT" || v == "OB" || v == "ZZ";
        bytes += v;
        bytes += longForm ? U16(0, big) + U32(static_cast<uint32_t>(value.size()), big)
                          : U16(static_cast<uint16_t>(value.size()), big);
        return bytes + value;
    };
    struct First {
        uint16_t group, element;
        const char* vr;
        std::string value;
    };
    const First firsts[] = {
        {0x0000, 0x0100, "US", std::string("\x30\x00", 2)}, {0x0004, 0x1130, "CS", "FILESET "},
        {0x0009, 0x0010, "LO", "ACME"},                      {0x0010, 0x0010, "PN", "Doe^John"},
        {0x0018, 0x0050, "DS", "1.5 "},                      {0x0020, 0x0013, "IS", "7 "},
        {0x0028, 0x0010, "US", std::string("\x04\x00", 2)}, {0x0040, 0x0253, "SH", "PPS1"},
    };
    for (DcmEncoding encoding : {DcmExplicitVRLittleEndian, DcmImplicitVRLittleEndian, DcmExplicitVRBigEndian}) {
        for (const First& f : firsts) {
            for (bool groupLength : {false, true}) {
                SCOPED_TRACE(std::to_string(encoding) + " group " + std::to_string(f.group) + (groupLength ? " with length" : ""));
                std::string bytes;
                if (groupLength) bytes = element(encoding, f.group, 0x0000, "UL", U32(16, encoding == DcmExplicitVRBigEndian));
                bytes += element(encoding, f.group, f.element, f.vr, f.value) + element(encoding, 0x0040, 0xA040, "CS", "TEXT") +
                         element(encoding, 0x0040, 0xA160, "UT", "hello ") + element(encoding, 0x0043, 0x0010, "LO", "GEMS") +
                         element(encoding, 0x0050, 0x0004, "CS", "N ");
                DcmEncoding guessed = DcmEncoding(0);
                const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
                EXPECT_TRUE(DcmGuessDataSetEncoding(data, bytes.size(), bytes.size(), guessed));
                EXPECT_EQ(guessed, encoding);
            }
        }
    }
    // One element alone; an unknown VR with the long header among the first five.
    EXPECT_TRUE(LooksLikeDicom(element(DcmExplicitVRLittleEndian, 0x0010, 0x0010, "PN", "Doe^John")));
    EXPECT_TRUE(LooksLikeDicom(element(DcmExplicitVRLittleEndian, 0x0008, 0x0060, "CS", "OT") +
                               element(DcmExplicitVRLittleEndian, 0x0009, 0x1001, "ZZ", "abcdef") +
                               element(DcmExplicitVRLittleEndian, 0x0010, 0x0010, "PN", "Doe^John")));
}

// The elements of a file are read wherever they lie, not only in its first bytes: a first element
// whose length reaches beyond them is judged by what stands there. The encoding is the one in
// which the first elements hold together, whatever the bytes of the first VR or length look like.
TEST(DcmFileContent, FileElementsAreLookedAtWhereverTheyLie) {
    using testsupport::ByteBuilder;
    using testsupport::ByteOrder;
    testsupport::TempDir dir;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool dicom;
        DcmEncoding encoding = DcmExplicitVRLittleEndian;
    };
    std::vector<Case> cases;
    // A libpcap header read as an element (C3D4,A1B2) whose length is its version field, 262146:
    // the bytes where its next element would stand are a packet's.
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0x45}}) {
        ByteBuilder pcap;
        pcap.Le32(0xA1B2C3D4).Le16(2).Le16(4).Le32(0).Le32(0).Le32(65535).Le32(1);
        while (pcap.data().size() < 300000) {
            pcap.Le32(1700000000).Le32(123456).Le32(1514).Le32(1514).Fill(1514, fill);
        }
        cases.push_back({fill == 0 ? "libpcap, packets of zeros" : "libpcap, packets of 0x45", pcap.data(), false});
    }
    // Explicit VR big endian starting with group 0020, then 7FE0 alone: read little endian, the
    // first length runs far into the pixel data (16384, and 2 MB past the end).
    {
        ByteBuilder big(ByteOrder::Big);
        big.Ex(0x0020, 0x000D, "UI", std::string(63, '1') + '\0').Ex(0x0020, 0x0013, "IS", "7 ");
        big.Ex(0x0028, 0x0010, "US", std::string("\x00\x40", 2)).Ex(0x0028, 0x0011, "US", std::string("\x00\x40", 2));
        big.ExHeader(0x7FE0, 0x0010, "OW", 20000).Fill(20000);
        cases.push_back({"big endian, group 0020 first", big.data(), true, DcmExplicitVRBigEndian});
        ByteBuilder pixels(ByteOrder::Big);
        pixels.ExHeader(0x7FE0, 0x0010, "OW", 0x2000).Fill(0x2000, 0x11);
        cases.push_back({"big endian, pixel data alone", pixels.data(), true, DcmExplicitVRBigEndian});
    }
    // Implicit VR little endian holding only pixel data of 8192 bytes: its sixth byte (0x20) is
    // no VR letter.
    {
        ByteBuilder implicit;
        implicit.ImHeader(0x7FE0, 0x0010, 0x2000).Fill(0x2000, 0x11);
        cases.push_back({"implicit, pixel data alone", implicit.data(), true, DcmImplicitVRLittleEndian});
        // One element that does not fill the file is not enough.
        ByteBuilder more;
        more.ImHeader(0x7FE0, 0x0010, 0x2000).Fill(0x2000 + 20, 0x11);
        cases.push_back({"implicit, pixel data and bytes after it", more.data(), false});
    }
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir.path() / ("file" + std::to_string(n++));
        testsupport::WriteFile(path, std::string(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(DcmLooksLikeDicomFile(path.c_str()), c.dicom);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        DcmEncoding encoding = DcmEncoding(0);
        EXPECT_EQ(DcmGuessFileDataSetEncoding(fd, 0, c.bytes.size(), encoding), c.dicom);
        ::close(fd);
        if (c.dicom) {
            EXPECT_EQ(encoding, c.encoding);
        }
        // Its first 4096 bytes alone do not make a data set of the longer ones.
        if (!c.dicom) {
            EXPECT_FALSE(DcmLooksLikeDicomContent(c.bytes.data(), std::min<size_t>(4096, c.bytes.size()), c.bytes.size()));
        }
    }
}

}  // namespace
