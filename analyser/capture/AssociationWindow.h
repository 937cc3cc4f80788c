// The batch's window over one captured association: its PDUs extracted a few at a time per
// direction, merged as they come, assembled into messages as they come and handed out as the
// units the writers write (AssociationUnitWalk's order), each PDU and message freed once the
// walk has passed it; so a long association of many small messages is written in the memory of
// a few, not of all of them.
//
// KEY of letting a PDU go: the walk has passed it, and every message it carries a fragment of
// began at or before it (a message is given at its first fragment, complete: a PDU is walked
// only once no message still open began at or before it). A-ASSOCIATE-RQ and -AC PDUs stay
// until the end: the messages and the extraction of the PDUs after them read their contexts.
// A PDU every PDV of which joined the data set of a message begun before it
// (DimseAssembler::LastJoined) goes as soon as it is fed and shown to the watch: the walk would
// give nothing at it, and the set keeps its values' stretches (FragmentStretches), so one data
// set in many PDUs holds the PDUs its message began in, not all of them.
// While a message still open holds the walk (a data set whose last fragment has not come), the
// PDUs fed after its first one wait for it; past WriteOutFrom of them, each one whose units can
// be made again from a record (WrittenOutPdus: the KEY of writing a PDU out) leaves memory for a
// temporary file with its messages, and is made again at the front of the stream when the walk
// comes to its place. So the other side's PDUs sent while one side's data set stays open cost
// disk, not memory. A written-out message's fragments in PDUs still held are owned by it again
// when the walk makes it again, before it comes to them; until then they are known as owned by a
// message written out (ownerOut_), so that such a PDU may be written out in turn.
// A command no data set can join any more (its side's next fragment, looked for among that side's
// PDUs not merged yet, begins another message: DimseAssembler::CloseAhead) is handed on at once, so
// the other side's PDUs after it are walked and let go without waiting for that fragment.
//
// **Key** of a resume point (ResumeAt): a walk begun there gives the same units from there on as
// the walk from the start (equal records, remarks, contexts). It is a PDU where both directions
// stand at a PDU boundary that opens a segment's payload (the run read from there takes the same
// bytes), and what the reading and the assembly carry across it is recorded: the A-ASSOCIATE
// records each direction's run reads against, the assembly's peers and contexts, and each side's
// message still open there (DimseAssembler::Carried, its KEY of a message carried over). Such a
// message began before the point and was given there, complete, by the walk that went through
// it; the only messages given before the point with a fragment at or after it are those open
// there (a message handed on is final: its fragments were all fed before). So a walk begun at
// the point takes that message's later fragments as its own (they give no unit, as the walk
// from the start gives none at them), without its bytes and without waiting for its end: a data
// set open over the whole association no longer leaves it without resume points, nor does it
// hold the walk. A range that includes that message's own unit begins at a point before it (the
// nearest at or before the range's first row), where the message is made whole. Points are
// proposed as their PDUs are merged and noted as the walk goes into (or past) them, so a walk
// held behind an open data set notes them all once it goes on. An association whose roles came
// from its commands has none.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/DimseAssembler.h"
#include "analyser/capture/DroppedPlaces.h"
#include "analyser/capture/ExtractionSteps.h"
#include "analyser/capture/MergedPduStream.h"
#include "analyser/capture/WrittenOutPdus.h"

class AssociationWindow {
public:
    enum class Start {
        // The association's lists were made whole, as ExtractAssociationMessages makes them: no
        // thread could be made for the pass that tells its roles or for its sides, memory ran out
        // in that pass, or it holds no PDU at all (the association is then deleted and the pointer
        // null).
        Whole,
        // The units come one at a time from Next.
        Window,
    };

    // The association holds its connection (not one that begins with TLS) and nothing else yet;
    // it must outlive the window, which owns neither.
    AssociationWindow(std::unique_ptr<CCapturedAssociation>& association, DcmQuestionCallback question);
    // Stops the extraction and frees what the window holds.
    ~AssociationWindow();
    AssociationWindow(const AssociationWindow&) = delete;
    AssociationWindow& operator=(const AssociationWindow&) = delete;

