// Peers for the probe tests: DCMTK's storescp as a child process on a free loopback port (the
// scripted peer of testsupport/ plays silent and answering peers).
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>


#include "testsupport/StoreScp.h"

namespace probetest {

// storescp with TCP_NODELAY=1 (else DCMTK waits on delayed acknowledgements), its output in log.
class StoreScp : public testsupport::StoreScpProcess {
public:
    StoreScp(const std::filesystem::path& folder, const std::vector<std::string>& extra)
        : StoreScpProcess(Options(folder, extra), folder / "storescp.log", true) {}

private:
    static std::vector<std::string> Options(const std::filesystem::path& folder, const std::vector<std::string>& extra) {
        std::vector<std::string> options = {"-v", "--output-directory", folder.string(), "--aetitle", "STORESCP",
                                            "--acse-timeout", "10", "--dimse-timeout", "10"};
        options.insert(options.end(), extra.begin(), extra.end());
        return options;
    }
};

}  // namespace probetest
