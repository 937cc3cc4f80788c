// The "WinPcap Capture" page of the capture sheet: captures an adapter's frames into a capture
// file and, with "Dynamic Analyze", hands every finished association to the main window, which
// opens it as a capture document. The page owns the live-capture engine (it is the engine's
// owner); the engine's threads reach it only through queued calls.
#pragma once

#include <QComboBox>
#include <QString>

#include <functional>
#include <vector>

#include "analyser/capture/CWinpcapCapture.h"
#include "appframe/PropertySheet.h"
#include "appframe/QueuedCall.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace appframe {
class CDropFileEdit;
}

namespace sondrel {

// The filter combo: its list is rebuilt each time it drops down.
class FilterCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;
    void showPopup() override;
};

class CWinpcapCapturePg : public appframe::PropertyPage, public CWinpcapCapture {
    Q_OBJECT
public:
    explicit CWinpcapCapturePg(QWidget* parent = nullptr);
    ~CWinpcapCapturePg() override;

    // The sheet that "Analyze" ends.
    void SetSheet(QDialog* sheet) { sheet_ = sheet; }
    // Set by "Analyze": the main frame opens the output file when the sheet has closed.
    bool analyseRequested = false;

    // Engine operations, on the window thread.
    void OnFilterApplied() override;
    void ShowInterfaceInfo() override;
    void UpdateData(bool toFields) override;
    // From the worker threads: queued to the window thread.
    void OnCaptureStateChanged(int32_t idle) override;
    void OnCaptureStatus(uint32_t id, std::string text) override;
    void OnDroppedFrames(uint64_t dropped) override;

    // Commands.
    void Start();
    void DynamicAnalyze();
    void StopCapture();
    void Analyze();
    void BrowseOutput();
    void FilterHelp();
    void Remote();
    // The filter list as it drops down: the two examples, then the saved history.
    void RefreshFilterList();
    // A filter that was set on the adapter goes into the history (index 2, newest first).
    void AddFilterToHistory(const QString& filterText);

    // The controls' idle or capturing state, and whether the sheet may close now.
    void ApplyState(bool idle);
    bool Capturing() const { return !idle_; }

    FilterCombo* FilterBox() const { return filter_; }
    QComboBox* InterfaceBox() const { return interfaces_; }
    QLabel* StatusLine() const { return status_; }
    // "Dropped frames: N": the frames the current or last capture lost, while it runs.
    QLabel* DroppedLine() const { return dropped_; }

protected:
    void DoDataExchange(appframe::DataExchange& dx) override;
    void showEvent(QShowEvent* event) override;

private:
    void Initialise();
    void ShowEntries();

    QComboBox* interfaces_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPushButton* remote_ = nullptr;
    QComboBox* timeFormat_ = nullptr;
    FilterCombo* filter_ = nullptr;
    QPushButton* filterHelp_ = nullptr;
    appframe::CDropFileEdit* output_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLineEdit* maxBuffer_ = nullptr;
    QLineEdit* maxWindows_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* dropped_ = nullptr;
    QPushButton* dynamic_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* analyze_ = nullptr;
    QDialog* sheet_ = nullptr;
    bool initialised_ = false;
    bool idle_ = true;
    std::vector<std::string> shownEntries_;
    appframe::GuardedReceiver guard_{this};
};

// The texts of the time-format list, in [General] TimeFormat order.
QStringList TimeFormatNames();

}  // namespace sondrel
