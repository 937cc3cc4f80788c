#include "deidentify/engine/run/MergeRecorder.h"

#include <utility>

#include "core/DcmTextCoding.h"

namespace {

// The recorder pages its identities out as the merge on the run's thread did: every so many
// recordings.
constexpr uint64_t kSpillEvery = 4096;

}  // namespace

MergeRecorder::MergeRecorder(RecordedIdentities& identities) : identities_(identities) {
    thread_ = std::thread([this] { Serve(); });
}

MergeRecorder::~MergeRecorder() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MergeRecorder::Rethrow() {
    // Under the lock: thrown_ is set once, by the recording thread.
    std::exception_ptr thrown;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        thrown = thrown_;
    }
    if (thrown) std::rethrow_exception(thrown);
}

void MergeRecorder::Record(std::string_view originalBytes, std::string_view specificCharacterSet,
                           std::string_view replacementBytes, IdentityKind kind, std::string_view plan) {
    Recording r;
    r.kind = kind;
    size_t k = 0;
    for (const std::string_view part : {originalBytes, specificCharacterSet, replacementBytes, plan}) {
        r.sizes[k++] = part.size();
        gathering_.bytes += part;
    }
    Gathered(r);
}

void MergeRecorder::Gathered(const Recording& r) {
    gathering_.recordings.push_back(r);
    if (gathering_.recordings.size() >= kBatchRecordings || gathering_.bytes.size() >= kBatchBytes) Flush();
}

void MergeRecorder::Flush() {
    if (gathering_.recordings.empty()) {
        Rethrow();
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || waiting_.size() < kMostWaiting; });
    if (thrown_) std::rethrow_exception(thrown_);
    if (stopped_) return;
    Batch next;
    if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
    }
    waiting_.push_back(std::move(gathering_));
    gathering_ = std::move(next);
    gathering_.bytes.clear();
    gathering_.recordings.clear();
    lock.unlock();
    changed_.notify_all();
}

void MergeRecorder::Finish() {
    Flush();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ending_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return stopped_ || (waiting_.empty() && !busy_); });
    }
    if (thread_.joinable()) thread_.join();
    Rethrow();
}

void MergeRecorder::Serve() {
    uint64_t recorded = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopped_ || ending_ || !waiting_.empty(); });
        if (stopped_ || waiting_.empty()) break;  // stopped, or ending with nothing left
        Batch batch = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        busy_ = true;
        lock.unlock();
        changed_.notify_all();  // room for the next batch
        try {
            size_t at = 0;
            for (const Recording& r : batch.recordings) {
                const std::string_view bytes(batch.bytes);
                const std::string_view original = bytes.substr(at, r.sizes[0]);
                const std::string_view set = bytes.substr(at + r.sizes[0], r.sizes[1]);
                const std::string_view replacement = bytes.substr(at + r.sizes[0] + r.sizes[1], r.sizes[2]);
                const std::string_view plan = bytes.substr(at + r.sizes[0] + r.sizes[1] + r.sizes[2], r.sizes[3]);
                at += r.sizes[0] + r.sizes[1] + r.sizes[2] + r.sizes[3];
                // Key: a repeat is known by its original alone (RecordedIdentities::Record), so
                // its replacement is not read by its set, here as in the element pass; that
                // reading depends on the bytes and the set alone, so which thread makes it
                // changes nothing recorded.
                if (!identities_.Repeat(original, set, r.kind)) {
                    if (!DcmDecodeText(replacement, set, utf8_)) utf8_.assign(replacement);
                    if (plan.empty()) {
                        identities_.Record(original, set, utf8_, r.kind);
                    } else {
                        identities_.RecordPlanned(original, set, utf8_, r.kind, plan);
                    }
                }
                if (++recorded % kSpillEvery == 0) identities_.Spill();
            }
            // With no batch waiting, the search sets sort what this one added: the build after
            // the merge is left with the strings of the batches that came too fast for it.
            // Not once the merge has finished: the build then sorts the two sets at once.
            lock.lock();
            const bool idle = waiting_.empty() && !ending_;
            lock.unlock();
            if (idle) identities_.Presort();
        } catch (...) {
            lock.lock();
            thrown_ = std::current_exception();
            stopped_ = true;
            busy_ = false;
            lock.unlock();
            changed_.notify_all();
            return;
        }
        lock.lock();
        busy_ = false;
        spare_.push_back(std::move(batch));
        changed_.notify_all();
    }
    busy_ = false;
    lock.unlock();
    changed_.notify_all();
}
