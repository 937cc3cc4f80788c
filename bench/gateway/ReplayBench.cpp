// Replays the requestor side of every association of a capture against 127.0.0.1:PORT with
// CChildThread, one connection after the other, then prints one line:
//   associations <n> bursts <send bursts> seconds <wall time> notice <last notice>
// usage: replay_bench CAPTURE PORT [RECEIVE_TIMEOUT_US [SEND_WAIT_MS]]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CChildThread.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "bench/gateway/LastNotice.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"

// Turns the TCP connections of the capture into a linked chain of ReplayConnection records and
// gives its head to one CChildThread. The exit status is 2 for missing arguments, 0 when the
// notice is "ThreadFinished" and 1 for everything else.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CAPTURE PORT [RECEIVE_TIMEOUT_US [SEND_WAIT_MS]]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int32_t port = std::stoi(argv[2]);
    const int32_t timeout = argc > 3 ? std::stoi(argv[3]) : 1000;
    const int32_t wait = argc > 4 ? std::stoi(argv[4]) : 10;
    CDcmDictionary::CreateInstance();
    if (CDcmDictionary::GetInstance()->Open(SUITE_SOURCE_DIR "/data/DCMDic.Txt") != 1) return 1;
    if (DcmSetVRCallback(DcmDictGetVRAndName) != 0) return 1;

    CaptureFormat format{};
    int64_t count = -1;
    DcmDiagText text;
    TcpConnectionArray connections;
    // The order matters: DetectAndCount fills in format and count, which ReadCaptureFile then
    // takes to read from frame 1 up to count. Whichever call fails, text holds the message printed
    // below.
    if (CCaptureReader::DetectAndCount(path, format, count, text, true) != 1 ||
        CCaptureReader::ReadCaptureFile(path, format, 1, count, true, false, connections, text) != 1) {
        std::fprintf(stderr, "%s\n", text.str().c_str());
        return 1;
    }
    std::vector<CCapturedAssociation*> associations;
    std::string errors;
    for (TcpConnection* c : connections) {
        auto* a = new CCapturedAssociation;
        a->connection = c;
        ExtractAssociationMessages(a, errors, 1);
        if (a != nullptr) associations.push_back(a);
    }
    CCaptureReader::RegisterSegments(connections);
    // The records own nothing of the bursts: they point into the associations, which must outlive
    // the replay. Growing the vector moves the unique_ptrs but not the records, so the raw next
    // links stay valid.
    std::vector<std::unique_ptr<ReplayConnection>> records;
    size_t bursts = 0;
    for (CCapturedAssociation* a : associations) {
        RegisterPearData(&a->requestorBursts);
        RegisterPearData(&a->acceptorBursts);
        auto record = std::make_unique<ReplayConnection>();
        record->sendBursts = &a->requestorBursts;
        record->receiveBursts = &a->acceptorBursts;
        record->peerPort = port;
        // With three associations this gives first -> second -> third, and the thread needs only
        // the first.
        if (!records.empty()) records.back()->next = record.get();
        RegisterConnectionData(record.get());
        records.push_back(std::move(record));
        bursts += a->requestorBursts.size();
    }
    if (records.empty()) {
        std::fprintf(stderr, "no association in %s\n", path.c_str());
        return 1;
    }

    // Declared before the thread, so that it is destroyed after it.
    bench::LastNotice notices;
    CChildThread thread;
    thread.SetNotices(&notices);
    thread.SetConnections(records.front().get());
    thread.SetReceiveTimeout(timeout);
    thread.SetSendWaitTime(wait);
    // The time includes starting the thread but not stopping it, as the clock is read as soon as
    // the first notice arrives.
    const auto start = std::chrono::steady_clock::now();
    if (!thread.Start(&notices)) return 1;
    const std::string last = notices.Wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    thread.StopAndWait();
    std::printf("associations %zu bursts %zu seconds %.3f notice %s\n", records.size(), bursts, seconds, last.c_str());

    // Undone only after StopAndWait, since the thread works on these records; the order is the
    // reverse of the registration: records, bursts, segments.
    for (auto& r : records) UnregisterConnectionData(r.get());
    for (CCapturedAssociation* a : associations) {
        UnregisterPearData(&a->requestorBursts);
        UnregisterPearData(&a->acceptorBursts);
    }
    CCaptureReader::UnregisterSegments(connections);
    return last == "ThreadFinished" ? 0 : 1;
}
