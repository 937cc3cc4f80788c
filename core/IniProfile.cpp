#include "core/IniProfile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A settings file is small; anything larger is refused rather than read into memory.
constexpr size_t kMaxIniFileSize = 16u * 1024u * 1024u;

// Serialises the read-modify-write of INI files within the process.
std::mutex g_writeMutex;

struct Line {
    std::string text;  // without its line end
    std::string eol;   // "\r\n", "\n", or "" for a last line without one
};

enum class Load { Ok, Missing, Failed };

// A UTF-8 byte order mark that editors put at the start of a file; kept, but not part of line 1.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Files replaced by this process so far: a snapshot taken before the last one is stale.
std::atomic<uint64_t> g_replaced{0};

Load LoadLines(const std::string& path, std::vector<Line>& lines, std::string& bom) {
    lines.clear();
    bom.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? Load::Missing : Load::Failed;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxIniFileSize) {
        ::close(fd);
        return Load::Failed;
    }
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return Load::Failed;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
        if (bytes.size() > kMaxIniFileSize) {  // grew while being read
            ::close(fd);
            return Load::Failed;
        }
    }
    ::close(fd);

    size_t start = 0;
    if (std::string_view(bytes).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        bom = kByteOrderMark;
        start = kByteOrderMark.size();
    }
    while (start < bytes.size()) {
        const size_t nl = bytes.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back({bytes.substr(start), ""});
            break;
        }
        std::string text = bytes.substr(start, nl - start);
        std::string eol = "\n";
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
            eol = "\r\n";
        }
        lines.push_back({std::move(text), std::move(eol)});
        start = nl + 1;
    }
    return Load::Ok;
}

// The line end new lines get: the one the file already uses, else "\n".
std::string LineEndOf(const std::vector<Line>& lines) {
    return !lines.empty() && lines.front().eol == "\r\n" ? "\r\n" : "\n";
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "[name]" after optional blanks; the name is what lies before the first "]" (or the line's end).
bool ParseHeader(std::string_view text, std::string_view& name) {
    text = Trim(text);
    if (text.empty() || text.front() != '[') return false;
    text.remove_prefix(1);
    const size_t close = text.find(']');
    name = Trim(close == std::string_view::npos ? text : text.substr(0, close));
    return true;
}

// "key=value"; comment lines (";") and lines without "=" hold no key. value is left untrimmed.
bool ParseKey(std::string_view text, std::string_view& key, std::string_view& value) {
    text = Trim(text);
    if (text.empty() || text.front() == ';' || text.front() == '[') return false;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return false;
    key = Trim(text.substr(0, eq));
    value = text.substr(eq + 1);
    return true;
}

struct Position {
    size_t header = std::string::npos;  // line of the section header
    size_t end = 0;                     // first line after the section
    size_t keyLine = std::string::npos;
};

Position Locate(const std::vector<Line>& lines, std::string_view section) {
    Position pos;
    section = Trim(section);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (!ParseHeader(lines[i].text, name)) continue;
        if (pos.header != std::string::npos) {
            pos.end = i;
            return pos;
        }
        if (EqualNoCase(name, section)) pos.header = i;
    }
    if (pos.header == std::string::npos) return pos;
    pos.end = lines.size();
    return pos;
}

size_t FindKey(const std::vector<Line>& lines, const Position& pos, std::string_view key) {
    key = Trim(key);
    for (size_t i = pos.header + 1; i < pos.end; ++i) {
        std::string_view k, v;
        if (ParseKey(lines[i].text, k, v) && EqualNoCase(k, key)) return i;
    }
    return std::string::npos;
}

std::string CleanValue(std::string_view raw, size_t maxLength) {
    std::string_view v = Trim(raw);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    if (v.size() > maxLength) v = v.substr(0, maxLength);
    return std::string(v);
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

enum class Save { Ok, TempFailed, WriteFailed };

// Writes the content to a fresh file beside the target and renames it over the target, keeping
// the target's permission bits.
Save SaveReplacing(const std::string& path, const std::string& content, std::string& tempPath) {
    g_replaced.fetch_add(1);
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    tempPath = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> pattern(tempPath.begin(), tempPath.end());
    pattern.push_back('\0');
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return Save::TempFailed;
    tempPath = pattern.data();

    mode_t mode = 0644;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(tempPath.c_str());
        return Save::WriteFailed;
    }
    return Save::Ok;
}

std::string Join(const std::string& bom, const std::vector<Line>& lines) {
    std::string out = bom;
    for (const Line& l : lines) {
        out += l.text;
        out += l.eol;
    }
    return out;
}

// The file a write goes to: the target of a symbolic link, so that the link survives the rename.
std::string WriteTarget(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) return resolved.string();
    }
    return path;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

struct IniReadSnapshot::Taken {
    struct File {
        std::string path;
        Load load = Load::Missing;
        std::vector<Line> lines;
        std::string bom;
    };
    std::vector<File> files;  // each file as first read
    uint64_t replaced = 0;    // g_replaced when they were read
};

namespace {

thread_local IniReadSnapshot* t_snapshot = nullptr;

}  // namespace

