/*
 * Opens a capture file and, when it is gzip-compressed, hands out a descriptor of an inflated copy
 * instead. OpenCaptureBytes looks the file up by identity in a short process-wide list under one
 * lock, inflates it into a nameless temporary file on a miss, and gives the caller a duplicate of
 * the kept descriptor. Content that does not begin like a capture is remembered too, without a
 * descriptor, and the caller then gets the compressed file as it is. What was inflated before an
 * error is still handed out, with a text saying why it is partial.
 */
#include "analyser/capture/CompressedCapture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "analyser/capture/CaptureFormatTable.h"
#include "core/TextFormat.h"

namespace capture {

namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr size_t kKeptCopies = 2;
// Inflating stops when the temporary folder would keep less than this free.
constexpr uint64_t kKeepFree = uint64_t{256} << 20;
// Stays below kKeepFree so that the space written between two checks cannot use up the reserve by
// itself: with 260 MiB free a check passes, 64 MiB more leave 196 MiB, and the next check stops.
constexpr uint64_t kCheckFreeEvery = uint64_t{64} << 20;

bool IsGzip(const uint8_t* b) { return b[0] == 0x1F && b[1] == 0x8B && b[2] == 0x08; }

// Tells whether a kept copy still belongs to the file: a changed size or modification time makes a
// new identity, so the file is inflated again, while another path to the same inode finds the same
// copy.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
    bool operator==(const Identity&) const = default;
};

Identity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec),
            static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Has no destructor that closes fd, so CloseCopy must run before an entry leaves the list.
struct Copy {
    Identity identity;
    // The path of the call that inflated it; a later hit through another path leaves it unchanged.
    std::string path;
    int fd = -1;          // the inflated copy; -1 when the content is no capture
    std::string problem;
};

struct Copies {
    std::mutex lock;
    std::list<Copy> kept;  // most recent first
};

Copies& Kept() {
    static Copies* copies = new Copies;  // lives as long as the process
    return *copies;
}

void CloseCopy(Copy& copy) {
    if (copy.fd >= 0) ::close(copy.fd);
    copy.fd = -1;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t done = ::write(fd, bytes, length);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        length -= static_cast<size_t>(done);
    }
    return true;
}

// Any outcome but NoMatch counts. The head is padded with zeros, but detect is told the real
// length, so a short content is not judged by the padding.
bool StartsLikeCapture(const uint8_t* bytes, size_t length) {
    uint8_t head[kDetectBytes] = {};
    std::memcpy(head, bytes, std::min(length, sizeof head));
    for (const FormatFamily* family : FormatFamilies())
        if (family->detect(head, std::min(length, sizeof head)).outcome != Detection::NoMatch) return true;
    return false;
}

