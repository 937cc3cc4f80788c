// JPEG XL frames lose their metadata boxes without being decoded; frames whose text cannot be
// told from the image are said so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "deidentify/pixel/JpegXlBoxes.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Box lengths are stored most significant byte first: Be32(4000) gives 00 00 0F A0. Bits above the
// low 32 are dropped.
std::string Be32(size_t v) {
    return std::string{static_cast<char>((v >> 24) & 0xFF), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>(v & 0xFF)};
}
// The length counts the eight header bytes as well as the content, so Box("Exif", "Doe") starts
// with 11. The sum holds only for a type of exactly four characters, which is why "xml " carries
// its blank.
std::string Box(const char* type, const std::string& content) { return Be32(8 + content.size()) + type + content; }

// The explicit count of 12 is needed because the literal begins with zero bytes, which would
// otherwise end the string at once.
const std::string kSignature("\0\0\0\x0C" "JXL \x0D\x0A\x87\x0A", 12);
const std::string kFtyp = Box("ftyp", std::string("jxl \0\0\0\0jxl ", 12));
const std::string kCodestream = Box("jxlc", std::string("\xFF\x0A\x01\x02\x03", 5));

std::string Names(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

TEST(JpegXlBoxes, MetadataBoxesLeaveEveryOtherBoxStays) {
    const std::string clean = kSignature + kFtyp + kCodestream;
    // A length field of 1 says that the real length follows the type in eight bytes. It counts
    // that 16-byte header too, so it is 16 + 3 = 19 here.
    const std::string large = Be32(1) + "Exif" + std::string(4, '\0') + Be32(16 + 3) + "Doe";  // a 64-bit length
    struct Case {
        const char* name;
        std::string in, out;
        const char* dropped;
    } cases[] = {
        {"nothing to drop", clean, clean, ""},
        {"EXIF, XMP, JUMBF and compressed boxes", kSignature + kFtyp + Box("Exif", "Doe") + kCodestream +
                                                       Box("xml ", "<n>Doe</n>") + Box("jumb", "Doe") + Box("brob", "Exif Doe"),
         clean, "Exif, xml , jumb, brob"},
        {"a box of 64-bit length, zero padding at the end", kSignature + kFtyp + large + kCodestream + std::string(1, '\0'),
         clean, "Exif"},
        {"a partial codestream and a level box stay", kSignature + kFtyp + Box("jxll", "\x0A") + Box("jxlp", "\0\0\0\0\xFF\x0A") +
                                                          Box("xml ", "Doe") + Box("jxlp", std::string("\x80\0\0\x01\x01", 5)),
         kSignature + kFtyp + Box("jxll", "\x0A") + Box("jxlp", "\0\0\0\0\xFF\x0A") + Box("jxlp", std::string("\x80\0\0\x01\x01", 5)),
         "xml "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JpegSegmentsDropped result = DropJpegXlTextBoxes(B(c.in));
        EXPECT_EQ(result.problem, "");
        EXPECT_EQ(Names(result.markers), c.dropped);
        // For an unchanged frame the bytes member is not compared, so these cases promise nothing
        // about what it holds then.
        if (result.Changed()) {
            EXPECT_EQ(result.bytes, B(c.out));
        }
        EXPECT_EQ(result.Changed(), c.in != c.out);
    }
}

// A refusal must both name a problem and report no change, so a frame that was followed only part
// of the way never counts as cleaned.
TEST(JpegXlBoxes, FramesThatCannotBeCheckedAreSaidSo) {
    // The trailing text is eight bytes long, enough to be taken for a box header, unlike the
    // single zero byte that the test above accepts as padding.
    const std::string cases[] = {
        "",
        std::string("\xFF\x0A\x01\x02", 4) + "Doe^John",                 // a bare codestream
        std::string("\xFF\xD8\xFF\xD9", 4),                              // a JPEG stream
        kSignature + kFtyp + Box("jbrd", "Doe") + kCodestream,           // the JPEG's own segments
        kSignature + kFtyp + kCodestream + "Doe^John",                   // bytes after the last box
        kSignature + kFtyp + Be32(4000) + "jxlc",                        // a box longer than the frame
        kSignature + kFtyp + Be32(3) + "jxlc",                           // a length below its header
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        const JpegSegmentsDropped result = DropJpegXlTextBoxes(B(c));
        EXPECT_NE(result.problem, "");
        EXPECT_FALSE(result.Changed());
    }
}

}  // namespace
