// The units of a captured association in wire order as the service-element views show and the
// writers write them: each DIMSE message once, at its first fragment; a P-DATA-TF PDU once when
// one of its fragments belongs to no message; every other PDU as it is. Without messages every
// PDU is a unit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct DimseMessage;
struct PduListNode;
struct PdvRecord;

void ForEachAssociationUnit(const PduListNode* pdus, const DimseMessage* messages,
                            const std::function<void(const PduListNode&)>& onPdu,
                            const std::function<void(const DimseMessage&)>& onMessage);

// The same units one at a time, so that a caller can list a long association over several
// turns (a window that fills its rows while it answers). The lists must outlive the walk.
class AssociationUnitWalk {
public:
    AssociationUnitWalk(const PduListNode* pdus, const DimseMessage* messages);
    ~AssociationUnitWalk();
    AssociationUnitWalk(const AssociationUnitWalk&) = delete;
    AssociationUnitWalk& operator=(const AssociationUnitWalk&) = delete;

    // Readies the walk in steps until the clock passes until (one step at least: a walk of a
    // few thousand messages is ready after one call); true once it is ready. Next readies
    // what is left at once.
    bool Prepare(std::chrono::steady_clock::time_point until);
    // The next unit: a PDU (message null) or a message (pdu null); false, both null, after the
    // last.
    bool Next(const PduListNode*& pdu, const DimseMessage*& message);

private:
    class FragmentIndex;
    std::unique_ptr<FragmentIndex> index_;  // null without messages
    // The messages given so far, by their place in the list: a bit each (a long association's
    // walk used to keep a set entry of about 40 bytes per message).
    std::vector<bool> shown_;
    const PduListNode* node_;  // the PDU the walk is in
    int32_t pduPosition_ = 0;
    const PdvRecord* pdv_ = nullptr;  // its next PDV to look at, when node_ is a P-DATA-TF
    int32_t pdvIndex_ = 0;
    bool inPdvs_ = false;   // node_'s PDVs are being walked
    bool pduShown_ = false;  // node_ was given as a unit
};

#include <string>
#include <vector>

// The remarks the PDU view shows on the P-DATA-TF PDUs that carry a message's fragments (the
// PDU's own and those of the fragments' PDVs, such as bytes the capture lacks), each once, in
// wire order, in the form of the view's Error column ("\r\n" turned into ";"). Empty when there
// are none. Made once per association.
class MessageFragmentRemarks {
public:
    explicit MessageFragmentRemarks(const PduListNode* pdus);
    std::string Of(const DimseMessage& message) const;

private:
    std::vector<const PduListNode*> byPosition_;
};
