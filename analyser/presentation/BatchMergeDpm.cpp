/*
 * Writes the MergeDPM text of one association: user information, TCP/IP statistics, association
 * information, then the PDUs and the service elements, each split by sending side.
 * WriteMergeDpmUserInfo does this from complete lists, walking them again for each section.
 * MergeDpmWriter gives the same layout from units that come once: it collects the four split
 * sections in temporary files and joins them in End. Its calls go Open, Begin, then Passed, Pdu
 * and Message for the units, then End. Both ways share the head, the headings and the helpers, so
 * a change of layout there reaches both.
 */
#include "analyser/presentation/BatchMergeDpm.h"

#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/DimseMessage.h"
#include "analyser/presentation/AssociateExports.h"
#include "analyser/presentation/CPresenter.h"

namespace {

const char* const kBanner =
    "********************************************************************************\r\n";

// The labels of the user-information fields.
const char* const kUserInfoLabels[MergeDpmUserInfo::kFields] = {
    "Hospital Name:         ", "Hospital City:         ", "Hospital Country:      ", "Person Name:           ",
    "Person Email:          ", "Person Tel:            ", "System 1 Manufacturer: ", "System 1 Name:         ",
    "System 1 Version:      ", "System 1 AETitle:      ", "System 1 IP:           ", "System 1 TCP:          ",
    "System 1 MaxPduLen:    ", "System 1 ConfStat:     ", "System 2 Manufacturer: ", "System 2 Name:         ",
    "System 2 Version:      ", "System 2 AETitle:      ", "System 2 IP:           ", "System 2 TCP:          ",
    "System 2 MaxPduLen:    ", "System 2 ConfStat:     ", "results:               ",
};

// The casts make the arguments fit %llu whatever type the platform uses for 64 bits.
unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }
// A negative count prints as 0; cast directly, -5 would print as 18446744073709551611.
unsigned long long U(int64_t v) { return static_cast<unsigned long long>(v < 0 ? 0 : v); }

// The line must bring its own "\r\n", as nothing is added between it and the closing banner.
void WriteHeading(CStdioFile& f, const char* line) {
    f.WriteString(kBanner);
    f.WriteString(line);
    f.WriteString(kBanner);
}

// The lines of one byte stream after its SYN and FIN lines.
void WriteStreamFigures(CStdioFile& f, const TcpSegment* chain, const TcpFlagStats& sent) {
    int64_t bytes = 0, captured = 0, notCaptured = 0, missed = 0;
    ByteStreamGapMap gaps;
    // One call fills the four totals and the gap map; the number of entries in the map is printed
    // as the number of missed blocks.
    GetByteStreamStatistics(chain, bytes, captured, notCaptured, missed, &gaps);
    f.WriteString(FormatText("\tbytes transmitted: %llu\r\n", U(bytes)));
    f.WriteString(FormatText("\tCounts: pkts= %llu;  urg= %llu;  ack= %llu;  psh= %llu;  rst= %llu;  syn= %llu;  "
                             "fin= %llu\r\n",
                             U(sent.segmentCount), U(sent.urg), U(sent.ack), U(sent.psh), U(sent.rst), U(sent.syn),
                             U(sent.fin)));
    f.WriteString(FormatText("\tSniffed: bytes= %llu; not captured= %llu; missed= %llu bytes in %zu blocks\r\n",
                             U(captured), U(notCaptured), U(missed), gaps.size()));
    // Having all the bytes is not enough: a stream with nothing missed but no FIN seen is still
    // reported as "not complete".
    const bool complete = missed == 0 && notCaptured == 0 && sent.fin != 0 && sent.syn != 0;
    f.WriteString(FormatText("\tthe bytestream is %scomplete\r\n", complete ? "" : "not "));
}

void WriteSynFin(CStdioFile& f, const TcpFlagStats& sent) {
    // The sequence number is printed only when a SYN was counted. It is in lower-case hex with an
    // H after it, so 255 reads "ffH".
    f.WriteString(sent.syn != 0 ? FormatText("\tSYN: sequence nr = %xH\r\n", sent.synSeq) : "\tSYN: not send\r\n");
    f.WriteString(sent.fin != 0 ? FormatText("\tFIN: sequence nr = %xH\r\n", sent.finSeq) : "\tFIN: not send\r\n");
}