    // Extracts until the roles of the connection are known (and swapped when they were taken the
    // wrong way round, as ExtractAssociationMessages does): from each side's first A-ASSOCIATE
    // PDU, or, when a side does not begin with one, from a pass over the connection ahead
    // (RolesPrePass; without any A-ASSOCIATE PDU, its commands tell). Without the threads the
    // sides are read on, the association is extracted whole (Whole).
    Start Begin();

    // Where a walk of the same connection can begin again (see the KEY above). The records and
    // PDUs it points at are the A-ASSOCIATE PDUs the walk that made it kept (TakeKept).
    struct ResumeAt {
        int32_t place = 0;  // of the PDU the walk goes into first
        extraction::DirectionResume requestor;
        extraction::DirectionResume acceptor;
        DimseAssembler::Carried carried;
        // The chains' ends the merge compared with. A connection's chains do not change once its
        // read has ended, so a walk resumed here takes them as they were instead of walking both
        // chains again (a whole walk of a long connection, its paged blocks read back, per range).
        extraction::StreamEnd requestorEnd;
        extraction::StreamEnd acceptorEnd;
    };
    // Called as the walk goes into a PDU that is a resume point, before watch and the units given
    // at it; one at most every `every` PDUs.
    void WatchResumes(int32_t every, std::function<void(const ResumeAt&)> watch) {
        resumeEvery_ = std::max<int32_t>(every, 1);
        resumeWatch_ = std::move(watch);
    }
    // Instead of Begin, on a connection a walk went through already (its roles as that walk left
    // them): the walk begins at the resume point. False when no thread could be made: the caller
    // begins a fresh window from the start.
    bool Resume(const ResumeAt& at);
    // The A-ASSOCIATE-RQ and -AC PDUs the walk passed, given up to the caller (after the walk).
    PduListNode* TakeKept() { return std::exchange(kept_, nullptr); }
    // The next unit: a PDU (message null) or a message (pdu null), valid until the next call;
    // false, both null, after the last, when the association's errors hold every remark in the
    // order ExtractAssociationMessages gives them. A side whose reading ran out of memory ends
    // where it failed, with a remark (the association extracted whole is dropped then; what the
    // window gave is written already).
    bool Next(const PduListNode*& pdu, const DimseMessage*& message);
    // Called from within Next with every PDU of the association in the order of its PDU list, as
    // the assembly takes it (or as the walk goes into it, for PDUs after the assembly ended), for
    // a writer that lists every PDU and not only the units (MergeDPM's PDU information): valid
    // during the call (A-ASSOCIATE-RQ and -AC PDUs until the window goes). Units of a PDU are
    // given after the watch saw it.
    void WatchPdus(std::function<void(const PduListNode&)> watch) { watch_ = std::move(watch); }
    // The place in the whole PDU list of the PDU the walk is in (that of the last PDU or message
    // Next gave): the watch may have seen PDUs after it.
    int32_t Place() const { return walked_; }

    // From now on what the walk leaves (the PDUs it passed, the messages it gave) stays held until
    // the window goes, instead of being freed: a reader that makes a range of units again keeps
    // them while it shows them. The PDUs ahead of the walk are written out all the same.
    void HoldFromHere() { holding_ = true; }
    // Ends the reading of both directions: what was read stays held until the window goes.
    void StopReading() { stream_.Stop(); }

    // The most PDUs held at once (the walk's place to the extraction's, less those let go as their
    // data set joined them or written out, or the pass that told the roles), for the tests.
    uint64_t MostPdusHeld() const { return mostHeld_; }
    // While a message still open holds the walk, the PDUs held past this many are written out when
    // they can be (0: never).
    static constexpr uint64_t kWriteOutFrom = 4096;
    void WriteOutFrom(uint64_t held) { writeOutFrom_ = held; }
    // The PDUs written out so far (each counted once), for the tests.
    uint64_t PdusWrittenOut() const { return writtenOut_.Written(); }

private:
    // A message handed on by the assembly, until the walk has passed its last fragment.
    struct Held {
        DimseMessage* message = nullptr;
        uint32_t left = 0;  // fragments the walk has not passed
        bool given = false;
        // Copies of its command set's fragments in later PDUs, which it was made again with when
        // it was written out (WrittenOutPdus): owned as long as the message.
        PdvRecord* carried = nullptr;
        Held* prev = nullptr;
        Held* next = nullptr;
    };

