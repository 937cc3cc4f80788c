// "Dynamic Statistics And Text Dump": watches the DICOM traffic of one host live. The window
// builds a capture filter for the host, captures with dynamic analysis and lets the engine's
// parse thread count every finished association into a running report (shown through the
// report stylesheet and charted as rates), dump it as text into rotating files mirrored in a log
// list, or both. A watchdog restarts a parse thread that stops making progress.
//
// The engine's threads reach the window only through queued calls carrying copies: the status
// lines, the state, the parse results and each association's report, which the window thread
// turns into chart samples.
#pragma once

#include <QDialog>
#include <QString>
#include <QTimer>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyser/capture/CWinpcapCapture.h"
#include "analyser/statistics/DynamicStatisticsRules.h"
#include "analyser/statistics/StatisticsSettings.h"
#include "appframe/QueuedCall.h"
#include "xml/XmlDocument.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace appframe {
class LogListCtrl;
}
namespace presentation {
class LiveDumpFiles;
}
namespace statistics {
class LiveReportStatistics;
class ReportView;
}

namespace sondrel {

class CFloatSliderCtrl;
class CScrollingChartWnd;

struct DynamicStatisticsOptions {
    // Where the statistics settings and the history stylesheet are read.
    statistics::StatisticsFolders folders = statistics::DefaultStatisticsFolders();
    // The report view (a widget that is a statistics::ReportView, made with the given parent);
    // null: the embedded browser.
    std::function<QWidget*(QWidget* parent, statistics::ReportView** view)> makeView;
};

class CDynamicStatistics : public QDialog, public CWinpcapCapture {
    Q_OBJECT
public:
    explicit CDynamicStatistics(DynamicStatisticsOptions options = {}, QWidget* parent = nullptr);
    ~CDynamicStatistics() override;

    // What the main frame loads before and stores after ([Winpcap Capture] DS... keys).
    uint32_t filterIp = 0;  // host order
    std::string filterPortText;
    std::string additionalFilter;
    int32_t excludeLocalIps = 1;

    // Engine operations on the window thread.
    void OnFilterApplied() override {}
    void ShowInterfaceInfo() override;
    void GetAdapterInfo(uint32_t interfaceAddress, std::vector<std::string>& lines, const std::string& guid) override;
    void UpdateData(bool toFields) override;
    // From the worker threads: queued to the window thread.
    void OnCaptureStateChanged(int32_t idle) override;
    void OnCaptureStatus(uint32_t id, std::string text) override;

    // Escape and Close end the window only while no capture runs.
    void reject() override;

    // Commands.
    void Start();
    void StopCapture();
    void SaveTo();
    void ViewDumpedTextFiles();
    void ChooseChartItem(int index);
    // The slider let go: its value becomes the chart's maximum rate.
    void SliderReleased();
    // After the text dump and the statistics setting dialogs said OK.
    void AfterTextDumpSetting();
    void AfterStatisticsSetting();
    // "Text Dump Setting...", "Statistics Setting..." and "History".
    void TextDumpSetting();
    void StatisticsSetting();
    void History();

    // What the engine's threads hand over, on the window thread.
    void OnParseResults(int32_t code);
    void FeedChart(const xml::Document& report);
    // The timers' work.
    void RotateAdapterLines();
    void ShowTitle();
    void RefreshTick();
    void CheckParser();

    // For the tests.
    const std::string& ReportPath() const { return reportPath; }
    bool Initialised() const { return settings_.has_value(); }
    bool Idle() const { return idle_; }
    CScrollingChartWnd* Chart() const { return chart_; }
    CFloatSliderCtrl* Slider() const { return slider_; }
    QComboBox* ChartItems() const { return chartItems_; }
    QComboBox* Interfaces() const { return interfaces_; }
    QComboBox* ViewModes() const { return viewMode_; }
    QTabWidget* Tabs() const { return tabs_; }
    QLabel* FirstStatus() const { return status1_; }
    QLabel* SecondStatus() const { return status2_; }
    QLabel* MaxRateLabel() const { return maxRate_; }
    appframe::LogListCtrl* LogList() const { return logList_; }
    statistics::ReportView* View() const { return view_; }
    QTimer& RefreshTimer() { return timer102_; }
    QTimer& WatchdogTimer() { return timer103_; }
    const xml::Document* Settings() const { return settings_ ? &*settings_ : nullptr; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Initialise();
    void BuildLayout();
    void ApplyState(bool idle);
    void BuildChartItemList();
    void RefreshView();
    void SetMaximumRate(double rate);
    bool LoadSettings();
    int32_t ReadMaxChars() const;
    void StartRefreshTimer();
    bool ReportExists() const;

    DynamicStatisticsOptions options_;
    std::optional<xml::Document> settings_;
    statistics::ReportView* view_ = nullptr;  // a child widget
    std::unique_ptr<statistics::LiveReportStatistics> statistics_;
    std::unique_ptr<presentation::LiveDumpFiles> dump_;
    std::unique_ptr<capture::EngineEvents> results_;
    statistics::ReportRefresh refresh_;
    std::vector<statistics::ChartItem> chartItemData_;
    std::time_t startTime_ = 0;
    bool initialised_ = false;
    bool idle_ = true;

    QComboBox* interfaces_ = nullptr;
    QPushButton* remote_ = nullptr;
    QLineEdit* address_ = nullptr;
    QLabel* adapterLine1_ = nullptr;
    QLabel* adapterLine2_ = nullptr;
    QLabel* adapterFrame_ = nullptr;
    QLabel* adapterIpLabel_ = nullptr;
    QLineEdit* maxBuffer_ = nullptr;
    QLineEdit* filterIpEdit_ = nullptr;
    QLineEdit* filterPortEdit_ = nullptr;
    QLineEdit* additionalEdit_ = nullptr;
    QCheckBox* exclude_ = nullptr;
    QComboBox* viewMode_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLabel* status1_ = nullptr;
    QLabel* status2_ = nullptr;
    QPushButton* textDumpSetting_ = nullptr;
    QPushButton* statisticsSetting_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    CScrollingChartWnd* chart_ = nullptr;
    QComboBox* chartItems_ = nullptr;
    CFloatSliderCtrl* slider_ = nullptr;
    QLabel* maxRate_ = nullptr;
    QPushButton* history_ = nullptr;
    QPushButton* saveTo_ = nullptr;
    appframe::LogListCtrl* logList_ = nullptr;
    QPushButton* clear_ = nullptr;
    QPushButton* viewDumped_ = nullptr;
    QCheckBox* pause_ = nullptr;
    QTimer timer100_, timer101_, timer102_, timer103_;
    appframe::GuardedReceiver guard_{this};
};

}  // namespace sondrel
