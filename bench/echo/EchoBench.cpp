// C-ECHO speed against DCMTK's echoscu on the same storescp (TCP_NODELAY=1 for both tools):
// the time of one echo, (T(N) - T(1)) / (N - 1) with N echoes on one association (ours through
// the association and DIMSE handle calls, echoscu with --repeat N), and one whole probe
// attempt (connect, echo, release): the median wall time of single attempts through the handle
// calls, the C-ECHO job's wall time per attempt, and, for reference only, echoscu --repeat 1
// (its process start and dictionary load included).
//   echo_bench [N [ROUNDS]]   (default 20000 echoes, 5 rounds: echoscu's T(1) includes its
//   process start, some 0.1 s that varies with the load, so N must be large for the difference
//   to be its echoes)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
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

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// Wall time of echoscu --repeat N; its CPU time (user + system) into cpu.
double EchoscuSeconds(uint16_t port, int repeat, double* cpu = nullptr) {
    const auto start = Clock::now();
    const pid_t pid = Spawn({"echoscu", "--repeat", std::to_string(repeat), "-aec", "STORESCP", "127.0.0.1",
                             std::to_string(port)},
                            true);
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    if (cpu != nullptr) *cpu = CpuSeconds(usage);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// N echoes on one association through the handle calls, wall time (-1 on any failure); the
// CPU time it took into cpu.
double OursSeconds(uint16_t port, int repeat, double* cpu = nullptr) {
    const double cpuStart = SelfCpuSeconds();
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
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (cpu != nullptr) *cpu = SelfCpuSeconds() - cpuStart;
    return ok ? wall : -1;
}

double Median(std::vector<double> values) {
    if (values.empty()) return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median of `count` runs of measure, -1 when any failed.
template <typename Measure>
double MedianOf(int count, Measure measure) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const double t = measure();
        if (t < 0) return -1;
        times.push_back(t);
    }
    return Median(times);
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20000;
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 100) : 5;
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

    // Rounds of both sides in turn (ours, echoscu, ours, ...), so that a change of load on the
    // machine falls on both; each figure is the median of its rounds.
    // CPU time per echo too, the same difference: it hardly depends on the load.
    std::vector<double> oursPerEcho, dcmtkPerEcho, ratios, oursCpu, dcmtkCpu;
    for (int round = 0; round < rounds; ++round) {
        double cpu1 = 0, cpuN = 0, dcmtkCpu1 = 0, dcmtkCpuN = 0;
        const double ours1 = OursSeconds(port, 1, &cpu1);
        const double oursN = OursSeconds(port, n, &cpuN);
        const double dcmtk1 = EchoscuSeconds(port, 1, &dcmtkCpu1);
        const double dcmtkN = EchoscuSeconds(port, n, &dcmtkCpuN);
        if (ours1 < 0 || oursN < 0 || dcmtk1 < 0 || dcmtkN < 0) {
            std::fprintf(stderr, "a run failed\n");
            ::kill(scp, SIGTERM);
            ::waitpid(scp, nullptr, 0);
            return 1;
        }
        oursPerEcho.push_back((oursN - ours1) / (n - 1) * 1e6);
        dcmtkPerEcho.push_back((dcmtkN - dcmtk1) / (n - 1) * 1e6);
        ratios.push_back(oursPerEcho.back() / dcmtkPerEcho.back());
        oursCpu.push_back((cpuN - cpu1) / (n - 1) * 1e6);
        dcmtkCpu.push_back((dcmtkCpuN - dcmtkCpu1) / (n - 1) * 1e6);
    }

    // Whole attempts: connect, one echo, release.
    constexpr int kAttempts = 200;
    const double attemptOurs = MedianOf(kAttempts, [&] { return OursSeconds(port, 1); });
    const double attemptEchoscu = MedianOf(20, [&] { return EchoscuSeconds(port, 1); });
    CEchoJob job;
    job.attempts = kAttempts;
    job.callingAETitle = "BENCH";
    job.calledAETitle = "STORESCP";
    job.address = "127.0.0.1";
    job.port = port;
    job.timeout = 10;
    const auto jobStart = Clock::now();
    const CProbeResult attempt = job.Probe();
    const double jobSeconds = std::chrono::duration<double>(Clock::now() - jobStart).count();

    ::kill(scp, SIGTERM);
    ::waitpid(scp, nullptr, 0);
    if (attemptOurs < 0 || attemptEchoscu < 0) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("N = %d, %d rounds\n", n, rounds);
    std::printf("per echo, ours:    %8.1f us (median)\n", Median(oursPerEcho));
    std::printf("per echo, echoscu: %8.1f us (median)\n", Median(dcmtkPerEcho));
    std::printf("ratio ours/echoscu: %.2f median, %.2f to %.2f over the rounds (goal <= 1.10)\n", Median(ratios),
                *lowest, *highest);
    std::printf("CPU per echo (user + system), ours: %.1f us, echoscu: %.1f us (medians)\n", Median(oursCpu),
                Median(dcmtkCpu));
    std::printf("whole attempt (connect, echo, release), median of %d, handle calls: %8.1f us\n", kAttempts,
                attemptOurs * 1e6);
    std::printf("whole attempt, C-ECHO job, %u of %d answered: %8.1f us each (its ms ticks: min %d, avg %d, max %d)\n",
                attempt.received, kAttempts, jobSeconds / kAttempts * 1e6, attempt.minimum, attempt.average,
                attempt.maximum);
    std::printf("whole attempt, echoscu --repeat 1 (process start included), median of 20: %8.1f us\n",
                attemptEchoscu * 1e6);
    return 0;
}
