/*
 * Runs storescp as a child process on a port from OnFreePort. Each try starts a new process and
 * waits until that process listens, dropping it if it does not.
 */
#include "testsupport/StoreScp.h"

namespace testsupport {

StoreScpProcess::StoreScpProcess(const std::vector<std::string>& options, const std::filesystem::path& log,
                                 bool noDelay) {
    std::vector<std::string> environment;
    if (noDelay) environment.emplace_back("TCP_NODELAY=1");
    port_ = OnFreePort([&](uint16_t port) {
        std::vector<std::string> args = {"storescp"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(std::to_string(port));
        // The log is truncated at each start, so it shows the last try only.
        process_ = std::make_unique<ChildProcess>(args, log, environment);
        // storescp ends when it cannot listen on the port.
        if (WaitUntilListening(port, process_->pid(), [this] { return process_->Running(); })) return true;
        process_.reset();
        return false;
    });
    ready_ = port_ != 0;
    // An empty argv starts nothing; it keeps process_ from being null after failure.
    if (!process_) process_ = std::make_unique<ChildProcess>(std::vector<std::string>{}, log);
}

StoreScpProcess::~StoreScpProcess() = default;

}  // namespace testsupport
