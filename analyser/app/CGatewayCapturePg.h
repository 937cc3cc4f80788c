// The "Gateway Capture" page of the capture sheet: this program stands between an SCU and an SCP.
// The SCU connects to the listening port, the relay thread connects on its behalf to the SCP,
// relays one association both ways and records every burst it relays as a burst file in the
// output folder. "Analyze" closes the sheet so that the main window imports that folder.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "analyser/app/ReplayPageNotices.h"
#include "analyser/capture/CMainThread.h"
#include "appframe/PropertySheet.h"

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

namespace sondrel {

class Ipv4Edit;

class CGatewayCapturePg : public appframe::PropertyPage, public ReplayPage {
    Q_OBJECT
public:
    explicit CGatewayCapturePg(QWidget* parent = nullptr);
    ~CGatewayCapturePg() override;

    // The sheet that "Analyze" ends.
    void SetSheet(QDialog* sheet) { sheet_ = sheet; }

    // The settings ([Gateway Capture]): the gateway's side towards the SCP, its listening side
    // and the output folder. Addresses in host byte order.
    uint32_t scpAddress = 0;
    int32_t scpPort = 0;
    int32_t scpTimeout = 0;
    int32_t listenPort = 0;
    int32_t listenTimeout = 0;
    // The address the gateway listens on ([Gateway Capture] SCPIP): the loopback address unless
    // the user sets another (shown, and chosen, in the listening side's address field).
    uint32_t listenAddress = 0x7F000001;
    std::string outputFolder;
    // Set by "Analyze": the main window imports the output folder when the sheet has closed.
    bool analyseRequested = false;

    // The addresses the listening side may take (127.0.0.1 and this computer's), and the one
    // shown: the one listened on.
    const std::vector<uint32_t>& LocalAddresses() const { return addresses_; }
    uint32_t ShownAddress() const { return shown_; }

    // Commands.
    void Start();
    void Stop();
    void Analyze();
    void NextAddress();
    void BrowseFolder();

    // Idle: everything but Stop enabled; the sheet may close.
    void ApplyState(bool idle);
    bool Running() const { return !idle_; }
    // Whether the last relay's recording lost bursts (a file could not be written).
    bool RecordingComplete() const { return thread_.RecordingComplete(); }

    // From the relay thread, on the window thread.
    void ThreadNotify(const std::string& text) override;
    void ShowStatus(const std::string& text) override;

    QLabel* StatusLine() const { return status_; }

protected:
    void DoDataExchange(appframe::DataExchange& dx) override;
    void showEvent(QShowEvent* event) override;

private:
    void Initialise();
    // Waits for a relay thread that has ended or been told to.
    void JoinThread();

    std::vector<uint32_t> addresses_;
    uint32_t shown_ = 0;
    Ipv4Edit* local_ = nullptr;
    QPushButton* next_ = nullptr;
    QLineEdit* listenPort_ = nullptr;
    QLineEdit* listenTimeout_ = nullptr;
    Ipv4Edit* remote_ = nullptr;
    QLineEdit* scpPort_ = nullptr;
    QLineEdit* scpTimeout_ = nullptr;
    QLineEdit* folder_ = nullptr;
    QPushButton* browse_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* analyze_ = nullptr;
    QDialog* sheet_ = nullptr;
    bool initialised_ = false;
    bool idle_ = true;
    // Declared last, so destroyed first: stopped and joined before the controls go.
    CMainThread thread_;
};

}  // namespace sondrel
