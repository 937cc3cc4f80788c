// The de-identification engine: one run reads its settings from the settings store, collects
// the source files, de-identifies DICOM files, DICOMDIR sets and XML files into the destination,
// and writes a run log. Only the anonymization map survives from one run to the next (KeepMap).
//
//   std::atomic<int> cancel{0};
//   BatchReporter reporter;
//   CAnonymizer engine(&reporter, &cancel);
//   engine.SetInteractive(0);
//   std::string summary = engine.Run();   // "Anonymized:3, Succeeded:3 with 0 warning(s)\r\n"
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/DcmElemNode.h"
#include "deidentify/engine/stores/LearnedUids.h"
#include "deidentify/engine/stores/RecentTexts.h"
#include "deidentify/engine/stores/AnonymizationMap.h"
#include "deidentify/engine/run/CommandLine.h"
#include "deidentify/engine/run/DestinationFolders.h"
#include "deidentify/engine/run/SourceFolders.h"
#include "deidentify/engine/passes/ElementRule.h"
#include "deidentify/engine/run/EngineReporter.h"
#include "deidentify/engine/run/FileCollector.h"
#include "deidentify/engine/stores/FileNamePairs.h"
#include "deidentify/engine/identity/RecordedIdentity.h"
#include "deidentify/engine/run/RunKey.h"
#include "deidentify/engine/run/ShardRun.h"
#include "deidentify/pixel/ImageInfo.h"
#include "deidentify/pixel/PixelRuleMatch.h"
#include "deidentify/pixel/PixelRules.h"

class ChunkHandout;
class TakenParts;
class RunFileWriter;

// The patient of a list's own Patient ID, Issuer of Patient ID and Patient's Name (originals, as
// the list holds them: PatientShiftKey); empty when the list holds none of them.
std::string PatientOf(const DcmElemNode* head);

// How a replaced value of the VR is recorded as an identity (ElementPass.cpp): a name (PN), UIDs
// (UI), dates (DA), texts of several values (LO, SH, UC) or one text.
IdentityKind KindOfReplacement(uint16_t vr);

// Whether a file is meant to be XML: its name ends in ".xml" or it starts as markup does.
bool IsXmlSideFile(const std::string& path, const std::string& name);
// The same of a file opened by pathInAt in the folder at (SourceFolders; -1: pathInAt is the path).
bool IsXmlSideFileAt(int at, const char* pathInAt, const std::string& name);
// The same of a file whose first bytes are head (at least kMarkupHeadBytes of them, or the whole file).
inline constexpr size_t kMarkupHeadBytes = 512;
bool IsXmlSideFileHead(const std::string& name, std::string_view head);

class CAnonymizer {
public:
    // The reporter and cancel flag are the owner's and must outlive the engine (either may be null).
    CAnonymizer(EngineReporter* reporter, const std::atomic<int>* cancel);
    ~CAnonymizer();
    CAnonymizer(const CAnonymizer&) = delete;
    CAnonymizer& operator=(const CAnonymizer&) = delete;

    void SetInteractive(int32_t interactive) { interactive_ = interactive; }

    // The settings a run holds as its own from start to end, over what the settings file says
    // then: a batch run's command line (its type, source, destination and filters). Whatever
    // another run writes into the settings file meanwhile, these are read from memory. Matched by
    // section and key without case, as the settings file matches them.
    void HoldSettings(std::vector<SettingWrite> held) { held_ = std::move(held); }

    // The workers a folder run takes (ShardRun.h): 0 the default (kThreadsVariable, else every
    // core), 1 one engine with no shards, as runs always were.
    void SetWorkers(int32_t workers) { workers_ = workers; }
    // One step of a run split over several invocations (ShardRun.h); the whole run by default.
    void SetStep(ShardStep step) { step_ = std::move(step); }
    const ShardStep& Step() const { return step_; }
    // Lookups of a shard's write step that missed the merged map (none in a sound run).
    uint64_t FrozenMisses() const { return frozenMisses_; }

    // One run; the summary line or "Failed." (a learn, merge or write step: "Done.\r\n").
    std::string Run();
    // Counts of the last run.
    int32_t Total() const { return total_; }
    int32_t Succeeded() const { return succeeded_; }
    int32_t Warnings() const { return warnings_; }
    // Warnings of the last run about a recorded identity that stays in a written file (inside a
    // longer word, or in a value that cannot be written back in its character set).
    int32_t IdentityWarnings() const { return identityWarnings_; }
    bool WasCancelled() const { return cancelled_; }

