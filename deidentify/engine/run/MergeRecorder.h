// The recording of the merged identities on a thread of its own, beside the merge that assigns
// their replacements: the run's thread reads the chunks' learn files, assigns and resolves each
// replacement and hands each identity on; this thread records them. Neither does as much as the
// merge did alone (the recording was more than half of it), so the merge keeps up with the learn
// workers longer and ends sooner after the last of them.
//
// Its KEY: the identities are recorded in the order the merge hands them on (one queue, taken by
// one thread, in batches that keep their order), so the recorded set, its assignment order and
// every replacement are those of recording them on the run's thread; and nothing else touches the
// identities meanwhile (the run's thread reads and writes only the map, the dates and the UIDs
// until Finish has returned). A recording that throws stops the recording; the run's thread gets
// the exception at its next Record or at Finish, as it would have got it from the recording
// itself. Between batches, while none waits, the thread sorts the search sets' new strings
// (RecordedIdentities::Presort), so that the build after the merge has only the last ones to sort.
//
//   MergeRecorder recorder(identities);     // the thread starts (throws std::system_error)
//   recorder.Record(original, set, replacementUtf8, kind, plan);   // in the merge's order
//   recorder.Finish();                      // all recorded, the thread ended; identities free again
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "deidentify/engine/identity/RecordedIdentity.h"

class MergeRecorder {
public:
    // A batch is handed over when it holds this many recordings or bytes; at most two batches
    // wait (the one being recorded aside), so what waits stays within a few MiB however far the
    // merge runs ahead.
    static constexpr size_t kBatchRecordings = 512;
    static constexpr size_t kBatchBytes = size_t{1} << 20;
    static constexpr size_t kMostWaiting = 2;

    // Starts the thread; throws what std::thread throws when it cannot be made.
    explicit MergeRecorder(RecordedIdentities& identities);
    // Ends the thread; what was handed on and not yet recorded is dropped (a failed merge).
    ~MergeRecorder();
    MergeRecorder(const MergeRecorder&) = delete;
    MergeRecorder& operator=(const MergeRecorder&) = delete;

    // Hands on one recording (RecordedIdentities::Record, or RecordPlanned when plan is not
    // empty); throws what an earlier recording threw. The replacement is in the original's
    // character set, as the element pass wrote it; the recorder reads it by that set (into
    // UTF-8) only where the original is no repeat (RecordedIdentities::Repeat), as the element
    // pass reads it before recording.
    void Record(std::string_view originalBytes, std::string_view specificCharacterSet,
                std::string_view replacementBytes, IdentityKind kind, std::string_view plan);
    // The same, with the replacement as the resolution of text by resolve(text, into), which
    // appends it to into: made once, right where the recording is gathered.
    template <typename Resolve>
    void Record(std::string_view originalBytes, std::string_view specificCharacterSet, std::string_view text,
                IdentityKind kind, std::string_view plan, const Resolve& resolve) {
        Recording r;
        r.kind = kind;
        r.sizes[0] = originalBytes.size();
        r.sizes[1] = specificCharacterSet.size();
        r.sizes[3] = plan.size();
        gathering_.bytes += originalBytes;
        gathering_.bytes += specificCharacterSet;
        const size_t before = gathering_.bytes.size();
        resolve(text, gathering_.bytes);
        r.sizes[2] = gathering_.bytes.size() - before;
        gathering_.bytes += plan;
        Gathered(r);
    }
    // Hands on what is gathered so far without waiting for a whole batch (before the merge
    // waits for the next chunk).
    void Flush();
    // Waits until everything handed on is recorded and ends the thread; throws what a recording
    // threw. The identities are the run's thread's again once it returns.
    void Finish();

private:
    struct Recording {
        // original, set, replacement and plan, one after another in Batch::bytes
        size_t sizes[4] = {};
        IdentityKind kind = IdentityKind::Text;
    };
    struct Batch {
        std::string bytes;
        std::vector<Recording> recordings;
    };
    // Adds r (its bytes appended already) and hands the batch over when it is full.
    void Gathered(const Recording& r);
    void Serve();
    void Rethrow();

    RecordedIdentities& identities_;
    Batch gathering_;  // the run's thread's own
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Batch> waiting_;  // handed over, in order
    std::vector<Batch> spare_;    // recorded, their room kept for the next
    bool ending_ = false;         // no batch more is handed over
    bool stopped_ = false;        // the recording threw, or the recorder goes
    bool busy_ = false;           // a batch is being recorded
    std::exception_ptr thrown_;
    std::string utf8_;  // the recorder's thread's: a replacement read by its set
    std::thread thread_;
};
