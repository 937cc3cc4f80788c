// What the machine gives a de-identification of large files at most: every file of a tree
// copied whole by the kernel (copy_file_range) into a new file of an output folder, by one or
// more threads at once, with nothing read, parsed or changed. A run of veshmar writes each file's
// pixel data the same way, so its time per byte cannot fall below this one's.
//   deidentify_copy_floor copy <tree> <empty output folder> <threads>
// (by reads and writes where the kernel cannot copy between the two file systems)
//   deidentify_copy_floor memcpy <threads> [MiB per thread, default 64]
// "copy" prints the files, the seconds of wall time and the user and system CPU seconds;
// "memcpy" the memory bandwidth of threads copying 512 KiB pieces between regions of their own
// (touched before the clock starts), in GB/s copied.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPiece = 512 * 1024;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

int Usage() {
    std::fprintf(stderr,
                 "usage: deidentify_copy_floor copy <tree> <empty output folder> <threads>\n"
                 "       deidentify_copy_floor memcpy <threads> [MiB per thread]\n");
    return 2;
}

bool Count(const char* text, int32_t most, int32_t& value) {
    const char* end = text + std::strlen(text);
    int32_t parsed = 0;
    const auto [stop, error] = std::from_chars(text, end, parsed);
    if (error != std::errc() || stop != end || parsed < 1 || parsed > most) return false;
    value = parsed;
    return true;
}

// One file copied whole into a new file of the folder open as outFolder, named name: false on any
// failure (the message printed).
bool CopyOne(const std::string& source, int outFolder, const std::string& name) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        std::perror(source.c_str());
        return false;
    }
    struct stat st {};
    const int out = ::fstat(in, &st) == 0 ? ::openat(outFolder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644) : -1;
    bool ok = out >= 0;
    loff_t from = 0;
    bool kernel = true;
    std::vector<uint8_t> piece;
    while (ok && from < st.st_size) {
        if (kernel) {
            const ssize_t copied = ::copy_file_range(in, &from, out, nullptr, static_cast<size_t>(st.st_size - from), 0);
            // Between file systems that cannot copy to each other, by reads and writes as veshmar does.
            if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) kernel = false;
            else ok = copied > 0;
            continue;
        }
        piece.resize(kPiece);
        const ssize_t got = ::pread(in, piece.data(), piece.size(), from);
        ok = got > 0 && ::write(out, piece.data(), static_cast<size_t>(got)) == got;
        from += got;
    }
    if (ok) {
        const std::string self = "/proc/self/fd/" + std::to_string(out);
        ok = ::linkat(AT_FDCWD, self.c_str(), outFolder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    if (!ok) std::perror(source.c_str());
    if (out >= 0) ::close(out);
    ::close(in);
    return ok;
}

int Copy(const char* tree, const char* output, int32_t threads) {
    std::vector<std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(tree, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file(error)) files.push_back(it->path().string());
    }
    if (error) {
        std::fprintf(stderr, "%s: %s\n", tree, error.message().c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());
    const int outFolder = ::open(output, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (outFolder < 0) {
        std::perror(output);
        return 1;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (int32_t t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (size_t i = next++; i < files.size() && !failed; i = next++) {
                    if (!CopyOne(files[i], outFolder, "F" + std::to_string(i))) failed = true;
                }
            });
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(outFolder);
    if (failed) return 1;
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("files %zu threads %d wall %.3f user %.3f sys %.3f\n", files.size(), threads, wall,
                Seconds(usage.ru_utime), Seconds(usage.ru_stime));
    return 0;
}

int Memcpy(int32_t threads, int32_t mebibytes) {
    const size_t region = static_cast<size_t>(mebibytes) << 20;
    constexpr int32_t kRounds = 8;
    std::vector<std::vector<uint8_t>> from, to;
    for (int32_t t = 0; t < threads; ++t) {
        from.emplace_back(region, uint8_t{1});
        to.emplace_back(region, uint8_t{2});
    }
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> workers;
        for (int32_t t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                for (int32_t round = 0; round < kRounds; ++round) {
                    for (size_t at = 0; at + kPiece <= region; at += kPiece) {
                        std::memcpy(to[t].data() + at, from[t].data() + at, kPiece);
                    }
                }
            });
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int32_t t = 0; t < threads; ++t) {
        if (to[t][region / 2] != 1) return 1;
    }
    const double bytes = static_cast<double>(threads) * static_cast<double>(region / kPiece * kPiece) * kRounds;
    std::printf("threads %d memcpy %.1f GB/s\n", threads, bytes / wall / 1e9);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t threads = 0;
    if (argc == 5 && std::strcmp(argv[1], "copy") == 0 && Count(argv[4], 256, threads)) {
        return Copy(argv[2], argv[3], threads);
    }
    int32_t mebibytes = 64;
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "memcpy") == 0 && Count(argv[2], 256, threads) &&
        (argc == 3 || Count(argv[3], 1024, mebibytes))) {
        return Memcpy(threads, mebibytes);
    }
    return Usage();
}
