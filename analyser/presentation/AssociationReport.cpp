/*
 * Writes the text report of one captured association, in a single call, through a writer object,
 * or from an association window. The first two share BeginReport, which sets the output file and
 * endpoint texts in the presentation state before messages are written, and EndReport, which
 * closes with the extraction remarks.
 */
#include "analyser/presentation/AssociationReport.h"

#include <string>
#include <vector>

#include "analyser/capture/AssociationWindow.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/presentation/AssociationWriters.h"
#include "analyser/presentation/WindowedAssociation.h"
#include "core/TextFormat.h"

std::string DottedAddress(const Ipv4Address& a) { return a.Text(); }

// Either line-break character ends a line and empty lines are dropped, so "a\r\nb" gives "a" and
// "b" with no blank entry between them.
std::vector<std::string> RemarkLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : text) {
        if (ch == '\n' || ch == '\r') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

namespace {

// Returns the state it was given so that the constructor below can call it inside its initializer
// list, ahead of the writer's construction. The state keeps a pointer to the file, which therefore
// has to outlive its use.
PresentationState& BeginReport(PresentationState& presentation, CStdioFile& file, const TcpConnection& c) {
    presentation.reportFile = &file;
    // The addresses stand before ":port" in the report's lines.
    presentation.acceptorIp = c.acceptorIp.EndpointText();
    presentation.requestorIp = c.requestorIp.EndpointText();
    presentation.acceptorPort = FormatText("%u", c.acceptorPort);
    presentation.requestorPort = FormatText("%u", c.requestorPort);
    return presentation;
}

void EndReport(CStdioFile& file, const CCapturedAssociation& association) {
    if (!association.errors.empty()) {
        file.WriteString("Extraction remarks:\r\n");
        for (const std::string& line : RemarkLines(association.errors)) file.WriteString("\t" + line + "\r\n");
    }
    file.WriteString("\r\n");
}

}  // namespace

// The connection is dereferenced without a check, so the association must have one.
void WriteAssociationReport(PresentationState& presentation, CStdioFile& file, const CCapturedAssociation& association,
                            int32_t timeFormat) {
    const TcpConnection& c = *association.connection;
    BeginReport(presentation, file, c);
    WriteAssociationMessages(presentation, association.pdus, association.messages, c.acceptorIp, c.acceptorPort, 1,
                             timeFormat, kWriteReport, nullptr, nullptr);
    EndReport(file, association);
}

AssociationReportWriter::AssociationReportWriter(PresentationState& presentation, CStdioFile& file,
                                                 const TcpConnection& connection, int32_t timeFormat)
    : file_(file),
      writer_(BeginReport(presentation, file, connection), connection.acceptorIp, connection.acceptorPort, 1,
              timeFormat, kWriteReport, nullptr, nullptr) {}

// Belongs after the last message, since the remarks and the closing blank line form the report's
// end.
void AssociationReportWriter::End(const CCapturedAssociation& association) { EndReport(file_, association); }

// Opens and closes no report here; the file is handed over as the report output of the windowed
// writers.
void WriteWindowedAssociationReport(PresentationState& presentation, CStdioFile& file,
                                    const CCapturedAssociation& association, AssociationWindow& window,
                                    int32_t timeFormat) {
    WindowedWriters writers;
    writers.report = &file;
    WriteWindowedAssociation(presentation, association, window, writers, timeFormat);
}
