// Comments leave a JPEG 2000 codestream, and text boxes a JP2 file, without decoding: the
// tile-part and box lengths follow, every other byte stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deidentify/pixel/Jpeg2000Segments.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string Be16(size_t v) { return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }
std::string Be32(size_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }

// A marker segment: FF, the marker, the length (itself included) and the payload.
std::string Segment(uint8_t marker, const std::string& payload) {
    return std::string{'\xFF', static_cast<char>(marker)} + Be16(payload.size() + 2) + payload;
}

// A comment: Rcom 1 (Latin text) and the text.
std::string Com(const std::string& text) { return Segment(0x64, std::string("\0\1", 2) + text); }

const std::string kSoc("\xFF\x4F", 2);
const std::string kEoc("\xFF\xD9", 2);
const std::string kSiz = Segment(0x51, std::string(38, '\1'));
const std::string kCod = Segment(0x52, std::string(10, '\2'));
const std::string kQcd = Segment(0x5C, std::string(5, '\3'));
const std::string kData("\x12\xFF\x34\x56\xFF\x90\x78", 7);  // packet data may hold FF 90

// A tile-part: SOT with Psot computed (or 0), the header segments, SOD and the data.
std::string TilePart(uint16_t tile, const std::string& header, const std::string& data, bool lastToEoc = false) {
    const size_t psot = lastToEoc ? 0 : 12 + header.size() + 2 + data.size();
    return std::string("\xFF\x90", 2) + Be16(10) + Be16(tile) + Be32(psot) + std::string("\0\1", 2) + header +
           std::string("\xFF\x93", 2) + data;
}

std::string Box(const char* type, const std::string& content) { return Be32(8 + content.size()) + type + content; }

const std::string kSignature("\0\0\0\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12);

std::string Names(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

TEST(Jpeg2000Segments, CommentsAndTextBoxesLeaveAndTheLengthsFollow) {
    const std::string main = kSoc + kSiz + kCod + kQcd;
    const std::string clean = main + TilePart(0, "", kData) + TilePart(1, kCod, kData) + kEoc;
    const std::string codestream = kSoc + kSiz + Com("Doe^John") + kCod + kQcd + TilePart(0, Com("PID12345"), kData) +
                                   TilePart(1, kCod + Com("Doe"), kData) + kEoc;
    const std::string header = Box("jp2h", Box("ihdr", std::string(14, '\4')));
    const std::string ftyp = Box("ftyp", "jp2 \0\0\0\0jp2 ");
    struct Case {
        const char* name;
        std::string in, out;
        const char* dropped;
        const char* cut;
    } cases[] = {
        {"nothing to drop", clean, clean, "", ""},
        {"comments in the main and tile-part headers", codestream, clean, "COM, COM, COM", ""},
        {"the last tile-part runs to EOC", main + Com("Doe") + TilePart(0, Com("Doe"), kData, true) + kEoc + std::string(1, '\0'),
         main + TilePart(0, "", kData, true) + kEoc, "COM, COM", ""},
        {"bytes after EOC go", clean + Com("Doe^John"), clean, "", "bytes after EOC"},
        {"JP2: text boxes go, the codestream box shrinks",
         kSignature + ftyp + Box("xml ", "<name>Doe^John</name>") + header + Box("uuid", std::string(16, '\5') + "Doe") +
             Box("jp2c", codestream) + Box("uinf", Box("ulst", "x") + Box("url ", "http://Doe")),
         kSignature + ftyp + header + Box("jp2c", clean), "xml , uuid, COM, COM, COM, uinf", ""},
        {"JP2: labels and XML at any depth of the boxes that hold boxes, their lengths follow",
         kSignature + ftyp + Box("jp2h", Box("ihdr", std::string(14, '\4')) + Box("lbl ", "Doe")) +
             Box("asoc", Box("lbl ", "Doe^John") + Box("asoc", Box("xml ", "<n>Doe</n>") + Box("nlst", "1234"))) +
             Box("jp2c", clean),
         kSignature + ftyp + header + Box("asoc", Box("asoc", Box("nlst", "1234"))) + Box("jp2c", clean),
         "lbl , lbl , xml ", ""},
        {"JP2: a codestream box to the end of the frame",
         kSignature + ftyp + header + Be32(0) + "jp2c" + codestream + std::string(1, '\0'),
         kSignature + ftyp + header + Be32(0) + "jp2c" + clean, "COM, COM, COM", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegSegmentsDropped result = DropJpeg2000TextSegments(B(c.in));
        EXPECT_EQ(result.problem, "");
        EXPECT_EQ(result.bytes, B(c.out));
        EXPECT_EQ(Names(result.markers), c.dropped);
        EXPECT_EQ(Names(result.cut), c.cut);
    }
}

TEST(Jpeg2000Segments, StreamsThatCannotBeFollowedAreSaidSo) {
    const std::string main = kSoc + kSiz;
    const std::string cases[] = {
        "",
        std::string("\xFF\xD8\xFF\xD9", 4),                                         // a JPEG stream
        main,                                                                       // no tile-part
        main + std::string("\xFF\x64\x00\x40", 4) + "Doe",                          // a length beyond the stream
        main + std::string("\xFF\x64\x00\x01", 4) + TilePart(0, "", kData) + kEoc,  // a length below its own bytes
        main + "Doe^John" + TilePart(0, "", kData) + kEoc,                          // bytes that start no marker
        main + TilePart(0, "", kData).substr(0, 10),                                // a tile-part cut short
        main + TilePart(0, "", kData).substr(0, 8) + Be32(4000) + std::string("\0\1", 2) + "\xFF\x93" + kData + kEoc,
        main + TilePart(0, "", kData, true),                                        // Psot 0 without EOC
        // A comment in a tile-part whose length the TLM segment lists.
        main + Segment(0x55, std::string("\0\x60\0\0\0\x20", 6)) + TilePart(0, Com("Doe"), kData) + kEoc,
        kSignature + Be32(4000) + "jp2c" + kSoc,                                    // a box longer than the frame
        kSignature + Box("jp2c", main),                                             // a damaged codestream inside
        kSignature + Box("asoc", Be32(4000) + "lbl "),                              // a damaged box inside a box
        [] {  // boxes nested deeper than any file nests them
            std::string nested = Box("lbl ", "Doe");
            for (int i = 0; i < 40; ++i) nested = Box("asoc", nested);
            return kSignature + nested;
        }(),
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        EXPECT_NE(DropJpeg2000TextSegments(B(c)).problem, "");
    }
}

}  // namespace
