// A run split into shards (ShardRun.h): learn, merge, write and finish, in threads of one
// process or as invocations sharing a run folder.
#include "deidentify/engine/run/ShardRun.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/TextFormat.h"
#include "deidentify/engine/identity/RecordedIdentity.h"
#include "deidentify/engine/passes/DateActions.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/run/ChunkHandout.h"
#include "deidentify/engine/run/LogText.h"
#include "deidentify/engine/run/MergeRecorder.h"
#include "deidentify/engine/run/PathText.h"
#include "deidentify/engine/run/RunFile.h"
#include "deidentify/engine/run/WorkerHeaps.h"
#include "deidentify/engine/run/WorkerThreads.h"
#include "deidentify/engine/stores/PagedStore.h"

namespace fs = std::filesystem;

namespace {

// A learn step's stand-in for a replacement: the mark, the request's number, the mark.
constexpr char kPlaceholderMark = '\x1A';
constexpr uint32_t kMaxShards = 100000;
// The largest learn file the merge reads whole (a chunk of a few thousand files).
constexpr size_t kLearnFileInPlace = size_t{4} << 20;

std::optional<uint64_t> ParseCount(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

std::string Numbered(const std::string& folder, const char* stem, uint32_t shard) {
    return JoinPath(folder, FormatText("%s.%u", stem, static_cast<unsigned>(shard)));
}

bool IsDicomDirName(const std::string& name) { return FoldAsciiCase(name) == "dicomdir"; }

// The engine's reporter for several workers: one call at a time.
class LockedReporter : public EngineReporter {
public:
    explicit LockedReporter(EngineReporter* inner) : inner_(inner) {}
    EngineReporter* Inner() const { return inner_; }
    void Box(const std::string& text, const std::string& caption) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (inner_ != nullptr) inner_->Box(text, caption);
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        return inner_ != nullptr && inner_->AskYesNo(text, caption);
    }
    void Status(const std::string& text) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (inner_ != nullptr) inner_->Status(text);
    }
    void ReloadPages() override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (inner_ != nullptr) inner_->ReloadPages();
    }
    void Echo(const std::string& logText) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (inner_ != nullptr) inner_->Echo(logText);
    }

private:
    EngineReporter* inner_;
    std::mutex mutex_;
};

