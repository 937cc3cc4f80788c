// PackBits, RLE frames and the frames of encapsulated pixel data.
#include <gtest/gtest.h>

#include <cstring>

#include "deidentify/pixel/AreaFill.h"
#include "deidentify/pixel/EncapsulatedFrames.h"
#include "deidentify/pixel/RleCodec.h"
#include "deidentify/pixel/tests/PixelTree.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A control byte n up to 127 announces n + 1 literal bytes; one above 128 repeats the next byte
// 257 - n times. So 0xFE is a run of three, and 300 zeros become 128 + 128 + 44, with 0xD5 = 213
// for the last.
TEST(RlePackBits, PacksRunsAndLiterals) {
    // One byte more than a literal can carry, without repeats: it must split into 0x7F with 128
    // bytes and 0x00 with the remaining one.
    Bytes different(129);
    for (size_t i = 0; i < different.size(); ++i) different[i] = static_cast<uint8_t>(i);
    Bytes differentPacked(131);
    differentPacked[0] = 0x7F;
    std::memcpy(differentPacked.data() + 1, different.data(), 128);
    differentPacked[129] = 0x00;
    differentPacked[130] = 128;
    struct Case {
        Bytes plane;
        Bytes packed;
    };
    const Case cases[] = {
        {{7, 7, 7}, {0xFE, 7}},
        {{1, 2, 3}, {0x02, 1, 2, 3}},
        {{1, 2, 2, 5}, {0x01, 1, 2, 0x01, 2, 5}},
        {Bytes(300, 0), {0x81, 0, 0x81, 0, 0xD5, 0}},
        {different, differentPacked},
        {{9}, {0x00, 9}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RlePackSegment(c.plane.data(), c.plane.size()), c.packed) << c.plane.size();
        // The filler 0xEE differs from the expected contents, so a byte the unpacker fails to
        // write shows up in the comparison.
        Bytes back(c.plane.size(), 0xEE);
        RleUnpackSegment(c.packed.data(), c.packed.size(), back.data(), back.size());
        EXPECT_EQ(back, c.plane);
    }
}

// A damaged segment is not reported here. The unpacker must stay within both buffers, keep what it
// could read and set the remainder of the plane to zero.
TEST(RlePackBits, UnpackingStopsAtEitherEndAndLeavesTheRestZero) {
    struct Case {
        Bytes segment;
        size_t plane;
        Bytes want;
    };
    Bytes tenOfRun(10, 4);
    const Case cases[] = {
        {{0x80, 0xFF, 7}, 5, {7, 7, 0, 0, 0}},       // no-op byte, then a run of two
        {{0x03, 1, 2}, 5, {1, 2, 0, 0, 0}},          // literal cut by the segment's end
        {{0x9D, 4}, 10, tenOfRun},                   // run of 100 filling the last 10 bytes
        {{0x05, 1, 2, 3, 4, 5, 6}, 3, {1, 2, 3}},    // literal cut by the plane's end
        {{0xFE}, 3, {0, 0, 0}},                      // run without its value byte
        {{}, 2, {0, 0}},
    };
    for (const Case& c : cases) {
        // Prefilled with 0xEE so that the expected zeros can only come from the unpacker itself.
        Bytes plane(c.plane, 0xEE);
        RleUnpackSegment(c.segment.data(), c.segment.size(), plane.data(), plane.size());
        EXPECT_EQ(plane, c.want);
    }
}

ImageInfo Info(PhotometricKind kind, uint16_t samples, uint16_t rows, uint16_t columns, uint16_t allocated,
               uint8_t planar = 0) {
    // All allocated bits count as stored and the high bit is the top one: 16 allocated gives 16
    // stored and high bit 15.
    ImageInfo info;
    info.photometric = kind;
    info.samplesPerPixel = samples;
    info.rows = rows;
    info.columns = columns;
    info.bitsAllocated = allocated;
    info.bitsStored = allocated;
    info.highBit = static_cast<uint16_t>(allocated - 1);
    info.planarConfiguration = planar;
    return info;
}

