// Joining the P-DATA-TF fragments of a merged PDU list into DIMSE messages, over a whole list or PDU
// by PDU.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "analyser/capture/DimseAssembler.h"
#include "analyser/capture/DimseMessage.h"
#include "core/DcmError.h"
#include "core/DcmVRSource.h"
#include "core/TextFormat.h"

namespace {

// The receiving peer of one stream of P-DATA-TF PDUs and the set being collected for it.
struct Side {
    bool peerSet = false;
    Ipv4Address ip{};
    uint16_t port = 0;
    DimseMessage* current = nullptr;
    // current is final: no fragment can join it any more, and it was handed on (the window).
    bool currentFinal = false;
    // A message carried over from before the point the assembly was restored at (Restore): it
    // takes the side's fragments as the message did, collects nothing and is never handed on.
    std::unique_ptr<DimseMessage> standIn;
    bool StandsIn() const { return current != nullptr && current == standIn.get(); }
    // current is a message still collecting, handed on by this assembly when final.
    bool OpenOwn() const { return current != nullptr && !currentFinal && !StandsIn(); }
    bool atStart = true;
    bool command = true;             // the set being collected is a command set
    bool lastDecodedCommand = true;  // kind of the last set decoded
    int32_t lastContextId = -1;      // none: no ID equals it
    // The set being collected: a command set's fragments as records (a command set lies in the
    // PDU that begins its message, which is held until the walk passes it), a data set's as the
    // stretches of their values, so that the PDUs a long data set passes through need not stay.
    std::vector<const PdvRecord*> collected;
    FragmentStretches stretches;
    FragmentPlaces::Writer positions;
    // Where the last collected fragment came from, and when that PDU ended.
    int32_t lastPdu = 0;
    int32_t lastPdv = 0;
    bool lastSet = false;
    double lastFrame = 0.0;
    uint32_t lastSeconds = 0;
    uint32_t lastMicroseconds = 0;

    // The PDUs the current message's command set fragments lie in, first to last (none: from
    // above to): its command set is read again from their records when it is handed on.
    int32_t commandFrom = INT32_MAX;
    int32_t commandTo = -1;

    bool Collecting() const { return !collected.empty() || !stretches.empty(); }
    // The side's P-DATA-TF began before any A-ASSOCIATE PDU: the capture may have begun inside a
    // message, whose fragments are skipped up to the first one that begins a command set.
    bool resync = false;
    int32_t skipped = 0;     // fragments skipped so far
    int32_t skippedFrom = 0; // PDU of the first of them

    bool Is(const PduListNode& node) const { return peerSet && ip == node.receiverIp && port == node.receiverPort; }
    void Take(const PduListNode& node, bool negotiated) {
        peerSet = true;
        resync = !negotiated;
        ip = node.receiverIp;
        port = node.receiverPort;
    }
};

// Whether a fragment is the first one of a command set: the command bit, and a value that begins
// with an element of group 0000 a command set can begin with (its group length, or, without one,
// the affected or requested SOP class or the command field). The KEY of resynchronising a stream
// whose start was not captured.
bool BeginsCommandSet(const PdvRecord& q) {
    if (!q.IsCommand() || q.valueLength < 8) return false;
    std::vector<uint8_t> scratch;
    const uint8_t* b = q.ValueBytes(scratch, 4);
    if (b == nullptr || b[0] != 0 || b[1] != 0) return false;
    const uint16_t element = static_cast<uint16_t>(b[2] | (b[3] << 8));
    return element == 0x0000 || element == 0x0002 || element == 0x0003 || element == 0x0100;
}

void MovePositions(DimseMessage* message, FragmentPlaces::Writer& positions) {
    if (message == nullptr || !message->fragmentPositions.empty() || positions.empty()) return;
    message->fragmentPositions = positions.Take();
}

}  // namespace

class DimseAssembler::Assembler {
public:
    Assembler(DimseMessage** head, DcmDiagText* text, DcmQuestionCallback question, DataSetKeeping keeping,
              FinalMessage onFinal)
        : tail_(head), text_(text), question_(question), keeping_(keeping), onFinal_(std::move(onFinal)) {}

