// The build of the IJG library this glue unit is compiled for (JPEG_GLUE_BITS), loaded when the
// first frame of its precision is decoded or encoded, not with the program: a run without JPEG
// frames (or without pixel rules) never loads or relocates any of the three builds. Included
// after jpeglib.h; every library call of the glue goes through Glue().
//
// KEY: a frame gets the very build the glue was compiled against (its file name as the linker
// would have recorded it, its functions by their mangled names, all bound at once), or the glue's
// failure status 4000 with a message naming the library; never a frame passed over in silence.
#pragma once

#include <cstddef>
#include <type_traits>

#include "core/LazyLibrary.h"

#define JPEG_GLUE_NAME2(a) #a
#define JPEG_GLUE_NAME(a) JPEG_GLUE_NAME2(a)

namespace {

// In the order of the names given to the library below.
struct GlueFunctions {
    decltype(&jpeg_std_error) stdError;
    decltype(&jpeg_CreateDecompress) createDecompress;
    decltype(&jpeg_CreateCompress) createCompress;
    decltype(&jpeg_destroy_decompress) destroyDecompress;
    decltype(&jpeg_destroy_compress) destroyCompress;
    decltype(&jpeg_abort_decompress) abortDecompress;
    decltype(&jpeg_resync_to_restart) resyncToRestart;
    decltype(&jpeg_read_header) readHeader;
    decltype(&jpeg_start_decompress) startDecompress;
    decltype(&jpeg_read_scanlines) readScanlines;
    decltype(&jpeg_finish_decompress) finishDecompress;
    decltype(&jpeg_set_defaults) setDefaults;
    decltype(&jpeg_set_colorspace) setColorspace;
    decltype(&jpeg_set_quality) setQuality;
    decltype(&jpeg_simple_progression) simpleProgression;
    decltype(&jpeg_simple_lossless) simpleLossless;
    decltype(&jpeg_start_compress) startCompress;
    decltype(&jpeg_write_scanlines) writeScanlines;
    decltype(&jpeg_finish_compress) finishCompress;
};

const core::LazyLibrary& GlueLibrary() {
    static const core::LazyLibrary library(
        JPEG_GLUE_LIBRARY_NAME,
        {JPEG_GLUE_NAME(jpeg_std_error), JPEG_GLUE_NAME(jpeg_CreateDecompress), JPEG_GLUE_NAME(jpeg_CreateCompress),
         JPEG_GLUE_NAME(jpeg_destroy_decompress), JPEG_GLUE_NAME(jpeg_destroy_compress),
         JPEG_GLUE_NAME(jpeg_abort_decompress), JPEG_GLUE_NAME(jpeg_resync_to_restart), JPEG_GLUE_NAME(jpeg_read_header),
         JPEG_GLUE_NAME(jpeg_start_decompress), JPEG_GLUE_NAME(jpeg_read_scanlines),
         JPEG_GLUE_NAME(jpeg_finish_decompress), JPEG_GLUE_NAME(jpeg_set_defaults), JPEG_GLUE_NAME(jpeg_set_colorspace),
         JPEG_GLUE_NAME(jpeg_set_quality), JPEG_GLUE_NAME(jpeg_simple_progression),
         JPEG_GLUE_NAME(jpeg_simple_lossless), JPEG_GLUE_NAME(jpeg_start_compress),
         JPEG_GLUE_NAME(jpeg_write_scanlines), JPEG_GLUE_NAME(jpeg_finish_compress)});
    return library;
}

// The library's functions, or null (with GlueLibrary().Error() saying why) when it cannot be loaded.
const GlueFunctions* Glue() {
    static const GlueFunctions* const functions = []() -> const GlueFunctions* {
        static GlueFunctions f{};
        const core::LazyLibrary& l = GlueLibrary();
        if (!l.Loaded()) return nullptr;
        size_t i = 0;
        const auto bind = [&](auto& function) {
            function = l.Function<std::remove_reference_t<decltype(function)>>(i++);
        };
        bind(f.stdError);
        bind(f.createDecompress);
        bind(f.createCompress);
        bind(f.destroyDecompress);
        bind(f.destroyCompress);
        bind(f.abortDecompress);
        bind(f.resyncToRestart);
        bind(f.readHeader);
        bind(f.startDecompress);
        bind(f.readScanlines);
        bind(f.finishDecompress);
        bind(f.setDefaults);
        bind(f.setColorspace);
        bind(f.setQuality);
        bind(f.simpleProgression);
        bind(f.simpleLossless);
        bind(f.startCompress);
        bind(f.writeScanlines);
        bind(f.finishCompress);
        return &f;
    }();
    return functions;
}

}  // namespace
