// JPEG decoding of one frame held in memory, compiled once per build of the library: the build's
// jpeglib.h comes from its include folder and JPEG_GLUE_BITS names this build's function.
//
// The library reports errors by longjmp back into the decoding function: between setjmp and the
// last library call no object with a destructor is alive there.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "deidentify/pixel/JpegCodec.h"

extern "C" {
#include <jpeglib.h>
}

#include "deidentify/pixel/jpeg/JpegGlueLibrary.h"

#if BITS_IN_JSAMPLE != JPEG_GLUE_BITS
#error "the include folder does not match the build named by JPEG_GLUE_BITS"
#endif

// Turns one compressed fragment into rows of samples in the caller's buffer and reports the
// stream's own properties in the JpegFrame. The exported function checks its arguments, loads the
// library through Glue(), allocates three zeroed C structs and sets the jump target; DecodeFrame
// then makes the decoding calls in the order the library demands. Errors inside the library come
// back through ErrorExit, while data that ends early shows up as a failed return value. Both ways
// end in the same release of the structs.
#define JPEG_GLUE_CAT2(a, b) a##b
// The extra level expands JPEG_GLUE_BITS before ## pastes it: with 8 the result is JpegDecode8,
// while pasting directly would give JpegDecodeJPEG_GLUE_BITS.
#define JPEG_GLUE_CAT(a, b) JPEG_GLUE_CAT2(a, b)
#define JPEG_GLUE_DECODE JPEG_GLUE_CAT(JpegDecode, JPEG_GLUE_BITS)

namespace {

struct DecodeErrors {
    // Must stay the first member: the callbacks get only info->err and cast that pointer back to
    // the whole struct.
    jpeg_error_mgr manager;
    jmp_buf target;
    char message[200];
};

// The library expects error_exit not to return, so this keeps the formatted text and jumps to the
// setjmp in the exported function, which passes the text on and frees everything.
void ErrorExit(j_common_ptr info) {
    DecodeErrors* errors = reinterpret_cast<DecodeErrors*>(info->err);
    errors->message[0] = '\0';
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->target, 1);
}

// Replaces the library's default printing to stderr. The text stays in the struct and reaches the
// caller only if a jump follows, and ErrorExit then overwrites it with the error itself.
void OutputMessage(j_common_ptr info) {
    DecodeErrors* errors = reinterpret_cast<DecodeErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

// The whole fragment was handed over at the start: asking for more means the data ended.
boolean FillInput(j_decompress_ptr) { return FALSE; }

// A skip past the end stops at the end: with 10 bytes left, a count of 50 leaves 0, and the next
// request for data goes to FillInput, which reports that there is none.
void SkipInput(j_decompress_ptr info, long count) {
    jpeg_source_mgr* source = info->src;
    if (count <= 0) return;
    if (static_cast<size_t>(count) > source->bytes_in_buffer) {
        source->next_input_byte += source->bytes_in_buffer;
        source->bytes_in_buffer = 0;
        return;
    }
    source->next_input_byte += count;
    source->bytes_in_buffer -= static_cast<size_t>(count);
}

// The caller's buffer must hold at least 200 bytes: strncpy fills 199, cutting longer text, and
// does not terminate a cut text itself.
void SetMessage(char* message, const char* text) {
    if (message == nullptr) return;
    std::strncpy(message, text, 199);
    message[199] = '\0';
}

}  // namespace

