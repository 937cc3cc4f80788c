// The JPEG glue: the frame header scan, and the three builds coding and decoding frames.
#include <gtest/gtest.h>

#include <cstring>

#include "deidentify/pixel/FragmentCodec.h"
#include "deidentify/pixel/JpegCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Each row hands the scan a short stream and expects the sample precision of its first frame
// header plus the name of the coding process. Streams that are too short, start with no SOI marker
// or carry a segment length past their end give precision 0 and an empty name.
TEST(JpegSof, FindsThePrecisionOfTheFirstFrameHeader) {
    struct Case {
        Bytes stream;
        int32_t precision;
        const char* name;
    };
    // SOI, then an APP0 segment whose length of 16 counts its own two bytes. The resize to 2 + 2 +
    // 16 = 20 bytes fills the payload with zeros, so the SOF0 marker lands exactly where a scan
    // that skips by length looks next, and its precision 8 sits at index 24.
    Bytes app0{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
    app0.resize(2 + 2 + 16, 0);
    app0.insert(app0.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00});
    const Case cases[] = {
        {app0, 8, "JPEG baseline"},
        {{0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 0x0C, 0x00}, 12, "JPEG lossless sequential"},
        {{0xFF, 0xD8, 0xFF, 0x01, 0xFF, 0xC1, 0x00, 0x0B, 0x0C, 0x00}, 12, "JPEG extended sequential DCT"},
        {{0xFF, 0xD8, 0xFF, 0xCB, 0x00, 0x0B, 0x10, 0x00}, 16, "JPEG lossless, arithmetic"},
        {{0xFF, 0xD8, 0xFF, 0xC0}, 0, ""},                          // 4 bytes
        {{0x00, 0xD8, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00}, 0, ""},  // not a marker
        {{0xFF, 0x00, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00}, 0, ""},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0xFF, 0xC0, 0x00, 0x0B, 0x08}, 0, ""},  // a length past the end
    };
    for (const Case& c : cases) {
        char name[65] = {};
        EXPECT_EQ(ScanJpegSof(c.stream.data(), c.stream.size(), false, name), c.precision);
        EXPECT_STREQ(name, c.name);
    }
    // The marker and length bytes are exchanged in pairs, while the precision 12 stays at index 6
    // as in the unswapped rows. The name is optional, so null is passed.
    const Bytes swapped{0xD8, 0xFF, 0xC3, 0xFF, 0x0B, 0x00, 0x0C, 0x00};
    EXPECT_EQ(ScanJpegSof(swapped.data(), swapped.size(), true, nullptr), 12);
}

// Samples above 8 bits take 16-bit words with the value in the low bits: 12 bits give Bits
// Allocated 16, Bits Stored 12 and High Bit 11.
ImageInfo Grey(uint16_t bits, uint16_t rows, uint16_t columns) {
    ImageInfo info;
    info.photometric = PhotometricMonochrome2;
    info.samplesPerPixel = 1;
    info.rows = rows;
    info.columns = columns;
    info.bitsAllocated = bits > 8 ? 16 : 8;
    info.bitsStored = bits;
    info.highBit = static_cast<uint16_t>(bits - 1);
    return info;
}

// Scattered but repeatable samples, masked to the stored bits: sample 1 is 243 with 8 bits and
// 3827 with 12. The buffer is a byte vector, so words are copied in with memcpy, in host byte
// order.
Bytes Pattern(uint16_t bits, size_t count) {
    Bytes bytes(count * (bits > 8 ? 2 : 1));
    for (size_t i = 0; i < count; ++i) {
        const uint32_t value = static_cast<uint32_t>((i * 2654435761u) >> 7) & ((1u << bits) - 1);
        if (bits > 8) {
            const uint16_t word = static_cast<uint16_t>(value);
            std::memcpy(bytes.data() + 2 * i, &word, 2);
        } else {
            bytes[i] = static_cast<uint8_t>(value);
        }
    }
    return bytes;
}

TEST(JpegCodec, LosslessFramesOfEveryBuildComeBackBitExact) {
    for (uint16_t bits : {8, 12, 16}) {
        for (int32_t syntax : {kTsJpegLossless, kTsJpegLosslessFirstOrder}) {
            const ImageInfo info = Grey(bits, 20, 30);
            const Bytes pixels = Pattern(bits, 600);
            JpegFrame frame;
            frame.precision = bits;
            frame.colorSpace = JpegColorGrayscale;
            Bytes stream;
            std::string problem;
            ASSERT_EQ(EncodeJpegFragment(info, syntax, pixels, 100, frame, stream, problem), 0) << problem;
            // DICOM fragments must have an even length.
            EXPECT_EQ(stream.size() % 2, 0u);
            char name[65] = {};
            EXPECT_EQ(ScanJpegSof(stream.data(), stream.size(), false, name), bits);
            EXPECT_STREQ(name, "JPEG lossless sequential");
            // The decoder may change the image info, as the Rows check in the next test shows, so
            // it gets a copy.
            ImageInfo decodedInfo = info;
            int32_t precision = 0;
            JpegFrame decoded;
            Bytes back;
            ASSERT_EQ(DecodeJpegFragment(stream, decodedInfo, back, precision, decoded, problem), 0) << problem;
            EXPECT_EQ(precision, bits);
            // Only the bytes of the frame are compared; whatever the decoder's buffer holds behind
            // them is cut off.
            back.resize(pixels.size());
            EXPECT_EQ(back, pixels) << bits << " " << syntax;
        }
    }
}

