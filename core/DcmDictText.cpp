#include "core/DcmDictText.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Reads lines of at most kDcmDictMaxLineBytes; longer lines are read over and skipped.
class LineReader {
public:
    explicit LineReader(std::FILE* file) : file_(file) {}

    // The next line without its line feed, or nothing at the end of the file.
    std::optional<std::string> Next() {
        for (;;) {
            std::string line;
            bool tooLong = false;
            int c = 0;
            bool any = false;
            while ((c = std::fgetc(file_)) != EOF) {
                any = true;
                if (c == '\n') break;
                if (line.size() < kDcmDictMaxLineBytes) {
                    line.push_back(static_cast<char>(c));
                } else {
                    tooLong = true;
                }
            }
            if (!any) return std::nullopt;
            if (!tooLong) return line;
            if (c == EOF) return std::nullopt;
        }
    }

private:
    std::FILE* file_;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string TrimSpace(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string TrimBlanksAndQuotes(std::string_view s) {
    auto strip = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
    size_t b = 0, e = s.size();
    while (b < e && strip(s[b])) ++b;
    while (e > b && strip(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool IsIgnored(const std::string& line) { return line.empty() || line.front() == ';'; }

// Opens a dictionary file for reading, refusing files above the size limit.
FilePtr OpenDictionaryFile(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return nullptr;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return nullptr;
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kDcmDictMaxFileBytes) return nullptr;
    return file;
}

// The decimal number at the start of text (blanks and a sign allowed), as the classic atoi.
int64_t LeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0xFFFFFFFFll) value &= 0xFFFFFFFFll;  // only the low bits are kept anyway
    }
    return negative ? -value : value;
}

}  // namespace

std::vector<std::string> DcmDictSplitLine(const std::string& line, bool trim) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t cut = line.find(",\"", start);
        std::string_view piece = std::string_view(line).substr(
            start, cut == std::string::npos ? std::string::npos : cut - start);
        pieces.push_back(trim ? TrimBlanksAndQuotes(piece) : std::string(piece));
        if (cut == std::string::npos) break;
        start = cut + 1;  // the quote stays with the next piece and is trimmed or removed there
    }
    return pieces;
}

int DcmDictLoadTextFile(const std::filesystem::path& path, DcmDictContent& content) {
    FilePtr file = OpenDictionaryFile(path);
    if (!file) return -1;

    enum class Section { Before, Uids, Elements };
    Section section = Section::Before;
    std::vector<std::string> uidLines;
    std::vector<std::string> elementLines;
    LineReader reader(file.get());
    while (std::optional<std::string> raw = reader.Next()) {
        std::string line = TrimSpace(*raw);
        if (IsIgnored(line)) continue;
        switch (section) {
        case Section::Before:
            if (EqualsNoCase(line, "[RegUID]")) section = Section::Uids;
            break;
        case Section::Uids:
            if (EqualsNoCase(line, "[RegDcmElem]")) {
                section = Section::Elements;
            } else {
                uidLines.push_back(std::move(line));
            }
            break;
        case Section::Elements:
            elementLines.push_back(std::move(line));
            break;
        }
    }

    content.Reserve(uidLines.size(), elementLines.size());
    for (const std::string& line : uidLines) {
        std::vector<std::string> f = DcmDictSplitLine(line, true);
        if (f.size() < 4) continue;
        content.AddUid({std::move(f[0]), std::move(f[1]), std::move(f[2]), std::move(f[3])});
    }
    for (const std::string& line : elementLines) {
        std::vector<std::string> f = DcmDictSplitLine(line, true);
        if (f.size() < 6) continue;
        size_t comma = f[5].find(',');
        if (comma == std::string::npos) continue;
        DcmDictElemEntry entry;
        entry.Group = std::move(f[0]);
        entry.Element = std::move(f[1]);
        entry.Name = std::move(f[2]);
        entry.VR = std::move(f[3]);
        entry.VM = std::move(f[4]);
        entry.Status = f[5].substr(0, comma);
        entry.Wildcard = static_cast<uint8_t>(LeadingNumber(std::string_view(f[5]).substr(comma + 1)) & 0xFF);
        content.AddElement(std::move(entry));
    }
    return 0;
}

int DcmDictListTextElements(const std::filesystem::path& path, std::vector<std::string>& out) {
    FilePtr file = OpenDictionaryFile(path);
    if (!file) return 0;
    LineReader reader(file.get());
    bool inElements = false;
    while (std::optional<std::string> raw = reader.Next()) {
        std::string line = TrimSpace(*raw);
        if (!inElements) {
            inElements = EqualsNoCase(line, "[RegDcmElem]");
            continue;
        }
        if (IsIgnored(line)) continue;
        std::vector<std::string> p = DcmDictSplitLine(line, false);
        if (p.size() < 6) continue;
        std::string text = p[0] + p[1] + "  " + p[3] + "  " + p[2];
        std::erase(text, '"');
        out.push_back(std::move(text));
    }
    return 1;
}