    // The map file; true when it was written or read.
    bool ExportMap(const std::string& path);
    // Whether a map is not to be exported to path after the run the settings describe: it would
    // lie among the files of the run (inside its source or destination folder, or be the source
    // or destination file), or replace a file (or link) that is there. The refusal is logged and echoed
    // (boxed in the sheet) as the run's other refusals are; the run is then not to start.
    bool RefuseMapExport(const std::string& path);
    bool ImportMap(const std::string& path);
    const AnonymizationMap& Map() const { return map_; }
    // The key of the run in hand or the last one (RunKey.h).
    const std::optional<RunKey>& Key() const { return runKey_; }

    // Run log: 1 written or skipped, 0 when the file cannot be opened. The run log itself is
    // opened once and written through that one file until the next StartRunLog or the end of the
    // run; outside a run every text reaches the file at once.
    int32_t WriteLog(const std::string& text, const std::string& file, int32_t force, int32_t isWarning);
    // Names a new run log (an absolute path, RunLogFolder.h) and closes the previous one.
    void StartRunLog();
    const std::string& RunLogPath() const { return runLogPath_; }
    // Whether the run log of the last run could not be written (a batch run then ends with 1).
    bool RunLogFailed() const { return runLogFailed_; }
    void CloseRunLog();

    // Element rules.
    int32_t LoadElementRules();
    const CElementRule* FindRule(const std::string& tag, uint16_t vr);
    void SetRules(std::vector<CElementRule> rules) { rules_ = std::move(rules); }
    void SetGroupRemoval(int32_t privateGroups, int32_t overlayGroups) {
        removePrivateGroups_ = privateGroups;
        removeOverlayGroups_ = overlayGroups;
    }
    void SetPersonNameRule(int32_t rule, std::string value) {
        pnRule_ = rule;
        pnValue_ = std::move(value);
    }
    void SetUidRoot(std::string root) { uidRoot_ = std::move(root); }
    // [General] RemoveUnknownText: an element of a public tag that neither the dictionary nor a
    // rule names goes, whatever its VR (numbers and UIDs may be identities too). [General]
    // KeepUids: instance UIDs no rule names stay
    // as they are. Both are off when the key is missing (settings files from before them).
    void SetUnknownTextRemoval(int32_t remove) { removeUnknownText_ = remove; }
    void SetKeepUids(int32_t keep) { keepUids_ = keep; }
    void SetSkipAnonSQ(int32_t skip) { skipAnonSQ_ = skip; }

    // The element pass over one list; the DICOMDIR mode rewrites Referenced File IDs. 1 when
    // every matched rule was applied; 0 when one could not be (PassFailure says why) and the file
    // must not be written.
    int32_t AnonymizeElements(DcmElemNode*& head, const std::string& path, int32_t dicomDirMode);
    // One level of the pass; AnonymizeElements at the top records the meta group's UIDs after it.
    int32_t AnonymizeLevel(DcmElemNode*& head, const std::string& path, int32_t dicomDirMode);
    const std::string& PassFailure() const { return passFailure_; }
    // The write step reads long binary values left in the source file (DcmDeferredValue.h), so
    // that the kernel copies them to the output: every such value a pass may read or change is
    // loaded here, before the passes (nested ones, those a rule names, those the element pass
    // may recode or read as items or text, all of them when pixel rules are loaded). 0 when the
    // source changed since it was read (DcmSourceChanged), else 1.
    int32_t LoadValuesThePassesRead(DcmElemNode* head);
    // Whether no pass reads or changes the bytes of this top-level value.
    bool LeavesValueUnread(const DcmElemNode& node);
    // What every written file gets whatever the rules say: a zero preamble and "DICM", a meta
    // group other readers take (FileMeta.h: its SOP class and instance UIDs equal to the data
    // set's, the transfer syntax of the encoding written), no private meta information and no
    // trailing padding. 0 when the tree cannot be made so (failure says why).
    int32_t FinishFileMeta(DcmElemNode*& head, DcmFileHeader& header, std::string& failure);
    void ReplaceValue(DcmElemNode* node, uint16_t vr, const std::string& text, const std::string& path,
                      const std::string& tag);
    std::string GenerateUid();

