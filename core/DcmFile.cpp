#include "core/DcmFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/DcmBytes.h"
#include "core/DcmDataSetReader.h"
#include "core/DcmDataSetWriter.h"
#include "core/DcmDeferredValue.h"
#include "core/DcmElem.h"
#include "core/DcmError.h"
#include "core/DcmFileContent.h"
#include "core/DcmInflate.h"
#include "core/DcmOpenedFile.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmFileSourceBuffer.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

namespace {

constexpr uint32_t kPreambleLength = 132;
constexpr uint32_t kMagicOffset = 128;
constexpr uint32_t kGuessBytes = 6;
// A data set the buffers can hold: fewer than 4 GiB - 1 bytes.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFu;
constexpr uint32_t kMaxNestingDepth = 1024;

std::string Message(const char* format, const char* path, int number = 0) {
    const int n = std::snprintf(nullptr, 0, format, path, number);
    if (n <= 0) return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, path, number);
    text.resize(static_cast<size_t>(n));
    return text;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The sink of the file writer: gathers the buffered bytes into writes of kStageSize, hands
// large values to the file in one write each, and remembers the first error.
class DescriptorSink : public DcmBuffer, public DcmDirectSink {
public:
    static constexpr size_t kStageSize = 1u << 20;
    static constexpr size_t kStartWriteback = 8u << 20;

    // startWriteback: hand the bytes to the disk's writeback as they are written (when a sync
    // follows, it then finds little left to do).
    DescriptorSink(int fd, bool startWriteback) : fd_(fd), startWriteback_(startWriteback) {
        // The thread's stage of the previous file, its pages already in place: a fresh one per
        // file cost a mapping, its page faults and its unmapping, and grew by copies.
        stage_.swap(SpareStage());
        if (stage_.capacity() < kStageSize) stage_.reserve(kStageSize);
    }
    ~DescriptorSink() override {
        stage_.clear();
        SpareStage().swap(stage_);
    }
    DescriptorSink(const DescriptorSink&) = delete;
    DescriptorSink& operator=(const DescriptorSink&) = delete;
    int Error() const { return error_; }
    uint64_t Written() const { return written_; }

    bool WriteDirect(const uint8_t* bytes, uint32_t n) override { return FlushStage() && WriteAll(bytes, n); }

    // A value left in its source file: copied from there by the kernel, after what is staged.
    int CopyDeferred(const DcmDeferredValue& record) override {
        if (!FlushStage()) return DcmCannotOpenFile;
        const int rc = DcmCopyDeferredValue(record, fd_, written_);
        if (rc == DcmSuccess || rc == DcmSourceChanged) return rc;
        error_ = rc;
        return DcmCannotOpenFile;
    }

    // Queues bytes for the file, writing whenever a stage is full.
    bool Stage(const uint8_t* bytes, size_t n) {
        if (stage_.size() + n > kStageSize && !FlushStage()) return false;
        if (n >= kStageSize) return WriteAll(bytes, n);
        stage_.insert(stage_.end(), bytes, bytes + n);
        return error_ == 0;
    }
    // Writes what is staged.
    bool FlushStage() {
        const bool ok = WriteAll(stage_.data(), stage_.size());
        stage_.clear();
        return ok;
    }

protected:
    int32_t ReadBlock(uint8_t*, uint32_t) override { return -1; }
    int32_t WriteBlock(const uint8_t* source, uint32_t n) override { return Stage(source, n) ? 1 : 0; }

private:
    // One stage kept per thread between files (a sink made while another lives gets its own).
    static std::vector<uint8_t>& SpareStage() {
        thread_local std::vector<uint8_t> spare;
        return spare;
    }

    // Writes in pieces of kStartWriteback; with startWriteback set, asks the kernel to start
    // writing each piece to the disk at once.
    bool WriteAll(const uint8_t* bytes, size_t n) {
        while (n > 0 && error_ == 0) {
            const ssize_t done = ::write(fd_, bytes, std::min(n, kStartWriteback));
            if (done < 0) {
                if (errno == EINTR) continue;
                error_ = errno;
            } else if (done == 0) {
                error_ = EIO;
            } else {
                bytes += done;
                n -= static_cast<size_t>(done);
                written_ += static_cast<uint64_t>(done);
                if (startWriteback_ && written_ - startedUpTo_ >= kStartWriteback) {
                    // Only a hint: the sync reports any failure.
                    ::sync_file_range(fd_, static_cast<off_t>(startedUpTo_), static_cast<off_t>(written_ - startedUpTo_),
                                      SYNC_FILE_RANGE_WRITE);
                    startedUpTo_ = written_;
                }
            }
        }
        return error_ == 0;
    }

    int fd_ = -1;
    bool startWriteback_ = false;
    int error_ = 0;
    uint64_t written_ = 0;
    uint64_t startedUpTo_ = 0;  // bytes handed to the disk's writeback so far
    std::vector<uint8_t> stage_;
};

int StatusOfErrno(int error) {
    return (error == ENOSPC || error == EDQUOT) ? DcmNoFreeDiskSpace : DcmCannotOpenFile;
}

// Links the unnamed file open as fd (O_TMPFILE) as name in the folder open as at: 0, or an errno
// value (EEXIST when an entry of that name stands). Through the descriptor where the kernel lets
// its opener do so, else through its /proc link, as linkat(2) documents.
int LinkUnnamed(int fd, int at, const char* name) {
    static std::atomic<bool> emptyPathRefused{false};
    const bool tryEmptyPath = !emptyPathRefused.load(std::memory_order_relaxed);
    if (tryEmptyPath) {
        if (::linkat(fd, "", at, name, AT_EMPTY_PATH) == 0) return 0;
        // Older kernels let only a caller with CAP_DAC_READ_SEARCH link a descriptor (ENOENT).
        if (errno != ENOENT && errno != EPERM) return errno;
    }
    char link[40];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, link, at, name, AT_SYMLINK_FOLLOW) != 0) return errno;
    // The /proc link did what the descriptor could not: the kernel refuses the descriptor.
    if (tryEmptyPath) emptyPathRefused.store(true, std::memory_order_relaxed);
    return 0;
}

