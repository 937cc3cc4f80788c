// Runs one engine job (reading a capture file, extracting an association) on a worker thread
// while the window thread keeps handling its events, except user input, which waits until the job
// has ended. The job's status lines arrive on the window thread as copies; Run returns when the
// worker has ended.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "analyser/capture/EngineEvents.h"

namespace sondrel {

class EngineJob : public QObject {
    Q_OBJECT
public:
    using Work = std::function<void(const capture::JobControl& control)>;
    // status receives each status line on the window thread (may be empty).
    explicit EngineJob(std::function<void(const QString&)> status = {});

    // Runs the work on a worker and waits for it with a local event loop that leaves keys, clicks
    // and close requests queued until the work has ended. Window thread.
    void Run(const Work& work);
    // Asks the running job to stop (window thread).
    void RequestStop();

private:
    std::function<void(const QString&)> status_;
    std::function<void()> stop_;
};

}  // namespace sondrel