TEST(JpegCodec, FailuresAreReportedAndNothingIsDelivered) {
    const ImageInfo info = Grey(8, 16, 16);
    const Bytes pixels = Pattern(8, 256);
    JpegFrame frame;
    frame.precision = 8;
    frame.colorSpace = JpegColorGrayscale;
    Bytes stream;
    std::string problem;
    ASSERT_EQ(EncodeJpegFragment(info, kTsJpegBaseline, pixels, 0, frame, stream, problem), 0);
    // Cut inside the scan data: the data ended.
    size_t scan = 0;
    while (scan + 4 < stream.size() && !(stream[scan] == 0xFF && stream[scan + 1] == 0xDA)) ++scan;
    ASSERT_LT(scan + 4, stream.size());
    // The SOS length counts its own two bytes but not the marker, so this is the index of the
    // first entropy-coded byte: with length 8 it is scan + 10. The cut keeps three bytes of that
    // data, so the headers are complete and the failure comes from the scanlines.
    const size_t data = scan + 2 + ((stream[scan + 2] << 8) | stream[scan + 3]);
    ASSERT_LT(data + 3, stream.size() - 2);
    Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(data + 3));
    Bytes out(256);
    JpegFrame got;
    char message[200] = {};
    EXPECT_EQ(JpegDecode8(cut.data(), cut.size(), out.data(), out.size(), got, message), 4000);
    EXPECT_STREQ(message, "Cannot read scanlines.");
    // Cut in the header.
    EXPECT_EQ(JpegDecode8(stream.data(), 30, out.data(), out.size(), got, message), 4000);
    EXPECT_STREQ(message, "Cannot read jpeg header.");
    // A frame larger than the buffer.
    EXPECT_EQ(JpegDecode8(stream.data(), stream.size(), out.data(), 255, got, message), 2);
    // A missing stream gives status 2, like the short buffer above, and not the 4000 of a stream
    // that fails while it is read.
    EXPECT_EQ(JpegDecode8(nullptr, 0, out.data(), out.size(), got, message), 2);
    // Garbage.
    const Bytes garbage(64, 0x5A);
    EXPECT_EQ(JpegDecode12(garbage.data(), garbage.size(), out.data(), out.size(), got, message), 4000);
    // A 12-bit frame smaller than Rows x Columns fails; the 8-bit build takes the frame's size.
    ImageInfo bigger = Grey(8, 20, 16);
    int32_t precision = 0;
    Bytes buffer;
    ASSERT_EQ(DecodeJpegFragment(stream, bigger, buffer, precision, got, problem), 0);
    EXPECT_EQ(bigger.rows, 16);
    // A 16-bit build refuses lossy processes; the dispatcher turns them into lossless ones.
    const ImageInfo wide = Grey(16, 4, 4);
    const Bytes words = Pattern(16, 16);
    Bytes coded;
    EXPECT_EQ(JpegEncode16(JpegEncodeParams{kTsJpegExtended}, wide, words.data(), words.size(), coded, message), 4000);
    EXPECT_STREQ(message, "JPEG with 16 bits/sample only allowed with lossless compression");
    JpegFrame wideFrame;
    wideFrame.precision = 16;
    ASSERT_EQ(EncodeJpegFragment(wide, kTsJpegExtended, words, 90, wideFrame, coded, problem), 0) << problem;
    EXPECT_EQ(ScanJpegSof(coded.data(), coded.size(), false, nullptr), 16);
    // Precision in another buffer width than Bits Stored.
    ImageInfo twelve = Grey(12, 16, 16);
    // The call takes the precision by reference, so it is reset before each use to keep an earlier
    // result out.
    precision = 0;
    EXPECT_EQ(DecodeJpegFragment(stream, twelve, buffer, precision, got, problem), 1);
    EXPECT_EQ(problem, "The JPEG sample precision does not fit Bits Stored.");
    Bytes high = stream;
    // The precision byte follows the two marker bytes and the two length bytes of SOF0 or SOF1,
    // hence i + 4. The value 17 is above what the widest build, 16 bits, can take. The loop stops
    // at the first header, so no other byte changes.
    for (size_t i = 0; i + 4 < high.size(); ++i) {
        if (high[i] == 0xFF && (high[i + 1] == 0xC0 || high[i + 1] == 0xC1)) {
            high[i + 4] = 17;
            break;
        }
    }
    precision = 0;
    EXPECT_EQ(DecodeJpegFragment(high, twelve, buffer, precision, got, problem), 1);
}

}  // namespace
