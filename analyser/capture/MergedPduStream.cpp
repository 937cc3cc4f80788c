/*
 * Two threads each read one direction of a TCP connection, and their PDUs are joined into one
 * singly linked list. A PDU goes from the extraction through Hand into its direction's bounded
 * queue, through Fill into that direction's pending list, and through MergeOne onto the merged
 * list, where the caller takes it off and returns it with Release. The queues and done flags are
 * shared under each direction's mutex, while the pending and merged lists are touched without a
 * lock and so belong to the one consuming thread. Start or Resume must have succeeded before
 * anything is taken, because Fill blocks until a PDU or the direction's end arrives.
 */
#include "analyser/capture/MergedPduStream.h"

#include <optional>
#include <system_error>

#include "analyser/capture/FlatPduRecords.h"

namespace {

// PDUs a direction's thread may have read ahead of the merge.
constexpr size_t kQueuedPdus = 256;

}  // namespace

using namespace extraction;

MergedPduStream::MergedPduStream(DcmQuestionCallback question, Taken taken, Merged merged)
    : question_(question), taken_(std::move(taken)), mergedHook_(std::move(merged)) {}

// Stop comes first, so that no thread still queues PDUs or reads the kept ones while they are
// freed. Queued PDUs are not linked to each other yet and are freed one by one; last_ only points
// into the list that front_ owns.
MergedPduStream::~MergedPduStream() {
    Stop();
    for (Direction& d : directions_) {
        for (PduListNode* node : d.queue) {
            PduListNode* one = node;
            FreeRecordChain(one);
        }
        d.queue.clear();
        FreeRecordChain(d.head);
        d.tail = &d.head;
    }
    last_ = nullptr;
    FreeRecordChain(front_);
    FreeRecordChain(kept_);
}

void MergedPduStream::Launch(int index, TcpSegment* chain, TcpSegment* other, const Ipv4Address& receiverIp,
                             uint16_t receiverPort, const DirectionResume* resume) {
    Direction& d = directions_[index];
    d.launched = true;
    d.receiverIp = receiverIp;
    d.receiverPort = receiverPort;
    std::optional<DirectionResume> from;
    // The resume point is copied and captured by value, as the thread may read it after the
    // caller's object is gone.
    if (resume != nullptr) from = *resume;
    d.thread = std::thread([this, &d, chain, other, receiverIp, receiverPort, from] {
        Gate gate = Gate::Closed;
        {
            // Nothing is read before both sides' threads run (the extraction marks the segments).
            std::unique_lock lock(gateMutex_);
            gateChanged_.wait(lock, [this] { return gate_ != Gate::Closed; });
            gate = gate_;
        }
        // An abandoned gate skips the reading but still reaches done below, so the thread ends
        // normally.
        if (gate == Gate::Open) {
            try {
                const PduHandOver hand = [this, &d](PduListNode* node) { Hand(d, node); };
                PduListNode* none = nullptr;
                ExtractDirection(chain, other, receiverIp, receiverPort, none, d.collected, d.status, question_,
                                 d.stop.get_token(), &hand, from ? &*from : nullptr, &d.inForce);
            } catch (...) {
                // An exception leaving a thread function would terminate the program, so it is
                // stored for Failed to report.
                d.failure = std::current_exception();
            }
        }
        std::lock_guard lock(d.mutex);
        d.done = true;
        d.changed.notify_all();
    });
}

bool MergedPduStream::Start(TcpConnection* c) { return StartFrom(c, nullptr, nullptr); }

bool MergedPduStream::Resume(TcpConnection* c, const DirectionResume& requestor, const DirectionResume& acceptor,
                             int32_t place) {
    // The first PDU merged after this gets exactly this number: with place 40 the hook is told 40
    // and MergedCount then gives 41.
    merged_ = place;
    return StartFrom(c, &requestor, &acceptor);
}

bool MergedPduStream::StartFrom(TcpConnection* c, const DirectionResume* requestor, const DirectionResume* acceptor) {
    if (c == nullptr) {
        // With no thread to set done, it is set here, so that Fill reports the end instead of
        // waiting forever.
        for (Direction& d : directions_) d.done = true;
        return true;
    }
    Gate gate = Gate::Open;
    try {
        Launch(0, c->requestorChain, c->acceptorChain, c->acceptorIp, c->acceptorPort, requestor);
        Launch(1, c->acceptorChain, c->requestorChain, c->requestorIp, c->requestorPort, acceptor);
    } catch (const std::system_error&) {
        // The first thread may already be waiting at the gate when the second cannot be made;
        // Abandoned lets it end without reading, and Join can return.
        gate = Gate::Abandoned;
    }
    {
        std::lock_guard lock(gateMutex_);
        gate_ = gate;
    }
    gateChanged_.notify_all();
    if (gate == Gate::Abandoned) {
        Join();
        return false;
    }
    return true;
}