// A private run folder for the workers of one process, removed with everything in it.
class TemporaryRunFolder {
public:
    TemporaryRunFolder() {
        std::string pattern = JoinPath(TemporaryFolder(), "veshmar-run-XXXXXX");
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryRunFolder() {
        if (path_.empty()) return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TemporaryRunFolder(const TemporaryRunFolder&) = delete;
    TemporaryRunFolder& operator=(const TemporaryRunFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

void TakenParts::SetState(uint64_t index, int32_t state) {
    if (index < next_) return;
    while (!stack_.empty()) {
        Frame& top = stack_.back();
        if (top.file < top.folder->files.size()) {
            const size_t i = top.file++;
            if (IsDicomDirName(top.folder->files.Name(i))) continue;
            const uint64_t at = next_++;
            if (at < index) continue;
            if (state != 0) top.folder->files.SetState(i, state);
            return;
        }
        if (top.sub < top.folder->subFolders.size()) {
            CollectedFolder* sub = &top.folder->subFolders[top.sub++];
            stack_.push_back({sub, 0, 0});
            continue;
        }
        stack_.pop_back();
    }
}

uint64_t CountWalkFiles(CollectedFolder& root) {
    // The folder's own files as the collection counted them while their list is the one it made;
    // else read again.
    uint64_t own = root.walk.own;
    if (root.walk.files != root.files.size()) {
        own = 0;
        for (size_t i = 0; i < root.files.size(); ++i) {
            if (!IsDicomDirName(root.files.Name(i))) ++own;
        }
    }
    uint64_t all = own;
    for (CollectedFolder& sub : root.subFolders) all += CountWalkFiles(sub);
    root.walk = {own, all, root.files.size(), root.subFolders.size()};
    return all;
}

std::optional<size_t> SeekWalk(const CollectedFolder& folder, uint64_t& index, uint64_t first) {
    const CollectedFolder::WalkCount& count = folder.walk;
    if (index >= first || count.files != folder.files.size() || count.subFolders != folder.subFolders.size()) return 0;
    const uint64_t before = first - index;
    if (count.all <= before) {
        index += count.all;
        return std::nullopt;
    }
    // A DICOMDIR among the folder's own files takes no number: they are looked at one by one.
    if (count.own != folder.files.size()) return 0;
    const size_t skipped = static_cast<size_t>(std::min<uint64_t>(before, count.own));
    index += skipped;
    return skipped;
}

ShardRange ShardOf(uint64_t files, uint32_t shard, uint32_t shards) {
    if (shards == 0 || shard == 0 || shard > shards) return {};
    const uint64_t whole = files / shards;
    const uint64_t rest = files % shards;
    const auto cut = [&](uint64_t k) { return whole * k + rest * k / shards; };
    return {cut(shard - 1), cut(shard)};
}

ShardRange ChunkOf(uint64_t files, uint32_t chunk, uint32_t chunks) {
    if (chunks == 0 || chunk == 0 || chunk > chunks) return {};
    // The share of the files before chunk k: F(k / chunks) with F(x) = (7x - 3x^2) / 4, whose
    // slope falls from 7/4 to 1/4. Whole: files * F = files * (7 k n - 3 k^2) / (4 n^2), taken
    // as a whole share plus the rest's part so that no product overflows.
    const uint64_t n = chunks;
    const uint64_t whole = files / (4 * n * n);
    const uint64_t rest = files % (4 * n * n);
    const auto cut = [&](uint64_t k) {
        const uint64_t weight = 7 * k * n - 3 * k * k;
        return whole * weight + static_cast<uint64_t>((static_cast<unsigned __int128>(rest) * weight) / (4 * n * n));
    };
    return {cut(chunk - 1), cut(chunk)};
}

uint32_t ChunksOf(uint64_t files, uint32_t workers) {
    if (workers == 0) return 1;
    const uint64_t most = uint64_t{workers} * kChunksPerWorker;
    return static_cast<uint32_t>(std::clamp<uint64_t>(files / kMinChunkFiles, workers, most));
}

std::optional<ShardStep> ParseShard(std::string_view text) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::optional<uint64_t> shard = ParseCount(text.substr(0, slash));
    const std::optional<uint64_t> shards = ParseCount(text.substr(slash + 1));
    if (!shard || !shards || *shards == 0 || *shards > kMaxShards || *shard > *shards) return std::nullopt;
    ShardStep step;
    step.shard = static_cast<uint32_t>(*shard);
    step.shards = static_cast<uint32_t>(*shards);
    return step;
}

std::optional<RunStep> ParseRunStep(std::string_view text) {
    const std::string folded = FoldAsciiCase(text);
    if (folded == "learn") return RunStep::Learn;
    if (folded == "merge") return RunStep::Merge;
    if (folded == "write") return RunStep::Write;
    if (folded == "finish") return RunStep::Finish;
    return std::nullopt;
}

std::optional<uint32_t> ParseWorkers(std::string_view text) {
    const std::optional<uint64_t> n = ParseCount(Trimmed(std::string(text)));
    if (!n || *n < 1 || *n > kMaxWorkers) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

std::string LearnFile(const std::string& folder, uint32_t shard) { return Numbered(folder, "learn", shard); }
std::string WriteFile(const std::string& folder, uint32_t shard) { return Numbered(folder, "write", shard); }
std::string LogPartFile(const std::string& folder, uint32_t shard) { return Numbered(folder, "log", shard); }
std::string MergedMapFile(const std::string& folder) { return JoinPath(folder, "merged.map"); }
std::string MergedIdentitiesFile(const std::string& folder) { return JoinPath(folder, "merged.ids"); }
std::string RunKeyFile(const std::string& folder) { return JoinPath(folder, "key"); }

std::optional<std::string> SharedRunKey(const std::string& folder) {
    const std::string path = RunKeyFile(folder);
    const auto read = [&path]() -> std::optional<std::string> {
        std::ifstream in(path, std::ios::binary);
        std::string text;
        if (!in || !std::getline(in, text)) return std::nullopt;
        const std::optional<RunKey> key = RunKey::FromText(text);
        if (!key || key->Hex() != text) return std::nullopt;
        return text;
    };
    if (std::optional<std::string> kept = read()) return kept;
    const std::optional<RunKey> drawn = RunKey::Random();
    if (!drawn) return std::nullopt;
    // Written whole under a name of its own, then linked to the key's name: of several steps
    // started together, the first link wins and the others read it.
    const std::string temp = path + ".tmp-" + std::to_string(static_cast<long long>(getpid()));
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    const std::string text = drawn->Hex() + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    close(fd);
    if (written) (void)link(temp.c_str(), path.c_str());
    unlink(temp.c_str());
    return read();
}

// ---- the engine's part ----

uint32_t DefaultWorkers() {
    if (const char* given = std::getenv(kThreadsVariable); given != nullptr && *given != '\0') {
        if (const std::optional<uint32_t> n = ParseWorkers(given)) return *n;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : std::min<uint32_t>(cores, kMaxWorkers);
}

uint32_t CAnonymizer::Workers() const {
    if (workers_ > 0) return static_cast<uint32_t>(std::min<int32_t>(workers_, static_cast<int32_t>(kMaxWorkers)));
    return DefaultWorkers();
}

bool CAnonymizer::InWalk() {
    const uint64_t index = walkIndex_++;
    return index >= walkFirst_ && index < walkEnd_;
}

std::string CAnonymizer::Placeholder() {
    return std::string(1, kPlaceholderMark) + std::to_string(placeholders_++) + std::string(1, kPlaceholderMark);
}

std::string CAnonymizer::Resolve(std::string_view text, const ResolvedValues& values) const {
    std::string out;
    ResolveInto(text, values, out);
    return out;
}

void CAnonymizer::ResolveInto(std::string_view text, const ResolvedValues& values, std::string& out) {
    for (size_t at = 0; at < text.size();) {
        const size_t mark = text.find(kPlaceholderMark, at);
        const size_t end = mark == std::string_view::npos ? std::string_view::npos : text.find(kPlaceholderMark, mark + 1);
        if (end == std::string_view::npos) {
            out.append(text.substr(at));
            break;
        }
        out.append(text.substr(at, mark - at));
        const std::optional<uint64_t> n = ParseCount(text.substr(mark + 1, end - mark - 1));
        if (n && *n < values.size()) {
            out += values[*n];
        } else {
            out.append(text.substr(mark, end - mark + 1));
        }
        at = end + 1;
    }
}

std::string CAnonymizer::AssignText(uint32_t tag, const std::string& original, const std::string& key,
                                    const std::string& init) {
    if (const std::optional<std::string_view> found = map_.Find(tag, original)) return std::string(*found);
    // One identity, one pseudonym: the same name in another character set (IR 149 and IR 192,
    // Latin-1 and UTF-8) or from a document in XML is the same original.
    if (const std::optional<std::string_view> same = map_.FindIdentity(tag, key)) return std::string(*same);
    // The merged map answers every lookup of the writing: a miss here is a fault of the merge.
    assert(!frozen_);
    if (frozen_) ++frozenMisses_;
    uint64_t k = map_.Count(tag) + 1;
    std::string replacement;
    do {
        replacement = init + std::to_string(k++);
    } while (map_.HoldsValue(tag, replacement));
    map_.Add(tag, original, replacement);
    map_.AddIdentity(tag, key, replacement);
    return replacement;
}

void CAnonymizer::TakeRunFrom(const CAnonymizer& run) {
    interactive_ = run.interactive_;
    held_ = run.held_;
    rules_ = run.rules_;
    removePrivateGroups_ = run.removePrivateGroups_;
    removeOverlayGroups_ = run.removeOverlayGroups_;
    removeUnknownText_ = run.removeUnknownText_;
    keepUids_ = run.keepUids_;
    pnRule_ = run.pnRule_;
    pnValue_ = run.pnValue_;
    uidRoot_ = run.uidRoot_;
    doNotWriteLog_ = run.doNotWriteLog_;
    skipAnonSQ_ = run.skipAnonSQ_;
    skipPixelSQ_ = run.skipPixelSQ_;
    pixelRules_ = run.pixelRules_;
    jpegQuality_ = run.jpegQuality_;
    keepNamePairs_ = run.keepNamePairs_;
    skipOtherFiles_ = run.skipOtherFiles_;
    runUid_ = run.runUid_;
    runKey_ = run.runKey_;
    runSource_ = run.runSource_;
    runParameters_ = run.runParameters_;
    runLogFolderSetting_ = run.runLogFolderSetting_;
    temporaryFailuresAtStart_ = run.temporaryFailuresAtStart_;
    temporaryWarned_ = true;  // said once, by the run's own engine
    running_ = true;
    if (!run.destTop_.empty() && destFolders_.Open(run.destTop_)) destFolders_.ShareMadeWith(run.destFolders_);
}

bool CAnonymizer::FailShard(uint32_t shard, uint32_t shards, const std::string& why) {
    const std::string text = FormatText("shard %u/%u: %s", static_cast<unsigned>(shard), static_cast<unsigned>(shards),
                                        why.c_str());
    Refuse(text, text + "\r\n");
    return false;
}

bool CAnonymizer::WriteMapDump(const std::string& path) const {
    RunFileWriter out(path, !inProcess_);
    map_.ForEachLink([&out](bool identity, uint32_t tag, std::string_view text, std::string_view value) {
        out.Kind(identity ? 'I' : 'M');
        out.Number(tag);
        out.Text(text);
        out.Text(value);
    });
    return out.Commit();
}

bool CAnonymizer::ReadMapDump(const std::string& path) {
    RunFileReader in(path);
    if (!in.Ok()) return false;
    map_.Clear();
    char kind = 0;
    uint64_t read = 0;
    while (in.Next(kind) && (kind == 'M' || kind == 'I')) {
        const auto tag = static_cast<uint32_t>(in.Number());
        const std::string text = in.Text();
        const std::string value = in.Text();
        if (!in.Ok()) return false;
        if (kind == 'M') {
            map_.Add(tag, text, value);
        } else {
            map_.AddIdentity(tag, text, value);
        }
        if (++read % 4096 == 0) map_.Spill();
    }
    return in.Ok();
}

bool CAnonymizer::LearnShard(CollectedFolder& root, uint32_t shard, uint32_t shards, const std::string& folder) {
    const uint64_t files = CountWalkFiles(root);
    const ShardRange range = ShardOf(files, shard, shards);
    RunFileWriter out(LearnFile(folder, shard), !inProcess_);
    if (!out.Ok()) return FailShard(shard, shards, "its learn file cannot be written in the run folder.");
    out.Kind('H');
    out.Number(shard);
    out.Number(shards);
    out.Number(files);
    struct Scope {
        CAnonymizer* engine;
        ~Scope() {
            engine->learnedUids_->Release();
            engine->learning_ = false;
            engine->record_ = nullptr;
            engine->walkFirst_ = 0;
            engine->walkEnd_ = UINT64_MAX;
        }
    } scope{this};
    record_ = &out;
    planned_.Clear();
    journalled_.Clear();
    placeholders_ = 0;
    learning_ = true;
    walkIndex_ = 0;
    walkFirst_ = range.first;
    walkEnd_ = range.end;
    learnedUids_->Clear();
    LearnFolder(root, "", 0);
    if (Cancelled()) return false;
    if (!out.Commit()) return FailShard(shard, shards, "its learn file cannot be written in the run folder.");
    return true;
}

bool CAnonymizer::LearnHandedOut(CollectedFolder& root, ChunkHandout& handout, uint32_t worker,
                                 const std::string& folder) {
    struct Scope {
        CAnonymizer* engine;
        ~Scope() {
            engine->learning_ = false;
            engine->record_ = nullptr;
            engine->walkFirst_ = 0;
            engine->walkEnd_ = UINT64_MAX;
        }
    } scope{this};
    // Numbered on across this worker's chunks, as its learn step were one shard of them.
    planned_.Clear();
    journalled_.Clear();
    placeholders_ = 0;
    learning_ = true;
    while (!Cancelled()) {
        const std::optional<uint32_t> chunk = handout.Take();
        if (!chunk) return true;
        bool whole = false;
        try {
            whole = LearnChunk(root, *chunk, folder);
        } catch (...) {
            handout.Learnt(*chunk, worker, false);
            throw;
        }
        handout.Learnt(*chunk, worker, whole);
        if (!whole) return false;
    }
    return false;
}

bool CAnonymizer::LearnChunk(CollectedFolder& root, uint32_t chunk, const std::string& folder) {
    const uint32_t chunks = learnChunks_->chunks;
    const uint64_t files = walkFiles_ ? *walkFiles_ : CountWalkFiles(root);
    const ShardRange part = ChunkOf(files, chunk + 1, chunks);
    RunFileWriter out(LearnFile(folder, chunk + 1), !inProcess_);
    if (!out.Ok()) return FailShard(chunk + 1, chunks, "its learn file cannot be written in the run folder.");
    out.Kind('H');
    out.Number(chunk + 1);
    out.Number(chunks);
    out.Number(files);
    record_ = &out;
    learnedUids_ = std::make_unique<LearnedUids>(learnChunks_->budget);
    walkIndex_ = 0;
    walkFirst_ = part.first;
    walkEnd_ = part.end;
    LearnFolder(root, "", 0);
    record_ = nullptr;
    learnedUids_->Release();
    (*learnChunks_->learnt)[chunk] = std::move(learnedUids_);
    learnedUids_ = std::make_unique<LearnedUids>();
    if (Cancelled()) return false;
    if (!out.Commit()) return FailShard(chunk + 1, chunks, "its learn file cannot be written in the run folder.");
    return true;
}

bool CAnonymizer::MergeShards(CollectedFolder& root, uint32_t shards, const std::string& folder, bool anonymizeXml,
                              ChunkHandout* handout, uint32_t* notLearnt) {
    const uint64_t files = walkFiles_ ? *walkFiles_ : CountWalkFiles(root);
    RunFileWriter ids(MergedIdentitiesFile(folder), !inProcess_);
    if (!ids.Ok()) return FailShard(0, shards, "the merged state cannot be written in the run folder.");
    struct Scope {
        CAnonymizer* engine;
        ~Scope() {
            engine->journal_ = nullptr;
            engine->journalOnly_ = false;
            engine->learnedUids_->Release();
            engine->learning_ = false;
        }
    } scope{this};
    journal_ = &ids;
    journalled_.Clear();
    // The identities go to the journal, which the write steps of other invocations record from;
    // the workers of this process take them from the run's engine, which records them here
    // instead (journalling them and reading them back after the merge cost as much again), from
    // the plans the learn steps made. The journal's latest entries keep a repeat from being
    // journalled again; the recording knows its own repeats.
    journalOnly_ = !inProcess_;
    if (inProcess_) ClearReplacements();
    // In one process the identities are recorded on a thread of their own while this one reads
    // the learn files and assigns (MergeRecorder); recorded here when that thread cannot be made.
    std::optional<MergeRecorder> recorder;
    if (inProcess_) {
        try {
            recorder.emplace(identities_);
        } catch (const std::system_error&) {
            recorder.reset();
        }
    }
    // The shard that drew a patient's shift (the first whose files take it) says so in its log.
    std::vector<std::pair<uint32_t, std::string>>& shiftLogs = shiftLogs_;
    shiftLogs.clear();
    // The learn file in hand, when read whole: its room kept from one to the next.
    std::string learnt;
    // The values of each worker's stand-ins, numbered on across the chunks it learnt (a hand-out's).
    std::vector<std::unique_ptr<ResolvedValues>> workerValues;
    for (uint32_t shard = 1; shard <= shards; ++shard) {
        std::optional<ResolvedValues> own;
        ResolvedValues* valuesOf = nullptr;
        if (handout != nullptr) {
            const std::optional<uint32_t> worker = handout->WaitFor(shard - 1);
            if (!worker) {
                if (notLearnt != nullptr) *notLearnt = shard;
                return false;
            }
            if (*worker >= workerValues.size()) workerValues.resize(*worker + 1);
            if (workerValues[*worker] == nullptr) workerValues[*worker] = std::make_unique<ResolvedValues>(handout->Workers());
            valuesOf = workerValues[*worker].get();
        } else {
            valuesOf = &own.emplace();
        }
        ResolvedValues& values = *valuesOf;
        // A chunk's learn file is read whole, its texts taken in place (a shard's, larger, goes
        // through the reader's buffer).
        RunFileReader in(LearnFile(folder, shard), learnt, kLearnFileInPlace);
        char kind = 0;
        if (!in.Ok() || !in.Next(kind) || kind != 'H') return FailShard(shard, shards, "its learn step did not finish.");
        if (in.Number() != shard || in.Number() != shards || in.Number() != files) {
            return FailShard(shard, shards, "its learn step was made for another split or another input.");
        }
        uint64_t records = 0;
        // An identity's record, read into the same room each time.
        std::string identity, replacement, plan, original, key, init;
        // The part of the run the records that follow are of: the shard, or a worker's chunk.
        uint32_t part = shard;
        while (in.Next(kind)) {
            if (kind == 'K') {
                part = static_cast<uint32_t>(in.Number());
            } else if (kind == 'T') {
                const auto tag = static_cast<uint32_t>(in.Number());
                in.Text(original);
                in.Text(key);
                in.Text(init);
                values.Push(AssignText(tag, original, key, init));
            } else if (kind == 'U') {
                const auto tag = static_cast<uint32_t>(in.Number());
                in.Text(original);
                in.Text(key);  // the root the UID is numbered under
                values.Push(MapUid(tag, original, key));
            } else if (kind == 'S') {
                const std::string patient = in.Text();
                if (!map_.Find(kPatientShiftTag, patient) && runKey_) {
                    const std::optional<int32_t> days = PatientShiftFrom(runKey_->Derive("date shift", patient));
                    if (days) {
                        map_.Add(kPatientShiftTag, patient, std::to_string(*days));
                        shiftLogs.emplace_back(part, patient);
                    }
                }
            } else if (kind == 'A') {
                const std::string_view identityText = in.TextView(identity);
                const std::string_view replacementText = in.TextView(replacement);
                const auto vr = static_cast<uint16_t>(in.Number());
                in.Text(charset_);
                const std::string_view planText = in.TextView(plan);
                if (!in.Ok()) return FailShard(shard, shards, "its learn file is damaged.");
                if (recorder) {
                    // As AddReplacement records it in this process (ElementPass.cpp), the
                    // replacement resolved straight into the recorder's batch.
                    recorder->Record(identityText, charset_, replacementText, KindOfReplacement(vr), planText,
                                     [&values](std::string_view text, std::string& into) { ResolveInto(text, values, into); });
                } else {
                    AddReplacement(std::string(identityText), Resolve(replacementText, values), vr, planText);
                }
            } else if (kind == 'D') {
                const std::string before = in.Text();
                const std::string after = in.Text();
                const bool byShift = in.Number() != 0;
                NoteReplacedDates(before, after, byShift);
                replacedDates_.clear();
            } else {
                return FailShard(shard, shards, "its learn file is damaged.");
            }
            if (!in.Ok()) return FailShard(shard, shards, "its learn file is damaged.");
            if (++records % 4096 == 0) {
                map_.Spill();
                if (!recorder) identities_.Spill();
                values.Trim();
            }
        }
        if (!in.Ok()) return FailShard(shard, shards, "its learn file is damaged.");
        // The recorder takes this chunk's identities while the next chunk is waited for.
        if (recorder) recorder->Flush();
    }
    if (recorder) recorder->Finish();
    charset_.clear();
    // The DICOMDIRs and XML files, which a single run reads after every DICOM file.
    shiftsToLog_.clear();
    learnedUids_->Clear();
    learning_ = true;
    // Key: the DICOMDIRs' first pass reads the files named DICOMDIR (any case) and nothing else,
    // so a tree that holds none (keepNamePairs_, set from the collected tree) has no walk of it:
    // on the run's thread between the last learnt chunk and the write, a walk of every file name.
    // Key: the XML files' first pass learns the files IsXmlSideFile takes and nothing else; the
    // workers of this process asked it of every file they learnt (all but those named DICOMDIR),
    // from the bytes their learn read, and say whether any took it (LearnChunks::markup, read
    // here once every chunk was learnt: the hand-out orders it): when none did and the tree holds
    // no DICOMDIR, no file of the tree is one, and the walk that would open each file is left out.
    for (int phase = 1; phase < (anonymizeXml ? 3 : 2) && !Cancelled(); ++phase) {
        if (phase == 1 && !keepNamePairs_) continue;
        if (phase == 2 && !keepNamePairs_ && learntMarkup_ != nullptr && !learntMarkup_->load(std::memory_order_relaxed)) continue;
        LearnFolder(root, "", phase);
    }
    learnedUids_->Release();
    learning_ = false;
    journal_ = nullptr;
    if (Cancelled()) return false;
    if (!ids.Commit()) return FailShard(0, shards, "the merged state cannot be written in the run folder.");
    RunFileWriter state(MergedMapFile(folder), !inProcess_);
    // The workers of this process copy the map itself (mergedMap_): its entries would only be read
    // back to be added again, one by one, by each of them.
    if (!inProcess_) {
        map_.ForEachLink([&state](bool identity, uint32_t tag, std::string_view text, std::string_view value) {
            state.Kind(identity ? 'I' : 'M');
            state.Number(tag);
            state.Text(text);
            state.Text(value);
        });
    }
    for (const auto& [prefix, next] : nextUidNumber_) {
        state.Kind('N');
        state.Text(prefix);
        state.Number(next);
    }
    for (const uint32_t tag : uidTags_) {
        state.Kind('G');
        state.Number(tag);
    }
    for (const auto& [date, replacement] : runDates_) {
        state.Kind('R');
        state.Text(date);
        state.Text(replacement);
    }
    for (const std::string& date : shiftedRunDates_) {
        state.Kind('F');
        state.Text(date);
    }
    for (const auto& [shard, patient] : shiftLogs) {
        state.Kind('L');
        state.Number(shard);
        state.Text(patient);
    }
    for (const std::string& patient : shiftsToLog_) {
        state.Kind('L');
        state.Number(0);
        state.Text(patient);
    }
    if (!state.Commit()) return FailShard(0, shards, "the merged state cannot be written in the run folder.");
    return true;
}

bool CAnonymizer::LoadMerged(const std::string& folder, uint32_t shard) {
    const uint32_t shards = step_.shards;
    RunFileReader state(MergedMapFile(folder));
    if (!state.Ok() || !RunFileReader(MergedIdentitiesFile(folder)).Ok()) {
        return FailShard(shard, shards, "the merge step did not finish.");
    }
    map_.Clear();
    uidTags_.clear();
    nextUidNumber_.clear();
    runDates_.clear();
    shiftedRunDates_.clear();
    shiftsToLog_.clear();
    ClearReplacements();
    char kind = 0;
    uint64_t records = 0;
    while (state.Next(kind)) {
        if (kind == 'M' || kind == 'I') {
            const auto tag = static_cast<uint32_t>(state.Number());
            const std::string text = state.Text();
            const std::string value = state.Text();
            if (kind == 'M') {
                map_.Add(tag, text, value);
            } else {
                map_.AddIdentity(tag, text, value);
            }
        } else if (kind == 'N') {
            const std::string prefix = state.Text();
            nextUidNumber_[prefix] = state.Number();
        } else if (kind == 'G') {
            uidTags_.insert(static_cast<uint32_t>(state.Number()));
        } else if (kind == 'R') {
            const std::string date = state.Text();
            runDates_.emplace(date, state.Text());
        } else if (kind == 'F') {
            shiftedRunDates_.insert(state.Text());
        } else if (kind == 'L') {
            const auto of = static_cast<uint32_t>(state.Number());
            std::string patient = state.Text();
            if (of == shard) shiftsToLog_.insert(std::move(patient));
        } else {
            return FailShard(shard, shards, "the merged state is damaged.");
        }
        if (++records % 4096 == 0) map_.Spill();
    }
    if (!state.Ok()) return FailShard(shard, shards, "the merged state is damaged.");
    if (mergedMap_ != nullptr) {
        // Key: the map a worker writes against is the one the merge left, entry for entry and in
        // its order, whether added again from the merged state's file or copied; the run's engine
        // keeps its copy unchanged until every worker is done, so its pages are borrowed.
        const PagedStore::Borrowing borrowing;
        map_ = *mergedMap_;
        map_.Spill();
    }
    // The merge was made under this run's key.
    const std::optional<std::string_view> key = map_.Find(kRunKeyTag, kRunKeyOriginal);
    if (!runKey_ || !key || *key != runKey_->Hex()) {
        return FailShard(shard, shards, "the merged state was made under another run key.");
    }
    if (builtIdentities_ != nullptr) {
        // Their pages in memory borrowed, not copied: the run's engine keeps them unchanged
        // until every worker is done.
        const PagedStore::Borrowing borrowing;
        identities_ = *builtIdentities_;
        identities_.Spill();
    } else if (!LoadIdentities(folder)) {
        return FailShard(shard, shards, "the merged state is damaged.");
    }
    frozen_ = true;
    loadedSizes_ = MergedSizesNow();
    return true;
}

CAnonymizer::MergedSizes CAnonymizer::MergedSizesNow() const {
    return {map_.Size(), runDates_.size(), shiftedRunDates_.size(), uidTags_.size(), frozenMisses_};
}

bool CAnonymizer::MergedStateChanged() const { return !(MergedSizesNow() == loadedSizes_); }

bool CAnonymizer::LoadIdentities(const std::string& folder) {
    RunFileReader ids(MergedIdentitiesFile(folder));
    ClearReplacements();
    char kind = 0;
    uint64_t records = 0;
    bool damaged = false;
    std::string original, replacement, plan;
    while (ids.Next(kind)) {
        if (kind != 'A') {
            damaged = true;
            break;
        }
        ids.Text(original);
        ids.Text(replacement);
        const auto vr = static_cast<uint16_t>(ids.Number());
        ids.Text(charset_);
        ids.Text(plan);
        if (!ids.Ok()) break;
        AddReplacement(original, replacement, vr, plan);
        if (++records % 4096 == 0) identities_.Spill();
    }
    charset_.clear();
    return !damaged && ids.Ok();
}

void CAnonymizer::Relearn(CollectedFolder& root, int phase) {
    struct Scope {
        CAnonymizer* engine;
        ~Scope() {
            engine->learnedUids_->Release();
            engine->learning_ = false;
            engine->relearning_ = false;
        }
    } scope{this};
    relearning_ = true;
    learning_ = true;
    walkIndex_ = 0;
    LearnFolder(root, "", phase);
}

bool CAnonymizer::WriteShard(CollectedFolder& root, uint32_t shard, uint32_t shards, const std::string& folder,
                             const std::string& sourcePath, const std::string& destPath, bool relearn,
                             bool partWhenCancelled) {
    return LoadMerged(folder, shard) &&
           WritePart(root, shard, shards, folder, sourcePath, destPath, relearn, partWhenCancelled);
}

bool CAnonymizer::WritePart(CollectedFolder& root, uint32_t shard, uint32_t shards, const std::string& folder,
                            const std::string& sourcePath, const std::string& destPath, bool relearn,
                            bool partWhenCancelled) {
    const uint64_t files = walkFiles_ ? *walkFiles_ : CountWalkFiles(root);
    // A worker's chunk, cut as its learn step cut it; a shard of another invocation.
    const ShardRange range = inProcess_ ? ChunkOf(files, shard, shards) : ShardOf(files, shard, shards);
    if (mergedShiftLogs_ != nullptr) {
        // A worker's chunk: the patients whose shift this chunk drew, of the run's merge.
        shiftsToLog_.clear();
        const auto first = std::lower_bound(mergedShiftLogs_->begin(), mergedShiftLogs_->end(), shard,
                                            [](const auto& entry, uint32_t of) { return entry.first < of; });
        for (auto it = first; it != mergedShiftLogs_->end() && it->first == shard; ++it) shiftsToLog_.insert(it->second);
    }
    // Of this part only (an engine of a worker writes several chunks).
    namePairs_.clear();
    const uint64_t missesBefore = frozenMisses_;
    struct Scope {
        CAnonymizer* engine;
        ~Scope() {
            engine->states_ = nullptr;
            engine->walkFirst_ = 0;
            engine->walkEnd_ = UINT64_MAX;
        }
    } scope{this};
    walkFirst_ = range.first;
    walkEnd_ = range.end;
    if (relearn) {
        learnedUids_->Clear();
        Relearn(root, 0);
    }
    // The shard's log lines go to its part, concatenated in shard order at the end.
    CloseRunLog();
    const std::string part = LogPartFile(folder, shard);
    const std::string partTemp = part + ".tmp";
    // A part of an earlier attempt of this shard's step goes; a folder of one process's workers is
    // its own, made empty, and has none.
    if (!inProcess_) {
        std::remove(partTemp.c_str());
        std::remove(part.c_str());
    }
    runLogPath_ = partTemp;
    runLogClaimed_ = false;
    runLogFailed_ = false;
    total_ = 0;
    succeeded_ = 0;
    warnings_ = 0;
    identityWarnings_ = 0;
    RunFileWriter out(WriteFile(folder, shard), !inProcess_);
    if (!out.Ok()) return FailShard(shard, shards, "its write file cannot be written in the run folder.");
    states_ = &out;
    walkIndex_ = 0;
    writingShard_ = true;
    WalkDicomFiles(root, "", "", sourcePath, destPath);
    writingShard_ = false;
    states_ = nullptr;
    CloseRunLog();
    // A cancelled step of another invocation leaves no part that looks done; a worker's part
    // says what it wrote before the cancel, for the run's summary.
    if (Cancelled() && !partWhenCancelled) return false;
    std::error_code ec;
    if (fs::exists(partTemp, ec) && std::rename(partTemp.c_str(), part.c_str()) != 0) runLogFailed_ = true;
    if (runLogFailed_) return FailShard(shard, shards, "its log part cannot be written in the run folder.");
    for (size_t i = 0; keepNamePairs_ && i < namePairs_.size(); ++i) {
        const FileNamePair pair = namePairs_[i];
        out.Kind('P');
        out.Text(pair.oldRelative);
        out.Text(pair.oldFull);
        out.Text(pair.newRelative);
        out.Text(pair.newFull);
        out.Number(pair.written ? 1 : 0);
    }
    out.Kind('C');
    out.Number(static_cast<uint64_t>(static_cast<int64_t>(total_)));
    out.Number(static_cast<uint64_t>(succeeded_));
    out.Number(static_cast<uint64_t>(warnings_));
    out.Number(static_cast<uint64_t>(identityWarnings_));
    out.Number(frozenMisses_ - missesBefore);
    if (!out.Commit()) return FailShard(shard, shards, "its write file cannot be written in the run folder.");
    return true;
}

bool CAnonymizer::TakeWritePart(const std::string& folder, TakenParts& parts) {
    RunFileReader part(WriteFile(folder, parts.Taken() + 1));
    char kind = 0;
    while (part.Next(kind)) {
        if (kind == 'C') {
            total_ += static_cast<int32_t>(static_cast<int64_t>(part.Number()));
            succeeded_ += static_cast<int32_t>(part.Number());
            warnings_ += static_cast<int32_t>(part.Number());
            identityWarnings_ += static_cast<int32_t>(part.Number());
            frozenMisses_ += part.Number();
        } else if (kind == 'P') {
            FileNamePair pair;
            pair.oldRelative = part.Text();
            pair.oldFull = part.Text();
            pair.newRelative = part.Text();
            pair.newFull = part.Text();
            const bool written = part.Number() != 0;
            const size_t at = namePairs_.Add(pair);
            if (written) namePairs_.SetWritten(at);
        } else if (kind == 'F') {
            const uint64_t index = part.Number();
            const auto state = static_cast<int32_t>(static_cast<int64_t>(part.Number()));
            if (part.Ok()) parts.SetState(index, state);
        } else if (kind == 'S') {
            const std::string patient = part.Text();
            if (!map_.Find(kPatientShiftTag, patient) && runKey_) {
                map_.Add(kPatientShiftTag, patient, std::to_string(PatientShiftFrom(runKey_->Derive("date shift", patient))));
            }
        } else {
            break;
        }
    }
    if (!part.Ok()) {
        parts.FoundDamaged();
        return false;
    }
    parts.TookOne();
    return true;
}

bool CAnonymizer::FinishShards(CollectedFolder& root, uint32_t shards, const std::string& folder, bool anonymizeXml,
                               bool loadMerged, TakenParts* taken) {
    if (loadMerged) {
        if (!LoadMerged(folder, 0)) return false;
        // The UIDs the DICOMDIRs' and XML files' first pass generated.
        learnedUids_->Clear();
        for (int phase = 1; phase < (anonymizeXml ? 3 : 2); ++phase) Relearn(root, phase);
    }
    std::optional<TakenParts> own;
    if (taken == nullptr) taken = &own.emplace(root);
    // Every shard must have written its part before anything of them is taken.
    for (uint32_t shard = taken->Taken() + 1; shard <= shards; ++shard) {
        std::error_code ec;
        if (!fs::exists(WriteFile(folder, shard), ec)) return FailShard(shard, shards, "its write step did not finish.");
    }
    // The log lines of shards 1 to last, as the parts wrote them.
    const auto copyLogs = [&](uint32_t last) {
        for (uint32_t shard = 1; shard <= last && doNotWriteLog_ == 0; ++shard) {
            std::ifstream log(LogPartFile(folder, shard), std::ios::binary);
            if (!log) continue;
            WriteLog("", runLogPath_, 0, 0);  // opens the run log
            char buffer[1 << 16];
            while (log && runLog_ != nullptr) {
                log.read(buffer, sizeof buffer);
                const auto got = static_cast<size_t>(log.gcount());
                if (got != 0 && std::fwrite(buffer, 1, got, runLog_) != got) runLogFailed_ = true;
            }
        }
    };
    while (taken->Taken() < shards) {
        const uint32_t shard = taken->Taken() + 1;
        if (taken->Damaged() || !TakeWritePart(folder, *taken)) {
            // The parts before it said what they wrote.
            copyLogs(shard - 1);
            return FailShard(shard, shards, "its write file is damaged.");
        }
    }
    copyLogs(shards);
    if (Cancelled()) return true;
    WalkDicomDirs(root, "", "");
    if (!Cancelled() && anonymizeXml) WalkXmlFiles(root, "", "");
    return true;
}

bool CAnonymizer::RunStep(CollectedFolder& root, bool anonymizeXml, const std::string& sourcePath,
                          const std::string& destPath) {
    switch (step_.step) {
        case RunStep::Learn:
            return LearnShard(root, step_.shard, step_.shards, step_.folder);
        case RunStep::Merge:
            return MergeShards(root, step_.shards, step_.folder, anonymizeXml);
        case RunStep::Write:
            return WriteShard(root, step_.shard, step_.shards, step_.folder, sourcePath, destPath, true, false);
        case RunStep::Finish:
            return FinishShards(root, step_.shards, step_.folder, anonymizeXml, true);
        case RunStep::Whole:
            break;
    }
    return false;
}

bool CAnonymizer::RunWorkers(CollectedFolder& root, uint32_t workers, bool anonymizeXml, const std::string& sourcePath,
                             const std::string& destPath) {
    const TemporaryRunFolder folder;
    const auto fail = [this](const std::string& why) {
        WriteLog(why + "\r\n", runLogPath_, 0, 0);
        if (reporter_ != nullptr) {
            if (interactive_ != 0) {
                reporter_->Box(why, "Error");
            } else {
                reporter_->Echo(why + "\r\n");
            }
        }
    };
    // The folder is this process's own and goes with it: none of its files, the base map included,
    // is flushed to the disk.
    inProcess_ = true;
    struct InProcess {
        CAnonymizer* engine;
        ~InProcess() {
            engine->inProcess_ = false;
            engine->walkFiles_.reset();
        }
    } inProcess{this};
    if (folder.Path().empty() || !WriteMapDump(JoinPath(folder.Path(), "base.map"))) {
        fail(FormatText("The run's folder cannot be made in %s (TMPDIR).", LogSafe(TemporaryFolder()).c_str()));
        return false;
    }
    // One thread per worker for both steps, each with an arena taken in large steps.
    ShapeWorkerHeaps();
    std::optional<WorkerThreads> threads;
    try {
        threads.emplace(workers);
    } catch (const std::system_error&) {
        fail("The run's workers cannot be started.");
        return false;
    }
    // Both steps take the run in chunks (ChunksOf), a worker taking the next one when it is done
    // with one; the run's engine merges the chunks learnt meanwhile, in walk order.
    const uint64_t files = CountWalkFiles(root);
    const uint32_t chunks = ChunksOf(files, workers);
    walkFiles_ = files;
    step_.shards = chunks;
    LockedReporter reporter(reporter_);
    // Each worker's copy of the tree the run collected (its files' states are the worker's own).
    std::vector<CollectedFolder> trees(workers);
    std::vector<char> hasTree(workers, 0);  // a worker that could not start has none to write from
    // What each chunk's first pass generated, handed from the engine that learnt the chunk to
    // the one that writes it; together they keep to one engine's budget per worker.
    std::vector<std::unique_ptr<LearnedUids>> learnt(chunks);
    LearnChunks learnChunks;
    learnChunks.chunks = chunks;
    learnChunks.budget = std::max<size_t>(LearnedUids::kBudgetBytes * workers / chunks,
                                          LearnedUids::kBudgetBytes / kChunksPerWorker);
    learnChunks.learnt = &learnt;
    ChunkHandout handout(chunks, workers);
    learntMarkup_ = &learnChunks.markup;
    struct MarkupScope {
        CAnonymizer* engine;
        ~MarkupScope() { engine->learntMarkup_ = nullptr; }
    } markupScope{this};
    // Learn: each worker's engine takes chunks until none is left.
    const auto learn = [&](uint32_t i) {
        bool ready = false;
        try {
            auto engine = std::make_unique<CAnonymizer>(&reporter, cancel_);
            engine->TakeRunFrom(*this);
            engine->inProcess_ = true;
            engine->step_ = ShardStep{RunStep::Learn, 0, chunks, folder.Path()};
            engine->walkFiles_ = files;
            engine->runLogPath_ = JoinPath(folder.Path(), FormatText("learn-log.%u", static_cast<unsigned>(i + 1)));
            engine->learnChunks_ = &learnChunks;
            if (engine->ReadMapDump(JoinPath(folder.Path(), "base.map"))) {
                trees[i] = CopyCollectedTree(root);
                hasTree[i] = 1;
                // Nothing more of the run's engine or its tree is read: the merge may start.
                ready = true;
                handout.Ready();
                (void)engine->LearnHandedOut(trees[i], handout, i, folder.Path());
            }
        } catch (const std::exception&) {
            // The chunk in hand is failed; the other workers take the rest.
        }
        if (!ready) handout.Ready();
        handout.Leave();
    };
    // Merge, meanwhile: its messages go through the workers' reporter.
    bool merged = false;
    bool mergeThrew = false;
    uint32_t notLearnt = 0;
    const auto merge = [&] {
        reporter_ = &reporter;
        struct Restore {
            CAnonymizer* engine;
            EngineReporter* reporter;
            ~Restore() { engine->reporter_ = reporter; }
        } restore{this, reporter.Inner()};
        handout.WaitReady();
        // Every worker has read the base map (or failed before): nobody reads it again.
        std::remove(JoinPath(folder.Path(), "base.map").c_str());
        try {
            merged = MergeShards(root, chunks, folder.Path(), anonymizeXml, &handout, &notLearnt);
        } catch (const std::exception&) {
            mergeThrew = true;
        }
        // A failed merge leaves the chunks not yet taken.
        handout.Stop();
    };
    threads->Run(learn, merge);
    if (Cancelled()) return true;
    if (mergeThrew) {
        fail("The merged identities cannot be kept in the run's temporary files.");
        return false;
    }
    if (notLearnt != 0) {
        fail(FormatText("shard %u/%u: its learn step failed.", static_cast<unsigned>(notLearnt), static_cast<unsigned>(chunks)));
        return false;
    }
    if (!merged) return Cancelled();
    // Write: each chunk against the merged state, with the UIDs its first pass generated. The
    // merged identities are recorded once, by the merge, for the DICOMDIRs and XML files and for
    // every worker, which borrows them (recording normalises each text again: done per worker it was
    // most of the run's work). Nobody records while the workers borrow them. The workers start
    // when they are built: started earlier (to load the merged map meanwhile) they took the cores
    // from the recording on a loaded machine.
    try {
        identities_.Prepare();
        identities_.Spill();
    } catch (const std::exception&) {
        fail("The merged identities cannot be kept in the run's temporary files.");
        return false;
    }
    // The map as merged, for the workers to copy: the run's own changes while they write (the
    // shifts of the parts it takes).
    std::optional<AnonymizationMap> mergedMap;
    try {
        mergedMap.emplace(map_);
        mergedMap->Spill();
    } catch (const std::exception&) {
        fail("The merged identities cannot be kept in the run's temporary files.");
        return false;
    }
    // Write: the chunks in turn, each taken by the next worker free (in chunk order); the run's
    // thread takes each chunk's write part meanwhile, in chunk order, as soon as it is whole.
    ChunkHandout writing(chunks, workers);
    TakenParts taken(root);
    const auto write = [&](uint32_t i) {
        struct Leave {
            ChunkHandout& handout;
            ~Leave() { handout.Leave(); }
        } leave{writing};
        if (hasTree[i] == 0) return;  // the other workers take the chunks
        std::unique_ptr<CAnonymizer> engine;
        const auto load = [&](uint32_t shard) {
            engine->runLogPath_ = JoinPath(folder.Path(), FormatText("load-log.%u", static_cast<unsigned>(i + 1)));
            engine->builtIdentities_ = &identities_;
            engine->mergedMap_ = &*mergedMap;
            engine->mergedShiftLogs_ = &shiftLogs_;
            return engine->LoadMerged(folder.Path(), shard);
        };
        try {
            engine = std::make_unique<CAnonymizer>(&reporter, cancel_);
            engine->TakeRunFrom(*this);
            engine->inProcess_ = true;
            engine->step_ = ShardStep{RunStep::Write, 0, chunks, folder.Path()};
            engine->walkFiles_ = files;
        } catch (const std::exception&) {
            return;  // the other workers take the chunks
        }
        bool loaded = false;
        // A cancelled run still takes every chunk: each part says what it wrote before the cancel.
        for (auto chunk = writing.Take(); chunk; chunk = writing.Take()) {
            const uint32_t c = *chunk;
            bool whole = false;
            try {
                if (learnt[c] != nullptr) {
                    if (loaded && engine->MergedStateChanged()) loaded = false;
                    if (loaded || load(c + 1)) {
                        loaded = true;
                        std::swap(engine->learnedUids_, learnt[c]);
                        whole = engine->WritePart(trees[i], c + 1, chunks, folder.Path(), sourcePath, destPath, false,
                                                  true);
                        learnt[c].reset();
                        engine->learnedUids_ = std::make_unique<LearnedUids>();
                        // The merge read the chunk's learn file once: it goes now, by the worker that
                        // wrote the chunk, not by the run's thread at its end.
                        std::remove(LearnFile(folder.Path(), c + 1).c_str());
                    }
                }
            } catch (const std::exception&) {
                whole = false;
            }
            writing.Learnt(c, i, whole);
        }
        engine.reset();
        trees[i] = CollectedFolder{};
    };
    // The run's thread, meanwhile: each chunk's write part once whole, in chunk order, until one
    // is not (the run then fails below); a part taken is read no more and goes at once.
    const int32_t totalBefore = total_;
    const int32_t succeededBefore = succeeded_;
    const int32_t warningsBefore = warnings_;
    const int32_t identityWarningsBefore = identityWarnings_;
    const uint64_t frozenMissesBefore = frozenMisses_;
    std::vector<char> done(chunks, 0);
    std::exception_ptr takeThrew;
    const auto take = [&] {
        for (uint32_t c = 0; c < chunks; ++c) {
            if (!writing.WaitFor(c)) {
                for (uint32_t rest = c; rest < chunks; ++rest) done[rest] = writing.WaitFor(rest) ? 1 : 0;
                return;
            }
            done[c] = 1;
            if (takeThrew || taken.Damaged()) continue;
            try {
                if (TakeWritePart(folder.Path(), taken)) std::remove(WriteFile(folder.Path(), c + 1).c_str());
            } catch (...) {
                takeThrew = std::current_exception();
            }
        }
    };
    threads->Run(write, take);
    // No step is left for the workers: their threads end while the run's engine finishes.
    threads->Release();
    for (uint32_t c = 0; c < chunks; ++c) {
        if (done[c] == 0) {
            // Nothing of the parts taken counts for a run that fails.
            total_ = totalBefore;
            succeeded_ = succeededBefore;
            warnings_ = warningsBefore;
            identityWarnings_ = identityWarningsBefore;
            frozenMisses_ = frozenMissesBefore;
            fail(FormatText("shard %u/%u: its write step failed.", static_cast<unsigned>(c + 1), static_cast<unsigned>(chunks)));
            return false;
        }
    }
    if (takeThrew) std::rethrow_exception(takeThrew);
    frozen_ = true;
    const bool finished = FinishShards(root, chunks, folder.Path(), anonymizeXml, false, &taken);
    frozen_ = false;
    return finished;
}
