// Writing one captured association to a file: every PDU and DIMSE message in wire order, each
// through its presenter, as text report lines (mode 0), DVT script blocks (mode 1) or the
// MergeDPM text of the service elements (mode 2).
#pragma once

#include <cstdint>
#include <memory>

#include "analyser/capture/TcpConnection.h"
#include "analyser/presentation/CStdioFile.h"
#include "analyser/presentation/PresentationState.h"

class CPresenter;
struct DimseMessage;
struct PduListNode;

// An output file and the peer it belongs to. The caller sets the peer (0 until then), opens
// and closes the file.
struct PeerOutputFile {
    CStdioFile file;
    Ipv4Address address{};  // wire order, as the receiving address of the PDU records
    uint16_t port = 0;
};

// Makes the presenter of one DIMSE message (the caller deletes it). The message presenter's
// module registers it at start-up; while none is registered, messages are passed over.
using DimseMessagePresenterFactory = CPresenter* (*)(PresentationState& presentation, const DimseMessage& message,
                                                     int32_t sentByRequestor);
void SetDimseMessagePresenterFactory(DimseMessagePresenterFactory factory);

enum : int32_t { kWriteReport = 0, kWriteDvt = 1, kWriteMergeDpm = 2 };

// Writes the association's units in PDU-list order through presenters of the given context;
// returns the mode. A unit was sent by the requestor when its receiving address and port are
// the acceptor's. Mode 0 writes report lines to the context's report file (the caller sets it
// and the endpoint texts). Mode 1 (both files
// needed) writes a unit received by A's peer as SEND into B and RECEIVE into A, one received by
// B's peer the other way round, and nothing for any other unit. Mode 2 (file A needed) writes
// only the units received by A's peer into A. Each association starts with an empty
// presentation-context map.
int32_t WriteAssociationMessages(PresentationState& presentation, const PduListNode* pdus, const DimseMessage* messages, const Ipv4Address& acceptorIp,
                                 uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat, int32_t mode,
                                 PeerOutputFile* fileA, PeerOutputFile* fileB);

// The writer of WriteAssociationMessages one unit at a time, for a caller that has the units as
// they come (the batch's window over a long association): the same output as the walk over the
// whole lists when given the same units in the same order. Begins the association in the context.
class AssociationUnitWriter {
public:
    AssociationUnitWriter(PresentationState& presentation, const Ipv4Address& acceptorIp, uint16_t acceptorPort,
                          int32_t showTimes, int32_t timeFormat, int32_t mode, PeerOutputFile* fileA,
                          PeerOutputFile* fileB);
    ~AssociationUnitWriter();
    AssociationUnitWriter(const AssociationUnitWriter&) = delete;
    AssociationUnitWriter& operator=(const AssociationUnitWriter&) = delete;

    void Pdu(const PduListNode& node);
    void Message(const DimseMessage& message);

private:
    class Writer;
    std::unique_ptr<Writer> writer_;
};

// The text report of a PDU list as the PDU page writes it: every PDU in list order through its
// presenter's WriteReport into the context's report file, P-DATA-TF PDUs as PDUs and no DIMSE
// message. A PDU was sent by the requestor when its receiving address and port are the
// acceptor's. The list starts with an empty presentation-context map. Null writes nothing.
void WritePduReport(PresentationState& presentation, const PduListNode* pdus, const Ipv4Address& acceptorIp, uint16_t acceptorPort, int32_t showTimes,
                    int32_t timeFormat);
