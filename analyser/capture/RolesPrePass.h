// The roles of a long association told before its first line is written: a pass over its
// connection ahead of the batch's window (AssociationWindow), in the memory of a few PDUs.
//
// The window writes an association as it extracts it, so it must know from the start which side
// is the requestor. Its A-ASSOCIATE PDUs tell at once where the capture holds them first on each
// side; otherwise the pre-pass runs: the connection is read through the window's own stream
// (MergedPduStream: each direction on a thread of its own, the two merged), assembled as the
// window does (a PDU whose PDVs all joined an open data set let go as it is fed, a command no data
// set can join handed on ahead), and each PDU is freed once nothing can look at it again. It notes each side's
// first A-ASSOCIATE PDU (and first -AC or -RJ), and, while none is met, hands the messages and
// PDUs to CommandRoles until a firm command settles the roles.
// Once they are settled, or an A-ASSOCIATE PDU was met, the rest is only read for the types of
// its PDUs (a late A-ASSOCIATE PDU still decides).
//
// KEY: the roles decided by the pre-pass equal those decided from the whole lists. It reads each
// direction with the extraction's own steps (ExtractDirection, from the same state of the
// segments: what the extraction marks on them is put back afterwards), merges with the same rule
// (AcceptorsFirst), assembles with the same assembler fed in the same order, each fragment's
// continuation looked for in the PDUs its side sends after it (MergedPduStream::ContinuationFollows:
// the PDUs the whole list's look goes through), and gives every message and PDU, at its place, to
// the decision the whole lists are given to (CommandRoles); its remarks are thrown away. A command
// set left open so stays open only while its side's next PDU may still continue it: the other side's
// PDUs after it are fed, handed on and let go meanwhile, not merged ahead and held.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "analyser/capture/CommandRoles.h"
#include "analyser/capture/DimseAssembler.h"
#include "analyser/capture/DroppedPlaces.h"
#include "analyser/capture/ExtractionSteps.h"
#include "analyser/capture/MergedPduStream.h"

class RolesPrePass {
public:
    enum class Outcome {
        // No thread could be made, or memory ran out: the association is to be extracted whole.
        Failed,
        // Neither direction holds a PDU.
        NoPdus,
        // A side holds an A-ASSOCIATE PDU: its roles come from those (RequestorSide, AcceptorSide).
        Associate,
        // None was captured: the roles come from the commands (CommandsReversed).
        Commands,
    };
    // What a direction's PDUs tell of the association's start.
    struct Side {
        bool anyPdu = false;
        uint8_t firstAssociate = 0;  // the type of its first A-ASSOCIATE PDU (RQ 1, AC 2, RJ 3), 0: none
        uint8_t firstAnswer = 0;     // the type of its first -AC or -RJ, 0: none
        double answerFrame = 0.0;    // the first frame of that answer
    };

    // Whether the pre-pass is needed before the window's roles are known: a direction begins with
    // bytes other than an A-ASSOCIATE PDU's, so that its first one may lie anywhere (the window's
    // own look for them holds every PDU it passes).
    static bool Needed(const TcpConnection& connection);

    // The connection must outlive the pre-pass; nothing else may extract it meanwhile.
    RolesPrePass(TcpConnection& connection, DcmQuestionCallback question, DataSetKeeping keeping);
    ~RolesPrePass();
    RolesPrePass(const RolesPrePass&) = delete;
    RolesPrePass& operator=(const RolesPrePass&) = delete;

    // Reads the connection; its segments are left as they were.
    Outcome Run();

    // The direction the connection calls its requestor's, and its acceptor's.
    const Side& RequestorSide() const { return sides_[0]; }
    const Side& AcceptorSide() const { return sides_[1]; }
    // With Commands: whether the side the connection calls its requestor is the acceptor.
    bool CommandsReversed() const { return reversed_; }
    // The most PDUs held at once (merged and not freed; the queues hold at most 256 a side more),
    // for the tests.
    uint64_t MostPdusHeld() const { return mostHeld_; }

private:
    // Whether every PDU of a side was read, or what is left cannot change its Side.
    bool Settled(int direction) const { return sides_[direction].firstAnswer != 0; }
    void Note(int direction, const PduListNode& node);
    void Assemble();
    void FreeBehind(int32_t before);
    void DropFed(PduListNode& node, int32_t place);
    void LetGoFed();
    void MarkDropped(int32_t place);
    void Drain(int direction);
    void StopAll();
    bool AnyAssociate() const;

    TcpConnection& connection_;
    DcmQuestionCallback question_;
    DataSetKeeping keeping_;
    Side sides_[2];  // the connection's requestor, acceptor
    // The segments' marks before the pass (those not zero), put back after it.
    std::vector<std::pair<TcpSegment*, int32_t>> marks_;

    CommandRoles roles_;
    MergedPduStream stream_;
    DcmDiagText assemblyText_;  // thrown away
    std::unique_ptr<DimseAssembler> assembler_;
    // The merged PDUs not freed begin at place freed_ (the stream's front); toFeed_ is the
    // assembly's next (null: not merged yet).
    PduListNode* toFeed_ = nullptr;
    int32_t fed_ = 0;
    int32_t freed_ = 0;  // the place of the stream's front
    PduListNode* lastFedHeld_ = nullptr;  // the last PDU fed still in the stream (null: none)
    // The places of PDUs let go as soon as they were fed, as ascending ranges [first, end).
    DroppedPlaces dropped_;
    uint64_t held_ = 0;  // PDUs merged and not freed
    // The look for PDUs fed behind a message still open that may go (LetGoFed): it goes on after
    // scanAfter_, the PDU at place scanPlace_ (null: from the front).
    PduListNode* scanAfter_ = nullptr;
    int32_t scanPlace_ = 0;
    uint64_t mostHeld_ = 0;
    bool reversed_ = false;
};
