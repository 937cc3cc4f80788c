// JPEG encoding of one frame into memory, compiled once per build of the library: the build's
// jpeglib.h comes from its include folder and JPEG_GLUE_BITS names this build's function. The
// stream grows in chunks of 16384 bytes and is copied once into the output at the end.
//
// The library reports errors by longjmp back into the encoding function: between setjmp and the
// last library call no object with a destructor is alive there (the chunks are plain blocks).
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "deidentify/pixel/FragmentCodec.h"
#include "deidentify/pixel/JpegCodec.h"

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "deidentify/pixel/jpeg/JpegGlueLibrary.h"

#if BITS_IN_JSAMPLE != JPEG_GLUE_BITS
#error "the include folder does not match the build named by JPEG_GLUE_BITS"
#endif

// Compresses one frame row by row into a linked list of memory blocks and joins them into the
// caller's vector. The exported function checks the buffer size, configures the compressor for the
// requested transfer syntax and feeds it the rows; the library calls the destination callbacks to
// start, extend and close the list. EncodeDestination is the shared state, reached through
// client_data by the output and error callbacks alike. Settings must follow setDefaults and
// precede startCompress, and CopyChunks may run only after finishCompress has recorded how full
// the last block is.
#define JPEG_GLUE_CAT2(a, b) a##b
#define JPEG_GLUE_CAT(a, b) JPEG_GLUE_CAT2(a, b)
#define JPEG_GLUE_ENCODE JPEG_GLUE_CAT(JpegEncode, JPEG_GLUE_BITS)
#define JPEG_GLUE_STR2(a) #a
// Two steps, as for the pasted name: the number is expanded first and then quoted, giving "16" and
// not "JPEG_GLUE_BITS".
#define JPEG_GLUE_STR(a) JPEG_GLUE_STR2(a)