// The file a write makes beside its target, put in place only when whole. The target is a path
// (at is AT_FDCWD) or a name in the folder open as at: every call goes through at, so a folder
// reached by its descriptor is never looked up by its path again.
// Its KEY: the target's name shows the new file only whole, and nothing else of it ever shows. A
// target the caller found absent is written as an unnamed file of its folder (O_TMPFILE) and linked
// under its name once written (before it is closed: only its descriptor names it), which takes the
// folder's lock once instead of twice (a create and a rename) and leaves nothing behind on a failure
// or a crash; the link fails on an entry of that name that appeared meanwhile, which is then
// replaced as any other (after a sync, through a uniquely named temporary file renamed over it). Where the folder cannot hold an
// unnamed file (a file system without O_TMPFILE), and for any other target, the file is made under
// a unique name beside it and renamed into place.
class TempFile {
public:
    // targetAbsent: the caller has just found no entry of the target's name (lstat), or knows any
    // there is its own, so it is not looked for.
    TempFile(int at, const std::string& target, bool targetAbsent) : at_(at), target_(target) {
        if (targetAbsent && target.find('/') == std::string::npos) {
            fd_ = ::openat(at_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                unnamed_ = true;
                return;
            }
        }
        if (!MakeNamed()) {
            error_ = errno;
            return;
        }
        // A replaced file keeps its permissions.
        replaces_ = !targetAbsent && Exists(at_, target_);
        struct stat st {};
        if (replaces_ && ::fstatat(at_, target_.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode)) {
            ::fchmod(fd_, st.st_mode & 07777);
        }
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_ && !path_.empty()) ::unlinkat(at_, path_.c_str(), 0);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    int error() const { return error_; }
    // True when the target existed when the temporary file was made.
    bool replaces() const { return replaces_; }

