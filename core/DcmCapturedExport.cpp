/*
 * Turns captured or parsed DICOM elements into bytes and files. For a raw data-set file, an
 * optional header and the nodes encoded through a memory sink are joined in one byte vector, which
 * DcmWriteWholeFile puts on disk by way of a temporary file. The P-DATA cutter and the meta group
 * builder are separate entry points: one moves queued bytes into PDUs, the other hands a new node
 * list to the caller. The only state kept between calls is the counter for temporary names.
 */
#include "core/DcmCapturedExport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/DcmDataSetWriter.h"
#include "core/DcmError.h"
#include "core/DcmUidTable.h"
#include "core/upperlayer/DcmImplementation.h"

namespace {

// An exhausted quota counts as a full disk; other errors become DcmCannotOpenFile.
int StatusOf(int error) { return (error == ENOSPC || error == EDQUOT) ? DcmNoFreeDiskSpace : DcmCannotOpenFile; }

// Shifting gives little endian order on any processor: 0x7FE0 is stored as E0 7F.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    PutU16(out, static_cast<uint16_t>(v));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}

// One meta element with its value padded to even length.
DcmElemNode* MetaNode(uint16_t element, uint16_t vr, const void* value, uint32_t length, uint8_t pad) {
    DcmElemNode* node = DcmNewElemNode();
    if (node == nullptr) return nullptr;
    // Adds one to an odd length only: 5 becomes 6 and 6 stays 6.
    const uint32_t padded = length + (length & 1u);
    node->group = 0x0002;
    node->element = element;
    node->vr = vr;
    node->valueLength = padded;
    node->lengthField = padded;
    if (padded > 0) {
        node->value = DcmAllocNodeValue(padded);
        if (node->value == nullptr) {
            DcmElemNode* head = node;
            DcmReleaseElemNodes(head);
            return nullptr;
        }
        if (length > 0) std::memcpy(node->value, value, length);
        if (padded > length) node->value[length] = pad;
    }
    return node;
}

// Length of a text value without trailing zero bytes.
uint32_t TextLength(const uint8_t* value, uint32_t length) {
    while (length > 0 && value[length - 1] == 0) --length;
    return length;
}

}  // namespace

int DcmWriteWholeFile(const char* path, const std::vector<uint8_t>& bytes) {
    return DcmWriteWholeFile(path, std::vector<DcmBytePiece>{{bytes.data(), bytes.size()}});
}

int DcmWriteWholeFile(const char* path, const std::vector<DcmBytePiece>& pieces) {
    if (path == nullptr || path[0] == '\0') return DcmDataInputError;
    // Shared by all threads; together with the process id in the name it gives each attempt a new
    // name.
    static std::atomic<uint32_t> counter{0};
    const std::filesystem::path target(path);
    // A bare file name has no parent, so the current folder is used. The temporary file must lie
    // beside its target because rename cannot cross file systems.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    const std::string base = "." + target.filename().string() + ".tmp" + std::to_string(getpid()) + ".";
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder / (base + std::to_string(counter.fetch_add(1)));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL refuses a name that exists already, such as one left by an earlier process with
        // the same id. Only that case is worth another name; other errors end the search at once.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return StatusOf(errno);

    int error = 0;
    for (const DcmBytePiece& piece : pieces) {
        const uint8_t* at = piece.data;
        size_t left = piece.size;
        while (left > 0 && error == 0) {
            const ssize_t done = ::write(fd, at, left);
            if (done < 0) {
                // An interrupted call leaves position and rest unchanged, so the loop repeats the
                // same write.
                if (errno != EINTR) error = errno;
            } else if (done == 0) {
                // Without an error here, a write that takes nothing would repeat for ever.
                error = EIO;
            } else {
                at += done;
                left -= static_cast<size_t>(done);
            }
        }
    }
    // The content has to reach the disk before the rename, or a crash could leave the target name
    // on an incomplete file.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    // Runs after an earlier error too, so the descriptor is released, but the first error is the
    // one kept. Closing can itself report a late write error.
    if (::close(fd) != 0 && error == 0) error = errno;
    // Replaces an existing target in one step; until then the old file stays as it was.
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return StatusOf(error);
    }
    return DcmSuccess;
}

