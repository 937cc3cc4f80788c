// The anonymization map (per tag, original text -> anonymized text, kept across runs) and its text
// file.
//
//   AnonymizationMap map;
//   std::string text = FormatMapFile(map);      // header line and one line per entry
//   MapImportResult r = ParseMapFile(text, map); // merges; existing entries win
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "deidentify/engine/TextArena.h"

class AnonymizationMap {
public:
    // The anonymized text of original under tag, or nothing.
    std::optional<std::string_view> Find(uint32_t tag, std::string_view original) const;
    // Adds original -> anonymized under tag unless original is there already; true when added.
    bool Add(uint32_t tag, std::string_view original, std::string_view anonymized);
    // Number of originals held for tag.
    size_t Count(uint32_t tag) const;
    // Whether some original of tag was given this anonymized text.
    bool HoldsValue(uint32_t tag, std::string_view anonymized) const;
    // The anonymized text of an identity under tag by its key (IdentityKeyOf of the decoded
    // original), whatever bytes or character set it came in; null when none was given one.
    const std::string* FindIdentity(uint32_t tag, const std::string& key) const;
    void AddIdentity(uint32_t tag, const std::string& key, const std::string& anonymized);
    bool Empty() const { return tags_.empty(); }
    // Lets entries leave memory beyond their budget (see PagedStore.h): called where no view
    // given out before is held, between files.
    void Spill() {}
    void Clear();
    // The tags that hold entries, ascending.
    std::vector<uint32_t> Tags() const;
    // Calls visit(tag, original, anonymized) for every entry: tags ascending, originals in byte
    // order within a tag.
    template <typename Visit>
    void ForEachEntry(const Visit& visit) const;

private:
    // A number (below TextIndex::kNone) for each other number: open addressing, 8 bytes a slot.
    class NumberMap {
    public:
        uint32_t Find(uint32_t key) const;
        void Insert(uint32_t key, uint32_t value);
        size_t Size() const { return size_; }

    private:
        struct Slot {
            uint32_t key = TextIndex::kNone;
            uint32_t value = 0;
        };
        std::vector<Slot> slots_;
        size_t size_ = 0;
    };
    struct TagEntries {
        std::vector<uint32_t> originals;  // in the order added
        NumberMap anonymizedOf;           // original -> anonymized
        NumberMap values;                 // anonymized -> 0, the texts given under the tag
    };
    // The number of a text, or TextIndex::kNone; Intern stores it when new.
    uint32_t Number(std::string_view text) const;
    uint32_t Intern(std::string_view text);

    // Every original and anonymized text once, whatever the tags it stands under (a UID keeps
    // one replacement across tags).
    TextArena arena_;
    std::vector<std::string_view> texts_;
    TextIndex numbers_;
    std::map<uint32_t, TagEntries> tags_;
    std::map<uint32_t, std::unordered_map<std::string, std::string>> identities_;  // key -> anonymized, per tag
};

template <typename Visit>
void AnonymizationMap::ForEachEntry(const Visit& visit) const {
    for (const auto& [tag, entries] : tags_) {
        std::vector<uint32_t> originals = entries.originals;
        std::sort(originals.begin(), originals.end(),
                  [&](uint32_t a, uint32_t b) { return texts_[a] < texts_[b]; });
        for (const uint32_t original : originals) {
            visit(tag, texts_[original], texts_[entries.anonymizedOf.Find(original)]);
        }
    }
}

// The map's entries under this tag (of a group no data set holds) are the patients' date shifts:
// the patient (PatientShiftKey) -> the shift in days ("-1234").
inline constexpr uint32_t kPatientShiftTag = 0xFFFF0001;
// The patient of a shift, from the original values (trimmed): "ID=<Patient ID>" with
// "\Issuer=<Issuer of Patient ID>" when there is an issuer; without an ID "Name=<Patient's Name>".
std::string PatientShiftKey(const std::string& id, const std::string& issuer, const std::string& name);

// The header line of the map file.
inline constexpr std::string_view kMapFileHeader = "Tag\tOriginal value\t\t\tAnonymized value\r\n";

// The whole map file: the header and Format("%08X\t%s\t\t\t%s\r\n") per entry in map order.
std::string FormatMapFile(const AnonymizationMap& map);

enum class MapImportStatus { Loaded, NoContent, IncorrectFormat };

struct MapImportResult {
    MapImportStatus status = MapImportStatus::NoContent;
    int32_t count = 0;  // entry lines read (also those whose original was already mapped)
};

// Merges the lines of a map file into map; each text original is also known by its identity key
// (read as UTF-8 where it is valid UTF-8, else as Latin-1). The header must read "Tag", "Original value" and
// "Anonymized value" around a tab and three tabs; a line whose first tab stands before position 8
// or that has no three tabs after it is skipped. A line read with its line end (\n or \r\n).
MapImportResult ParseMapFile(std::string_view text, AnonymizationMap& map);

// ASCII case folded copy (never depending on a locale).
std::string FoldAsciiCase(std::string_view text);
// UTF-8 text with every letter that has a lower-case form replaced by it, non-ASCII letters
// included ("MÜLLER^HANS" and "Müller^Hans" fold alike); the same mapping on every system,
// whatever the user's locale. Bytes that are no valid UTF-8 stay as they are.
std::string FoldUtf8Case(std::string_view text);
