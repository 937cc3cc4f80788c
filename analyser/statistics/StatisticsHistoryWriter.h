// The running summary and the history file of a live statistics run: association reports are
// summed over fixed intervals, and every finished interval becomes one Association of the
// history file (through the history stylesheet), kept in ascending StartTime.
//
//   statistics::StatisticsHistoryWriter writer(options, statistics::LoadStatisticsHistoryStylesheet(folders));
//   for (each association report) writer.AddReport(std::move(report), AssociationStartSecond(a));
//   writer.Finish();   // the open interval is written too, then the file is saved
//
// The file is written through a temporary file renamed over it, so a reader never sees half
// a file. XML failures of one step are kept in LastError() and the run goes on.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analyser/statistics/RunningSummary.h"
#include "xml/XmlDocument.h"
#include "xml/XmlStylesheet.h"

namespace statistics {

struct HistoryOptions {
    std::filesystem::path folder;  // [General] StatisticsHistory
    std::string fileName;          // HistoryFileName of the run's start
    std::string filterAddress;     // dotted decimal
    std::string filterPort;        // "0" for any port
    uint32_t intervalSeconds = 300;
    bool sample = false;           // also save each finished summary as a sample report
    std::function<std::time_t()> now = [] { return std::time(nullptr); };  // names the samples
};

// "%02d%02d%02d%02d%02d.xml" of month, day, hour, minute, second.
std::string HistoryFileName(const std::tm& local);
// "sample%02d%02d%02d%02d%02d.xml".
std::string SampleFileName(const std::tm& local);
// [General] DynamicStatisticsInterval in seconds: minutes when the unit is 0, else seconds.
uint32_t HistoryIntervalSeconds(int32_t interval, int32_t unit);

class StatisticsHistoryWriter {
public:
    // Without a usable stylesheet no history is written; the summary is kept all the same.
    StatisticsHistoryWriter(HistoryOptions options, std::optional<xml::Document> stylesheet);
    ~StatisticsHistoryWriter();
    StatisticsHistoryWriter(const StatisticsHistoryWriter&) = delete;
    StatisticsHistoryWriter& operator=(const StatisticsHistoryWriter&) = delete;

    // Merges the report into the summary while it starts within the current interval
    // (titles "Current" and "Summary"; a merge that gives none keeps the summary); otherwise
    // writes the finished interval and the report opens the next one.
    void AddReport(xml::Document report, uint32_t startSecond);
    // Writes the interval still open like a finished one and saves the history once more.
    void Finish();

    const xml::Document* Summary() const { return summary_.Document(); }
    const xml::Document* History() const { return history_ ? &*history_ : nullptr; }
    std::filesystem::path HistoryPath() const { return options_.folder / options_.fileName; }
    const std::string& LastError() const { return lastError_; }

private:
    void WriteInterval();
    void SaveHistory();

    HistoryOptions options_;
    std::unique_ptr<xml::Stylesheet> stylesheet_;
    RunningSummary summary_;
    std::optional<xml::Document> history_;
    std::optional<uint32_t> intervalStart_;
    std::string lastError_;
};

}  // namespace statistics