void DcmRawFileHeader::Fill(const char* uid, const DcmElemNode* nodes) {
    std::memset(transferSyntax, 0, sizeof transferSyntax);
    if (uid != nullptr) std::memcpy(transferSyntax, uid, std::min<size_t>(std::strlen(uid), kUidField));
    dataSetLength = 0;
    // Top-level values of 10 and 4 bytes give 18 + 12 = 30; children are not visited.
    for (const DcmElemNode* n = nodes; n != nullptr; n = n->next) dataSetLength += n->valueLength + 8u;
}

void DcmRawFileHeader::Write(std::vector<uint8_t>& out) const {
    // Four fixed descriptors (number, running index, size); the last describes the UID text.
    PutU16(out, 0x002A);
    PutU16(out, 0);
    PutU32(out, 2);
    PutU16(out, 3);
    PutU16(out, 1);
    PutU32(out, 2);
    PutU16(out, 0x4242);
    PutU16(out, 2);
    PutU32(out, 2);
    PutU16(out, 8);
    PutU16(out, 3);
    PutU32(out, kUidField);
    out.insert(out.end(), transferSyntax, transferSyntax + kUidField);
    // The descriptors take 32 bytes and the text 65; these last 10 bring the header to the 107 of
    // kSize.
    PutU16(out, 0x7FE0);
    PutU32(out, 4);
    PutU32(out, dataSetLength);
}

int DcmWriteRawDataSetFile(const char* path, const DcmElemNode* nodes, const char* transferSyntaxUid,
                           int32_t withHeader) {
    if (path == nullptr || path[0] == '\0') return DcmCannotOpenFile;
    if (transferSyntaxUid == nullptr) return DcmDataInputError;

    std::vector<uint8_t> bytes;
    if (withHeader != 0) {
        DcmRawFileHeader header;
        header.Fill(transferSyntaxUid, nodes);
        header.Write(bytes);
    }
    int32_t index = 0;
    // An unknown UID is not an error here; the index is set to 0 whatever the lookup left in it.
    if (DcmUidToIndex(index, transferSyntaxUid) != DcmSuccess) index = 0;
    DcmVectorSink sink;
    int rc = 0;
    if (index == DcmUidIndexImplicitVRLittleEndian) {
        sink.SetOutputByteOrder(DcmLittleEndian);
        rc = DcmWriteImplicit(nodes, &sink);
    } else {
        sink.SetOutputByteOrder(index == DcmUidIndexExplicitVRBigEndian ? DcmBigEndian : DcmLittleEndian);
        rc = DcmWriteExplicit(nodes, &sink);
    }
    // Encoding ends before a file is opened, so nodes that cannot be encoded leave an existing
    // target untouched.
    if (rc != DcmSuccess) return rc;
    // Bytes still held in the buffer reach the vector only through this call.
    sink.Flush();
    bytes.insert(bytes.end(), sink.bytes().begin(), sink.bytes().end());
    return DcmWriteWholeFile(path, bytes);
}

void DcmWritePDataPdus(DcmLinkedBuffer& source, DcmBuffer& output, int32_t command, uint8_t contextId) {
    constexpr uint32_t kFragment = 4096;
    output.SetOutputByteOrder(DcmBigEndian);
    const uint32_t total = source.GetQueuedSize();
    uint32_t sent = 0;
    while (sent < total) {
        // 10000 queued bytes go out as 4096, 4096 and 1808; for a command the control bytes are 1,
        // 1 and 3.
        const uint32_t n = std::min(kFragment, total - sent);
        uint8_t header = command != 0 ? 0x01 : 0x00;
        if (sent + n == total) header |= 0x02;
        // Each length counts what follows its own field. The PDU length covers the four-byte PDV
        // length, context id, control byte and fragment (n + 6), the PDV length only the last
        // three (n + 2): 4102 and 4098 for a full fragment.
        output.WriteByte(0x04).WriteByte(0x00).WriteUInt32(n + 6).WriteUInt32(n + 2);
        output.WriteByte(contextId).WriteByte(header);
        output.Flush();
        static_cast<void>(source.FlushInto(&output, n));
        output.Flush();
        sent += n;
    }
}