    // Records a replaced value as an identity (by its data set's character set), what every pass
    // that writes text asks: for a name or other text of several values (vr PN, LO, SH, UC) each
    // value stands alone too, and each component group of a name.
    // plan: the recording's plan a learn step made (RecordedIdentities::Plan), empty where the
    // recording is to be planned here.
    void AddReplacement(const std::string& original, const std::string& replacement, uint16_t vr = 0,
                        std::string_view plan = {});
    // A learn step's plan of recording an original under the data set's set, carried in its
    // record for the merge; empty for an original this step planned a little before (the merge
    // knows it as a repeat then, else plans it itself).
    std::string PlanOf(const std::string& original, uint16_t vr);
    // The meta group's SOP Class and Instance UIDs are written as the data set names them
    // (FinishFileMeta): what replaced them there is recorded after the data set's own, so that
    // a reference elsewhere gets the UID the file is written with.
    struct DeferredReplacement {
        std::string original;
        std::string replacement;
        std::string charset;
        uint16_t vr = 0;
    };
    bool deferMetaUids_ = false;
    std::vector<DeferredReplacement> deferredMeta_;
    void RecordDeferredMeta();
    RecordedIdentities& Identities() { return identities_; }
    void ClearReplacements() { identities_.Clear(); }
    // The Specific Character Set (0008,0005) value of the data set in hand, for the UTF-8 copies
    // of replacement pairs.
    void SetCharacterSet(std::string specificCharacterSet) { charset_ = std::move(specificCharacterSet); }

    // One file each; 1 written (or left to another pass), 0 not.
    int32_t AnonymizeFile(CollectedFile& file, const std::string& sourceFolder, const std::string& destFolder,
                          const std::string& sourcePath, const std::string& destPath);
    int32_t AnonymizeDicomDir(CollectedFile& file, const std::string& sourceFolder, const std::string& destFolder);
    // DICOM documents in XML (the native model, dcm2xml's format) get the element rules by tag;
    // refuseOthers: a DICOM file of the folder failed, so any other XML is not written (failed).
    int32_t AnonymizeXmlFile(CollectedFile& file, const std::string& sourceFolder, const std::string& destFolder,
                             bool refuseOthers = false);

    FileNamePairs& NamePairs() { return namePairs_; }

    // Pixel erase rules of the settings, loaded at the start of every run.
    void LoadPixelRules();
    void ClearPixelRules() { pixelRules_.clear(); }
    const std::vector<CPixelEraseRule>& PixelRules() const { return pixelRules_; }
    void SetPixelRules(std::vector<CPixelEraseRule> rules) { pixelRules_ = std::move(rules); }
    void SetSkipPixelSQ(int32_t skip) { skipPixelSQ_ = skip; }
    // Masks the pixel data and overlay planes of level and, unless SkipPixelSQ is set, of the
    // items of its sequences first. 1 when every matched rule was applied; 0 when one could not
    // be (failure says why) and the file must not be written.
    int32_t AnonymizePixels(DcmElemNode* root, DcmElemNode* level, std::string& failure);

private:
    bool Cancelled();
    // Takes the run's key and records it in the map; false (refused and logged) when none can be had.
    bool ChooseRunKey();
    // The folders no run log may lie inside: the source and destination folders the settings
    // name for a folder run.
    std::vector<std::string> RunTrees();
    void Refuse(const std::string& boxText, const std::string& logText);
    void Report(const std::string& boxText, const std::string& logText, int32_t force);
    int32_t ReadInt(const char* section, const char* key);
    // A key later settings files gained: its value, or 0 when the file has none (no report).
    int32_t ReadOptionalInt(const char* section, const char* key);
    // Whether the element is one RemoveUnknownText takes out (see SetUnknownTextRemoval).
    bool IsUnknownText(const DcmElemNode& node, uint16_t vr) const;
    std::string ReadText(const char* section, const char* key, std::string current = {});
    // Opens the run log for appending, the first time of a run as a file of its own (its name may
    // change to the next free one then); -1 when it cannot be opened.
    int OpenRunLogFile();
    // The held value of a key (HoldSettings), or null.
    const SettingWrite* Held(const char* section, const char* key) const;

