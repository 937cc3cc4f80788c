// C-ECHO speed against DCMTK's echoscu on the same storescp (TCP_NODELAY=1 for both tools):
// the time of one echo, (T(N) - T(1)) / (N - 1) with N echoes on one association (ours through
// the association and DIMSE handle calls, echoscu with --repeat N), and one whole probe
// attempt of the C-ECHO job (connect, echo, release).
//   echo_bench [N]   (default 2000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmDimseHandles.h"
#include "core/DcmVRSource.h"
#include "pacswatch/probe/CEchoJob.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

uint16_t FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::vector<char*> Environment(std::vector<std::string>& storage) {
    storage = {"TCP_NODELAY=1"};
    for (char** e = environ; *e != nullptr; ++e) storage.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& s : storage) env.push_back(s.data());
    env.push_back(nullptr);
    return env;
}

pid_t Spawn(std::vector<std::string> args, bool quiet) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> storage;
    std::vector<char*> env = Environment(storage);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 1, 0);
    }
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

double EchoscuSeconds(uint16_t port, int repeat) {
    const auto start = Clock::now();
    const pid_t pid = Spawn({"echoscu", "--repeat", std::to_string(repeat), "-aec", "STORESCP", "127.0.0.1",
                             std::to_string(port)},
                            true);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// N echoes on one association through the handle calls; -1 on any failure.
double OursSeconds(uint16_t port, int repeat) {
    const auto start = Clock::now();
    DcmContextProposal proposal;
    proposal.abstractSyntax = 1;
    proposal.transferSyntaxes[0] = 2;
    proposal.transferSyntaxCount = 1;
    DcmAssociationParams params;
    std::snprintf(params.callingAETitle, sizeof params.callingAETitle, "BENCH");
    std::snprintf(params.calledAETitle, sizeof params.calledAETitle, "STORESCP");
    params.contextProposals = &proposal;
    params.contextProposalCount = 1;
    params.receiveTimeout = 10;
    DcmHandle association;
    if (DcmCreateAssociation(&association, &params) != 0 || DcmConnect(&association, "127.0.0.1", port) != 0) return -1;
    DcmAcceptedContext* contexts = nullptr;
    uint32_t count = 0;
    if (DcmGetAcceptedContexts(&association, &contexts, &count) != 0 || count == 0) return -1;
    bool ok = true;
    for (int i = 0; i < repeat && ok; ++i) {
        DcmHandle message;
        DcmDimseRequest request;
        request.affectedSopClass = 1;
        request.messageId = static_cast<uint16_t>(i + 1);
        ok = DcmCreateDimse(&message, &association, DcmCEchoRQ) == 0 &&
             DcmSendDimse(&message, nullptr, &request, &contexts[0]) == 0;
        DcmDimseResponse response;
        message.type = DcmDimseReceive;
        ok = ok && DcmReceiveDimse(&message, &response) == 0 && message.type == DcmCEchoRSP;
        DcmFreeDimse(&message);
    }
    DcmFreeAcceptedContexts(&contexts);
    DcmReleaseAssociation(&association);
    DcmCloseAssociation(&association);
    return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(2, std::atoi(argv[1])) : 2000;
    CDcmDictionary::CreateInstance();
    (void)CDcmDictionary::GetInstance()->Open(  // part of the repository
        SUITE_SOURCE_DIR "/data/DCMDic.Txt");
    DcmSetVRCallback(DcmDictGetVRAndName);

    const uint16_t port = FreePort();
    const pid_t scp = Spawn({"storescp", "--aetitle", "STORESCP", std::to_string(port)}, true);
    if (scp < 0) {
        std::fprintf(stderr, "storescp could not be started\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Best of three of each, to keep scheduling noise out.
    auto best = [](auto measure) {
        double b = -1;
        for (int i = 0; i < 3; ++i) {
            const double t = measure();
            if (t >= 0 && (b < 0 || t < b)) b = t;
        }
        return b;
    };
    const double ours1 = best([&] { return OursSeconds(port, 1); });
    const double oursN = best([&] { return OursSeconds(port, n); });
    const double dcmtk1 = best([&] { return EchoscuSeconds(port, 1); });
    const double dcmtkN = best([&] { return EchoscuSeconds(port, n); });

    CEchoJob job;
    job.attempts = 50;
    job.callingAETitle = "BENCH";
    job.calledAETitle = "STORESCP";
    job.address = "127.0.0.1";
    job.port = port;
    job.timeout = 10;
    const CProbeResult attempt = job.Probe();

    ::kill(scp, SIGTERM);
    ::waitpid(scp, nullptr, 0);
    if (ours1 < 0 || oursN < 0 || dcmtk1 < 0 || dcmtkN < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const double ours = (oursN - ours1) / (n - 1) * 1e6;
    const double dcmtk = (dcmtkN - dcmtk1) / (n - 1) * 1e6;
    std::printf("N = %d\n", n);
    std::printf("per echo, ours:    %8.1f us\n", ours);
    std::printf("per echo, echoscu: %8.1f us\n", dcmtk);
    std::printf("ratio ours/echoscu: %.2f (goal <= 1.10)\n", ours / dcmtk);
    std::printf("whole probe attempt (connect, echo, release), C-ECHO job: %u of 50 answered, min %d ms, avg %d ms, max %d ms\n",
                attempt.received, attempt.minimum, attempt.average, attempt.maximum);
    return 0;
}
