/*
 * Reads image, palette and overlay attributes from an element list into plain structures, and
 * finds or adds a palette entry for a colour. The readers share Find, HasBytes and the typed read
 * functions, which leave the target untouched when an element is missing or too short, so the
 * structure's defaults survive. ImageInfo holds copies of the palette tables, whereas OverlayInfo
 * points at the overlay bytes in the tree. FindPaletteIndex can lengthen the tables in the tree,
 * after which an ImageInfo read earlier still has the old ones; ReadPaletteInfo refreshes them.
 */
#include "deidentify/pixel/ImageInfo.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/DcmElemTree.h"
#include "deidentify/pixel/PixelRules.h"

namespace {

// Elements with children are treated as absent, so callers can rely on a plain value, though it
// may still be null or empty.
DcmElemNode* Find(DcmElemNode* list, uint16_t group, uint16_t element) {
    DcmElemNode* node = nullptr;
    if (list == nullptr || DcmFindElemNode(list, nullptr, group, element, &node) != 0) return nullptr;
    if (node == nullptr || node->hasChildren != 0) return nullptr;
    return node;
}

std::string TextOf(const DcmElemNode* node) {
    if (node == nullptr || node->value == nullptr || node->valueLength == kDcmUndefinedLength) return {};
    // Built from the stored length, because element values need not end in a zero byte. Padding
    // stays in the text until Trimmed removes it.
    return std::string(reinterpret_cast<const char*>(node->value), node->valueLength);
}

std::string Trimmed(const std::string& text) {
    size_t first = 0;
    while (first < text.size() && (text[first] == ' ' || text[first] == '\0' || text[first] == '\t' ||
                                    text[first] == '\r' || text[first] == '\n')) {
        ++first;
    }
    size_t last = text.size();
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\0' || text[last - 1] == '\t' ||
                            text[last - 1] == '\r' || text[last - 1] == '\n')) {
        --last;
    }
    return text.substr(first, last - first);
}

// The guard to pass before reading fixed offsets: it rules out a missing node, a null value, an
// undefined length and a value shorter than count.
bool HasBytes(const DcmElemNode* node, uint32_t count) {
    return node != nullptr && node->value != nullptr && node->valueLength != kDcmUndefinedLength &&
           node->valueLength >= count;
}

uint16_t U16At(const uint8_t* bytes) {
    uint16_t value = 0;
    // Copying avoids an unaligned 16-bit access; the bytes are taken in machine order.
    std::memcpy(&value, bytes, 2);
    return value;
}

void PutU16(uint8_t* bytes, uint16_t value) { std::memcpy(bytes, &value, 2); }

}  // namespace

PhotometricKind PhotometricKindOf(const std::string& text) {
    static const char* const kNames[] = {"MONOCHROME1", "MONOCHROME2", "PALETTE COLOR", "RGB", "HSV",
                                         "ARGB", "CMYK", "YBR_FULL", "YBR_FULL_422", "YBR_PARTIAL_422",
                                         "YBR_PARTIAL_420", "YBR_ICT", "YBR_RCT"};
    const std::string trimmed = Trimmed(text);
    for (int32_t i = 0; i < 13; ++i) {
        // The names must stay in the order of the enum, whose values start at 1 here: RGB at index
        // 3 becomes kind 4. The comparison is exact after trimming, so lower case gives
        // PhotometricUnknown.
        if (trimmed == kNames[i]) return static_cast<PhotometricKind>(i + 1);
    }
    return PhotometricUnknown;
}

bool ReadU16(DcmElemNode* list, uint16_t group, uint16_t element, uint16_t& value) {
    DcmElemNode* node = Find(list, group, element);
    if (!HasBytes(node, 2)) return false;
    value = U16At(node->value);
    return true;
}

bool ReadDecimalText(DcmElemNode* list, uint16_t group, uint16_t element, int32_t& value) {
    DcmElemNode* node = Find(list, group, element);
    if (!HasBytes(node, 1)) return false;
    value = LenientDecimal(TextOf(node));
    return true;
}