    // Closes the file and puts it in place as the target: 0, or an errno value. When it replaces an
    // existing file, the file is synced first: after a crash the target then holds either the old
    // or the new contents, never a file whose blocks were not written yet. A new target is not
    // synced: a crash can leave at worst the temporary file (none when it was unnamed), and the
    // target is missing as it was before (saving a new file thus costs no wait for the disk).
    int Commit() {
        if (unnamed_) return CommitUnnamed();
        const int fd = fd_;
        fd_ = -1;
        int error = 0;
        if (replaces_ && ::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) return error;
        if (!replaces_) {
            // A new target is put in place only while there is none, without a look first; one
            // that appeared meanwhile is replaced as any other, after the sync.
            if (::renameat2(at_, path_.c_str(), at_, target_.c_str(), RENAME_NOREPLACE) == 0) {
                committed_ = true;
                return 0;
            }
            const int refused = errno;
            // A file system that cannot rename so says EINVAL (or the kernel ENOSYS).
            if (refused != EEXIST && refused != EINVAL && refused != ENOSYS) return refused;
            if (refused == EEXIST || Exists(at_, target_)) {
                if (int synced = SyncPath(); synced != 0) return synced;
            }
        }
        if (::renameat(at_, path_.c_str(), at_, target_.c_str()) != 0) return errno;
        committed_ = true;
        return 0;
    }

private:
    // Makes the file under a unique name beside the target: false (errno set) when none can be.
    bool MakeNamed() {
        static std::atomic<uint32_t> counter{0};
        const size_t slash = target_.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
        // Long names are shortened so that the suffix still fits a file name.
        const std::string name = target_.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
        static const pid_t pid = ::getpid();  // only part of a name: O_EXCL keeps names apart after a fork
        const std::string base = folder + "." + name + ".tmp" + std::to_string(pid) + ".";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = base + std::to_string(counter.fetch_add(1));
            fd_ = ::openat(at_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = std::move(candidate);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }
    // The unnamed file linked as the target; one that appeared meanwhile is replaced after a sync
    // (the file linked under a unique name first, then renamed over it). Linked before it is
    // closed, as only an open descriptor names it: a close that fails takes the link back.
    int CommitUnnamed() {
        int error = LinkUnnamed(fd_, at_, target_.c_str());
        const bool linked = error == 0;
        if (error == EEXIST) {
            error = ::fsync(fd_) != 0 ? errno : 0;
            if (error == 0) error = LinkUnderUniqueName();
            if (error == 0 && ::renameat(at_, path_.c_str(), at_, target_.c_str()) != 0) error = errno;
            if (error == 0) path_.clear();
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && error == 0) {
            error = errno;
            if (linked) ::unlinkat(at_, target_.c_str(), 0);
        }
        if (error == 0) committed_ = true;
        return error;
    }
    // Links the unnamed file under a unique name beside the target (path_): 0, or an errno value.
    int LinkUnderUniqueName() {
        static std::atomic<uint32_t> counter{0};
        static const pid_t pid = ::getpid();
        const std::string base = "." + target_.substr(0, 200) + ".tmp" + std::to_string(pid) + ".u";
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = base + std::to_string(counter.fetch_add(1));
            const int error = LinkUnnamed(fd_, at_, candidate.c_str());
            if (error == 0) {
                path_ = std::move(candidate);
                return 0;
            }
            if (error != EEXIST) return error;
        }
        return EEXIST;
    }
    // Syncs the closed temporary file to the disk: 0, or an errno value.
    int SyncPath() const {
        const int fd = ::openat(at_, path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        int error = ::fsync(fd) != 0 ? errno : 0;
        if (::close(fd) != 0 && error == 0) error = errno;
        return error;
    }
    static bool Exists(int at, const std::string& target) {
        struct stat st {};
        return ::fstatat(at, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    int at_ = AT_FDCWD;
    std::string target_;
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool unnamed_ = false;  // made with O_TMPFILE: no name until it is linked
    bool replaces_ = false;
    bool committed_ = false;
};

bool IsDeflatedSyntax(const std::string& uid) { return DcmIsDeflatedTransferSyntax(uid); }

std::string TrimmedUid(const uint8_t* value, size_t length) {
    std::string uid(reinterpret_cast<const char*>(value), length);
    while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
    return uid;
}

// True when the meta part names a deflated transfer syntax: the writers do not deflate, so
// writing the tree back under that meta group would give a file that says what it is not.
bool NamesDeflatedDataSet(const DcmElemNode* list) {
    for (const DcmElemNode* node = list; node != nullptr && node->group <= 0x0002; node = node->next) {
        if (node->group != 0x0002 || node->element != 0x0010 || node->value == nullptr) continue;
        return IsDeflatedSyntax(TrimmedUid(node->value, node->valueLength));
    }
    return false;
}

// Converts one list into the element list of listHandle (already created).
int ConvertList(const DcmElemNode* list, DcmHandle* listHandle, int32_t index, int32_t bigEndian, uint32_t depth);

// The VR to create an element with: the node's own, else the registered callback's answer;
// 0 (let the element call consult the run-time dictionary) without a callback.
uint32_t CreationVR(const DcmElemNode& node) {
    if (node.vr != kDcmNoVR) return node.vr;
    DcmVRCallback callback = DcmGetVRCallback();
    if (callback == nullptr) return 0;
    uint16_t vr = 0;
    if (callback(node.group, node.element, &vr, nullptr, 0) != 0) vr = 0;
    return vr;
}

int AddValueElement(DcmHandle* listHandle, const DcmElemNode& node, uint32_t vr, const void* data,
                    uint32_t length, int32_t index, int32_t bigEndian) {
    DcmHandle elem;
    const uint32_t tag = (uint32_t{node.group} << 16) | node.element;
    if (int rc = DcmCreateElem(&elem, tag, vr); rc != DcmSuccess) return rc;
    int rc = DcmSetElemValue(&elem, length != 0 ? data : nullptr, length, index, bigEndian);
    if (rc == DcmSuccess) rc = DcmAddElem(listHandle, &elem);
    if (rc != DcmSuccess) DcmFreeElem(&elem);
    return rc;
}

// Encapsulated pixel data: the element (OB, whatever the node or the dictionary says) with one
// item per fragment, each item holding the fragment as its (FFFE,E000) element, as the
// association's reader builds it; the writers put them out as fragment items of undefined length.
// Fragments are bytes and never converted.
int ConvertPixelItems(DcmHandle* listHandle, const DcmElemNode& node, int32_t index, int32_t bigEndian) {
    if (int rc = AddValueElement(listHandle, node, DcmVRCode('O', 'B'), nullptr, 0, index, bigEndian);
        rc != DcmSuccess) {
        return rc;
    }
    for (const DcmElemNode* item = node.children; item != nullptr; item = item->next) {
        if (item->group != kDcmItemGroup || item->element != kDcmItemElement) continue;
        DcmHandle itemHandle;
        if (int rc = DcmCreateElemList(&itemHandle); rc != DcmSuccess) {
            if (itemHandle.type == DcmHandleElemList) DcmFreeElemList(&itemHandle);
            return rc;
        }
        const uint32_t length = item->value != nullptr && item->valueLength != kDcmUndefinedLength ? item->valueLength : 0;
        int rc = DcmLoadDeferredValue(item->value);
        if (rc == DcmSuccess) rc = AddValueElement(&itemHandle, *item, DcmVRCode('O', 'B'), item->value, length, index, bigEndian);
        if (rc == DcmSuccess) rc = DcmPushSQItem(listHandle, &itemHandle);
        if (rc != DcmSuccess) {
            DcmFreeElemList(&itemHandle);
            return rc;
        }
    }
    return DcmSuccess;
}

int ConvertSequence(DcmHandle* listHandle, const DcmElemNode& node, int32_t index, int32_t bigEndian,
                    uint32_t depth) {
    if (int rc = AddValueElement(listHandle, node, CreationVR(node), nullptr, 0, index, bigEndian); rc != DcmSuccess) {
        return rc;
    }
    for (const DcmElemNode* item = node.children; item != nullptr; item = item->next) {
        if (item->group != kDcmItemGroup || item->element != kDcmItemElement) continue;
        DcmHandle itemHandle;
        if (int rc = DcmCreateElemList(&itemHandle); rc != DcmSuccess) {
            if (itemHandle.type == DcmHandleElemList) DcmFreeElemList(&itemHandle);
            return rc;
        }
        int rc = ConvertList(item->children, &itemHandle, index, bigEndian, depth + 1);
        if (rc == DcmSuccess) rc = DcmPushSQItem(listHandle, &itemHandle);
        if (rc != DcmSuccess) {
            DcmFreeElemList(&itemHandle);
            return rc;
        }
    }
    return DcmSuccess;
}

int ConvertList(const DcmElemNode* list, DcmHandle* listHandle, int32_t index, int32_t bigEndian, uint32_t depth) {
    if (depth > kMaxNestingDepth) return DcmDataInputError;
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->element == 0 && node->group != kDcmItemGroup) continue;  // group lengths are generated
        if (node->group == kDcmItemGroup &&
            (node->element == kDcmItemElement || node->element == kDcmItemDelimiter ||
             node->element == kDcmSequenceDelimiter)) {
            continue;
        }
        int rc;
        if (node->hasChildren == 0) {
            const uint32_t length = node->value != nullptr ? node->valueLength : 0;
            // Element lists hold the bytes: a value left in its file is read now.
            if (rc = DcmLoadDeferredValue(node->value); rc != DcmSuccess) return rc;
            rc = AddValueElement(listHandle, *node, CreationVR(*node), node->value, length, index, bigEndian);
        } else if (node->group == 0x7FE0 && node->element == 0x0010) {
            rc = ConvertPixelItems(listHandle, *node, index, bigEndian);
        } else {
            rc = ConvertSequence(listHandle, *node, index, bigEndian, depth);
        }
        if (rc != DcmSuccess) return rc;
    }
    return DcmSuccess;
}

}  // namespace

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

