// storescp as a child process on a free loopback port, for tests that need a real peer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/Listening.h"

namespace testsupport {

// Runs `storescp <options> <port>` with its output in `log`; waits (bounded) until it listens,
// on another port when the first was taken before it could bind it, and ends it with SIGTERM
// when the object goes away. `noDelay` sets TCP_NODELAY=1 in its environment
// (else DCMTK waits on delayed acknowledgements).
class StoreScpProcess {
public:
    StoreScpProcess(const std::vector<std::string>& options, const std::filesystem::path& log, bool noDelay = false);
    ~StoreScpProcess();
    StoreScpProcess(const StoreScpProcess&) = delete;
    StoreScpProcess& operator=(const StoreScpProcess&) = delete;

    bool ready() const { return ready_; }
    int32_t port() const { return port_; }
    const std::filesystem::path& log() const { return process_->log(); }

private:
    uint16_t port_ = 0;
    bool ready_ = false;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace testsupport