    ~Assembler() {
        // Handing on: a message not handed on yet is this object's.
        if (!onFinal_) return;
        for (Side* s : {&a_, &b_}) {
            if (s->OpenOwn()) delete s->current;
            s->current = nullptr;
        }
    }

    void LookForContinuationWith(DimseAssembler::ContinuationFollows look) { continuation_ = std::move(look); }

    bool Feed(PduListNode& node, int32_t p) {
        lastJoined_ = false;
        leftOut_.clear();
        carriedOn_.clear();
        switch (node.pduType) {
            case 1:
                rq_ = &node;
                ac_ = nullptr;
                negotiated_ = true;
                break;
            case 2:
                ac_ = &node;
                negotiated_ = true;
                break;
            case 3:
                ac_ = nullptr;
                break;
            case 5:
            case 6:
            case 7:
                break;
            case 4:
                PData(node, p);
                break;
            default:
                Finish();
                return false;
        }
        return true;
    }

    void Finish() {
        if (finished_) return;
        finished_ = true;
        for (const Side* s : {&a_, &b_}) {
            if (s->resync) SkippedText(*s, "(no command set follows)");
        }
        Close(a_);
        Close(b_);
        if (!onFinal_) SetSopClassIndexes(first_);
    }

    bool LastJoined() const { return lastJoined_; }
    const std::vector<uint32_t>& LastLeftOut() const { return leftOut_; }
    const std::vector<uint32_t>& LastCarriedOn() const { return carriedOn_; }

    void CloseAhead(const DimseAssembler::NextFragmentOf& nextFragment) {
        if (finished_ || !onFinal_) return;
        for (Side* s : {&a_, &b_}) {
            // A command set read last, the message open, and no fragment of the side after it yet.
            if (s->current == nullptr || s->currentFinal || !s->atStart || !s->lastDecodedCommand || s->resync ||
                !s->peerSet)
                continue;
            const DimseAssembler::NextFragment next = nextFragment(s->ip, s->port);
            if (!next.known) continue;
            const PdvRecord* q = next.fragment;
            if (q == nullptr || q->IsCommand() || q->contextId != s->lastContextId) Close(*s);
        }
    }

    DimseAssembler::Carried Carry() const {
        DimseAssembler::Carried c;
        c.rq = rq_;
        c.ac = ac_;
        c.negotiated = negotiated_;
        c.a = PeerOf(a_);
        c.b = PeerOf(b_);
        return c;
    }

    void Restore(const DimseAssembler::Carried& c) {
        rq_ = c.rq;
        ac_ = c.ac;
        negotiated_ = c.negotiated;
        SetPeer(a_, c.a);
        SetPeer(b_, c.b);
    }

    int32_t FirstOpenPdu() const {
        int32_t first = INT32_MAX;
        for (const Side* s : {&a_, &b_}) {
            if (s->OpenOwn()) first = std::min(first, s->current->firstPdu);
        }
        return first;
    }

    bool ReadsAgain(int32_t place) const {
        for (const Side* s : {&a_, &b_}) {
            if (s->OpenOwn() && s->commandFrom <= place && place <= s->commandTo)
                return true;
        }
        return false;
    }

