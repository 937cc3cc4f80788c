#include "core/DcmFileContent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/DcmElem.h"

namespace {

enum class Layout { ExplicitLittle, ImplicitLittle, ExplicitBig };

// Elements looked at; a data set that ends sooner is judged on what it has.
constexpr int kElementsLooked = 5;

uint16_t U16(const uint8_t* p, bool big) { return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]); }
uint32_t U32(const uint8_t* p, bool big) {
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

bool CapitalLetter(uint8_t c) { return c >= 'A' && c <= 'Z'; }

// Where the bytes of a data set come from: a block in memory (which may hold only its first
// part) or an open file, read wherever an element lies.
class DataBytes {
public:
    DataBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The file's bytes from start on; the first headSize of them already read into head (if any).
    DataBytes(int fd, uint64_t start, const uint8_t* head, size_t headSize)
        : data_(head), size_(head != nullptr ? headSize : 0), fd_(fd), start_(start) {}

    // Reads n bytes at offset into out; false when they are not at hand.
    bool Read(uint64_t offset, uint8_t* out, size_t n) const {
        if (data_ != nullptr && offset <= size_ && n <= size_ - offset) {
            std::memcpy(out, data_ + offset, n);
            return true;
        }
        if (fd_ < 0) return false;
        size_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(start_ + offset + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += static_cast<size_t>(r);
        }
        return true;
    }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    int fd_ = -1;
    uint64_t start_ = 0;
};

// How far the first elements hold together in one layout.
struct Walk {
    bool holds = false;
    int elements = 0;  // elements that held together
};

// Walks the first elements of a data set of dataSize bytes in one layout. They hold together
// when each group may stand in a data set, tags ascend, each value lies inside the data and, in
// explicit VR, each VR is two capital letters, the first a VR the standard names (one it does
// not name later on takes the long header where the two bytes after it are zero, as the reader
// decides). One element alone holds together only when it fills the data to its end; an
// undefined length only when an item or a sequence delimiter follows it.
Walk WalkElements(const DataBytes& bytes, uint64_t dataSize, Layout layout) {
    const bool big = layout == Layout::ExplicitBig;
    const bool isExplicit = layout != Layout::ImplicitLittle;
    uint64_t pos = 0;
    uint32_t previous = 0;
    Walk walk;
    while (walk.elements < kElementsLooked) {
        if (pos == dataSize) {  // the data set ends with its last whole element
            walk.holds = walk.elements > 0;
            return walk;
        }
        uint8_t head[12] = {};
        if (pos + 8 > dataSize) return walk;  // a header cut by the end of the data
        if (!bytes.Read(pos, head, 8)) {
            // Beyond the bytes at hand: judged on what was seen, more than one element.
            walk.holds = walk.elements > 1;
            return walk;
        }
        const uint16_t group = U16(head, big);
        const uint16_t element = U16(head + 2, big);
        const uint32_t tag = uint32_t{group} << 16 | element;
        if (!DcmIsDataSetGroup(group)) return walk;
        if (walk.elements > 0 && tag <= previous) return walk;
        uint64_t header = 8;
        uint32_t length = 0;
        bool mayBeUndefined = !isExplicit;
        if (isExplicit) {
            if (!CapitalLetter(head[4]) || !CapitalLetter(head[5])) return walk;
            const uint16_t vr = DcmVRCode(static_cast<char>(head[4]), static_cast<char>(head[5]));
            const bool standard = DcmIsStandardVR(vr);
            if (!standard && walk.elements == 0) return walk;
            const bool longForm = standard ? DcmIsLongFormVR(vr) : U16(head + 6, big) == 0;
            if (longForm) {
                if (pos + 12 > dataSize) return walk;
                if (!bytes.Read(pos, head, 12)) {
                    walk.holds = walk.elements > 1;
                    return walk;
                }
                header = 12;
                length = U32(head + 8, big);
                mayBeUndefined = vr == DcmVRCode('S', 'Q') || vr == DcmVRCode('U', 'N') || vr == DcmVRCode('O', 'B') ||
                                 vr == DcmVRCode('O', 'W') || !standard;
            } else {
                length = U16(head + 6, big);
            }
        } else {
            length = U32(head + 4, big);
        }
        if (length == 0xFFFFFFFFu) {
            // Items (or the delimiter of an empty sequence) must follow; what lies beyond them
            // is not looked at.
            if (!mayBeUndefined || pos + header + 8 > dataSize) return walk;
            uint8_t item[4] = {};
            // A sequence of undefined length in UN is coded in implicit VR little endian.
            const bool itemBig = big && !(isExplicit && head[4] == 'U' && head[5] == 'N');
            if (!bytes.Read(pos + header, item, 4)) {
                walk.holds = walk.elements > 0;
                ++walk.elements;
                return walk;
            }
            const bool itemFollows = U16(item, itemBig) == 0xFFFE &&
                                     (U16(item + 2, itemBig) == 0xE000 || U16(item + 2, itemBig) == 0xE0DD);
            if (!itemFollows) return walk;
            ++walk.elements;
            walk.holds = true;
            return walk;
        }
        if (pos + header + length > dataSize) return walk;
        pos += header + length;
        previous = tag;
        ++walk.elements;
    }
    walk.holds = true;
    return walk;
}

// The layout in which the first elements hold together; of several, the one in which more of
// them do, and of equals the first of explicit VR little endian, implicit VR little endian and
// explicit VR big endian.
bool GuessLayout(const DataBytes& bytes, uint64_t dataSize, DcmEncoding& encoding) {
    bool found = false;
    int best = 0;
    for (Layout layout : {Layout::ExplicitLittle, Layout::ImplicitLittle, Layout::ExplicitBig}) {
        const Walk walk = WalkElements(bytes, dataSize, layout);
        if (!walk.holds || (found && walk.elements <= best)) continue;
        found = true;
        best = walk.elements;
        encoding = layout == Layout::ExplicitLittle   ? DcmExplicitVRLittleEndian
                   : layout == Layout::ImplicitLittle ? DcmImplicitVRLittleEndian
                                                      : DcmExplicitVRBigEndian;
    }
    return found;
}

// Opens a regular file for reading; -1 when it cannot be opened or is no regular file.
int OpenRegular(const char* path, uint64_t& fileSize) {
    fileSize = 0;
    if (path == nullptr) return -1;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    fileSize = static_cast<uint64_t>(st.st_size);
    return fd;
}

}  // namespace

