// Deflates bytes without a zlib header or trailer: the form of a deflated transfer syntax's data set.
#pragma once

#include <zlib.h>

#include <stdexcept>
#include <string>

namespace testsupport {

inline std::string RawDeflate(const std::string& bytes) {
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&s, bytes.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    s.avail_in = static_cast<uInt>(bytes.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&s, Z_FINISH);
    const uLong written = s.total_out;
    deflateEnd(&s);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    out.resize(written);
    return out;
}

}  // namespace testsupport
