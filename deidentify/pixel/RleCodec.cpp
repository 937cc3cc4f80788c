/*
 * Packs and unpacks frames in the DICOM RLE layout: a 64-byte header with a segment count and
 * offsets, then one run-length coded segment for each byte of each component. Decoding checks the
 * header, expands each segment into a plane of one byte per pixel and spreads that plane over the
 * pixel buffer; encoding gathers the same planes in the same order and packs them. Both directions
 * share SamplesFor for the accepted layouts and ByteAddress for the position of each byte. The
 * frame functions return 0 on success, 2 for unusable input and 1 when memory or a format limit
 * stops them.
 */
#include "deidentify/pixel/RleCodec.h"

#include <cstring>
#include <new>

namespace {

// Segments per sample and bytes per sample of a layout the codec handles, or 0.
int32_t SamplesFor(const ImageInfo& info) {
    switch (info.photometric) {
        case PhotometricMonochrome1:
        case PhotometricMonochrome2:
        case PhotometricPaletteColor:
            return info.samplesPerPixel == 1 && (info.bitsAllocated == 8 || info.bitsAllocated == 16 ||
                                                 info.bitsAllocated == 32) ? 1 : 0;
        case PhotometricRgb:
        case PhotometricHsv:
        case PhotometricYbrFull:
            return info.samplesPerPixel == 3 && (info.bitsAllocated == 8 || info.bitsAllocated == 16 ||
                                                 info.bitsAllocated == 32) ? 3 : 0;
        case PhotometricArgb:
        case PhotometricCmyk:
            // 32 bits are left out here because 4 samples of 4 bytes would need 16 segments, and
            // the header has room for 15 offsets.
            return info.samplesPerPixel == 4 && (info.bitsAllocated == 8 || info.bitsAllocated == 16) ? 4 : 0;
        default:
            return 0;
    }
}

uint32_t U32At(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
}

void PutU32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Address of byte b (0 least significant) of component c of pixel p.
uint64_t ByteAddress(uint64_t p, uint64_t c, uint64_t b, uint64_t samples, uint64_t bytes, uint64_t pixels, bool planar) {
    // For 16-bit RGB, the low byte of component 1 of pixel 2 lies at (2 * 3 + 1) * 2 = 14 when
    // interleaved, and at (100 + 2) * 2 = 204 when planar with 100 pixels.
    return planar ? ((c * pixels) + p) * bytes + b : ((p * samples) + c) * bytes + b;
}

}  // namespace

void RleUnpackSegment(const uint8_t* segment, uint64_t length, uint8_t* plane, uint64_t planeLength) {
    // Clearing first means that a segment that ends early leaves zeros in the rest of the plane.
    std::memset(plane, 0, planeLength);
    uint64_t in = 0;
    uint64_t out = 0;
    while (out < planeLength && in < length) {
        const int8_t n = static_cast<int8_t>(segment[in++]);
        // A control byte of 0 to 127 announces n + 1 literal bytes. The bytes 02 0A 0B 0C FE 07
        // expand to 0A 0B 0C 07 07 07.
        if (n >= 0) {
            uint64_t count = static_cast<uint64_t>(n) + 1;
            bool cut = false;
            if (count > length - in) {
                count = length - in;
                cut = true;
            }
            // Clipped a second time against the plane, so that a count too large for either side
            // cannot read or write out of bounds.
            if (count > planeLength - out) {
                count = planeLength - out;
                cut = true;
            }
            std::memcpy(plane + out, segment + in, count);
            in += count;
            out += count;
            if (cut) return;
        } else if (n != -128) {
            if (in >= length) return;
            uint64_t count = static_cast<uint64_t>(1 - n);
            const uint8_t value = segment[in++];
            const bool cut = count > planeLength - out;
            if (cut) count = planeLength - out;
            std::memset(plane + out, value, count);
            out += count;
            if (cut) return;
        }
    }
}

std::vector<uint8_t> RlePackSegment(const uint8_t* plane, uint64_t length) {
    std::vector<uint8_t> packed;
    packed.reserve(length + length / 128 + 2);
    uint64_t j = 0;
    while (j < length) {
        uint64_t run = 1;
        while (run < 128 && j + run < length && plane[j + run] == plane[j]) ++run;
        if (run >= 2) {
            // A run of 2 to 128 gives -1 to -127, so the reserved value -128 is not produced.
            packed.push_back(static_cast<uint8_t>(1 - static_cast<int32_t>(run)));
            packed.push_back(plane[j]);
            j += run;
            continue;
        }
        if (j + 1 == length) {
            packed.push_back(0);
            packed.push_back(plane[j]);
            ++j;
            continue;
        }
        // The literal takes bytes until one equals its predecessor or 128 are reached. For 1 2 2 2
        // it holds 1 2 and the remaining 2 2 become a run, giving 01 01 02 FF 02.
        uint64_t end = j + 1;
        while (end < length && end - j < 128 && plane[end] != plane[end - 1]) ++end;
        // A byte equal to the one before it ends the literal; the pair starts the next packet's run.
        packed.push_back(static_cast<uint8_t>(end - j - 1));
        packed.insert(packed.end(), plane + j, plane + end);
        j = end;
    }
    return packed;
}