// Missing attributes are no error: only a null list fails, and callers must judge themselves
// whether rows, columns or bit widths are usable.
int32_t ReadImageInfo(DcmElemNode* list, ImageInfo& info) {
    if (list == nullptr) return 2;
    info = ImageInfo{};
    ReadDecimalText(list, 0x0028, 0x0008, info.frames);
    ReadU16(list, 0x0028, 0x0002, info.samplesPerPixel);
    info.photometric = PhotometricKindOf(TextOf(Find(list, 0x0028, 0x0004)));
    ReadU16(list, 0x0028, 0x0010, info.rows);
    ReadU16(list, 0x0028, 0x0011, info.columns);
    ReadU16(list, 0x0028, 0x0100, info.bitsAllocated);
    ReadU16(list, 0x0028, 0x0101, info.bitsStored);
    ReadU16(list, 0x0028, 0x0102, info.highBit);
    uint16_t flag = 0;
    // Any nonzero word counts as 1, so later code needs to handle just two values.
    if (ReadU16(list, 0x0028, 0x0103, flag)) info.pixelRepresentation = flag != 0 ? 1 : 0;
    flag = 0;
    if (ReadU16(list, 0x0028, 0x0006, flag)) info.planarConfiguration = flag != 0 ? 1 : 0;
    if (DcmElemNode* aspect = Find(list, 0x0028, 0x0034); HasBytes(aspect, 1)) {
        const std::string text = TextOf(aspect);
        const size_t slash = text.find('\\');
        // A single number serves for both parts: "3" gives 3 and 3, "4\3" gives 4 and 3, and a
        // value ending right after the backslash repeats the first number.
        if (slash == std::string::npos) {
            info.aspectRatio[0] = info.aspectRatio[1] = LenientDecimal(text);
        } else {
            info.aspectRatio[0] = LenientDecimal(text.substr(0, slash));
            const std::string rest = text.substr(slash + 1);
            info.aspectRatio[1] = rest.empty() ? info.aspectRatio[0] : LenientDecimal(rest);
        }
    }
    uint16_t word = 0;
    // The word is always read as signed, whatever the pixel representation: 0xFFFF is stored as
    // -1.
    if (ReadU16(list, 0x0028, 0x0106, word)) info.smallestPixelValue = static_cast<int16_t>(word);
    if (ReadU16(list, 0x0028, 0x0107, word)) info.largestPixelValue = static_cast<int16_t>(word);
    return ReadPaletteInfo(list, info);
}

int32_t ReadPaletteInfo(DcmElemNode* list, ImageInfo& info) {
    // Results of an earlier read are dropped first, so an image without a palette does not keep
    // old tables.
    info.paletteDescriptor = {};
    for (auto& data : info.paletteData) data.clear();
    if (list == nullptr) return 2;
    for (uint16_t c = 0; c < 3; ++c) {
        DcmElemNode* descriptor = Find(list, 0x0028, static_cast<uint16_t>(0x1101 + c));
        // A descriptor is at most three 16-bit words. A longer value is ignored and leaves zeros;
        // a shorter one fills only its leading bytes.
        if (HasBytes(descriptor, 1) && descriptor->valueLength <= 6) {
            std::memcpy(info.paletteDescriptor[c].data(), descriptor->value, descriptor->valueLength);
        }
        DcmElemNode* data = Find(list, 0x0028, static_cast<uint16_t>(0x1201 + c));
        if (HasBytes(data, 1)) info.paletteData[c].assign(data->value, data->value + data->valueLength);
    }
    return 0;
}

int32_t FreeImageInfo(ImageInfo& info) {
    // Swapping with an empty vector gives the memory back, which clear() alone would not have to
    // do.
    for (auto& data : info.paletteData) std::vector<uint8_t>().swap(data);
    return 0;
}