// Inflates the gzip members of `in` into a new unnamed file. copy.fd stays -1 when the content
// does not begin like a capture or no temporary file can be made (then problem says so).
void Inflate(int in, Copy& copy) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer rather than a zlib
    // stream.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        copy.problem = "The gzip-compressed capture could not be inflated (no memory)";
        return;
    }
    std::vector<uint8_t> input(kChunk);
    std::vector<uint8_t> output(kChunk);
    std::vector<uint8_t> head;  // the first inflated bytes, until the signature is judged
    bool judged = false;
    int out = -1;
    uint64_t inputAt = 0;
    uint64_t written = 0;
    uint64_t checkedAt = 0;
    bool inputEnded = false;
    bool ended = false;  // a member ended, and nothing more came
    std::string problem;
    // Takes each inflated block, and false ends the inflating. Blocks gather in head until
    // kDetectBytes are there or the stream has ended; only then is a temporary file made, so
    // content that is no capture never reaches the disk.
    auto put = [&](const uint8_t* bytes, size_t length) -> bool {
        if (!judged) {
            head.insert(head.end(), bytes, bytes + length);
            if (head.size() < kDetectBytes && !ended) return true;
            judged = true;
            if (!StartsLikeCapture(head.data(), head.size())) return false;
            out = OpenUnnamedTemporary("sondrel-inflate-");
            if (out < 0) {
                problem = "The gzip-compressed capture could not be inflated: no temporary file can be made";
                return false;
            }
            bytes = head.data();
            length = head.size();
        }
        // The first check comes after 64 MiB, so smaller captures are written without one. When
        // fstatvfs fails, the inflating goes on.
        if (written - checkedAt >= kCheckFreeEvery) {
            checkedAt = written;
            struct statvfs fs {};
            if (::fstatvfs(out, &fs) == 0 && static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize < kKeepFree) {
                problem = FormatText("The gzip-compressed capture was inflated only in part (%" PRIu64 " bytes): the "
                                     "temporary folder's disk is nearly full",
                                     static_cast<uint64_t>(written));
                return false;
            }
        }
        if (!WriteAll(out, bytes, length)) {
            problem = FormatText("The gzip-compressed capture was inflated only in part (%" PRIu64 " bytes): %s",
                                 static_cast<uint64_t>(written), std::strerror(errno));
            return false;
        }
        written += length;
        // Only after the write, since bytes may point into head until then. Emptying it also keeps
        // written + head.size() from counting the first bytes twice in the messages.
        if (!head.empty()) std::vector<uint8_t>().swap(head);
        return true;
    };
    bool going = true;
    bool outputFull = false;  // the last call filled the output: more may come without input
    while (going) {
        if (z.avail_in == 0 && !inputEnded) {
            // Reads by position, which leaves the descriptor's offset alone: the caller may still
            // be given this same descriptor.
            ssize_t got = ::pread(in, input.data(), input.size(), static_cast<off_t>(inputAt));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                inputEnded = true;
            } else {
                inputAt += static_cast<uint64_t>(got);
                z.next_in = input.data();
                z.avail_in = static_cast<uInt>(got);
            }
        }
        // With outputFull set, zlib may still hold output from input it already took, so one more
        // call is made before the stream is said to be cut short.
        if (z.avail_in == 0 && inputEnded && !outputFull) {
            problem = FormatText("The gzip-compressed capture ends inside its stream, after %" PRIu64 " inflated bytes",
                                 static_cast<uint64_t>(written + head.size()));
            break;
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        const int result = inflate(&z, Z_NO_FLUSH);
        const size_t produced = output.size() - z.avail_out;
        outputFull = z.avail_out == 0;
        if (result == Z_STREAM_END) {
            // Another member may follow (as concatenated gzip files hold); anything else ends it.
            if (z.avail_in == 0 && !inputEnded) {
                // The member may have ended exactly at the end of the buffer, so it is refilled
                // before looking for the next header.
                ssize_t got = 0;
                do got = ::pread(in, input.data(), input.size(), static_cast<off_t>(inputAt));
                while (got < 0 && errno == EINTR);
                if (got > 0) {
                    inputAt += static_cast<uint64_t>(got);
                    z.next_in = input.data();
                    z.avail_in = static_cast<uInt>(got);
                } else {
                    inputEnded = true;
                }
            }
            const bool another = z.avail_in >= 3 && IsGzip(z.next_in);
            if (another) {
                // Keeps next_in and avail_in, so the next member is read from here and its bytes
                // follow in the same output file.
                inflateReset(&z);
            } else {
                ended = true;
                going = false;
            }
        } else if (result == Z_BUF_ERROR && produced == 0 && z.avail_in == 0 && inputEnded) {
            outputFull = false;  // nothing more without input: the loop says where the stream ends
        } else if (result != Z_OK && !(result == Z_BUF_ERROR && produced > 0)) {
            problem = FormatText("The gzip-compressed capture is damaged after %" PRIu64 " inflated bytes (%s)",
                                 static_cast<uint64_t>(written + head.size() + produced),
                                 z.msg != nullptr ? z.msg : "data error");
            going = false;
            // Lets put judge a head shorter than kDetectBytes, so that what came before the damage
            // is still kept.
            ended = true;
        }
        // The second condition calls put even without new bytes, because a stream that has ended
        // must still be judged.
        if (produced > 0 || (ended && !judged)) {
            if (!put(output.data(), produced)) break;
        }
    }
    // Reached when the input stopped before kDetectBytes were gathered; put then judges and writes
    // the few bytes there are.
    if (!judged && !head.empty()) {
        ended = true;
        (void)put(nullptr, 0);
    }
    inflateEnd(&z);
    if (out >= 0) {
        copy.fd = out;
        copy.problem = problem;
    } else if (!problem.empty() && judged) {
        copy.problem = problem;
    }
}

}  // namespace

