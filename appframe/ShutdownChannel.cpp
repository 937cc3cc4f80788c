#include "appframe/ShutdownChannel.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QVariant>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace appframe {

namespace {
int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_caught = 0;
volatile std::sig_atomic_t g_graceSeconds = 0;
volatile std::sig_atomic_t g_endSignal = SIGTERM;

// The grace time is over: the program ends as the signal that asked for it ends a program that
// does not catch it.
void OnGraceOver(int) {
    const int signal = g_endSignal;
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(signal, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

// Ctrl+C in the starting terminal and the terminal going away end the program the same
// orderly way a SIGTERM does: edits are asked about, files in progress are finished or
// removed, private temporary files go.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnTerminate(int signal) {
    if (g_caught == 0 && g_graceSeconds > 0) {
        g_endSignal = signal;
        ::alarm(static_cast<unsigned>(g_graceSeconds));
    }
    g_caught = 1;
    const char c = 1;
    const ssize_t ignored = ::write(g_pipe[1], &c, 1);
    (void)ignored;
}
}  // namespace

ShutdownChannel::ShutdownChannel(std::function<void()> routine, QObject* parent) : QObject(parent), routine_(std::move(routine)) {}

ShutdownChannel::~ShutdownChannel() {
    // The program this channel served has closed: a signal it caught is done with.
    g_caught = 0;
    if (g_graceSeconds > 0) {
        g_graceSeconds = 0;
        ::alarm(0);
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        sigaction(SIGALRM, &sa, nullptr);
    }
    if (notifier_ != nullptr) {
        struct sigaction sa {};
        sa.sa_handler = SIG_DFL;
        for (const int signal : kEndSignals) sigaction(signal, &sa, nullptr);
    }
}

bool ShutdownChannel::SignalCaught() { return g_caught != 0; }

void ShutdownChannel::EndWithinGrace(unsigned seconds) {
    struct sigaction sa {};
    sa.sa_handler = seconds > 0 ? &OnGraceOver : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    g_graceSeconds = static_cast<std::sig_atomic_t>(seconds);
    if (seconds > 0 && g_caught != 0) ::alarm(seconds);  // a signal that came before
}

QString ShutdownChannel::SocketName(const QString& base) { return base + QLatin1Char('-') + QString::number(::getuid()); }

bool ShutdownChannel::CatchTerminateSignal() {
    if (g_pipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return false;
        ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    }
    struct sigaction sa {};
    sa.sa_handler = &OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    bool ok = true;
    for (const int signal : kEndSignals) ok = sigaction(signal, &sa, nullptr) == 0 && ok;
    return ok;
}

bool ShutdownChannel::WatchTerminateSignal() {
    if (!CatchTerminateSignal()) return false;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ShutdownChannel::OnSignalPipe);
    return true;
}

void ShutdownChannel::OnSignalPipe() {
    char buffer[16];
    const ssize_t ignored = ::read(g_pipe[0], buffer, sizeof buffer);
    (void)ignored;
    if (routine_) routine_();
}

bool ShutdownChannel::Listen(const QString& name, const QByteArray& message) {
    message_ = message;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        // A socket left by a program that is gone: nobody answers, so it is removed.
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(500)) return false;
        QLocalServer::removeServer(name);
        if (!server_->listen(name)) return false;
    }
    connect(server_, &QLocalServer::newConnection, this, &ShutdownChannel::OnConnection);
    return true;
}

QString ShutdownChannel::ServerName() const { return server_ != nullptr ? server_->fullServerName() : QString(); }

void ShutdownChannel::OnConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            QByteArray buffered = socket->property("appframeBuffer").toByteArray() + socket->readAll();
            if (buffered.size() > 4096) buffered = buffered.right(4096);
            socket->setProperty("appframeBuffer", buffered);
            // Other text before the message (a line of its own or not) is ignored.
            if (buffered.trimmed().endsWith(message_) && routine_) {
                socket->disconnectFromServer();
                routine_();
            }
        });
    }
}

}  // namespace appframe
