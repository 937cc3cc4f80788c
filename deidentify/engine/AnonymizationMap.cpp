/*
 * Keeps, per tag, which original text was replaced by which anonymized text, and turns that map
 * into tab-separated text and back. Each text is stored once and known by a number, its index in
 * texts_; the per-tag tables hold only such numbers, so a lookup goes from text to number, to the
 * other number, and back to text. A separate table leads from identity keys to anonymized texts;
 * ParseMapFile fills it along with the entries, but FormatMapFile does not write it. In both, the
 * first entry for a key wins. The case folds at the end use nothing of the map.
 */
#include "deidentify/engine/AnonymizationMap.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

#include "core/DcmTextCoding.h"
#include "core/TextFormat.h"
#include "deidentify/engine/InstanceUid.h"
#include "deidentify/engine/RecordedIdentity.h"

// The search stops at the key or at the first free slot. Insert leaves at least a quarter of the
// slots free, so the loop ends, and keeps the slot count a power of two, which the mask needs.
uint32_t AnonymizationMap::NumberMap::Find(uint32_t key) const {
    if (slots_.empty()) return TextIndex::kNone;
    const size_t mask = slots_.size() - 1;
    // The product wraps at 32 bits and the mask keeps its low bits. As the multiplier is odd,
    // consecutive numbers start at different slots.
    for (size_t i = (key * 2654435761u) & mask;; i = (i + 1) & mask) {
        if (slots_[i].key == key) return slots_[i].value;
        if (slots_[i].key == TextIndex::kNone) return TextIndex::kNone;
    }
}

void AnonymizationMap::NumberMap::Insert(uint32_t key, uint32_t value) {
    // Grows before the table is more than three quarters full: 8 slots take 6 keys (24 > 24 is
    // false), the 7th (28 > 24) doubles them to 16. Every key must be placed anew because its slot
    // depends on the mask; size_ restarts at 0 as the nested calls count again.
    if ((size_ + 1) * 4 > slots_.size() * 3) {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 8 : old.size() * 2, Slot{});
        size_ = 0;
        for (const Slot& slot : old) {
            if (slot.key != TextIndex::kNone) Insert(slot.key, slot.value);
        }
    }
    const size_t mask = slots_.size() - 1;
    for (size_t i = (key * 2654435761u) & mask;; i = (i + 1) & mask) {
        // A key already present keeps its first value. Add relies on this when several originals
        // share one anonymized text.
        if (slots_[i].key == key) return;
        if (slots_[i].key == TextIndex::kNone) {
            slots_[i] = Slot{key, value};
            ++size_;
            return;
        }
    }
}

// The index works with numbers, so the lambda hands it the text behind a number for comparison.
uint32_t AnonymizationMap::Number(std::string_view text) const {
    return numbers_.Find(text, [&](uint32_t id) { return texts_[id]; });
}

uint32_t AnonymizationMap::Intern(std::string_view text) {
    if (const uint32_t found = Number(text); found != TextIndex::kNone) return found;
    const auto id = static_cast<uint32_t>(texts_.size());
    // The text goes in before its number is indexed, so that texts_[id] exists whenever the index
    // asks for it.
    texts_.push_back(arena_.Store(text));
    numbers_.Insert(id, texts_.back());
    return id;
}

std::optional<std::string_view> AnonymizationMap::Find(uint32_t tag, std::string_view original) const {
    const auto t = tags_.find(tag);
    if (t == tags_.end()) return std::nullopt;
    // A text known only under another tag has a number too, so the tag's own table still has to be
    // asked.
    const uint32_t number = Number(original);
    if (number == TextIndex::kNone) return std::nullopt;
    const uint32_t anonymized = t->second.anonymizedOf.Find(number);
    if (anonymized == TextIndex::kNone) return std::nullopt;
    return texts_[anonymized];
}

// One call can store two new texts, hence the + 2 in the limit: both numbers stay below
// TextIndex::kNone, which marks a free slot in NumberMap and so can't be a key.
bool AnonymizationMap::Add(uint32_t tag, std::string_view original, std::string_view anonymized) {
    TagEntries& entries = tags_[tag];
    // Numbered by uint32_t: past that nothing more is held.
    if (texts_.size() + 2 >= TextIndex::kNone) return false;
    const uint32_t number = Intern(original);
    if (entries.anonymizedOf.Find(number) != TextIndex::kNone) return false;
    const uint32_t value = Intern(anonymized);
    entries.originals.push_back(number);
    entries.anonymizedOf.Insert(number, value);
    entries.values.Insert(value, 0);
    return true;
}

size_t AnonymizationMap::Count(uint32_t tag) const {
    auto t = tags_.find(tag);
    return t == tags_.end() ? 0 : t->second.originals.size();
}

bool AnonymizationMap::HoldsValue(uint32_t tag, std::string_view anonymized) const {
    auto t = tags_.find(tag);
    if (t == tags_.end()) return false;
    // Originals and replacements share one numbering, so having a number doesn't show that the
    // text was given as a replacement; only the values table does.
    const uint32_t number = Number(anonymized);
    return number != TextIndex::kNone && t->second.values.Find(number) != TextIndex::kNone;
}

std::vector<uint32_t> AnonymizationMap::Tags() const {
    std::vector<uint32_t> tags;
    tags.reserve(tags_.size());
    for (const auto& entry : tags_) tags.push_back(entry.first);
    return tags;
}

