/*
 * Parses text or binary dictionaries into tag-sorted tables and answers VR and description lookups
 * from them. LoadText reads the whole file, turns to LoadBinary when it begins with the magic, and
 * otherwise makes an entry of each usable line or brace record. Both loaders fill parallel arrays
 * in file order, and the DcmRtcTable constructors put them in tag order together, which the binary
 * search in Find relies on. The finished table goes into the atomic table_, the state that loads
 * and lookups share; a lookup works on the snapshot it took, even if a load or Clear replaces the
 * table meanwhile.
 */
#include "core/DcmRtcDictionary.h"

#include "core/DcmBytes.h"
#include "core/DcmElem.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>

namespace {

constexpr size_t kMaxLineLength = 1019;
constexpr size_t kBinaryHeaderSize = 1024;
constexpr size_t kBinaryEntrySize = 12;
constexpr uint64_t kMaxTextFileSize = 64ull * 1024 * 1024;
constexpr std::string_view kBinaryMagic = "#!BinRTC";

uint32_t TagOf(uint16_t group, uint16_t element) { return (uint32_t{group} << 16) | element; }

uint16_t VRCode(char first, char second) {
    // The casts to uint8_t keep a signed char above 0x7F from spreading its sign bits over the
    // other letter; 'P' (0x50) and 'N' (0x4E) give 0x504E.
    return static_cast<uint16_t>((static_cast<uint8_t>(first) << 8) | static_cast<uint8_t>(second));
}

// Takes exactly four hex digits at pos and ignores what follows them; a text too short for four
// gives no value.
std::optional<uint16_t> ParseHex4(std::string_view s, size_t pos) {
    if (pos + 4 > s.size()) return std::nullopt;
    uint16_t value = 0;
    for (size_t i = pos; i < pos + 4; ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = static_cast<uint16_t>(value * 16 + digit);
    }
    return value;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct ParsedEntry {
    DcmRtcEntry entry;
    std::string description;
};

// "(gggg,eeee) ... VR="xx" ... Keyword="text"" form.
std::optional<ParsedEntry> ParseParenLine(std::string_view line, bool keepDescriptions) {
    const auto group = ParseHex4(line, 1);
    if (!group) return std::nullopt;
    // The group filled positions 1 to 4. In "(0010,0020)" the search from 5 passes the comma and
    // the element is read from 6.
    size_t pos = 5;
    while (pos < line.size() && !IsHexDigit(line[pos])) ++pos;
    const auto element = ParseHex4(line, pos);
    if (!element) return std::nullopt;
    const size_t vrAt = line.find("VR=\"");
    // The marker is four characters long, so both VR letters, at vrAt + 4 and vrAt + 5, exist only
    // in a line of at least vrAt + 6 characters.
    if (vrAt == std::string_view::npos || vrAt + 6 > line.size()) return std::nullopt;
    ParsedEntry parsed;
    parsed.entry.group = *group;
    parsed.entry.element = *element;
    parsed.entry.vr = VRCode(line[vrAt + 4], line[vrAt + 5]);
    if (keepDescriptions) {
        const size_t keyAt = line.find("Keyword=\"", vrAt + 6);
        if (keyAt != std::string_view::npos) {
            const size_t start = keyAt + 9;
            const size_t end = line.find('"', start);
            // A keyword without its closing quote leaves the description empty, but the entry
            // still counts.
            if (end != std::string_view::npos) parsed.description = std::string(line.substr(start, end - start));
        }
    }
    return parsed;
}

// Quotes and commas separate just as white space does, so 0x0010, 0x0020, "LO" splits into three
// bare fields without tracking quotes.
bool IsBraceSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == ',';
}

// Digits are decimal unless 0x comes first: "0x0010" gives 16, "0010" gives 10.
std::optional<uint16_t> ParseNumber(std::string_view field) {
    uint32_t value = 0;
    int base = 10;
    if (field.size() > 2 && field[0] == '0' && (field[1] == 'x' || field[1] == 'X')) {
        base = 16;
        field.remove_prefix(2);
    }
    if (field.empty()) return std::nullopt;
    for (char c : field) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
        // Tested after each digit, so the next step starts from at most 0xFFFF and reaches at most
        // 0xFFFFF; a field of any length cannot overflow the 32 bits.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// "{group, element, "VR", "description"}" form, starting at text[pos] == '{'; the fields
// may run over several lines. pos is left after the record (or after the line when the
// record is unusable).
std::optional<ParsedEntry> ParseBraceRecord(std::string_view text, size_t& pos, bool keepDescriptions) {
    // Noted before the field loop, which may cross line ends: an unusable record is dropped only
    // to the end of its first line, so the lines after it are still parsed on their own.
    const size_t lineEnd = std::min(text.find('\n', pos), text.size());
    ++pos;  // the brace
    std::string_view fields[3];
    for (auto& field : fields) {
        while (pos < text.size() && IsBraceSeparator(text[pos])) ++pos;
        const size_t start = pos;
        while (pos < text.size() && !IsBraceSeparator(text[pos])) ++pos;
        // When the text runs out, the remaining fields are empty and the checks below reject the
        // record.
        field = text.substr(start, pos - start);
    }
    const auto group = ParseNumber(fields[0]);
    const auto element = ParseNumber(fields[1]);
    if (!group || !element || fields[2].size() < 2) {
        pos = lineEnd;
        return std::nullopt;
    }
    ParsedEntry parsed;
    parsed.entry.group = *group;
    parsed.entry.element = *element;
    parsed.entry.vr = VRCode(fields[2][0], fields[2][1]);
    // The description: a quoted text (a backslash takes the next character literally), or
    // an unquoted word up to a quote, a brace or the end of the line.
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) ++pos;  // the VR's closing quote
    // Line breaks are passed over too, so the description may start on a later line than the VR.
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',' ||
                                 text[pos] == '\r' || text[pos] == '\n'))
        ++pos;
    std::string description;
    if (pos < text.size() && text[pos] == '"') {
        ++pos;
        while (pos < text.size() && text[pos] != '"') {
            // A backslash that ends the text has no character after it and is kept itself, so pos
            // stays inside the text for the read below.
            if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
            description += text[pos++];
        }
        if (pos < text.size()) ++pos;  // closing quote
    } else {
        while (pos < text.size() && text[pos] != '"' && text[pos] != '}' && text[pos] != '\n') {
            if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
            description += text[pos++];
        }
        // The unquoted form stops at the newline, which leaves padding and the carriage return of
        // a CR LF line end on its tail.
        while (!description.empty() && (description.back() == ' ' || description.back() == '\r'))
            description.pop_back();
    }
    // The description is walked even when it is not kept, because pos must get past any line
    // breaks inside it before the end of the record's last line can be found.
    if (keepDescriptions) parsed.description = std::move(description);
    // The rest of the record's last line carries nothing more.
    pos = std::min(text.find('\n', pos), text.size());
    return parsed;
}