// Reads up to n bytes from the start of the file; how many it got.
size_t ReadPrefix(int fd, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// Reads exactly n bytes at offset; false when the file holds fewer.
bool ReadAt(int fd, uint64_t offset, uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// An open regular file and its first bytes, read once: the reads that lie within them are
// served from memory (a small file's meta group and first elements are looked at many times).
struct HeadedFile {
    int fd = -1;
    const uint8_t* head = nullptr;
    size_t headSize = 0;

    bool Read(uint64_t offset, uint8_t* out, size_t n) const {
        if (offset <= headSize && n <= headSize - offset) {
            std::memcpy(out, head + offset, n);
            return true;
        }
        return ReadAt(fd, offset, out, n);
    }
    // The bytes read already from offset on, and how many.
    const uint8_t* HeadFrom(uint64_t offset) const { return offset < headSize ? head + offset : nullptr; }
    size_t HeadSizeFrom(uint64_t offset) const { return offset < headSize ? headSize - static_cast<size_t>(offset) : 0; }
};

// The parser's source for the size bytes of the file from offset on: what was read of them
// already is taken from memory.
DcmFileSourceBuffer SourceAt(const HeadedFile& file, uint64_t offset, uint32_t size, DcmEncoding encoding) {
    const size_t held = file.HeadSizeFrom(offset);
    return {file.fd, offset, size, DcmEncodingByteOrder(encoding), file.HeadFrom(offset),
            static_cast<uint32_t>(std::min<size_t>(held, size))};
}

// Parses the data set that starts at start and holds size bytes (the rest of the file).
int ParseFrom(const char* path, const HeadedFile& file, uint32_t start, uint64_t size, DcmEncoding guess,
              DcmElemNode** head, DcmFileHeader* header, DcmDiagText* diagnostics, DcmQuestionCallback question,
              DcmReadReport* report) {
    if (size >= kMaxDataBytes) {
        diagnostics->Append(Message("Out of Memory, Can not read file %s.\r\n", path));
        return DcmOutOfMemory;
    }
    // Long values go straight from the file into their nodes.
    DcmFileSourceBuffer buffer = SourceAt(file, start, static_cast<uint32_t>(size), guess);
    DcmEncoding encoding = guess;
    const int status = DcmParseDataSet(&buffer, head, encoding, diagnostics, question, nullptr, report);
    header->dataSetEncoding = encoding;
    return status;
}

// The file meta group as its explicit VR little endian headers lay it out: where it ends and the
// transfer syntax it names. found is false when the data does not start with a well-formed group
// 0002 (the reader then takes the file as it comes).
struct MetaScan {
    bool found = false;
    uint64_t end = 0;
    std::string transferSyntax;
    // What the meta group says of itself and of the data set, for the checks of MetaRemarks.
    bool hasGroupLength = false;
    uint32_t groupLength = 0;        // the value of (0002,0000)
    uint64_t groupLengthEnd = 0;     // where the element (0002,0000) ends
    uint64_t groupLengthAt = 0;
    bool hasTransferSyntax = false;
    uint64_t transferSyntaxAt = 0;
    std::string sopClass;            // (0002,0002)
    uint64_t sopClassAt = 0;
    std::string sopInstance;         // (0002,0003)
    uint64_t sopInstanceAt = 0;
};

MetaScan ScanMetaGroup(const HeadedFile& file, uint64_t start, uint64_t fileSize) {
    constexpr int kMaxMetaElements = 256;
    MetaScan scan;
    uint64_t pos = start;
    for (int n = 0; n < kMaxMetaElements && pos + 8 <= fileSize; ++n) {
        uint8_t head[12] = {};
        if (!file.Read(pos, head, 8)) return {};
        if (ReadLE16(head) != 0x0002) break;
        const uint16_t vr = DcmVRCode(static_cast<char>(head[4]), static_cast<char>(head[5]));
        uint64_t header = 8;
        uint64_t length = ReadLE16(head + 6);
        if (DcmIsStandardVR(vr) ? DcmIsLongFormVR(vr) : length == 0) {
            if (pos + 12 > fileSize || !file.Read(pos, head, 12)) return {};
            header = 12;
            length = ReadLE32(head + 8);
        }
        if (pos + header + length > fileSize) return {};
        const uint16_t element = ReadLE16(head + 2);
        if (element == 0x0010) {
            scan.hasTransferSyntax = true;
            scan.transferSyntaxAt = pos;
        }
        if ((element == 0x0002 || element == 0x0003 || element == 0x0010) && length <= 128) {
            uint8_t uid[128] = {};
            if (!file.Read(pos + header, uid, static_cast<size_t>(length))) return {};
            std::string text = TrimmedUid(uid, static_cast<size_t>(length));
            if (element == 0x0010) scan.transferSyntax = std::move(text);
            if (element == 0x0002) {
                scan.sopClass = std::move(text);
                scan.sopClassAt = pos;
            }
            if (element == 0x0003) {
                scan.sopInstance = std::move(text);
                scan.sopInstanceAt = pos;
            }
        }
        if (element == 0x0000 && length == 4 && !scan.hasGroupLength) {
            uint8_t value[4] = {};
            if (!file.Read(pos + header, value, 4)) return {};
            scan.hasGroupLength = true;
            scan.groupLength = ReadLE32(value);
            scan.groupLengthAt = pos;
            scan.groupLengthEnd = pos + header + length;
        }
        pos += header + length;
        scan.found = true;
    }
    scan.end = pos;
    return scan;
}

// The worse of two reader statuses: a stop (2, 3) before warnings (4) before success.
int WorseStatus(int a, int b) {
    auto rank = [](int s) { return s == 0 ? 0 : s == 4 ? 1 : 2; };
    return rank(b) > rank(a) ? b : a;
}

// A file whose meta group (start to metaEnd) names a deflated transfer syntax: the meta group is
// read as it stands, the rest inflated and read as explicit VR little endian.
int ReadDeflated(const char* path, int fd, uint32_t start, const MetaScan& meta, uint64_t fileSize,
                 DcmEncoding guess, DcmElemNode** head, DcmFileHeader* header, DcmDiagText* diagnostics,
                 DcmQuestionCallback question, DcmFileReadReport* report) {
    DcmFileReadReport unused;
    DcmFileReadReport& where = report != nullptr ? *report : unused;
    where.deflatedSyntax = meta.transferSyntax;
    where.inflatedFrom = meta.end;
    const uint64_t metaSize = meta.end - start;
    const uint64_t deflatedSize = fileSize - meta.end;
    if (metaSize >= kMaxDataBytes || deflatedSize >= kMaxDataBytes) {
        diagnostics->Append(Message("Out of Memory, Can not read file %s.\r\n", path));
        return DcmOutOfMemory;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(std::max(metaSize, deflatedSize)));
    } catch (const std::bad_alloc&) {
        diagnostics->Append(Message("Out of Memory, Can not read file %s.\r\n", path));
        return DcmOutOfMemory;
    }
    if (!ReadAt(fd, start, bytes.data(), static_cast<size_t>(metaSize))) {
        diagnostics->Append(Message("Cannot read header of file %s.\r\n", path));
        return DcmUnexpectedError;
    }
    int status = 0;
    {
        DcmMemorySourceBuffer buffer(bytes.data(), static_cast<uint32_t>(metaSize), 0, DcmEncodingByteOrder(guess));
        DcmEncoding encoding = guess;
        where.reader.origin = start;
        status = DcmParseDataSet(&buffer, head, encoding, diagnostics, question, nullptr, &where.reader);
    }
    header->dataSetEncoding = DcmExplicitVRLittleEndian;
    if (status != 0 && status != 4) return status;
    if (deflatedSize == 0) return status;  // an empty data set

    if (!ReadAt(fd, meta.end, bytes.data(), static_cast<size_t>(deflatedSize))) {
        diagnostics->Append(Message("Cannot read file %s.\r\n", path));
        return DcmUnexpectedError;
    }
    DcmInflated inflated = DcmInflateRaw(bytes.data(), static_cast<size_t>(deflatedSize), kMaxDataBytes - 1);
    std::vector<uint8_t>().swap(bytes);
    if (!inflated.bytes.empty()) {
        DcmElemNode* rest = nullptr;
        DcmMemorySourceBuffer buffer(inflated.bytes.data(), static_cast<uint32_t>(inflated.bytes.size()), 0,
                                     DcmLittleEndian);
        DcmEncoding encoding = DcmExplicitVRLittleEndian;
        where.reader.origin = meta.end;
        status = WorseStatus(status, DcmParseDataSet(&buffer, &rest, encoding, diagnostics, question, nullptr,
                                                     &where.reader));
        DcmElemNode** tail = head;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = rest;
    }
    if (!inflated.complete) {
        const std::string text = "The data set in the deflated transfer syntax " + meta.transferSyntax +
                                 " could not be inflated past byte " + std::to_string(inflated.bytes.size()) +
                                 " of its inflated bytes: " + inflated.error + ".\r\n";
        diagnostics->Append(text);
        DcmReadReport::Defect defect;
        defect.offset = meta.end + inflated.bytes.size();
        defect.message = text;
        where.reader.defects.push_back(std::move(defect));
        status = WorseStatus(status, inflated.bytes.empty() ? DcmDataInputError : 4);
    }
    return status;
}

// ---- The meta group against the data set ----

const char* EncodingName(DcmEncoding encoding) {
    return encoding == DcmImplicitVRLittleEndian ? "implicit VR little endian"
           : encoding == DcmExplicitVRBigEndian  ? "explicit VR big endian"
                                                 : "explicit VR little endian";
}

constexpr const char* kTransferSyntaxRoot = "1.2.840.10008.1.2";

// A transfer syntax of the standard: its own branch of UIDs.
bool IsStandardTransferSyntax(const std::string& uid) {
    const std::string root = kTransferSyntaxRoot;
    return uid == root || (uid.size() > root.size() && uid.compare(0, root.size() + 1, root + ".") == 0);
}

// Transfer syntaxes whose pixel data is encapsulated: the JPEG family and RLE.
bool IsEncapsulatedTransferSyntax(const std::string& uid) {
    const std::string jpeg = std::string(kTransferSyntaxRoot) + ".4.";
    return uid.compare(0, jpeg.size(), jpeg) == 0 || uid == std::string(kTransferSyntaxRoot) + ".5";
}

// The encoding of the data set a transfer syntax names; explicit VR little endian for every
// one but the two others.
DcmEncoding DeclaredEncoding(const std::string& uid) {
    if (uid == kTransferSyntaxRoot) return DcmImplicitVRLittleEndian;
    if (uid == std::string(kTransferSyntaxRoot) + ".2") return DcmExplicitVRBigEndian;
    return DcmExplicitVRLittleEndian;
}

void AddMetaRemark(DcmFileReadReport* report, uint64_t offset, std::string text) {
    if (report == nullptr) return;
    report->metaRemarks.push_back({offset, std::move(text)});
}

// What the meta group says of itself that does not hold, and the encoding the data set after it
// is read in: the declared one when the data set's first elements hold together in it (or in
// none), else the one in which they do.
DcmEncoding JudgeMetaGroup(const HeadedFile& file, const MetaScan& meta, uint64_t fileSize, DcmFileReadReport* report,
                           bool& readAsDeclared) {
    readAsDeclared = true;
    if (meta.hasGroupLength && meta.groupLengthEnd + meta.groupLength != meta.end) {
        AddMetaRemark(report, meta.groupLengthAt,
                      "(0002,0000) gives the meta group " + std::to_string(meta.groupLength) +
                          " bytes after it, but its elements take " + std::to_string(meta.end - meta.groupLengthEnd));
    } else if (!meta.hasGroupLength) {
        AddMetaRemark(report, meta.end, "the meta group has no group length (0002,0000)");
    }
    const bool known = IsStandardTransferSyntax(meta.transferSyntax);
    if (!meta.hasTransferSyntax) {
        AddMetaRemark(report, meta.end, "the meta group names no transfer syntax (0002,0010)");
    } else if (!known) {
        AddMetaRemark(report, meta.transferSyntaxAt,
                      "(0002,0010) \"" + meta.transferSyntax + "\" is not a transfer syntax of the standard");
    }
    const DcmEncoding declared = DeclaredEncoding(meta.transferSyntax);
    const uint64_t dataSize = fileSize > meta.end ? fileSize - meta.end : 0;
    if (dataSize == 0) return declared;
    const uint8_t* head = file.HeadFrom(meta.end);
    const size_t headSize = file.HeadSizeFrom(meta.end);
    const int declaredHeld = DcmFileDataSetElementsHeld(file.fd, meta.end, dataSize, declared, head, headSize);
    DcmEncoding held = declared;
    if (!DcmGuessFileDataSetEncoding(file.fd, meta.end, dataSize, held, head, headSize) || held == declared) {
        return declared;
    }
    const int otherHeld = DcmFileDataSetElementsHeld(file.fd, meta.end, dataSize, held, head, headSize);
    if (declaredHeld >= otherHeld) return declared;
    readAsDeclared = false;
    const std::string named = meta.hasTransferSyntax && known ? "(0002,0010) \"" + meta.transferSyntax + "\" declares "
                                                              : std::string("the meta group implies ");
    AddMetaRemark(report, meta.end,
                  "the data set is read in " + std::string(EncodingName(held)) + ", in which its elements hold together; " +
                      named + EncodingName(declared));
    return held;
}

std::string NodeUid(const DcmElemNode* list, uint16_t group, uint16_t element) {
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->group != group || node->element != element) continue;
        if (node->value == nullptr || node->hasChildren != 0) return {};
        return TrimmedUid(node->value, std::min<size_t>(node->valueLength, 128));
    }
    return {};
}