    // ---- a sharded run (ShardRun.cpp) ----
    // The workers a run takes (workers_, else kThreadsVariable, else every core).
    uint32_t Workers() const;
    // The folder run's part after its collection, split over workers in this process.
    bool RunWorkers(CollectedFolder& root, uint32_t workers, bool anonymizeXml, const std::string& sourcePath,
                    const std::string& destPath);
    // One invocation's step (step_) of a split run.
    bool RunStep(CollectedFolder& root, bool anonymizeXml, const std::string& sourcePath, const std::string& destPath);
    // The settings a worker's engine takes over from the engine of the run (after its start).
    void TakeRunFrom(const CAnonymizer& run);
    // Learn: the first pass over the shard's DICOM files, written to learn.<shard>.
    bool LearnShard(CollectedFolder& root, uint32_t shard, uint32_t shards, const std::string& folder);
    // The learn step of one process's workers takes the run in chunks (ChunksOf), handed out in
    // walk order (ChunkHandout): each chunk's records to a learn file of its own (learn.<chunk>),
    // its learnt UIDs kept apart for whichever worker writes that chunk. A worker's stand-ins are
    // numbered on across the chunks it takes; the merge resolves them through its values.
    struct LearnChunks {
        uint32_t chunks = 0;
        size_t budget = LearnedUids::kBudgetBytes;  // of each chunk's learnt UIDs
        std::vector<std::unique_ptr<LearnedUids>>* learnt = nullptr;  // by chunk, 0-based
        // Whether some file the workers learnt may be an XML side file (IsXmlSideFile), asked of
        // the bytes each file's learn read anyway; set by any worker, never cleared.
        mutable std::atomic<bool> markup{false};
    };
    const LearnChunks* learnChunks_ = nullptr;
    // The run's engine's, while it merges its workers' chunks: their markup, read once every chunk
    // is learnt (see MergeShards); nothing where the learn ran elsewhere (a split run's steps).
    const std::atomic<bool>* learntMarkup_ = nullptr;
    // A worker's learn step: the chunks handout gives it, until none is left; false when one failed.
    bool LearnHandedOut(CollectedFolder& root, ChunkHandout& handout, uint32_t worker, const std::string& folder);
    bool LearnChunk(CollectedFolder& root, uint32_t chunk, const std::string& folder);
    // The DICOM files of the walk, when the run counted them for its workers (else counted
    // again by each step).
    std::optional<uint64_t> walkFiles_;
    // Merge: the shards' records through the run's own assignment, then the DICOMDIRs' and XML
    // files' first pass; the merged state goes to the run folder. With a hand-out, the shards are
    // the chunks its workers learn meanwhile, each merged once learnt; one that never is (failed,
    // cancelled) ends the merge, its number in notLearnt.
    bool MergeShards(CollectedFolder& root, uint32_t shards, const std::string& folder, bool anonymizeXml,
                     ChunkHandout* handout = nullptr, uint32_t* notLearnt = nullptr);
    // Write: the shard's DICOM files written against the merged state; its log part and its
    // part of the run's bookkeeping go to the run folder. relearn: the shard's first pass is
    // made again for the UIDs it generated (a fresh engine). partWhenCancelled: a cancelled
    // shard's part is kept (a worker's, whose run ends as cancelled), else none is left.
    bool WriteShard(CollectedFolder& root, uint32_t shard, uint32_t shards, const std::string& folder,
                    const std::string& sourcePath, const std::string& destPath, bool relearn, bool partWhenCancelled);
    // Finish: the write parts taken in shard order (counts, name pairs, shifts, states: those
    // taken already in taken, the rest now), their log parts copied in that order, then the
    // DICOMDIRs and XML files written. loadMerged: a fresh engine (another invocation).
    bool FinishShards(CollectedFolder& root, uint32_t shards, const std::string& folder, bool anonymizeXml,
                      bool loadMerged, TakenParts* taken = nullptr);
    // The next write part parts has not taken (counts, name pairs, shifts, the files' states);
    // false when it is damaged.
    bool TakeWritePart(const std::string& folder, TakenParts& parts);
    // The write step of one shard (or a worker's chunk) against the merged state loaded before
    // (LoadMerged): its files, its log part and its write file in the run folder.
    bool WritePart(CollectedFolder& root, uint32_t shard, uint32_t shards, const std::string& folder,
                   const std::string& sourcePath, const std::string& destPath, bool relearn, bool partWhenCancelled);
    bool LoadMerged(const std::string& folder, uint32_t shard);
    // Whether writing changed the merged state LoadMerged loaded (a shift drawn, a lookup that
    // missed): the next chunk of a worker then loads it again, as a shard's engine starts from it.
    bool MergedStateChanged() const;
    struct MergedSizes {
        size_t originals = 0;
        size_t runDates = 0;
        size_t shiftedDates = 0;
        size_t uidTags = 0;
        uint64_t misses = 0;
        bool operator==(const MergedSizes&) const = default;
    };
    MergedSizes MergedSizesNow() const;
    MergedSizes loadedSizes_;
    // The merged identities, recorded in the merge's order; false when they cannot be read whole
    // (nothing is reported: the caller says so).
    bool LoadIdentities(const std::string& folder);
    bool WriteMapDump(const std::string& path) const;
    bool ReadMapDump(const std::string& path);
    // The first pass made again over part of the run for the UIDs it generates: all it looks up
    // is there, nothing is recorded.
    void Relearn(CollectedFolder& root, int phase);
    // Fails the step naming the shard.
    bool FailShard(uint32_t shard, uint32_t shards, const std::string& why);
    // The numbered text replacement of an original (the map's, else by its identity key, else
    // the next free number after InitValue): what a single run and a merge both call.
    std::string AssignText(uint32_t tag, const std::string& original, const std::string& key, const std::string& init);
    // A learn step's stand-in for a replacement the merge gives (numbered: kPlaceholderMark).
    std::string Placeholder();
    // The replacements the merge gave a shard's requests, by number, in pages (a shard of a
    // large run asks for millions).
    struct ResolvedValues {
        struct Ref {
            uint64_t handle = 0;
            uint64_t size = 0;
        };
        // share: of the budgets, as several are kept at once (one per worker).
        explicit ResolvedValues(size_t share = 1)
            : texts(std::max<size_t>((size_t{1} << 20) / share, size_t{64} << 10)),
              refs(Ref{}, std::max<size_t>((size_t{256} << 10) / share, size_t{16} << 10)) {}
        PagedText texts;
        PagedArray<Ref> refs;
        void Push(const std::string& value) { refs.push_back(Ref{texts.Store(value), value.size()}); }
        size_t size() const { return refs.size(); }
        // Valid until the next Push or Trim.
        std::string_view operator[](size_t i) const {
            const Ref ref = refs[i];
            return texts.View(ref.handle, ref.size);
        }
        void Trim() {
            texts.Trim();
            refs.Trim();
        }
    };
    std::string Resolve(std::string_view text, const ResolvedValues& values) const;
    // Appends text resolved to out.
    static void ResolveInto(std::string_view text, const ResolvedValues& values, std::string& out);
    void ShiftDrawn(const std::string& patient);
    // The DICOM files of the walk in hand are counted from 0; those outside [walkFirst_, walkEnd_)
    // are another shard's.
    bool InWalk();

