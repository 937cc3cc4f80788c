#include "analyser/capture/RolesPrePass.h"

#include <algorithm>
#include <new>

#include "analyser/capture/FlatPduRecords.h"

namespace {

bool BeginsWithAssociate(const TcpSegment* chain) {
    for (const TcpSegment* s = chain; s != nullptr; s = s->next) {
        if (s->capturedLength <= 0 || s->Payload() == nullptr) continue;
        return s->Payload()[0] >= 1 && s->Payload()[0] <= 3;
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
      roles_(connection.acceptorIp, connection.acceptorPort),
      stream_(
          question, [this](int direction, const PduListNode& node) { Note(direction, node); },
          [this](PduListNode& node, int32_t place) {
              if (toFeed_ == nullptr) toFeed_ = &node;
              roles_.Pdu(node, place);
              mostHeld_ = std::max(mostHeld_, ++held_);
          }) {}

RolesPrePass::~RolesPrePass() { StopAll(); }

void RolesPrePass::Note(int direction, const PduListNode& node) {
    Side& side = sides_[direction];
    side.anyPdu = true;
    if (node.pduType >= 1 && node.pduType <= 3 && side.firstAssociate == 0) side.firstAssociate = node.pduType;
    if ((node.pduType == 2 || node.pduType == 3) && side.firstAnswer == 0) {
        side.firstAnswer = node.pduType;
        side.answerFrame = node.firstFrame;
    }
}

bool RolesPrePass::AnyAssociate() const {
    return sides_[0].firstAssociate != 0 || sides_[1].firstAssociate != 0;
}

// Frees the merged PDUs before place `before` (none is fed past it); the extraction still reads
// the contexts of A-ASSOCIATE-RQ and -AC PDUs, which the stream keeps until it goes.
void RolesPrePass::FreeBehind(int32_t before) {
    for (;;) {
        // The front's place is past the PDUs let go as they were fed.
        while (!dropped_.empty() && dropped_.front().first <= freed_) {
            freed_ = std::max(freed_, dropped_.front().second);
            dropped_.pop_front();
        }
        if (stream_.Front() == nullptr || freed_ >= before || stream_.Front() == toFeed_) return;
        PduListNode* node = stream_.PopFront();
        if (node == lastFedHeld_) lastFedHeld_ = nullptr;
        if (node == scanAfter_) scanAfter_ = nullptr;
        stream_.Release(node);
        --held_;
        ++freed_;
    }
}

// The PDU fed last goes at once when every PDV of it joined a data set begun before it (as in the
// window: the set keeps its values' stretches); its place is kept as let go.
void RolesPrePass::DropFed(PduListNode& node, int32_t place) {
    if (!assembler_->LastJoined()) {
        lastFedHeld_ = &node;
        return;
    }
    if (scanAfter_ == &node) scanAfter_ = lastFedHeld_;
    stream_.Release(stream_.Unlink(lastFedHeld_));
    --held_;
    MarkDropped(place);
}

// Adds a place to the ranges of those let go, in order, joining neighbours.
void RolesPrePass::MarkDropped(int32_t place) {
    auto at = std::upper_bound(dropped_.begin(), dropped_.end(), place,
                               [](int32_t p, const std::pair<int32_t, int32_t>& r) { return p < r.first; });
    if (at != dropped_.begin() && std::prev(at)->second == place) {
        std::prev(at)->second = place + 1;
    } else {
        at = std::next(dropped_.insert(at, {place, place + 1}));
    }
    // The range that now ends where the next one begins takes it in.
    if (at != dropped_.end() && at != dropped_.begin() && std::prev(at)->second == at->first) {
        std::prev(at)->second = at->second;
        dropped_.erase(at);
    }
}

// KEY of letting a fed PDU go behind a message still open: the roles' decision has taken the
// PDU as it was merged (CommandRoles::Pdu) and takes each message as it is handed on, reading its
// command set again from its fragments' records; the assembly reads nothing else of a PDU once it
// was fed (a data set keeps its values as stretches of the connection's bytes). So a fed PDU may
// go, wherever it lies, when no message not final yet has a command set fragment in it
// (DimseAssembler::ReadsAgain), none of its PDVs holds a value copied into its record (a data set
// would keep a stretch of it), and it is not an A-ASSOCIATE PDU (the assembly keeps those). The
// look goes on from where it stopped, over the fed PDUs after the front, and stops at the first
// that must stay, which it looks at again after the next PDU is fed (its message is handed on
// then, as a side's next fragment tells; a command set left open holds the look only up to its
// side's next PDU, which continues or ends it).
void RolesPrePass::LetGoFed() {
    if (stream_.Front() == nullptr) return;
    if (scanAfter_ == nullptr) {
        scanAfter_ = stream_.Front();
        scanPlace_ = freed_;
        for (const auto& [first, end] : dropped_) {
            if (first <= scanPlace_ && scanPlace_ < end) scanPlace_ = end;
        }
    }
    for (;;) {
        PduListNode* node = scanAfter_->next;
        if (node == nullptr || node == toFeed_) return;
        const int32_t place = PastDropped(dropped_, scanPlace_ + 1);
        if (node->pduType < 4 || node->pduType > 7 || assembler_->ReadsAgain(place)) return;
        if (const PDataPduRecord* record = node->AsPData()) {
            for (const PdvRecord* q = record->pdvs; q != nullptr; q = q->next) {
                if (q->value != nullptr) return;
            }
        } else if (node->pduType == 4) {
            return;
        }
        if (node == lastFedHeld_) lastFedHeld_ = scanAfter_;
        stream_.Release(stream_.Unlink(scanAfter_));
        --held_;
        MarkDropped(place);
        scanPlace_ = place;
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
    assembler_->LookForContinuationWith(
        [this](PduListNode& node, const PdvRecord& last) { return stream_.ContinuationFollows(node, last); });
    bool feeding = true;
    for (;;) {
        if (AnyAssociate()) break;
        if (feeding) {
            if (roles_.Settled(std::min(assembler_->FirstOpenPdu(), fed_))) break;
            if (toFeed_ == nullptr && !stream_.MergeOne()) {
                assembler_->Finish();
                break;
            }
            PduListNode& node = *toFeed_;
            // False for a PDU type outside 1 to 7: the assembly has ended, as on the whole lists.
            feeding = assembler_->Feed(node, fed_);
            toFeed_ = node.next;
            DropFed(node, fed_);
            ++fed_;
            if (feeding) {
                assembler_->CloseAhead(
                    [this](const Ipv4Address& ip, uint16_t port) { return stream_.NextFragmentTo(ip, port, toFeed_); });
            }
            FreeBehind(std::min(assembler_->FirstOpenPdu(), fed_));
            if (feeding) LetGoFed();
        } else {
            // The release PDUs still count.
            if (!stream_.MergeOne()) break;
            toFeed_ = nullptr;
            FreeBehind(stream_.MergedCount());
        }
    }
    assembler_.reset();
    toFeed_ = nullptr;
    scanAfter_ = nullptr;
    FreeBehind(stream_.MergedCount());
}


// Reads the rest of a direction for the types of its PDUs, until its Side cannot change.
void RolesPrePass::Drain(int direction) {
    stream_.Release(stream_.TakePending(direction));
    if (Settled(direction) || !stream_.Take(direction)) stream_.StopDirection(direction);
}

// Stops the sides' threads; the stream frees the PDUs it still holds when it goes, after the
// assembly that may point into them.
void RolesPrePass::StopAll() {
    stream_.Stop();
    assembler_.reset();
    toFeed_ = nullptr;
}

RolesPrePass::Outcome RolesPrePass::Run() {
    TcpConnection& c = connection_;
    for (TcpSegment* chain : {c.requestorChain, c.acceptorChain}) {
        for (TcpSegment* s = chain; s != nullptr; s = s->next) {
            if (s->consumed != 0) marks_.emplace_back(s, s->consumed);
        }
    }
    stream_.MergeBy(EndOf(c.requestorChain), EndOf(c.acceptorChain));
    bool failed = !stream_.Start(&c);
    if (!failed) {
        try {
            Assemble();
            // Both sides are read on; neither's thread waits long for the other's drain.
            bool more = true;
            while (more) {
                more = false;
                for (int direction = 0; direction < 2; ++direction) {
                    if (stream_.Stopped(direction)) continue;
                    Drain(direction);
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
    if (stream_.Failed(0) || stream_.Failed(1)) failed = true;
    if (failed) return Outcome::Failed;
    if (!sides_[0].anyPdu && !sides_[1].anyPdu) return Outcome::NoPdus;
    if (AnyAssociate()) return Outcome::Associate;
    reversed_ = roles_.Reversed();
    return Outcome::Commands;
}
