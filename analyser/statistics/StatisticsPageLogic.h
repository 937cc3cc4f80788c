// The connection window's "Statistics" page as plain code: the list of the association and of
// every peer address (and address and port) of the capture document, and the report each entry
// shows: the association's own, or a peer's merged over every association it took part in.
// Reports are built once, saved as temporary files that the association or the document's peer
// record keeps (and the document removes when it closes), and shown as HTML through a ReportView.
//
//   StatisticsPageLogic page(context, view);
//   page.Activate();                    // first time: fills Entries(), shows entry 0
//   page.Choose(2);                     // a peer
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analyser/capture/TcpConnection.h"
#include "analyser/statistics/ReportView.h"
#include "analyser/statistics/StatisticsSettings.h"
#include "xml/XmlDocument.h"

class CCapturedAssociation;

namespace statistics {

struct PeerEndpoint {
    std::string address;     // dotted decimal
    std::string port;        // decimal; "0" for the address alone
    std::string reportPath;  // the peer's saved report, empty until one is saved
};

// Keyed by "address:port", ordered as byte strings (10.0.0.10 before 10.0.0.9).
using PeerEndpointMap = std::map<std::string, PeerEndpoint>;

void AddPeerEndpoint(PeerEndpointMap& peers, const std::string& address, uint16_t port);
// For every association in order: (acceptor, 0), (acceptor, port), (requestor, 0),
// (requestor, port).
void FillPeerEndpoints(PeerEndpointMap& peers, const std::vector<CCapturedAssociation*>& associations);
// Whether the association took part with the peer: its acceptor address equals the peer's (then
// the acceptor's port is compared) or else its requestor address (then the requestor's port);
// the port only unless the peer's is "0".
bool BelongsToPeer(const CCapturedAssociation& association, const PeerEndpoint& peer);

// The document's associations as the peer reports read them: how many, the endpoints of each
// (known without its records) and the association itself, held while a report is built of it.
class AssociationSource {
public:
    virtual ~AssociationSource() = default;
    virtual size_t Count() const = 0;
    // The acceptor's and the requestor's address and port; false when the association has none.
    virtual bool Endpoints(size_t index, IpAddress& acceptor, uint16_t& acceptorPort, IpAddress& requestor,
                           uint16_t& requestorPort) const = 0;
    // The association with its records until Release; null when it cannot be had.
    virtual CCapturedAssociation* Hold(size_t index) = 0;
    virtual void Release(size_t index) = 0;
};
// FillPeerEndpoints over a source's endpoints.
void FillPeerEndpoints(PeerEndpointMap& peers, const AssociationSource& associations);
// BelongsToPeer of endpoints.
bool BelongsToPeer(const IpAddress& acceptor, uint16_t acceptorPort, const IpAddress& requestor, uint16_t requestorPort,
                   const PeerEndpoint& peer);

struct StatisticsPageContext {
    CCapturedAssociation* association = nullptr;  // its tempFilePath is its saved report
    AssociationSource* associations = nullptr;     // the document's
    PeerEndpointMap* peers = nullptr;              // the document's
    StatisticsFolders folders;                     // of the settings file
    std::filesystem::path reportFolder;            // this process's report folder (StatisticsReportFolder)
};

struct PageEntry {
    std::string text;
    std::string peerKey;  // empty for the association's own entry
};

class StatisticsPageLogic {
public:
    StatisticsPageLogic(StatisticsPageContext context, ReportView& view);

    // Fills the entries on the first call and shows the association's report; later calls show
    // the saved report again. Without settings nothing is shown; without a readable stylesheet
    // the message "invalid xsl file." is raised.
    void Activate();
    const std::vector<PageEntry>& Entries() const { return entries_; }
    // Shows the report of an entry.
    void Choose(int index);
    // How many reports were built (for the tests: a stored report is never built again).
    int BuiltReports() const { return built_; }

private:
    // Shows a saved report through the stylesheet; false when the stylesheet cannot be read.
    bool Show(const std::filesystem::path& report);
    void ShowNone();
    // Saves a report as a new temporary file; empty when that fails.
    std::filesystem::path SaveReport(const xml::Document& report);

    StatisticsPageContext context_;
    ReportView& view_;
    std::vector<PageEntry> entries_;
    int built_ = 0;
};

}  // namespace statistics