// What the data set read says against the meta group: its pixel data in the other form than
// the transfer syntax gives it, other SOP class and instance UIDs.
void JudgeDataSetAgainstMeta(const DcmElemNode* list, const MetaScan& meta, uint64_t dataStart,
                             DcmFileReadReport* report) {
    if (report == nullptr) return;
    const std::vector<uint64_t>& starts = report->reader.topOffsets;
    size_t index = 0;
    for (const DcmElemNode* node = list; node != nullptr; node = node->next, ++index) {
        if (node->group != 0x7FE0 || node->element != 0x0010) continue;
        const uint64_t at = index < starts.size() ? starts[index] : dataStart;
        const bool encapsulated = node->hasChildren != 0;
        if (meta.hasTransferSyntax && IsEncapsulatedTransferSyntax(meta.transferSyntax) && !encapsulated) {
            AddMetaRemark(report, at,
                          "(7FE0,0010) holds native pixel data, but (0002,0010) \"" + meta.transferSyntax +
                              "\" declares encapsulated pixel data");
        } else if (encapsulated && IsStandardTransferSyntax(meta.transferSyntax) &&
                   !IsEncapsulatedTransferSyntax(meta.transferSyntax)) {
            AddMetaRemark(report, at,
                          "(7FE0,0010) holds encapsulated pixel data, but (0002,0010) \"" + meta.transferSyntax +
                              "\" declares native pixel data");
        }
        break;
    }
    const std::string sopClass = NodeUid(list, 0x0008, 0x0016);
    if (!meta.sopClass.empty() && !sopClass.empty() && sopClass != meta.sopClass) {
        AddMetaRemark(report, meta.sopClassAt,
                      "(0002,0002) \"" + meta.sopClass + "\" is not the data set's SOP Class UID (0008,0016) \"" +
                          sopClass + "\"");
    }
    const std::string sopInstance = NodeUid(list, 0x0008, 0x0018);
    if (!meta.sopInstance.empty() && !sopInstance.empty() && sopInstance != meta.sopInstance) {
        AddMetaRemark(report, meta.sopInstanceAt,
                      "(0002,0003) \"" + meta.sopInstance + "\" is not the data set's SOP Instance UID (0008,0018) \"" +
                          sopInstance + "\"");
    }
}