// Runs on the direction's thread and blocks while 256 PDUs are queued. A stop request lifts that
// limit, as a thread blocked here could not be joined; the PDU is queued even then, so that the
// destructor finds and frees it. The consumer waits only on an empty queue, hence the wake-up only
// when the size becomes 1.
void MergedPduStream::Hand(Direction& d, PduListNode* node) {
    std::unique_lock lock(d.mutex);
    d.changed.wait(lock, [&] { return d.queue.size() < kQueuedPdus || d.stop.stop_requested(); });
    d.queue.push_back(node);
    d.queueContexts.push_back(d.inForce);
    if (d.queue.size() == 1) d.changed.notify_all();
}

// Moves the whole queue to the end of the pending list. It fails only when the queue is empty and
// the direction is done, so PDUs queued before the end are still delivered.
bool MergedPduStream::Fill(Direction& d) {
    std::unique_lock lock(d.mutex);
    d.changed.wait(lock, [&] { return !d.queue.empty() || d.done; });
    if (d.queue.empty()) return false;
    // Read before the queue is cleared: the producer sleeps only on a full queue and needs waking
    // only then.
    const bool wasFull = d.queue.size() >= kQueuedPdus;
    const int index = static_cast<int>(&d - directions_);
    for (PduListNode* node : d.queue) {
        if (taken_) taken_(index, *node);
        *d.tail = node;
        // The tail is the address of the link to fill next. The last PDU's own next is not written
        // here, so PDUs must arrive with it null.
        d.tail = &node->next;
    }
    d.queue.clear();
    for (const PduReadContext& context : d.queueContexts) d.pendingContexts.push_back(context);
    d.queueContexts.clear();
    if (wasFull) d.changed.notify_all();
    return true;
}

PduListNode* MergedPduStream::Head(Direction& d) {
    if (d.head == nullptr && !Fill(d)) return nullptr;
    return d.head;
}

void MergedPduStream::BufferUntil(int direction, uint8_t lowType, uint8_t highType) {
    Direction& d = directions_[direction];
    // Holding the address of the link rather than the node lets the scan go on after Fill, which
    // writes the new PDUs into that same empty link.
    PduListNode** at = &d.head;
    for (;;) {
        for (; *at != nullptr; at = &(*at)->next) {
            if ((*at)->pduType >= lowType && (*at)->pduType <= highType) return;
        }
        if (!Fill(d)) return;
    }
}

MergedPduStream::NextFragment MergedPduStream::NextFragmentTo(const Ipv4Address& receiverIp, uint16_t receiverPort,
                                                              const PduListNode* notFed) {
    Direction* d = nullptr;
    for (Direction& x : directions_) {
        if (!x.launched || x.receiverIp != receiverIp || x.receiverPort != receiverPort) continue;
        if (d != nullptr) return {};  // both go there: the sides cannot be told apart
        d = &x;
    }
    if (d == nullptr) return {};
    // Merged already, so not in its queue any more.
    int merged = 0;
    // Merged PDUs precede the pending ones in their direction, so they are searched first. Each
    // search has its own count: 63 merged PDUs without a fragment still leave 64 pending ones to
    // look at.
    for (const PduListNode* node = notFed; node != nullptr; node = node->next) {
        if (node->receiverIp != receiverIp || node->receiverPort != receiverPort) continue;
        if (node->pduType < 1 || node->pduType > 7) return {true, nullptr};
        const PDataPduRecord* data = node->AsPData();
        if (data != nullptr && data->pdvs != nullptr) return {true, data->pdvs};
        if (++merged == kLookAhead) return {};
    }
    PduListNode** at = &d->head;
    for (int looked = 0; looked < kLookAhead;) {
        if (*at == nullptr) {
            if (!Fill(*d)) return {true, nullptr};
            continue;
        }
        const PduListNode& node = **at;
        if (node.pduType < 1 || node.pduType > 7) return {true, nullptr};
        const PDataPduRecord* data = node.AsPData();
        if (data != nullptr && data->pdvs != nullptr) return {true, data->pdvs};
        at = &(*at)->next;
        ++looked;
    }
    return {};
}

PduListNode* MergedPduStream::TakePending(int direction) {
    Direction& d = directions_[direction];
    // Without this reset the next Fill would append to the chain the caller now owns. The contexts
    // go too, as they pair with the pending PDUs by position.
    d.tail = &d.head;
    d.pendingContexts.clear();
    return std::exchange(d.head, nullptr);
}

void MergedPduStream::StopDirection(int direction) {
    Direction& d = directions_[direction];
    d.stop.request_stop();
    // The lock is taken after the request, so a thread in Hand that has just tested its condition
    // is already waiting when the notification comes.
    std::lock_guard lock(d.mutex);
    d.changed.notify_all();
}

void MergedPduStream::Join() {
    for (Direction& d : directions_) {
        if (d.thread.joinable()) d.thread.join();
    }
}

// A thread still waiting at a closed gate would never end, so the gate is abandoned before
// joining. Repeated calls do no harm, as joined threads are no longer joinable.
void MergedPduStream::Stop() {
    {
        std::lock_guard lock(gateMutex_);
        if (gate_ == Gate::Closed) gate_ = Gate::Abandoned;  // Start did not get so far
    }
    gateChanged_.notify_all();
    for (int i = 0; i < 2; ++i) StopDirection(i);
    Join();
}

