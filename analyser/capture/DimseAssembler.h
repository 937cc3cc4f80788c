// Joining the P-DATA-TF fragments of a merged PDU list into DIMSE messages one PDU at a time:
// the pass AssembleDimseMessages makes over a whole list, for a caller that has the PDUs as they
// come (the batch's window over a long association).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "analyser/capture/DimseMessage.h"

class DimseAssembler {
public:
    // A message no fragment can join any more, handed over with its ownership.
    using FinalMessage = std::function<void(DimseMessage*)>;

    // Appends the messages to *messages as AssembleDimseMessages does (their SOP class indexes
    // are set at Finish).
    DimseAssembler(DimseMessage** messages, DcmDiagText* text, DcmQuestionCallback question, DataSetKeeping keeping);
    // Hands each message to onFinal once it is final, its SOP class index set, and links none:
    // when the side that sent it begins its next message, right after its data set is read, or
    // at Finish. Messages never handed on are freed with the assembler.
    DimseAssembler(FinalMessage onFinal, DcmDiagText* text, DcmQuestionCallback question, DataSetKeeping keeping);
    ~DimseAssembler();
    DimseAssembler(const DimseAssembler&) = delete;
    DimseAssembler& operator=(const DimseAssembler&) = delete;

    // The next PDU of the merged list, at its place in it (0 for the first). The PDUs after it
    // that its last fragment's continuation is looked for in (FindContinuation: up to the next
    // PDU received by the same peer that is not a P-DATA-TF without PDVs) must be linked behind
    // it already, unless the look is given (LookForContinuationWith). False, after finishing, for
    // a PDU type outside 1 to 7: nothing more is fed.
    bool Feed(PduListNode& node, int32_t position);
    // Whether the set whose fragment `last` ends the PDU `node` (not the last of its set) goes on in
    // the next PDU the same peer receives that is not a P-DATA-TF without PDVs, as FindContinuation
    // tells on the whole list after it: for a caller whose PDUs after `node` are read as they are
    // needed (MergedPduStream::ContinuationFollows).
    using ContinuationFollows = std::function<bool(PduListNode& node, const PdvRecord& last)>;
    void LookForContinuationWith(ContinuationFollows look);
    // The end of the list: every message still open is closed (handed on).
    void Finish();
    // The first PDU of a message that is not final yet, or INT32_MAX when there is none.
    int32_t FirstOpenPdu() const;
    // The first PDU of a message not final yet that began after `place`, or INT32_MAX.
    int32_t OpenPduAfter(int32_t place) const;
    // Whether every PDV of the PDU fed last joined the data set of a message begun in an earlier
    // PDV, its value lying in the connection's bytes: the assembly and the message read nothing of
    // that PDU's records again (the set keeps the stretches of the values, FragmentStretches), so
    // a caller that has shown the PDU to whatever lists every PDU may let it go at once.
    bool LastJoined() const;
    // The PDVs of the PDU fed last (their indexes, ascending) that no message takes, for good: the
    // fragments skipped while a side resynchronises after a capture begun inside a message (up to
    // its next command set), one dropped for not continuing the set collected (which ends there),
    // and every PDV of a PDU sent to a peer beyond the two. KEY: a fragment either joins the message
    // its side collects, at once, and lies in that message's fragment positions when it is handed
    // on, or is left out here and joins none afterwards (nothing looks at a fragment again), so a
    // caller that finds no message owning a PDV may tell from this alone whether one ever will.
    const std::vector<uint32_t>& LastLeftOut() const;
    // Whether a message not final yet reads records of the PDU at `place` again: the PDVs its
    // command set is read from when it is handed on (those of a data set are kept as stretches of
    // the connection's bytes, unless a value was copied into its record). Of a PDU fed, nothing
    // else of the assembly reads the records again.
    bool ReadsAgain(int32_t place) const;
    // Hands on at once, when the messages are handed on, a message whose command set was read and
    // which no data set can join any more: KEY of closing ahead, only the side that sent a message
    // adds to it, and of that side only its next fragment decides whether a data set joins (it
    // does when it is a data fragment of the command's context; a command fragment, a fragment of
    // another context or no fragment at all leave the message as it is), so a message closed
    // before that fragment is fed is the message closed when it is. So a command without a data set
    // does not hold the PDUs the other side sends after it until its own side's next message.
    // nextFragment gives the first fragment the side whose PDUs go to (ip, port) sends next: known
    // false when it cannot tell yet, the fragment null when the side sends none any more.
    struct NextFragment {
        bool known = false;
        const PdvRecord* fragment = nullptr;
    };
    using NextFragmentOf = std::function<NextFragment(const Ipv4Address& receiverIp, uint16_t receiverPort)>;
    void CloseAhead(const NextFragmentOf& nextFragment);

    // What the assembly carries across a point between two PDUs: the A-ASSOCIATE PDUs in force,
    // each receiving peer as it was met, and each side's set under way there, in the few fields
    // that decide whether the side's next fragments join it (not its fragments nor its bytes).
    // An assembly given it (Restore) before the first PDU after the point assembles the PDUs
    // after it as the one it was taken from (Carry) did: every message that begins after the
    // point is the same message, and every fragment joins the message it joined there.
    //
    // KEY of a message carried over (`open`): a fragment joins the message its side collects
    // according to that side's state alone (whether a set is under way and of which kind, at its
    // start or not, the context of the last fragment, the kind of the set read last), never to
    // the bytes collected before, so a side restored with that state joins the same fragments to
    // the same message. The message began before the point and the walk gave it there; a walk
    // begun at the point holds a stand-in of it that takes its fragments (LastCarriedOn), is
    // never handed on nor read, and holds the walk nowhere (FirstOpenPdu leaves it out).
    struct Peer {
        bool set = false;
        Ipv4Address ip{};
        uint16_t port = 0;
        bool resync = false;
        int32_t skipped = 0;
        int32_t skippedFrom = 0;
        // A message not final yet (its first fragment's place), and the side's set state.
        bool open = false;
        int32_t openPdu = 0;
        int32_t openPdv = 0;
        bool atStart = true;
        bool command = true;
        bool lastDecodedCommand = true;
        int32_t lastContextId = -1;
    };
    struct Carried {
        PduListNode* rq = nullptr;
        PduListNode* ac = nullptr;
        bool negotiated = false;
        Peer a;
        Peer b;
    };
    Carried Carry() const;
    void Restore(const Carried& carried);
    // The PDVs of the PDU fed last (their indexes, ascending) that joined a message carried over
    // from before the point the assembly was restored at: the walk gave that message before the
    // point, so a walk begun there gives nothing at them.
    const std::vector<uint32_t>& LastCarriedOn() const;

private:
    class Assembler;
    std::unique_ptr<Assembler> assembler_;
};