// The pointer stays good while further identities are added, as the containers don't move their
// elements, but not beyond Clear.
const std::string* AnonymizationMap::FindIdentity(uint32_t tag, const std::string& key) const {
    auto t = identities_.find(tag);
    if (t == identities_.end() || key.empty()) return nullptr;
    auto e = t->second.find(key);
    return e == t->second.end() ? nullptr : &e->second;
}

void AnonymizationMap::AddIdentity(uint32_t tag, const std::string& key, const std::string& anonymized) {
    if (!key.empty()) identities_[tag].emplace(key, anonymized);
}

// The tables hold numbers into texts_, and texts_ holds views of stored text, so they are all
// emptied together; numbering then starts at 0 again.
void AnonymizationMap::Clear() {
    tags_.clear();
    identities_.clear();
    texts_.clear();
    texts_.shrink_to_fit();
    numbers_.Clear();
    arena_.Clear();
}

std::string PatientShiftKey(const std::string& id, const std::string& issuer, const std::string& name) {
    const std::string i = Trimmed(id);
    // The issuer only qualifies an ID, so without an ID it is left out of the key.
    if (i.empty()) return "Name=" + Trimmed(name);
    const std::string s = Trimmed(issuer);
    return s.empty() ? "ID=" + i : "ID=" + i + "\\Issuer=" + s;
}

std::string FormatMapFile(const AnonymizationMap& map) {
    std::string text(kMapFileHeader);
    map.ForEachEntry([&](uint32_t tag, std::string_view original, std::string_view anonymized) {
        // Eight digits put the first tab at position 8, the least ParseMapFile accepts.
        text += FormatText("%08X\t", static_cast<unsigned>(tag));
        text += original;
        text += "\t\t\t";
        text += anonymized;
        text += "\r\n";
    });
    return text;
}

namespace {

// Splits "a\tb\t\t\tc" as the map file does: the first tab at i, the first "\t\t\t" at or after
// i + 1 at j. False when either is missing.
bool SplitMapLine(std::string_view line, size_t& i, size_t& j) {
    i = line.find('\t');
    if (i == std::string_view::npos) return false;
    // In "00100010\tDoe\t\t\tAnon" i is 8 and j is 12. Starting after i keeps the first tab out of
    // the separator, so an empty original gives j = i + 1.
    j = line.find("\t\t\t", i + 1);
    return j != std::string_view::npos;
}

}  // namespace

MapImportResult ParseMapFile(std::string_view text, AnonymizationMap& map) {
    MapImportResult result;
    size_t pos = 0;
    auto nextLine = [&](std::string_view& line) {
        // After a last line without a line end pos is one past the size, hence >=. A final line
        // end yields no extra empty line.
        if (pos >= text.size()) return false;
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = end + 1;
        return true;
    };
    std::string_view header;
    if (!nextLine(header)) return result;
    size_t i = 0;
    size_t j = 0;
    if (!SplitMapLine(header, i, j) || i == 0 || Trimmed(header.substr(0, i)) != "Tag" ||
        Trimmed(header.substr(i + 1, j - i - 1)) != "Original value" || Trimmed(header.substr(j)) != "Anonymized value") {
        result.status = MapImportStatus::IncorrectFormat;
        return result;
    }
    result.status = MapImportStatus::Loaded;
    std::string_view raw;
    while (nextLine(raw)) {
        const std::string line = Trimmed(raw);
        if (!SplitMapLine(line, i, j) || i < 8) continue;
        unsigned tag = 0;
        // The tag is the first eight characters read as hexadecimal; a part that is no number
        // reads as 0, as the format read would leave it.
        const std::string tagText = line.substr(0, 8);
        if (std::sscanf(tagText.c_str(), "%08X", &tag) != 1) tag = 0;
        ++result.count;
        const std::string original = Trimmed(std::string_view(line).substr(i + 1, j - i - 1));
        const std::string anonymized = Trimmed(std::string_view(line).substr(j));
        map.Add(tag, original, anonymized);
        // Shift entries have a patient key as their original, and UIDs are matched by their exact
        // text, so neither gets an identity key.
        if (tag != kPatientShiftTag && !HasUidForm(original)) {
            map.AddIdentity(tag, IdentityKeyOf(ReadIdentityText(original, "ISO_IR 100").back()), anonymized);
        }
    }
    return result;
}

std::string FoldAsciiCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

// The Unicode case mappings of the C library, from its locale-independent UTF-8 locale.
locale_t CaseLocale() {
    // Created once, at the first call, and kept for the life of the process. It is null where the
    // system lacks this locale, which FoldUtf8Case checks.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}


}  // namespace

std::string FoldUtf8Case(std::string_view text) {
    const locale_t locale = CaseLocale();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        if (b < 0x80) {
            out += b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b);
            ++i;
            continue;
        }
        uint32_t c = 0;
        const size_t n = DcmNextUtf8(text, i, c);
        // Moves on by a single byte, so reading resumes right after a bad one. Without the locale,
        // non-ASCII text passes through unchanged while ASCII is still folded.
        if (n == 0 || locale == static_cast<locale_t>(nullptr)) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const wint_t lower = towlower_l(static_cast<wint_t>(c), locale);
        // "Ü" (U+00DC, bytes C3 9C) is written as U+00FC (C3 BC). The position advances by the
        // bytes read, as the lower-case form may have another length.
        DcmAppendUtf8(out, lower > 0 && lower <= 0x10FFFF ? static_cast<uint32_t>(lower) : c);
        i += n;
    }
    return out;
}
