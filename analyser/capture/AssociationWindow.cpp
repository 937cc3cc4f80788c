#include "analyser/capture/AssociationWindow.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/capture/RolesPrePass.h"

namespace {

uint64_t FragmentKey(int32_t pdu, int32_t pdv) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(pdu)) << 32) | static_cast<uint32_t>(pdv);
}

void FreeChain(PduListNode*& head) { FreeRecordChain(head); }


}  // namespace

using namespace extraction;

AssociationWindow::AssociationWindow(std::unique_ptr<CCapturedAssociation>& association, DcmQuestionCallback question)
    : association_(association),
      question_(question),
      stream_(question, nullptr, [this](PduListNode& node, int32_t place) { Merged(node, place); }) {}

AssociationWindow::~AssociationWindow() {
    stream_.Stop();
    assembler_.reset();  // the messages still open
    holding_ = false;
    while (live_ != nullptr) Free(live_);
    for (DimseMessage* message : givenMessages_) delete message;
    FreeRecordChain(givenCarried_);
    FreeChain(passed_);
    FreeChain(kept_);
    // The stream frees the PDUs it still holds when it goes.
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
    // No thread to be had: the association is extracted whole.
    if (!stream_.Start(c)) return whole();
    if (told == RolesPrePass::Outcome::Commands) {
        // None of its A-ASSOCIATE PDUs was captured: the PDUs are merged as the connection took
        // the roles, which the commands turn round afterwards (as on the whole lists).
        startTexts_ = StartTexts(c, std::string());
        stream_.MergeBy(EndOf(c->requestorChain), EndOf(c->acceptorChain));
        if (commandsReversed) SwapConnectionRoles(*c);
        startMissing_ = true;
        MakeAssembler();
        return Start::Window;
    }
    if (told == RolesPrePass::Outcome::Associate) {
        const bool reversed = RolesReversed(requestorSide.firstAssociate, acceptorSide.firstAssociate);
        if (reversed) {
            SwapConnectionRoles(*c);
            stream_.SwapRoles();
            std::swap(requestorSide, acceptorSide);
        }
        startTexts_ = StartTexts(c, requestorSide.firstAssociate != 1 && acceptorSide.firstAnswer != 0
                                        ? MissingRequestText(acceptorSide.firstAnswer, acceptorSide.answerFrame)
                                        : std::string());
        stream_.MergeBy(EndOf(c->requestorChain), EndOf(c->acceptorChain));
        MakeAssembler();
        resumable_ = true;
        return Start::Window;
    }
    // The roles are told by each side's first A-ASSOCIATE PDU.
    for (int direction = 0; direction < 2; ++direction) stream_.BufferUntil(direction, 1, 3);
    if (FirstAssociatePdu(stream_.Pending(0)) == 0 && FirstAssociatePdu(stream_.Pending(1)) == 0) {
        // None was captured (both sides were read to their ends): the roles are taken from the
        // association's messages, all of them, so its lists are made whole.
        stream_.Join();
        completed_ = true;
        if (stream_.Failed(0) || stream_.Failed(1)) {
            // Memory ran out: the association is dropped, as the extraction drops it.
            association_.reset();
            return Start::Whole;
        }
        std::string scratch;
        AddDirectionBlock(a, scratch, true, stream_.Remarks(0), stream_.Status(0));
        AddDirectionBlock(a, scratch, true, stream_.Remarks(1), stream_.Status(0) | stream_.Status(1));
        PduListNode* requestorList = stream_.TakePending(0);
        PduListNode* acceptorList = stream_.TakePending(1);
        CCapturedAssociation* raw = association_.release();
        AssembleAssociation(raw, scratch, true, requestorList, acceptorList, question_, {}, 0);
        association_.reset(raw);
        return Start::Whole;
    }
    int requestor = 0;
    int acceptor = 1;
    if (c != nullptr && RolesReversed(stream_.Pending(requestor), stream_.Pending(acceptor))) {
        SwapConnectionRoles(*c);
        stream_.SwapRoles();
        std::swap(requestor, acceptor);
    }
    // The remark on a request not captured names the answer's pack number.
    if (FirstAssociatePdu(stream_.Pending(requestor)) != 1) stream_.BufferUntil(acceptor, 2, 3);
    startTexts_ = StartTexts(c, stream_.Pending(requestor), stream_.Pending(acceptor));
    stream_.MergeBy(EndOf(c != nullptr ? c->requestorChain : nullptr),
                    EndOf(c != nullptr ? c->acceptorChain : nullptr));
    MakeAssembler();
    resumable_ = c != nullptr;
    return Start::Window;
}