// Copies instead of casting, since the offset need not be aligned. The header fields are
// little-endian and are read here in machine order.
uint32_t U32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(RleFrame, SegmentsCarryTheMostSignificantByteFirstAndRoundTrip) {
    // 16-bit MONOCHROME2, 1 x 2: segment 1 the high bytes, segment 2 the low bytes.
    const ImageInfo mono = Info(PhotometricMonochrome2, 1, 1, 2, 16);
    // The two pixels are 0x1234 and 0x5678, low byte first, so the first segment has to hold 0x12
    // and 0x56.
    const Bytes words{0x34, 0x12, 0x78, 0x56};
    Bytes frame;
    ASSERT_EQ(RleEncodeFrame(mono, words.data(), frame), 0);
    EXPECT_EQ(U32(frame, 0), 2u);
    // The header is 16 fields of four bytes, a segment count and 15 offsets, so the first segment
    // starts at 64.
    EXPECT_EQ(U32(frame, 4), 64u);
    EXPECT_EQ(Bytes(frame.begin() + 64, frame.begin() + 67), Bytes({0x01, 0x12, 0x56}));
    // Each segment is a control byte and two literals: 64 + 3 + 3 = 70, which puts the second
    // segment at the odd offset 67.
    EXPECT_EQ(frame.size(), 70u);  // odd segment lengths are not padded
    Bytes back(4);
    ASSERT_EQ(RleDecodeFrame(mono, 0, frame.data(), frame.size(), back.data()), 0);
    EXPECT_EQ(back, words);
    // 8-bit RGB interleaved and planar give the same three segments.
    const Bytes interleaved{1, 2, 3, 4, 5, 6};
    // The same two pixels, stored as both reds, both greens and both blues.
    const Bytes planar{1, 4, 2, 5, 3, 6};
    Bytes a, b;
    ASSERT_EQ(RleEncodeFrame(Info(PhotometricRgb, 3, 1, 2, 8, 0), interleaved.data(), a), 0);
    ASSERT_EQ(RleEncodeFrame(Info(PhotometricRgb, 3, 1, 2, 8, 1), planar.data(), b), 0);
    // The frame does not record which layout the pixels came from, so the decoding call has to
    // state the layout it wants back.
    EXPECT_EQ(a, b);
    Bytes decoded(6);
    ASSERT_EQ(RleDecodeFrame(Info(PhotometricRgb, 3, 1, 2, 8, 1), 1, b.data(), b.size(), decoded.data()), 0);
    EXPECT_EQ(decoded, planar);
}

// Status 2 stands for a refusal and 0 for success, in both directions. Each header below is valid
// but for one field or its length, so a single check is responsible for each refusal.
TEST(RleFrame, HeadersThatDoNotFitTheImageAreRefused) {
    const ImageInfo mono8 = Info(PhotometricMonochrome2, 1, 2, 2, 8);
    Bytes good;
    const Bytes pixels{1, 2, 3, 4};
    ASSERT_EQ(RleEncodeFrame(mono8, pixels.data(), good), 0);
    // Changes one four-byte header field in a copy. The lambda holds good by reference, so the
    // cases are made before good is reused as an output buffer further down.
    auto with = [&](size_t at, uint32_t value) {
        Bytes copy = good;
        std::memcpy(copy.data() + at, &value, 4);
        return copy;
    };
    const Bytes cases[] = {
        with(0, 3),                          // three segments for an 8-bit grey image
        with(0, 16),                         // more than 15
        with(4, 63),                         // offset inside the header
        with(4, static_cast<uint32_t>(good.size() + 1)),  // offset beyond the frame
        Bytes(good.begin(), good.begin() + 40),           // shorter than the header
    };
    Bytes out(4);
    for (const Bytes& frame : cases) EXPECT_EQ(RleDecodeFrame(mono8, 0, frame.data(), frame.size(), out.data()), 2);
    // Offsets out of order.
    ImageInfo mono16 = Info(PhotometricMonochrome2, 1, 2, 2, 16);
    Bytes two;
    const Bytes words(8, 1);
    ASSERT_EQ(RleEncodeFrame(mono16, words.data(), two), 0);
    // Swaps the two offsets. Each still points inside the frame, so only a check of their order
    // can refuse it.
    const uint32_t second = U32(two, 8);
    std::memcpy(two.data() + 4, &second, 4);
    std::memcpy(two.data() + 8, "\x40\0\0\0", 4);
    Bytes out16(8);
    EXPECT_EQ(RleDecodeFrame(mono16, 0, two.data(), two.size(), out16.data()), 2);
    // The encoder refuses a pixel width that is not whole bytes, a subsampled colour model and an
    // image without rows.
    EXPECT_EQ(RleEncodeFrame(Info(PhotometricMonochrome2, 1, 2, 2, 12), pixels.data(), good), 2);
    EXPECT_EQ(RleEncodeFrame(Info(PhotometricYbrPartial420, 3, 2, 2, 8), pixels.data(), good), 2);
    EXPECT_EQ(RleEncodeFrame(Info(PhotometricMonochrome2, 1, 0, 2, 8), pixels.data(), good), 2);
}

// Encapsulated pixel data with an offset table and fragments of the given sizes.
DcmElemNode* Encapsulated(PixelTree& owner, const std::vector<uint32_t>& table, const std::vector<Bytes>& fragments) {
    // The first item is the offset table and is present even when it has no entries, with length
    // zero. The returned node belongs to owner and must not be used after owner is gone.
    PixelTree items;
    Bytes tableBytes(table.size() * 4);
    if (!table.empty()) std::memcpy(tableBytes.data(), table.data(), tableBytes.size());
    items.Add(kDcmItemGroup, kDcmItemElement, tableBytes);
    for (const Bytes& f : fragments) items.Add(kDcmItemGroup, kDcmItemElement, f);
    // The delimiter is a child like the items, so code that walks the children for fragments has
    // to stop at it.
    items.Add(kDcmItemGroup, kDcmSequenceDelimiter, {});
    return owner.Parent(0x7FE0, 0x0010, items, DcmVRCode('O', 'B'));
}