    int32_t OpenPduAfter(int32_t place) const {
        int32_t first = INT32_MAX;
        for (const Side* s : {&a_, &b_}) {
            if (s->OpenOwn() && s->current->firstPdu > place)
                first = std::min(first, s->current->firstPdu);
        }
        return first;
    }

private:
    static DimseAssembler::Peer PeerOf(const Side& s) {
        DimseAssembler::Peer p{s.peerSet, s.ip, s.port, s.resync, s.skipped, s.skippedFrom};
        p.open = s.current != nullptr && !s.currentFinal;
        if (p.open) {
            p.openPdu = s.current->firstPdu;
            p.openPdv = s.current->firstPdv;
        }
        p.atStart = s.atStart;
        p.command = s.command;
        p.lastDecodedCommand = s.lastDecodedCommand;
        p.lastContextId = s.lastContextId;
        return p;
    }
    static void SetPeer(Side& s, const DimseAssembler::Peer& p) {
        s.peerSet = p.set;
        s.ip = p.ip;
        s.port = p.port;
        s.resync = p.resync;
        s.skipped = p.skipped;
        s.skippedFrom = p.skippedFrom;
        s.atStart = p.atStart;
        s.command = p.command;
        s.lastDecodedCommand = p.lastDecodedCommand;
        s.lastContextId = p.lastContextId;
        s.standIn.reset();
        s.current = nullptr;
        s.currentFinal = false;
        if (p.open) {
            s.standIn = std::make_unique<DimseMessage>();
            s.standIn->firstPdu = s.standIn->lastPdu = p.openPdu;
            s.standIn->firstPdv = s.standIn->lastPdv = p.openPdv;
            s.standIn->contextId = static_cast<uint8_t>(p.lastContextId);
            s.current = s.standIn.get();
        }
    }

    // The side's message takes no more fragments: its positions are moved in, and when the
    // messages are handed on, it goes.
    void Close(Side& s) {
        if (s.currentFinal) return;  // closed already (handed on, it may be gone)
        if (s.StandsIn()) {
            // Carried over: the walk gave the message before the point; nothing hands it on.
            s.currentFinal = true;
            return;
        }
        MovePositions(s.current, s.positions);
        if (s.current != nullptr && !s.currentFinal && onFinal_) {
            SetSopClassIndex(*s.current);
            onFinal_(s.current);
        }
        s.currentFinal = true;
    }

    void Begin(Side& s, const PduListNode& node, int32_t p, int32_t k, const PdvRecord* q) {
        Close(s);
        s.current = NewMessage(node, p, k, q);
        s.currentFinal = false;
        s.standIn.reset();
        s.commandFrom = INT32_MAX;
        s.commandTo = -1;
    }

    void PData(PduListNode& node, int32_t p) {
        Side* side = nullptr;
        if (!a_.peerSet) a_.Take(node, negotiated_);
        if (a_.Is(node)) {
            side = &a_;
        } else {
            if (!b_.peerSet) b_.Take(node, negotiated_);
            if (b_.Is(node)) side = &b_;
        }
        if (side == nullptr) {
            DcmAppendDiag(text_, FormatText("Additional communication peer in PDU %d.\r\n", p));
            if (const PDataPduRecord* record = node.AsPData()) {
                uint32_t k = 0;
                for (const PdvRecord* q = record->pdvs; q != nullptr; q = q->next) leftOut_.push_back(k++);
            }
            return;
        }
        const PDataPduRecord* record = node.AsPData();
        if (record == nullptr) return;
        int32_t k = 0;
        bool joined = record->pdvs != nullptr;
        for (const PdvRecord* q = record->pdvs; q != nullptr; q = q->next, ++k) {
            joined = Fragment(*side, side == &b_, node, p, k, q) && joined;
        }
        lastJoined_ = joined;
    }

