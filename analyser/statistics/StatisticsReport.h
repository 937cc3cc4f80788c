// Statistics reports: one captured association counted by the service classes, statistics
// items and categories of the settings document, as an XML document that a stylesheet shows
// and that merges into summaries and histories.
//
//   std::optional<xml::Document> report = statistics::BuildAssociationReport(association, &settings, "");
//   if (report) report->Save(path);
//
// The builder keeps the whitespace text nodes it inserts, so a saved report is indented.
// Counts and byte sums are 64-bit and written as unsigned decimal. DomError from the XML layer
// is passed on: the caller drops the report and goes on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "xml/XmlDocument.h"

namespace statistics {

inline constexpr const char* kReportStylesheetName = "statistics.xsl";

// The prologue (declaration, stylesheet instruction, comment) and the empty root.
std::optional<xml::Document> CreateStatisticsReport();

// None without settings. An association without a connection, or whose connection holds no
// segment, gives the prologue and an empty root.
std::optional<xml::Document> BuildAssociationReport(const CCapturedAssociation* association,
                                                    const xml::Document* settings, std::string_view title);

// One direction (0 requestor to acceptor, 1 the reverse) as a PeerToPeer element; its leading
// text node goes to parent, the element is left to the caller to append.
xml::Node AddPeerToPeer(const CCapturedAssociation& association, xml::Document& report, xml::Node parent,
                        int direction, const xml::Document* settings);

// A TimeSequence element of the exchanges (leading text node to parent), or null without items.
xml::Node AddTimeSequence(const std::vector<TimeSequenceItem>* items, xml::Document& report, xml::Node parent);
// One exchange interval placed in a TimeSequence element before reference (appended when null),
// indented as AddTimeSequence does; returns its Item element.
xml::Node AppendTimeSequenceItem(xml::Document& report, xml::Node sequence, const TimeSequenceItem& item,
                                 xml::Node reference = {});

// Counts one message into the ServiceClass children of parent under the first settings class
// whose criteria all hold for its command set.
void AddMessageStatistics(const DimseMessage* message, xml::Document& report, xml::Node parent,
                          const xml::Document* settings);

// Counts one message against settings StatisticsItems/Item nodes into parent (a report
// ServiceClass or Category).
void AddItemStatistics(const DimseMessage& message, xml::Node parent, const std::vector<xml::Node>& items,
                       xml::Document& report);

// Records one observation in parent's StatisticsItems.
void UpdateStatisticsItem(xml::Node parent, xml::Document& report, std::string_view tag, std::string_view value,
                          std::string_view action, std::string_view label);

// The text of an address as reports write it: dotted decimal, or RFC 5952 for IPv6.
std::string AddressText(const Ipv4Address& address);

// The start second of an association in the history: the later of the capture seconds of
// each direction's first segment (the one there is when a direction holds none); 0 without
// segments.
uint32_t AssociationStartSecond(const CCapturedAssociation& association);

}  // namespace statistics