std::optional<std::string> ReadWholeFile(const std::string& path, uint64_t maxSize) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // A failed tellg gives -1, caught here before the cast to unsigned. The limit is tested before
    // the buffer is allocated.
    if (size < 0 || static_cast<uint64_t>(size) > maxSize) return std::nullopt;
    in.seekg(0, std::ios::beg);
    std::string data(static_cast<size_t>(size), '\0');
    if (size > 0 && !in.read(data.data(), size)) return std::nullopt;
    return data;
}

// Reads up to length bytes at offset into out (which keeps zeros where the file ends).
bool ReadAt(std::ifstream& in, uint64_t fileSize, uint32_t offset, size_t length, uint8_t* out) {
    if (length == 0) return true;
    if (offset >= fileSize) return false;
    // With a file of 1100 bytes, 24 bytes wanted at offset 1090 become 10, and the other 14 in out
    // stay as the caller set them.
    length = static_cast<size_t>(std::min<uint64_t>(length, fileSize - offset));
    // An error or end-of-file state left by an earlier read would make the seek fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length)));
}

}  // namespace

DcmRtcTable::DcmRtcTable(std::vector<DcmRtcEntry> entries, std::vector<std::string> descriptions)
    : entries_(std::move(entries)), descriptions_(std::move(descriptions)) {
    tags_.reserve(entries_.size());
    for (const DcmRtcEntry& e : entries_) tags_.push_back(TagOf(e.group, e.element));
    // Padded with empty texts or cut to the entry count, so that one index fits all three arrays;
    // an empty array stays empty and means no descriptions.
    if (!descriptions_.empty()) descriptions_.resize(entries_.size());
    SortByTag();
}

DcmRtcTable::DcmRtcTable(std::vector<uint32_t> tags, std::vector<DcmRtcEntry> entries,
                         std::vector<std::string> descriptions)
    : tags_(std::move(tags)), entries_(std::move(entries)), descriptions_(std::move(descriptions)) {
    // The tag array sets the length. Find searches tags_ alone, so the group and element stored
    // inside an entry play no part in a lookup.
    entries_.resize(tags_.size());
    if (!descriptions_.empty()) descriptions_.resize(entries_.size());
    if (!std::is_sorted(tags_.begin(), tags_.end())) SortByTag();
}