    // True when the fragment joined a data set of a message begun before it, its value lying in
    // the connection's bytes (not a copy in its record): nothing read from then on needs its record.
    bool Fragment(Side& s, bool sideB, PduListNode& node, int32_t p, int32_t k, const PdvRecord* q) {
        const PdvRecord* following = q->next;
        bool began = false;
        if ((q->messageHeader & 0xFC) != 0) {
            DcmAppendDiag(text_, FormatText("The message control header %02XH of PDV %d in PDU %d has reserved bits "
                                            "set.\r\n",
                                            static_cast<uint32_t>(q->messageHeader), k, p));
        }
        if (s.resync) {
            if (!BeginsCommandSet(*q)) {
                if (s.skipped++ == 0) s.skippedFrom = p;
                leftOut_.push_back(static_cast<uint32_t>(k));
                return false;
            }
            s.resync = false;
            SkippedText(s, FormatText("up to the command set in PDU %d", p));
        }
        if (s.atStart) {
            if (q->IsCommand()) {
                Begin(s, node, p, k, q);
                s.command = true;
                began = true;
            } else {
                s.command = false;
                const bool sameId = q->contextId == s.lastContextId;
                if (!(sameId && s.current != nullptr && s.lastDecodedCommand)) {
                    if (sameId) {
                        DcmAppendDiag(text_, sideB ? "One command set corrupts, continue with a data Set."
                                                   : "One command set corrupts, continue with a data set.");
                    } else {
                        DcmAppendDiag(text_, FormatText("Presentation context id in this PDU for data set is not "
                                                       "identical with the one in the last PDU for the command set, "
                                                       "PDU %d.\r\n",
                                                       p));
                    }
                    Begin(s, node, p, k, q);
                    began = true;
                }
            }
            s.lastContextId = q->contextId;
        } else if (q->IsCommand() != s.command || q->contextId != s.lastContextId) {
            if (q->contextId != s.lastContextId) {
                DcmAppendDiag(text_, FormatText("Presentation context id in this PDU for command/data set is not "
                                               "identical with the one in the last PDU for the command/data set set, "
                                               "PDU %d.\r\n",
                                               p));
            }
            if (s.command && !q->IsCommand()) {
                DcmAppendDiag(text_,
                              FormatText("the PDU %d should contains part of command set, but it contains part of data "
                                        "set.\r\n",
                                        p));
            } else if (!s.command && q->IsCommand()) {
                DcmAppendDiag(text_,
                              FormatText("the PDU %d should contains part of data set, but it contains part of command "
                                        "set.\r\n",
                                        p));
            }
            // The set ends at the last fragment collected; this one is dropped.
            Decode(s);
            leftOut_.push_back(static_cast<uint32_t>(k));
            return false;
        }

        if (s.StandsIn()) {
            // A fragment of the message carried over: taken, not collected (nothing reads it).
            carriedOn_.push_back(static_cast<uint32_t>(k));
        } else if (s.command) {
            s.collected.push_back(q);
            s.commandFrom = std::min(s.commandFrom, p);
            s.commandTo = std::max(s.commandTo, p);
        } else {
            s.stretches.Add(*q);
        }
        // A fragment holding less than its item declares crosses bytes that were not captured:
        // the data set ends there, and the element it cuts is left out as an abort's would be.
        if (!s.command && s.current != nullptr && q->itemLength >= 2 && q->itemLength - 2 > q->valueLength)
            s.current->dataSetCut = true;
        if (!s.StandsIn()) s.positions.Add(p, k);
        s.lastPdu = p;
        s.lastPdv = k;
        s.lastSet = true;
        s.lastFrame = node.lastFrame;
        s.lastSeconds = node.lastSeconds;
        s.lastMicroseconds = node.lastMicroseconds;
        const bool joined = !began && !s.command && s.current != nullptr && q->value == nullptr;
        bool complete = q->IsLast();
        if (!complete && following != nullptr) {
            complete = following->contextId != q->contextId || following->IsCommand() != q->IsCommand();
        } else if (!complete) {
            complete = continuation_ ? !continuation_(node, *q) : FindContinuation(node.next, s.ip, s.port, q) != 0;
        }
        if (complete) {
            if (!q->IsLast()) {
                // Nothing more of the set follows, yet its last fragment was never sent: a
                // command set is framed wrong; a data set was cut short (an A-ABORT, say).
                DcmAppendDiag(text_, FormatText("The %s set ending in PDV %d of PDU %d has no last fragment (message "
                                                "control header %02XH)%s.\r\n",
                                                s.command ? "command" : "data", k, p,
                                                static_cast<uint32_t>(q->messageHeader),
                                                s.command ? "" : ": it was cut short"));
                if (!s.command && s.current != nullptr) s.current->dataSetCut = true;
            }
            Decode(s);
        } else {
            s.atStart = false;
        }
        return joined;
    }

