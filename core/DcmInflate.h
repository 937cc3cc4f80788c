// Inflating a deflated data set (the deflate transfer syntaxes hold the data set as a raw
// deflate stream after the file meta group).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The outcome of inflating: the bytes inflated so far, and whether the stream ended properly.
struct DcmInflated {
    std::vector<uint8_t> bytes;
    bool complete = false;  // the deflate stream ended where it says it does
    std::string error;      // why it did not, when it did not
};

// True for the transfer syntaxes whose data set is a raw deflate stream of explicit VR little
// endian (Deflated Explicit VR Little Endian and JPIP Referenced Deflate); trailing NULs and
// spaces of the UID's value are no part of it.
bool DcmIsDeflatedTransferSyntax(const std::string& uid);

// Inflates a raw deflate stream (no zlib or gzip wrapper). Stops with an error when the stream
// is damaged, ends before its last block, or would inflate to more than limit bytes (or more
// than deflate can express from the input: about 1032 times its size); the bytes before that
// point are kept.
DcmInflated DcmInflateRaw(const uint8_t* data, size_t size, uint64_t limit);
