// One captured association's block of the text report, as the batch export and the live text
// dump write it: the endpoint texts set, every PDU and message as report lines, the extraction
// remarks when there are any, then an empty line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyser/capture/TcpConnection.h"

#include "analyser/presentation/AssociationWriters.h"

#include "analyser/presentation/CStdioFile.h"
#include "analyser/presentation/PresentationState.h"

class AssociationWindow;
class CCapturedAssociation;

// "a.b.c.d" of an IPv4 address, the RFC 5952 text of an IPv6 one.
std::string DottedAddress(const Ipv4Address& address);

// The non-empty lines of a text whose lines end in "\r\n" or "\n" (extraction remarks).
std::vector<std::string> RemarkLines(const std::string& text);

// Writes through the context's report file, which the caller points at `file`.
void WriteAssociationReport(PresentationState& presentation, CStdioFile& file, const CCapturedAssociation& association,
                            int32_t timeFormat);

// The block written from the units as they come (a walk of the batch's window): begun when made,
// each unit as given, ended once the association holds its remarks (after the last unit).
class AssociationReportWriter {
public:
    AssociationReportWriter(PresentationState& presentation, CStdioFile& file, const TcpConnection& connection,
                            int32_t timeFormat);
    void Pdu(const PduListNode& node) { writer_.Pdu(node); }
    void Message(const DimseMessage& message) { writer_.Message(message); }
    void End(const CCapturedAssociation& association);

private:
    CStdioFile& file_;
    AssociationUnitWriter writer_;
};

// The same block for an association whose units come from a window begun on it
// (AssociationWindow::Start::Window): the units as they come, then the remarks, which the
// association holds once the last unit is given.
void WriteWindowedAssociationReport(PresentationState& presentation, CStdioFile& file,
                                    const CCapturedAssociation& association, AssociationWindow& window,
                                    int32_t timeFormat);