    ShardStep step_;
    int32_t workers_ = 0;
    RunParameters runParameters_;
    std::string destTop_;  // the destination folder the run's folders are made through
    RunFileWriter* record_ = nullptr;  // a learn step's records
    uint64_t placeholders_ = 0;
    RunFileWriter* journal_ = nullptr;  // the merge's replacements, in order
    bool relearning_ = false;
    // The steps are a worker's of this process: the run folder is a temporary one of its own.
    bool inProcess_ = false;
    // A shard's DICOM files are being written: what they record, the merged identities hold
    // already (the first pass recorded it), so nothing is recorded again.
    bool writingShard_ = false;
    // The merge journals the identities without recording them (for the write steps of other
    // invocations); the merge of one process's workers records them instead, journalling none.
    bool journalOnly_ = false;
    // The latest replacements and replaced dates a learn step recorded, or replacements the
    // merge journalled: a repeat (a study's UIDs and its patient's name stand in each of its
    // files) goes out once. SentBefore: whether the record of parts (a record's fields, the
    // first saying which record) is among them, and it is from now on.
    // Their entries lie in one room (RecentTexts), not a heap block and a hash node each: a learn
    // step looks up every replacement and date it meets.
    static constexpr size_t kMostJournalled = 4096;
    RecentTexts journalled_{kMostJournalled};
    std::string sentEntry_;
    bool SentBefore(std::initializer_list<std::string_view> parts);
    // A learn step's latest originals planned (see PlanOf); emptied when it holds kMostPlanned.
    static constexpr size_t kMostPlanned = 1024;
    RecentTexts planned_{kMostPlanned};
    std::string planning_;  // the entry of the original in hand, its room kept
    bool frozen_ = false;               // the map is the merged one: every lookup hits
    uint64_t frozenMisses_ = 0;
    // A worker's: the merged identities the run's engine recorded once; LoadMerged copies them,
    // borrowing their pages, instead of recording each again (see RunWorkers).
    const RecordedIdentities* builtIdentities_ = nullptr;
    // A worker's: the map as the run's merge left it, kept unchanged by the run's engine until
    // every worker is done; LoadMerged copies it, borrowing its pages, instead of adding each of
    // its entries again from the merged state's file (which then holds none: see MergeShards).
    const AnonymizationMap* mergedMap_ = nullptr;
    std::set<std::string>* drawnShifts_ = nullptr;  // the merge: patients whose shift it drew
    // The merge's patients whose shift a shard drew, by shard (ascending): the line that says so
    // goes into that shard's log. A worker's engine reads the run's engine's (mergedShiftLogs_)
    // for each chunk it writes.
    std::vector<std::pair<uint32_t, std::string>> shiftLogs_;
    const std::vector<std::pair<uint32_t, std::string>>* mergedShiftLogs_ = nullptr;
    uint64_t walkIndex_ = 0;
    uint64_t walkFirst_ = 0;
    uint64_t walkEnd_ = UINT64_MAX;
    RunFileWriter* states_ = nullptr;   // a write step's file states

