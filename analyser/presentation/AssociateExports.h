// The report lines, DVT script blocks and MergeDPM services lists of the A-ASSOCIATE-RQ and
// -AC presenters (WriteReport, WriteDvtScript, WriteMergeDpmAssociationInfo, declared with the
// presenters). Each request output refills the context's presentation-context map with its own
// text per proposed context; the accept of the same output reads it back.
#pragma once

#include <cstddef>
#include <vector>

#include "analyser/presentation/AssociatePresenter.h"

struct PduListNode;

// The role selection sub-items that the services list of a request pairs with its contexts:
// walking the PDU list from the request on, those of the last A-ASSOCIATE-AC taken before the
// end of the list or before an A-ASSOCIATE-AC without a record or without such sub-items.
const SCPSCURoleSelectRecord* FindNegotiatedRoles(const PduListNode* from);
// The same walk over the PDUs of a list from index `from` on, given in their order; PDUs other than
// A-ASSOCIATE-AC may be left out (the A-ASSOCIATE PDUs a window keeps).
const SCPSCURoleSelectRecord* FindNegotiatedRoles(const std::vector<const PduListNode*>& pdus, size_t from);