namespace {

constexpr size_t kChunkBytes = 16384;

struct Chunk {
    Chunk* next;
    unsigned char bytes[kChunkBytes];
};

// Allocated zeroed, so the list starts empty. It owns the chunks and must outlive the compressor,
// whose dest, err and client_data all point into it or at it.
struct EncodeDestination {
    jpeg_destination_mgr manager;
    jpeg_error_mgr errors;
    jmp_buf target;
    char message[200];
    Chunk* first;
    Chunk* last;
    size_t chunks;
    size_t usedInLast;
};

EncodeDestination* DestinationOf(j_compress_ptr info) { return static_cast<EncodeDestination*>(info->client_data); }

// Leaves an empty list that AddChunk can start again. The two cursor fields of the manager are not
// reset.
void FreeChunks(EncodeDestination* destination) {
    while (destination->first != nullptr) {
        Chunk* next = destination->first->next;
        std::free(destination->first);
        destination->first = next;
    }
    destination->last = nullptr;
    destination->chunks = 0;
}

// Appends a block and points the library's write cursor at its start. When malloc fails the list
// and the cursor stay as they were, so the blocks already linked can still be freed.
bool AddChunk(EncodeDestination* destination) {
    Chunk* chunk = static_cast<Chunk*>(std::malloc(sizeof(Chunk)));
    if (chunk == nullptr) return false;
    chunk->next = nullptr;
    if (destination->last == nullptr) {
        destination->first = chunk;
    } else {
        destination->last->next = chunk;
    }
    destination->last = chunk;
    ++destination->chunks;
    destination->manager.next_output_byte = chunk->bytes;
    destination->manager.free_in_buffer = kChunkBytes;
    return true;
}

// Called by the library from startCompress.
void InitDestination(j_compress_ptr info) {
    EncodeDestination* destination = DestinationOf(info);
    FreeChunks(destination);
    if (!AddChunk(destination)) {
        destination->manager.next_output_byte = nullptr;
        destination->manager.free_in_buffer = 0;
    }
}

// The library calls this when the current block is full, so every block but the last holds exactly
// kChunkBytes. ERREXIT1 does not return: it ends in ErrorExit and its jump.
boolean EmptyOutput(j_compress_ptr info) {
    if (!AddChunk(DestinationOf(info))) ERREXIT1(info, JERR_OUT_OF_MEMORY, 10);
    return TRUE;
}

// Called from finishCompress. If 16000 bytes of the last block are still free, 384 are used;
// CopyChunks relies on this number.
void TermDestination(j_compress_ptr info) {
    EncodeDestination* destination = DestinationOf(info);
    destination->usedInLast = kChunkBytes - destination->manager.free_in_buffer;
}

// Needs client_data set before the first library call that can fail. It must not return to the
// library, so it jumps to the cleanup in the exported function.
void ErrorExit(j_common_ptr info) {
    EncodeDestination* destination = static_cast<EncodeDestination*>(info->client_data);
    destination->message[0] = '\0';
    (*info->err->format_message)(info, destination->message);
    std::longjmp(destination->target, 1);
}

void OutputMessage(j_common_ptr info) {
    EncodeDestination* destination = static_cast<EncodeDestination*>(info->client_data);
    (*info->err->format_message)(info, destination->message);
}

// Spectral selection: DC of all components, then bands of AC coefficients.
[[maybe_unused]] int SpectralScript(jpeg_scan_info* scans, int components, bool ycbcr) {
    // Fills one scan entry. Ah and Al of 0 send the coefficients at full precision in one go,
    // without later refinement scans. The AC scans below name one component each because
    // progressive JPEG allows interleaving only for DC.
    auto scan = [&](int at, std::initializer_list<int> ids, int ss, int se) {
        scans[at].comps_in_scan = static_cast<int>(ids.size());
        int i = 0;
        for (int id : ids) scans[at].component_index[i++] = id;
        scans[at].Ss = ss;
        scans[at].Se = se;
        scans[at].Ah = 0;
        scans[at].Al = 0;
    };
    // Luminance AC is split into 1..2, 3..5, 6..9 and 10..63, with the whole chroma AC placed
    // after the second band, so a coarse colour picture is complete before the fine luminance
    // detail arrives.
    if (components == 3 && ycbcr) {
        scan(0, {0, 1, 2}, 0, 0);
        scan(1, {0}, 1, 2);
        scan(2, {0}, 3, 5);
        scan(3, {1}, 1, 63);
        scan(4, {2}, 1, 63);
        scan(5, {0}, 6, 9);
        scan(6, {0}, 10, 63);
        return 7;
    }
    scans[0].comps_in_scan = components;
    for (int c = 0; c < components; ++c) scans[0].component_index[c] = c;
    scans[0].Ss = scans[0].Se = scans[0].Ah = scans[0].Al = 0;
    // Low bands of all components come before any high band. With three components scan 0 is DC,
    // scans 1..3 carry 1..5 and scans 4..6 carry 6..63, seven in total; with one component there
    // are three.
    for (int c = 0; c < components; ++c) scan(1 + c, {c}, 1, 5);
    for (int c = 0; c < components; ++c) scan(1 + components + c, {c}, 6, 63);
    return 2 * components + 1;
}

void SetMessage(char* message, const char* text) {
    if (message == nullptr) return;
    std::strncpy(message, text, 199);
    message[199] = '\0';
}

// The finished stream in one block, padded to even length with a zero byte.
int32_t CopyChunks(const EncodeDestination* destination, std::vector<uint8_t>& output, char* message) {
    // Three blocks with 101 bytes in the last give 2 * 16384 + 101 = 32869, which the padding
    // raises to 32870.
    const uint64_t total = (destination->chunks - 1) * kChunkBytes + destination->usedInLast;
    try {
        // Filling with zeros first supplies the padding byte, since the copy below stops at total.
        output.assign(total + (total % 2), 0);
    } catch (const std::bad_alloc&) {
        output.clear();
        SetMessage(message, "JPEG: No Memory for output");
        return 4000;
    }
    size_t at = 0;
    for (const Chunk* chunk = destination->first; chunk != nullptr; chunk = chunk->next) {
        const size_t take = chunk->next == nullptr ? destination->usedInLast : kChunkBytes;
        std::memcpy(output.data() + at, chunk->bytes, take);
        at += take;
    }
    return 0;
}

}  // namespace

