#include "core/DcmDictText.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <system_error>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The lines of a file read whole, each without its line feed; lines longer than
// kDcmDictMaxLineBytes are skipped.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}

    bool Next(std::string_view& line) {
        while (at_ < text_.size()) {
            const size_t feed = text_.find('\n', at_);
            const size_t end = feed == std::string_view::npos ? text_.size() : feed;
            const std::string_view found = text_.substr(at_, end - at_);
            at_ = feed == std::string_view::npos ? text_.size() : feed + 1;
            if (found.size() <= kDcmDictMaxLineBytes) {
                line = found;
                return true;
            }
        }
        return false;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimSpace(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsSpace(s[b])) ++b;
    while (e > b && IsSpace(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string_view TrimBlanksAndQuotes(std::string_view s) {
    auto strip = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
    size_t b = 0, e = s.size();
    while (b < e && strip(s[b])) ++b;
    while (e > b && strip(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool IsIgnored(std::string_view line) { return line.empty() || line.front() == ';'; }

// Reads a dictionary file whole, refusing files above the size limit.
bool ReadDictionaryFile(const std::filesystem::path& path, std::string& text) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return false;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kDcmDictMaxFileBytes) return false;
    // Read straight into the kept text (no buffer between: the run's start touches no page twice),
    // then on past the measured size in case the file grew meanwhile.
    if (!ec && size > 0) {
        text.resize(static_cast<size_t>(size));
        const size_t got = std::fread(text.data(), 1, text.size(), file.get());
        text.resize(got);
        if (got < static_cast<size_t>(size)) return true;
    }
    char chunk[4096];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        // A file that grew past the limit after it was measured is refused all the same.
        if (text.size() + got > kDcmDictMaxFileBytes) return false;
        text.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    return true;
}

// Cuts a line as DcmDictSplitLine does, trimmed, into at most `room` pieces kept in `pieces`;
// the number of pieces the line holds (also those beyond the room).
size_t SplitTrimmed(std::string_view line, std::string_view* pieces, size_t room) {
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t cut = line.find(",\"", start);
        const std::string_view piece =
            line.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
        if (count < room) pieces[count] = TrimBlanksAndQuotes(piece);
        ++count;
        if (cut == std::string_view::npos) return count;
        start = cut + 1;  // the quote stays with the next piece and is trimmed there
    }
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
        pieces.push_back(trim ? std::string(TrimBlanksAndQuotes(piece)) : std::string(piece));
        if (cut == std::string::npos) break;
        start = cut + 1;  // the quote stays with the next piece and is trimmed or removed there
    }
    return pieces;
}

int DcmDictLoadTextFile(const std::filesystem::path& path, DcmDictContent& content) {
    // Read whole and kept: the entries view their fields where they lie in it.
    std::string whole;
    if (!ReadDictionaryFile(path, whole)) return -1;
    const std::string_view text = content.KeepText(std::move(whole));

    enum class Section { Before, Uids, Elements };
    Section section = Section::Before;
    std::vector<std::string_view> uidLines;
    std::vector<std::string_view> elementLines;
    LineReader reader(text);
    for (std::string_view raw; reader.Next(raw);) {
        const std::string_view line = TrimSpace(raw);
        if (IsIgnored(line)) continue;
        switch (section) {
        case Section::Before:
            if (EqualsNoCase(line, "[RegUID]")) section = Section::Uids;
            break;
        case Section::Uids:
            if (EqualsNoCase(line, "[RegDcmElem]")) {
                section = Section::Elements;
            } else {
                uidLines.push_back(line);
            }
            break;
        case Section::Elements:
            elementLines.push_back(line);
            break;
        }
    }

    content.Reserve(uidLines.size(), elementLines.size());
    std::string_view f[6];
    for (const std::string_view line : uidLines) {
        if (SplitTrimmed(line, f, 4) < 4) continue;
        content.AddUid({f[0], f[1], f[2], f[3]});
    }
    for (const std::string_view line : elementLines) {
        if (SplitTrimmed(line, f, 6) < 6) continue;
        const size_t comma = f[5].find(',');
        if (comma == std::string_view::npos) continue;
        DcmDictElemEntry entry;
        entry.Group = f[0];
        entry.Element = f[1];
        entry.Name = f[2];
        entry.VR = f[3];
        entry.VM = f[4];
        entry.Status = f[5].substr(0, comma);
        entry.Wildcard = static_cast<uint8_t>(LeadingNumber(f[5].substr(comma + 1)) & 0xFF);
        content.AddElement(entry);
    }
    return 0;
}

int DcmDictListTextElements(const std::filesystem::path& path, std::vector<std::string>& out) {
    std::string text;
    if (!ReadDictionaryFile(path, text)) return 0;
    LineReader reader(text);
    bool inElements = false;
    for (std::string_view raw; reader.Next(raw);) {
        const std::string line(TrimSpace(raw));
        if (!inElements) {
            inElements = EqualsNoCase(line, "[RegDcmElem]");
            continue;
        }
        if (IsIgnored(line)) continue;
        std::vector<std::string> p = DcmDictSplitLine(line, false);
        if (p.size() < 6) continue;
        std::string pick = p[0] + p[1] + "  " + p[3] + "  " + p[2];
        std::erase(pick, '"');
        out.push_back(std::move(pick));
    }
    return 1;
}