int DcmBuildCapturedMeta(const DcmElemNode* dataSet, int32_t transferSyntaxIndex, const char* sourceAeTitle,
                         DcmElemNode** meta, const char* transferSyntaxFallback,
                         const char* implementationClassUid, const char* implementationVersionName) {
    if (meta == nullptr) return 0;
    *meta = nullptr;
    std::string transferSyntax;
    // A non-negative index decides alone: when the table has no text for it, the fallback is not
    // tried and the result is 0.
    if (transferSyntaxIndex >= 0) {
        if (const char* uid = DcmUidTextOf(transferSyntaxIndex); uid != nullptr) transferSyntax = uid;
    } else if (transferSyntaxFallback != nullptr) {
        transferSyntax.assign(transferSyntaxFallback, strnlen(transferSyntaxFallback, kDcmUidTextSize - 1));
    }
    // Padding is taken off here because MetaNode adds its own where the length is odd.
    while (!transferSyntax.empty() && (transferSyntax.back() == ' ' || transferSyntax.back() == '\0')) {
        transferSyntax.pop_back();
    }
    if (transferSyntax.empty()) return 0;

    DcmElemNodeList list;
    // Points at the link to fill next, first the list head and then the last node's next, so
    // elements keep the order in which they are added.
    DcmElemNode** tail = &list.head();
    bool failed = false;
    uint32_t groupLength = 0;
    auto add = [&](DcmElemNode* node) {
        if (node == nullptr) {
            failed = true;
            return;
        }
        *tail = node;
        tail = &node->next;
    };

    // Holds the place of the group length, which is known only after the last element.
    const uint32_t zero = 0;
    add(MetaNode(0x0000, DcmVRCode('U', 'L'), &zero, 4, 0));
    const uint8_t version[2] = {0x00, 0x01};
    add(MetaNode(0x0001, DcmVRCode('O', 'B'), version, 2, 0));
    // The version element takes 14 bytes: tag 4, VR 2, reserved 2, length 4 and value 2. The group
    // length element does not count itself.
    groupLength += 14;
    auto addText = [&](uint16_t element, uint16_t vr, const void* value, uint32_t length, uint8_t pad) {
        DcmElemNode* node = MetaNode(element, vr, value, length, pad);
        add(node);
        // These VRs use the short form: tag 4, VR 2 and length 2, then the padded value. A UID of
        // 17 characters is padded to 18 and adds 26.
        if (node != nullptr) groupLength += node->valueLength + 8;
    };
    for (const DcmElemNode* n = dataSet; n != nullptr && !failed; n = n->next) {
        if (n->group != 0x0008 || (n->element != 0x0016 && n->element != 0x0018)) continue;
        if (n->hasChildren || n->value == nullptr || n->valueLength == 0) continue;  // no value: left out
        addText(n->element == 0x0016 ? 0x0002 : 0x0003, DcmVRCode('U', 'I'), n->value,
                TextLength(n->value, n->valueLength), 0);
    }
    addText(0x0010, DcmVRCode('U', 'I'), transferSyntax.data(), static_cast<uint32_t>(transferSyntax.size()), 0);
    const char* cls = (implementationClassUid != nullptr && implementationClassUid[0] != '\0')
                          ? implementationClassUid
                          : ImplementationClassUID;
    addText(0x0012, DcmVRCode('U', 'I'), cls, static_cast<uint32_t>(strnlen(cls, 64)), 0);
    if (implementationVersionName != nullptr && implementationVersionName[0] != '\0') {
        // SH and AE values hold at most 16 characters and are padded with a space, while UI values
        // take a zero byte.
        addText(0x0013, DcmVRCode('S', 'H'), implementationVersionName,
                static_cast<uint32_t>(strnlen(implementationVersionName, 16)), ' ');
    }
    if (sourceAeTitle != nullptr && sourceAeTitle[0] != '\0') {
        addText(0x0016, DcmVRCode('A', 'E'), sourceAeTitle, static_cast<uint32_t>(strnlen(sourceAeTitle, 16)), ' ');
    }
    // Must come before the head is used: if the first allocation failed, the head is not the group
    // length element.
    if (failed) return 0;
    std::memcpy(list.head()->value, &groupLength, 4);  // values are kept little endian
    if constexpr (std::endian::native == std::endian::big) std::reverse(list.head()->value, list.head()->value + 4);
    *meta = list.Release();
    return 1;
}