int32_t JPEG_GLUE_ENCODE(const JpegEncodeParams& params, const ImageInfo& image, const uint8_t* pixels, uint64_t size,
                         std::vector<uint8_t>& output, char* message) {
    // Computed in 64 bits so the size check does not wrap. A larger buffer is accepted and the
    // bytes after the frame are ignored.
    const uint64_t row = uint64_t{image.samplesPerPixel} * image.columns * sizeof(JSAMPLE);
    if (pixels == nullptr || image.rows == 0 || image.columns == 0 || image.samplesPerPixel == 0 ||
        image.samplesPerPixel > MAX_COMPONENTS || row * image.rows > size) {
        SetMessage(message, "JPEG: the pixel buffer does not hold the frame");
        return 4000;
    }
    if (Glue() == nullptr) {
        SetMessage(message, GlueLibrary().Error().c_str());
        return 4000;
    }
    jpeg_compress_struct* info = static_cast<jpeg_compress_struct*>(std::calloc(1, sizeof(jpeg_compress_struct)));
    EncodeDestination* destination = static_cast<EncodeDestination*>(std::calloc(1, sizeof(EncodeDestination)));
    // Room for the longest script, 2 * components + 1 entries. The compressor keeps only a pointer
    // to it, so it is freed after the last library call.
    jpeg_scan_info* scans = static_cast<jpeg_scan_info*>(std::calloc(2 * MAX_COMPONENTS + 1, sizeof(jpeg_scan_info)));
    if (info == nullptr || destination == nullptr || scans == nullptr) {
        std::free(info);
        std::free(destination);
        std::free(scans);
        SetMessage(message, "JPEG: No Memory for output");
        return 4000;
    }
    int32_t process = params.transferSyntax;
    info->err = Glue()->stdError(&destination->errors);
    // Set before createCompress because ErrorExit finds the jump target through it, and creation
    // itself can fail.
    info->client_data = destination;
    destination->errors.error_exit = ErrorExit;
    destination->errors.output_message = OutputMessage;
    // A library error from here on lands in this branch with output untouched. Chunks may already
    // exist at that point, so they are freed before the struct that lists them.
    if (setjmp(destination->target) != 0) {
        SetMessage(message, destination->message);
        Glue()->destroyCompress(info);
        FreeChunks(destination);
        std::free(info);
        std::free(destination);
        std::free(scans);
        return 4000;
    }
    info->client_data = destination;
    Glue()->createCompress(info, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    destination->manager.init_destination = InitDestination;
    destination->manager.empty_output_buffer = EmptyOutput;
    destination->manager.term_destination = TermDestination;
    info->dest = &destination->manager;
    info->image_width = image.columns;
    info->image_height = image.rows;
    info->input_components = image.samplesPerPixel;
    // A colour space given by the caller, 0 or above, wins over the one derived from the
    // photometric interpretation.
    const J_COLOR_SPACE space = static_cast<J_COLOR_SPACE>(
        params.streamColorSpace >= 0 ? params.streamColorSpace : JpegColorSpaceOf(image.photometric));
    info->in_color_space = space;
    // Chooses the stream's colour space from in_color_space, so that must be set first, and resets
    // quality, scans, sampling and Huffman optimization, so those are set after it.
    Glue()->setDefaults(info);
    // Without this call RGB input is converted to YCbCr, the library's default; with it the
    // samples are stored in the space they came in.
    if (params.keepColorSpace != 0) Glue()->setColorspace(info, space);
    info->optimize_coding = params.optimize != 0 ? TRUE : FALSE;
    const bool lossless = process == kTsJpegLossless || process == kTsJpegLosslessFirstOrder;
    bool refused = false;
#if JPEG_GLUE_BITS == 16
    refused = !lossless;
#else
    switch (process) {
        case kTsJpegBaseline:
            // TRUE limits the quantization steps to 255, as 8-bit baseline tables require; the
            // other lossy processes may use larger ones.
            Glue()->setQuality(info, params.quality, JPEG_GLUE_BITS == 8 ? TRUE : FALSE);
            break;
        case kTsJpegExtended:
            Glue()->setQuality(info, params.quality, FALSE);
            break;
        case kTsJpegSpectral:
            Glue()->setQuality(info, params.quality, FALSE);
            info->scan_info = scans;
            // Runs after the colour space is settled, since the choice of script depends on the
            // stream's space and not on that of the input.
            info->num_scans = SpectralScript(scans, info->num_components, info->jpeg_color_space == JCS_YCbCr);
            break;
        case kTsJpegProgressive:
            Glue()->setQuality(info, params.quality, FALSE);
            Glue()->simpleProgression(info);
            break;
        case kTsJpegLossless:
        case kTsJpegLosslessFirstOrder:
            break;
        default:
            refused = true;
            break;
    }
#endif
    // Compression has not started, so InitDestination has not run and there are no chunks to free.
    if (refused) {
        Glue()->destroyCompress(info);
        std::free(info);
        std::free(destination);
        std::free(scans);
        SetMessage(message, "JPEG with " JPEG_GLUE_STR(JPEG_GLUE_BITS) " bits/sample only allowed with lossless compression");
        return 4000;
    }
    if (lossless) {
        // First-order prediction fixes the predictor at 1 and ignores params.predictor. A point
        // transform above 0 drops that many low bits, so only 0 restores the samples exactly.
        Glue()->simpleLossless(info, process == kTsJpegLosslessFirstOrder ? 1 : params.predictor, params.pointTransform);
    }
    info->smoothing_factor = params.smoothing;
    // The defaults give YCbCr a luminance factor of 2 x 2, which would halve the chroma; every
    // component starts at full resolution instead.
    for (int c = 0; c < info->num_components; ++c) {
        info->comp_info[c].h_samp_factor = 1;
        info->comp_info[c].v_samp_factor = 1;
    }
    if (info->jpeg_color_space == JCS_YCbCr && !lossless) {
        int h = 1, v = 1;
        // Explicit factors count only when both are above 0; otherwise modes 1 and 2 give 2 x 1,
        // modes 3 and 4 give 2 x 2, and other values keep 1 x 1.
        if (params.hSampling > 0 && params.vSampling > 0) {
            h = params.hSampling;
            v = params.vSampling;
        } else if (params.chromaSubsampling == 1 || params.chromaSubsampling == 2) {
            h = 2;
        } else if (params.chromaSubsampling == 3 || params.chromaSubsampling == 4) {
            h = 2;
            v = 2;
        }
        // Raising the first component alone subsamples the other two: with h = 2, a 512-column
        // image keeps 256 chroma columns.
        info->comp_info[0].h_samp_factor = h;
        info->comp_info[0].v_samp_factor = v;
    }
    // TRUE writes all tables into the stream, so it can be decoded on its own.
    Glue()->startCompress(info, TRUE);
    while (info->next_scanline < info->image_height) {
        JSAMPROW line = reinterpret_cast<JSAMPROW>(const_cast<uint8_t*>(pixels + uint64_t{info->next_scanline} * row));
        // The destination never suspends, since EmptyOutput either provides room or jumps, so the
        // line is taken and next_scanline moves on.
        Glue()->writeScanlines(info, &line, 1);
    }
    Glue()->finishCompress(info);
    Glue()->destroyCompress(info);
    std::free(info);
    std::free(scans);

    // The library is finished, so vector code that may throw is allowed again. The destination is
    // kept until now because it owns the blocks being copied.
    const int32_t status = CopyChunks(destination, output, message);
    FreeChunks(destination);
    std::free(destination);
    return status;
}
