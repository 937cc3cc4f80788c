// "Statistics History": the history files of the folder [General] StatisticsHistory names, the
// rates a chosen file holds, and the chosen rate drawn over time as a line chart. The lists and
// the points come from statistics::StatisticsHistoryChart; this window only shows them.
#pragma once

#include <QDateTime>
#include <QDialog>

#include <filesystem>
#include <optional>

#include "analyser/statistics/StatisticsHistoryChart.h"
#include "xml/XmlDocument.h"

class QChart;
class QChartView;
class QComboBox;
class QLineSeries;

namespace sondrel {

class CStatisticsHistoryDlg : public QDialog {
    Q_OBJECT
public:
    explicit CStatisticsHistoryDlg(QWidget* parent = nullptr);
    ~CStatisticsHistoryDlg() override;

    QComboBox* FileCombo() const { return files_; }
    QComboBox* RateCombo() const { return rates_; }
    QChart* Chart() const;
    QLineSeries* Series() const { return series_; }
    const statistics::HistoryChart& Shown() const { return shown_; }

    // Selection changes of the file and the rate lists.
    void OnFileChange(int index);
    void OnRateChange(int index);

private:
    void ClearChart();

    std::filesystem::path folder_;
    std::vector<statistics::HistoryFileEntry> entries_;
    std::optional<xml::Document> document_;
    statistics::HistoryRates offered_;
    statistics::HistoryChart shown_;
    QComboBox* files_;
    QComboBox* rates_;
    QChartView* view_;
    QLineSeries* series_;
};

// A local date and time given as an OLE automation date (days since 1899-12-30) as a QDateTime.
QDateTime DateTimeFromOleDate(double date);

}  // namespace sondrel