// A meta group and a data set read each in its own encoding: the meta group as it stands, the
// data set after it in the encoding given.
int ReadMetaThenData(const char* path, const HeadedFile& file, uint32_t start, const MetaScan& meta, uint64_t fileSize,
                     DcmEncoding guess, DcmEncoding dataEncoding, DcmElemNode** head, DcmFileHeader* header,
                     DcmDiagText* diagnostics, DcmQuestionCallback question, DcmFileReadReport* report) {
    const uint64_t metaSize = meta.end - start;
    const uint64_t dataSize = fileSize - meta.end;
    if (metaSize >= kMaxDataBytes || dataSize >= kMaxDataBytes) {
        diagnostics->Append(Message("Out of Memory, Can not read file %s.\r\n", path));
        return DcmOutOfMemory;
    }
    DcmReadReport* where = report != nullptr ? &report->reader : nullptr;
    int status = 0;
    {
        DcmFileSourceBuffer buffer = SourceAt(file, start, static_cast<uint32_t>(metaSize), guess);
        DcmEncoding encoding = guess;
        if (where != nullptr) where->origin = start;
        status = DcmParseDataSet(&buffer, head, encoding, diagnostics, question, nullptr, where);
    }
    header->dataSetEncoding = dataEncoding;
    if (status != 0 && status != 4) return status;
    DcmElemNode* rest = nullptr;
    {
        DcmFileSourceBuffer buffer = SourceAt(file, meta.end, static_cast<uint32_t>(dataSize), dataEncoding);
        DcmEncoding encoding = dataEncoding;
        if (where != nullptr) where->origin = meta.end;
        status = WorseStatus(status, DcmParseDataSet(&buffer, &rest, encoding, diagnostics, question, nullptr, where));
    }
    if (where != nullptr) where->origin = start;
    DcmElemNode** tail = head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = rest;
    return status;
}