// The result can be null, which the callers test. The presenter works on the node's own record and
// bytes, so it is used and dropped while the node is at hand.
std::unique_ptr<CPresenter> MakePresenter(PresentationState& presentation, const PduListNode& node,
                                          const TcpConnection& c) {
    const int32_t fromRequestor = node.receiverIp == c.acceptorIp && node.receiverPort == c.acceptorPort ? 1 : 0;
    return std::unique_ptr<CPresenter>(CreatePduPresenter(presentation, node.record.get(), node.pduType, fromRequestor,
                                                          node.firstFrame, node.lastFrame, node.firstSeconds,
                                                          node.firstMicroseconds, node.lastSeconds,
                                                          node.lastMicroseconds, &node.bytes));
}

// The same test as the direction flag in MakePresenter. The two must agree, or a PDU would be
// listed under one side and presented as sent by the other.
bool SentByRequestor(const PduListNode& node, const TcpConnection& c) {
    return node.receiverIp == c.acceptorIp && node.receiverPort == c.acceptorPort;
}

// From "<Begin of file>" to the TCP/IP statistics and the empty line after them.
void WriteHead(CStdioFile& f, const TcpConnection& c, const MergeDpmUserInfo& user) {
    f.WriteString("<Begin of file>\r\n\r\n");
    WriteHeading(f, "* User Information                                                             *\r\n");
    // Labels and values are paired by index. A new field needs its label at the same place in
    // kUserInfoLabels, since an array with too few labels is filled up with null pointers.
    for (size_t i = 0; i < MergeDpmUserInfo::kFields; ++i) {
        f.WriteString(kUserInfoLabels[i]);
        f.WriteString(user.fields[i]);
        f.WriteString("\r\n");
    }

    WriteHeading(f, "* TCP/IP statistics                                                            *\r\n");
    f.WriteString(FormatText("Requestor: IP: %s TCP: %u  <-->  Acceptor: IP: %s TCP: %u\r\n", c.requestorIp.Text().c_str(),
                             c.requestorPort, c.acceptorIp.Text().c_str(), c.acceptorPort));
    f.WriteString("\r\n");
    f.WriteString("Status:\r\n");
    {
        int64_t bytes = 0, captured = 0, notCaptured = 0, missed = 0;
        // Only the requestor's stream counts for the status, and the gap map is not needed here.
        GetByteStreamStatistics(c.requestorChain, bytes, captured, notCaptured, missed, nullptr);
        // Stays when no case below applies, for example when only the requestor sent a FIN and 10
        // of its bytes were missed.
        const char* status = "\terror in connection\r\n";
        // The first match wins, so two FINs decide the status even when bytes were missed. The
        // last case is reached only with a SYN from the requestor and without a FIN from at least
        // one side.
        if (c.requestorSent.fin != 0 && c.acceptorSent.fin != 0) {
            status = "\tFIN send by requestor and acceptor\r\n";
        } else if (c.requestorSent.syn == 0) {
            status = "\tno SYN send\r\n";
        } else if (missed == 0 && notCaptured == 0 && c.requestorSent.fin != 0 && c.acceptorChain != nullptr) {
            status = "\tFIN send by requestor (established)\r\n";
        }
        f.WriteString(status);
    }
    f.WriteString("Bytestream send by requestor:\r\n");
    WriteSynFin(f, c.requestorSent);
    WriteStreamFigures(f, c.requestorChain, c.requestorSent);
    f.WriteString("Bytestream send by acceptor:\r\n");
    WriteSynFin(f, c.acceptorSent);
    WriteStreamFigures(f, c.acceptorChain, c.acceptorSent);
    f.WriteString("\r\n");
}

// The services lists of the association's A-ASSOCIATE-RQ and -AC PDUs, given in list order.
void WriteAssociationInformation(PresentationState& presentation, CStdioFile& f, const TcpConnection& c,
                                 const std::vector<const PduListNode*>& associates) {
    WriteHeading(f, "* Association information                                                      *\r\n");
    // An accept whose request was not captured names no syntax another association proposed.
    presentation.BeginAssociation();
    for (size_t i = 0; i < associates.size(); ++i) {
        // The roles are looked up in the whole list from position i, so the list must be complete
        // before the first PDU is written.
        if (auto presenter = MakePresenter(presentation, *associates[i], c))
            presenter->WriteMergeDpmAssociationInfo(f, FindNegotiatedRoles(associates, i));
    }
}

