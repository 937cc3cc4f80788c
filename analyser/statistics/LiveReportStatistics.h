// The statistics of a live capture's parse thread: every finished association becomes a report
// (title "NewCreated") that is handed to the owner and summed into the interval's summary,
// and every finished interval goes into the history file.
//
//   auto stats = std::make_unique<MyWindowStatistics>(options);   // overrides OnReportCreated
//   capture.SetLiveStatistics(std::move(stats));
//
// All calls come from the parse thread; OnReportCreated is called there too and receives its
// own copy of the report, which it must hand to its window's thread whole (the window feeds its
// chart from it there). Nothing else leaves the thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analyser/capture/LiveStatistics.h"
#include "analyser/statistics/StatisticsHistoryWriter.h"
#include "analyser/statistics/StatisticsSettings.h"
#include "xml/XmlDocument.h"

namespace statistics {

struct LiveStatisticsOptions {
    StatisticsFolders folders;            // where the settings and the history stylesheet are read
    std::filesystem::path historyFolder;  // [General] StatisticsHistory
    std::string filterAddress;            // dotted decimal
    std::string filterPort = "0";         // the run's single port, "0" for any
    uint32_t intervalSeconds = 300;       // HistoryIntervalSeconds of the INI keys
    bool sample = false;                  // [General] DynamicStatisticsSample
    std::filesystem::path reportPath;     // the owner's report file; empty: none
    std::function<std::time_t()> now = [] { return std::time(nullptr); };
};

class LiveReportStatistics : public capture::LiveStatistics {
public:
    explicit LiveReportStatistics(LiveStatisticsOptions options);
    ~LiveReportStatistics() override;

    bool Begin(const capture::LiveStatisticsCalls& calls) override;
    bool AddAssociation(const CCapturedAssociation& association, const capture::LiveStatisticsCalls& calls) override;
    void SaveSummary(const capture::LiveStatisticsCalls& calls) override;
    void End(const capture::LiveStatisticsCalls& calls) override;

    // The history file of the run (fixed by Begin); empty before.
    std::filesystem::path HistoryPath() const;

protected:
    // One association's report, on the parse thread; the receiver owns the document.
    virtual void OnReportCreated(xml::Document report);

private:
    LiveStatisticsOptions options_;
    std::optional<xml::Document> settings_;
    std::unique_ptr<StatisticsHistoryWriter> writer_;
    std::filesystem::path historyPath_;
};

}  // namespace statistics