void DcmRtcTable::SortByTag() {
    // Sorts positions instead of the data, then rebuilds all arrays in that one order. Tags 30,
    // 10, 20 give the order 1, 2, 0.
    std::vector<uint32_t> order(tags_.size());
    std::iota(order.begin(), order.end(), 0u);
    // Stable, so entries with the same tag keep their file order.
    std::stable_sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return tags_[a] < tags_[b]; });
    std::vector<uint32_t> tags;
    std::vector<DcmRtcEntry> entries;
    std::vector<std::string> descriptions;
    tags.reserve(order.size());
    entries.reserve(order.size());
    for (uint32_t i : order) {
        tags.push_back(tags_[i]);
        entries.push_back(entries_[i]);
        // Moving is fine because each position occurs once in order.
        if (!descriptions_.empty()) descriptions.push_back(std::move(descriptions_[i]));
    }
    tags_ = std::move(tags);
    entries_ = std::move(entries);
    descriptions_ = std::move(descriptions);
}

const std::string& DcmRtcTable::Description(uint32_t index) const {
    static const std::string kEmpty;
    return index < descriptions_.size() ? descriptions_[index] : kEmpty;
}

int32_t DcmRtcTable::Find(uint32_t tag) const {
    // Lands on the first of several equal tags, so of duplicates in a file the earliest one
    // answers.
    const auto it = std::lower_bound(tags_.begin(), tags_.end(), tag);
    if (it == tags_.end() || *it != tag) return -1;
    return static_cast<int32_t>(it - tags_.begin());
}

DcmRtcDictionary::DcmRtcDictionary(bool keepDescriptions, const char* path) : keepDescriptions_(keepDescriptions) {
    if (path != nullptr) (void)LoadText(path);  // IsLoaded() tells the owner
}

bool DcmRtcDictionary::LookupVR(uint16_t group, uint16_t element, uint16_t& vr) const {
    // The shared pointer keeps this table alive until the lookup ends, even if another thread
    // loads or clears in between.
    const std::shared_ptr<const DcmRtcTable> table = table_.load();
    if (!table) {
        vr = 0;
        return false;
    }
    const int32_t index = table->Find(TagOf(group, element));
    vr = index < 0 ? kDcmRtcVRUnknown : table->entries()[static_cast<size_t>(index)].vr;
    // An entry whose stored VR is 0 also gives false, although its tag was found.
    return vr != 0;
}

bool DcmRtcDictionary::LookupVR(DcmElem& element) const { return LookupVR(element.group, element.element, element.vr); }

uint16_t DcmRtcDictionary::LookupNameAndVR(uint32_t tag, char* name, size_t capacity) const {
    if (name != nullptr && capacity != 0) name[0] = '\0';
    const std::shared_ptr<const DcmRtcTable> table = table_.load();
    if (!table) return 0;
    const int32_t index = table->Find(tag);
    if (index < 0) return kDcmRtcVRUnknown;
    if (name != nullptr && capacity != 0) {
        const std::string& description = table->Description(static_cast<uint32_t>(index));
        // One byte is held back for the terminator: with capacity 8, "PatientName" is cut to
        // "Patient".
        const size_t n = std::min(description.size(), capacity - 1);
        std::memcpy(name, description.data(), n);
        name[n] = '\0';
    }
    return table->entries()[static_cast<size_t>(index)].vr;
}

int DcmRtcDictionary::LoadText(const std::string& path) {
    const std::optional<std::string> data = ReadWholeFile(path, kMaxTextFileSize);
    if (!data) return 0;
    const std::string_view text(*data);
    // LoadBinary opens the path again and reads by offset. A binary file that comes this way has
    // already had to meet the size limit for text files.
    if (text.substr(0, kBinaryMagic.size()) == kBinaryMagic) return LoadBinary(path);

    std::vector<DcmRtcEntry> entries;
    std::vector<std::string> descriptions;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lineEnd = std::min(text.find('\n', pos), text.size());
        std::string_view line = text.substr(pos, lineEnd - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::optional<ParsedEntry> parsed;
        size_t next = lineEnd;
        // Empty and overlong lines leave parsed empty and are passed over. For a brace record only
        // the first line is measured.
        if (line.size() <= kMaxLineLength && !line.empty()) {
            if (line[0] == '(') {
                parsed = ParseParenLine(line, keepDescriptions_);
            } else if (line[0] == '{') {
                size_t recordPos = pos;
                parsed = ParseBraceRecord(text, recordPos, keepDescriptions_);
                // A record that starts on a line ending at 20 and closes on one ending at 45 makes
                // the loop go on at 46, so its later lines are not parsed again.
                next = std::max(recordPos, lineEnd);
            }
        }
        if (parsed) {
            entries.push_back(parsed->entry);
            if (keepDescriptions_) descriptions.push_back(std::move(parsed->description));
        }
        pos = next + 1;
    }
    if (entries.empty()) return 0;
    table_.store(std::make_shared<const DcmRtcTable>(std::move(entries), std::move(descriptions)));
    return 1;
}

