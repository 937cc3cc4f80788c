#include "analyser/capture/RolesPrePass.h"

#include <algorithm>
#include <new>
#include <string>
#include <system_error>

#include "analyser/capture/FlatPduRecords.h"

namespace {

// PDUs a direction's thread may have read ahead of the merge.
constexpr size_t kQueuedPdus = 256;

bool BeginsWithAssociate(const TcpSegment* chain) {
    for (const TcpSegment* s = chain; s != nullptr; s = s->next) {
        if (s->capturedLength <= 0 || s->payload == nullptr) continue;
        return s->payload[0] >= 1 && s->payload[0] <= 3;
    }
    return true;  // no bytes: nothing to look for
}

}  // namespace

using namespace extraction;

bool RolesPrePass::Needed(const TcpConnection& c) {
    return !BeginsWithAssociate(c.requestorChain) || !BeginsWithAssociate(c.acceptorChain);
}

RolesPrePass::RolesPrePass(TcpConnection& connection, DcmQuestionCallback question, DataSetKeeping keeping)
    : connection_(connection),
      question_(question),
      keeping_(keeping),
      roles_(connection.acceptorIp, connection.acceptorPort) {}

RolesPrePass::~RolesPrePass() { StopAll(); }

void RolesPrePass::Launch(Direction& d, TcpSegment* chain, TcpSegment* other, const Ipv4Address& receiverIp,
                          uint16_t receiverPort) {
    d.thread = std::thread([this, &d, chain, other, receiverIp, receiverPort] {
        Gate gate = Gate::Closed;
        {
            // Nothing is read before both sides' threads run (the extraction marks the segments).
            std::unique_lock lock(gateMutex_);
            gateChanged_.wait(lock, [this] { return gate_ != Gate::Closed; });
            gate = gate_;
        }
        if (gate == Gate::Open) {
            try {
                const PduHandOver hand = [this, &d](PduListNode* node) { Hand(d, node); };
                PduListNode* none = nullptr;
                std::string collected;  // the remarks are the window's to make
                int status = 0;
                ExtractDirection(chain, other, receiverIp, receiverPort, none, collected, status, question_,
                                 d.stop.get_token(), &hand);
            } catch (...) {
                d.failure = std::current_exception();
            }
        }
        std::lock_guard lock(d.mutex);
        d.done = true;
        d.changed.notify_all();
    });
}

void RolesPrePass::Hand(Direction& d, PduListNode* node) {
    std::unique_lock lock(d.mutex);
    d.changed.wait(lock, [&] { return d.queue.size() < kQueuedPdus || d.stop.stop_requested(); });
    d.queue.push_back(node);
    if (d.queue.size() == 1) d.changed.notify_all();
}

void RolesPrePass::Note(Direction& d, const PduListNode& node) {
    Side& side = d.side;
    side.anyPdu = true;
    if (node.pduType >= 1 && node.pduType <= 3 && side.firstAssociate == 0) side.firstAssociate = node.pduType;
    if ((node.pduType == 2 || node.pduType == 3) && side.firstAnswer == 0) {
        side.firstAnswer = node.pduType;
        side.answerFrame = node.firstFrame;
    }
}

bool RolesPrePass::Fill(Direction& d) {
    std::unique_lock lock(d.mutex);
    d.changed.wait(lock, [&] { return !d.queue.empty() || d.done; });
    if (d.queue.empty()) return false;
    const bool wasFull = d.queue.size() >= kQueuedPdus;
    for (PduListNode* node : d.queue) {
        Note(d, *node);
        *d.tail = node;
        d.tail = &node->next;
    }
    d.queue.clear();
    if (wasFull) d.changed.notify_all();
    return true;
}

PduListNode* RolesPrePass::Head(Direction& d) {
    if (d.head == nullptr && !Fill(d)) return nullptr;
    return d.head;
}

bool RolesPrePass::AnyAssociate() const {
    return directions_[0].side.firstAssociate != 0 || directions_[1].side.firstAssociate != 0;
}

// The next PDU of the merged list, as the window and the whole lists merge them.
bool RolesPrePass::MergeOne() {
    Direction& requestor = directions_[0];
    Direction& acceptor = directions_[1];
    PduListNode* r = Head(requestor);
    PduListNode* q = Head(acceptor);
    if (r == nullptr && q == nullptr) return false;
    const bool acceptorsFirst = r == nullptr || (q != nullptr && AcceptorsFirst(*r, *q, requestorEnd_, acceptorEnd_));
    Direction& from = acceptorsFirst ? acceptor : requestor;
    PduListNode* node = from.head;
    from.head = node->next;
    if (from.head == nullptr) from.tail = &from.head;
    node->next = nullptr;
    if (last_ == nullptr) {
        held_ = node;
    } else {
        last_->next = node;
    }
    last_ = node;
    if (toFeed_ == nullptr) toFeed_ = node;
    roles_.Pdu(*node, merged_);
    ++merged_;
    mostHeld_ = std::max<uint64_t>(mostHeld_, static_cast<uint64_t>(merged_ - freed_));
    return true;
}