bool MergedPduStream::MergeOne() {
    // Both heads are fetched before choosing, waiting if need be, so the order does not depend on
    // which thread is faster. Once one direction has ended, the other's PDU is taken.
    PduListNode* r = Head(*requestor_);
    PduListNode* q = Head(*acceptor_);
    if (r == nullptr && q == nullptr) return false;
    const bool acceptorsFirst = r == nullptr || (q != nullptr && AcceptorsFirst(*r, *q, requestorEnd_, acceptorEnd_));
    Direction& from = acceptorsFirst ? *acceptor_ : *requestor_;
    Direction& other = acceptorsFirst ? *requestor_ : *acceptor_;
    PduListNode* node = from.head;
    from.head = node->next;
    // An emptied pending list needs its tail back at head, or Fill would write into a PDU already
    // merged.
    if (from.head == nullptr) from.tail = &from.head;
    mergedContext_ = PduReadContext{};
    if (!from.pendingContexts.empty()) {
        mergedContext_ = from.pendingContexts.front();
        from.pendingContexts.pop_front();
    }
    otherHead_ = other.head;
    otherContext_ = other.head != nullptr && !other.pendingContexts.empty() ? other.pendingContexts.front()
                                                                             : PduReadContext{};
    // Cuts the PDU from its pending list; otherwise the merged list would run on into PDUs not
    // merged yet.
    node->next = nullptr;
    if (last_ == nullptr) {
        front_ = node;
    } else {
        last_->next = node;
    }
    last_ = node;
    const int32_t place = merged_++;
    if (mergedHook_) mergedHook_(*node, place);
    return true;
}

void MergedPduStream::MergeAheadFor(PduListNode& node) {
    const PDataPduRecord* record = node.AsPData();
    if (record == nullptr || record->pdvs == nullptr) return;
    const PdvRecord* lastPdv = record->pdvs;
    while (lastPdv->next != nullptr) lastPdv = lastPdv->next;
    if (lastPdv->IsLast()) return;
    for (PduListNode* at = &node;;) {
        // MergeOne appends behind last_, which is where this walk stands, so at->next is set
        // afterwards. This holds only while node is still on the merged list.
        if (at->next == nullptr && !MergeOne()) return;
        at = at->next;
        if (at->receiverIp != node.receiverIp || at->receiverPort != node.receiverPort) continue;
        const PDataPduRecord* data = at->AsPData();
        if (data == nullptr || data->pdvs != nullptr) return;
    }
}

bool MergedPduStream::ContinuationFollows(PduListNode& node, const PdvRecord& last) {
    for (const PduListNode* at = node.next; at != nullptr; at = at->next) {
        if (at->receiverIp != node.receiverIp || at->receiverPort != node.receiverPort) continue;
        // A negative answer means this PDU does not decide and the search goes on; 1 means the set
        // continues, and 0 or another value that it does not.
        if (const int tells = ContinuationIn(*at, last); tells >= 0) return tells == 1;
    }
    Direction* d = nullptr;
    for (Direction& x : directions_) {
        if (!x.launched || x.receiverIp != node.receiverIp || x.receiverPort != node.receiverPort) continue;
        if (d != nullptr) {
            // Both directions go there: the whole list's order of their PDUs is the merge's.
            MergeAheadFor(node);
            return FindContinuation(node.next, node.receiverIp, node.receiverPort, &last) == 0;
        }
        d = &x;
    }
    if (d == nullptr) return false;
    for (PduListNode** at = &d->head;; at = &(*at)->next) {
        if (*at == nullptr && !Fill(*d)) return false;  // its end: nothing continues the set
        if (const int tells = ContinuationIn(**at, last); tells >= 0) return tells == 1;
    }
}

PduListNode* MergedPduStream::PopFront() {
    PduListNode* node = front_;
    if (node == nullptr) return nullptr;
    front_ = node->next;
    // A stale last_ would make MergeOne append behind a PDU the caller owns; Unlink moves it back
    // to previous for the same reason.
    if (front_ == nullptr) last_ = nullptr;
    node->next = nullptr;
    return node;
}

PduListNode* MergedPduStream::Unlink(PduListNode* previous) {
    if (previous == nullptr) return PopFront();
    PduListNode* node = previous->next;
    if (node == nullptr) return nullptr;
    previous->next = node->next;
    if (last_ == node) last_ = previous;
    node->next = nullptr;
    return node;
}

void MergedPduStream::Release(PduListNode* chain) {
    while (chain != nullptr) {
        PduListNode* node = chain;
        chain = node->next;
        // Unlinked first, so that freeing or keeping this PDU does not touch the rest of the
        // chain.
        node->next = nullptr;
        if (node->pduType == 1 || node->pduType == 2) {
            node->next = kept_;
            kept_ = node;
        } else {
            FreeRecordChain(node);
        }
    }
}
