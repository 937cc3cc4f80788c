// A connection's PDUs in the order of the whole lists, a few at a time: each direction is extracted
// on a thread of its own (ExtractDirection with a PduHandOver) into a bounded queue, and the merge
// takes the next PDU from the two heads alone (AcceptorsFirst, the rule MergeByAcknowledgements
// applies to whole lists). The batch's window (AssociationWindow) and the pass that tells the roles
// ahead of it (RolesPrePass) both read a connection through it.
//
// KEY: the merged order is the whole lists' order. Each direction is read with the extraction's
// own steps, neither thread reads before both run (the extraction marks the segments both read),
// and the merge compares only the two heads and each chain's end, as the whole-list merge does;
// the continuation of a P-DATA-TF's last fragment that is not the last of its set is looked for
// among the PDUs its receiver receives after it (ContinuationFollows), which in the whole list
// are that direction's PDUs in their order: the merged ones after it, then those not merged yet.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "analyser/capture/DimseAssembler.h"
#include "analyser/capture/ExtractionSteps.h"

class MergedPduStream {
public:
    // Called with each PDU as it is taken from a direction's queue (0: the direction the
    // connection called its requestor's when Start ran, 1: its acceptor's), under that queue's lock.
    using Taken = std::function<void(int direction, const PduListNode& node)>;
    // Called with each PDU as it joins the merged list, and its place in it.
    using Merged = std::function<void(PduListNode& node, int32_t place)>;

    MergedPduStream(DcmQuestionCallback question, Taken taken, Merged merged);
    // Stops the threads and frees every PDU still held.
    ~MergedPduStream();
    MergedPduStream(const MergedPduStream&) = delete;
    MergedPduStream& operator=(const MergedPduStream&) = delete;

    // Starts both directions' threads; the connection must outlive the stream. Without a
    // connection both directions are empty. False when a thread could not be made: nothing was
    // read then, and the threads that were made are joined.
    bool Start(TcpConnection* connection);
    // Starts both directions again where a walk of the same connection stood before the PDU at
    // merged place `place`: the requestor's (as the connection takes the roles now) and the
    // acceptor's reading begin at their resume points, and the merge counts on from place.
    bool Resume(TcpConnection* connection, const extraction::DirectionResume& requestor,
                const extraction::DirectionResume& acceptor, int32_t place);
    // The chains' ends the merge compares with (EndOf of the requestor's and the acceptor's chain).
    void MergeBy(const extraction::StreamEnd& requestorEnd, const extraction::StreamEnd& acceptorEnd) {
        requestorEnd_ = requestorEnd;
        acceptorEnd_ = acceptorEnd;
    }
    const extraction::StreamEnd& RequestorEnd() const { return requestorEnd_; }
    const extraction::StreamEnd& AcceptorEnd() const { return acceptorEnd_; }
    // The merge takes direction 1 as the requestor's from now on (the roles were taken the wrong
    // way round).
    void SwapRoles() { std::swap(requestor_, acceptor_); }

    // Merges the next PDU behind the merged list; false at the end of both directions.
    bool MergeOne();
    // Whether the set whose fragment `last` ends the merged P-DATA-TF `node` goes on in the next PDU
    // its receiver receives (FindContinuation over the whole list after it): looked for in the
    // merged PDUs after it, then in its direction's PDUs not merged yet (taking them from its queue,
    // waiting for them as the merge does), so that the PDUs the other direction sends meanwhile
    // need not be merged ahead. Only where both directions go to one receiver are they merged
    // ahead (MergeAheadFor) and looked for in the list.
    bool ContinuationFollows(PduListNode& node, const PdvRecord& last);
    // The first PDU of the merged list (null: none merged and not taken yet).
    PduListNode* Front() const { return front_; }
    // Takes the first PDU off the merged list; the caller owns it.
    PduListNode* PopFront();
    // Takes a PDU off the merged list, the one after `previous` (null: the first); the caller owns it.
    PduListNode* Unlink(PduListNode* previous);
    // Puts a PDU the caller took off (and made again) back in front of the merged list.
    void PushFront(PduListNode* node) {
        node->next = front_;
        front_ = node;
        if (last_ == nullptr) last_ = node;
    }
    // Frees PDUs the caller is done with (a chain); A-ASSOCIATE-RQ and -AC PDUs are kept until the
    // stream goes, as the extraction of the PDUs after them reads their contexts.
    void Release(PduListNode* chain);
    int32_t MergedCount() const { return merged_; }
    // Of the PDU merged last (valid within the Merged hook and until the next merge): the records
    // it was read against, and the other direction's next PDU (null at that direction's end) with
    // the records that one was read against.
    const PduReadContext& MergedContext() const { return mergedContext_; }
    const PduListNode* OtherHead() const { return otherHead_; }
    const PduReadContext& OtherContext() const { return otherContext_; }