bool DcmIsDataSetGroup(uint16_t group) {
    if (group == 0xFFFE) return false;
    if ((group & 1u) == 0) return true;
    return group >= 0x0009 && group != 0xFFFF;
}

bool DcmGuessDataSetEncoding(const uint8_t* data, size_t size, uint64_t dataSize, DcmEncoding& encoding) {
    if (data == nullptr) return false;
    return GuessLayout(DataBytes(data, size), dataSize, encoding);
}

bool DcmGuessFileDataSetEncoding(int fd, uint64_t start, uint64_t dataSize, DcmEncoding& encoding, const uint8_t* head,
                                 size_t headSize) {
    if (fd < 0) return false;
    return GuessLayout(DataBytes(fd, start, head, headSize), dataSize, encoding);
}

int DcmFileDataSetElementsHeld(int fd, uint64_t start, uint64_t dataSize, DcmEncoding encoding, const uint8_t* head,
                               size_t headSize) {
    if (fd < 0) return -1;
    const Layout layout = encoding == DcmImplicitVRLittleEndian ? Layout::ImplicitLittle
                          : encoding == DcmExplicitVRBigEndian  ? Layout::ExplicitBig
                                                                : Layout::ExplicitLittle;
    const Walk walk = WalkElements(DataBytes(fd, start, head, headSize), dataSize, layout);
    return walk.holds ? walk.elements : -1;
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
    uint64_t fileSize = 0;
    const int fd = OpenRegular(path, fileSize);
    if (fd < 0) return false;
    uint8_t head[132] = {};
    DataBytes bytes(fd, 0, nullptr, 0);
    bool dicom = fileSize >= 132 && bytes.Read(0, head, 132) && DcmHasPart10Marker(head, 132);
    DcmEncoding encoding = DcmExplicitVRLittleEndian;
    if (!dicom) dicom = DcmGuessFileDataSetEncoding(fd, 0, fileSize, encoding);
    ::close(fd);
    return dicom;
}

bool DcmHasPart10MarkerFile(const char* path) {
    uint64_t fileSize = 0;
    const int fd = OpenRegular(path, fileSize);
    if (fd < 0) return false;
    uint8_t head[132] = {};
    const bool marked = fileSize >= 132 && DataBytes(fd, 0, nullptr, 0).Read(0, head, 132) && DcmHasPart10Marker(head, 132);
    ::close(fd);
    return marked;
}