bool AssociationWindow::Resume(const ResumeAt& at) {
    TcpConnection* c = association_->connection;
    if (c == nullptr || !stream_.Resume(c, at.requestor, at.acceptor, at.place)) return false;
    stream_.MergeBy(at.requestorEnd, at.acceptorEnd);
    MakeAssembler();
    assembler_->Restore(at.carried);
    walked_ = fed_ = at.place;
    resumable_ = true;
    return true;
}

namespace {

// The segment a PDU opens the payload of, where a run read from it takes the bytes the walk took
// (none of them taken before, no SYN), or null.
TcpSegment* OpenedSegment(const PduListNode& node) {
    TcpSegment* s = node.bytes.firstSegment;
    if (s == nullptr || node.bytes.startOffset != 0 || s->consumed != 0 || s->capturedLength <= 0 ||
        s->Payload() == nullptr || (s->flags & kTcpSyn) != 0)
        return nullptr;
    return s;
}

}  // namespace

// A PDU merged: a resume point there is proposed when both directions stand at a segment's start.
void AssociationWindow::ProposeResume(const PduListNode& node, int32_t place) {
    if (!resumable_ || !resumeWatch_ || place < nextResume_) return;
    TcpSegment* at = OpenedSegment(node);
    if (at == nullptr) return;
    const PduListNode* other = stream_.OtherHead();
    TcpSegment* otherAt = nullptr;
    if (other != nullptr && (otherAt = OpenedSegment(*other)) == nullptr) return;
    const TcpConnection& c = *association_->connection;
    const bool fromRequestor = node.receiverIp == c.acceptorIp && node.receiverPort == c.acceptorPort;
    const DirectionResume mine{at, stream_.MergedContext()};
    const DirectionResume theirs{otherAt, stream_.OtherContext()};
    ResumeAt point;
    point.place = place;
    point.requestor = fromRequestor ? mine : theirs;
    point.acceptor = fromRequestor ? theirs : mine;
    point.requestorEnd = stream_.RequestorEnd();
    point.acceptorEnd = stream_.AcceptorEnd();
    candidates_.push_back(Candidate{point, false});
    nextResume_ = place + resumeEvery_;
}

void AssociationWindow::MakeAssembler() {
    assembler_ = std::make_unique<DimseAssembler>([this](DimseMessage* m) { Register(m); }, &assemblyText_, question_,
                                                  association_->dataSetKeeping);
    // A fragment's continuation is looked for in its own direction's PDUs, so that the other
    // side's PDUs are not merged ahead of the assembly to find it.
    assembler_->LookForContinuationWith(
        [this](PduListNode& node, const PdvRecord& last) { return stream_.ContinuationFollows(node, last); });
}

// Each PDU as it is merged: the assembly's next when it has none.
void AssociationWindow::Merged(PduListNode& node, int32_t place) {
    if (toFeed_ == nullptr && !assemblyDone_) toFeed_ = &node;
    if (place == 0) firstFrame_ = node.firstFrame;
    ProposeResume(node, place);
    mostHeld_ = std::max(mostHeld_, ++held_);
}

