// The anonymization map (per tag, original text -> anonymized text, kept across runs) and its text
// file.
//
//   AnonymizationMap map;
//   std::string text = FormatMapFile(map);      // header line and one line per entry
//   MapImportResult r = ParseMapFile(text, map); // merges; existing entries win
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deidentify/engine/stores/PagedStore.h"
#include "deidentify/engine/stores/TextIndex.h"

class AnonymizationMap {
public:
    // Memory the map's pages may take before they go to its temporary file (see PagedStore.h).
    static constexpr size_t kBudgetBytes = size_t{1} << 20;
    // Entries the map file's writing sorts in memory at once; more go through a temporary file.
    static constexpr size_t kSortRunBytes = size_t{1} << 20;

    explicit AnonymizationMap(size_t budgetBytes = kBudgetBytes);

    // Views given out are valid until the next Spill (or Clear), or a call that says it spills.

    // The anonymized text of original under tag, or nothing.
    std::optional<std::string_view> Find(uint32_t tag, std::string_view original) const;
    // Adds original -> anonymized under tag unless original is there already; true when added.
    bool Add(uint32_t tag, std::string_view original, std::string_view anonymized);
    // Number of originals held for tag.
    size_t Count(uint32_t tag) const;
    // Number of originals held, of every tag.
    size_t Size() const { return originals_.size(); }
    // Whether some original of tag was given this anonymized text.
    bool HoldsValue(uint32_t tag, std::string_view anonymized) const;
    // The anonymized text of an identity under tag by its key (IdentityKeyOf of the decoded
    // original), whatever bytes or character set it came in; nothing when none was given one.
    std::optional<std::string_view> FindIdentity(uint32_t tag, std::string_view key) const;
    void AddIdentity(uint32_t tag, std::string_view key, std::string_view anonymized);
    bool Empty() const { return counts_.empty(); }
    // Lets entries leave memory beyond their budget (see PagedStore.h): called where no view
    // given out before is held, between files.
    void Spill();
    // Whether pages of the map have gone to its temporary file.
    bool Spilled() const;
    void Clear();
    // The tags that hold entries, ascending.
    std::vector<uint32_t> Tags() const;
    // A text across the tags a caller picks (a UID keeps one replacement across its tags).
    // Key: a text is held once and chains a link for every tag it stands under, so the text's
    // own links answer for every tag at once: one lookup of the text, not one per tag held.
    using TagFilter = std::function<bool(uint32_t tag)>;
    // The anonymized text of original under the lowest tag other than except that accepts
    // takes, as a look under each such tag in ascending order finds first; nothing when none.
    std::optional<std::string_view> FindUnderOther(std::string_view original, uint32_t except,
                                                   const TagFilter& accepts) const;
    // Whether some original of a tag that accepts takes was given this anonymized text.
    bool HoldsValueUnderAny(std::string_view anonymized, const TagFilter& accepts) const;

