// Ways another process asks the program to close: SIGTERM, SIGINT and SIGHUP (through a
// self-pipe, so that the routine runs on the window thread) and, optionally, a local socket with a per-user name and
// user-only access that accepts one agreed message text. Other text is ignored.
//
// A program that must end within a bounded time of the signal sets a grace time: the first
// signal also arms an alarm, and a program still running when it rings ends there as the signal
// ends a program that does not catch it (what its orderly close had not done yet is not done;
// the settings files are written by a rename, so none is left half written). The channel going
// away (the orderly close done) disarms it.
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
    // Whether one of those signals came (set by the handler itself, before the routine runs;
    // cleared when a channel goes): long loops on the window thread check it and stop.
    static bool SignalCaught();
    // The grace time after the first signal (0: none, the default); this channel's lifetime.
    void EndWithinGrace(unsigned seconds);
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