void AssociationWindow::FeedOne() {
    if (toFeed_ == nullptr && !stream_.MergeOne()) {
        assembler_->Finish();
        assemblyDone_ = true;
        return;
    }
    PduListNode& node = *toFeed_;
    if (watch_) watch_(node);
    registered_ = false;
    const int32_t place = fed_;
    // A resume point proposed here takes what the assembly carries into this PDU.
    for (auto c = candidates_.rbegin(); c != candidates_.rend() && c->at.place >= place; ++c) {
        if (c->at.place != place) continue;
        c->at.carried = assembler_->Carry();
        c->carried = true;
    }
    if (!assembler_->Feed(node, place)) {
        assemblyRc_ = 1;  // the assembler finished: the PDUs after this one are walked as they are
        assemblyDone_ = true;
    }
    // The PDVs no message will take are known as such while their PDU waits, so that it may be
    // written out (their place alone tells the walk, which gives the PDU there).
    for (const uint32_t k : assembler_->LastLeftOut()) ownerless_.insert(FragmentKey(place, static_cast<int32_t>(k)));
    ++fed_;
    toFeed_ = node.next;
    // A reader that holds what the walk leaves (HoldFromHere) may show any PDU of its range, so
    // nothing is let go early then.
    if (assembler_->LastJoined()) {
        Drop(node, place);
    } else {
        lastFedHeld_ = &node;
        for (const uint32_t k : assembler_->LastCarriedOn())
            carriedOn_.insert(FragmentKey(place, static_cast<int32_t>(k)));
    }
    // A command whose side's next fragment begins another message goes on now (no data set can
    // join it), so the other side's PDUs after it need not wait for that fragment.
    if (!assemblyDone_)
        assembler_->CloseAhead(
            [this](const Ipv4Address& ip, uint16_t port) { return stream_.NextFragmentTo(ip, port, toFeed_); });
}

// A PDU whose every PDV joined a data set begun before it: the walk would give nothing at it
// and nothing reads its records again, so it goes now.
void AssociationWindow::Drop(PduListNode& node, int32_t place) {
    if (registered_) {
        // Its message was handed on by this PDU (its last fragment): its fragments here are not walked.
        int32_t k = 0;
        for (const PdvRecord* q = node.AsPData()->pdvs; q != nullptr; q = q->next, ++k) {
            const auto it = owners_.find(FragmentKey(place, k));
            if (it == owners_.end()) continue;
            --it->second->left;
            owners_.erase(it);
        }
    }
    PduListNode* taken = stream_.Unlink(lastFedHeld_);
    FreeChain(taken);
    --held_;
    if (!dropped_.empty() && dropped_.back().second == place) {
        dropped_.back().second = place + 1;
    } else {
        dropped_.emplace_back(place, place + 1);
    }
    SkipDropped();
}

bool AssociationWindow::Dropped(int32_t place) const {
    return PastDropped(dropped_, place) != place;
}

// The walk's place is that of the stream's front: past the PDUs let go.
void AssociationWindow::SkipDropped() {
    while (!dropped_.empty() && dropped_.front().second <= walked_) dropped_.pop_front();
    if (!dropped_.empty() && dropped_.front().first <= walked_) {
        walked_ = dropped_.front().second;
        dropped_.pop_front();
    }
}

// Whether the walk may go into the stream's front: it was fed, and no message still open began at or before it.
bool AssociationWindow::EnsureReady() {
    for (;;) {
        if (!TakeBack()) return false;
        if (stream_.Front() != nullptr && (assemblyDone_ || (walked_ < fed_ && assembler_->FirstOpenPdu() > walked_)))
            return true;
        if (!assemblyDone_) {
            FeedOne();
            WriteOut();
        } else if (!stream_.MergeOne()) {
            return false;
        }
    }
}

