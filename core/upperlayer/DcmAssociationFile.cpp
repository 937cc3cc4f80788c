// DcmAssociation::WriteElemListFile: an element list as a Part 10 file, written under a
// temporary name beside the target and renamed over it once everything was written.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/upperlayer/DcmAssociation.h"
#include "core/upperlayer/DcmFileBuffer.h"

namespace {

// A temporary file in the target's folder, removed unless it was put in place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) : target_(target) {
        const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
        std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return;
        ::fchmod(fd, 0644);
        stream_ = ::fdopen(fd, "wb");
        if (stream_ == nullptr) {
            ::close(fd);
            ::unlink(pattern.c_str());
            return;
        }
        path_ = pattern;
    }
    ~TemporaryFile() {
        if (stream_ != nullptr) std::fclose(stream_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::FILE* stream() const { return stream_; }
    // Closes the stream (checked) and renames the file over the target.
    bool Commit() {
        std::FILE* stream = stream_;
        stream_ = nullptr;
        const bool flushed = std::fflush(stream) == 0 && ::fsync(::fileno(stream)) == 0;
        const bool closed = std::fclose(stream) == 0;
        if (!flushed || !closed) return false;
        if (::rename(path_.c_str(), target_.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    std::filesystem::path target_;
    std::string path_;
    std::FILE* stream_ = nullptr;
};

// Pixel data goes out in the form the transfer syntax requires: fragment items under the
// encapsulated codes (6 to 12), a plain value under the native ones. A list whose pixel data
// has the other form would make a file no reader accepts.
bool PixelDataFitsCode(DcmElemList& list, int32_t code) {
    const DcmElem* pixels = list.FindElem(0x7FE0, 0x0010);
    if (pixels == nullptr) return true;
    const bool fragments = pixels->items != nullptr && pixels->items->GetCount() > 0;
    const bool encapsulated = code >= 6;
    return encapsulated ? fragments || pixels->length == 0 : !fragments;
}

}  // namespace

int DcmAssociation::WriteElemListFile(const char* path, int32_t transferSyntaxCode, DcmElemList* list) {
    if (path == nullptr || *path == '\0' || list == nullptr) return 0;
    if (transferSyntaxCode < 3 || transferSyntaxCode > 12) return 0;
    if (!PixelDataFitsCode(*list, transferSyntaxCode)) return 0;

    DcmTempElemList meta;
    if (BuildFileMetaInformation(list, &meta, transferSyntaxCode) == 0) return 0;
    DcmFileBuffer output;  // not bound to a file yet: everything stays queued
    if (WriteExplicitLittleEndian(&meta, &output) == 0) return 0;
    int written = 0;
    switch (transferSyntaxCode) {
        case 3: written = WriteImplicitLittleEndian(list, &output); break;
        case 5: written = WriteExplicitBigEndian(list, &output); break;
        default: written = WriteExplicitLittleEndian(list, &output); break;
    }
    if (written == 0) return 0;

    int32_t unlimited = 0;
    uint64_t freeBytes = 0;
    if (QueryDiskSpace(path, unlimited, freeBytes) == 0) return 0;
    if (unlimited == 0 && freeBytes <= uint64_t{output.GetQueuedSize()} + 132) {
        SetError(1);
        return 0;
    }

    TemporaryFile file{std::filesystem::path(path)};
    if (file.stream() == nullptr) return 0;
    static const uint8_t preamble[128] = {};
    if (std::fwrite(preamble, 1, sizeof preamble, file.stream()) != sizeof preamble) return 0;
    if (std::fwrite("DICM", 1, 4, file.stream()) != 4) return 0;
    output.SetStream(file.stream());
    output.Flush();
    const bool failed = output.WriteFailed();
    output.SetStream(nullptr);
    if (failed) return 0;
    return file.Commit() ? 1 : 0;
}