// A file that is not a regular file, through the stream calls.
int ReadStream(const char* path, std::FILE* file, DcmElemNode** head, DcmFileHeader* header, DcmDiagText* diagnostics,
               DcmQuestionCallback question, DcmReadReport* report) {
    uint32_t start = 0;
    char magic[4] = {};
    if (std::fseek(file, kMagicOffset, SEEK_SET) == 0 && std::fread(magic, 1, 4, file) == 4 &&
        std::memcmp(magic, "DICM", 4) == 0) {
        start = kPreambleLength;
    } else {
        std::rewind(file);
        std::clearerr(file);
    }

    uint8_t first[kGuessBytes] = {};
    if (std::fread(first, 1, kGuessBytes, file) < kGuessBytes) {
        diagnostics->Append(Message("Size of file %s is shorter then %d bytes.\r\n", path,
                                    static_cast<int>(start + kGuessBytes)));
        return DcmUnexpectedError;
    }
    // The sixth byte: a VR letter in explicit VR, a byte of a 32-bit length in implicit VR.
    const auto guess = static_cast<int8_t>(first[5]) > 10 ? DcmExplicitVRLittleEndian : DcmImplicitVRLittleEndian;

    if (start == kPreambleLength) {
        std::rewind(file);
        std::unique_ptr<uint8_t[]> preamble(new (std::nothrow) uint8_t[kPreambleLength]);
        if (!preamble || std::fread(preamble.get(), 1, kPreambleLength, file) != kPreambleLength) {
            diagnostics->Append(Message("Cannot read header of file %s.\r\n", path));
            return DcmUnexpectedError;
        }
        header->preambleLength = kPreambleLength;
        header->preamble = preamble.release();
    } else if (std::fseek(file, 0, SEEK_SET) != 0) {
        diagnostics->Append(Message("Cannot seek to the beginning of file %s.\r\n", path));
        return DcmUnexpectedError;
    }
    header->metaEncoding = guess;
    if (report != nullptr) report->origin = start;
    return ParseFrom(path, HeadedFile{fileno(file), nullptr, 0}, start, 0, guess, head, header, diagnostics, question, report);
}

}  // namespace

namespace {

// What every read of a file checks first, and the outputs emptied: DcmSuccess, or the status.
int StartFileRead(const char* path, DcmElemNode** head, DcmFileHeader* header, DcmDiagText* diagnostics,
                  DcmFileReadReport* report) {
    if (report != nullptr) *report = DcmFileReadReport{};
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (path == nullptr || path[0] == '\0' || head == nullptr || header == nullptr || diagnostics == nullptr) {
        return DcmDataInputError;
    }
    DcmFreeFileHeader(header);
    *header = DcmFileHeader{};
    diagnostics->clear();
    *head = nullptr;
    return DcmSuccess;
}

// A regular file, read by position only: its first got bytes (prefix) were read already, the
// parser's reads take the rest.
int ReadRegularFile(const char* path, int fd, uint64_t fileSize, const uint8_t* prefix, size_t got, DcmElemNode** head,
                    DcmFileHeader* header, DcmDiagText* diagnostics, DcmQuestionCallback question,
                    DcmFileReadReport* report) {
    const uint32_t start =
        got >= kPreambleLength && std::memcmp(prefix + kMagicOffset, "DICM", 4) == 0 ? kPreambleLength : 0;
    if (got < start + kGuessBytes) {
        diagnostics->Append(Message("Size of file %s is shorter then %d bytes.\r\n", path,
                                    static_cast<int>(start + kGuessBytes)));
        return DcmUnexpectedError;
    }
    // The sixth byte: a VR letter in explicit VR, a byte of a 32-bit length in implicit VR.
    auto guess = static_cast<int8_t>(prefix[start + 5]) > 10 ? DcmExplicitVRLittleEndian : DcmImplicitVRLittleEndian;
    const uint64_t dataSize = fileSize > start ? fileSize - start : 0;
    const HeadedFile headed{fd, prefix, got};
    MetaScan meta;
    if (ReadLE16(prefix + start) == 0x0002) {
        meta = ScanMetaGroup(headed, start, fileSize);
    } else {
        // No meta group: the encoding is the one in which the first elements hold together (a
        // data set in big endian has no other way of saying so, and a length in implicit VR may
        // hold a byte that looks like a VR letter).
        DcmEncoding heldTogether = guess;
        if (DcmGuessFileDataSetEncoding(fd, start, dataSize, heldTogether, headed.HeadFrom(start), headed.HeadSizeFrom(start))) {
            guess = heldTogether;
        }
    }
    if (report != nullptr) {
        report->fileSize = fileSize;
        report->dataStart = start;
        report->reader.origin = start;
    }
    if (start == kPreambleLength) {
        std::unique_ptr<uint8_t[]> preamble(new (std::nothrow) uint8_t[kPreambleLength]);
        if (!preamble) {
            diagnostics->Append(Message("Cannot read header of file %s.\r\n", path));
            return DcmUnexpectedError;
        }
        std::memcpy(preamble.get(), prefix, kPreambleLength);
        header->preambleLength = kPreambleLength;
        header->preamble = preamble.release();
    }
    header->metaEncoding = guess;
    if (meta.found && IsDeflatedSyntax(meta.transferSyntax)) {
        return ReadDeflated(path, fd, start, meta, fileSize, guess, head, header, diagnostics, question, report);
    }
    if (!meta.found) {
        return ParseFrom(path, headed, start, dataSize, guess, head, header, diagnostics, question,
                         report != nullptr ? &report->reader : nullptr);
    }
    // A meta group is checked against itself and against the data set after it; a data set
    // whose elements hold together only in another encoding than the declared one is read in it.
    bool asDeclared = true;
    const DcmEncoding dataEncoding = JudgeMetaGroup(headed, meta, fileSize, report, asDeclared);
    const int status =
        asDeclared ? ParseFrom(path, headed, start, dataSize, guess, head, header, diagnostics, question,
                               report != nullptr ? &report->reader : nullptr)
                   : ReadMetaThenData(path, headed, start, meta, fileSize, guess, dataEncoding, head, header,
                                      diagnostics, question, report);
    JudgeDataSetAgainstMeta(*head, meta, meta.end, report);
    return status;
}

}  // namespace

