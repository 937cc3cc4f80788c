#include "core/DcmFileContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/DcmElem.h"

namespace {

enum class Layout { ExplicitLittle, ImplicitLittle, ExplicitBig };

// Elements looked at after the first; a data set that ends sooner is judged on what it has.
constexpr int kElementsChecked = 4;

uint16_t U16(const uint8_t* p, bool big) { return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]); }
uint32_t U32(const uint8_t* p, bool big) {
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

bool CapitalLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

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
        if (!DcmIsDataSetGroup(group)) return false;
        if (elements > 0 && tag <= previous) return false;
        uint64_t header = 8;
        uint32_t length = 0;
        bool mayBeUndefined = !isExplicit;
        if (isExplicit) {
            if (!CapitalLetter(data[pos + 4]) || !CapitalLetter(data[pos + 5])) return false;
            const uint16_t vr = DcmVRCode(static_cast<char>(data[pos + 4]), static_cast<char>(data[pos + 5]));
            // An unknown VR takes the long header only where the two bytes after it are zero (as
            // the reader decides).
            const bool longForm = DcmIsStandardVR(vr) ? DcmIsLongFormVR(vr) : U16(data + pos + 6, big) == 0;
            if (longForm) {
                if (pos + 12 > size) return elements > 0;
                header = 12;
                length = U32(data + pos + 8, big);
                mayBeUndefined = vr == DcmVRCode('S', 'Q') || vr == DcmVRCode('U', 'N') || vr == DcmVRCode('O', 'B') ||
                                 vr == DcmVRCode('O', 'W') || !DcmIsStandardVR(vr);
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

bool ReadHead(const char* path, uint8_t* head, size_t capacity, size_t& got, uint64_t& fileSize) {
    got = 0;
    fileSize = 0;
    if (path == nullptr) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        fileSize = static_cast<uint64_t>(st.st_size);
        while (got < capacity) {
            const ssize_t n = ::read(fd, head + got, capacity - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return got > 0;
}

}  // namespace

bool DcmIsDataSetGroup(uint16_t group) {
    if (group == 0xFFFE) return false;
    if ((group & 1u) == 0) return true;
    return group >= 0x0009 && group != 0xFFFF;
}

bool DcmGuessDataSetEncoding(const uint8_t* data, size_t size, uint64_t dataSize, DcmEncoding& encoding) {
    if (data == nullptr) return false;
    for (Layout layout : {Layout::ExplicitLittle, Layout::ImplicitLittle, Layout::ExplicitBig}) {
        if (!PlausibleDataSet(data, size, dataSize, layout)) continue;
        encoding = layout == Layout::ExplicitLittle   ? DcmExplicitVRLittleEndian
                   : layout == Layout::ImplicitLittle ? DcmImplicitVRLittleEndian
                                                      : DcmExplicitVRBigEndian;
        return true;
    }
    return false;
}

bool DcmHasPart10Marker(const uint8_t* data, size_t size) {
    return data != nullptr && size >= 132 && std::memcmp(data + 128, "DICM", 4) == 0;
}

bool DcmLooksLikeDicomContent(const uint8_t* data, size_t size, uint64_t fileSize) {
    if (data == nullptr) return false;
    if (DcmHasPart10Marker(data, size)) return true;
    DcmEncoding encoding = DcmExplicitVRLittleEndian;
    return DcmGuessDataSetEncoding(data, size, fileSize, encoding);
}

bool DcmLooksLikeDicomFile(const char* path) {
    uint8_t head[kDcmContentCheckBytes];
    size_t got = 0;
    uint64_t fileSize = 0;
    return ReadHead(path, head, sizeof head, got, fileSize) && DcmLooksLikeDicomContent(head, got, fileSize);
}

bool DcmHasPart10MarkerFile(const char* path) {
    uint8_t head[132];
    size_t got = 0;
    uint64_t fileSize = 0;
    return ReadHead(path, head, sizeof head, got, fileSize) && DcmHasPart10Marker(head, got);
}