    void Merged(PduListNode& node, int32_t place);
    void FeedOne();
    bool EnsureReady();
    void Register(DimseMessage* message, PdvRecord* carried = nullptr);
    void Free(Held* held);
    void Leave();
    void Complete();
    void MakeAssembler();
    void Drop(PduListNode& node, int32_t place);
    bool Dropped(int32_t place) const;
    void SkipDropped();
    void ProposeResume(const PduListNode& node, int32_t place);
    void WriteOut();
    bool TakeBack();

    std::unique_ptr<CCapturedAssociation>& association_;
    DcmQuestionCallback question_;
    // The connection's PDUs merged; its directions are the connection's requestor's and
    // acceptor's as they were taken.
    MergedPduStream stream_;
    std::vector<std::string> startTexts_;

    DcmDiagText assemblyText_;
    std::unique_ptr<DimseAssembler> assembler_;
    int assemblyRc_ = 0;
    bool assemblyDone_ = false;

    // The merged PDUs held: the stream's front is the walk's, toFeed_ the assembly's next (null:
    // not merged yet).
    PduListNode* toFeed_ = nullptr;
    PduListNode* kept_ = nullptr;  // A-ASSOCIATE-RQ and -AC PDUs passed
    PduListNode* lastFedHeld_ = nullptr;  // the last PDU fed still in the stream (null: none)
    int32_t fed_ = 0;
    int32_t walked_ = 0;  // the place of the stream's front
    uint64_t held_ = 0;   // PDUs in the stream
    // The places of PDUs let go as soon as they were fed, as ascending ranges [first, end).
    DroppedPlaces dropped_;
    bool registered_ = false;  // a message was handed on during the last Feed
    double firstFrame_ = 0.0;  // of the first PDU merged
    // None of the association's A-ASSOCIATE PDUs was captured: its roles came from its commands.
    bool startMissing_ = false;
    uint64_t mostHeld_ = 0;

    // The walk within the stream's front.
    bool inNode_ = false;
    bool leave_ = false;  // the front was given whole: it goes at the next call
    const PdvRecord* pdv_ = nullptr;
    int32_t pdvIndex_ = 0;
    bool pduGiven_ = false;
    Held* given_ = nullptr;  // the message given last
    std::function<void(const PduListNode&)> watch_;

    std::unordered_map<uint64_t, Held*> owners_;  // (PDU, PDV) of a fragment -> its message
    // The fragments, in PDUs held, of messages written out with the PDU they began in: owned again
    // when the walk makes those messages again, before it comes to them.
    std::unordered_set<uint64_t> ownerOut_;
    // The fragments, in PDUs held, that no message takes (DimseAssembler::LastLeftOut): a PDU of
    // theirs may be written out, where a fragment of no known message may still be one of a
    // message not handed on yet.
    std::unordered_set<uint64_t> ownerless_;
    Held* live_ = nullptr;  // every message handed on and not freed
    bool completed_ = false;
    bool holding_ = false;
    // Resume points: the one proposed as its PDU was merged, completed as it is fed and walked into.
    int32_t resumeEvery_ = 0;
    std::function<void(const ResumeAt&)> resumeWatch_;
    bool resumable_ = false;  // the roles were told by A-ASSOCIATE PDUs
    int32_t nextResume_ = 1;
    struct Candidate {
        ResumeAt at;
        bool carried = false;  // the assembly's state was taken as its PDU was fed
    };
    std::deque<Candidate> candidates_;  // in the order of their places
    // The fragments, in PDUs fed and not walked yet, of a message carried over from before the
    // resume point this walk began at (DimseAssembler::LastCarriedOn): the walk gives nothing there.
    std::unordered_set<uint64_t> carriedOn_;
    PduListNode* passed_ = nullptr;             // the PDUs left while holding
    std::vector<DimseMessage*> givenMessages_;  // the messages given and passed while holding
    PdvRecord* givenCarried_ = nullptr;         // and the fragments they were made again with
    // The PDUs written out, and where the look for the next ones goes on: after scanAfter_ (a
    // PDU in the stream; null: its front), whose place is scanPlace_.
    WrittenOutPdus writtenOut_;
    uint64_t writeOutFrom_ = kWriteOutFrom;
    PduListNode* scanAfter_ = nullptr;
    int32_t scanPlace_ = 0;
};
