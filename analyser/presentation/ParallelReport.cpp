#include "analyser/presentation/ParallelReport.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "analyser/capture/ConnectionContent.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/SegmentPager.h"
#include "analyser/presentation/AssociationReport.h"
#include "analyser/presentation/CUnicodeStdioFile.h"

namespace {

// Connections in flight (extracted or being extracted, not yet taken) per worker, and their
// captured bytes and rendered report bytes at most: one more is always let in when none is in
// flight. The count lets workers run well ahead of the writer on captures of many short
// associations, where waiting for the next one in order would otherwise idle them; the bytes
// bound the memory.
constexpr size_t kInFlightPerWorker = 32;
constexpr uint64_t kInFlightBytes = uint64_t{96} << 20;
// The report block of a larger connection is written by the taking thread straight to its file,
// so that a block never has to be held whole.
constexpr uint64_t kRenderedAtMost = uint64_t{32} << 20;

// Frees the association before the connection its records point into.
void Free(ExtractedConnection& result) {
    result.association.reset();
    result.connection.reset();
    std::string().swap(result.report);
}


// Where the connections come from: the caller's list, or an array read from a capture file
// (whose connections handed on during the read are read back as they are taken). Distinct
// connections may be taken on several threads at once.
class ConnectionSource {
public:
    virtual ~ConnectionSource() = default;
    virtual size_t size() const = 0;
    virtual uint64_t Weight(size_t i) const = 0;
    virtual std::unique_ptr<TcpConnection> Take(size_t i) = 0;
};

class ListSource : public ConnectionSource {
public:
    explicit ListSource(std::vector<std::unique_ptr<TcpConnection>>& list) : list_(list) {}
    size_t size() const override { return list_.size(); }
    uint64_t Weight(size_t i) const override { return list_[i] ? CapturedBytes(*list_[i]) : 0; }
    std::unique_ptr<TcpConnection> Take(size_t i) override { return std::move(list_[i]); }

private:
    std::vector<std::unique_ptr<TcpConnection>>& list_;
};

class ArraySource : public ConnectionSource {
public:
    explicit ArraySource(TcpConnectionArray& array) : array_(array) {}
    size_t size() const override { return array_.size(); }
    uint64_t Weight(size_t i) const override { return array_.CapturedBytesAt(i); }
    std::unique_ptr<TcpConnection> Take(size_t i) override {
        const bool handedOn = array_.HandedOn(i);
        std::string failure;
        std::unique_ptr<TcpConnection> connection = array_.Take(i, &failure);
        if (handedOn && connection == nullptr) throw std::runtime_error(failure);
        return connection;
    }

private:
    TcpConnectionArray& array_;
};

// What one worker keeps from one connection to the next.
class Worker {
public:
    explicit Worker(const ConnectionExtraction& how)
        : question_(how.question), window_(how.window), windowFrom_(how.windowFromSegments) {
        if (how.report != nullptr) {
            presentation_ = std::make_unique<PresentationState>(*how.report);
            file_.SetCharacterSet(how.characterSet);
            presentation_->reportFile = &file_;
        }
    }

    ExtractedConnection Extract(std::unique_ptr<TcpConnection> connection, bool render) {
        ExtractedConnection out;
        out.connection = std::move(connection);
        auto* extracted = new CCapturedAssociation();
        extracted->connection = out.connection.get();
        // Each data set is read again while it is exported: memory follows one message.
        extracted->dataSetKeeping = DataSetKeeping::Release;
        if (window_ && out.connection != nullptr && Long(*out.connection, windowFrom_) &&
            ClassifyConnection(*out.connection) != StreamStart::Tls) {
            out.association.reset(extracted);
            out.windowed = true;
            return out;
        }
        // The remarks of a connection that gives no DICOM association are none of the user's
        // business; those of an association stay with it.
        std::string errors;
        ExtractAssociationMessages(extracted, errors, 0, question_);
        out.association.reset(extracted);
        if (render && presentation_ != nullptr && out.association != nullptr && out.association->pdus != nullptr) {
            WriteAssociationReport(*presentation_, file_, *out.association, 0);
            out.report = file_.Take();
            out.rendered = true;
        }
        return out;
    }

private:
    // Whether a connection holds at least `from` segments, or at least `from` PDUs in one
    // direction: what the whole extraction would hold per PDU and per segment is what the window
    // spares. The PDUs are counted by their headers, hop by hop, no further than `from`.
    static bool Long(const TcpConnection& c, uint64_t from) {
        uint64_t count = 0;
        capture::PassedBlocks passed;  // a long connection's segment blocks go back to the file behind the count
        for (const TcpSegment* chain : {c.requestorChain, c.acceptorChain}) {
            for (const TcpSegment* s = chain; s != nullptr && count < from; s = s->next) {
                passed.Reach(s);
                ++count;
            }
        }
        if (count >= from) return true;
        for (const TcpSegment* chain : {c.requestorChain, c.acceptorChain}) {
            if (PduHeaders(chain, from) >= from) return true;
        }
        return false;
    }

