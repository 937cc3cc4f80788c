/*
 * Carries calls from replay threads to the window thread as queued calls. Notices for a page pass
 * through the page registry, while progress and waiting texts go to the frame handler without that
 * check. StartSynchronized is the one call that waits for a result. One mutex guards the registry
 * and the waiting requests, and it is not held while a page or the handler runs.
 */
#include "analyser/app/ReplayPageNotices.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace sondrel {

namespace {

// Returns false when there is no application object or the call could not be queued. A queued call
// waits for the event loop even if it is posted from the window thread itself.
template <class F>
bool PostToWindowThread(F&& call) {
    QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QMetaObject::invokeMethod(app, std::forward<F>(call), Qt::QueuedConnection);
}

}  // namespace

void RegisterMainWnd(ReplayPage* page) { ReplayPageNotices::Instance().Add(page); }
void UnregisterMainWnd(ReplayPage* page) { ReplayPageNotices::Instance().Remove(page); }

ReplayPageNotices& ReplayPageNotices::Instance() {
    static ReplayPageNotices notices;
    return notices;
}

void ReplayPageNotices::Add(ReplayPage* page) {
    std::lock_guard lock(mutex_);
    // Each registration gets a new serial, so a new page at the address of a deleted one is not
    // taken for the old one.
    pages_[page] = nextSerial_++;
}

void ReplayPageNotices::Remove(ReplayPage* page) {
    std::lock_guard lock(mutex_);
    pages_.erase(page);
}

uint64_t ReplayPageNotices::Serial(const void* page) {
    std::lock_guard lock(mutex_);
    const auto it = pages_.find(page);
    return it == pages_.end() ? 0 : it->second;
}

// The window is a ReplayPage* as the page handed it to its thread.
template <class F>
void ReplayPageNotices::PostToPage(capture::ReplayWindow window, F&& call) {
    // The serial is remembered with the call and compared on arrival; the address alone could not
    // tell two pages apart.
    const uint64_t serial = Serial(window);
    if (serial == 0) return;
    (void)PostToWindowThread([this, window, serial, call = std::forward<F>(call)]() mutable {
        if (Serial(window) != serial) return;  // the page went, or another took its place
        // Runs without the lock, so the page may register or unregister pages from here.
        call(static_cast<ReplayPage*>(window));
    });
}

void ReplayPageNotices::Notice(capture::ReplayWindow window, std::string text) {
    PostToPage(window, [text = std::move(text)](ReplayPage* page) { page->ThreadNotify(text); });
}

void ReplayPageNotices::GatewayStatus(capture::ReplayWindow window, std::string text) {
    PostToPage(window, [text = std::move(text)](ReplayPage* page) { page->ShowStatus(text); });
}

void ReplayPageNotices::Progress(capture::ReplayWindow, capture::ReplayWindow frame, int32_t total, int32_t position,
                                 std::string text) {
    (void)PostToWindowThread([this, frame, total, position, text = std::move(text)] {
        if (frames_ != nullptr) frames_->ScuProgress(frame, total, position, text);
    });
}

void ReplayPageNotices::Waiting(capture::ReplayWindow, capture::ReplayWindow frame, bool scp, std::string text) {
    (void)PostToWindowThread([this, frame, scp, text = std::move(text)] {
        if (frames_ != nullptr) frames_->ShowWaiting(frame, scp, text);
    });
}

void ReplayPageNotices::ScpProgress(capture::ReplayWindow, capture::ReplayWindow frame, int32_t total, int32_t position,
                                    std::string text) {
    (void)PostToWindowThread([this, frame, total, position, text = std::move(text)] {
        if (frames_ != nullptr) frames_->ScpProgress(frame, total, position, text);
    });
}

// Must not be called on the window thread: it would block the event loop that has to deliver the
// answer. Null means no frame, no handler, a failed post, an abort or a handler that returned
// none.
ReplayConnection* ReplayPageNotices::StartSynchronized(capture::ReplayWindow frame, int32_t mode) {
    if (frame == nullptr) return nullptr;
    // Shared with the queued call, which may arrive after the waiting thread has given up and
    // left.
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(pending);
    }
    const bool posted = PostToWindowThread([this, pending, frame, mode] {
        ReplayConnection* answer = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (pending->done) return;  // given up meanwhile
        }
        if (frames_ != nullptr) answer = frames_->StartSynchronized(frame, mode);
        std::lock_guard lock(mutex_);
        // AbortPending may have come while the handler ran; the request then stays answered with
        // null.
        if (!pending->done) {
            pending->done = true;
            pending->answer = answer;
        }
        answered_.notify_all();
    });
    std::unique_lock lock(mutex_);
    // No queued call will ever answer, so the wait below has to end at once.
    if (!posted) pending->done = true;
    // The condition also covers an answer that arrived before the wait began.
    answered_.wait(lock, [&pending] { return pending->done; });
    pending_.erase(std::remove(pending_.begin(), pending_.end(), pending), pending_.end());
    return pending->answer;
}

// The waiting threads share one condition variable, so all are woken and each checks its own
// request.
void ReplayPageNotices::AbortPending() {
    std::lock_guard lock(mutex_);
    for (const auto& p : pending_) p->done = true;
    answered_.notify_all();
}

}  // namespace sondrel
