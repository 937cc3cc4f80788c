/*
 * Takes each report by the cheapest route the kept summary allows. The first is stored as it
 * stands, so the second needs the full merge; that result sets merged_, and later reports are then
 * merged in place, with the full merge as the fallback when the summary's layout does not fit.
 */
#include "analyser/statistics/RunningSummary.h"

#include <utility>

#include "xml/DomError.h"

namespace statistics {

RunningSummary::RunningSummary(std::string address, std::string port, std::string currentTitle,
                               std::string summaryTitle)
    : address_(std::move(address)),
      port_(std::move(port)),
      currentTitle_(std::move(currentTitle)),
      summaryTitle_(std::move(summaryTitle)) {}

bool RunningSummary::Add(xml::Document report) {
    if (!summary_) {
        summary_ = std::move(report);
        merged_ = false;
        index_ = {};
        return true;
    }
    if (merged_) {
        InPlaceMerge result = InPlaceMerge::NotInPlace;
        try {
            result = MergeIntoSummary(*summary_, report, address_, port_, currentTitle_, summaryTitle_, index_);
        } catch (const xml::DomError&) {
            // Perhaps half merged: nothing to go on with.
            Clear();
            throw;
        }
        if (result != InPlaceMerge::NotInPlace) return result == InPlaceMerge::Merged;
    }
    // The full merge only reads summary_, so a merge that gives none leaves it as it was.
    std::optional<xml::Document> merged =
        MergeFilteredReport(&*summary_, &report, address_, port_, currentTitle_, summaryTitle_);
    if (!merged) return false;
    summary_ = std::move(merged);
    merged_ = true;
    // The index holds nodes of the document just replaced, so it must be rebuilt.
    index_ = {};
    return true;
}

void RunningSummary::Clear() {
    summary_.reset();
    merged_ = false;
    index_ = {};
}

}  // namespace statistics