int DcmRtcDictionary::LoadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    in.seekg(0, std::ios::end);
    const std::streamoff endPos = in.tellg();
    // Also refuses the -1 of a failed tellg, so the cast below gets a real size.
    if (endPos < static_cast<std::streamoff>(kBinaryHeaderSize)) return 0;
    const auto fileSize = static_cast<uint64_t>(endPos);
    in.seekg(0);
    uint8_t header[kBinaryHeaderSize];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;

    const uint32_t count = ReadLE32(header + 12);
    const uint32_t tagOffset = ReadLE32(header + 16);
    const uint32_t tagLength = ReadLE32(header + 20);
    const uint32_t entryOffset = ReadLE32(header + 24);
    const uint32_t entryLength = ReadLE32(header + 28);
    const uint32_t textOffset = ReadLE32(header + 32);
    const uint32_t textLength = ReadLE32(header + 36);
    // A file cannot describe more entries than its arrays could hold.
    if (uint64_t{count} * (4 + kBinaryEntrySize) > fileSize) return 0;

    // The test above demands 16 bytes of file per entry, so these two arrays together never
    // outgrow the file: 100 entries take 400 and 1200 bytes. They start zeroed because ReadAt may
    // fill only a part.
    std::vector<uint8_t> tagBytes(size_t{count} * 4, 0);
    std::vector<uint8_t> entryBytes(size_t{count} * kBinaryEntrySize, 0);
    // The smaller of the stated length and the array size is read, so a length larger than the
    // count calls for cannot write past the array.
    if (!ReadAt(in, fileSize, tagOffset, std::min<size_t>(tagLength, tagBytes.size()), tagBytes.data()) ||
        !ReadAt(in, fileSize, entryOffset, std::min<size_t>(entryLength, entryBytes.size()), entryBytes.data()))
        return 0;

    std::vector<uint32_t> tags(count);
    std::vector<DcmRtcEntry> entries(count);
    for (uint32_t i = 0; i < count; ++i) {
        tags[i] = ReadLE32(&tagBytes[size_t{i} * 4]);
        const uint8_t* e = &entryBytes[size_t{i} * kBinaryEntrySize];
        entries[i].group = ReadLE16(e);
        entries[i].element = ReadLE16(e + 2);
        entries[i].vr = ReadLE16(e + 4);
    }

    std::vector<std::string> descriptions;
    // A text block that is not wanted, has offset 0 or starts past the end is left out, and the
    // load still succeeds.
    if (keepDescriptions_ && textOffset != 0 && textOffset < fileSize) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(textLength, fileSize - textOffset));
        std::vector<uint8_t> block(length, 0);
        if (!ReadAt(in, fileSize, textOffset, length, block.data())) return 0;
        descriptions.resize(count);
        size_t at = 0;
        // Texts lie one after another, each ended by a zero byte, and the i-th belongs to entry i.
        // An entry without a text needs its own zero byte to keep the pairing; once the block runs
        // out, the remaining entries have empty texts.
        for (uint32_t i = 0; i < count && at < block.size(); ++i) {
            const auto* start = reinterpret_cast<const char*>(block.data() + at);
            const void* zero = std::memchr(start, 0, block.size() - at);
            if (zero == nullptr) break;  // an unterminated last text is not taken
            const size_t n = static_cast<size_t>(static_cast<const char*>(zero) - start);
            descriptions[i].assign(start, n);
            at += n + 1;
        }
    }
    // A count of 0 also gets here and stores an empty table, after which lookups answer "UN"
    // instead of 0.
    table_.store(std::make_shared<const DcmRtcTable>(std::move(tags), std::move(entries), std::move(descriptions)));
    return 1;
}

// A reader that still holds a snapshot keeps the old table alive until it lets go.
void DcmRtcDictionary::Clear() { table_.store(nullptr); }

bool DcmRtcDictionary::IsLoaded() const { return table_.load() != nullptr; }

std::shared_ptr<const DcmRtcTable> DcmRtcDictionary::Table() const { return table_.load(); }

DcmRtcDictionary& DcmGetRtcDictionary() {
    // Built on the first call; the language makes that initialisation happen once even when
    // threads call together.
    static DcmRtcDictionary instance(true, nullptr);
    return instance;
}
