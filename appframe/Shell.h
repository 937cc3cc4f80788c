// The program shell: title, ordered start and exit hooks, batch mode (no widget is ever made)
// and the one routine that shuts the program down, reachable from signals and other processes.
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <utility>

#include "appframe/Display.h"

namespace appframe {

class Shell {
public:
    explicit Shell(const QString& title);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    static Shell* Instance();

    const QString& Title() const { return title_; }
    void SetBatch(bool batch) { batch_ = batch; }
    bool IsBatch() const { return batch_; }

    // Hooks run in ascending order; hooks of equal order in the order they were added. A start
    // hook returning false stops start-up (later hooks do not run).
    void AddStartHook(int order, std::function<bool()> hook);
    void AddExitHook(int order, std::function<void()> hook);
    bool RunStartHooks();
    // Runs the exit hooks once; later calls do nothing.
    void RunExitHooks();

    // The shutdown routine; RequestShutdown queues it on the window thread (any thread), after
    // ending every modal loop (EndModalLoops). Without a routine the running event loops end.
    // ShutdownRequested tells start-up, which has no routine yet, that a request came.
    void SetShutdownRoutine(std::function<void()> routine) { shutdown_ = std::move(routine); }
    void RequestShutdown();
    bool ShutdownRequested() const { return requested_; }

private:
    QString title_;
    bool batch_ = false;
    bool exited_ = false;
    std::multimap<int, std::function<bool()>> start_;
    std::multimap<int, std::function<void()>> exit_;
    std::function<void()> shutdown_;
    std::atomic_bool requested_{false};
};

}  // namespace appframe
