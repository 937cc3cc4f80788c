/*
 * Keeps each distinct text once under a number and records what it stands for as links chained
 * from that number, in paged stores that share one memory budget. Look and Number turn a text into
 * its number, the lookups walk its chain, and Add and AddIdentity intern texts and put new links
 * in front. A list of originals keeps the order of Add; ForEachEntry sorts it, through a temporary
 * file when it is large, to write the map file. MapFileReader takes such a file back line by line
 * through Add and AddIdentity.
 */
#include "deidentify/engine/stores/AnonymizationMap.h"

#include <locale.h>
#include <wctype.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/DcmTextCoding.h"
#include "core/TextFormat.h"
#include "deidentify/engine/passes/InstanceUid.h"
#include "deidentify/engine/identity/RecordedIdentity.h"

namespace {

// Budgets of the map's stores, as sixteenths of the map's budget.
constexpr size_t kTextShare = 7;      // the texts
constexpr size_t kRefShare = 4;       // where each text lies
constexpr size_t kLinkShare = 4;      // what each text is under each tag
constexpr size_t kOriginalShare = 1;  // the originals in the order added, read only to write the map file

// Dividing first keeps the product from overflowing; the remainder is dropped. The four shares add
// up to 16, so a budget of 1600 gives 700, 400, 400 and 100, and one below 16 gives each store 0.
size_t Share(size_t budget, size_t share) { return budget / 16 * share; }

// Long loops over the pages trim after this many steps.
constexpr size_t kTrimEvery = 4096;

}  // namespace

AnonymizationMap::AnonymizationMap(size_t budgetBytes)
    : arena_(Share(budgetBytes, kTextShare)),
      texts_(TextRef{}, Share(budgetBytes, kRefShare)),
      links_(Link{}, Share(budgetBytes, kLinkShare)),
      originals_(Original{}, Share(budgetBytes, kOriginalShare)) {}

// The arena's 64-bit handle is kept as two 32-bit halves and joined again here: high 1 and low 16
// give 4294967312. The number must be one that Intern gave, as it is not checked.
std::string_view AnonymizationMap::Text(uint32_t number) const {
    const TextRef ref = std::as_const(texts_)[number];
    return arena_.View((static_cast<uint64_t>(ref.high) << 32) | ref.low, ref.size);
}

uint32_t AnonymizationMap::Number(std::string_view text) const {
    return numbers_.Find(text, [&](uint32_t id) { return Text(id); });
}

AnonymizationMap::Lookup AnonymizationMap::Look(std::string_view text) const {
    const uint32_t hash = TextIndex::Hash(text);
    return {text, hash, numbers_.Find(text, hash, [&](uint32_t id) { return Text(id); })};
}

uint32_t AnonymizationMap::Intern(const Lookup& text) {
    if (text.number != TextIndex::kNone) return text.number;
    // A Lookup that found nothing may be out of date. When Add is given the same new text as
    // original and as anonymized value, the first Intern stores it and the second must find it
    // here, or the text would get two numbers.
    if (const uint32_t found = numbers_.Find(text.text, text.hash, [&](uint32_t id) { return Text(id); });
        found != TextIndex::kNone) {
        return found;
    }
    const auto id = static_cast<uint32_t>(texts_.size());
    const PagedText::Handle at = arena_.Store(text.text);
    texts_.push_back(TextRef{static_cast<uint32_t>(at), static_cast<uint32_t>(at >> 32),
                             static_cast<uint32_t>(text.text.size()), TextIndex::kNone});
    // Entered last: the index compares texts by calling Text on the number, which needs the
    // TextRef in place.
    numbers_.Insert(id, text.hash);
    return id;
}

// Walks the chain from the newest link to the oldest. The value is itself a text number, except in
// a Given link, which carries only a 0; HasLink is the question to ask for those.
uint32_t AnonymizationMap::Linked(uint32_t number, uint32_t tag, LinkKind kind) const {
    for (uint32_t l = std::as_const(texts_)[number].head; l != TextIndex::kNone;) {
        const Link link = std::as_const(links_)[l];
        if (link.tag == tag && link.kind == kind) return link.value;
        l = link.next;
    }
    return TextIndex::kNone;
}