    // The PDU headers a direction's captured bytes hold one after another from its first byte
    // (each header's length leads to the next), up to `most`; the count ends at a PDU type outside
    // 1 to 7. An estimate that picks the path only: either path writes the same outputs.
    static uint64_t PduHeaders(const TcpSegment* chain, uint64_t most) {
        uint64_t count = 0;
        uint64_t at = 0;    // the stream offset of the segment's first byte (captured bytes in chain order)
        uint64_t next = 0;  // the stream offset of the next header
        uint8_t header[6] = {};
        uint64_t have = 0;  // header bytes gathered
        for (const TcpSegment* s = chain; s != nullptr && count < most; s = s->next) {
            const uint8_t* payload = s->Payload();
            if (s->capturedLength <= 0 || payload == nullptr) continue;
            const uint64_t end = at + static_cast<uint64_t>(s->capturedLength);
            while (next + have < end && count < most) {
                header[have] = payload[next + have - at];
                if (++have < sizeof header) continue;
                if (header[0] < 1 || header[0] > 7) return count;
                const uint32_t length = (uint32_t{header[2]} << 24) | (uint32_t{header[3]} << 16) |
                                        (uint32_t{header[4]} << 8) | header[5];
                ++count;
                next += sizeof header + length;
                have = 0;
            }
            at = end;
        }
        return count;
    }

    DcmQuestionCallback question_;
    bool window_;
    uint64_t windowFrom_;
    std::unique_ptr<PresentationState> presentation_;
    CUnicodeMemoryFile file_;
};

class Pipeline {
public:
    Pipeline(ConnectionSource& connections, const ConnectionExtraction& how, uint32_t threads)
        : connections_(connections), how_(how), count_(connections.size()) {
        // The workers copy the context from a copy of their own: the caller's goes on changing
        // as it writes the other exports.
        if (how.report != nullptr) {
            base_ = std::make_unique<PresentationState>(*how.report);
            how_.report = base_.get();
        }
        window_ = std::max<size_t>(1, size_t{threads} * kInFlightPerWorker);
        // The connections in flight are consecutive and at most window_ (and one more when none
        // is): connection i takes slot i % window_ of the ring, free again once i is freed, so the
        // pipeline's memory does not grow with the connections.
        results_.resize(window_);
        ready_.assign(window_, 0);
        weights_.assign(window_, 0);
        if (count_ > 0) nextWeight_ = connections_.Weight(0);
        workers_.reserve(threads);
        try {
            for (uint32_t i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
        } catch (...) {
            Stop();
            throw;
        }
    }

    ~Pipeline() { Stop(); }

    void Run(const std::function<bool(ExtractedConnection&)>& take) {
        for (size_t i = 0; i < count_; ++i) {
            ExtractedConnection result;
            const size_t slot = i % window_;
            {
                std::unique_lock lock(mutex_);
                waitingFor_ = i;
                taken_.wait(lock, [&] { return ready_[slot] != 0 || failure_ != nullptr; });
                waitingFor_ = kNone;
                if (ready_[slot] == 0) break;  // a worker could not go on
                result = std::move(results_[slot]);
                ready_[slot] = 0;
            }
            const bool more = take(result);
            if (!more) break;
            // A worker frees it (what a thread allocated is freed fastest by a thread of the
            // same heap) and lets the next one in.
            {
                std::lock_guard lock(mutex_);
                spent_.push_back(std::move(result));
                spentBytes_.push_back(weights_[slot]);
            }
            room_.notify_one();
        }
        Stop();
        if (failure_ != nullptr) std::rethrow_exception(failure_);
    }

private:
    void Work() {
        Worker worker(how_);
        std::vector<ExtractedConnection> spent;
        std::vector<uint64_t> spentBytes;
        for (;;) {
            size_t i = 0;
            bool extract = false;
            std::unique_ptr<TcpConnection> connection;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stop_ || !spent_.empty() || next_ >= count_ || MayLetIn(); });
                if (stop_) return;
                spent.swap(spent_);
                spentBytes.swap(spentBytes_);
                if (spent.empty() && next_ >= count_) return;
                if (next_ < count_ && MayLetIn()) {
                    i = next_++;
                    ++inFlight_;
                    weights_[i % window_] = nextWeight_;
                    inFlightBytes_ += nextWeight_;
                    if (next_ < count_) nextWeight_ = connections_.Weight(next_);
                    extract = true;
                }
            }
            if (!spent.empty()) {
                for (ExtractedConnection& r : spent) Free(r);
                spent.clear();
                uint64_t bytes = 0;
                for (uint64_t b : spentBytes) bytes += b;
                {
                    std::lock_guard lock(mutex_);
                    inFlight_ -= spentBytes.size();
                    inFlightBytes_ -= bytes;
                }
                spentBytes.clear();
                room_.notify_all();  // room for as many as were freed
            }
            if (!extract) continue;
            ExtractedConnection result;
            try {
                connection = connections_.Take(i);
                result = worker.Extract(std::move(connection), weights_[i % window_] <= kRenderedAtMost);
            } catch (...) {
                // Out of memory: the taking thread ends at this connection and throws it on.
                std::lock_guard lock(mutex_);
                if (failure_ == nullptr) failure_ = std::current_exception();
                stop_ = true;
                taken_.notify_all();
                room_.notify_all();
                return;
            }
            bool wanted = false;
            {
                std::lock_guard lock(mutex_);
                // The block counts with the connection until both are freed.
                weights_[i % window_] += result.report.size();
                inFlightBytes_ += result.report.size();
                results_[i % window_] = std::move(result);
                ready_[i % window_] = 1;
                wanted = waitingFor_ == i;
            }
            if (wanted) taken_.notify_one();
        }
    }

    // Whether the next connection may be let in now (the lock held).
    bool MayLetIn() const {
        return inFlight_ == 0 || (inFlight_ < window_ && inFlightBytes_ + nextWeight_ <= kInFlightBytes);
    }

    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        room_.notify_all();
        for (std::thread& t : workers_) {
            if (t.joinable()) t.join();
        }
        workers_.clear();
        results_.clear();  // what was not taken
        spent_.clear();
    }

    ConnectionSource& connections_;
    ConnectionExtraction how_;
    std::unique_ptr<PresentationState> base_;
    size_t count_ = 0;
    std::vector<ExtractedConnection> results_;  // a ring of window_ slots
    std::vector<uint8_t> ready_;
    std::vector<uint64_t> weights_;
    uint64_t nextWeight_ = 0;  // the weight of the next connection to let in
    size_t window_ = 1;
    std::mutex mutex_;
    std::condition_variable room_;   // a connection may be let in
    std::condition_variable taken_;  // a result is ready
    size_t next_ = 0;                // the next connection to let in
    size_t inFlight_ = 0;
    uint64_t inFlightBytes_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t waitingFor_ = kNone;          // the result the taking thread waits for
    std::vector<ExtractedConnection> spent_;  // taken, to be freed by a worker
    std::vector<uint64_t> spentBytes_;
    std::vector<std::thread> workers_;
};

}  // namespace

