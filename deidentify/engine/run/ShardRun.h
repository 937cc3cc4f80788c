// A run split into shards: shard, learn, merge, write. Its KEY: what a run writes (files, map,
// log apart from its times) is a function of the run key, the sorted input list, the settings and
// the imported map only, never of the number of shards or workers or of which finished first.
//
// The DICOM files of the walk (in the order a single run writes them) are cut into contiguous
// ranges (ShardOf). Each shard's first pass runs with an engine of its own and records, in order,
// what it would change in the run's state: each replacement it had to ask the map for (a stand-in
// takes its place meanwhile), each identity recorded, each date replaced. The merge replays the
// shards' records in shard order through the engine's own assignment code, so numbering is the
// single run's, then reads the DICOMDIRs and XML files (which a single run reads last). Each
// shard is then written against the merged state by an engine of its own; the DICOMDIRs and XML
// files, the log parts (in shard order), the counts and the map come together at the end.
//
// In one process the workers are threads (CAnonymizer::Run, kThreadsVariable) that write in
// chunks (ChunksOf); across machines the steps are invocations sharing a run folder (the /STEP
// switch).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deidentify/engine/run/FileCollector.h"

// The environment variable that sets the workers of a run (1 to kMaxWorkers).
inline constexpr const char* kThreadsVariable = "VESHMAR_THREADS";
inline constexpr uint32_t kMaxWorkers = 256;

enum class RunStep : int32_t { Whole, Learn, Merge, Write, Finish };

struct ShardStep {
    RunStep step = RunStep::Whole;
    uint32_t shard = 0;   // 1..shards (0 for merge and finish)
    uint32_t shards = 0;
    std::string folder;   // the run folder the steps share
};

// The DICOM files a folder run walks (all but the DICOMDIRs), in and below root; notes each
// folder's count (CollectedFolder::walk) on the way. A folder's own files are counted from their
// names unless the count of them the collection noted still stands (its list has the size it had).
uint64_t CountWalkFiles(CollectedFolder& root);

// A chunk's walk goes straight to its first file instead of reading every name before it.
// Its KEY: a folder's count is the number of files the walk numbers in it and below, counted
// from the names the walk itself reads, and a collected tree is only ever added to (never renamed
// or cut), so a count whose lists still have the sizes they had when counted is the walk's own:
// a folder whose count ends at or before the chunk's first file holds none of the chunk's files
// and is passed over whole, its count added to the walk's index; in a folder without a DICOMDIR
// of its own (own count == its files) file i is numbered index + i. A folder never counted, or
// grown since, is walked name by name as before.
//
// Of a walk at index (the next file's number) that looks for file first: passes over what of
// folder lies before first, adding it to index, and returns the first of the folder's own files to
// look at, or nothing when the folder and its sub-folders all lie before first.
std::optional<size_t> SeekWalk(const CollectedFolder& folder, uint64_t& index, uint64_t first);

// Files [first, end) of files are shard's (1-based) of shards.
struct ShardRange {
    uint64_t first = 0;
    uint64_t end = 0;
};
ShardRange ShardOf(uint64_t files, uint32_t shard, uint32_t shards);

// The shards a run of workers in one process is cut into: chunks, several per worker, which the
// workers take one after another as they finish the one in hand, so that no worker waits for
// another's slower share. Its KEY: a chunk's place in the walk decides where its parts go (its
// number, ShardOf), never the worker that took it or when; the parts come together in chunk
// order as a split run's shards do. At least one chunk per worker; more only as the files give
// each at least kMinChunkFiles.
inline constexpr uint32_t kChunksPerWorker = 8;
inline constexpr uint64_t kMinChunkFiles = 16;
uint32_t ChunksOf(uint64_t files, uint32_t workers);
// Files [first, end) of chunk's (1-based) of chunks: contiguous, in walk order, from about 7/4 of an
// even share down to about 1/4, so that the chunks the workers take last are short and none waits
// long for the others at the end of a step.
ShardRange ChunkOf(uint64_t files, uint32_t chunk, uint32_t chunks);

// "i/N" with 0 <= i <= N, 1 <= N <= 100000; nothing otherwise.
std::optional<ShardStep> ParseShard(std::string_view text);
// "learn", "merge", "write", "finish" (any case); nothing otherwise.
std::optional<RunStep> ParseRunStep(std::string_view text);
// A worker count as kThreadsVariable or /N give it: 1 to kMaxWorkers; nothing otherwise.
std::optional<uint32_t> ParseWorkers(std::string_view text);
// The workers of a run no switch sets: kThreadsVariable when it is a count, else every core.
uint32_t DefaultWorkers();

// The write parts a run's finish takes, in shard order, each once: the counts, name pairs and
// shifts into the run's engine (CAnonymizer::TakeWritePart), each file's state into the collected
// tree on the way (SetState).
// Its KEY: the parts are taken in shard order and each once, whoever takes them and when (the run's
// thread during its workers' write step, each chunk as soon as it is whole, or the finish), so the
// counts, the order of the name pairs and shifts and every file's state are those of taking them
// all at the end; the log parts are copied at the end, so that a run whose write step fails keeps
// the run log it kept before.
class TakenParts {
public:
    explicit TakenParts(CollectedFolder& root) { stack_.push_back({&root, 0, 0}); }
    // The parts taken so far: shards 1 to Taken().
    uint32_t Taken() const { return taken_; }
    void TookOne() { ++taken_; }
    // The part after the last taken was found damaged (its records read up to the damage).
    bool Damaged() const { return damaged_; }
    void FoundDamaged() { damaged_ = true; }
    // Gives walk file index (the tree's files in walk order, its DICOMDIRs left out) its state.
    // The parts give indices in increasing order: one below the next file's is passed over (the
    // first record of an index counts), a state of 0 leaves the file's state as it is, and one
    // past the walk's end changes nothing.
    void SetState(uint64_t index, int32_t state);

private:
    // A folder of the walk and where in it the walk is: its files first, then its sub-folders.
    struct Frame {
        CollectedFolder* folder;
        size_t file;
        size_t sub;
    };
    std::vector<Frame> stack_;
    uint64_t next_ = 0;  // the walk index of the next file
    uint32_t taken_ = 0;
    bool damaged_ = false;
};

// The files of a run folder.
std::string LearnFile(const std::string& folder, uint32_t shard);
std::string WriteFile(const std::string& folder, uint32_t shard);
std::string LogPartFile(const std::string& folder, uint32_t shard);
std::string MergedMapFile(const std::string& folder);
std::string MergedIdentitiesFile(const std::string& folder);
std::string RunKeyFile(const std::string& folder);

// The run key the steps of a split run share: the one in the run folder, else a new one drawn
// and kept there (made with O_EXCL, so that steps started together agree). Nothing when neither
// can be had.
std::optional<std::string> SharedRunKey(const std::string& folder);
