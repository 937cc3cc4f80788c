/*
 * Judges whether the browser engine can start, in two steps. BrowserStartOfProcess reads the user
 * ids and environment into a BrowserStart, and BrowserMayStart decides from that struct alone, so
 * it gives the same result for the same values in any process.
 */
#include "appframe/BrowserSandbox.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <utility>

namespace appframe {

namespace {

constexpr const char* kNoSandbox = "--no-sandbox";

// Compares whole words split at white space, so a longer switch that merely begins with
// --no-sandbox does not count.
bool FlagsHoldNoSandbox(const std::string& flags) {
    std::istringstream words(flags);
    std::string word;
    while (words >> word) {
        if (word == kNoSandbox) return true;
    }
    return false;
}

}  // namespace

BrowserStart BrowserStartOfProcess(std::vector<std::string> arguments) {
    BrowserStart start;
    start.root = ::getuid() == 0 || ::geteuid() == 0;
    start.sandboxVariableSet = std::getenv("QTWEBENGINE_DISABLE_SANDBOX") != nullptr;
    if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) start.chromiumFlags = flags;
    start.arguments = std::move(arguments);
    return start;
}

bool BrowserMayStart(const BrowserStart& start) {
    if (!start.root || start.sandboxVariableSet || FlagsHoldNoSandbox(start.chromiumFlags)) return true;
    // The engine takes its own switches only after --webEngineArgs.
    bool engineArguments = false;
    // Skips the program name. Order matters: "app --webEngineArgs --no-sandbox" gives true, "app
    // --no-sandbox --webEngineArgs" gives false.
    for (size_t i = 1; i < start.arguments.size(); ++i) {
        if (start.arguments[i] == "--webEngineArgs") {
            engineArguments = true;
        } else if (engineArguments && start.arguments[i] == kNoSandbox) {
            return true;
        }
    }
    return false;
}

std::string BrowserRefusalText() {
    return "This page cannot be shown: the program runs as root, and as root the browser engine starts only with its "
           "sandbox turned off, which was not asked for. Run the program as another user, or start it with "
           "QTWEBENGINE_DISABLE_SANDBOX=1 in its environment to run the engine without its sandbox.";
}

}  // namespace appframe
