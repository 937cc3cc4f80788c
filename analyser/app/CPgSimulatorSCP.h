// "Simulator-SCP": listens on a port and plays the acceptor's side of the window's association
// (or of its chain of joint connections, one member per client) to every client that connects,
// on its own thread. A connection may have the SCU chain of another window run along with it,
// interleaved in capture order ("Synchronize") or after it ("At the end of this process").
#pragma once

#include <QComboBox>

#include "analyser/app/SimulatorPage.h"
#include "analyser/capture/CMainThread.h"

class QRadioButton;

namespace sondrel {

class CChildFrame;
class Ipv4Edit;
class CPgSimulatorSCU;

// The "Run SCU Process" list: rebuilt each time it drops down.
class RunScuCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;
    std::function<void()> beforePopup;
    void showPopup() override;
};

class CPgSimulatorSCP : public SimulatorPage {
    Q_OBJECT
public:
    explicit CPgSimulatorSCP(QWidget* parent = nullptr);
    ~CPgSimulatorSCP() override;

    // Commands.
    void Start();
    void Stop();
    void Continue();

    bool Running() const { return running_; }
    bool ThreadRunning() const { return thread_.IsRunning(); }
    int32_t Port() const { return member_.port; }

    // The connection window whose SCU page runs along with this connection (none: null).
    CChildFrame* ChosenWindow() const { return chosen_; }
    void Choose(CChildFrame* frame);
    void ClearChoice();
    // Rebuilds the "Run SCU Process" list from the open connection windows.
    void RefreshRunScuList();
    RunScuCombo* RunScuList() const { return runScu_; }

    // Asks the thread to stop (the program's shutdown); returns at once.
    void RequestStop() { thread_.RequestStop(); }
    void ThreadNotify(const std::string& text) override;

    static const std::vector<CPgSimulatorSCP*>& Pages();

protected:
    void DoDataExchange(appframe::DataExchange& dx) override;
    void Initialise() override;

private:
    void ApplyState(bool running);
    void StopThread();
    // The SCU pages of the windows chosen by this record, its later and its earlier members.
    std::vector<CPgSimulatorSCU*> ChosenScuPages();

    QLineEdit* port_ = nullptr;
    // The address listened on ([Receive Default Setting] SCPIP; 127.0.0.1 unless set).
    Ipv4Edit* listen_ = nullptr;
    uint32_t bindAddress_ = 0x7F000001;
    RunScuCombo* runScu_ = nullptr;
    QRadioButton* synchronize_ = nullptr;
    QRadioButton* atEnd_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* continue_ = nullptr;
    QPushButton* stop_ = nullptr;
    CChildFrame* chosen_ = nullptr;
    int32_t runMode_ = 1;
    bool running_ = false;
    CMainThread thread_;
};

}  // namespace sondrel
