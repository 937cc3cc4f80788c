// One C-ECHO probe: associations to a peer, each with one C-ECHO exchange, timed, on a thread
// of its own; ends by handing one CProbeResult to its target.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "pacswatch/probe/CProbeResult.h"

class CEchoJob {
public:
    // Filled by the starter before Start, then read by the job's thread only.
    uint32_t attempts = 1;
    std::string callingAETitle;
    std::string calledAETitle;
    std::string address;
    int32_t port = 104;
    int32_t timeout = 5;          // seconds, every read of an association
    int32_t retryInterval = 0;    // milliseconds after each successful exchange
    ProbeGuid entityGuid{};
    ProbeResultTarget target;

    CEchoJob() = default;
    ~CEchoJob();  // joins the thread
    CEchoJob(const CEchoJob&) = delete;
    CEchoJob& operator=(const CEchoJob&) = delete;

    // Starts the thread; the running mark is set before it can run.
    void Start();
    bool IsRunning() const { return running_.load(); }
    // Waits for the thread (when started).
    void Join();

    // The probe itself; returns the result that Run hands to the target.
    CProbeResult Probe() const;

private:
    void Run();

    std::atomic<bool> running_{false};
    std::thread thread_;
};
