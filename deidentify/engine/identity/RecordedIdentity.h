// The identities a run recorded (names, IDs, UIDs and other replaced values, each with its
// replacement), and the one answer to "is this text a recorded identity, or does it hold one?"
// for every text a pass writes: XML text, DICOM text values, URLs.
//
// A value is read by its data set's Specific Character Set (ISO 2022 code extensions of the
// single-byte sets and of GB2312 included; valid UTF-8 under no declared set, under ISO_IR 100 or
// under an unknown term is read as UTF-8 too) and compared by one matching key, the same for what
// is recorded and for every text searched: percent-encoded bytes decoded (again while any are left),
// compatibility forms (half-width and full-width kana are one name), full Unicode case folding (final
// sigma, the Turkish dotted and dotless i), no marks (accents, harakat, niqqud) in any order, no
// tatweel, no default-ignorable or format characters (soft hyphen, zero-width space), look-alike
// letters of other scripts as the Latin letter (the confusable skeleton), and no separators
// (blanks, line ends, hyphens, apostrophes) but between two digits. A name with ä, ö or ü is also
// recorded spelt ae, oe, ue. A date (IdentityKind::Date) is found in the forms people write it
// (DateForms.h) and a UID under 2.25 as its UUID. A person name is known by
// its groups ("=") and components ("^"); empty components at its end do not count ("Doe^Rhea^^^"
// is "Doe^Rhea"). Its family, given and middle names also stand joined with no separator in
// either order, and each word of a component of several words, but particles ("van", "al").
// In scripts without blanks between words (Thai, Lao, Khmer, Myanmar) or between a name's parts
// (Chinese, Japanese, Korean) a name is looked for as a substring. A part of a name that is a
// common word standing in lower case ("will"), or a lone character of those scripts, is replaced
// only beside another part of the same name.
//
//   RecordedIdentities ids;
//   ids.Record("Doe^Rhea^^^", "ISO_IR 100", "Patient1", IdentityKind::PersonName);
//   ids.WholeValue("DOE^RHEA");                       // "Patient1"
//   std::string t = "Seen by Rhea Doe, 1.2.3";
//   ids.ReplaceWithin(t);                             // "Seen by  Patient1, 1.2.3"
//   ids.Holds("xdoe^rheax");                          // true: left inside a longer word
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include "deidentify/engine/stores/PagedStore.h"
#include "deidentify/engine/stores/RecentTexts.h"
#include "deidentify/engine/stores/SubstringSet.h"
#include "deidentify/engine/stores/TextIndex.h"

// The matching key of a text with the places of its bytes in the text (RecordedIdentity.cpp).
struct MatchingKey;

enum class IdentityKind {
    Text,        // one text (a file ID keeps its "\\"); a text with "^" is a name too
    Texts,       // one or more texts ("\\" between them), each of which stands alone elsewhere
    PersonName,  // person names: groups and components are identities of their own
    Uid,         // UIDs ("\\" between them), matched as whole tokens; one under 2.25 as its UUID too
    Date,        // dates in DA form ("\\" between them), each found in the forms people write too
};

// The UTF-8 readings of a value's bytes under a Specific Character Set value: the declared
// reading first, then the UTF-8 one where the bytes are valid UTF-8 that the declared set (none,
// ISO_IR 100, an unknown term, the non-standard "UTF-8") reads otherwise. Code extensions (ESC -
// F, ESC - A, ESC - L ..., ESC $ ) A) switch the set of the bytes above 7F; at "\\", a line end
// and, in a person name, "^" and "=" the sets of the first value are in force again. An unknown
// term is read as the default repertoire with Latin-1 above it, as other readers do; its name
// goes into unknownTerm (when given).
std::vector<std::string> ReadIdentityText(std::string_view bytes, std::string_view specificCharacterSet,
                                          bool personName = false, std::string* unknownTerm = nullptr);

// The text as identities are compared (its matching key, see above). Invalid UTF-8 bytes stay as
// they are.
std::string NormaliseIdentityText(std::string_view utf8);

// The key by which one original is known whatever its coding, for its one pseudonym: the trimmed
// text in compatibility decomposition (NFKD: composed and decomposed letters, full-width and
// half-width forms alike), a name without its empty trailing components. Case stays: "ab12" and
// "AB12" may be two patients' IDs.
std::string IdentityKeyOf(std::string_view utf8);

// A name written without the empty components and groups at its end and without blanks around
// its components ("Doe ^ Rhea^^=" is "Doe^Rhea").
std::string CanonicalName(std::string_view name);

class RecordedIdentities {
public:
    // What its entries keep in memory before their pages go to the run's temporary file (the
    // texts twice as much, the parts of names half as much); a small budget lets tests page.
    static constexpr size_t kBudgetBytes = size_t{256} << 10;
    explicit RecordedIdentities(size_t budgetBytes = kBudgetBytes);

    // Records an original value as its data set held it (bytes in that set) with the text that
    // replaced it (UTF-8). Nothing is recorded for an empty original or one whose replacement is
    // the same text. The first replacement recorded for an identity stays.
    void Record(std::string_view originalBytes, std::string_view specificCharacterSet, std::string_view replacementUtf8,
                IdentityKind kind);
    void RecordUtf8(std::string_view originalUtf8, std::string_view replacementUtf8, IdentityKind kind);