bool AnonymizationMap::HasLink(uint32_t number, uint32_t tag, LinkKind kind) const {
    for (uint32_t l = std::as_const(texts_)[number].head; l != TextIndex::kNone;) {
        const Link link = std::as_const(links_)[l];
        if (link.tag == tag && link.kind == kind) return true;
        l = link.next;
    }
    return false;
}

// Puts the link in front of the text's chain. If links 4 and then 9 are added to a new text, head
// is 9, link 9 points to 4, and link 4 holds the kNone the text began with.
void AnonymizationMap::AddLink(uint32_t number, uint32_t tag, LinkKind kind, uint32_t value) {
    TextRef& text = texts_[number];
    links_.push_back(Link{tag, kind, value, text.head});
    text.head = static_cast<uint32_t>(links_.size() - 1);
}

// Whether count more texts and count more links can be numbered with every number staying below
// kNone, which marks both a missing text and the end of a chain.
bool AnonymizationMap::Room(size_t count) const {
    return texts_.size() + count < TextIndex::kNone && links_.size() + count < TextIndex::kNone;
}

std::optional<std::string_view> AnonymizationMap::Find(uint32_t tag, std::string_view original) const {
    // Asked first, so that a text is not hashed for a tag that has no entries.
    if (counts_.find(tag) == counts_.end()) return std::nullopt;
    return Find(tag, Look(original));
}

std::optional<std::string_view> AnonymizationMap::Find(uint32_t tag, const Lookup& original) const {
    const uint32_t number = original.number;
    if (number == TextIndex::kNone || counts_.find(tag) == counts_.end()) return std::nullopt;
    const uint32_t anonymized = Linked(number, tag, LinkKind::AnonymizedAs);
    if (anonymized == TextIndex::kNone) return std::nullopt;
    return Text(anonymized);
}

// Each text looked for once, where it is interned (a lookup that found nothing looks again).
bool AnonymizationMap::Add(uint32_t tag, std::string_view original, std::string_view anonymized) {
    return Add(tag, Lookup{original, TextIndex::Hash(original)}, Lookup{anonymized, TextIndex::Hash(anonymized)});
}

// The first value given for an original under a tag stays: a second Add returns false and changes
// nothing, even when its value differs. Room is asked for two because one call adds at most two
// texts and two links.
bool AnonymizationMap::Add(uint32_t tag, const Lookup& original, const Lookup& anonymized) {
    size_t& count = counts_[tag];
    // Numbered by uint32_t: past that nothing more is held; a text longer than a size holds is
    // never stored.
    if (!Room(2) || original.text.size() >= UINT32_MAX || anonymized.text.size() >= UINT32_MAX) return false;
    const uint32_t number = Intern(original);
    // Checked before the anonymized text is interned, so a refused pair leaves no unused text
    // behind.
    if (HasLink(number, tag, LinkKind::AnonymizedAs)) return false;
    const uint32_t value = Intern(anonymized);
    originals_.push_back(Original{tag, number});
    ++count;
    AddLink(number, tag, LinkKind::AnonymizedAs, value);
    // Several originals may share one anonymized value, so its Given link is added once per tag.
    // HoldsValue can then answer from the value's own chain, without going through the entries.
    if (!HasLink(value, tag, LinkKind::Given)) AddLink(value, tag, LinkKind::Given, 0);
    return true;
}

size_t AnonymizationMap::Count(uint32_t tag) const {
    auto t = counts_.find(tag);
    return t == counts_.end() ? 0 : t->second;
}

bool AnonymizationMap::HoldsValue(uint32_t tag, std::string_view anonymized) const {
    if (counts_.find(tag) == counts_.end()) return false;
    const uint32_t number = Number(anonymized);
    return number != TextIndex::kNone && HasLink(number, tag, LinkKind::Given);
}

std::vector<uint32_t> AnonymizationMap::Tags() const {
    std::vector<uint32_t> tags;
    tags.reserve(counts_.size());
    for (const auto& entry : counts_) tags.push_back(entry.first);
    return tags;
}

std::optional<std::string_view> AnonymizationMap::FindUnderOther(std::string_view original, uint32_t except,
                                                                  const TagFilter& accepts) const {
    return FindUnderOther(Look(original), except, accepts);
}

