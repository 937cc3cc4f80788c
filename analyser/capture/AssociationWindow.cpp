#include "analyser/capture/AssociationWindow.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/capture/RolesPrePass.h"

namespace {

// PDUs a direction's thread may have read ahead of the merge.
constexpr size_t kQueuedPdus = 256;

uint64_t FragmentKey(int32_t pdu, int32_t pdv) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(pdu)) << 32) | static_cast<uint32_t>(pdv);
}

void FreeChain(PduListNode*& head) { FreeRecordChain(head); }

}  // namespace

using namespace extraction;

AssociationWindow::AssociationWindow(std::unique_ptr<CCapturedAssociation>& association, DcmQuestionCallback question)
    : association_(association), question_(question) {}

AssociationWindow::~AssociationWindow() {
    {
        std::lock_guard lock(gateMutex_);
        if (gate_ == Gate::Closed) gate_ = Gate::Abandoned;  // Begin did not get so far
    }
    gateChanged_.notify_all();
    stop_.request_stop();
    for (Direction& d : directions_) {
        std::lock_guard lock(d.mutex);
        d.changed.notify_all();
    }
    Join();
    assembler_.reset();  // the messages still open
    while (live_ != nullptr) Free(live_);
    for (Direction& d : directions_) {
        for (PduListNode* node : d.queue) {
            PduListNode* one = node;
            FreeChain(one);
        }
        d.queue.clear();
        FreeChain(d.head);
    }
    FreeChain(held_);
    FreeChain(kept_);
}

void AssociationWindow::Launch(Direction& d, TcpSegment* chain, TcpSegment* other, const Ipv4Address& receiverIp,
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
                ExtractDirection(chain, other, receiverIp, receiverPort, none, d.collected, d.status, question_,
                                 stop_.get_token(), &hand);
            } catch (...) {
                d.failure = std::current_exception();
            }
        }
        std::lock_guard lock(d.mutex);
        d.done = true;
        d.changed.notify_all();
    });
}

void AssociationWindow::Hand(Direction& d, PduListNode* node) {
    std::unique_lock lock(d.mutex);
    d.changed.wait(lock, [&] { return d.queue.size() < kQueuedPdus || stop_.stop_requested(); });
    d.queue.push_back(node);
    if (d.queue.size() == 1) d.changed.notify_all();
}

bool AssociationWindow::Fill(Direction& d) {
    std::unique_lock lock(d.mutex);
    d.changed.wait(lock, [&] { return !d.queue.empty() || d.done; });
    if (d.queue.empty()) return false;
    const bool wasFull = d.queue.size() >= kQueuedPdus;
    for (PduListNode* node : d.queue) {
        *d.tail = node;
        d.tail = &node->next;
    }
    d.queue.clear();
    if (wasFull) d.changed.notify_all();
    return true;
}

PduListNode* AssociationWindow::Head(Direction& d) {
    if (d.head == nullptr && !Fill(d)) return nullptr;
    return d.head;
}

// Takes the direction's PDUs until one of a type in [lowType, highType] is taken, or its end.
void AssociationWindow::BufferUntil(Direction& d, uint8_t lowType, uint8_t highType) {
    PduListNode** at = &d.head;
    for (;;) {
        for (; *at != nullptr; at = &(*at)->next) {
            if ((*at)->pduType >= lowType && (*at)->pduType <= highType) return;
        }
        if (!Fill(d)) return;
    }
}

void AssociationWindow::Join() {
    for (Direction& d : directions_) {
        if (d.thread.joinable()) d.thread.join();
    }
}

