#include "core/DcmFileContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

enum class Layout { ExplicitLittle, ImplicitLittle, ExplicitBig };

// Elements looked at after the first; a data set that ends sooner is judged on what it has.
constexpr int kElementsChecked = 4;

constexpr std::string_view kKnownVRs[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO",
                                          "LT", "OB", "OD", "OF", "OL", "OV", "OW", "PN", "SH", "SL", "SQ",
                                          "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
// VRs whose explicit header has two reserved bytes and a 32-bit length.
constexpr std::string_view kLongVRs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};

template <size_t N>
bool Holds(const std::string_view (&list)[N], std::string_view vr) {
    for (std::string_view v : list)
        if (v == vr) return true;
    return false;
}

uint16_t U16(const uint8_t* p, bool big) { return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]); }
uint32_t U32(const uint8_t* p, bool big) {
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

bool PlausibleDataSet(const uint8_t* data, size_t size, uint64_t fileSize, Layout layout) {
    const bool big = layout == Layout::ExplicitBig;
    const bool isExplicit = layout != Layout::ImplicitLittle;
    uint64_t pos = 0;
    uint32_t previous = 0;
    int elements = 0;
    while (elements <= kElementsChecked) {
        if (pos >= fileSize) return elements > 0;  // the data set ends with the file
        if (pos + 8 > size) return elements > 0;   // beyond the bytes looked at
        const uint16_t group = U16(data + pos, big);
        const uint16_t element = U16(data + pos + 2, big);
        const uint32_t tag = uint32_t{group} << 16 | element;
        if (elements == 0 ? (group != 0x0002 && group != 0x0008) : tag <= previous) return false;
        uint64_t header = 8;
        uint32_t length = 0;
        bool mayBeUndefined = !isExplicit;
        if (isExplicit) {
            const std::string_view vr(reinterpret_cast<const char*>(data + pos + 4), 2);
            if (!Holds(kKnownVRs, vr)) return false;
            if (Holds(kLongVRs, vr)) {
                if (pos + 12 > size) return elements > 0;
                header = 12;
                length = U32(data + pos + 8, big);
                mayBeUndefined = vr == "SQ" || vr == "UN" || vr == "OB";
            } else {
                length = U16(data + pos + 6, big);
            }
        } else {
            length = U32(data + pos + 4, big);
        }
        if (length == 0xFFFFFFFFu) return mayBeUndefined;  // a sequence of undefined length: no further look
        if (pos + header + length > fileSize) return false;
        pos += header + length;
        previous = tag;
        ++elements;
    }
    return true;
}

}  // namespace

bool DcmLooksLikeDicomContent(const uint8_t* data, size_t size, uint64_t fileSize) {
    if (data == nullptr) return false;
    if (size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0) return true;
    for (Layout layout : {Layout::ExplicitLittle, Layout::ImplicitLittle, Layout::ExplicitBig}) {
        if (PlausibleDataSet(data, size, fileSize, layout)) return true;
    }
    return false;
}

bool DcmLooksLikeDicomFile(const char* path) {
    if (path == nullptr) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    uint8_t head[kDcmContentCheckBytes];
    size_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (got < sizeof head) {
            const ssize_t n = ::read(fd, head + got, sizeof head - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return got > 0 && DcmLooksLikeDicomContent(head, got, static_cast<uint64_t>(st.st_size));
}