// While a message still open holds the walk at the stream's front and more than writeOutFrom_
// PDUs are held, the fed PDUs after the front whose units can be made again from a record leave
// memory (WrittenOutPdus, its KEY): each one, once every PDV of it is a fragment of a message
// handed on, is written out with those of them that begin in it, which go too. The look stops
// before the first PDU of another message still open (its fragments are not known yet) and before
// the PDUs not fed; a PDU that does not fit stays, and the look goes past it. A walk that holds
// what it leaves (HoldFromHere) writes out all the same: only PDUs it has not come to go, with
// messages it has not given, and those are held as any other once the walk has taken them back
// and passed them.
void AssociationWindow::WriteOut() {
    if (writeOutFrom_ == 0 || held_ <= writeOutFrom_ || assemblyDone_ || stream_.Front() == nullptr ||
        assembler_->FirstOpenPdu() > walked_)
        return;
    const int32_t before = std::min(assembler_->OpenPduAfter(walked_), fed_);
    if (scanAfter_ == nullptr) {
        scanAfter_ = stream_.Front();
        scanPlace_ = walked_;
    }
    std::vector<Held*> owners;
    std::vector<const DimseMessage*> messages;
    std::vector<WrittenOutPdus::EarlierFragment> earlier;
    std::vector<uint32_t> ownerless;
    for (;;) {
        PduListNode* node = scanAfter_->next;
        if (node == nullptr || node == toFeed_) return;
        // Its place: the next one after the look's that was not let go as it was fed.
        const int32_t place = PastDropped(dropped_, scanPlace_ + 1);
        if (place >= before) return;
        owners.clear();
        messages.clear();
        earlier.clear();
        ownerless.clear();
        bool fits = node->pduType != 4 || node->AsPData() != nullptr;
        if (const PDataPduRecord* record = node->AsPData()) {
            int32_t k = 0;
            for (const PdvRecord* q = record->pdvs; q != nullptr && fits; q = q->next, ++k) {
                const uint64_t key = FragmentKey(place, k);
                const auto it = owners_.find(key);
                if (it == owners_.end()) {
                    if (ownerless_.count(key) != 0) {
                        ownerless.push_back(static_cast<uint32_t>(k));
                        continue;
                    }
                    if (carriedOn_.count(key) != 0) {
                        // Of a message carried over: the walk gives nothing there, and the entry
                        // stays until it comes to it.
                        earlier.push_back({static_cast<uint32_t>(k), nullptr});
                        continue;
                    }
                    // Its message was written out with the PDU it began in.
                    fits = ownerOut_.count(key) != 0;
                    if (fits) earlier.push_back({static_cast<uint32_t>(k), nullptr});
                } else if (it->second->message->firstPdu < place) {
                    earlier.push_back({static_cast<uint32_t>(k), it->second->message});
                } else if (it->second->given || it->second->message->firstPdu != place) {
                    fits = false;
                } else if (std::find(owners.begin(), owners.end(), it->second) == owners.end()) {
                    owners.push_back(it->second);
                    messages.push_back(it->second->message);
                }
            }
        }
        if (fits && writtenOut_.Put(place, *node, messages, earlier, ownerless)) {
            for (Held* held : owners) {
                held->message->fragmentPositions.ForEach([this, place](int32_t pdu, int32_t pdv) {
                    // A fragment in a PDU after this one waits in memory for its owner, which the
                    // walk makes again here before it comes there.
                    if (owners_.erase(FragmentKey(pdu, pdv)) != 0 && pdu != place)
                        ownerOut_.insert(FragmentKey(pdu, pdv));
                });
                held->left = 0;
                Free(held);
            }
            // The owners written out are registered again, with this fragment, when they are
            // made again.
            for (const WrittenOutPdus::EarlierFragment& e : earlier) {
                if (e.owner == nullptr) ownerOut_.erase(FragmentKey(place, static_cast<int32_t>(e.pdv)));
            }
            for (const uint32_t k : ownerless) ownerless_.erase(FragmentKey(place, static_cast<int32_t>(k)));
            if (node == lastFedHeld_) lastFedHeld_ = scanAfter_;
            PduListNode* taken = stream_.Unlink(scanAfter_);
            FreeChain(taken);
            --held_;
        } else {
            scanAfter_ = node;
        }
        scanPlace_ = place;
    }
}

// The walk has come to the place of the first PDU written out: it is made again, with its
// messages, at the stream's front. False when it cannot be read back.
bool AssociationWindow::TakeBack() {
    if (writtenOut_.FrontPlace() != walked_) return true;
    WrittenOutPdus::Taken taken;
    if (!writtenOut_.Take(taken)) return false;
    stream_.PushFront(taken.node);
    if (lastFedHeld_ == nullptr) lastFedHeld_ = taken.node;
    mostHeld_ = std::max(mostHeld_, ++held_);
    for (size_t i = 0; i < taken.messages.size(); ++i) Register(taken.messages[i], taken.carried[i]);
    return true;
}