    // The first fragment the direction whose PDUs go to (receiverIp, receiverPort) sends next, looked
    // for in its PDUs merged and not fed yet (from notFed, the first of them, on; null: none), then
    // in its PDUs not merged yet (taking them from its queue, waiting for them as the merge
    // does), past A-ASSOCIATE, A-RELEASE and A-ABORT PDUs and P-DATA-TF PDUs without PDVs. Known
    // with fragment null: the direction sends no fragment any more (its end, or a PDU of a type
    // outside 1 to 7, where the assembly ends). Not known when no direction (or both) goes there,
    // or none was met within kLookAhead PDUs of each kind.
    using NextFragment = DimseAssembler::NextFragment;
    NextFragment NextFragmentTo(const Ipv4Address& receiverIp, uint16_t receiverPort, const PduListNode* notFed);
    static constexpr int kLookAhead = 64;

    // A direction's PDUs taken from its queue and not merged yet (by Start's index).
    PduListNode* Pending(int direction) const { return directions_[direction].head; }
    // Takes a direction's PDUs until one of a type in [lowType, highType] is pending, or its end.
    void BufferUntil(int direction, uint8_t lowType, uint8_t highType);
    // Gives up a direction's pending PDUs to the caller.
    PduListNode* TakePending(int direction);
    // Takes the PDUs queued on a direction since, waiting for one; false at its end.
    bool Take(int direction) { return Fill(directions_[direction]); }
    // Ends a direction's reading; its thread stops at its next PDU.
    void StopDirection(int direction);
    bool Stopped(int direction) const { return directions_[direction].stop.stop_requested(); }

    // Waits for the threads to end (they end at the end of their directions, or once stopped).
    void Join();
    // Stops and joins the threads (a caller that holds PDUs of the stream, such as an assembly
    // fed from it, lets them go after this and before the stream goes).
    void Stop();

    // After Join: what a direction's extraction remarked, its status, and whether it failed (memory).
    const std::string& Remarks(int direction) const { return directions_[direction].collected; }
    int Status(int direction) const { return directions_[direction].status; }
    bool Failed(int direction) const { return directions_[direction].failure != nullptr; }

private:
    struct Direction {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<PduListNode*> queue;
        std::deque<PduReadContext> queueContexts;  // what each queued PDU was read against
        PduReadContext inForce;                    // set by the extraction, on the direction's thread
        bool done = false;
        std::exception_ptr failure;
        std::string collected;
        int status = 0;
        std::stop_source stop;
        std::thread thread;
        // Where its PDUs go (set when its thread is made).
        bool launched = false;
        Ipv4Address receiverIp{};
        uint16_t receiverPort = 0;
        // Taken from the queue, not merged yet.
        PduListNode* head = nullptr;
        PduListNode** tail = &head;
        std::deque<PduReadContext> pendingContexts;
    };

    // Merges the PDUs after a P-DATA-TF that the assembly looks in for the continuation of its
    // last fragment: up to the next one its receiver receives that is not a P-DATA-TF without PDVs.
    void MergeAheadFor(PduListNode& node);
    bool StartFrom(TcpConnection* c, const extraction::DirectionResume* requestor,
                   const extraction::DirectionResume* acceptor);
    void Launch(int index, TcpSegment* chain, TcpSegment* other, const Ipv4Address& receiverIp,
                uint16_t receiverPort, const extraction::DirectionResume* resume);
    void Hand(Direction& d, PduListNode* node);
    bool Fill(Direction& d);
    PduListNode* Head(Direction& d);

    // The sides' threads wait until both run (Open), or end at once when one could not be made.
    enum class Gate { Closed, Open, Abandoned };
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    Gate gate_ = Gate::Closed;

    DcmQuestionCallback question_;
    Taken taken_;
    Merged mergedHook_;
    Direction directions_[2];  // the connection's requestor, acceptor as they were taken
    Direction* requestor_ = &directions_[0];
    Direction* acceptor_ = &directions_[1];
    extraction::StreamEnd requestorEnd_;
    extraction::StreamEnd acceptorEnd_;

    PduListNode* front_ = nullptr;
    PduListNode* last_ = nullptr;
    PduListNode* kept_ = nullptr;  // A-ASSOCIATE-RQ and -AC PDUs released
    int32_t merged_ = 0;
    PduReadContext mergedContext_;
    const PduListNode* otherHead_ = nullptr;
    PduReadContext otherContext_;
};