    // A recording in two halves. Plan is the work that depends on the original alone (reading it
    // by its set, normalising, splitting into names, components and words, their shapes): a
    // function of its bytes, set and kind, made by whichever thread meets the original, with no
    // state of any recording. RecordPlanned puts a plan's keys into the set in the order of its
    // calls, each with its part of the replacement; Record is Plan and RecordPlanned. Its KEY:
    // what is recorded depends only on the originals and replacements and the order of the
    // RecordPlanned calls, never on who planned or when, so a merge that replays the plans its
    // workers made in the single run's order records what the single run does.
    static std::string Plan(std::string_view originalBytes, std::string_view specificCharacterSet, IdentityKind kind);
    // Whether an original was recorded a little before and passed over nothing then: recording
    // it again adds nothing whatever its replacement (see Record), so its replacement need not
    // even be made.
    bool Repeat(std::string_view originalBytes, std::string_view specificCharacterSet, IdentityKind kind);
    // The plan must be Plan's for these bytes, set and kind.
    void RecordPlanned(std::string_view originalBytes, std::string_view specificCharacterSet,
                       std::string_view replacementUtf8, IdentityKind kind, std::string_view plan);

    // The replacement when the whole (trimmed) text is a recorded identity: a whole value, one of
    // its values, a group or, for a name, the name with empty trailing components. Valid until
    // the next Spill.
    std::optional<std::string_view> WholeValue(std::string_view text) const;
    // The replacement of a name component standing at group g, component c when text is a
    // component recorded there (the same component of the replacement, empty where it has none).
    // Valid until the next Spill.
    std::optional<std::string_view> Component(size_t group, size_t component, std::string_view text) const;
    // Replaces every recorded identity that stands as a whole word or token in the text (as a
    // substring in scripts without blanks): names, their groups, their joined parts and their
    // components and words of two letters or more (one CJK character or more), values of three
    // characters or more (four for a value without a letter), UIDs. Leftmost first, the longest
    // at one place; a percent-encoded place gets its replacement percent-encoded. True when the
    // text changed.
    bool ReplaceWithin(std::string& text);
    // The text with its whole value replaced, else with what stands in it replaced; nullopt when
    // nothing changed.
    std::optional<std::string> Clean(std::string_view text);
    // Whether a recorded value or name (not a UID, nor a single component) of three characters or
    // more still stands anywhere in the text (inside a longer word too): what the passes could
    // not replace.
    bool Holds(std::string_view text);
    // Clean and then Holds of what it leaves, the text's matching key made once for both.
    struct Cleaned {
        std::optional<std::string> text;  // nullopt when nothing changed
        bool holds = false;
    };
    Cleaned CleanAndCheck(std::string_view text);

    bool Empty() const { return entries_.empty(); }
    void Clear();
    // Builds the search sets now (each builds at its first search otherwise), so that copies
    // taken afterwards are built: a run builds its identities once and each worker copies them
    // (a copy reads the original without changing it, so workers copy at once while nobody
    // records; see PagedStore.h). It forgets the latest values recorded (recent_), which copies
    // need not take.
    void Prepare();
    // Sorts the search sets' strings recorded since the last call (SubstringSet::Presort), so
    // that Prepare sorts only what is recorded after: the merge's recorder calls it between
    // batches, while the learn still runs.
    void Presort();
    size_t Size() const { return entries_.size(); }
    // Lets what was recorded leave memory beyond its budget (see PagedStore.h): called where no
    // view given out before is held, between files.
    void Spill();
    // Whether pages of what was recorded have been written to the run's temporary file.
    bool Spilled() const;

    // How a key was recorded: a text with no separators in it, one with separators (blanks,
    // hyphens, apostrophes, line ends) between its letters, or parts of a name joined with none.
    enum class Written : uint8_t { Whole, Separated, Joined };

private:
    // When a part of a name counts only beside another part of the same name.
    enum class Guard : uint8_t {
        None,
        LowerCaseWord,  // a common word, where it stands in lower case
        Lone,           // a single character of a script without blanks
    };
    // A text in texts_ and, right after it, its replacement (UTF-8).
    struct Stored {
        PagedText::Handle text = 0;
        uint32_t keySize = 0;
        uint32_t replacementSize = 0;
    };
    struct Entry {
        Stored stored;  // the normalised key and its replacement
        bool companions = false;  // a guarded part that knows other parts of its names (pairs_)
        bool inText = false;      // looked for inside longer texts
        bool checked = false;     // a leftover of it is a warning
        bool value = false;       // recorded as a value or a whole name, not only as a part of one
        // Found with separators inside it where a text has them (not only parts of a name joined,
        // which stand with separators between them as the parts themselves).
        bool spaced = false;
        bool separated = false;   // written with separators inside where it was recorded
        bool date = false;        // a date, found in every form it is written in too
        Guard guard = Guard::None;
    };
    static constexpr size_t kNoEntry = static_cast<size_t>(-1);
    // The entry's index, or kNoEntry when nothing is to be looked for.
    // replacementKey: the replacement's own key (NormaliseIdentityText of its CanonicalName).
    size_t Add(std::string_view key, std::string_view replacement, std::string_view replacementKey, bool inText,
               bool checked, bool part = false, Written written = Written::Whole);
    // Replays a plan (see Plan) with the replacement it is recorded with.
    void Replay(std::string_view plan, std::string_view replacementUtf8);
    // Records an original unless it is a repeat (see Record); plan empty: planned here.
    void RecordOnce(std::string_view originalBytes, std::string_view specificCharacterSet,
                    std::string_view replacementUtf8, IdentityKind kind, const std::string_view* plan);
    // The key of a recording by its original alone in recording_ (see recent_).
    void KeyOfRecording(std::string_view originalBytes, std::string_view specificCharacterSet, IdentityKind kind);
    // Whether recording_ holds that key.
    bool RecordingIs(std::string_view originalBytes, std::string_view specificCharacterSet, IdentityKind kind) const;