void AssociationWindow::Register(DimseMessage* message, PdvRecord* carried) {
    auto* held = new Held;
    held->message = message;
    held->carried = carried;
    held->next = live_;
    if (live_ != nullptr) live_->prev = held;
    live_ = held;
    registered_ = true;
    message->fragmentPositions.ForEach([this, held](int32_t pdu, int32_t pdv) {
        if (Dropped(pdu)) return;
        const uint64_t key = FragmentKey(pdu, pdv);
        if (owners_.emplace(key, held).second) ++held->left;
        if (!ownerOut_.empty()) ownerOut_.erase(key);
    });
    if (held->left == 0) Free(held);  // no fragment of its own: never walked to
}

void AssociationWindow::Free(Held* held) {
    if (held->prev != nullptr) held->prev->next = held->next;
    if (held->next != nullptr) held->next->prev = held->prev;
    if (live_ == held) live_ = held->next;
    if (holding_ && held->given) {
        givenMessages_.push_back(held->message);
        while (held->carried != nullptr) {
            PdvRecord* copy = std::exchange(held->carried, held->carried->next);
            copy->next = givenCarried_;
            givenCarried_ = copy;
        }
    } else {
        delete held->message;
        FreeRecordChain(held->carried);
    }
    delete held;
}

// The walk leaves the stream's front: it is freed, or kept when an A-ASSOCIATE-RQ or -AC.
void AssociationWindow::Leave() {
    PduListNode* node = stream_.PopFront();
    if (node == lastFedHeld_) lastFedHeld_ = nullptr;
    if (node == scanAfter_) scanAfter_ = nullptr;
    if (node->pduType == 1 || node->pduType == 2) {
        node->next = kept_;
        kept_ = node;
    } else if (holding_) {
        node->next = passed_;
        passed_ = node;
    } else {
        FreeChain(node);
    }
    --held_;
    ++walked_;
    SkipDropped();
    inNode_ = false;
    leave_ = false;
}

void AssociationWindow::Complete() {
    if (completed_) return;
    completed_ = true;
    stream_.Join();
    CCapturedAssociation& a = *association_;
    std::string scratch;
    AddDirectionBlock(a, scratch, true, stream_.Remarks(0), stream_.Status(0));
    AddDirectionBlock(a, scratch, true, stream_.Remarks(1), stream_.Status(0) | stream_.Status(1));
    for (const std::string& text : startTexts_) AddBlock(a, scratch, true, text);
    AddAssemblyBlock(a, scratch, true, assemblyText_, assemblyRc_);
    if (startMissing_) AddBlock(a, scratch, true, MissingStartText(firstFrame_));
    if (!writtenOut_.Failure().empty()) AddBlock(a, scratch, true, writtenOut_.Failure() + "\r\n");
    // What was written stays: a side whose reading failed (memory) ended there, and says so.
    for (int direction = 0; direction < 2; ++direction) {
        if (stream_.Failed(direction)) AddBlock(a, scratch, true, "No enough memory to extract PDU.\r\n");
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
            // The points at this PDU or at the PDUs let go before it (they gave no unit): a walk
            // begun at the last of them gives what this one gives from here on.
            std::optional<ResumeAt> noted;
            while (!candidates_.empty() && candidates_.front().at.place <= walked_) {
                if (candidates_.front().carried) noted = candidates_.front().at;
                candidates_.pop_front();
            }
            if (noted) resumeWatch_(*noted);
            // A PDU the assembly never took is shown to the watch here.
            if (watch_ && walked_ >= fed_) watch_(*stream_.Front());
            const PDataPduRecord* record = stream_.Front()->AsPData();
            if (record == nullptr) {
                leave_ = true;
                pdu = stream_.Front();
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
                // A fragment of a message carried over from before the point this walk began at.
                if (!carriedOn_.empty() && carriedOn_.erase(key) != 0) continue;
                if (!ownerless_.empty()) ownerless_.erase(key);
                if (!pduGiven_) {
                    pduGiven_ = true;
                    pdu = stream_.Front();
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