void WritePduInfo(PresentationState& presentation, CStdioFile& f, const PduListNode& node, const TcpConnection& c) {
    if (auto presenter = MakePresenter(presentation, node, c)) presenter->WriteMergeDpmPduInfo(f);
}

// Kept as constants because both writers print them and their output must have the same headings.
const char* const kPduInfoHeading = "* PDU information                                                              *\r\n";
const char* const kRequestorPdus = "PDUs Send by requestor =========================================================\r\n";
const char* const kAcceptorPdus = "PDUs Send by acceptor ==========================================================\r\n";
const char* const kElementsHeading = "* Service Element information                                                  *\r\n";
const char* const kRequestorElements = "Service Elements Send by requestor =============================================\r\n";
const char* const kAcceptorElements = "Service Elements Send by acceptor ==============================================\r\n";
const char* const kEnd = "\r\n<End of file>\r\n";

}  // namespace

void WriteMergeDpmUserInfo(PresentationState& presentation, PeerOutputFile& file, const CCapturedAssociation& association,
                           const MergeDpmUserInfo& user, int32_t showTimes, int32_t timeFormat) {
    // Without a connection there are no endpoints to tell the sides apart, so nothing is written,
    // not even the head.
    if (association.connection == nullptr) return;
    const TcpConnection& c = *association.connection;
    CStdioFile& f = file.file;

    WriteHead(f, c, user);
    std::vector<const PduListNode*> associates;
    for (const PduListNode* node = association.pdus; node != nullptr; node = node->next) {
        // Types 1 and 2 are the A-ASSOCIATE-RQ and A-ASSOCIATE-AC PDUs. They are gathered in list
        // order, which the role lookup works on.
        if (node->pduType == 1 || node->pduType == 2) associates.push_back(node);
    }
    WriteAssociationInformation(presentation, f, c, associates);

    WriteHeading(f, kPduInfoHeading);
    // What the dumps read of the capture file is given back as the walks pass it.
    CapturedBytesRelease passed(kCapturedReleaseStep);
    // The PDU list is walked twice with opposite tests, so each PDU is dumped under exactly one
    // side, in list order within it.
    f.WriteString(kRequestorPdus);
    for (const PduListNode* node = association.pdus; node != nullptr; node = node->next) {
        if (!SentByRequestor(*node, c)) continue;
        WritePduInfo(presentation, f, *node, c);
        // Follows the dump, which is what reads these bytes.
        ReleasePduBytes(&node->bytes, passed);
    }
    f.WriteString(kAcceptorPdus);
    for (const PduListNode* node = association.pdus; node != nullptr; node = node->next) {
        if (SentByRequestor(*node, c)) continue;
        WritePduInfo(presentation, f, *node, c);
        ReleasePduBytes(&node->bytes, passed);
    }

    f.WriteString("\r\n");
    WriteHeading(f, kElementsHeading);
    f.WriteString(kRequestorElements);
    // In this mode the file's peer is the filter: only units it received are written. Setting the
    // acceptor here selects what the requestor sent.
    file.address = c.acceptorIp;
    file.port = c.acceptorPort;
    WriteAssociationMessages(presentation, association.pdus, association.messages, c.acceptorIp, c.acceptorPort, showTimes,
                             timeFormat, kWriteMergeDpm, &file, nullptr);
    f.WriteString(kAcceptorElements);
    file.address = c.requestorIp;
    file.port = c.requestorPort;
    // Only the file's peer has changed. The acceptor's endpoint is passed as before, because it
    // tells who sent a unit and not which units are wanted.
    WriteAssociationMessages(presentation, association.pdus, association.messages, c.acceptorIp, c.acceptorPort, showTimes,
                             timeFormat, kWriteMergeDpm, &file, nullptr);
    f.WriteString(kEnd);
}

// Makes three contexts from the caller's. The two element writers are fed in turn, and each must
// build up its own presentation contexts, as the two separate walks over whole lists do; the third
// serves the PDU dumps and the association information.
MergeDpmWriter::MergeDpmWriter(const PresentationState& presentation, PeerOutputFile& file,
                               const MergeDpmUserInfo& user, int32_t showTimes, int32_t timeFormat)
    : info_(presentation),
      file_(file),
      user_(user),
      requestorContext_(presentation),
      acceptorContext_(presentation),
      showTimes_(showTimes),
      timeFormat_(timeFormat) {}

MergeDpmWriter::~MergeDpmWriter() = default;