// Table entries count from the first fragment and include the eight-byte item headers. soiA takes
// 8 + 4 = 12 bytes and tail 8 + 2 = 10, so fragments start at 0, 12 and 22. Without a table, equal
// counts mean one fragment per frame; otherwise only JPEG can be split, at fragments that start
// with FF D8.
TEST(EncapsulatedFrameAssignment, FramesComeFromTheTableOneFragmentEachOrStartOfImage) {
    const Bytes soiA{0xFF, 0xD8, 1, 2};
    const Bytes tail{3, 4};
    const Bytes soiB{0xFF, 0xD8, 5, 6};
    struct Case {
        std::vector<uint32_t> table;
        std::vector<Bytes> fragments;
        int32_t frames;
        bool jpeg;
        std::vector<size_t> sizes;  // fragments per frame; empty: refused
    };
    const Case cases[] = {
        {{0, 22}, {soiA, tail, soiB}, 2, true, {2, 1}},
        {{0, 12}, {soiA, tail, soiB}, 2, false, {1, 2}},
        {{}, {soiA, soiB}, 2, false, {1, 1}},
        {{}, {soiA, tail, soiB}, 2, true, {2, 1}},
        {{}, {soiA, tail, soiB}, 2, false, {}},   // RLE frames are never split
        {{}, {tail, soiA, soiB}, 2, true, {}},    // first fragment opens no frame
        {{0, 20}, {soiA, tail, soiB}, 2, true, {}},  // entry between fragments
        {{4, 22}, {soiA, tail, soiB}, 2, true, {}},  // first entry not 0
        {{0, 0}, {soiA, tail, soiB}, 2, true, {}},   // entries not rising
        {{0, 22, 30}, {soiA, tail, soiB}, 2, true, {}},  // more entries than frames
        {{0, 22}, {soiA, tail, soiB}, 2, true, {2, 1}},
    };
    for (const Case& c : cases) {
        PixelTree level;
        DcmElemNode* pixelData = Encapsulated(level, c.table, c.fragments);
        EncapsulatedFrames frames;
        const std::string problem = AssignFragments(pixelData, c.frames, c.jpeg, frames);
        std::vector<size_t> sizes;
        for (const auto& f : frames.frames) sizes.push_back(f.size());
        // On a refusal the list of frames must be empty as well, not half filled, since sizes is
        // compared with an empty list then.
        EXPECT_EQ(sizes, c.sizes) << problem;
        EXPECT_EQ(problem.empty(), !c.sizes.empty());
    }
}

// Frame 0 shrinks from two fragments to one, so the pixel data loses a child and later offsets
// move.
TEST(EncapsulatedFrameAssignment, ReplacedFramesLeaveOneFragmentEachAndTheTableFollows) {
    PixelTree level;
    DcmElemNode* pixelData =
        Encapsulated(level, {0, 22}, {{0xFF, 0xD8, 1, 2}, {3, 4}, {0xFF, 0xD8, 5, 6}});
    EncapsulatedFrames frames;
    ASSERT_EQ(AssignFragments(pixelData, 2, true, frames), "");
    EXPECT_EQ(JoinFrame(frames, 0), Bytes({0xFF, 0xD8, 1, 2, 3, 4}));
    // An odd frame is padded with a zero byte, as the file will hold it, and the next entry
    // counts the pad.
    ASSERT_TRUE(ReplaceFrame(pixelData, frames, 0, Bytes(9, 7)));
    ASSERT_TRUE(ReplaceFrame(pixelData, frames, 1, Bytes(3, 8)));
    // Runs after the last replacement, because the entries are computed from the fragments' final
    // lengths.
    ASSERT_TRUE(RebuildOffsetTable(frames));
    std::vector<uint32_t> lengths;
    for (DcmElemNode* n = pixelData->children; n != nullptr; n = n->next) lengths.push_back(n->valueLength);
    // The table with two entries, the two padded frames and the sequence delimiter. Three
    // fragments have become two.
    EXPECT_EQ(lengths, std::vector<uint32_t>({8, 10, 4, 0}));
    EXPECT_EQ(JoinFrame(frames, 0), Bytes({7, 7, 7, 7, 7, 7, 7, 7, 7, 0}));
    uint32_t entries[2];
    std::memcpy(entries, pixelData->children->value, 8);
    EXPECT_EQ(entries[0], 0u);
    // The second frame starts after the first one's header and padded value: 8 + 10 = 18.
    EXPECT_EQ(entries[1], 18u);
    // An empty table stays empty.
    PixelTree other;
    DcmElemNode* noTable = Encapsulated(other, {}, {{1, 2}, {3, 4}});
    // Reuses frames from the first pixel data, so assigning must replace the earlier contents.
    // RebuildOffsetTable gets nothing else and reaches the table through it.
    ASSERT_EQ(AssignFragments(noTable, 2, false, frames), "");
    ASSERT_TRUE(RebuildOffsetTable(frames));
    EXPECT_EQ(noTable->children->valueLength, 0u);
}

}  // namespace
