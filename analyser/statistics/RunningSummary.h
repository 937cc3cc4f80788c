// One summary report that every new association report is merged into, as a live run and
// the statistics benchmark keep it: the first report stands as the summary, each later one is
// merged as MergeFilteredReport(&summary, &report, ...) would merge it. Once the summary is a
// merge's result, a merge costs what the new report holds, however many came before.
//
//   statistics::RunningSummary summary("10.0.0.5", "104", "Current", "Summary");
//   for (each report) summary.Add(std::move(report));
//   if (const xml::Document* doc = summary.Document()) doc->Save(path);
#pragma once

#include <optional>
#include <string>

#include "analyser/statistics/ReportMerge.h"
#include "xml/XmlDocument.h"

namespace statistics {

class RunningSummary {
public:
    RunningSummary(std::string address, std::string port, std::string currentTitle, std::string summaryTitle);

    // False when the merge gives none: the summary stays as it was. DomError is passed on;
    // after one the summary may be gone.
    bool Add(xml::Document report);
    void Clear();

    // The summary; null before the first report.
    const xml::Document* Document() const { return summary_ ? &*summary_ : nullptr; }

private:
    std::string address_;
    std::string port_;
    std::string currentTitle_;
    std::string summaryTitle_;
    std::optional<xml::Document> summary_;
    bool merged_ = false;  // summary_ is a merge's result for these texts
    SummaryIndex index_;   // its intervals, once merged in place
};

}  // namespace statistics
