// Whether the browser engine (Qt WebEngine) may start in this process. Run as root, the engine
// refuses to start with its sandbox on and ends the whole process (status 1, one line on
// stderr), whatever other windows hold. The programs therefore make no browser view in that
// case and show BrowserRefusalText in its place, unless the user has turned the sandbox off:
// QTWEBENGINE_DISABLE_SANDBOX set (any value), --no-sandbox among QTWEBENGINE_CHROMIUM_FLAGS, or
// --no-sandbox after --webEngineArgs on the command line.
#pragma once

#include <string>
#include <vector>

namespace appframe {

struct BrowserStart {
    bool root = false;                // real or effective user id 0
    bool sandboxVariableSet = false;  // QTWEBENGINE_DISABLE_SANDBOX is in the environment
    std::string chromiumFlags;        // QTWEBENGINE_CHROMIUM_FLAGS
    std::vector<std::string> arguments;  // the program's command line, its name first
};

// What this process gives: its user ids and environment, and the arguments passed in.
BrowserStart BrowserStartOfProcess(std::vector<std::string> arguments);

// Whether the engine would start rather than end the process.
bool BrowserMayStart(const BrowserStart& start);

// The text shown in place of a page when the engine may not start.
std::string BrowserRefusalText();

}  // namespace appframe
