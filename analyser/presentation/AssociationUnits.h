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
