// The window side of the replay threads' notices. Pages that start a replay or relay thread list
// themselves here ("MainWnds") for their lifetime. A thread's call is checked against the list,
// the lock released, and the call queued to the window thread with its own copy of the text;
// on arrival it is checked again, so a page that went in between receives nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "analyser/capture/ReplayNotices.h"

namespace sondrel {

// A page that replay or relay threads report to. Window thread only.
class ReplayPage {
public:
    virtual ~ReplayPage() = default;
    // "ThreadFinished", "CycleFinished" or the text of a failure.
    virtual void ThreadNotify(const std::string& text) = 0;
    // The gateway relay's status line.
    virtual void ShowStatus(const std::string&) {}
};

void RegisterMainWnd(ReplayPage* page);
void UnregisterMainWnd(ReplayPage* page);

// What the simulator pages answer for the connection windows the threads name: progress on the
// window's SCU or SCP page, and the start of the window's SCU page for a synchronised run.
class ReplayFrameHandler {
public:
    virtual ~ReplayFrameHandler() = default;
    virtual void ScuProgress(capture::ReplayWindow frame, int32_t total, int32_t position, const std::string& text) = 0;
    virtual void ScpProgress(capture::ReplayWindow frame, int32_t total, int32_t position, const std::string& text) = 0;
    virtual ReplayConnection* StartSynchronized(capture::ReplayWindow frame, int32_t mode) = 0;
    // A replay's wait, in the status line of the window's SCU or SCP page.
    virtual void ShowWaiting(capture::ReplayWindow frame, bool scp, const std::string& text) {
        (void)frame, (void)scp, (void)text;
    }
};

class ReplayPageNotices : public capture::ReplayNotices {
public:
    static ReplayPageNotices& Instance();

    // The simulator pages' handler (none: progress is dropped and no run starts along).
    void SetFrameHandler(ReplayFrameHandler* handler) { frames_ = handler; }

    void Notice(capture::ReplayWindow window, std::string text) override;
    // Progress of an SCU replay, on the frame's SCU page.
    void Progress(capture::ReplayWindow window, capture::ReplayWindow frame, int32_t total, int32_t position,
                  std::string text) override;
    // Progress of an SCP replay, on the frame's SCP page.
    void ScpProgress(capture::ReplayWindow window, capture::ReplayWindow frame, int32_t total, int32_t position,
                     std::string text) override;
    void Waiting(capture::ReplayWindow window, capture::ReplayWindow frame, bool scp, std::string text) override;
    void GatewayStatus(capture::ReplayWindow window, std::string text) override;
    // Blocks the calling thread until the window thread has answered, or until AbortPending.
    ReplayConnection* StartSynchronized(capture::ReplayWindow frame, int32_t mode) override;

    // Answers every waiting StartSynchronized with none. A page calls it before it waits for
    // its thread, which may be waiting for the window thread's answer.
    void AbortPending();

    // Registry of pages (see RegisterMainWnd): the registration's serial, 0 when not listed.
    uint64_t Serial(const void* page);
    void Add(ReplayPage* page);
    void Remove(ReplayPage* page);

private:
    struct Pending {
        bool done = false;
        ReplayConnection* answer = nullptr;
    };
    template <class F>
    void PostToPage(capture::ReplayWindow window, F&& call);

    std::mutex mutex_;
    std::condition_variable answered_;
    std::unordered_map<const void*, uint64_t> pages_;
    uint64_t nextSerial_ = 1;
    std::vector<std::shared_ptr<Pending>> pending_;
    ReplayFrameHandler* frames_ = nullptr;
};

}  // namespace sondrel