    // The first pass of a run: every input's identifying elements (DICOM files read up to their
    // pixel data, DICOMDIRs, DICOM documents in XML, files that will fail included) go through
    // the element pass with nothing written or logged, so that the run's identities and their
    // pseudonyms are all known before the first file is written (IdentityLearning.cpp).
    void LearnIdentities(CollectedFolder& root, bool fileMode, bool anonymizeXml);
    void LearnFolder(CollectedFolder& folder, const std::string& parentSource, int phase);
    void LearnDicomFile(const std::string& input, bool directory);
    void LearnXmlFile(const std::string& input);
    // The element pass of the first pass over a list: what it records stays, its log lines,
    // warnings and failure do not.
    void LearnElements(DcmElemNode*& head, int32_t dicomDirMode);
    // The UIDs the first pass generated for a file, given out again in the same order when the
    // file is written, so that the identities recorded name the UIDs written (null: none kept).
    void UseLearnedUids(const std::string& input);

    // Between two files, where nothing holds a view into a paged store: the stores the run keeps
    // to its end (identities, map, name pairs, the list of files) go down to their budgets.
    void SpillBetweenFiles(CollectedFiles& files);
    // Once a run: the temporary folder could not take what the run keeps (TemporaryFileFailures).
    void WarnOfTemporaryFolder();
    uint64_t temporaryFailuresAtStart_ = 0;
    bool temporaryWarned_ = false;

    void WalkDicomFiles(CollectedFolder& folder, const std::string& parentSource, const std::string& parentDest,
                        const std::string& sourcePath, const std::string& destPath);
    void WalkDicomDirs(CollectedFolder& folder, const std::string& parentSource, const std::string& parentDest);
    void WalkXmlFiles(CollectedFolder& folder, const std::string& parentSource, const std::string& parentDest);

