// COM and APPn segments leave a JPEG stream without it being decoded: every other byte stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deidentify/pixel/JpegSegments.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A marker segment: FF, the marker, the length (itself included) and the payload.
std::string Segment(uint8_t marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
           payload;
}

const std::string kSoi("\xFF\xD8", 2);
const std::string kEoi("\xFF\xD9", 2);
const std::string kJfif = Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
const std::string kAdobe = Segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\1", 12));
const std::string kTables = Segment(0xDB, std::string(65, '\1')) + Segment(0xC0, std::string("\x08\0\x10\0\x10\1\1\x11\0", 9));
const std::string kScan = Segment(0xDA, std::string("\1\1\0\0\x3F\0", 6));
// Entropy-coded bytes with a stuffed zero, a restart marker and fill bytes before the end.
const std::string kEntropy("\x12\xFF\x00\x34\xFF\xD0\x56\xFE\xE1\x78\xFF\xFF", 12);

TEST(JpegSegments, TextSegmentsLeaveAndEveryOtherByteStays) {
    const std::string com = Segment(0xFE, "Doe^John");
    const std::string exif = Segment(0xE1, std::string("Exif\0\0Doe^John PID12345", 24));
    const std::string jfxx = Segment(0xE0, std::string("JFXX\0\x10thumb", 11));
    const std::string icc = Segment(0xE2, "ICC_PROFILE");
    struct Case {
        const char* name;
        std::string in, out;
        size_t dropped;
        const char* names;
        const char* cut = "";
    } cases[] = {
        {"nothing to drop", kSoi + kJfif + kTables + kScan + kEntropy + kEoi, kSoi + kJfif + kTables + kScan + kEntropy + kEoi, 0, ""},
        {"COM and APP1 after SOI", kSoi + com + exif + kTables + kScan + kEntropy + kEoi,
         kSoi + kTables + kScan + kEntropy + kEoi, 2, "COM, APP1"},
        {"JFIF and Adobe stay, JFXX and ICC go", kSoi + kJfif + jfxx + kAdobe + icc + kTables + kScan + kEntropy + kEoi,
         kSoi + kJfif + kAdobe + kTables + kScan + kEntropy + kEoi, 2, "APP0, APP2"},
        // Fill bytes before a dropped segment go with it.
        {"between two scans and after fill bytes", kSoi + kTables + kScan + kEntropy + com + std::string("\xFF", 1) +
                                                       com + kScan + kEntropy + kEoi,
         kSoi + kTables + kScan + kEntropy.substr(0, 10) + kScan + kEntropy + kEoi, 2, "COM, COM"},
        {"zero padding after EOI goes, other bytes stay", kSoi + com + kScan + kEntropy + kEoi + std::string("\0", 1),
         kSoi + kScan + kEntropy + kEoi, 1, "COM"},
        {"bytes after EOI go", kSoi + com + kScan + kEntropy + kEoi + "Doe^John" + com, kSoi + kScan + kEntropy + kEoi, 1,
         "COM", "bytes after EOI"},
        // Kept segments lose what follows their fixed fields.
        {"a JFIF thumbnail goes",
         kSoi + Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\2\1", 14) + "Doe^Jo") + kTables + kScan + kEntropy + kEoi,
         kSoi + kJfif + kTables + kScan + kEntropy + kEoi, 0, "", "APP0 thumbnail"},
        {"bytes after Adobe's fields go", kSoi + Segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\1", 12) + "Doe^John") +
                                              kTables + kScan + kEntropy + kEoi,
         kSoi + kAdobe + kTables + kScan + kEntropy + kEoi, 0, "", "APP14 bytes after its fixed fields"},
        // HP's colour transform is only read in JPEG-LS.
        {"APP8 mrfx outside JPEG-LS", kSoi + Segment(0xE8, std::string("mrfx\1", 5)) + kScan + kEntropy + kEoi,
         kSoi + kScan + kEntropy + kEoi, 1, "APP8"},
        {"no EOI after the last scan", kSoi + com + kScan + kEntropy.substr(0, 10), kSoi + kScan + kEntropy.substr(0, 10), 1,
         "COM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegSegmentsDropped result = DropJpegTextSegments(B(c.in));
        EXPECT_EQ(result.problem, "");
        EXPECT_EQ(result.bytes, B(c.out));
        EXPECT_EQ(result.dropped, c.dropped);
        std::string names;
        for (const std::string& marker : result.markers) names += (names.empty() ? "" : ", ") + marker;
        EXPECT_EQ(names, c.names);
        std::string cut;
        for (const std::string& what : result.cut) cut += (cut.empty() ? "" : ", ") + what;
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(result.Changed(), c.in != c.out);
    }
}

// JPEG-LS: in entropy-coded data FF is followed by a data byte whose high bit is clear (not only
// 00); the colour transform segment stays, cut to its fields; COM and other APPn go.
TEST(JpegSegments, JpegLsStreamsLoseTheirTextSegments) {
    const std::string com = Segment(0xFE, "Doe^John");
    const std::string sof = Segment(0xF7, std::string("\x08\0\x10\0\x10\1\1\x11\0", 9));
    const std::string lse = Segment(0xF8, std::string("\1\0\xFF\0\3\0\7\0\x15\0\x40", 11));
    const std::string mrfx = Segment(0xE8, std::string("mrfx\1", 5));
    const std::string scan = Segment(0xDA, std::string("\1\1\0\0\0\0", 6));
    const std::string entropy("\x12\xFF\x7F\x34\xFF\x01\xFF\xD0\x56", 9);
    struct Case {
        const char* name;
        std::string in, out;
        const char* names;
    } cases[] = {
        {"COM before and after the scan", kSoi + com + sof + lse + mrfx + scan + entropy + com + kEoi,
         kSoi + sof + lse + mrfx + scan + entropy + kEoi, "COM, COM"},
        {"mrfx cut to its fields, APP1 gone",
         kSoi + Segment(0xE8, std::string("mrfx\1Doe^", 9)) + Segment(0xE1, "Doe") + sof + scan + entropy + kEoi,
         kSoi + mrfx + sof + scan + entropy + kEoi, "APP1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegSegmentsDropped result = DropJpegTextSegments(B(c.in), true);
        EXPECT_EQ(result.problem, "");
        EXPECT_EQ(result.bytes, B(c.out));
        std::string names;
        for (const std::string& marker : result.markers) names += (names.empty() ? "" : ", ") + marker;
        EXPECT_EQ(names, c.names);
    }
    // Read as a baseline stream, FF 7F in the scan would be a marker it cannot follow.
    EXPECT_NE(DropJpegTextSegments(B(kSoi + sof + scan + entropy + kEoi)).problem, "");
}

TEST(JpegSegments, StreamsThatCannotBeFollowedAreSaidSo) {
    const std::string com = Segment(0xFE, "Doe^John");
    const std::string cases[] = {
        "",
        "\xFF",
        com + kEoi,                                         // no SOI
        kSoi + std::string("\xFF\xFE\x00\x40", 4) + "Doe",  // a length beyond the stream
        kSoi + std::string("\xFF\xFE\x00\x01", 4) + kEoi,   // a length below its own two bytes
        kSoi + "Doe^John" + kEoi,                           // bytes that start no marker
        kSoi + com + std::string("\xFF", 1),                // ends inside a marker
        kSoi + kTables,                                     // ends before any scan
        kSoi + kSoi + kEoi,
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        EXPECT_NE(DropJpegTextSegments(B(c)).problem, "");
    }
}

}  // namespace
