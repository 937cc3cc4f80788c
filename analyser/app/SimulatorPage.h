// What the two simulator pages of a connection window share: the replay record the window fills
// and the threads play, the page's place in a chain of joint connections, the log file fields,
// the progress and status lines, and the chain check boxes.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "analyser/app/ReplayChainModel.h"
#include "analyser/app/ReplayPageNotices.h"
#include "analyser/capture/ReplayConnection.h"
#include "appframe/PropertySheet.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace sondrel {

class CChildFrame;

class SimulatorPage : public appframe::PropertyPage, public ReplayPage {
    Q_OBJECT
public:
    // The ids of the page's shared controls, which differ between the two pages.
    struct ControlIds {
        int32_t received, receivedBrowse, sent, sentBrowse, joint, first, groupOrder, reset, progress, status;
    };
    SimulatorPage(const QString& title, ReplayChainModel& chains, const ControlIds& ids, QWidget* parent);
    ~SimulatorPage() override;

    // Filled by the connection window when it loads its association: the window, the bursts
    // and the extraction errors; the chain links are cleared.
    void Load(CChildFrame* frame, const TcpBurstArray* send, const TcpBurstArray* expect, const std::string& errors);
    // The window's association goes: the record lets go of its bursts.
    void Release();
    CChildFrame* Frame() const { return frame_; }
    ReplayConnection& Record() { return record_; }
    ChainMember& Member() { return member_; }

    // The pages of the other members of this page's chain (none outside a chain), and the
    // page of the chain's first connection (this page outside a chain).
    std::vector<SimulatorPage*> OtherMembers();
    SimulatorPage* FirstPage();
    static SimulatorPage* PageOf(ChainMember* member) {
        return member == nullptr ? nullptr : static_cast<SimulatorPage*>(member->owner);
    }

    // Controls to members and back.
    bool ReadControls(bool quiet = false) { return UpdateData(true, quiet); }
    void RefreshControls() { UpdateData(false, true); }
    // Progress and status from a replay thread.
    void ShowProgress(int32_t total, int32_t position, const std::string& text);
    QLabel* StatusLine() const { return status_; }
    QProgressBar* Progress() const { return progress_; }
    bool Initialised() const { return initialised_; }

    // The chain of this page changed: links into the record, controls refreshed.
    void OnChainChanged();

protected:
    void DoDataExchange(appframe::DataExchange& dx) override;
    void showEvent(QShowEvent* event) override;
    // Once, when the page is first shown.
    virtual void Initialise() {}
    // The extraction errors of the chain from its first connection; false when the user does
    // not want to go on.
    bool ConfirmChainErrors();
    // The idle (false) or running (true) state of the shared controls; the status line is
    // emptied and the progress set to 0.
    void ApplySharedState(bool running);
    // Leaves the chain and the registries; the derived page has stopped its thread.
    void Detach();

    QGridLayout* Grid() const { return grid_; }
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QCheckBox* joint_ = nullptr;
    QCheckBox* first_ = nullptr;
    QLineEdit* groupOrder_ = nullptr;
    QPushButton* reset_ = nullptr;
    QLineEdit* received_ = nullptr;
    QLineEdit* sent_ = nullptr;
    QPushButton* receivedBrowse_ = nullptr;
    QPushButton* sentBrowse_ = nullptr;
    ReplayChainModel& chains_;
    ReplayConnection record_;
    ChainMember member_;
    CChildFrame* frame_ = nullptr;
    bool editing_ = false;  // a field is read as it is typed: no range checks

private:
    void Browse(QLineEdit* edit);
    QGridLayout* grid_ = nullptr;
    bool initialised_ = false;
    bool detached_ = false;
};

// Progress and synchronised starts for the connection windows the replay threads name.
ReplayFrameHandler& SimulatorFrames();

// [Receive Default Setting] key as an int; fallback when missing.
int32_t ReadReceiveSetting(const char* key, int32_t fallback);
// A dotted IPv4 address of [Receive Default Setting] (host order); the fallback when the key is
// missing, empty or not an address.
uint32_t ReadReceiveAddress(const char* key, uint32_t fallback);
QString ControlName(int32_t id);

}  // namespace sondrel