int32_t ReadOverlayInfo(DcmElemNode* list, uint16_t group, OverlayInfo& overlay) {
    overlay = OverlayInfo{};
    // Accepts the 16 even groups from 6000 to 601E. The overlay has been reset by now, so nothing
    // of an earlier group remains.
    if (list == nullptr || group < 0x6000 || group > 0x601E || (group & 1) != 0) return 2;
    auto required16 = [&](uint16_t element, int32_t& out) {
        uint16_t value = 0;
        if (!ReadU16(list, group, element, value)) return false;
        out = value;
        return true;
    };
    auto text = [&](uint16_t element, size_t limit) {
        std::string value = Trimmed(TextOf(Find(list, group, element)));
        if (value.size() > limit) value.resize(limit);
        return value;
    };
    // From here on a missing required attribute returns 2500 with the fields read so far already
    // set; use the overlay only when the result is 0.
    if (!required16(0x0010, overlay.rows)) return 2500;
    if (!required16(0x0011, overlay.columns)) return 2500;
    ReadDecimalText(list, group, 0x0015, overlay.frames);
    overlay.description = text(0x0022, 64);
    overlay.type = text(0x0040, 16);
    if (overlay.type.empty()) return 2500;
    overlay.subtype = text(0x0045, 64);
    DcmElemNode* origin = Find(list, group, 0x0050);
    if (!HasBytes(origin, 4)) return 2500;
    // The origin is row first, then column, both signed, since an overlay may begin above or left
    // of the image.
    overlay.originRow = static_cast<int16_t>(U16At(origin->value));
    overlay.originColumn = static_cast<int16_t>(U16At(origin->value + 2));
    uint16_t frameOrigin = 0;
    if (ReadU16(list, group, 0x0051, frameOrigin)) overlay.imageFrameOrigin = frameOrigin;
    if (!required16(0x0100, overlay.bitsAllocated)) return 2500;
    if (!required16(0x0102, overlay.bitPosition)) return 2500;
    ReadDecimalText(list, group, 0x1301, overlay.roiArea);
    if (const std::string mean = text(0x1302, 64); !mean.empty()) overlay.roiMean = std::strtod(mean.c_str(), nullptr);
    if (const std::string sd = text(0x1303, 64); !sd.empty()) overlay.roiStandardDeviation = std::strtod(sd.c_str(), nullptr);
    overlay.label = text(0x1500, 64);
    // Missing data is not an error, because the bits of an overlay can also be embedded in the
    // pixel cells. The pointer borrows the node's value and goes stale when that value is replaced
    // or freed.
    if (DcmElemNode* data = Find(list, group, 0x3000); HasBytes(data, 1)) {
        overlay.data = data->value;
        overlay.dataLength = data->valueLength;
    }
    return 0;
}

// Squares the factor once per exponent bit: for 3 to the 5th, the bits 1 and 4 are set, so 3 * 81
// = 243. Unsigned arithmetic makes overflow wrap instead of being undefined. An exponent of zero
// or less gives 1.
int32_t IntPow(int32_t base, int32_t exponent) {
    uint32_t result = 1;
    uint32_t factor = static_cast<uint32_t>(base);
    while (exponent > 0) {
        if ((exponent & 1) != 0) result *= factor;
        factor *= factor;
        exponent >>= 1;
    }
    return static_cast<int32_t>(result);
}

