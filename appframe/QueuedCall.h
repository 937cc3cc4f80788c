// Calls posted from any thread to a receiver on the window thread. The receiver may go away
// before the call arrives: the call is then dropped. The posting thread holds no lock of ours
// while posting and never waits for the window thread.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <memory>
#include <utility>

namespace appframe {

namespace detail {
struct ReceiverToken {
    QObject* receiver;  // read and cleared only on the window thread
};
}  // namespace detail

// Owned by the receiver (a member), made and destroyed on the window thread.
class GuardedReceiver {
public:
    explicit GuardedReceiver(QObject* receiver) : token_(std::make_shared<detail::ReceiverToken>(detail::ReceiverToken{receiver})) {}
    ~GuardedReceiver() { token_->receiver = nullptr; }
    GuardedReceiver(const GuardedReceiver&) = delete;
    GuardedReceiver& operator=(const GuardedReceiver&) = delete;

    // What the workers keep and post through; copyable.
    class Handle {
    public:
        Handle() = default;
        // Queues call(receiver) on the window thread; dropped when the receiver is gone by then.
        template <class F>
        bool Post(F&& call) const {
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr || !token_) return false;
            return QMetaObject::invokeMethod(
                app,
                [token = token_, call = std::forward<F>(call)]() mutable {
                    if (token->receiver != nullptr) call(token->receiver);
                },
                Qt::QueuedConnection);
        }

    private:
        friend class GuardedReceiver;
        explicit Handle(std::shared_ptr<detail::ReceiverToken> token) : token_(std::move(token)) {}
        std::shared_ptr<detail::ReceiverToken> token_;
    };

    Handle GetHandle() const { return Handle(token_); }

private:
    std::shared_ptr<detail::ReceiverToken> token_;
};

}  // namespace appframe
