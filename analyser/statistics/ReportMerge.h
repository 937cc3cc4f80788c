// Merging statistics reports into one report for a peer: the two directions that lead to and
// from one address (and optionally one port) are picked out of an accumulated report and a new
// one, counts summed, value sets joined, time intervals united.
//
//   auto merged = statistics::MergeFilteredReport(&summary, &report, "10.0.0.5", "104", "Current", "Summary");
//   if (merged) summary = std::move(*merged);
//
// Inputs are only read. Texts are compared whole and with case; sums are 64-bit, written as
// unsigned decimal.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "analyser/capture/ConnectionStatistics.h"
#include "xml/XmlDocument.h"

namespace statistics {

// The merged report, or none when an input or the address or port text is missing, or a
// direction is not found. Port text "0" means any port. A current title adds a copy of the
// new report's association under that title; a summary title names the summary association
// (and picks the accumulated directions under it when it holds them).
std::optional<xml::Document> MergeFilteredReport(const xml::Document* accumulated, const xml::Document* report,
                                                 std::string_view address, std::string_view port,
                                                 std::string_view currentTitle, std::string_view summaryTitle);

enum class InPlaceMerge {
    Merged,      // summary is now what MergeFilteredReport gives
    None,        // MergeFilteredReport gives none; summary is untouched
    NotInPlace,  // summary is not laid out as a merge writes it (untouched): merge it anew
};

// The intervals of one summary direction with their TimeSequence Item elements, in order.
struct SummaryIntervals {
    std::vector<TimeSequenceItem> items;
    std::vector<xml::Node> nodes;
};
// What MergeIntoSummary keeps of a summary between merges: the intervals of its two
// directions. Built on the first merge in place; a summary changed any other way needs a new one.
struct SummaryIndex {
    bool built = false;
    SummaryIntervals directions[2];  // to the address, from it
};

// MergeFilteredReport(&summary, &report, ...) done on summary itself, at the cost of what the
// new report changes however much summary holds. summary must be what MergeFilteredReport (or
// this) gave for the same address, port and titles: the intervals of its summary directions are
// then united and ordered and their Time is their summed length, so that only the intervals the
// new ones reach are read and written. Titles must differ, or both be empty. A DomError (a
// failed allocation) may leave summary half merged.
InPlaceMerge MergeIntoSummary(xml::Document& summary, const xml::Document& report, std::string_view address,
                              std::string_view port, std::string_view currentTitle, std::string_view summaryTitle,
                              SummaryIndex& index);

// A new PeerToPeer of the report from both inputs (leading text node to parent; appending the
// element is left to the caller), or null when an input is missing.
xml::Node MergePeerToPeer(xml::Document& report, xml::Node parent, xml::Node first, xml::Node second);

// One record per complete TimeSequence Item (all four fields present and non-empty).
void ReadTimeSequenceItems(const std::vector<xml::Node>& items, std::vector<TimeSequenceItem>& out);
// first becomes the union of both lists as disjoint intervals in ascending order (touching
// intervals join); second is emptied.
void MergeIntervalLists(std::vector<TimeSequenceItem>& first, std::vector<TimeSequenceItem>& second);

void MergeServiceClass(xml::Node target, xml::Node source);
void MergeCategoryStatistics(xml::Node target, xml::Node source);
void MergeStatisticsItemLists(xml::Node target, xml::Node source);
void MergeStatisticsItem(xml::Node target, xml::Node source);

}  // namespace statistics