CaptureBytes OpenCaptureBytes(const std::string& path) {
    CaptureBytes bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    bytes.fd = fd;
    struct stat st {};
    uint8_t magic[3] = {};
    // A file that is not regular, has fewer than three bytes or lacks the gzip signature is
    // returned as opened, its offset still at the start.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::pread(fd, magic, sizeof magic, 0) != 3 || !IsGzip(magic))
        return bytes;
    const Identity identity = IdentityOf(st);
    Copies& copies = Kept();
    // Held during the inflating as well, so a second caller for the same file waits and then finds
    // the copy instead of inflating it again.
    std::lock_guard<std::mutex> guard(copies.lock);
    auto found = std::find_if(copies.kept.begin(), copies.kept.end(),
                              [&](const Copy& c) { return c.identity == identity; });
    if (found == copies.kept.end()) {
        Copy copy;
        copy.identity = identity;
        copy.path = path;
        Inflate(fd, copy);
        copies.kept.push_front(std::move(copy));
        while (copies.kept.size() > kKeptCopies) {
            // Descriptors handed out earlier are duplicates and stay readable; the nameless file's
            // space is freed when the last of them is closed.
            CloseCopy(copies.kept.back());
            copies.kept.pop_back();
        }
        found = copies.kept.begin();
    } else {
        copies.kept.splice(copies.kept.begin(), copies.kept, found);
        found = copies.kept.begin();
    }
    if (found->fd < 0) return bytes;  // no capture inside: the compressed file as it is
    // The duplicate shares its file offset with the kept descriptor, and in a new copy that offset
    // stands after the last write, so readers should read by position or map the file.
    const int copyFd = ::fcntl(found->fd, F_DUPFD_CLOEXEC, 0);
    if (copyFd < 0) return bytes;
    ::close(fd);
    bytes.fd = copyFd;
    bytes.inflated = true;
    // Set on every hit, so a partial copy found again reports its problem again.
    bytes.problem = found->problem;
    return bytes;
}

// Returns a read-write descriptor that the caller must close, from the first folder that allows
// one, or -1 when none does. An empty TMPDIR counts as unset.
int OpenUnnamedTemporary(const std::string& namePrefix) {
    std::vector<std::string> folders;
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') folders.emplace_back(tmp);
    folders.emplace_back("/var/tmp");
    folders.emplace_back("/tmp");
    for (const std::string& folder : folders) {
        int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        // Without unnamed files on that file system: a named one, unlinked at once.
        std::string name = folder + "/" + namePrefix + "XXXXXX";
        // mkostemp replaces the X characters in name itself, which is why the unlink below finds
        // the right file.
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) {
            ::unlink(name.c_str());
            return fd;
        }
    }
    return -1;
}

void ForgetInflatedCapture(const std::string& path) {
    Copies& copies = Kept();
    std::lock_guard<std::mutex> guard(copies.lock);
    for (auto it = copies.kept.begin(); it != copies.kept.end();) {
        if (it->path == path) {
            CloseCopy(*it);
            it = copies.kept.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace capture
