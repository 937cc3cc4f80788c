#include "analyser/presentation/AssociationReport.h"

#include <string>
#include <vector>

#include "analyser/capture/AssociationWindow.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/presentation/AssociationWriters.h"
#include "core/TextFormat.h"

std::string DottedAddress(const Ipv4Address& a) { return a.Text(); }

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

void BeginReport(PresentationState& presentation, CStdioFile& file, const TcpConnection& c) {
    presentation.reportFile = &file;
    // The addresses stand before ":port" in the report's lines.
    presentation.acceptorIp = c.acceptorIp.EndpointText();
    presentation.requestorIp = c.requestorIp.EndpointText();
    presentation.acceptorPort = FormatText("%u", c.acceptorPort);
    presentation.requestorPort = FormatText("%u", c.requestorPort);
}

void EndReport(CStdioFile& file, const CCapturedAssociation& association) {
    if (!association.errors.empty()) {
        file.WriteString("Extraction remarks:\r\n");
        for (const std::string& line : RemarkLines(association.errors)) file.WriteString("\t" + line + "\r\n");
    }
    file.WriteString("\r\n");
}

}  // namespace

void WriteAssociationReport(PresentationState& presentation, CStdioFile& file, const CCapturedAssociation& association,
                            int32_t timeFormat) {
    const TcpConnection& c = *association.connection;
    BeginReport(presentation, file, c);
    WriteAssociationMessages(presentation, association.pdus, association.messages, c.acceptorIp, c.acceptorPort, 1,
                             timeFormat, kWriteReport, nullptr, nullptr);
    EndReport(file, association);
}

void WriteWindowedAssociationReport(PresentationState& presentation, CStdioFile& file,
                                    const CCapturedAssociation& association, AssociationWindow& window,
                                    int32_t timeFormat) {
    const TcpConnection& c = *association.connection;
    BeginReport(presentation, file, c);
    {
        AssociationUnitWriter writer(presentation, c.acceptorIp, c.acceptorPort, 1, timeFormat, kWriteReport, nullptr,
                                     nullptr);
        const PduListNode* pdu = nullptr;
        const DimseMessage* message = nullptr;
        while (window.Next(pdu, message)) {
            if (pdu != nullptr) {
                writer.Pdu(*pdu);
            } else {
                writer.Message(*message);
            }
        }
    }
    EndReport(file, association);
}