// Stops at the first file that fails to open, so true means all four are ready. Call it before any
// unit is given, since the units are written straight to these files.
bool MergeDpmWriter::Open() {
    return requestorPdus_.OpenTemporary() && acceptorPdus_.OpenTemporary() &&
           requestorElements_.file.OpenTemporary() && acceptorElements_.file.OpenTemporary();
}

void MergeDpmWriter::Begin(const TcpConnection& c) {
    // Only the address is kept, and End reads the statistics through it, so the connection must
    // live until then.
    connection_ = &c;
    // The service elements a side sent are those its peer received.
    requestorElements_.address = c.acceptorIp;
    requestorElements_.port = c.acceptorPort;
    acceptorElements_.address = c.requestorIp;
    acceptorElements_.port = c.requestorPort;
    // Both writers hold pointers to files inside this object, so it must stay in place until End
    // drops them. Making a writer also begins the association in its context.
    requestorWriter_ = std::make_unique<AssociationUnitWriter>(requestorContext_, c.acceptorIp, c.acceptorPort,
                                                               showTimes_, timeFormat_, kWriteMergeDpm,
                                                               &requestorElements_, nullptr);
    acceptorWriter_ = std::make_unique<AssociationUnitWriter>(acceptorContext_, c.acceptorIp, c.acceptorPort,
                                                              showTimes_, timeFormat_, kWriteMergeDpm,
                                                              &acceptorElements_, nullptr);
}

void MergeDpmWriter::Passed(const PduListNode& node) {
    // Before Begin there is no acceptor endpoint to compare with, so the PDU is passed over.
    if (connection_ == nullptr) return;
    const TcpConnection& c = *connection_;
    // Sorting by side as the PDUs come replaces the two walks over the whole list; each part file
    // keeps the order of arrival.
    WritePduInfo(info_, SentByRequestor(node, c) ? requestorPdus_ : acceptorPdus_, node, c);
    ReleasePduBytes(&node.bytes, passed_);
    // A pointer is kept, not a copy: these nodes must stay alive until End presents them.
    if (node.pduType == 1 || node.pduType == 2) associates_.push_back(&node);
}

void MergeDpmWriter::Pdu(const PduListNode& node) {
    // Testing one writer is enough, since Begin makes both and End drops both.
    if (requestorWriter_ == nullptr) return;
    // Each unit goes to both writers, and each writes only what its own file's peer received. A
    // unit the requestor sent thus ends up in requestorElements_ alone when the endpoints differ.
    requestorWriter_->Pdu(node);
    acceptorWriter_->Pdu(node);
}

void MergeDpmWriter::Message(const DimseMessage& message) {
    if (requestorWriter_ == nullptr) return;
    requestorWriter_->Message(message);
    acceptorWriter_->Message(message);
}

// Call it after the last unit. The head stands first in the text but is written only now, from the
// connection's figures as they are at this point, and the collected parts follow it.
void MergeDpmWriter::End() {
    if (connection_ == nullptr) return;
    const TcpConnection& c = *connection_;
    CStdioFile& f = file_.file;
    WriteHead(f, c, user_);
    // Needs the complete list of associates, which is why this section waits until all PDUs have
    // passed.
    WriteAssociationInformation(info_, f, c, associates_);
    WriteHeading(f, kPduInfoHeading);
    f.WriteString(kRequestorPdus);
    // Each part goes in directly after its own heading, in the order WriteMergeDpmUserInfo uses.
    requestorPdus_.AppendTo(f);
    f.WriteString(kAcceptorPdus);
    acceptorPdus_.AppendTo(f);
    f.WriteString("\r\n");
    WriteHeading(f, kElementsHeading);
    f.WriteString(kRequestorElements);
    requestorElements_.file.AppendTo(f);
    f.WriteString(kAcceptorElements);
    acceptorElements_.file.AppendTo(f);
    f.WriteString(kEnd);
    // As the walks over the whole lists leave it.
    file_.address = c.requestorIp;
    file_.port = c.requestorPort;
    // The writers go before the part files are given up, as they point into two of them. Pdu and
    // Message do nothing from here on.
    requestorWriter_.reset();
    acceptorWriter_.reset();
    // Only after the parts have been appended above, since the temporary files held the only copy
    // of that text.
    for (CStdioFile* part : {&requestorPdus_, &acceptorPdus_, &requestorElements_.file, &acceptorElements_.file})
        part->Abandon();
}