IniReadSnapshot::IniReadSnapshot() : taken_(std::make_unique<Taken>()), outer_(t_snapshot) { t_snapshot = this; }

IniReadSnapshot::~IniReadSnapshot() { t_snapshot = outer_; }

std::string IniReadString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          size_t maxLength) {
    std::vector<Line> own;
    std::string ownBom;
    const std::vector<Line>* read = &own;
    if (t_snapshot != nullptr) {
        IniReadSnapshot::Taken& taken = *t_snapshot->taken_;
        const uint64_t replaced = g_replaced.load();
        if (taken.replaced != replaced) {
            taken.files.clear();
            taken.replaced = replaced;
        }
        auto file = std::find_if(taken.files.begin(), taken.files.end(),
                                 [&](const IniReadSnapshot::Taken::File& f) { return f.path == path; });
        if (file == taken.files.end()) {
            file = taken.files.insert(taken.files.end(), IniReadSnapshot::Taken::File{path, Load::Missing, {}, {}});
            file->load = LoadLines(path, file->lines, file->bom);
        }
        if (file->load != Load::Ok) return defaultValue;
        read = &file->lines;
    } else if (LoadLines(path, own, ownBom) != Load::Ok) {
        return defaultValue;
    }
    const std::vector<Line>& lines = *read;
    const Position pos = Locate(lines, section);
    if (pos.header == std::string::npos) return defaultValue;
    const size_t at = FindKey(lines, pos, key);
    if (at == std::string::npos) return defaultValue;
    std::string_view k, v;
    ParseKey(lines[at].text, k, v);
    return CleanValue(v, maxLength);
}

int32_t IniReadInt(const std::string& path, const std::string& section, const std::string& key,
                   int32_t defaultValue) {
    const std::string text = IniReadString(path, section, key, "");
    if (text.empty()) return defaultValue;
    size_t i = 0;
    bool negative = false;
    if (text[i] == '-' || text[i] == '+') negative = text[i++] == '-';
    uint32_t value = 0;  // wraps like a 32-bit register
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

bool IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
    const std::string_view cleanKey = Trim(key);
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
        section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
        cleanKey.empty() || cleanKey.front() == ';' || cleanKey.front() == '[')
        return false;

    std::lock_guard lock(g_writeMutex);
    const std::string target = WriteTarget(path);
    std::vector<Line> lines;
    std::string bom;
    if (LoadLines(target, lines, bom) == Load::Failed) return false;
    const std::string before = Join(bom, lines);
    const std::string eol = LineEndOf(lines);
    const Position pos = Locate(lines, section);

    if (pos.header == std::string::npos) {
        if (!lines.empty()) {
            if (lines.back().eol.empty()) lines.back().eol = eol;
            if (!Trim(lines.back().text).empty()) lines.push_back({"", eol});
        }
        lines.push_back({"[" + std::string(Trim(section)) + "]", eol});
        lines.push_back({std::string(cleanKey) + "=" + value, eol});
    } else if (const size_t at = FindKey(lines, pos, key); at != std::string::npos) {
        const std::string& old = lines[at].text;
        const size_t indent = old.size() - TrimLeft(old).size();
        std::string_view oldKey, oldValue;
        ParseKey(old, oldKey, oldValue);
        lines[at].text = old.substr(0, indent) + std::string(oldKey) + "=" + value;
    } else {
        size_t after = pos.header;
        for (size_t i = pos.end; i > pos.header + 1; --i)
            if (!Trim(lines[i - 1].text).empty()) {
                after = i - 1;
                break;
            }
        if (lines[after].eol.empty()) lines[after].eol = eol;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after + 1),
                     Line{std::string(cleanKey) + "=" + value, eol});
    }
    // The key is the file's bytes, not the value: a value written again as it stands leaves the
    // file as it is (a run that writes its command line into the settings would otherwise replace
    // the file, and flush it to the disk, for nothing at every start).
    std::string after = Join(bom, lines);
    if (after == before) return true;
    std::string tempPath;
    return SaveReplacing(target, after, tempPath) == Save::Ok;
}

IniTidyResult IniTidy(const std::string& path, std::string& tempPath) {
    std::lock_guard lock(g_writeMutex);
    const std::string target = WriteTarget(path);
    std::vector<Line> lines;
    std::string bom;
    if (LoadLines(target, lines, bom) != Load::Ok) return IniTidyResult::Unreadable;
    const std::string eol = LineEndOf(lines);

    std::string out = bom;
    bool seenHeader = false;
    bool previousEmpty = false;
    for (const Line& line : lines) {
        const std::string_view text = TrimLeft(line.text);
        if (!text.empty() && text.front() == '[') {
            if (seenHeader && !previousEmpty) out += eol;
            seenHeader = true;
        }
        out += text;
        out += eol;
        previousEmpty = text.empty();
    }
    // A file that is tidy already is left as it is: rewriting it would change nothing but cost a
    // flush to the disk at every exit.
    tempPath.clear();
    if (out == Join(bom, lines)) return IniTidyResult::Done;
    return SaveReplacing(target, out, tempPath) == Save::Ok ? IniTidyResult::Done
                                                             : IniTidyResult::TempFileFailed;
}