AssociationWindow::Start AssociationWindow::Begin() {
    CCapturedAssociation& a = *association_;
    TcpConnection* c = a.connection;
    auto whole = [this] {
        completed_ = true;
        CCapturedAssociation* raw = association_.release();
        std::string errors;
        ExtractAssociationMessages(raw, errors, 0, question_);
        association_.reset(raw);
        return Start::Whole;
    };
    // A side that does not begin with an A-ASSOCIATE PDU: its roles are told by a pass ahead.
    std::optional<RolesPrePass::Outcome> told;
    RolesPrePass::Side requestorSide;
    RolesPrePass::Side acceptorSide;
    bool commandsReversed = false;
    if (c != nullptr && RolesPrePass::Needed(*c)) {
        RolesPrePass pre(*c, question_, a.dataSetKeeping);
        told = pre.Run();
        if (told == RolesPrePass::Outcome::Failed || told == RolesPrePass::Outcome::NoPdus) return whole();
        requestorSide = pre.RequestorSide();
        acceptorSide = pre.AcceptorSide();
        commandsReversed = pre.CommandsReversed();
        mostHeld_ = pre.MostPdusHeld();
    }
    if (c != nullptr) {
        Gate gate = Gate::Open;
        try {
            Launch(directions_[0], c->requestorChain, c->acceptorChain, c->acceptorIp, c->acceptorPort);
            Launch(directions_[1], c->acceptorChain, c->requestorChain, c->requestorIp, c->requestorPort);
        } catch (const std::system_error&) {
            gate = Gate::Abandoned;  // no thread to be had: the association is extracted whole
        }
        {
            std::lock_guard lock(gateMutex_);
            gate_ = gate;
        }
        gateChanged_.notify_all();
        if (gate == Gate::Abandoned) {
            Join();
            return whole();
        }
    } else {
        for (Direction& d : directions_) d.done = true;
    }
    if (told == RolesPrePass::Outcome::Commands) {
        // None of its A-ASSOCIATE PDUs was captured: the PDUs are merged as the connection took
        // the roles, which the commands turn round afterwards (as on the whole lists).
        startTexts_ = StartTexts(c, std::string());
        requestorEnd_ = EndOf(c->requestorChain);
        acceptorEnd_ = EndOf(c->acceptorChain);
        if (commandsReversed) SwapConnectionRoles(*c);
        startMissing_ = true;
        MakeAssembler();
        return Start::Window;
    }
    if (told == RolesPrePass::Outcome::Associate) {
        const bool reversed = RolesReversed(requestorSide.firstAssociate, acceptorSide.firstAssociate);
        if (reversed) {
            SwapConnectionRoles(*c);
            std::swap(requestor_, acceptor_);
            std::swap(requestorSide, acceptorSide);
        }
        startTexts_ = StartTexts(c, requestorSide.firstAssociate != 1 && acceptorSide.firstAnswer != 0
                                        ? MissingRequestText(acceptorSide.firstAnswer, acceptorSide.answerFrame)
                                        : std::string());
        requestorEnd_ = EndOf(c->requestorChain);
        acceptorEnd_ = EndOf(c->acceptorChain);
        MakeAssembler();
        return Start::Window;
    }
    // The roles are told by each side's first A-ASSOCIATE PDU.
    for (Direction& d : directions_) BufferUntil(d, 1, 3);
    if (FirstAssociatePdu(directions_[0].head) == 0 && FirstAssociatePdu(directions_[1].head) == 0) {
        // None was captured (both sides were read to their ends): the roles are taken from the
        // association's messages, all of them, so its lists are made whole.
        Join();
        completed_ = true;
        for (Direction& d : directions_) {
            if (d.failure == nullptr) continue;
            // Memory ran out: the association is dropped, as the extraction drops it.
            association_.reset();
            return Start::Whole;
        }
        std::string scratch;
        AddDirectionBlock(a, scratch, true, directions_[0].collected, directions_[0].status);
        AddDirectionBlock(a, scratch, true, directions_[1].collected, directions_[0].status | directions_[1].status);
        PduListNode* requestorList = std::exchange(directions_[0].head, nullptr);
        PduListNode* acceptorList = std::exchange(directions_[1].head, nullptr);
        directions_[0].tail = &directions_[0].head;
        directions_[1].tail = &directions_[1].head;
        CCapturedAssociation* raw = association_.release();
        AssembleAssociation(raw, scratch, true, requestorList, acceptorList, question_, {}, 0);
        association_.reset(raw);
        return Start::Whole;
    }
    if (c != nullptr && RolesReversed(requestor_->head, acceptor_->head)) {
        SwapConnectionRoles(*c);
        std::swap(requestor_, acceptor_);
    }
    // The remark on a request not captured names the answer's pack number.
    if (FirstAssociatePdu(requestor_->head) != 1) BufferUntil(*acceptor_, 2, 3);
    startTexts_ = StartTexts(c, requestor_->head, acceptor_->head);
    requestorEnd_ = EndOf(c != nullptr ? c->requestorChain : nullptr);
    acceptorEnd_ = EndOf(c != nullptr ? c->acceptorChain : nullptr);
    MakeAssembler();
    return Start::Window;
}

void AssociationWindow::MakeAssembler() {
    assembler_ = std::make_unique<DimseAssembler>([this](DimseMessage* m) { Register(m); }, &assemblyText_, question_,
                                                  association_->dataSetKeeping);
}

bool AssociationWindow::MergeOne() {
    PduListNode* r = Head(*requestor_);
    PduListNode* q = Head(*acceptor_);
    if (r == nullptr && q == nullptr) return false;
    const bool acceptorsFirst = r == nullptr || (q != nullptr && AcceptorsFirst(*r, *q, requestorEnd_, acceptorEnd_));
    Direction& from = acceptorsFirst ? *acceptor_ : *requestor_;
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
    if (toFeed_ == nullptr && !assemblyDone_) toFeed_ = node;
    if (merged_ == 0) firstFrame_ = node->firstFrame;
    ++merged_;
    mostHeld_ = std::max<uint64_t>(mostHeld_, static_cast<uint64_t>(merged_ - walked_));
    return true;
}

