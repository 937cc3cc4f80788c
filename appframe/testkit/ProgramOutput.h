// A built program run as a child process by a window test: waiting for a line of its output
// (standard output and error merged), asking it to close with SIGTERM and waiting for its end.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <filesystem>
#include <string>

namespace appframe::testkit {

// The environment of such a run: offscreen, the box tracing on, no launch pad.
QProcessEnvironment ProgramEnvironment();

// Waits (bounded) until what the program has written holds text; `seen` collects the output.
// False when the time runs out or the program ends first.
bool WaitForOutput(QProcess& process, QByteArray& seen, const QByteArray& text, int timeoutMs);

// Whether the process has a handler for SIGTERM (the caught-signals mask of /proc).
bool CatchesSigterm(qint64 pid);

// Sends SIGTERM and waits up to timeoutMs for the end: the exit code of a normal exit, -1 for a
// crash or a kill, -2 when the program is still there (it is then killed).
int TerminateAndWait(QProcess& process, QByteArray& seen, int timeoutMs);

// Waits (bounded) until some process holds the one-window claim of program on the settings file.
bool WaitForClaim(const std::string& program, const std::filesystem::path& settings, int timeoutMs);

}  // namespace appframe::testkit