    void Decode(Side& s) {
        if (s.current != nullptr && s.Collecting()) {
            DimseMessage& m = *s.current;
            // Let go (Release) or held with long values shown only (Shown): either way the
            // set is read as it is shown, and where it came from is kept to read it again.
            const bool release = keeping_ != DataSetKeeping::Keep && !s.command && m.dataSet == nullptr &&
                                 m.releasedDataSet == nullptr;
            // The command set is let go as well, once its command field and SOP class are taken.
            const bool releaseCommand = keeping_ != DataSetKeeping::Keep && s.command && m.commandSet == nullptr &&
                                        m.releasedCommandSet.empty();
            const size_t textRoom =
                text_ != nullptr ? text_->capacity() - std::min(text_->size(), text_->capacity()) : 0;
            const bool guessed = m.transferSyntaxIndex == 0;
            DimseDataSetSource source;
            if (release) {
                source.transferSyntaxIndex = m.transferSyntaxIndex;
                source.withText = text_ != nullptr;
                source.textRoom = textRoom;
            }
            // Defects are written to text_ by the reader; the message keeps what was decoded.
            // A set let go right away is read for its remarks alone: its long binary values
            // need not be copied (the exports read the set again as they need it).
            const DcmReadOptions shown = ShownValueReadOptions();
            if (s.command) {
                (void)DecodeFragments(s.collected, m, true, text_, question_, release ? &shown : nullptr);
            } else {
                (void)DecodeFragments(s.stretches, m, false, text_, question_, release ? &shown : nullptr);
            }
            if (release && m.dataSet != nullptr) {
                if (keeping_ == DataSetKeeping::Shown) {
                    m.dataSetValuesShown = true;
                } else {
                    DcmReleaseElemNodes(m.dataSet);
                    m.dataSet = nullptr;
                }
                source.fragments = std::move(s.stretches);
                m.releasedDataSet = std::make_unique<DimseDataSetSource>(std::move(source));
            }
            if (s.command) m.commandField = CommandFieldOf(m.commandSet);
            if (releaseCommand && m.commandSet != nullptr) {
                SetSopClassIndex(m);
                DcmReleaseElemNodes(m.commandSet);
                m.commandSet = nullptr;
                m.releasedCommandSet.Set(s.collected, textRoom, text_ != nullptr, guessed);
            }
            s.current->lastPdu = s.lastPdu;
            s.current->lastPdv = s.lastPdv;
            if (s.lastSet) {
                s.current->lastFrame = s.lastFrame;
                s.current->lastSeconds = s.lastSeconds;
                s.current->lastMicroseconds = s.lastMicroseconds;
            }
        }
        s.lastDecodedCommand = s.command;
        s.collected.clear();
        s.stretches.clear();
        s.atStart = true;
        // After its data set no fragment joins a message (a data fragment after a data set begins
        // the next one): messages handed on go now, not when the side's next message begins.
        if (onFinal_ && !s.command && s.current != nullptr && !s.currentFinal) Close(s);
    }

    DimseMessage* NewMessage(const PduListNode& node, int32_t p, int32_t k, const PdvRecord* q) {
        auto* m = new DimseMessage;
        m->contextId = q->contextId;
        m->abstractSyntaxIndex = GetProposedAbstractSyntaxIndex(rq_ ? rq_->AsAssociate() : nullptr, q->contextId);
        m->transferSyntaxIndex = GetAcceptedTransferSyntaxIndex(ac_ ? ac_->AsAssociate() : nullptr, q->contextId);
        m->firstPdu = m->lastPdu = p;
        m->firstPdv = m->lastPdv = k;
        m->firstFrame = m->lastFrame = node.firstFrame;
        m->firstSeconds = m->lastSeconds = node.firstSeconds;
        m->firstMicroseconds = m->lastMicroseconds = node.firstMicroseconds;
        m->receiverIp = node.receiverIp;
        m->receiverPort = node.receiverPort;
        m->rqPdu = rq_;
        m->acPdu = ac_;
        if (!onFinal_) {
            *tail_ = m;
            tail_ = &m->next;
            if (first_ == nullptr) first_ = m;
        }
        return m;
    }

