// Ways another process asks the program to close: SIGTERM, SIGINT and SIGHUP (through a
// self-pipe, so that the routine runs on the window thread) and, optionally, a local socket with a per-user name and
// user-only access that accepts one agreed message text. Other text is ignored.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QSocketNotifier;

namespace appframe {

class ShutdownChannel : public QObject {
    Q_OBJECT
public:
    explicit ShutdownChannel(std::function<void()> routine, QObject* parent = nullptr);
    ~ShutdownChannel() override;

    // Handles SIGTERM, SIGINT and SIGHUP from now on. False when the pipe or the handler cannot be set up.
    bool WatchTerminateSignal();
    // Catches those signals before any channel exists (before the application object is made): the
    // signal is kept and reaches the routine of the first channel that watches for it.
    static bool CatchTerminateSignal();
    // Whether one of those signals came (set by the handler itself, before the routine runs):
    // long loops on the window thread check it and stop.
    static bool SignalCaught();
    // Listens on the socket name (made per user by the caller or by SocketName). A stale socket
    // that nobody answers is removed first. False when the server cannot listen.
    bool Listen(const QString& name, const QByteArray& message);
    QString ServerName() const;

    // "<base>-<uid>": one socket per user.
    static QString SocketName(const QString& base);

private:
    void OnSignalPipe();
    void OnConnection();

    std::function<void()> routine_;
    QSocketNotifier* notifier_ = nullptr;
    QLocalServer* server_ = nullptr;
    QByteArray message_;
};

}  // namespace appframe