// Gives the pixel value that shows the 8-bit colour r, g, b: a new palette entry while there is
// room, else the closest existing one. Returns 2 when the palette attributes are missing or
// inconsistent and 3 without memory.
int32_t FindPaletteIndex(DcmElemNode* list, int32_t r, int32_t g, int32_t b, int32_t& index) {
    DcmElemNode* bitsStoredNode = Find(list, 0x0028, 0x0101);
    if (bitsStoredNode == nullptr || bitsStoredNode->value == nullptr || bitsStoredNode->valueLength != 2) return 2;
    const uint16_t bitsStored = U16At(bitsStoredNode->value);
    DcmElemNode* descriptors[3];
    DcmElemNode* data[3];
    for (uint16_t c = 0; c < 3; ++c) {
        descriptors[c] = Find(list, 0x0028, static_cast<uint16_t>(0x1101 + c));
        if (descriptors[c] == nullptr || descriptors[c]->value == nullptr || descriptors[c]->valueLength != 6) return 2;
    }
    const uint16_t countWord = U16At(descriptors[0]->value);
    const uint16_t firstMapped = U16At(descriptors[0]->value + 2);
    const uint16_t bits = U16At(descriptors[0]->value + 4);
    if (bits != 8 && bits != 16) return 2;
    // All three descriptors must be byte for byte equal, since one entry count, first value and
    // width is used for every channel below.
    for (int c = 1; c < 3; ++c) {
        if (std::memcmp(descriptors[c]->value, descriptors[0]->value, 6) != 0) return 2;
    }
    // The 16-bit count cannot express 65536, so zero stands for it.
    const uint32_t entries = countWord == 0 ? 65536u : countWord;
    const uint32_t entryBytes = bits / 8u;
    for (uint16_t c = 0; c < 3; ++c) {
        data[c] = Find(list, 0x0028, static_cast<uint16_t>(0x1201 + c));
        if (!HasBytes(data[c], 1) || static_cast<uint64_t>(data[c]->valueLength) < uint64_t{entries} * entryBytes) return 2;
    }
    auto clamp8 = [](int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    const int32_t wanted[3] = {clamp8(r), clamp8(g), clamp8(b)};
    // Room for one more entry whose pixel value Bits Stored can still hold.
    const uint64_t capacity = bitsStored >= 32 ? (uint64_t{1} << 32) : (uint64_t{1} << bitsStored);
    // With 8 bits stored, 200 entries and first value 0, the new entry gets pixel value 200. With
    // first value 56 that would be 256, which 8 bits cannot hold, so the search below runs
    // instead.
    if (uint64_t{entries} < capacity && uint64_t{firstMapped} + entries < capacity && entries < 65536u) {
        for (uint16_t c = 0; c < 3; ++c) {
            // The new entry goes right after the last one; bytes beyond the table are dropped.
            const uint32_t used = entries * entryBytes;
            uint8_t* grown = DcmAllocNodeValue(used + entryBytes);
            if (grown == nullptr) return 3;
            std::memcpy(grown, data[c]->value, used);
            const uint32_t component = static_cast<uint32_t>(wanted[c]);
            if (entryBytes == 1) {
                grown[used] = static_cast<uint8_t>(component);
            } else {
                // Multiplying by 257 spreads 0..255 over the full 16-bit range: 255 becomes 65535
                // and 128 becomes 32896.
                PutU16(grown + used, static_cast<uint16_t>(component * 257u));
            }
            DcmFreeNodeValue(data[c]->value);
            data[c]->value = grown;
            data[c]->valueLength = used + entryBytes;
            data[c]->lengthField = data[c]->valueLength;
            // Going from 65535 to 65536 entries stores 0, which is again the code for a full
            // table.
            PutU16(descriptors[c]->value, static_cast<uint16_t>(entries + 1));
        }
        index = static_cast<int32_t>(firstMapped + entries);
        return 0;
    }
    uint64_t best = std::numeric_limits<uint64_t>::max();
    uint32_t bestIndex = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        // Three squared 16-bit differences can reach about 1.3e10, too much for 32 bits.
        uint64_t distance = 0;
        for (int c = 0; c < 3; ++c) {
            const int64_t entry = entryBytes == 1 ? data[c]->value[i] : U16At(data[c]->value + 2 * i);
            const int64_t want = entryBytes == 1 ? wanted[c] : int64_t{wanted[c]} * 257;
            distance += static_cast<uint64_t>((entry - want) * (entry - want));
        }
        // The strict comparison keeps the lowest index among equally close entries.
        if (distance < best) {
            best = distance;
            bestIndex = i;
        }
    }
    // Pixel values start at firstMapped, so entry 3 of a table beginning at 10 is returned as 13.
    index = static_cast<int32_t>(firstMapped + bestIndex);
    return 0;
}
