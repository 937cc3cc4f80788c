// The anonymization map (per tag, original text -> anonymized text, kept across runs) and its text
// file.
//
//   AnonymizationMap map;
//   std::string text = FormatMapFile(map);      // header line and one line per entry
//   MapImportResult r = ParseMapFile(text, map); // merges; existing entries win
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class AnonymizationMap {
public:
    using Inner = std::map<std::string, std::string>;

    // The anonymized text of original under tag, or null.
    const std::string* Find(uint32_t tag, const std::string& original) const;
    // Adds original -> anonymized under tag unless original is there already; true when added.
    bool Add(uint32_t tag, const std::string& original, const std::string& anonymized);
    // Number of originals held for tag.
    size_t Count(uint32_t tag) const;
    // Whether some original of tag was given this anonymized text.
    bool HoldsValue(uint32_t tag, const std::string& anonymized) const;
    // The anonymized text of an identity under tag by its key (IdentityKeyOf of the decoded
    // original), whatever bytes or character set it came in; null when none was given one.
    const std::string* FindIdentity(uint32_t tag, const std::string& key) const;
    void AddIdentity(uint32_t tag, const std::string& key, const std::string& anonymized);
    bool Empty() const { return entries_.empty(); }
    void Clear();
    const std::map<uint32_t, Inner>& Entries() const { return entries_; }

private:
    std::map<uint32_t, Inner> entries_;
    std::map<uint32_t, std::set<std::string>> values_;  // anonymized texts per tag
    std::map<uint32_t, std::unordered_map<std::string, std::string>> identities_;  // key -> anonymized, per tag
};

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