// The assembly looks for the continuation of a P-DATA-TF's last fragment in the PDUs after it
// (AssociationWindow::EnsureLookAhead): they are merged first.
void RolesPrePass::EnsureLookAhead(PduListNode& node) {
    const PDataPduRecord* record = node.AsPData();
    if (record == nullptr || record->pdvs == nullptr) return;
    const PdvRecord* lastPdv = record->pdvs;
    while (lastPdv->next != nullptr) lastPdv = lastPdv->next;
    if (lastPdv->IsLast()) return;
    for (PduListNode* at = &node;;) {
        if (at->next == nullptr && !MergeOne()) return;
        at = at->next;
        if (at->receiverIp != node.receiverIp || at->receiverPort != node.receiverPort) continue;
        const PDataPduRecord* data = at->AsPData();
        if (data == nullptr || data->pdvs != nullptr) return;
    }
}

// Frees the merged PDUs before place `before` (none is fed past it).
void RolesPrePass::FreeBehind(int32_t before) {
    while (held_ != nullptr && freed_ < before && held_ != toFeed_) {
        PduListNode* node = held_;
        held_ = node->next;
        if (held_ == nullptr) last_ = nullptr;
        node->next = nullptr;
        FreeRecordChain(node);
        ++freed_;
    }
}

// Merges and assembles until an A-ASSOCIATE PDU is met, a firm command settles the roles, or the
// end. A message is given to the decision as it is handed on, while its PDUs are held.
void RolesPrePass::Assemble() {
    assembler_ = std::make_unique<DimseAssembler>(
        [this](DimseMessage* m) {
            const std::unique_ptr<DimseMessage> message(m);
            roles_.Message(*message);
        },
        &assemblyText_, question_, keeping_);
    bool feeding = true;
    for (;;) {
        if (AnyAssociate()) break;
        if (feeding) {
            if (roles_.Settled(std::min(assembler_->FirstOpenPdu(), fed_))) break;
            if (toFeed_ == nullptr && !MergeOne()) {
                assembler_->Finish();
                break;
            }
            PduListNode& node = *toFeed_;
            EnsureLookAhead(node);
            // False for a PDU type outside 1 to 7: the assembly has ended, as on the whole lists.
            feeding = assembler_->Feed(node, fed_);
            ++fed_;
            toFeed_ = node.next;
            FreeBehind(std::min(assembler_->FirstOpenPdu(), fed_));
        } else {
            // The release PDUs still count.
            if (!MergeOne()) break;
            toFeed_ = nullptr;
            FreeBehind(merged_);
        }
    }
    assembler_.reset();
    toFeed_ = nullptr;
    FreeBehind(merged_);
}

// Reads the rest of a direction for the types of its PDUs, until its Side cannot change.
void RolesPrePass::Drain(Direction& d) {
    FreeRecordChain(d.head);
    d.tail = &d.head;
    if (d.Settled() || !Fill(d)) {
        d.stop.request_stop();
        std::lock_guard lock(d.mutex);
        d.changed.notify_all();
    }
}

void RolesPrePass::StopAll() {
    {
        std::lock_guard lock(gateMutex_);
        if (gate_ == Gate::Closed) gate_ = Gate::Abandoned;
    }
    gateChanged_.notify_all();
    for (Direction& d : directions_) {
        d.stop.request_stop();
        std::lock_guard lock(d.mutex);
        d.changed.notify_all();
    }
    for (Direction& d : directions_) {
        if (d.thread.joinable()) d.thread.join();
    }
    assembler_.reset();
    for (Direction& d : directions_) {
        for (PduListNode* node : d.queue) {
            PduListNode* one = node;
            FreeRecordChain(one);
        }
        d.queue.clear();
        FreeRecordChain(d.head);
        d.tail = &d.head;
    }
    toFeed_ = nullptr;
    last_ = nullptr;
    FreeRecordChain(held_);
}

RolesPrePass::Outcome RolesPrePass::Run() {
    TcpConnection& c = connection_;
    for (TcpSegment* chain : {c.requestorChain, c.acceptorChain}) {
        for (TcpSegment* s = chain; s != nullptr; s = s->next) {
            if (s->consumed != 0) marks_.emplace_back(s, s->consumed);
        }
    }
    requestorEnd_ = EndOf(c.requestorChain);
    acceptorEnd_ = EndOf(c.acceptorChain);
    Gate gate = Gate::Open;
    try {
        Launch(directions_[0], c.requestorChain, c.acceptorChain, c.acceptorIp, c.acceptorPort);
        Launch(directions_[1], c.acceptorChain, c.requestorChain, c.requestorIp, c.requestorPort);
    } catch (const std::system_error&) {
        gate = Gate::Abandoned;
    }
    {
        std::lock_guard lock(gateMutex_);
        gate_ = gate;
    }
    gateChanged_.notify_all();
    bool failed = gate == Gate::Abandoned;
    if (!failed) {
        try {
            Assemble();
            // Both sides are read on; neither's thread waits long for the other's drain.
            bool more = true;
            while (more) {
                more = false;
                for (Direction& d : directions_) {
                    if (d.stop.stop_requested()) continue;
                    Drain(d);
                    more = true;
                }
            }
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    }
    StopAll();
    // The segments as the extraction is to find them.
    for (TcpSegment* chain : {c.requestorChain, c.acceptorChain}) {
        for (TcpSegment* s = chain; s != nullptr; s = s->next) s->consumed = 0;
    }
    for (const auto& [segment, consumed] : marks_) segment->consumed = consumed;
    for (const Direction& d : directions_) {
        if (d.failure != nullptr) failed = true;
    }
    if (failed) return Outcome::Failed;
    if (!directions_[0].side.anyPdu && !directions_[1].side.anyPdu) return Outcome::NoPdus;
    if (AnyAssociate()) return Outcome::Associate;
    reversed_ = roles_.Reversed();
    return Outcome::Commands;
}