    // The remark on the fragments a side skipped while resynchronising, if any.
    void SkippedText(const Side& s, const std::string& until) {
        if (s.skipped == 0) return;
        DcmAppendDiag(text_, FormatText(" - The capture begins inside a message: %d PDV(s) from PDU %d on, of a message "
                                        "whose first fragment was not captured, were skipped %s.\r\n",
                                        s.skipped, s.skippedFrom, until.c_str()));
    }

    DimseMessage** tail_;
    DimseMessage* first_ = nullptr;
    DcmDiagText* text_;
    DcmQuestionCallback question_;
    DataSetKeeping keeping_;
    FinalMessage onFinal_;
    DimseAssembler::ContinuationFollows continuation_;
    bool finished_ = false;
    PduListNode* rq_ = nullptr;
    PduListNode* ac_ = nullptr;
    bool negotiated_ = false;  // an A-ASSOCIATE-RQ or -AC was met
    bool lastJoined_ = false;  // every PDV of the PDU fed last joined a data set begun before it
    std::vector<uint32_t> leftOut_;  // the PDVs of the PDU fed last that no message takes
    std::vector<uint32_t> carriedOn_;  // the PDVs of the PDU fed last that a message carried over took
    Side a_;
    Side b_;
};

DimseAssembler::DimseAssembler(DimseMessage** messages, DcmDiagText* text, DcmQuestionCallback question,
                               DataSetKeeping keeping)
    : assembler_(std::make_unique<Assembler>(messages, text, question, keeping, FinalMessage{})) {}

DimseAssembler::DimseAssembler(FinalMessage onFinal, DcmDiagText* text, DcmQuestionCallback question,
                               DataSetKeeping keeping)
    : assembler_(std::make_unique<Assembler>(nullptr, text, question, keeping, std::move(onFinal))) {}

DimseAssembler::~DimseAssembler() = default;

bool DimseAssembler::Feed(PduListNode& node, int32_t position) { return assembler_->Feed(node, position); }

void DimseAssembler::LookForContinuationWith(ContinuationFollows look) {
    assembler_->LookForContinuationWith(std::move(look));
}

void DimseAssembler::Finish() { assembler_->Finish(); }

int32_t DimseAssembler::FirstOpenPdu() const { return assembler_->FirstOpenPdu(); }

int32_t DimseAssembler::OpenPduAfter(int32_t place) const { return assembler_->OpenPduAfter(place); }

bool DimseAssembler::LastJoined() const { return assembler_->LastJoined(); }

const std::vector<uint32_t>& DimseAssembler::LastLeftOut() const { return assembler_->LastLeftOut(); }

const std::vector<uint32_t>& DimseAssembler::LastCarriedOn() const { return assembler_->LastCarriedOn(); }

bool DimseAssembler::ReadsAgain(int32_t place) const { return assembler_->ReadsAgain(place); }

void DimseAssembler::CloseAhead(const NextFragmentOf& nextFragment) { assembler_->CloseAhead(nextFragment); }

DimseAssembler::Carried DimseAssembler::Carry() const { return assembler_->Carry(); }

void DimseAssembler::Restore(const Carried& carried) { assembler_->Restore(carried); }

int AssembleDimseMessages(PduListNode* pdus, DimseMessage** messages, DcmDiagText* text,
                          DcmQuestionCallback question, std::stop_token stop, DataSetKeeping keeping) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (text != nullptr) text->clear();
    if (messages == nullptr) return DcmDataInputError;
    *messages = nullptr;
    DimseAssembler assembler(messages, text, question, keeping);
    int32_t p = 0;
    for (PduListNode* node = pdus; node != nullptr && !stop.stop_requested(); node = node->next, ++p) {
        if (!assembler.Feed(*node, p)) return 1;
    }
    assembler.Finish();
    return 0;
}
