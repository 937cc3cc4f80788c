// The MergeDPM user-information text of one captured association: the user information, the
// TCP/IP statistics of both byte streams, the association information, the PDU information and
// the service elements of both sides. The batch export writes it with empty user fields, the
// connection window with what the user typed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/CaptureMapping.h"
#include "analyser/presentation/AssociationWriters.h"

class CCapturedAssociation;

// The user's fields in the order of their lines: hospital name, city, country; person name,
// e-mail, phone; system 1 manufacturer, name, version, AE title, IP, TCP port, max PDU length,
// conformance statement; the same eight for system 2; the interoperability results.
struct MergeDpmUserInfo {
    static constexpr size_t kFields = 23;
    std::array<std::string, kFields> fields;
};

// Writes the text from "<Begin of file>" to "<End of file>" and its line end into the file; the
// file's peer fields are set and changed here. The service elements carry the times as the flag
// and the format say.
void WriteMergeDpmUserInfo(PresentationState& presentation, PeerOutputFile& file, const CCapturedAssociation& association,
                           const MergeDpmUserInfo& user = {}, int32_t showTimes = 1, int32_t timeFormat = 0);

// The same text of an association written from one walk of a window over it (AssociationWindow),
// beside the other writers: every PDU as the walk goes into it (Passed), the units it gives
// (Pdu, Message), then End.
//
// KEY: what decides the place of a unit in the text is the unit's place in the association's
// whole lists, never when the walk met it. The text lists the requestor's PDUs, then the
// acceptor's, then the service elements each side sent; the walk meets them in the lists' order,
// interleaved. Each of those four sections takes its units in the walk's order, which is its order
// in the lists, into an unnamed temporary file of its own (CStdioFile::OpenTemporary), and End
// joins them in the text's order after the head (the connection's figures, read once the
// extraction ended) and the services lists of the A-ASSOCIATE PDUs, which the window keeps to its
// end. Each section has its own presentation context, as each walk of the whole lists begins
// afresh: the service elements' two begin with an empty context map each; the PDU information and
// the services lists share one, of which the PDU information reads only the services.
class MergeDpmWriter {
public:
    // The file (opened by the time End writes) must outlive the writer; its peer fields are set
    // and changed here.
    MergeDpmWriter(const PresentationState& presentation, PeerOutputFile& file, const MergeDpmUserInfo& user = {},
                   int32_t showTimes = 1, int32_t timeFormat = 0);
    ~MergeDpmWriter();
    MergeDpmWriter(const MergeDpmWriter&) = delete;
    MergeDpmWriter& operator=(const MergeDpmWriter&) = delete;

    // Makes the temporary files, before the window begins: false when one cannot be made (the
    // association is then extracted and written whole).
    [[nodiscard]] bool Open();
    // Once the window took the roles: the connection must outlive the writer.
    void Begin(const TcpConnection& connection);
    // Each PDU of the association in list order, while it is held.
    void Passed(const PduListNode& node);
    // The units in AssociationUnitWalk's order.
    void Pdu(const PduListNode& node);
    void Message(const DimseMessage& message);
    // Writes the text into the file; the A-ASSOCIATE PDUs passed must still be held. A section
    // that could not be written or read back marks the file failed.
    void End();

private:
    PresentationState info_;  // the PDU information and the services lists
    PeerOutputFile& file_;
    const TcpConnection* connection_ = nullptr;
    MergeDpmUserInfo user_;
    CStdioFile requestorPdus_;
    CStdioFile acceptorPdus_;
    // The service elements each side sent: their files' peer is the receiver.
    PresentationState requestorContext_;
    PresentationState acceptorContext_;
    PeerOutputFile requestorElements_;
    PeerOutputFile acceptorElements_;
    std::unique_ptr<AssociationUnitWriter> requestorWriter_;
    std::unique_ptr<AssociationUnitWriter> acceptorWriter_;
    int32_t showTimes_;
    int32_t timeFormat_;
    std::vector<const PduListNode*> associates_;  // the A-ASSOCIATE-RQ and -AC PDUs passed
    CapturedBytesRelease passed_{kCapturedReleaseStep};
};