// Takes the lowest accepted tag, so the answer does not depend on the order of Add. With entries
// under 30, 10 and 20 added in that order and except 10, the walk takes 20, skips 10, then skips
// 30 as higher. accepts is asked only about tags that could still win.
std::optional<std::string_view> AnonymizationMap::FindUnderOther(const Lookup& original, uint32_t except,
                                                                  const TagFilter& accepts) const {
    const uint32_t number = original.number;
    if (number == TextIndex::kNone) return std::nullopt;
    uint32_t lowest = 0;
    uint32_t value = TextIndex::kNone;
    for (uint32_t l = std::as_const(texts_)[number].head; l != TextIndex::kNone;) {
        const Link link = std::as_const(links_)[l];
        l = link.next;
        if (link.kind != LinkKind::AnonymizedAs || link.tag == except) continue;
        if (value != TextIndex::kNone && link.tag >= lowest) continue;
        if (!accepts(link.tag)) continue;
        lowest = link.tag;
        value = link.value;
    }
    if (value == TextIndex::kNone) return std::nullopt;
    return Text(value);
}

bool AnonymizationMap::HoldsValueUnderAny(std::string_view anonymized, const TagFilter& accepts) const {
    return HoldsValueUnderAny(Look(anonymized), accepts);
}

bool AnonymizationMap::HoldsValueUnderAny(const Lookup& anonymized, const TagFilter& accepts) const {
    const uint32_t number = anonymized.number;
    if (number == TextIndex::kNone) return false;
    for (uint32_t l = std::as_const(texts_)[number].head; l != TextIndex::kNone;) {
        const Link link = std::as_const(links_)[l];
        if (link.kind == LinkKind::Given && accepts(link.tag)) return true;
        l = link.next;
    }
    return false;
}

std::optional<std::string_view> AnonymizationMap::FindIdentity(uint32_t tag, std::string_view key) const {
    if (key.empty()) return std::nullopt;
    const uint32_t number = Number(key);
    if (number == TextIndex::kNone) return std::nullopt;
    const uint32_t anonymized = Linked(number, tag, LinkKind::IdentityOf);
    if (anonymized == TextIndex::kNone) return std::nullopt;
    return Text(anonymized);
}

// An empty key stands for no identity and is never stored, which matches FindIdentity returning
// nothing for it. As in Add, the first value for a key and tag stays; a refusal here is silent.
void AnonymizationMap::AddIdentity(uint32_t tag, std::string_view key, std::string_view anonymized) {
    if (key.empty() || !Room(2) || key.size() >= UINT32_MAX || anonymized.size() >= UINT32_MAX) return;
    const uint32_t number = Intern(key);
    if (HasLink(number, tag, LinkKind::IdentityOf)) return;
    const uint32_t value = Intern(anonymized);
    AddLink(number, tag, LinkKind::IdentityOf, value);
}

// Gives the original entries first, in the order they were added and with false as first argument,
// then the identity links in the order of their text numbers with true. The second pass has no
// list of its own and has to walk every text's chain.
void AnonymizationMap::ForEachLink(const LinkVisit& visit) const {
    for (size_t i = 0; i < originals_.size(); ++i) {
        if (i % kTrimEvery == 0) TrimPages();
        const Original original = std::as_const(originals_)[i];
        const uint32_t value = Linked(original.number, original.tag, LinkKind::AnonymizedAs);
        if (value == TextIndex::kNone) continue;
        const std::string text(Text(original.number));
        visit(false, original.tag, text, Text(value));
    }
    for (uint32_t number = 0; number < texts_.size(); ++number) {
        if (number % kTrimEvery == 0) TrimPages();
        for (uint32_t l = std::as_const(texts_)[number].head; l != TextIndex::kNone;) {
            const Link link = std::as_const(links_)[l];
            if (link.kind == LinkKind::IdentityOf) {
                const std::string text(Text(number));
                visit(true, link.tag, text, Text(link.value));
            }
            l = link.next;
        }
    }
    TrimPages();
}

// The long loops call this between entries, when they hold no view into a page.
void AnonymizationMap::TrimPages() const {
    arena_.Trim();
    texts_.Trim();
    numbers_.Spill();
    links_.Trim();
    originals_.Trim();
}

void AnonymizationMap::Spill() { TrimPages(); }

