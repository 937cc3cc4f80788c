/*
 * Turns each association that a live capture finishes into a statistics report, offers a copy of
 * it to an overridable hook and feeds the original to a history writer that holds the summary.
 * Begin has to succeed first, because it creates the settings and the writer, and adding an
 * association is refused while either is missing. The summary can be saved between associations,
 * and End finishes the writer and drops both objects.
 */
#include "analyser/statistics/LiveReportStatistics.h"

#include <utility>

#include "analyser/statistics/StatisticsReport.h"
#include "xml/DomError.h"

namespace statistics {
namespace {

void Status(const capture::LiveStatisticsCalls& calls, const char* text) {
    if (calls.status) calls.status(text);
}

bool Stopping(const capture::LiveStatisticsCalls& calls) { return calls.stopRequested && calls.stopRequested(); }

}  // namespace

LiveReportStatistics::LiveReportStatistics(LiveStatisticsOptions options) : options_(std::move(options)) {}

LiveReportStatistics::~LiveReportStatistics() = default;

bool LiveReportStatistics::Begin(const capture::LiveStatisticsCalls& calls) {
    settings_ = LoadStatisticsSettings(options_.folders);
    // A failed load returns before a writer is created or the history path changes.
    if (!settings_) return false;
    HistoryOptions history;
    history.folder = options_.historyFolder;
    const std::time_t start = options_.now();
    std::tm local{};
    localtime_r(&start, &local);
    history.fileName = HistoryFileName(local);
    history.filterAddress = options_.filterAddress;
    history.filterPort = options_.filterPort.empty() ? "0" : options_.filterPort;
    history.intervalSeconds = options_.intervalSeconds;
    history.sample = options_.sample;
    history.now = options_.now;
    // The path is kept before history is moved into the writer on the next statement.
    historyPath_ = history.folder / history.fileName;
    writer_ = std::make_unique<StatisticsHistoryWriter>(std::move(history),
                                                        LoadStatisticsHistoryStylesheet(options_.folders));
    Status(calls, "Initialized statitistics setting");
    return true;
}

bool LiveReportStatistics::AddAssociation(const CCapturedAssociation& association,
                                          const capture::LiveStatisticsCalls& calls) {
    if (!settings_ || !writer_) return false;
    try {
        std::optional<xml::Document> report = BuildAssociationReport(&association, &*settings_, "NewCreated");
        if (!report) return false;
        Status(calls, "Analyzing association: statistic report created");
        // A stop at this point counts as success, but the report reaches neither the hook nor the
        // writer.
        if (Stopping(calls)) return true;
        // The copy is made through text, so the hook gets a document of its own while the original
        // is moved into the writer. If the text does not load, the hook is skipped and the report
        // is still added.
        xml::Document copy;
        if (copy.LoadText(report->ToString())) OnReportCreated(std::move(copy));
        writer_->AddReport(std::move(*report), AssociationStartSecond(association));
        Status(calls, "Analyzing association: Statistics analysis finished");
        return true;
    } catch (const xml::DomError&) {
        return false;
    }
}

void LiveReportStatistics::SaveSummary(const capture::LiveStatisticsCalls& calls) {
    (void)calls;
    if (!writer_ || options_.reportPath.empty()) return;
    if (const xml::Document* summary = writer_->Summary()) {
        try {
            summary->Save(options_.reportPath);
        } catch (const xml::DomError&) {
            // The page keeps showing the previous summary.
        }
    }
}

void LiveReportStatistics::End(const capture::LiveStatisticsCalls& calls) {
    if (writer_) {
        writer_->Finish();
        Status(calls, "Analyzing association: saved statistics history");
    }
    writer_.reset();
    // historyPath_ is left set, so HistoryPath still answers after the run has ended.
    settings_.reset();
}

std::filesystem::path LiveReportStatistics::HistoryPath() const { return historyPath_; }

void LiveReportStatistics::OnReportCreated(xml::Document report) { (void)report; }

}  // namespace statistics
