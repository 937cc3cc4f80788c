// "Simulator-SCU": plays the requestor's side of the window's association (or of the chain of
// joint connections it belongs to) against a target host, on its own replay thread. An SCP page
// that runs this page's chain along with its own drives it meanwhile.
#pragma once

#include "analyser/app/SimulatorPage.h"
#include "analyser/capture/CChildThread.h"

class QCheckBox;

namespace sondrel {

class Ipv4Edit;

class CPgSimulatorSCU : public SimulatorPage {
    Q_OBJECT
public:
    explicit CPgSimulatorSCU(QWidget* parent = nullptr);
    ~CPgSimulatorSCU() override;

    // Commands.
    void Begin();
    void End();
    void Continue();

    // Driven by an SCP page's run (true) or released (false); a joint page's chain follows.
    void SetDriven(bool driven);
    bool Driven() const { return driven_; }
    bool Running() const { return running_; }
    // Whether this page's thread, or for a joint page any member's thread, plays.
    bool Busy();
    bool ThreadRunning() const { return thread_.IsRunning() != 0; }

    // Asks the thread to stop (the program's shutdown); returns at once.
    void RequestStop() {
        if (ThreadRunning()) thread_.Stop();
    }
    void ThreadNotify(const std::string& text) override;

    // A synchronised start asked for by an SCP thread: unless mode is 0 Begin is queued; the
    // first record of the chain comes back when it has bursts, else none.
    ReplayConnection* StartSynchronized(int32_t mode);

    static const std::vector<CPgSimulatorSCU*>& Pages();

protected:
    void DoDataExchange(appframe::DataExchange& dx) override;

private:
    // Controls for running or idle, in the driven variant while driven.
    void ApplyState(bool running, bool driven);
    void StopThread();

    Ipv4Edit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QCheckBox* synchronize_ = nullptr;
    QPushButton* begin_ = nullptr;
    QPushButton* continue_ = nullptr;
    QPushButton* end_ = nullptr;
    bool driven_ = false;
    bool running_ = false;
    CChildThread thread_;
};

}  // namespace sondrel