    // A text looked up once for several questions and an Add about it (a new UID's original and
    // replacement): its hash and its number, TextIndex::kNone where the map held no such text.
    // Key: a text's hash is a function of its bytes alone, and a text keeps its number until
    // Clear (texts are only added), so a lookup's hash holds for ever and a number it found until
    // Clear; one that found none looks again by its hash where it adds, so that a text added since
    // (the original given as its own replacement, say) is not held twice. The text must outlive it.
    struct Lookup {
        std::string_view text;
        uint32_t hash = 0;
        uint32_t number = TextIndex::kNone;
    };
    Lookup Look(std::string_view text) const;
    std::optional<std::string_view> Find(uint32_t tag, const Lookup& original) const;
    std::optional<std::string_view> FindUnderOther(const Lookup& original, uint32_t except,
                                                   const TagFilter& accepts) const;
    bool HoldsValueUnderAny(const Lookup& anonymized, const TagFilter& accepts) const;
    bool Add(uint32_t tag, const Lookup& original, const Lookup& anonymized);
    // Calls visit(tag, original, anonymized) for every entry: tags ascending, originals in byte
    // order within a tag. The views are valid during the call; the map spills on the way (so no
    // view given out before stays valid). Runs of sortBytes are sorted in memory; a bigger map
    // is sorted in runs in a temporary file and merged (in memory when none can be made).
    using EntryVisit = std::function<void(uint32_t tag, std::string_view original, std::string_view anonymized)>;
    // False when the temporary file failed (what was visited is then not the whole map).
    bool ForEachEntry(const EntryVisit& visit, size_t sortBytes = kSortRunBytes) const;
    // Every entry in the order added (identity false) and every identity link (identity true,
    // text the key), so that a map made by Add and AddIdentity of them in that order answers
    // every lookup as this one does (a sharded run hands its merged map on so). The views are
    // valid during the call.
    using LinkVisit = std::function<void(bool identity, uint32_t tag, std::string_view text, std::string_view value)>;
    void ForEachLink(const LinkVisit& visit) const;

private:
    // A text: where it lies in the arena and the first of its links.
    struct TextRef {
        uint32_t low = 0;
        uint32_t high = 0;
        uint32_t size = 0;
        uint32_t head = TextIndex::kNone;
    };
    // What a text is under a tag, chained from the text (a text stands under few tags): the
    // links of texts added together lie together, so a second pass over the files in their
    // order reads the pages in order too.
    enum class LinkKind : uint32_t {
        AnonymizedAs,  // the text is an original, value its anonymized text
        Given,         // the text was given to some original
        IdentityOf,    // the text is an identity key, value its anonymized text
    };
    struct Link {
        uint32_t tag = 0;
        LinkKind kind = LinkKind::AnonymizedAs;
        uint32_t value = 0;
        uint32_t next = TextIndex::kNone;
    };
    struct Original {
        uint32_t tag = 0;
        uint32_t number = 0;
    };
    std::string_view Text(uint32_t number) const;
    // The number of a text, or TextIndex::kNone; Intern stores it when new.
    uint32_t Number(std::string_view text) const;
    uint32_t Intern(std::string_view text) { return Intern(Lookup{text, TextIndex::Hash(text)}); }
    uint32_t Intern(const Lookup& text);
    // The value of number's link of this tag and kind, or TextIndex::kNone.
    uint32_t Linked(uint32_t number, uint32_t tag, LinkKind kind) const;
    bool HasLink(uint32_t number, uint32_t tag, LinkKind kind) const;
    void AddLink(uint32_t number, uint32_t tag, LinkKind kind, uint32_t value);
    // Whether count more texts and links can be numbered (below TextIndex::kNone).
    bool Room(size_t count) const;
    void TrimPages() const;

    // Every original, anonymized text and identity key once, whatever the tags it stands under
    // (a UID keeps one replacement across tags).
    mutable PagedText arena_;
    mutable PagedArray<TextRef> texts_;
    mutable TextIndex numbers_;
    mutable PagedArray<Link> links_;
    mutable PagedArray<Original> originals_;  // every tag's originals, in the order added
    std::map<uint32_t, size_t> counts_;       // originals per tag (tags are few)
};

// The map's entries under this tag (of a group no data set holds) are the patients' date shifts:
// the patient (PatientShiftKey) -> the shift in days ("-1234").
inline constexpr uint32_t kPatientShiftTag = 0xFFFF0001;
// The run key (RunKey.h) under its own pseudo-tag: one entry, original kRunKeyOriginal, the key's
// hexadecimal digits as its value, kept with the originals it made the replacements of.
inline constexpr uint32_t kRunKeyTag = 0xFFFF0002;
inline constexpr std::string_view kRunKeyOriginal = "run key";
// The patient of a shift, from the original values (trimmed): "ID=<Patient ID>" with
// "\Issuer=<Issuer of Patient ID>" when there is an issuer; without an ID "Name=<Patient's Name>".
std::string PatientShiftKey(const std::string& id, const std::string& issuer, const std::string& name);

// The header line of the map file.
inline constexpr std::string_view kMapFileHeader = "Tag\tOriginal value\t\t\tAnonymized value\r\n";

// The whole map file: the header and Format("%08X\t%s\t\t\t%s\r\n") per entry in map order.
std::string FormatMapFile(const AnonymizationMap& map);
// The same bytes written to out as they are made (a map of any size takes bounded memory);
// false when a write failed.
bool WriteMapFile(const AnonymizationMap& map, std::FILE* out);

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

// What ParseMapFile does, a line at a time (a file of any size is read in bounded memory).
class MapFileReader {
public:
    explicit MapFileReader(AnonymizationMap& map) : map_(map) {}
    // The next line without its line feed (a carriage return before it is dropped here).
    void Line(std::string_view line);
    const MapImportResult& Result() const { return result_; }

private:
    AnonymizationMap& map_;
    static constexpr size_t kSpillLines = 4096;
    MapImportResult result_;
    bool header_ = true;
    size_t lines_ = 0;
};

// ASCII case folded copy (never depending on a locale).
std::string FoldAsciiCase(std::string_view text);
// UTF-8 text with every letter that has a lower-case form replaced by it, non-ASCII letters
// included ("MÜLLER^HANS" and "Müller^Hans" fold alike); the same mapping on every system,
// whatever the user's locale. Bytes that are no valid UTF-8 stay as they are.
std::string FoldUtf8Case(std::string_view text);