uint32_t AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<uint32_t>(count);
    }
    const unsigned int cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

namespace {

void ExtractInOrder(ConnectionSource& connections, const ConnectionExtraction& how,
                    const std::function<bool(ExtractedConnection&)>& take) {
    const uint32_t wanted = how.threads != 0 ? how.threads : AvailableCores();
    const auto threads = static_cast<uint32_t>(std::min<size_t>(wanted, connections.size()));
    if (threads > 1) {
        Pipeline pipeline(connections, how, threads);
        pipeline.Run(take);
        return;
    }
    // One at a time on this thread: the caller writes each block straight to its file.
    ConnectionExtraction plain = how;
    plain.report = nullptr;
    Worker worker(plain);
    for (size_t i = 0; i < connections.size(); ++i) {
        ExtractedConnection result = worker.Extract(connections.Take(i), false);
        const bool more = take(result);
        Free(result);
        if (!more) break;
    }
}

}  // namespace

void ExtractConnectionsInOrder(std::vector<std::unique_ptr<TcpConnection>>& connections,
                               const ConnectionExtraction& how,
                               const std::function<bool(ExtractedConnection&)>& take) {
    // The capture is read: the placement bookkeeping of the chains (a map entry per segment)
    // is not needed by the extraction, and is rebuilt should a chain be placed into again.
    for (const std::unique_ptr<TcpConnection>& connection : connections) {
        if (connection != nullptr) ReleasePlacementIndex(*connection);
    }
    ListSource source(connections);
    ExtractInOrder(source, how, take);
    connections.clear();
}

void ExtractConnectionsInOrder(TcpConnectionArray& connections, const ConnectionExtraction& how,
                               const std::function<bool(ExtractedConnection&)>& take) {
    connections.FinishedReading();
    for (TcpConnection* connection : connections) {
        if (connection != nullptr) ReleasePlacementIndex(*connection);
    }
    ArraySource source(connections);
    ExtractInOrder(source, how, take);
    FreeConnections(&connections);  // those not taken
}
