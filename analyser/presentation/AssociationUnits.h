// The units of a captured association in wire order as the service-element views show and the
// writers write them: each DIMSE message once, at its first fragment; a P-DATA-TF PDU once when
// one of its fragments belongs to no message; every other PDU as it is. Without messages every
// PDU is a unit.
#pragma once

#include <functional>

struct DimseMessage;
struct PduListNode;

void ForEachAssociationUnit(const PduListNode* pdus, const DimseMessage* messages,
                            const std::function<void(const PduListNode&)>& onPdu,
                            const std::function<void(const DimseMessage&)>& onMessage);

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