    Stored Store(std::string_view key, std::string_view replacement);
    // Views of a stored text and its replacement, valid until the next Spill.
    std::string_view KeyOf(const Stored& stored) const { return texts_.View(stored.text, stored.keySize); }
    std::string_view ReplacementOf(const Stored& stored) const {
        return texts_.View(stored.text, size_t{stored.keySize} + stored.replacementSize).substr(stored.keySize);
    }
    // An entry to read (its page is not marked changed).
    const Entry& At(size_t index) const { return entries_[index]; }
    // The bytes by which pairs_ and byPair_ know that other is a part of a name that guarded
    // part belongs to.
    static uint64_t PairOf(size_t part, size_t other) {
        return uint64_t{static_cast<uint32_t>(part)} << 32 | static_cast<uint32_t>(other);
    }
    bool HasPair(uint64_t pair) const;
    // Records the replacement of a component at its place ("g c key"); the first one stays.
    void AddComponentAt(std::string_view placeKey, std::string_view replacement);
    // The entry of a normalised key, or kNoEntry.
    size_t Find(std::string_view key) const;
    // The text with what stands in it replaced (its key n); nullopt when nothing changed.
    std::optional<std::string> Replaced(std::string_view text, const MatchingKey& n);
    // Whether a checked value stands in a text of key n (see Holds).
    bool HoldsIn(const MatchingKey& n);
    // Adds the hits of the keys looked for by their form (see byForm_) that stand in a
    // normalised text, as the search automaton finds the others: each place once, to be judged
    // by consider(end, id) as they are.
    template <typename Consider>
    void ForEachFormMatch(std::string_view text, const Consider& consider) const;

    // Every key and replacement, stored once; the entries and the indexes know them by handle.
    // Everything that grows with the run is paged; views into it are valid until Spill.
    PagedText texts_;
    PagedArray<Entry> entries_;
    TextIndex byKey_;
    // Of each guarded part, the other parts of its names, as pairs (part, other) known by their
    // bytes.
    PagedArray<uint64_t> pairs_;
    TextIndex byPair_;
    // The latest values recorded (kind, character set, bytes, replacement): one recorded again
    // the same way changes nothing, since every step of a recording keeps what is there and
    // only ever sets flags. Emptied when it holds kMostRecent, so it does not grow with the run.
    // A recording is known by its original alone when it passed over nothing for its
    // replacement, else by its replacement too (see Record).
    static constexpr size_t kMostRecent = 4096;
    // The keys of recent_ (see RecentTexts: a key is held by its bytes alone).
    RecentTexts recent_{kMostRecent};
    // The hash of the key in recording_ and whether that key was looked up by Repeat and not
    // found (the recording that follows does not look it up again).
    uint64_t recordingHash_ = 0;
    bool recordingLooked_ = false;
    // How many keys of recent_ hold a replacement too (recordings that passed over something):
    // none, and a key with its replacement is not looked for.
    size_t recentWithReplacement_ = 0;
    // What each recording builds, kept for the next so that its room is not taken again: the
    // key of the recording, a key and its replacement as stored, the parts of the replacement
    // and the entries of a name's parts (Replay).
    std::string recording_;
    std::string stored_;
    struct MadePart {
        std::array<uint32_t, 4> part{};  // which part (value, group, component, form)
        std::string text;
        std::string key;  // its own key, once keyMade
        bool keyMade = false;
    };
    std::vector<MadePart> made_;
    std::vector<size_t> parts_;
    // Whether the recording in hand passed over an entry for its replacement (Add).
    bool passedOver_ = false;
    // Name components by where they stand: "g c key" and the replacement.
    PagedArray<Stored> components_;
    TextIndex byComponent_;
    size_t longestKey_ = 0;
    // Keys of digits and single dots between them (UIDs, numbers) are not put into the
    // automaton: such a key is found by looking up each run of digits and dots of a text.
    bool byForm_ = false;
    // Whether a date was recorded: texts are searched for written dates then.
    bool dates_ = false;
    SubstringSet inText_;
    SubstringSet checked_;
};
