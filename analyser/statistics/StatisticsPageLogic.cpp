/*
 * Lists an association and its document's peers, and shows a report for the chosen one, building
 * it on first demand and reusing the saved file afterwards. Activate fills entries_ and shows the
 * association's own report; Choose needs those entries, so it does nothing before Activate has
 * filled them. A report passes from BuildAssociationReport through SaveReport to a path kept in
 * the association or the peer record, and Show renders that path into the view. An empty path
 * stands for "no report yet" throughout. The associations and the peer map belong to the document,
 * so paths stored through one page serve another page on the same document.
 */
#include "analyser/statistics/StatisticsPageLogic.h"

#include <optional>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/statistics/RunningSummary.h"
#include "analyser/statistics/StatisticsReport.h"
#include "analyser/statistics/StatisticsReportFiles.h"
#include "core/DcmMessageBox.h"
#include "xml/DomError.h"

namespace statistics {

void AddPeerEndpoint(PeerEndpointMap& peers, const std::string& address, uint16_t port) {
    const std::string portText = std::to_string(port);
    // try_emplace leaves an existing entry alone, so adding the same endpoint again does not lose
    // its saved reportPath.
    peers.try_emplace(address + ":" + portText, PeerEndpoint{address, portText, {}});
}

void FillPeerEndpoints(PeerEndpointMap& peers, const std::vector<CCapturedAssociation*>& associations) {
    for (const CCapturedAssociation* a : associations) {
        if (a == nullptr || a->connection == nullptr) continue;
        const TcpConnection& c = *a->connection;
        AddPeerEndpoint(peers, AddressText(c.acceptorIp), 0);
        AddPeerEndpoint(peers, AddressText(c.acceptorIp), c.acceptorPort);
        AddPeerEndpoint(peers, AddressText(c.requestorIp), 0);
        AddPeerEndpoint(peers, AddressText(c.requestorIp), c.requestorPort);
    }
}

void FillPeerEndpoints(PeerEndpointMap& peers, const AssociationSource& associations) {
    for (size_t i = 0; i < associations.Count(); ++i) {
        IpAddress acceptor, requestor;
        uint16_t acceptorPort = 0, requestorPort = 0;
        if (!associations.Endpoints(i, acceptor, acceptorPort, requestor, requestorPort)) continue;
        AddPeerEndpoint(peers, AddressText(acceptor), 0);
        AddPeerEndpoint(peers, AddressText(acceptor), acceptorPort);
        AddPeerEndpoint(peers, AddressText(requestor), 0);
        AddPeerEndpoint(peers, AddressText(requestor), requestorPort);
    }
}

bool BelongsToPeer(const IpAddress& acceptor, uint16_t acceptorPort, const IpAddress& requestor, uint16_t requestorPort,
                   const PeerEndpoint& peer) {
    uint16_t port = 0;
    if (peer.address == AddressText(acceptor)) {
        port = acceptorPort;
    } else if (peer.address == AddressText(requestor)) {
        port = requestorPort;
    } else {
        return false;
    }
    return peer.port == "0" || peer.port == std::to_string(port);
}

bool BelongsToPeer(const CCapturedAssociation& association, const PeerEndpoint& peer) {
    if (association.connection == nullptr) return false;
    const TcpConnection& c = *association.connection;
    return BelongsToPeer(c.acceptorIp, c.acceptorPort, c.requestorIp, c.requestorPort, peer);
}

// The view is held by reference and the context holds plain pointers, so all of them have to
// outlive this object.
StatisticsPageLogic::StatisticsPageLogic(StatisticsPageContext context, ReportView& view)
    : context_(std::move(context)), view_(view) {}

std::filesystem::path StatisticsPageLogic::SaveReport(const xml::Document& report) {
    const std::filesystem::path file = MakeStatisticsReportFile(context_.reportFolder);
    if (file.empty()) return {};
    try {
        report.Save(file);
    } catch (const xml::DomError&) {
        // Drops the file of a failed save, so the callers get an empty path and no unfinished
        // report stays behind.
        RemoveStatisticsReportFile(file);
        return {};
    }
    return file;
}

bool StatisticsPageLogic::Show(const std::filesystem::path& report) {
    // Loaded afresh for each report shown. False means the stylesheet failed; a report that cannot
    // be rendered puts up the no-report page and still counts as handled.
    const std::optional<xml::Document> stylesheet = LoadStatisticsParser();
    if (!stylesheet) {
        DcmMessageBox("", "invalid xsl file.", DcmMbOk);
        return false;
    }
    const std::optional<std::string> html = RenderStatisticsReport(*stylesheet, report);
    if (!html) {
        ShowNone();
        return true;
    }
    view_.ShowHtml(*html, report.parent_path());
    return true;
}

void StatisticsPageLogic::ShowNone() { view_.ShowHtml(kNoReportPage, {}); }

void StatisticsPageLogic::Activate() {
    CCapturedAssociation* association = context_.association;
    if (association == nullptr || association->connection == nullptr) return;
    // Entry 0 is the association itself, marked by an empty peerKey, which Choose relies on. The
    // rest follow in the peer map's order.
    if (entries_.empty()) {
        const TcpConnection& c = *association->connection;
        entries_.push_back({AddressText(c.requestorIp) + ":" + std::to_string(c.requestorPort) + "<->" +
                                AddressText(c.acceptorIp) + ":" + std::to_string(c.acceptorPort),
                            {}});
        if (context_.peers != nullptr) {
            // Whichever page comes first fills the document's map; later ones find it filled and
            // keep the report paths in it.
            if (context_.peers->empty() && context_.associations != nullptr) FillPeerEndpoints(*context_.peers, *context_.associations);
            for (const auto& [key, peer] : *context_.peers) {
                entries_.push_back({peer.port == "0" ? peer.address : peer.address + ":" + peer.port, key});
            }
        }
    }
    // The path is also empty after a failed build or save, so the next Activate tries again.
    if (association->tempFilePath.empty()) {
        const std::optional<xml::Document> settings = LoadStatisticsSettings(context_.folders);
        if (!settings) return;
        try {
            std::optional<xml::Document> report = BuildAssociationReport(association, &*settings, "");
            // Counts the attempt, including one that gave no report.
            ++built_;
            if (report) association->tempFilePath = SaveReport(*report).string();
        } catch (const xml::DomError&) {
            association->tempFilePath.clear();
        }
    }
    if (association->tempFilePath.empty()) {
        ShowNone();
        return;
    }
    Show(association->tempFilePath);
}

void StatisticsPageLogic::Choose(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    const PageEntry& entry = entries_[static_cast<size_t>(index)];
    if (entry.peerKey.empty()) {
        // context_.association needs no null test here: entries_ is filled only after Activate has
        // checked it.
        if (!context_.association->tempFilePath.empty()) Show(context_.association->tempFilePath);
        return;
    }
    if (context_.peers == nullptr) return;
    // Looked up by key each time, because the map belongs to the document and the entry may be
    // gone.
    const auto found = context_.peers->find(entry.peerKey);
    if (found == context_.peers->end()) return;
    PeerEndpoint& peer = found->second;
    if (!peer.reportPath.empty()) {
        Show(peer.reportPath);
        return;
    }
    try {
        std::optional<xml::Document> settings;
        // Settings are loaded at most once per call, and not at all when the matching associations
        // already have saved reports.
        bool settingsTried = false;
        std::vector<xml::Document> reports;
        AssociationSource* source = context_.associations;
        for (size_t i = 0; source != nullptr && i < source->Count(); ++i) {
            IpAddress acceptor, requestor;
            uint16_t acceptorPort = 0, requestorPort = 0;
            // Endpoints are known without the records, so associations of other peers are never
            // held.
            if (!source->Endpoints(i, acceptor, acceptorPort, requestor, requestorPort) ||
                !BelongsToPeer(acceptor, acceptorPort, requestor, requestorPort, peer))
                continue;
            // Each association's records only while its report is built.
            CCapturedAssociation* a = source->Hold(i);
            if (a == nullptr) continue;
            // Releases the association on every way out of the loop body, including continue and
            // exceptions. It is created after the null test, so a failed Hold is not released.
            struct Holding {
                AssociationSource& source;
                size_t index;
                ~Holding() { source.Release(index); }
            } holding{*source, i};
            if (a->tempFilePath.empty()) {
                if (!settingsTried) {
                    settings = LoadStatisticsSettings(context_.folders);
                    settingsTried = true;
                }
                if (!settings) continue;
                std::optional<xml::Document> report = BuildAssociationReport(a, &*settings, "");
                ++built_;
                if (!report) continue;
                // Keeping the path spares other peers and the association's own page a second
                // build. The report joins the merge even if saving it failed.
                a->tempFilePath = SaveReport(*report).string();
                reports.push_back(std::move(*report));
            } else {
                xml::Document saved;
                // A saved file that does not load adds nothing to the merge.
                if (saved.Load(a->tempFilePath)) reports.push_back(std::move(saved));
            }
        }
        if (reports.empty()) {
            ShowNone();
            return;
        }
        // A single report is saved as it is, without going through the merge and its titles.
        if (reports.size() == 1) {
            peer.reportPath = SaveReport(reports.front()).string();
        } else {
            // Left to right; a merge that gives none leaves the peer without a report.
            RunningSummary merged(peer.address, peer.port, "", "");
            bool all = true;
            // Stops at the first report that does not merge; reportPath then stays empty and the
            // next choice of this peer starts over.
            for (size_t i = 0; i < reports.size() && all; ++i) all = merged.Add(std::move(reports[i]));
            if (all) peer.reportPath = SaveReport(*merged.Document()).string();
        }
    } catch (const xml::DomError&) {
        // Paths already stored in associations stay, so a new attempt builds just the reports
        // still lacking.
        ShowNone();
        return;
    }
    if (peer.reportPath.empty()) {
        ShowNone();
        return;
    }
    Show(peer.reportPath);
}

}  // namespace statistics
