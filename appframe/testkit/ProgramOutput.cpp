/*
 * Drives a child program from a test through QProcess and /proc. WaitForOutput and
 * TerminateAndWait append to the caller's buffer, so what one has read is still there for the
 * next. CatchesSigterm and WaitForClaim read the kernel's tables instead and need no output.
 */
#include "appframe/testkit/ProgramOutput.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <string>

#include "appframe/SingleInstance.h"

namespace appframe::testkit {

QProcessEnvironment ProgramEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("appframe.boxes.debug=true"));
    env.remove(QStringLiteral("U3_APP_DATA_PATH"));
    return env;
}

bool WaitForOutput(QProcess& process, QByteArray& seen, const QByteArray& text, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Read before the state is tested, so that the last output of a program that has ended
        // still counts.
        seen += process.readAll();
        // The whole buffer is searched: a text split over two reads is found, and one collected
        // earlier matches at once.
        if (seen.contains(text)) return true;
        if (process.state() == QProcess::NotRunning || clock.elapsed() >= timeoutMs) return false;
        process.waitForReadyRead(50);
    }
}

bool CatchesSigterm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:")) continue;
        bool ok = false;
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        // Signal n is bit n - 1 of the mask: SIGTERM is 15, so bit 14, 0x4000.
        return ok && (mask & (1ull << (SIGTERM - 1))) != 0;
    }
    return false;
}

int TerminateAndWait(QProcess& process, QByteArray& seen, int timeoutMs) {
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    const bool ended = process.waitForFinished(timeoutMs);
    seen += process.readAll();
    if (!ended) {
        process.kill();
        process.waitForFinished(5000);
        return -2;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool WaitForClaim(const std::string& program, const std::filesystem::path& settings, int timeoutMs) {
    // An abstract socket is listed in the kernel's table with a leading "@".
    const QByteArray name = QByteArray("@") + QByteArray::fromStdString(SingleInstance::Name(program, settings.string())) + "\n";
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QFile table(QStringLiteral("/proc/net/unix"));
        // The newline that ends name keeps a longer name with the same beginning from matching.
        if (table.open(QIODevice::ReadOnly) && table.readAll().contains(name)) return true;
        if (clock.elapsed() >= timeoutMs) return false;
        QThread::msleep(20);
    }
}

}  // namespace appframe::testkit
