// The connection windows as the replay threads name them: progress goes to the window's SCU or
// SCP page, which is selected, and the window becomes the active one; a synchronised start asks
// the window's SCU page. A window that has closed meanwhile receives nothing.
#include <QLabel>
#include <QMdiArea>

#include "analyser/app/CChildFrame.h"
#include "analyser/app/CPgSimulatorSCP.h"
#include "analyser/app/CPgSimulatorSCU.h"
#include "analyser/app/SimulatorPage.h"

namespace sondrel {

namespace {

void ShowOn(capture::ReplayWindow window, bool scu, int32_t total, int32_t position, const std::string& text) {
    if (!IsChildFrame(window)) return;
    auto* frame = static_cast<CChildFrame*>(window);
    SimulatorPage* page = scu ? static_cast<SimulatorPage*>(frame->ScuPage()) : static_cast<SimulatorPage*>(frame->ScpPage());
    if (page == nullptr) return;
    frame->Sheet()->setCurrentWidget(page);
    if (QMdiArea* area = frame->mdiArea(); area != nullptr && area->subWindowList().contains(frame))
        area->setActiveSubWindow(frame);
    page->ShowProgress(total, position, text);
}

class Frames : public ReplayFrameHandler {
public:
    void ScuProgress(capture::ReplayWindow frame, int32_t total, int32_t position, const std::string& text) override {
        ShowOn(frame, true, total, position, text);
    }
    void ScpProgress(capture::ReplayWindow frame, int32_t total, int32_t position, const std::string& text) override {
        ShowOn(frame, false, total, position, text);
    }
    void ShowWaiting(capture::ReplayWindow window, bool scp, const std::string& text) override {
        if (!IsChildFrame(window)) return;
        auto* frame = static_cast<CChildFrame*>(window);
        SimulatorPage* page = scp ? static_cast<SimulatorPage*>(frame->ScpPage()) : static_cast<SimulatorPage*>(frame->ScuPage());
        if (page != nullptr) page->StatusLine()->setText(QString::fromStdString(text));
    }
    ReplayConnection* StartSynchronized(capture::ReplayWindow frame, int32_t mode) override {
        if (!IsChildFrame(frame)) return nullptr;
        CPgSimulatorSCU* page = static_cast<CChildFrame*>(frame)->ScuPage();
        return page != nullptr ? page->StartSynchronized(mode) : nullptr;
    }
};

}  // namespace

ReplayFrameHandler& SimulatorFrames() {
    static Frames frames;
    return frames;
}

}  // namespace sondrel
