/*
 * Writes files through stdio so that a new file appears under its name only once it is complete.
 * In create mode Open writes to a temporary file beside the target and Close renames it; appended
 * files and targets that are not regular files are written directly. An empty temp_ marks those
 * direct cases for Close and Abandon. A failed write sets failed_, which stays set until the next
 * Open or OpenTemporary and stops the rename.
 */
#include "analyser/presentation/CStdioFile.h"

#include "analyser/capture/CompressedCapture.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Bytes a new file is written in at a time (a report of a large capture is written in a few
// hundred writes instead of tens of thousands).
constexpr size_t kWriteBlock = size_t{256} << 10;

// Creates and opens a new file beside the target, named after it with a dot in front (hidden
// from listings) and a unique ending, whose name goes to temp; null when none can be created.
std::FILE* CreateBeside(const std::string& target, std::string& temp) {
    // Together with the process id this keeps names apart between threads and between running
    // processes.
    static std::atomic<uint32_t> counter{0};
    const std::filesystem::path path(target);
    // A bare file name has no parent path, hence ".". The temporary file must share the target's
    // folder because rename cannot cross file systems.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string base = "." + path.filename().string() + "." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = (folder / (base + std::to_string(counter.fetch_add(1)) + ".part")).string();
        // O_EXCL refuses an existing name instead of reusing someone's file. The umask narrows
        // 0666, as it does for fopen.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            // A name left by an earlier process with the same id is passed over for the next
            // counter value; other errors would not go away by retrying.
            if (errno == EEXIST) continue;
            return nullptr;
        }
        std::FILE* file = ::fdopen(fd, "wb");
        if (file == nullptr) {
            ::close(fd);
            ::unlink(candidate.c_str());
            return nullptr;
        }
        temp = candidate;
        return file;
    }
    return nullptr;
}

}  // namespace

// Abandon, not Close, so an object destroyed on an early exit leaves the existing file as it was.
// It also closes the stream before block_, its buffer, is released.
CStdioFile::~CStdioFile() { Abandon(); }

bool CStdioFile::Open(const std::string& path, OpenMode mode) {
    // Reopening ends the previous file; a caller that needs its result closes it first.
    if (file_ != nullptr) (void)Close();
    failed_ = false;
    target_.clear();
    temp_.clear();
    if (mode == ModeAppend) {
        file_ = std::fopen(path.c_str(), "ab");
        return file_ != nullptr;
    }
    struct stat st {};
    // Renaming over a device such as /dev/null would replace the node with an ordinary file. When
    // stat fails, as for a new name, the temporary route below is taken.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        file_ = std::fopen(path.c_str(), "wb");
        return file_ != nullptr;
    }
    // A link to a file keeps being a link: the file it leads to is replaced.
    std::string target = path;
    std::error_code ec;
    // rename acts on the link itself, so the target has to be the path it leads to.
    if (std::filesystem::is_symlink(path, ec)) {
        const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
        if (!ec) target = resolved.string();
    }
    file_ = CreateBeside(target, temp_);
    if (file_ == nullptr) return false;
    // Without memory for the block, stdio falls back to its own buffer, so this is no failure.
    // setvbuf must come before the first write.
    if (block_ == nullptr) block_.reset(new (std::nothrow) char[kWriteBlock]);
    if (block_ != nullptr) std::setvbuf(file_, block_.get(), _IOFBF, kWriteBlock);
    target_ = std::move(target);
    return true;
}

bool CStdioFile::Close() {
    // Closing again repeats the last outcome instead of reporting a new error.
    if (file_ == nullptr) return !failed_;
    if (std::fflush(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    if (!temp_.empty()) {
        // rename replaces an existing file in one step, so readers see either the old content or
        // the new.
        if (!failed_ && ::rename(temp_.c_str(), target_.c_str()) != 0) failed_ = true;
        if (failed_) ::unlink(temp_.c_str());
        temp_.clear();
        target_.clear();
    }
    return !failed_;
}

void CStdioFile::Abandon() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    target_.clear();
}

bool CStdioFile::OpenTemporary() {
    if (file_ != nullptr) (void)Close();
    failed_ = false;
    target_.clear();
    temp_.clear();
    const int fd = capture::OpenUnnamedTemporary("sondrel-part-");
    if (fd < 0) return false;
    // Opened for reading too, because AppendTo reads the content back.
    file_ = ::fdopen(fd, "w+b");
    if (file_ == nullptr) {
        ::close(fd);
        return false;
    }
    if (block_ == nullptr) block_.reset(new (std::nothrow) char[kWriteBlock]);
    if (block_ != nullptr) std::setvbuf(file_, block_.get(), _IOFBF, kWriteBlock);
    return true;
}

bool CStdioFile::AppendTo(CStdioFile& out) {
    // stdio requires a flush or seek between writing and reading one stream; the chain stops at
    // the first failure.
    bool good = file_ != nullptr && !failed_ && std::fflush(file_) == 0 && fseeko(file_, 0, SEEK_SET) == 0;
    if (good) {
        const std::unique_ptr<char[]> buffer(new (std::nothrow) char[kWriteBlock]);
        good = buffer != nullptr;
        while (good) {
            const size_t n = std::fread(buffer.get(), 1, kWriteBlock, file_);
            if (n > 0) good = out.Write(buffer.get(), n);
            // A short read means the end or an error, and ferror tells which. 600 KiB takes two
            // full blocks and one of 88 KiB; exactly 512 KiB ends with a read of 0 bytes.
            if (n < kWriteBlock) {
                good = good && std::ferror(file_) == 0;
                break;
            }
        }
    }
    // Further writes go after what was written.
    if (file_ != nullptr && fseeko(file_, 0, SEEK_END) != 0) good = false;
    if (!good) {
        // Marking both files makes a later Close of the output refuse its rename, so an output
        // lacking this part is not put in place.
        failed_ = true;
        out.MarkFailed();
    }
    return good;
}

uint64_t CStdioFile::GetLength() const {
    if (file_ == nullptr) return 0;
    std::fflush(file_);
    const off_t here = ftello(file_);
    if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file_);
    // Returns to the earlier position so that asking for the length does not move the next write.
    fseeko(file_, here, SEEK_SET);
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

void CStdioFile::WriteString(const char* text) {
    if (text == nullptr) return;
    const size_t n = std::strlen(text);
    if (n > 0) Write(text, n);
}

bool CStdioFile::Write(const void* bytes, size_t count) {
    if (count == 0) return true;
    // A write to a closed file counts as failed too, and a later Close then returns false.
    if (file_ == nullptr || bytes == nullptr || std::fwrite(bytes, 1, count, file_) != count) {
        failed_ = true;
        return false;
    }
    return true;
}

bool CMemoryTextFile::Write(const void* bytes, size_t count) {
    if (count == 0) return true;
    if (bytes == nullptr) {
        MarkFailed();
        return false;
    }
    // Goes to the string and not to a FILE, so no Open is needed; appending by count keeps zero
    // bytes.
    text_.append(static_cast<const char*>(bytes), count);
    return true;
}
