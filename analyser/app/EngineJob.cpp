#include "analyser/app/EngineJob.h"

#include <QEventLoop>
#include <QMetaObject>

#include <thread>

#include "appframe/QueuedCall.h"

namespace sondrel {

namespace {

// Posts copies of the job's status lines to the window thread.
class PostedEvents : public capture::EngineEvents {
public:
    PostedEvents(appframe::GuardedReceiver::Handle receiver, std::function<void(const QString&)> status)
        : receiver_(std::move(receiver)), status_(std::move(status)) {}
    void Status(std::string text) override {
        if (!status_) return;
        receiver_.Post([status = status_, line = QString::fromStdString(text)](QObject*) { status(line); });
    }
    void Progress(uint64_t, uint64_t) override {}
    void Results(capture::JobResult) override {}

private:
    appframe::GuardedReceiver::Handle receiver_;
    std::function<void(const QString&)> status_;
};

}  // namespace

EngineJob::EngineJob(std::function<void(const QString&)> status) : status_(std::move(status)) {}

void EngineJob::Run(const Work& work) {
    appframe::GuardedReceiver guard(this);
    PostedEvents events(guard.GetHandle(), status_);
    QEventLoop loop;
    std::stop_source stop;
    stop_ = [&stop] { stop.request_stop(); };
    std::thread worker([&] {
        capture::JobControl control{&events, stop.get_token()};
        work(control);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Input waits until the job has ended, as it would behind a job run on the window thread: a
    // key or click handled meanwhile could start a second job on the same connections (Return
    // pressed twice in the parse wizard read the file twice at once into one array) or close
    // what the worker is filling. Timers, repaints and the posted status lines still run.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    stop_ = {};
    // Status lines still queued reach a receiver that is gone: they are dropped with the guard.
}

void EngineJob::RequestStop() {
    if (stop_) stop_();
}

}  // namespace sondrel
