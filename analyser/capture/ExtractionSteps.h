// The steps of ExtractAssociationMessages, shared with the batch's window over a long
// association (AssociationWindow), which takes them one PDU at a time. Internal to the library.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/PduExtraction.h"

namespace extraction {

// The association keeps every remark (its reports list them); errors, the text shown after the
// extraction, gets them too unless the user skips error messages.
void AddBlock(CCapturedAssociation& association, std::string& errors, bool skip, const std::string& block);
// A direction's texts as one block, or "Error occurs while extracting PDUs" when it has none and
// status tells a failure.
void AddDirectionBlock(CCapturedAssociation& association, std::string& errors, bool skip, const std::string& collected,
                       int status);
// The assembly's texts as one block, or "Error occurs while extracting service elements".
void AddAssemblyBlock(CCapturedAssociation& association, std::string& errors, bool skip, const DcmDiagText& messages,
                      int rc);

// Extracts one direction's PDUs into list (or hands each to handOver); ORs the statuses into
// status. `other`, the other direction's chain, may confirm where a stream begun inside a PDU
// resumes.
//
// With resume, the extraction begins at resume->at instead (a segment whose payload begins with a
// PDU; null: nothing is read), its first run read against resume->context; with inForce, it is
// set before each PDU is handed over to the records that PDU was read against.
struct DirectionResume {
    TcpSegment* at = nullptr;
    PduReadContext context;
};
void ExtractDirection(TcpSegment* chain, TcpSegment* other, const Ipv4Address& receiverIp, uint16_t receiverPort,
                      PduListNode*& list, std::string& collected, int& status, DcmQuestionCallback question,
                      const std::stop_token& stop, const PduHandOver* handOver = nullptr,
                      const DirectionResume* resume = nullptr, PduReadContext* inForce = nullptr);

// The type of the first A-ASSOCIATE PDU (RQ 1, AC 2, RJ 3) of a list, or 0 when it holds none.
uint8_t FirstAssociatePdu(const PduListNode* list);
// Whether the connection's roles were taken the wrong way round: its first captured segment came
// from the acceptor because the frames before it were lost. The side that sent the A-ASSOCIATE-AC
// or -RJ, or received the -RQ, is the acceptor.
bool RolesReversed(const PduListNode* requestorList, const PduListNode* acceptorList);
// The same from the type of each side's first A-ASSOCIATE PDU (0: none).
bool RolesReversed(uint8_t sentByRequestor, uint8_t sentByAcceptor);
// The remark on an association whose A-ASSOCIATE-RQ was not captured while the answer to it was;
// empty when the acceptor's list holds no answer.
std::string MissingRequestText(const PduListNode* acceptorList);
// The same for the acceptor's first A-ASSOCIATE-AC (2) or -RJ (3), in frame answerFrame.
std::string MissingRequestText(uint8_t answerType, double answerFrame);
// The remark on an association none of whose A-ASSOCIATE PDUs was captured, whose merged list
// begins in frame firstFrame.
std::string MissingStartText(double firstFrame);
// The remark on a connection of which one direction only was captured (a one-way mirror port,
// asymmetric routing), told from the captured side's acknowledgements; empty when they show no
// bytes sent the other way.
std::string MissingDirectionText(const TcpSegment* missing, const TcpSegment* captured, const TcpAckSpan& acks,
                                 const char* missingRole, const char* capturedRole);
// The remarks on the start of an association (its roles taken): MissingRequestText, then
// MissingDirectionText of either side.
std::vector<std::string> StartTexts(const TcpConnection* c, const PduListNode* requestorList,
                                    const PduListNode* acceptorList);
// The same with the remark on a request not captured made already (empty: none).
std::vector<std::string> StartTexts(const TcpConnection* c, std::string missingRequest);

// Just past the furthest byte a chain's segments carry (a SYN counts one), in sequence space.
struct StreamEnd {
    bool known = false;
    uint32_t end = 0;
};
StreamEnd EndOf(const TcpSegment* chain);

// The order of the two directions' PDUs: a PDU goes after every PDU of the other direction whose
// first byte it acknowledges, so a capture that held a frame back keeps the order in which the
// peers sent; where the numbers tell nothing, the first frame decides (the requestor's first on
// a tie). Whether the acceptor's head goes before the requestor's; it needs nothing but the two
// heads and each chain's end.
bool AcceptorsFirst(const PduListNode& requestor, const PduListNode& acceptor, const StreamEnd& requestorEnd,
                    const StreamEnd& acceptorEnd);

// ExtractAssociationMessages from both directions' lists on: the roles, the remarks on the start,
// the merge, the assembly and the bursts (the association may be deleted, as there).
void AssembleAssociation(CCapturedAssociation*& association, std::string& errors, bool skip,
                         PduListNode* requestorList, PduListNode* acceptorList, DcmQuestionCallback question,
                         const capture::JobControl& job, size_t errorsBefore);

}  // namespace extraction