// The buffer must have room for rows * columns * samples * bytes per sample; its size is not
// passed in. The planar argument sets the output layout, not the planar configuration in info.
int32_t RleDecodeFrame(const ImageInfo& info, uint8_t planar, const uint8_t* frame, uint64_t frameLength,
                       uint8_t* buffer) {
    const int32_t samples = SamplesFor(info);
    if (samples == 0 || info.rows == 0 || info.columns == 0 || frame == nullptr || buffer == nullptr) return 2;
    if (frameLength < 64) return 2;
    const uint32_t bytes = info.bitsAllocated / 8u;
    const uint32_t segments = static_cast<uint32_t>(samples) * bytes;
    const uint32_t count = U32At(frame);
    if (count != segments || count < 1 || count > 15) return 2;
    uint64_t offsets[16];
    for (uint32_t k = 0; k < count; ++k) {
        offsets[k] = U32At(frame + 4 + 4 * k);
        // Offsets must lie past the header, within the frame and in ascending order, because the
        // segment lengths below come from subtracting neighbours. Equal offsets describe an empty
        // segment, which decodes to zeros.
        if (offsets[k] < 64 || offsets[k] > frameLength || (k > 0 && offsets[k] < offsets[k - 1])) return 2;
    }
    // The extra entry ends the last segment at the end of the frame, which is why the array has 16
    // places for 15 offsets.
    offsets[count] = frameLength;
    const uint64_t pixels = uint64_t{info.rows} * info.columns;
    std::vector<uint8_t> plane;
    try {
        plane.resize(pixels);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    const bool isPlanar = planar != 0 && samples > 1;
    for (uint32_t k = 0; k < count; ++k) {
        RleUnpackSegment(frame + offsets[k], offsets[k + 1] - offsets[k], plane.data(), pixels);
        const uint64_t c = k / bytes;
        // Segments store the most significant byte first while the buffer keeps the least
        // significant first. For 16 bits, segment 0 fills byte 1 and segment 1 fills byte 0.
        const uint64_t b = bytes - 1 - k % bytes;
        for (uint64_t p = 0; p < pixels; ++p) {
            buffer[ByteAddress(p, c, b, static_cast<uint64_t>(samples), bytes, pixels, isPlanar)] = plane[p];
        }
    }
    return 0;
}

int32_t RleEncodeFrame(const ImageInfo& info, const uint8_t* buffer, std::vector<uint8_t>& frame) {
    if (info.rows == 0 || info.columns == 0) return 2;
    if (info.bitsAllocated != 8 && info.bitsAllocated != 16 && info.bitsAllocated != 32) return 2;
    const int32_t samples = SamplesFor(info);
    if (samples == 0) return 2;
    if (buffer == nullptr) return 1;
    const uint32_t bytes = info.bitsAllocated / 8u;
    const uint32_t count = static_cast<uint32_t>(samples) * bytes;
    if (count > 15) return 1;
    const uint64_t pixels = uint64_t{info.rows} * info.columns;
    const bool isPlanar = info.planarConfiguration != 0 && samples > 1;
    try {
        // Reserves the header before any segment is added; the offsets of unused segments stay
        // zero.
        frame.assign(64, 0);
        PutU32(frame.data(), count);
        std::vector<uint8_t> plane(pixels);
        for (uint32_t k = 0; k < count; ++k) {
            const uint64_t c = k / bytes;
            const uint64_t b = bytes - 1 - k % bytes;
            for (uint64_t p = 0; p < pixels; ++p) {
                plane[p] = buffer[ByteAddress(p, c, b, static_cast<uint64_t>(samples), bytes, pixels, isPlanar)];
            }
            if (frame.size() > 0xFFFFFFFFu) return 1;
            // The current size is where the next segment starts, so it is recorded before
            // appending; the first offset is 64. The data pointer is fetched anew each time
            // because the insertion below may move the vector's memory.
            PutU32(frame.data() + 4 + 4 * k, static_cast<uint32_t>(frame.size()));
            const std::vector<uint8_t> packed = RlePackSegment(plane.data(), pixels);
            frame.insert(frame.end(), packed.begin(), packed.end());
        }
    } catch (const std::bad_alloc&) {
        frame.clear();
        return 1;
    }
    // Keeps the finished frame within a 32-bit length; a larger one is dropped instead of
    // returned.
    if (frame.size() > 0xFFFFFFF0u) {
        frame.clear();
        return 1;
    }
    return 0;
}
