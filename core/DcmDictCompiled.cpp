/*
 * Lends the compiled dictionary in place of a load once the named file proves identical to the
 * bytes it was made from. For checks type, size and then the bytes through one descriptor, so a
 * path renamed meanwhile cannot mix two files, and only after that touches the content, which is
 * built once on first use.
 */
#include "core/DcmDictCompiled.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Closes a descriptor when the comparison is done.
class OpenFile {
public:
    explicit OpenFile(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Whether the descriptor's file holds exactly these bytes, read to its end.
bool HoldsExactly(int fd, std::string_view bytes) {
    char chunk[16384];
    size_t at = 0;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return at == bytes.size();
        const auto size = static_cast<size_t>(got);
        // at never exceeds bytes.size(), so the subtraction cannot wrap; the size test comes first
        // to keep memcmp inside bytes when the file has grown.
        if (size > bytes.size() - at || std::memcmp(chunk, bytes.data() + at, size) != 0) return false;
        at += size;
    }
}

}  // namespace

const DcmDictContent& DcmDictCompiled::Content() {
    // Held by a pointer that is never deleted, so no destructor runs at exit under a reader.
    static const DcmDictContent* const content = new DcmDictContent(Tables());
    return *content;
}

std::shared_ptr<const DcmDictContent> DcmDictCompiled::For(const std::filesystem::path& file) {
    const OpenFile opened(file);
    if (opened.fd() < 0) return nullptr;
    struct stat st {};
    if (::fstat(opened.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const std::string_view source = Source();
    if (static_cast<uintmax_t>(st.st_size) != source.size() || !HoldsExactly(opened.fd(), source)) return nullptr;
    // Not owned: the compiled content lives as long as the process.
    return std::shared_ptr<const DcmDictContent>(std::shared_ptr<const DcmDictContent>(), &Content());
}