// The assembly looks for the continuation of a P-DATA-TF's last fragment in the PDUs after it,
// up to the next one its receiver receives that is not a P-DATA-TF without PDVs: they are merged
// first.
void AssociationWindow::EnsureLookAhead(PduListNode& node) {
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

void AssociationWindow::FeedOne() {
    if (toFeed_ == nullptr && !MergeOne()) {
        assembler_->Finish();
        assemblyDone_ = true;
        return;
    }
    PduListNode& node = *toFeed_;
    EnsureLookAhead(node);
    if (!assembler_->Feed(node, fed_)) {
        assemblyRc_ = 1;  // the assembler finished: the PDUs after this one are walked as they are
        assemblyDone_ = true;
    }
    ++fed_;
    toFeed_ = node.next;
}

// Whether the walk may go into held_: it was fed, and no message still open began at or before it.
bool AssociationWindow::EnsureReady() {
    for (;;) {
        if (held_ != nullptr && (assemblyDone_ || (walked_ < fed_ && assembler_->FirstOpenPdu() > walked_)))
            return true;
        if (!assemblyDone_) {
            FeedOne();
        } else if (!MergeOne()) {
            return false;
        }
    }
}

void AssociationWindow::Register(DimseMessage* message) {
    auto* held = new Held;
    held->message = message;
    held->next = live_;
    if (live_ != nullptr) live_->prev = held;
    live_ = held;
    const std::vector<int32_t>& positions = message->fragmentPositions;
    for (size_t i = 0; i + 1 < positions.size(); i += 2) {
        if (owners_.emplace(FragmentKey(positions[i], positions[i + 1]), held).second) ++held->left;
    }
    if (held->left == 0) Free(held);  // no fragment of its own: never walked to
}

void AssociationWindow::Free(Held* held) {
    if (held->prev != nullptr) held->prev->next = held->next;
    if (held->next != nullptr) held->next->prev = held->prev;
    if (live_ == held) live_ = held->next;
    delete held->message;
    delete held;
}

// The walk leaves held_: it is freed, or kept when an A-ASSOCIATE-RQ or -AC.
void AssociationWindow::Leave() {
    PduListNode* node = held_;
    held_ = node->next;
    if (held_ == nullptr) last_ = nullptr;
    node->next = nullptr;
    if (node->pduType == 1 || node->pduType == 2) {
        node->next = kept_;
        kept_ = node;
    } else {
        FreeChain(node);
    }
    ++walked_;
    inNode_ = false;
    leave_ = false;
}

void AssociationWindow::Complete() {
    if (completed_) return;
    completed_ = true;
    Join();
    CCapturedAssociation& a = *association_;
    std::string scratch;
    AddDirectionBlock(a, scratch, true, directions_[0].collected, directions_[0].status);
    AddDirectionBlock(a, scratch, true, directions_[1].collected, directions_[0].status | directions_[1].status);
    for (const std::string& text : startTexts_) AddBlock(a, scratch, true, text);
    AddAssemblyBlock(a, scratch, true, assemblyText_, assemblyRc_);
    if (startMissing_) AddBlock(a, scratch, true, MissingStartText(firstFrame_));
    // What was written stays: a side whose reading failed (memory) ended there, and says so.
    for (const Direction& d : directions_) {
        if (d.failure != nullptr) AddBlock(a, scratch, true, "No enough memory to extract PDU.\r\n");
    }
}

bool AssociationWindow::Next(const PduListNode*& pdu, const DimseMessage*& message) {
    pdu = nullptr;
    message = nullptr;
    if (given_ != nullptr) {
        if (given_->left == 0) Free(given_);
        given_ = nullptr;
    }
    if (leave_) Leave();
    if (assembler_ == nullptr) return false;
    for (;;) {
        if (!inNode_) {
            if (!EnsureReady()) {
                Complete();
                return false;
            }
            inNode_ = true;
            if (watch_) watch_(*held_);
            const PDataPduRecord* record = held_->AsPData();
            if (record == nullptr) {
                leave_ = true;
                pdu = held_;
                return true;
            }
            pdv_ = record->pdvs;
            pdvIndex_ = 0;
            pduGiven_ = false;
        }
        // A P-DATA-TF is given once (at its first PDV of no message) and each message at its
        // first fragment.
        while (pdv_ != nullptr) {
            const uint64_t key = FragmentKey(walked_, pdvIndex_);
            pdv_ = pdv_->next;
            ++pdvIndex_;
            const auto it = owners_.find(key);
            if (it == owners_.end()) {
                if (!pduGiven_) {
                    pduGiven_ = true;
                    pdu = held_;
                    return true;
                }
                continue;
            }
            Held* held = it->second;
            owners_.erase(it);
            --held->left;
            if (!held->given) {
                held->given = true;
                given_ = held;
                message = held->message;
                return true;
            }
            if (held->left == 0) Free(held);
        }
        Leave();
    }
}