    bool AnonymizeValue(DcmElemNode* node, uint16_t vr, const CElementRule& rule, const std::string& path,
                        const std::string& tag);
    int32_t FailPass(const std::string& reason);
    void DeleteNode(DcmElemNode*& head, DcmElemNode* previous, DcmElemNode* node);
    // Removes trailing padding and elements of the groups no data set may hold from a list and
    // every list below it (for sequences the pass does not visit).
    void DropForbiddenElements(DcmElemNode*& head, const std::string& path, int depth);
    void RewriteFileId(DcmElemNode* node, const std::string& path, const std::string& tag);
    // The name pair of the source file a File ID names (as a path): relative to the DICOMDIR's
    // folder first, then relative to the source folder or as a full path; the first pair wins.
    // Nothing when the run has no such file.
    std::optional<FileNamePair> FileIdPair(const std::string& asPath) const;
    // Removes (and logs) the records of the DICOMDIR in hand whose File ID names no file this
    // run wrote, with the records the removal leaves without purpose (DicomDirRecords.h).
    void RemoveUnwrittenRecords(DcmElemNode* tree);
    // A DICOMDIR written alone (file mode) keeps its File IDs, since the files they name are not
    // written: each one that holds a recorded identity is a warning and an identity left.
    void WarnOfFileIdIdentities(DcmElemNode* head, const std::string& path, const std::string& file, int depth);
    // The dates a rule replaced (in the data set in hand and in the run), and the same dates
    // elsewhere (in DA values whole, in DT values their date part) replaced alike: with the
    // replacement the data set in hand gave, else the run's (SameDates.cpp). byPatientShift: the
    // rule shifted the date by its patient's shift, so another patient's same date takes that
    // patient's shift. A DICOMDIR's dates take the patient of the records they follow.
    void NoteReplacedDates(const std::string& before, const std::string& after, bool byPatientShift);
    void ReplaceSameDates(DcmElemNode* head, const std::string& path, int depth, bool dicomDir = false);
    // The value of a DA or DT element (vr) with those dates replaced into now; false when none
    // stands in it. elsewhere: a replacement came from another file of the run.
    bool ReplaceSameDatesIn(const std::string& old, uint16_t vr, std::string& now, bool& elsewhere);
    std::optional<std::string> SameDateReplacement(const std::string& date, bool& elsewhere);
    void InsertRuleElements(DcmElemNode*& head);
    // Drops the COM and APPn segments decoders do not need from every JPEG frame of the tree's
    // encapsulated pixel data, at every level, and logs it (JpegSegmentPass.cpp).
    void DropJpegSegments(DcmElemNode*& head);
    void DropJpegSegmentsAt(DcmElemNode*& level, const std::string& path, int depth, int frameKind);
    // Puts the elements of every list of the tree in tag order and logs it when they were not.
    void SortByTag(DcmElemNode*& head);
    std::string ToUtf8(const std::string& text) const;
    // Cuts a new text value (in the data set's character set) to what its VR allows, at a
    // character boundary, and logs it (ValueReplace.cpp).
    void CutToVR(std::string& bytes, uint16_t vr, const std::string& path, const std::string& tag);
    // The folder a file of the run is written through: within the destination the path that
    // reaches it by its descriptor (each level made without following links), else the folder,
    // made as before. "" with the reason when it cannot be made or opened (FilePass.cpp).
    std::string WriteFolder(const std::string& destFolder, std::string& reason);
    int32_t MaskEncapsulated(DcmElemNode* root, DcmElemNode* level, DcmElemNode* pixelData, const ImageInfo& info,
                             const std::vector<const CPixelEraseRule*>& matched, int32_t largest, int32_t smallest,
                             OverlayInfoCache& cache, std::string& failure);
    bool IsUidTag(uint32_t tag) const;
    // The element rules on one element of a DICOM document in XML, by tag as in a data set: its
    // values (UTF-8) in and out; removed when the rules take it out. False, with failure, when
    // an action cannot be applied.
    bool ApplyRulesToXmlElement(uint32_t tag, uint16_t vr, const std::string& specificCharacterSet,
                                std::vector<std::string>& values, bool& removed, std::string& failure);
    // UIDs through the run's map (UidMapping.cpp): one original, one replacement, whichever UID
    // element it stands in.
    std::string MapUid(uint32_t tag, const std::string& original, const std::string& root);
    std::string MapUidValues(uint32_t tag, const std::string& text, const std::string& root, bool instancesOnly);
    void MapInstanceUids(DcmElemNode& node, uint16_t vr, int32_t ruleAction, const std::string& path,
                         const std::string& tag);
    // After the element pass: every text value still holding a recorded identity (a UID in a
    // URL's query, a name in a comment) gets it replaced where it stands, in the data set's
    // character set; what cannot be replaced is a warning naming the file.
    void CleanTextValues(DcmElemNode* head, const std::string& path, const std::string& file, int depth);
    // The identities a file that failed still told: the element pass on what could be read of
    // it, its output thrown away, so that the run's XML files are matched against them.
    void RecordFailedFileIdentities(DcmElemNode*& head);
    // The shift in days of the patient in hand (patientKey_) for an Offset Date rule of the
    // value PATIENT: the one the map holds, else one drawn now and kept in the map. Nothing when
    // the map's entry is no shift or no shift can be drawn (failure says why).
    std::optional<int32_t> PatientShift(std::string& failure);

    EngineReporter* reporter_;
    const std::atomic<int>* cancel_;
    int32_t interactive_ = 1;