namespace {

// Everything after the jump target is set; a library error leaves this frame by longjmp, so it
// holds no object with a destructor.
int32_t DecodeFrame(jpeg_decompress_struct* info, jpeg_source_mgr* source, const uint8_t* stream, uint64_t length,
                    uint8_t* out, uint64_t outSize, JpegFrame& frame, char* message) {
    // Comes before the source is attached because creation clears the struct, keeping the error
    // manager set by the caller.
    Glue()->createDecompress(info, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    source->init_source = InitSource;
    source->fill_input_buffer = FillInput;
    source->skip_input_data = SkipInput;
    source->resync_to_restart = Glue()->resyncToRestart;
    source->term_source = TermSource;
    source->next_input_byte = stream;
    source->bytes_in_buffer = static_cast<size_t>(length);
    info->src = source;
    // With FillInput returning FALSE, a header cut short comes back as a status other than
    // JPEG_HEADER_OK instead of as a jump.
    if (Glue()->readHeader(info, TRUE) != JPEG_HEADER_OK) {
        SetMessage(message, "Cannot read jpeg header.");
        return 4000;
    }
    // Read before the colour space is overwritten below, so the caller learns what the stream
    // declared.
    frame.colorSpace = info->jpeg_color_space;
    frame.precision = info->data_precision;
    frame.components = info->num_components;
    frame.hSampling = info->comp_info[0].h_samp_factor;
    frame.vSampling = info->comp_info[0].v_samp_factor;
    // Equal, unknown spaces on both sides switch colour conversion off: the samples come out as
    // coded, and YCbCr stays YCbCr.
    info->jpeg_color_space = JCS_UNKNOWN;
    info->out_color_space = JCS_UNKNOWN;
    if (!Glue()->startDecompress(info)) {
        SetMessage(message, "Cannot start decompress.");
        return 4000;
    }
    frame.width = info->output_width;
    frame.height = info->output_height;
    const uint64_t row = static_cast<uint64_t>(info->output_components) * info->output_width * sizeof(JSAMPLE);
    // Checked before any row is written, so a buffer that is too small stays untouched. For 512 x
    // 512 with three 8-bit components a row is 1536 bytes and the frame needs 786432.
    if (uint64_t{info->output_height} * row > outSize) {
        Glue()->abortDecompress(info);
        return 2;
    }
    // Taken from the library's image pool, so it goes with the decompressor and needs no free
    // here, even after a jump.
    JSAMPARRAY line = (*info->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                                 static_cast<JDIMENSION>(row / sizeof(JSAMPLE)), 1);
    while (info->output_scanline < info->output_height) {
        const JDIMENSION at = info->output_scanline;
        // Zero lines means the data ran out. Rows copied so far remain in out although the call
        // fails.
        if (Glue()->readScanlines(info, line, 1) != 1) {
            SetMessage(message, "Cannot read scanlines.");
            return 4000;
        }
        std::memcpy(out + uint64_t{at} * row, line[0], row);
    }
    // Reads on to the end-of-image marker, so a stream that stops before it fails even when all
    // rows were copied.
    if (!Glue()->finishDecompress(info)) {
        SetMessage(message, "Cannot read scanlines.");
        return 4000;
    }
    return 0;
}

}  // namespace

int32_t JPEG_GLUE_DECODE(const uint8_t* stream, uint64_t length, uint8_t* out, uint64_t outSize, JpegFrame& frame,
                         char* message) {
    if (stream == nullptr || out == nullptr || length < 1 || length > 0x7FFFFFFFu) return 2;
    if (Glue() == nullptr) {
        SetMessage(message, GlueLibrary().Error().c_str());
        return 4000;
    }
    // Plain C allocations because longjmp runs no destructors. Zeroed memory also lets
    // destroyDecompress run after an error during creation, when no memory manager exists yet.
    jpeg_decompress_struct* info = static_cast<jpeg_decompress_struct*>(std::calloc(1, sizeof(jpeg_decompress_struct)));
    DecodeErrors* errors = static_cast<DecodeErrors*>(std::calloc(1, sizeof(DecodeErrors)));
    jpeg_source_mgr* source = static_cast<jpeg_source_mgr*>(std::calloc(1, sizeof(jpeg_source_mgr)));
    if (info == nullptr || errors == nullptr || source == nullptr) {
        std::free(info);
        std::free(errors);
        std::free(source);
        return 3;
    }
    info->err = Glue()->stdError(&errors->manager);
    errors->manager.error_exit = ErrorExit;
    errors->manager.output_message = OutputMessage;
    // Returns 0 when first called and 1 after ErrorExit. The three pointers are set before it and
    // not changed later, so their values are still defined after the jump.
    if (setjmp(errors->target) != 0) {
        SetMessage(message, errors->message);
        Glue()->destroyDecompress(info);
        std::free(info);
        std::free(errors);
        std::free(source);
        return 4000;
    }
    // DecodeFrame frees nothing itself: its early returns and its success all pass through the
    // release below.
    const int32_t status = DecodeFrame(info, source, stream, length, out, outSize, frame, message);
    Glue()->destroyDecompress(info);
    std::free(info);
    std::free(errors);
    std::free(source);
    return status;
}
