#include "analyser/presentation/CStdioFile.h"

#include <cstring>
#include <sys/types.h>

CStdioFile::~CStdioFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool CStdioFile::Open(const std::string& path, OpenMode mode) {
    if (file_ != nullptr) Close();
    failed_ = false;
    file_ = std::fopen(path.c_str(), mode == ModeAppend ? "ab" : "wb");
    return file_ != nullptr;
}

bool CStdioFile::Close() {
    if (file_ == nullptr) return !failed_;
    if (std::fflush(file_) != 0) failed_ = true;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

uint64_t CStdioFile::GetLength() const {
    if (file_ == nullptr) return 0;
    std::fflush(file_);
    const off_t here = ftello(file_);
    if (here < 0 || fseeko(file_, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(file_);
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
    text_.append(static_cast<const char*>(bytes), count);
    return true;
}