bool AnonymizationMap::Spilled() const {
    return arena_.Pages().Spilled() || texts_.Store().Spilled() || links_.Store().Spilled() ||
           originals_.Store().Spilled();
}

// Numbers start again from 0 after this, so a Lookup taken before must not be used any more: its
// number could name a different text.
void AnonymizationMap::Clear() {
    counts_.clear();
    originals_.clear();
    links_.clear();
    texts_.clear();
    numbers_.Clear();
    arena_.Clear();
}

// The prefix keeps the two kinds of key apart, so a patient named 12 does not share the key of the
// ID 12. The name counts only when the trimmed ID is empty; ID "12" with issuer "A" gives
// "ID=12\Issuer=A".
std::string PatientShiftKey(const std::string& id, const std::string& issuer, const std::string& name) {
    const std::string i = Trimmed(id);
    if (i.empty()) return "Name=" + Trimmed(name);
    const std::string s = Trimmed(issuer);
    return s.empty() ? "ID=" + i : "ID=" + i + "\\Issuer=" + s;
}

namespace {

// An entry as the map file's sort keeps it: tag, the sizes of original and anonymized text, the
// two texts.
constexpr size_t kRecordHead = 12;

void PutNumber(std::string& to, uint32_t value) { to.append(reinterpret_cast<const char*>(&value), 4); }

// Copied byte by byte because records follow each other without padding, so a number may lie at
// any address.
uint32_t GetNumber(const char* from) {
    uint32_t value = 0;
    std::memcpy(&value, from, 4);
    return value;
}

struct Record {
    uint32_t tag = 0;
    std::string_view original;
    std::string_view anonymized;
};

// Tag 5 with "ab" and "xyz" takes 17 bytes: 12 of head, the original at 12 and the anonymized text
// at 14. Numbers are in the machine's own byte order, which is enough for a file that the same
// process reads back.
void PutRecord(std::string& to, uint32_t tag, std::string_view original, std::string_view anonymized) {
    PutNumber(to, tag);
    PutNumber(to, static_cast<uint32_t>(original.size()));
    PutNumber(to, static_cast<uint32_t>(anonymized.size()));
    to += original;
    to += anonymized;
}

// The record at from, which holds it whole.
Record GetRecord(const char* from) {
    const uint32_t originalSize = GetNumber(from + 4);
    return Record{GetNumber(from), {from + kRecordHead, originalSize},
                  {from + kRecordHead + originalSize, GetNumber(from + 8)}};
}

// The map file's order: tags ascending, then the originals' bytes (compared unsigned).
bool Before(const Record& a, const Record& b) {
    // Add takes an original once per tag, so no two entries tie and the unstable sort still gives
    // one fixed order.
    return a.tag != b.tag ? a.tag < b.tag : a.original < b.original;
}

// Sorted runs of records, one after the other in a temporary file of the run's own.
class RunFile {
public:
    RunFile() = default;
    RunFile(const RunFile&) = delete;
    RunFile& operator=(const RunFile&) = delete;
    ~RunFile() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open() {
        if (fd_ < 0) fd_ = MakePrivateTemporaryFile("veshmar-map");
        return fd_ >= 0;
    }
    int Descriptor() const { return fd_; }
    // Counts the bytes still in the buffer, so it is the place where the next record will start,
    // flushed or not.
    uint64_t End() const { return end_ + buffer_.size(); }
    bool Append(const Record& record) {
        PutRecord(buffer_, record.tag, record.original, record.anonymized);
        return buffer_.size() < kWriteBytes || Flush();
    }
    bool Flush() {
        size_t done = 0;
        while (done < buffer_.size()) {
            // Written at an explicit offset, so a merge can append new runs while its readers take
            // older ones from the same descriptor.
            const ssize_t n = pwrite(fd_, buffer_.data() + done, buffer_.size() - done, static_cast<off_t>(end_ + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                NoteTemporaryFileFailure();
                return false;
            }
            done += static_cast<size_t>(n);
        }
        end_ += buffer_.size();
        buffer_.clear();
        return true;
    }

private:
    static constexpr size_t kWriteBytes = 64 * 1024;
    int fd_ = -1;
    uint64_t end_ = 0;  // of what is written
    std::string buffer_;
};

// The records of one run of a RunFile, read through a small buffer.
class RunReader {
public:
    RunReader(int fd, uint64_t begin, uint64_t end) : fd_(fd), at_(begin), end_(end) {}
    // Moves to the next record; false at the end of the run or when it cannot be read (Failed).
    bool Next() {
        if (!Fill(kRecordHead)) return false;
        // Added up in 64 bits, as two sizes of nearly 4 GiB would wrap a 32-bit sum. The head is
        // read by itself first because only it tells how long the record is.
        const uint64_t size = kRecordHead + uint64_t{GetNumber(buffer_.data() + pos_ + 4)} +
                              GetNumber(buffer_.data() + pos_ + 8);
        if (!Fill(size)) {
            failed_ = true;  // a record cut short
            return false;
        }
        current_ = GetRecord(buffer_.data() + pos_);
        pos_ += size;
        return true;
    }
    // The record moved to, valid until the next Next.
    const Record& Current() const { return current_; }
    bool Failed() const { return failed_; }

private:
    static constexpr size_t kReadBytes = 16 * 1024;
    // Whether the buffer holds need bytes from pos_ (reading on when it does not).
    bool Fill(uint64_t need) {
        const size_t have = buffer_.size() - pos_;
        if (have >= need) return true;
        if (need - have > end_ - at_) {
            // Nothing buffered and nothing left to read is the proper end of the run. Leftover
            // bytes too few for what is needed mean a damaged run, so the two must not look alike
            // to MergeRuns.
            if (have != 0 || at_ != end_) failed_ = true;
            return false;
        }
        // Dropping the consumed bytes moves the rest, which ends the life of the views in
        // current_.
        buffer_.erase(0, pos_);
        pos_ = 0;
        // Reads at least a full buffer but never beyond the run, where another run's records
        // begin. With 5 bytes held, 12 needed and 1000 left in the run, it asks for 16384 and
        // reads 1000.
        const size_t more = static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(need - have, kReadBytes), end_ - at_));
        buffer_.resize(have + more);
        size_t done = 0;
        while (done < more) {
            const ssize_t n = pread(fd_, buffer_.data() + have + done, more - done, static_cast<off_t>(at_ + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        at_ += more;
        return true;
    }

    int fd_;
    uint64_t at_;   // next byte to read
    uint64_t end_;  // of the run
    std::string buffer_;
    size_t pos_ = 0;
    Record current_;
    bool failed_ = false;
};

struct Extent {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// Merges the runs into one stream of records in order, handed to sink; false when a run could
// not be read.
template <typename Sink>
bool MergeRuns(int fd, const std::vector<Extent>& runs, const Sink& sink) {
    std::vector<RunReader> readers;
    // Reserved so that no reader is moved: its current record points into its own buffer, and the
    // bytes of a short string move along with the string object.
    readers.reserve(runs.size());
    std::vector<size_t> heap;
    for (const Extent& run : runs) {
        readers.emplace_back(fd, run.begin, run.end);
        if (readers.back().Next()) heap.push_back(readers.size() - 1);
        if (readers.back().Failed()) return false;
    }
    // The standard heap keeps its largest element in front, so the order is reversed to bring the
    // smallest record there.
    const auto later = [&](size_t a, size_t b) { return Before(readers[b].Current(), readers[a].Current()); };
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        RunReader& reader = readers[heap.back()];
        if (!sink(reader.Current())) return false;
        // The reader left the heap before it advances, since changing a record still inside would
        // break the heap's order. Its index waits in the last slot, where push_heap takes it in
        // again or pop_back drops it.
        if (reader.Next()) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            if (reader.Failed()) return false;
            heap.pop_back();
        }
    }
    return true;
}

// Runs merged at once: each takes a read buffer.
constexpr size_t kMergeFanIn = 64;

}  // namespace

// Gathers the entries into runs of about sortBytes, sorts each and merges them from a temporary
// file; when all fit into one run, no file is made. Records are sorted by their offsets, because
// run may move in memory as it grows.
bool AnonymizationMap::ForEachEntry(const EntryVisit& visit, size_t sortBytes) const {
    std::string run;            // records of the run being gathered
    std::vector<size_t> starts; // where each starts
    RunFile file;
    std::vector<Extent> runs;
    bool inMemory = false;  // no temporary file could be made: one run of everything
    const auto sortRun = [&] {
        std::sort(starts.begin(), starts.end(),
                  [&](size_t a, size_t b) { return Before(GetRecord(run.data() + a), GetRecord(run.data() + b)); });
    };
    const auto writeRun = [&] {
        sortRun();
        const uint64_t begin = file.End();
        for (const size_t start : starts) {
            if (!file.Append(GetRecord(run.data() + start))) return false;
        }
        // Merging reads through the descriptor and does not see the buffer, so a run must be
        // written out before its extent is noted.
        if (!file.Flush()) return false;
        runs.push_back(Extent{begin, file.End()});
        run.clear();
        starts.clear();
        return true;
    };
    const size_t count = originals_.size();
    for (size_t i = 0; i < count; ++i) {
        const Original original = std::as_const(originals_)[i];
        const uint32_t anonymized = Linked(original.number, original.tag, LinkKind::AnonymizedAs);
        starts.push_back(run.size());
        PutRecord(run, original.tag, Text(original.number), Text(anonymized));
        // The texts are copied: no view into a page is held.
        if (i % kTrimEvery == kTrimEvery - 1) TrimPages();
        // The last entry starts no file by itself; what is left over is sorted in memory or
        // written as the final run. Open can fail only before the first run, as it keeps its
        // descriptor afterwards, so inMemory implies that runs is empty.
        if (!inMemory && run.size() >= sortBytes && i + 1 < count) {
            if (!file.Open()) {
                inMemory = true;
            } else if (!writeRun()) {
                return false;
            }
        }
    }
    TrimPages();
    if (runs.empty()) {
        sortRun();
        for (const size_t start : starts) {
            const Record record = GetRecord(run.data() + start);
            visit(record.tag, record.original, record.anonymized);
        }
        return true;
    }
    if (!starts.empty() && !writeRun()) return false;
    std::string().swap(run);
    std::vector<size_t>().swap(starts);
    // Too many runs to merge at once: merged in groups into longer runs, until few are left.
    while (runs.size() > kMergeFanIn) {
        std::vector<Extent> longer;
        // With 130 runs the groups hold 64, 64 and 2, which leaves 3 longer runs for the final
        // merge. Each pass copies all records to the end of the file, and the older runs stay
        // where they are.
        for (size_t g = 0; g < runs.size(); g += kMergeFanIn) {
            const std::vector<Extent> group(runs.begin() + static_cast<std::ptrdiff_t>(g),
                                            runs.begin() + static_cast<std::ptrdiff_t>(std::min(g + kMergeFanIn, runs.size())));
            const uint64_t begin = file.End();
            if (!MergeRuns(file.Descriptor(), group, [&](const Record& record) { return file.Append(record); }) ||
                !file.Flush()) {
                return false;
            }
            longer.push_back(Extent{begin, file.End()});
        }
        runs = std::move(longer);
    }
    // A run that cannot be read is noticed only on the way, so on false visit may already have had
    // part of the entries.
    return MergeRuns(file.Descriptor(), runs, [&](const Record& record) {
        visit(record.tag, record.original, record.anonymized);
        return true;
    });
}

namespace {

// Writes the tag as eight hexadecimal digits, a tab, the original, three tabs, the anonymized text
// and CR LF; SplitMapLine relies on these separators.
void AppendMapLine(std::string& to, uint32_t tag, std::string_view original, std::string_view anonymized) {
    char head[16];
    std::snprintf(head, sizeof head, "%08X\t", static_cast<unsigned>(tag));
    to += head;
    to += original;
    to += "\t\t\t";
    to += anonymized;
    to += "\r\n";
}

}  // namespace

std::string FormatMapFile(const AnonymizationMap& map) {
    std::string text(kMapFileHeader);
    map.ForEachEntry([&](uint32_t tag, std::string_view original, std::string_view anonymized) {
        AppendMapLine(text, tag, original, anonymized);
    });
    return text;
}

bool WriteMapFile(const AnonymizationMap& map, std::FILE* out) {
    bool ok = std::fwrite(kMapFileHeader.data(), 1, kMapFileHeader.size(), out) == kMapFileHeader.size();
    std::string line;
    // The visit cannot stop the walk, so after a failed write it only skips the remaining ones.
    // The ok on the right of && is read after the walk and therefore includes every write.
    ok = map.ForEachEntry([&](uint32_t tag, std::string_view original, std::string_view anonymized) {
             line.clear();
             AppendMapLine(line, tag, original, anonymized);
             ok = ok && std::fwrite(line.data(), 1, line.size(), out) == line.size();
         }) && ok;
    // Flushed here because a full disk may show only when the buffered bytes go out; the stream
    // stays open for the caller.
    return ok && std::fflush(out) == 0;
}

namespace {

// Splits "a\tb\t\t\tc" as the map file does: the first tab at i, the first "\t\t\t" at or after
// i + 1 at j. False when either is missing.
bool SplitMapLine(std::string_view line, size_t& i, size_t& j) {
    i = line.find('\t');
    if (i == std::string_view::npos) return false;
    // Searching from i + 1 keeps the first tab out of the separator. In "a", four tabs, "c", i is
    // 1 and j is 2, so the original is empty.
    j = line.find("\t\t\t", i + 1);
    return j != std::string_view::npos;
}

}  // namespace

void MapFileReader::Line(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    size_t i = 0;
    size_t j = 0;
    if (header_) {
        header_ = false;
        // The part from j on still begins with the three tabs, and the comparison relies on
        // Trimmed to take them off. A wrong header sets IncorrectFormat, after which later lines
        // are ignored.
        if (!SplitMapLine(raw, i, j) || i == 0 || Trimmed(raw.substr(0, i)) != "Tag" ||
            Trimmed(raw.substr(i + 1, j - i - 1)) != "Original value" || Trimmed(raw.substr(j)) != "Anonymized value") {
            result_.status = MapImportStatus::IncorrectFormat;
        } else {
            result_.status = MapImportStatus::Loaded;
        }
        return;
    }
    if (result_.status != MapImportStatus::Loaded) return;
    // A long file's entries leave memory as the map's budget says; nothing of the map is held here.
    if (++lines_ % kSpillLines == 0) map_.Spill();
    const std::string line = Trimmed(raw);
    if (!SplitMapLine(line, i, j) || i < 8) return;
    unsigned tag = 0;
    // The tag is the first eight characters read as hexadecimal; a part that is no number
    // reads as 0, as the format read would leave it.
    const std::string tagText = line.substr(0, 8);
    if (std::sscanf(tagText.c_str(), "%08X", &tag) != 1) tag = 0;
    // Counts well-formed lines and not entries added: a repeated original is counted again
    // although Add keeps its first value.
    ++result_.count;
    const std::string original = Trimmed(std::string_view(line).substr(i + 1, j - i - 1));
    const std::string anonymized = Trimmed(std::string_view(line).substr(j));
    map_.Add(tag, original, anonymized);
    // Lets other spellings with the same identity key find this value too. The two special tags
    // and originals in UID form are matched by their exact text only.
    if (tag != kPatientShiftTag && tag != kRunKeyTag && !HasUidForm(original)) {
        map_.AddIdentity(tag, IdentityKeyOf(ReadIdentityText(original, "ISO_IR 100").back()), anonymized);
    }
}

MapImportResult ParseMapFile(std::string_view text, AnonymizationMap& map) {
    MapFileReader reader(map);
    size_t pos = 0;
    // Stops at a bad header. A last line without a newline is still read, while a newline at the
    // very end adds no empty line.
    while (pos < text.size() && reader.Result().status != MapImportStatus::IncorrectFormat) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        reader.Line(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return reader.Result();
}

// Only the bytes A to Z change, whatever the locale, so the length stays the same and multi-byte
// characters pass through whole.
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
    // Made once, on first use, and kept for the life of the process. It is null when the system
    // lacks this locale, which FoldUtf8Case has to check before using it.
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
        // A byte that starts no valid character is copied as it is and passed over alone, so the
        // loop always moves on. Without the locale, non-ASCII characters take the same way and
        // stay unfolded.
        if (n == 0 || locale == static_cast<locale_t>(nullptr)) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const wint_t lower = towlower_l(static_cast<wint_t>(c), locale);
        DcmAppendUtf8(out, lower > 0 && lower <= 0x10FFFF ? static_cast<uint32_t>(lower) : c);
        i += n;
    }
    return out;
}
