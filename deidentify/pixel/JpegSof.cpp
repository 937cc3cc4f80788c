/*
 * Answers two questions about a JPEG image without decoding it. One function groups photometric
 * kinds into the colour spaces of the codec; the other walks the marker segments from the start of
 * the stream to the first frame header and returns the sample precision stored there. The walk
 * keeps no state between calls and gives 0 when it meets a word it cannot place or runs out of
 * bytes.
 */
#include <cstring>

#include "deidentify/pixel/JpegCodec.h"

JpegColorSpace JpegColorSpaceOf(PhotometricKind kind) {
    switch (kind) {
        case PhotometricMonochrome1:
        case PhotometricMonochrome2:
            return JpegColorGrayscale;
        case PhotometricRgb:
        case PhotometricArgb:
            return JpegColorRgb;
        case PhotometricCmyk:
            return JpegColorCmyk;
        case PhotometricYbrFull:
        case PhotometricYbrFull422:
        case PhotometricYbrPartial422:
            return JpegColorYCbCr;
        default:
            return JpegColorUnknown;
    }
}

int32_t ScanJpegSof(const uint8_t* bytes, uint64_t length, bool swap, char* name) {
    static const struct {
        uint16_t marker;
        const char* name;
    } kFrames[] = {
        {0xFFC0, "JPEG baseline"},
        {0xFFC1, "JPEG extended sequential DCT"},
        {0xFFC2, "JPEG progressive DCT"},
        {0xFFC3, "JPEG lossless sequential"},
        {0xFFC5, "JPEG differential (hierarchical) extended sequential, Huffman"},
        {0xFFC6, "JPEG differential (hierarchical) progressive, Huffman"},
        {0xFFC7, "JPEG differential (hierarchical) lossless, Huffman"},
        {0xFFC9, "JPEG extended sequential, arithmetic"},
        {0xFFCA, "JPEG progressive, arithmetic"},
        {0xFFCB, "JPEG lossless, arithmetic"},
        {0xFFCD, "JPEG differential (hierarchical) extended sequential, arithmetic"},
        {0xFFCE, "JPEG differential (hierarchical) progressive, arithmetic"},
        {0xFFCF, "JPEG differential (hierarchical) lossless, arithmetic"},
    };
    if (bytes == nullptr || length < 5) return 0;
    // Words are big-endian in a JPEG stream; swap exchanges the two bytes for a buffer held in the
    // other order.
    auto word = [&](uint64_t at) {
        const uint16_t value = static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
        return swap ? static_cast<uint16_t>((value << 8) | (value >> 8)) : value;
    };
    uint64_t position = 0;
    // The bound keeps the byte at position + 4 readable, which covers marker, length and
    // precision.
    while (position + 4 < length) {
        const uint16_t marker = word(position);
        for (const auto& frame : kFrames) {
            if (frame.marker == marker) {
                if (name != nullptr) {
                    // The caller's buffer must hold 65 characters: strncpy fills 64 and the
                    // terminator goes after them.
                    std::strncpy(name, frame.name, 64);
                    name[64] = '\0';
                }
                return bytes[position + 4];
            }
        }
        if (marker == 0xFFC4 || marker == 0xFFC8 || marker == 0xFFCC || (marker >= 0xFFDA && marker <= 0xFFFE)) {
            // The length word counts itself but not the marker. A segment FFE0 with length 16 at
            // position 2 therefore leads to 2 + 2 + 16 = 20.
            position += 2u + word(position + 2);
        } else if (marker == 0xFF01 || (marker >= 0xFFD0 && marker <= 0xFFD9) || (marker >= 0xFF03 && marker <= 0xFFBF)) {
            // These markers stand alone with no length word, such as the start of image FFD8.
            position += 2;
        } else {
            return 0;
        }
    }
    return 0;
}
