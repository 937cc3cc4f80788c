/*
 * Inflates a raw deflate stream with zlib into a growing buffer and recognises the transfer
 * syntaxes that use one. Each round adds room for output, feeds input and trims the buffer to what
 * was produced, until the stream ends or an error is recorded. Callers must look at the complete
 * flag, since bytes are also returned after a failure.
 */
#include "core/DcmInflate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>

namespace {

// Deflate cannot inflate to more than about 1032 bytes per input byte; more means damage.
constexpr uint64_t kMaxRatio = 1032;
constexpr size_t kStep = 256 * 1024;

}  // namespace

DcmInflated DcmInflateRaw(const uint8_t* data, size_t size, uint64_t limit) {
    DcmInflated result;
    if (data == nullptr || size == 0) {
        result.error = "no deflated bytes";
        return result;
    }
    // Caps the output by the input size, with one step of slack: 10 input bytes allow at most 10 *
    // 1032 + 262144 = 272464 bytes.
    limit = std::min<uint64_t>(limit, kMaxRatio * static_cast<uint64_t>(size) + kStep);
    z_stream stream{};
    // Negative window bits make zlib expect bare deflate data without header or checksum.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        result.error = "the inflater could not be started";
        return result;
    }
    const uint8_t* next = data;
    size_t left = size;
    int rc = Z_OK;
    try {
        while (rc == Z_OK) {
            if (result.bytes.size() >= limit) {
                result.error = "it inflates to more bytes than a data set can hold";
                break;
            }
            const size_t room = static_cast<size_t>(std::min<uint64_t>(kStep, limit - result.bytes.size()));
            const size_t before = result.bytes.size();
            result.bytes.resize(before + room);
            // zlib counts input in a uInt, so longer input is handed over in slices.
            const uInt input = static_cast<uInt>(std::min<size_t>(left, std::numeric_limits<uInt>::max()));
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = input;
            stream.next_out = result.bytes.data() + before;
            stream.avail_out = static_cast<uInt>(room);
            rc = inflate(&stream, Z_NO_FLUSH);
            const size_t used = input - stream.avail_in;
            next += used;
            left -= used;
            // Drops the unused room, so the vector's size is again the count of inflated bytes
            // that the limit is measured against.
            result.bytes.resize(before + (room - stream.avail_out));
            if (rc == Z_BUF_ERROR) {
                // No progress: the input ended before the stream did.
                if (left == 0 || used == 0) {
                    result.error = "the deflated data ends before the end of its stream";
                    break;
                }
                rc = Z_OK;
            } else if (rc == Z_OK && left == 0 && stream.avail_out != 0) {
                result.error = "the deflated data ends before the end of its stream";
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        result.error = "there is not enough memory to inflate it";
    }
    if (rc == Z_STREAM_END) {
        result.complete = true;
    } else if (result.error.empty()) {
        result.error = stream.msg != nullptr ? stream.msg : "the deflated data is damaged";
    }
    // Reached after errors and failed allocations too, so zlib's state is released on each path
    // once it was set up.
    inflateEnd(&stream);
    return result;
}

bool DcmIsDeflatedTransferSyntax(const std::string& uid) {
    size_t length = uid.size();
    while (length > 0 && (uid[length - 1] == '\0' || uid[length - 1] == ' ')) --length;
    const std::string_view text(uid.data(), length);
    return text == "1.2.840.10008.1.2.1.99" || text == "1.2.840.10008.1.2.4.95";
}
