/*
 * Moves records of kind bytes, eight-byte numbers and length-prefixed texts between memory and
 * disk through a 64 KiB buffer. The writer fills a temporary file beside the target, and only
 * Commit gives it the target's name, so an unfinished file never stands under that name. Both
 * sides remember a failure in ok_ and then refuse further work, so a caller may handle many fields
 * and look at the result once. The reader takes bytes from data_ between at_ and end_, whether
 * that is its refilled buffer or a file loaded whole. Fields carry no type mark, so they must be
 * read in the order written.
 */
#include "deidentify/engine/run/RunFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// A text longer than this is no text a run keeps (a read past it is a damaged file).
constexpr uint64_t kMaxText = uint64_t{1} << 30;
// A run file is read and written by one thread, in records of a few bytes: through a buffer of
// this size of the reader's or writer's own.
constexpr size_t kBufferBytes = size_t{1} << 16;

}  // namespace

bool MakeRunFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The result of create_directories is not consulted: this check decides. lstat rather than
    // stat, so that a link is refused even when it leads to a folder.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is set back to 0700 as well
    // as the 0755 a usual umask leaves.
    if ((st.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

RunFileWriter::RunFileWriter(std::string path, bool durable) : path_(std::move(path)), durable_(durable) {
    // The process id keeps two processes writing the same target apart; within one process a path
    // must have one writer at a time.
    temp_ = path_ + ".tmp-" + std::to_string(static_cast<long long>(getpid()));
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
}

RunFileWriter::~RunFileWriter() {
    if (fd_ < 0) return;
    close(fd_);
    std::remove(temp_.c_str());
}

// write may take only part of the bytes, so the loop goes on from where it stopped. used_ is reset
// only after full success.
bool RunFileWriter::Drain() {
    for (size_t done = 0; done < used_;) {
        const ssize_t n = write(fd_, buffer_.get() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    used_ = 0;
    return true;
}

void RunFileWriter::Put(const void* bytes, size_t size) {
    if (fd_ < 0 || !ok_) return;
    const char* from = static_cast<const char*>(bytes);
    while (size > 0) {
        // A full buffer is written out only when more bytes come. With 65530 bytes used, a number
        // puts 6 bytes in, drains, and puts its last 2 at the start.
        if (used_ == kBufferBytes && !Drain()) {
            ok_ = false;
            return;
        }
        const size_t n = std::min(size, kBufferBytes - used_);
        std::memcpy(buffer_.get() + used_, from, n);
        used_ += n;
        from += n;
        size -= n;
    }
}

void RunFileWriter::Kind(char kind) { Put(&kind, 1); }

void RunFileWriter::Number(uint64_t value) {
    unsigned char bytes[8];
    // Shifting fixes the byte order whatever the machine's own: 258 is written as 02 01 and six
    // zero bytes.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    Put(bytes, 8);
}

void RunFileWriter::Text(std::string_view text) {
    Number(text.size());
    Put(text.data(), text.size());
}

bool RunFileWriter::Commit() {
    if (fd_ < 0) return false;
    // The last bytes must reach the file, and the disk when durable, before the rename below makes
    // it visible.
    bool ok = ok_ && Drain() && (!durable_ || fsync(fd_) == 0);
    // close stands first in the expression so that the descriptor is released even after an
    // earlier failure; its own failure counts too.
    ok = close(fd_) == 0 && ok;
    // Tells the destructor that nothing is left to close or remove.
    fd_ = -1;
    ok = ok && std::rename(temp_.c_str(), path_.c_str()) == 0;
    if (!ok) std::remove(temp_.c_str());
    return ok;
}

RunFileReader::RunFileReader(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) return;
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    data_ = buffer_.get();
}

RunFileReader::RunFileReader(const std::string& path, std::string& whole, size_t most) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) return;
    struct stat st {};
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) <= most) {
        // Read to its end: a file that grew meanwhile is read as far as the room goes, one
        // that shrank as far as it goes.
        whole.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < whole.size()) {
            const ssize_t n = read(fd_, whole.data() + got, whole.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok_ = false;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // Cuts off the zero bytes resize put in where the file ended early, so that they are not
        // taken for records.
        whole.resize(got);
        whole_ = true;
        data_ = whole.data();
        end_ = got;
        return;
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    data_ = buffer_.get();
}

RunFileReader::~RunFileReader() {
    if (fd_ >= 0) close(fd_);
}

bool RunFileReader::Fill() {
    // A file read whole is in hand: its end is the end.
    if (whole_) return false;
    at_ = 0;
    end_ = 0;
    for (;;) {
        const ssize_t n = read(fd_, buffer_.get(), kBufferBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok_ = false;
        if (n <= 0) return false;
        end_ = static_cast<size_t>(n);
        return true;
    }
}

bool RunFileReader::Get(void* bytes, size_t size) {
    if (fd_ < 0 || !ok_) return false;
    char* to = static_cast<char*>(bytes);
    while (size > 0) {
        // Running out inside a field is a fault, whereas Next, which stands between records, takes
        // the same end as the normal one.
        if (at_ == end_ && !Fill()) {
            ok_ = false;
            return false;
        }
        const size_t n = std::min(size, end_ - at_);
        std::memcpy(to, data_ + at_, n);
        at_ += n;
        to += n;
        size -= n;
    }
    return true;
}

bool RunFileReader::Next(char& kind) {
    if (fd_ < 0 || !ok_) return false;
    if (at_ == end_ && !Fill()) return false;
    kind = data_[at_++];
    return true;
}

uint64_t RunFileReader::Number() {
    unsigned char bytes[8] = {};
    if (!Get(bytes, 8)) return 0;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}

std::string RunFileReader::Text() {
    std::string text;
    Text(text);
    return text;
}

void RunFileReader::Text(std::string& text) {
    const uint64_t size = Number();
    // The length is checked before the resize, so a damaged one cannot ask for gigabytes.
    if (!ok_ || size > kMaxText) {
        ok_ = false;
        text.clear();
        return;
    }
    text.resize(size);
    if (!Get(text.data(), text.size())) text.clear();
}

std::string_view RunFileReader::TextView(std::string& room) {
    if (!whole_) {
        Text(room);
        return room;
    }
    const uint64_t size = Number();
    // Comparing with what remains, rather than adding size to at_, cannot overflow.
    if (!ok_ || size > kMaxText || size > end_ - at_) {
        ok_ = false;
        return {};
    }
    const std::string_view text(data_ + at_, static_cast<size_t>(size));
    at_ += static_cast<size_t>(size);
    return text;
}