int DcmReadFile(const char* path, DcmElemNode** head, DcmFileHeader* header, DcmDiagText* diagnostics,
                DcmQuestionCallback question, DcmFileReadReport* report) {
    if (int rc = StartFileRead(path, head, header, diagnostics, report); rc != DcmSuccess) return rc;

    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        diagnostics->Append(Message("Cannot open file %s.\r\n", path));
        return DcmUnexpectedError;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        FilePtr file(::fdopen(fd, "rb"));
        if (!file) {
            ::close(fd);
            diagnostics->Append(Message("Cannot open file %s.\r\n", path));
            return DcmUnexpectedError;
        }
        return ReadStream(path, file.get(), head, header, diagnostics, question,
                          report != nullptr ? &report->reader : nullptr);  // closed on the way out
    }

    // A regular file is read by position only: one read for the preamble and the first bytes,
    // then the parser's reads.
    FdCloser closer{fd};
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // The preamble and the first elements, enough to tell their encoding.
    std::vector<uint8_t> prefixBytes(kPreambleLength + kDcmContentCheckBytes);
    const size_t got = ReadPrefix(fd, prefixBytes.data(), prefixBytes.size());
    return ReadRegularFile(path, fd, fileSize, prefixBytes.data(), got, head, header, diagnostics, question, report);
}

int DcmReadOpenedFile(const DcmOpenedFile& file, const char* path, DcmElemNode** head, DcmFileHeader* header,
                      DcmDiagText* diagnostics, DcmQuestionCallback question, DcmFileReadReport* report) {
    // Anything but a regular file read at its start is read through its path, as it comes.
    if (!file.IsRegular()) return DcmReadFile(path, head, header, diagnostics, question, report);
    if (int rc = StartFileRead(path, head, header, diagnostics, report); rc != DcmSuccess) return rc;
    return ReadRegularFile(path, file.Descriptor(), file.Size(), file.Head(), file.HeadSize(), head, header,
                           diagnostics, question, report);
}

namespace {

// The last node of the leading meta group (groups up to 0002), or null.
DcmElemNode* MetaGroupEnd(DcmElemNode* list) {
    DcmElemNode* metaLast = nullptr;
    for (DcmElemNode* node = list; node != nullptr && node->group <= 0x0002; node = node->next) metaLast = node;
    return metaLast;
}

}  // namespace

uint64_t DcmComputeFileLengths(DcmElemNode* list, const DcmFileHeader& header) {
    DcmElemNode* metaLast = MetaGroupEnd(list);
    DcmElemNode* rest = metaLast != nullptr ? metaLast->next : list;
    uint32_t offset = header.preambleLength;
    uint64_t total = header.preambleLength;
    if (metaLast != nullptr) {
        metaLast->next = nullptr;
        total += DcmComputeLengths(list, header.metaEncoding, offset, 0);
        metaLast->next = rest;
    }
    total += DcmComputeLengths(rest, header.dataSetEncoding, offset, 0);
    return total;
}

namespace {

int WriteFileAt(int at, const char* path, DcmElemNode* list, const DcmFileHeader* header, int* osError,
                bool targetAbsent) {
    int unused = 0;
    int& error = osError != nullptr ? *osError : unused;
    error = 0;
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (path == nullptr || path[0] == '\0' || header == nullptr) return DcmDataInputError;
    if (header->preambleLength != 0 && header->preamble == nullptr) return DcmDataInputError;
    if (NamesDeflatedDataSet(list)) return DcmTransferSyntaxNotSupported;

    TempFile temp(at, path, targetAbsent);
    if (temp.fd() < 0) return StatusOfErrno(error = temp.error());
    DescriptorSink output(temp.fd(), temp.replaces());
    if (header->preambleLength != 0) output.Stage(header->preamble, header->preambleLength);

    // The meta part: the leading nodes of groups up to 0002, cut off the rest while it is
    // written. The file is streamed; a failure leaves only the temporary file, which goes away.
    const uint64_t expected = DcmComputeFileLengths(list, *header);
    DcmElemNode* metaLast = MetaGroupEnd(list);
    DcmElemNode* rest = metaLast != nullptr ? metaLast->next : list;
    int rc = DcmSuccess;
    if (metaLast != nullptr) {
        metaLast->next = nullptr;
        rc = DcmWriteDataSetDirect(list, &output, header->metaEncoding, &output);
        metaLast->next = rest;
    }
    if (rc == DcmSuccess) rc = DcmWriteDataSetDirect(rest, &output, header->dataSetEncoding, &output);
    output.Flush();
    output.FlushStage();
    if (output.Error() != 0) return StatusOfErrno(error = output.Error());
    if (rc != DcmSuccess) return rc;
    // Every byte the length pass counted must have reached the file.
    if (output.Written() != expected) return DcmOutOfMemory;
    if (int committed = temp.Commit(); committed != 0) return StatusOfErrno(error = committed);
    return DcmSuccess;
}

}  // namespace

int DcmWriteFile(const char* path, DcmElemNode* list, const DcmFileHeader* header, int* osError) {
    return WriteFileAt(AT_FDCWD, path, list, header, osError, false);
}

int DcmWriteFileAt(int folder, const char* name, DcmElemNode* list, const DcmFileHeader* header, int* osError,
                   bool targetAbsent) {
    if (folder < 0 || (name != nullptr && std::strchr(name, '/') != nullptr)) {
        if (osError != nullptr) *osError = 0;
        return DcmDataInputError;
    }
    return WriteFileAt(folder, name, list, header, osError, targetAbsent);
}

int DcmFreeFileHeader(DcmFileHeader* header) {
    if (header == nullptr) return DcmSuccess;
    if (header->preambleLength != 0) {
        delete[] header->preamble;
        header->preamble = nullptr;
    }
    return DcmSuccess;
}

int DcmNodesToElemList(const DcmElemNode* list, DcmHandle* listHandle, int32_t transferSyntaxIndex,
                       int32_t dataIsBigEndian) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (listHandle == nullptr) return DcmElemListTypeError;
    *listHandle = DcmHandle{};
    if (int rc = DcmCreateElemList(listHandle); rc != DcmSuccess) {
        if (listHandle->type == DcmHandleElemList) DcmFreeElemList(listHandle);
        return rc;
    }
    const int rc = ConvertList(list, listHandle, transferSyntaxIndex, dataIsBigEndian, 0);
    if (rc != DcmSuccess) DcmFreeElemList(listHandle);
    return rc;
}
