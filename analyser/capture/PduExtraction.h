// Cutting one direction of a reassembled TCP connection into Upper Layer PDUs, one run of
// contiguous segments per call.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "analyser/capture/PduListNode.h"
#include "core/DcmDiagnostics.h"
#include "core/DcmElemNode.h"

// Status codes of a failed PDU read during extraction.
enum PduExtractionStatus : int32_t {
    kExtractNoMemory = 1,
    kExtractNoCursor = 2,
    kExtractAssociateRQ = 2700,
    kExtractAssociateAC = 2705,
    kExtractAssociateRJ = 2706,
    kExtractReleaseRQ = 2707,
    kExtractReleaseRP = 2708,
    kExtractAbort = 2709,
    kExtractPData = 2710,
    kExtractTypeAbove7 = 2906,
    kExtractTypeZero = 2907,
};

// Reads the PDUs of the run of segments that starts at cursor and appends a node for each at
// *slot (the list head or the next of the last node), every node marked as received by
// receiverIp:receiverPort. The cursor moves to where the next call must go on (null at the
// end of the chain). 0 when the run was read to its end; otherwise one of the codes above, or
// 1106 when no VR source is ready. Texts go to messages; the question callback is passed on
// and never called. A stop request ends the read between two PDUs with the cursor at null.
//
// With handOver, each node goes to it as soon as it is read (whole, never touched again by this
// call) instead of being appended at *slot; the records of A-ASSOCIATE PDUs it handed over must
// stay held until the call returns, as the P-DATA-TF PDUs after them are read against them.
//
// With context, the run is read as if the A-ASSOCIATE records it holds came before the cursor
// in the same run (a walk that begins again at a PDU boundary), and before each node is handed
// over or appended, context is set to the records that PDU was read against.
using PduHandOver = std::function<void(PduListNode*)>;
// The A-ASSOCIATE-RQ and -AC records a P-DATA-TF is read against: the last of each before it in
// its run.
struct PduReadContext {
    const AssociatePduRecord* rq = nullptr;
    const AssociatePduRecord* ac = nullptr;
};
[[nodiscard]] int ExtractPdus(TcpSegment*& cursor, const Ipv4Address& receiverIp, uint16_t receiverPort, PduListNode** slot,
                DcmDiagText* messages, DcmQuestionCallback question, std::stop_token stop = {},
                const PduHandOver* handOver = nullptr, PduReadContext* context = nullptr);

// Where the stream continues after a PDU whose declared end lies `missing` bytes beyond the
// run that ended with segment last: the segment holding that end (its consumed count set to
// the bytes before it), or null.
TcpSegment* SkipPastMissing(TcpSegment* last, int64_t missing);

// Where the extraction of a stream whose start was not captured (its chain does not begin with a
// SYN) begins: when its first bytes are no PDU, at the first PDU boundary (a PDU type and length
// that hold together with the PDUs that follow), with a remark in messages on the bytes skipped;
// else, and for a chain that begins with a SYN, the chain itself. `other`, the other direction's
// chain when given, confirms a boundary whose PDUs carry a command it answers or asked for.
TcpSegment* SkipToFirstPdu(TcpSegment* chain, DcmDiagText* messages, TcpSegment* other = nullptr);
