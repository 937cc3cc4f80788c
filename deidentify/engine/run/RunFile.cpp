#include "deidentify/engine/run/RunFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

// A text longer than this is no text a run keeps (a read past it is a damaged file).
constexpr uint64_t kMaxText = uint64_t{1} << 30;
// A run file is read and written by one thread, in records of a few bytes: through a buffer of
// this size, without the stream's lock.
constexpr size_t kBufferBytes = size_t{1} << 16;

}  // namespace

bool MakeRunFolder(const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

RunFileWriter::RunFileWriter(std::string path, bool durable) : path_(std::move(path)), durable_(durable) {
    temp_ = path_ + ".tmp-" + std::to_string(static_cast<long long>(getpid()));
    const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
        close(fd);
        return;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
}

RunFileWriter::~RunFileWriter() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    std::remove(temp_.c_str());
}

void RunFileWriter::Put(const void* bytes, size_t size) {
    if (file_ == nullptr || !ok_) return;
    if (size != 0 && fwrite_unlocked(bytes, 1, size, file_) != size) ok_ = false;
}

void RunFileWriter::Kind(char kind) { Put(&kind, 1); }

void RunFileWriter::Number(uint64_t value) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    Put(bytes, 8);
}

void RunFileWriter::Text(std::string_view text) {
    Number(text.size());
    Put(text.data(), text.size());
}

bool RunFileWriter::Commit() {
    if (file_ == nullptr) return false;
    bool ok = ok_ && std::fflush(file_) == 0 && (!durable_ || fsync(fileno(file_)) == 0);
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    ok = ok && std::rename(temp_.c_str(), path_.c_str()) == 0;
    if (!ok) std::remove(temp_.c_str());
    return ok;
}

RunFileReader::RunFileReader(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    file_ = fdopen(fd, "rb");
    if (file_ == nullptr) {
        close(fd);
        return;
    }
    std::setvbuf(file_, nullptr, _IOFBF, kBufferBytes);
}

RunFileReader::~RunFileReader() {
    if (file_ != nullptr) std::fclose(file_);
}

bool RunFileReader::Get(void* bytes, size_t size) {
    if (file_ == nullptr || !ok_) return false;
    if (size != 0 && fread_unlocked(bytes, 1, size, file_) != size) ok_ = false;
    return ok_;
}

bool RunFileReader::Next(char& kind) {
    if (file_ == nullptr || !ok_) return false;
    const int c = getc_unlocked(file_);
    if (c == EOF) return false;
    kind = static_cast<char>(c);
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
    if (!ok_ || size > kMaxText) {
        ok_ = false;
        text.clear();
        return;
    }
    text.resize(size);
    if (!Get(text.data(), text.size())) text.clear();
}