    std::vector<CElementRule> rules_;
    CElementRule implicitRule_;
    int32_t removePrivateGroups_ = 0;
    int32_t removeOverlayGroups_ = 0;
    int32_t removeUnknownText_ = 0;
    int32_t keepUids_ = 0;
    int32_t pnRule_ = 4;
    std::string pnValue_;
    std::string uidRoot_;
    int32_t doNotWriteLog_ = 0;
    int32_t skipAnonSQ_ = 0;
    int32_t skipPixelSQ_ = 0;
    std::vector<CPixelEraseRule> pixelRules_;
    int32_t jpegQuality_ = -1;

    // The first pass is running (LearnIdentities).
    bool learning_ = false;
    // Per input file, the UIDs the first pass generated for it, given out again by the second. A
    // run's workers hand a chunk's list from the engine that learnt it to the one that writes it.
    std::unique_ptr<LearnedUids> learnedUids_ = std::make_unique<LearnedUids>();
    // Patients whose date shift the first pass drew: the line that says so goes into the run
    // log when the second pass takes the shift.
    std::set<std::string> shiftsToLog_;

    AnonymizationMap map_;
    std::set<uint32_t> uidTags_;  // tags whose map holds UIDs
    std::map<std::string, uint64_t> nextUidNumber_;  // per root: where numbering goes on
    RecordedIdentities identities_;
    // The old and new names of the files written, for the File IDs of the DICOMDIRs the run
    // rewrites; kept only when the run holds a DICOMDIR (keepNamePairs_).
    FileNamePairs namePairs_;
    bool keepNamePairs_ = true;
    std::string charset_;
    std::string passFailure_;  // why the last element pass failed
    // Whose dates the element pass shifts by a shift per patient: set from the data set at the
    // start of each pass (from each patient record in a DICOMDIR), from the whole document in
    // the XML pass (xmlPatientKey_ while a document is in hand).
    std::string patientKey_;
    std::optional<std::string> xmlPatientKey_;
    bool bigEndianData_ = false;  // the data set in hand is explicit VR big endian
    bool implicitData_ = false;   // the data set in hand is implicit VR little endian

    // The folder of the DICOMDIR in hand (source and destination), for IDs relative to it.
    std::string dirSourceFolder_;
    std::string dirDestFolder_;
    // A folder run leaves files that are neither DICOM nor XML behind (AnonymizeFile).
    bool skipOtherFiles_ = false;
    // The destination folder the file pass checked last.
    std::string ensuredFolder_;
    // The run's destination, its folders made and reached through descriptors (DestinationFolders.h).
    DestinationFolders destFolders_;
    // The folder of the files the passes read, open while its files follow each other.
    SourceFolders sourceFolders_;
    // Original date -> its replacement, of the data set in hand.
    std::map<std::string, std::string> replacedDates_;
    // Of the whole run: original date -> the replacement of a rule that is the same for every
    // patient, and the dates a patient's shift replaced.
    std::map<std::string, std::string> runDates_;
    std::set<std::string> shiftedRunDates_;
    // The DA and DT elements of the data set in hand whose value a rule gave.
    std::set<const DcmElemNode*> ruleDateNodes_;

    std::string runLogPath_;
    // Whether the run log's name is taken: the first open of a run's log makes a file of its own
    // (another run started in the same second gets the next name), later opens append to it.
    bool runLogClaimed_ = false;
    std::vector<SettingWrite> held_;
    std::string runLogFolderSetting_;  // LogFileDict as the run log was named
    std::FILE* runLog_ = nullptr;
    bool runLogFailed_ = false;
    bool running_ = false;
    // This run's component of numbered replacement UIDs (RunUid.h), derived from its key.
    std::string runUid_;
    // The last prefix MapUid numbered under, with the root and run component it is made of (a
    // function of the two alone: made again only when either differs).
    struct UidPrefix {
        std::string root;
        std::string run;
        std::string prefix;
        bool made = false;
    } uidPrefix_;
    // The run's key (RunKey.h): the one the user gives (kRunKeyVariable), else the map's, else
    // drawn at random; set at the start of every run.
    std::optional<RunKey> runKey_;
    // The source the run reads (generated UIDs are derived from the input path relative to it),
    // the input in hand and how many UIDs were generated for it so far.
    std::string runSource_;
    std::string generatedFor_;
    uint64_t generatedCount_ = 0;
    int32_t total_ = 0;
    int32_t succeeded_ = 0;
    int32_t warnings_ = 0;
    int32_t identityWarnings_ = 0;
    bool cancelled_ = false;
};
