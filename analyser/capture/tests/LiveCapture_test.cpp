// The live-capture engine over a stand-in capture library whose "devices" are capture files:
// the binding, the device list, the open failures, the capture file written, the hand-over of
// finished associations, and the capture's limits.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "CapturedTestSupport.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CWinpcapCapture.h"
#include "analyser/capture/CWpcapLibrary.h"
#include "analyser/capture/EngineEvents.h"
#include "analyser/capture/LiveStatistics.h"
#include "analyser/capture/LiveTextDump.h"
#include "core/CEventLog.h"
#include "core/CIniStore.h"
#include "core/DcmMessageBox.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

fs::path Assoc(const char* name) { return testsupport::SourceDir() / "analyser/capture/tests/data/assoc" / name; }

// Guards g_boxes. The handler is a plain function with no object to keep state in, so the recorded
// boxes live at namespace scope, and the handler, SetUp and Boxes() all take this lock.
std::mutex g_boxMutex;
std::vector<std::string> g_boxes;
// Joins caption and text with "|", so that one string comparison checks both, and answers DcmIdOk
// at once, so that a test runs on without a user.
int32_t RecordBox(const std::string& caption, const std::string& text, uint32_t) {
    std::lock_guard lock(g_boxMutex);
    g_boxes.push_back(caption + "|" + text);
    return DcmIdOk;
}

class FakeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        CWpcapLibrary::SetLibraryNames({FAKE_PCAP_LIBRARY});
        // The handler is process-wide, so the one found here is kept and put back in TearDown.
        previous_ = DcmSetMessageBoxHandler(RecordBox);
        std::lock_guard lock(g_boxMutex);
        g_boxes.clear();
    }
    void TearDown() override {
        DcmSetMessageBoxHandler(previous_);
        CWpcapLibrary::SetLibraryNames({});
        // The environment outlives the test, so a device list left in it would reach the next test
        // in this process.
        unsetenv("FAKE_PCAP_DEVICES");
    }
    static std::vector<std::string> Boxes() {
        // Returns a copy made under the lock, so that the caller can look at it without holding
        // the mutex.
        std::lock_guard lock(g_boxMutex);
        return g_boxes;
    }
    DcmMessageBoxHandler previous_ = nullptr;
};

// An owner that records what the engine tells it.
class Owner : public CWinpcapCapture {
public:
    Owner() { ownerWindow = true; }
    ~Owner() override {
        // The threads must end here and not in the base class destructor: they call the overrides
        // below, and by the time the base is destroyed the mutex and the vectors of this class are
        // gone.
        Stop();
        WaitForThreads();
    }
    // Called on the starting thread and on the capture's worker.
    void OnCaptureStateChanged(int32_t idle) override {
        std::lock_guard lock(mutex);
        states.push_back(idle);
    }
    void OnFilterApplied() override { ++filters; }
    void ShowInterfaceInfo() override {}
    // A drop-down list shows its first entry when nothing else is selected.
    void UpdateData(bool toFields) override {
        // Acts only when values go to the list, nothing is selected and there are entries; a
        // selection already made, such as 1 for a saved name, stays. A test that wants no
        // selection sets -1 after LoadDeviceList.
        if (!toFields && interfaceSelection < 0 && !InterfaceEntries().empty()) interfaceSelection = 0;
    }
    void OnCaptureStatus(uint32_t id, std::string text) override {
        std::lock_guard lock(mutex);
        // The id goes in front of the text, so one string shows both where a message went and what
        // it said: id 1175 with the text "1: captured ..." is kept as "1175:1: captured ...".
        statuses.push_back(std::to_string(id) + ":" + text);
    }
    std::vector<int32_t> states;
    int filters = 0;
    std::mutex mutex;
    std::vector<std::string> statuses;
};

// Keeps the items value of every result. There is no lock, so the tests read codes only after
// WaitForThreads.
class ResultSink : public capture::EngineEvents {
public:
    void Status(std::string) override {}
    void Progress(uint64_t, uint64_t) override {}
    void Results(capture::JobResult result) override { codes.push_back(static_cast<int>(result.items)); }
    std::vector<int> codes;  // only the parse thread calls
};

// Hand-built device nodes, freeable by the library's pcap_freealldevs (malloc'd).
pcap_if_t* Devices(std::initializer_list<const char*> names) {
    pcap_if_t* head = nullptr;
    // Points to the link that the next node goes into, first the head itself and then the last
    // node's next, so the first node needs no special case and an empty list of names gives null.
    pcap_if_t** tail = &head;
    for (const char* name : names) {
        // calloc leaves next, the description and the addresses null, so the list is terminated
        // after each append and pcap_freealldevs finds nothing more to free in a node than its
        // name.
        auto* node = static_cast<pcap_if_t*>(calloc(1, sizeof(pcap_if_t)));
        // The name is copied because pcap_freealldevs frees it and a string literal must not be
        // freed. A null name stays null, for the rows about devices without one.
        node->name = name != nullptr ? strdup(name) : nullptr;
        *tail = node;
        tail = &node->next;
    }
    return head;
}

std::string Names(const pcap_if_t* list) {
    std::string out;
    // A comma follows every name and "-" stands for a missing one: "eth0" and then a null name
    // give "eth0,-,", and an empty list gives an empty string.
    for (; list != nullptr; list = list->next) out += std::string(list->name != nullptr ? list->name : "-") + ",";
    return out;
}

// Frames of a capture file as the library reads them: (captured length, bytes).
std::vector<std::string> Frames(const fs::path& path) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* p = pcap_open_offline(path.c_str(), error);
    // ASSERT_NE cannot be used in a function that returns a value, so the failure is noted here
    // and the null check below returns an empty list.
    EXPECT_NE(p, nullptr) << error;
    std::vector<std::string> frames;
    if (p == nullptr) return frames;
    // pcap_next_ex returns 1 for a packet and a negative value at the end of the file or on an
    // error, so both end the loop. The bytes belong to libpcap and are valid only until the next
    // read, so each frame is copied, with caplen (the bytes stored) and not len (the length on the
    // wire).
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    while (pcap_next_ex(p, &header, &bytes) == 1) frames.emplace_back(reinterpret_cast<const char*>(bytes), header->caplen);
    pcap_close(p);
    return frames;
}

TEST(IpAddressText, DottedLowByteFirst) {
    const struct {
        uint8_t bytes[4];
        const char* text;
    } cases[] = {{{0xC0, 0xA8, 0x01, 0x0A}, "192.168.1.10"}, {{0, 0, 0, 0}, "0.0.0.0"}, {{255, 255, 255, 255}, "255.255.255.255"}};
    for (const auto& c : cases) {
        // On a little-endian machine the first row becomes 0x0A01A8C0, whose lowest byte, 0xC0, is
        // the 192 that is printed first.
        uint32_t value = 0;
        std::memcpy(&value, c.bytes, 4);  // the address as it lies in memory, read in host order
        EXPECT_EQ(FormatIpAddress(value), c.text);
        char buffer[16];
        FormatIpAddress(value, buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST_F(FakeLibrary, BindingNeedsEveryLocalFunction) {
    CWpcapLibrary full;
    full.Load();
    EXPECT_TRUE(full.IsLoaded());
    EXPECT_FALSE(full.HasRemote());  // pcap_open is missing

    // A library that is found but lacks a needed function must count as not loaded, and the null
    // pcap_findalldevs shows that no half-finished binding remains for a caller to use.
    CWpcapLibrary::SetLibraryNames({FAKE_PCAP_PARTIAL});
    CWpcapLibrary partial;
    partial.Load();
    EXPECT_FALSE(partial.IsLoaded());
    EXPECT_EQ(partial.pcap_findalldevs, nullptr);

    CWpcapLibrary::SetLibraryNames({"libpcap-that-is-not-there.so"});
    CWpcapLibrary missing;
    missing.Load();
    EXPECT_FALSE(missing.IsLoaded());
    // Free may be called when nothing was loaded; it then returns 0.
    EXPECT_EQ(missing.Free(), 0);
}

TEST_F(FakeLibrary, MergeDeviceListsKeepsOrderAndFreesDuplicates) {
    CWpcapLibrary library;
    library.Load();
    ASSERT_TRUE(library.IsLoaded());
    // Names in B that A already has are dropped, and the rest are appended to A in B's order. In
    // the third row B is eth1, eth0, eth2: eth0 goes, eth1 and eth2 follow A's eth0, and B's head
    // stays at eth1. If B has only duplicates, as in the first row, its head becomes null.
    const struct {
        std::initializer_list<const char*> a, b;
        const char* merged;
        const char* bHead;  // null: B's head became null
    } cases[] = {
        {{"eth0", "lo"}, {"lo", "eth0"}, "eth0,lo,", nullptr},
        {{"eth0", "lo"}, {"lo", "rpcap://x/eth1"}, "eth0,lo,rpcap://x/eth1,", "rpcap://x/eth1"},
        {{"eth0"}, {"eth1", "eth0", "eth2"}, "eth0,eth1,eth2,", "eth1"},
        {{"eth0", nullptr}, {nullptr, "ETH0"}, "eth0,-,-,ETH0,", "-"},  // no name is never a duplicate; case counts
    };
    for (const auto& c : cases) {
        pcap_if_t* a = Devices(c.a);
        pcap_if_t* b = Devices(c.b);
        library.MergeDeviceLists(a, b);
        EXPECT_EQ(Names(a), c.merged);
        if (c.bHead == nullptr) {
            EXPECT_EQ(b, nullptr);
        } else {
            // Has to be an ASSERT, because the next line dereferences b.
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(std::string(b->name != nullptr ? b->name : "-"), c.bHead);
        }
        // Only A is freed: what survived of B is now linked into it, so freeing B as well would
        // free those nodes twice.
        library.pcap_freealldevs(a);
    }
}

TEST(DeviceLists, PositionsAndNodes) {
    pcap_if_t nodes[3] = {};
    nodes[0].next = &nodes[1];
    nodes[1].next = &nodes[2];
    // Its name is null just like those of the three nodes, so the -1 expected below shows that a
    // node is found by its address and not by its contents.
    pcap_if_t other{};
    EXPECT_EQ(PcapDeviceAt(nodes, -1), nullptr);
    EXPECT_EQ(PcapDeviceAt(nodes, 2), &nodes[2]);
    EXPECT_EQ(PcapDeviceAt(nodes, 3), nullptr);
    EXPECT_EQ(PcapDeviceIndex(nodes, &nodes[1]), 1);
    EXPECT_EQ(PcapDeviceIndex(nodes, &other), -1);
}

TEST_F(FakeLibrary, ComboEntriesAndSavedInterface) {
    const std::string echo = Assoc("echo.pcap").string();
    setenv("FAKE_PCAP_DEVICES", ("first;" + echo).c_str(), 1);
    Owner owner;
    // Set before the list is loaded, because loading looks for this name. It is the second device,
    // so the selection must become 1; the fallback in UpdateData would have given 0.
    owner.interfaceName = echo;
    owner.LoadDeviceList();
    ASSERT_EQ(owner.InterfaceEntries().size(), 2u);
    EXPECT_EQ(owner.InterfaceEntries()[0], "1. first");
    // The entries are numbered from 1 but the selection counts from 0, so the entry "2. " is
    // selection 1.
    EXPECT_EQ(owner.InterfaceEntries()[1], "2. " + echo);
    EXPECT_EQ(owner.interfaceSelection, 1);  // the saved name selected
    EXPECT_EQ(owner.adapterLines, std::vector<std::string>{"Unable to find the adapter"});

    setenv("FAKE_PCAP_DEVICES", "FAIL", 1);
    Owner failing;
    failing.LoadDeviceList();
    EXPECT_EQ(Boxes().back(), "Sondrel Warning|Erro in finding devices: no permission");
}

TEST_F(FakeLibrary, OpenFailuresSayWhyAndLeaveNothingOpen) {
    testsupport::TempDir dir;
    const std::string echo = Assoc("echo.pcap").string();
    // Selection 0 is a capture file that opens, and selection 1 is a path that does not exist, so
    // opening that device fails.
    setenv("FAKE_PCAP_DEVICES", (echo + ";" + (dir / "no-such-device").string()).c_str(), 1);
    // Each row makes OpenAdapter fail at a different point: the selection, the device, the filter,
    // then the output file. An empty output path is refused here with dynamicAnalysis 0, while
    // other tests open with dynamicAnalysis 1 and set no path at all. The last row shows that a
    // path that is given must be usable in that mode too.
    const struct {
        int32_t selection;
        const char* filter;
        std::string output;
        int dynamic;
        std::string box;
    } cases[] = {
        {-1, "", (dir / "a.pcap").string(), 0, "Sondrel Error|No valid interface selected"},
        {1, "", (dir / "a.pcap").string(), 0, "Sondrel Error|Unable to open the adapter. " + (dir / "no-such-device").string() + " is not supported by WinPcap"},
        // libpcap's own reason.
        {0, "tcp and and", (dir / "a.pcap").string(), 0, "Sondrel Error|Error compiling filter: can't parse filter expression"},
        {0, "tcp port 99999", (dir / "a.pcap").string(), 0,
         "Sondrel Error|Error compiling filter: illegal port number 99999 > 65535"},
        {0, "", "", 0, "Sondrel Error|No valid output file"},
        {0, "", (dir / "missing/a.pcap").string(), 0, "Sondrel Error|Error opening output file"},
        {0, "", (dir / "missing/a.pcap").string(), 1, "Sondrel Error|Error opening output file"},
    };
    for (const auto& c : cases) {
        Owner owner;
        owner.LoadDeviceList();
        // Must come after LoadDeviceList, which can set a selection of its own.
        owner.interfaceSelection = c.selection;
        owner.filter = c.filter;
        owner.outputPath = c.output;
        owner.dynamicAnalysis = c.dynamic;
        EXPECT_EQ(owner.OpenAdapter(), 0);
        ASSERT_FALSE(Boxes().empty());
        // Compares only as many characters as the row holds, so the engine or libpcap may add
        // details after the expected text.
        EXPECT_EQ(Boxes().back().substr(0, c.box.size()), c.box);
        EXPECT_FALSE(owner.IsCapturing());
        EXPECT_FALSE(owner.IsParsing());
    }
    // No temporary file was left behind.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(FakeLibrary, CaptureFileHoldsEveryFrameAndReplacesTheOldOneOnlyAtTheEnd) {
    testsupport::TempDir dir;
    const fs::path source = Assoc("store.pcap");
    setenv("FAKE_PCAP_DEVICES", source.c_str(), 1);
    const fs::path out = dir / "out.pcap";
    // This is not a capture file, so if it were still there at the end, Frames(out) could not open
    // it and the test would fail.
    testsupport::WriteFile(out, "old");
    Owner owner;
    owner.LoadDeviceList();
    owner.outputPath = out.string();
    // The file written is compared with the whole source below, so this filter must let all of its
    // frames through.
    owner.filter = "tcp";
    owner.captureStatusId = 1175;
    owner.parseStatusId = 1175;
    ASSERT_EQ(owner.OpenAdapter(), 1);
    EXPECT_EQ(owner.filters, 1);
    ASSERT_TRUE(owner.StartThreads());
    owner.WaitForThreads();
    // One call with 0 when the capture starts and one with 1 when it is idle again, in that order
    // and without repeats.
    EXPECT_EQ(owner.states, (std::vector<int32_t>{0, 1}));
    const auto written = Frames(out);
    EXPECT_EQ(written.size(), Frames(source).size());
    EXPECT_TRUE(written == Frames(source));

    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
    std::lock_guard lock(owner.mutex);
    ASSERT_FALSE(owner.statuses.empty());
    EXPECT_NE(owner.statuses.front().find("1175:1: captured "), std::string::npos) << owner.statuses.front();
}

// What one run delivered: batches gets one entry per hand-over call, codes one per result, so the
// two have the same length when each batch gives one result.
struct HandOverRun {
    std::vector<std::vector<uint16_t>> batches;  // requestor ports per batch
    std::vector<int> codes;
};

// Runs one whole dynamic capture of the source and returns what it handed over. It needs the
// FakeLibrary fixture, and the callers run captest::LoadVRSource first. No output path is set, so
// only the hand-over shows the result.
HandOverRun RunHandOver(const fs::path& source, int32_t maxWindows, int32_t maxBufferMb = 2048) {
    setenv("FAKE_PCAP_DEVICES", source.c_str(), 1);
    HandOverRun run;
    // Like run above, declared before owner and so destroyed after it: the destructor of owner
    // ends the threads that write into both.
    ResultSink results;
    Owner owner;
    owner.LoadDeviceList();
    owner.dynamicAnalysis = 1;
    owner.maxWindows = maxWindows;
    owner.maxBufferMb = maxBufferMb;
    owner.resultEvents = &results;
    // The hand-over passes ownership of raw pointers, so this function has to free each
    // association, its connection first and then the object.
    owner.handOver = [&run](std::vector<CCapturedAssociation*>&& associations) {
        std::vector<uint16_t> ports;
        for (CCapturedAssociation* a : associations) {
            EXPECT_NE(a->pdus, nullptr);
            // Copied out before the connection is freed on the next line.
            ports.push_back(a->connection->requestorPort);
            FreeAssociationConnection(a);
            delete a;
        }
        run.batches.push_back(ports);
    };
    EXPECT_EQ(owner.OpenAdapter(), 1);
    EXPECT_TRUE(owner.StartThreads());
    owner.WaitForThreads();
    run.codes = results.codes;
    return run;
}

TEST_F(FakeLibrary, DynamicAnalysisHandsOverEveryFinishedAssociation) {
    captest::LoadVRSource();
    // Three associations at once; every one reaches the hand-over, in the order they finished,
    // with one result (code 3) per batch.
    HandOverRun all = RunHandOver(Assoc("parallel.pcap"), 10);
    // How many batches arrive depends on the timing of the two threads: three associations may
    // come as one batch of three or as three of one. So the test adds up the sizes and expects as
    // many codes as there were batches, for example {3, 3} for two.
    size_t total = 0;
    for (const auto& b : all.batches) total += b.size();
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(all.codes, std::vector<int>(all.batches.size(), 3));

    // After the second round the capture ends by itself; what was queued still arrives.
    HandOverRun limited = RunHandOver(Assoc("parallel.pcap"), 2);
    total = 0;
    for (const auto& b : limited.batches) total += b.size();
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(limited.codes, std::vector<int>(limited.batches.size(), 3));
}

TEST_F(FakeLibrary, LimitsOutOfRangeNeitherStopNorLoseAnything) {
    captest::LoadVRSource();
    // No window limit (0 or below) and a buffer limit of 0, below 0 or at the 32-bit maximum:
    // the capture runs to the end of the source and every association reaches the hand-over.
    const struct {
        // The large values matter because the limit is in megabytes: 2048 MB is 2^31 bytes, one
        // more than a signed 32-bit number holds, and INT32_MAX megabytes is almost 2^51 bytes. A
        // product that wrapped could look like a tiny or negative limit.
        int32_t maxWindows, maxBufferMb;
    } cases[] = {{0, 2048}, {-3, 2048}, {10, 0}, {10, -1}, {10, INT32_MAX}};
    for (const auto& c : cases) {
        HandOverRun run = RunHandOver(Assoc("parallel.pcap"), c.maxWindows, c.maxBufferMb);
        size_t total = 0;
        for (const auto& b : run.batches) total += b.size();
        EXPECT_EQ(total, 3u) << c.maxWindows << " " << c.maxBufferMb;
        EXPECT_EQ(run.codes, std::vector<int>(run.batches.size(), 3)) << c.maxWindows << " " << c.maxBufferMb;
    }
}

// An INI file of the given text as the process's settings for the life of the object.
class IniScope {
public:
    // The file is written before the store opens it. The store is process-wide and the destructor
    // closes it, so two of these objects must not be alive at the same time.
    IniScope(const fs::path& path, const std::string& text) {
        testsupport::WriteFile(path, text);
        CIniStore::Open(0, path.string());
        if (CIniStore::GetInstance() != nullptr) CIniStore::GetInstance()->SetShowErrors(0);
    }
    ~IniScope() { CIniStore::Close(1); }
    // A copy would close the store a second time, perhaps while the original is still in use.
    IniScope(const IniScope&) = delete;
    IniScope& operator=(const IniScope&) = delete;
};

TEST_F(FakeLibrary, KernelBufferFromTheSettingIsClampedNotWrapped) {
    testsupport::TempDir dir;
    setenv("FAKE_PCAP_DEVICES", Assoc("echo.pcap").c_str(), 1);
    const fs::path log = dir / "buffer.log";
    setenv("FAKE_PCAP_BUFFER_LOG", log.c_str(), 1);
    // The setting is in megabytes, and the library takes the size in bytes as an int. 2047 gives
    // 2146435072, which still fits; 2048 gives 2147483648, one above INT_MAX, and is held at
    // INT_MAX; 4096 would be 2^32 and wrap to 0. A missing key, 0 and a negative value give the
    // default of 10 MB.
    const struct {
        const char* value;  // null: no such key
        int64_t bytes;
    } cases[] = {
        {nullptr, 10 * 1048576}, {"0", 10 * 1048576},      {"-5", 10 * 1048576},     {"1", 1048576},
        {"2047", 2047LL * 1048576}, {"2048", INT_MAX}, {"4096", INT_MAX}, {"2147483647", INT_MAX},
    };
    for (const auto& c : cases) {
        const std::string label = c.value != nullptr ? c.value : "missing";
        IniScope ini(dir / "sondrel.Ini",
                     std::string("[Winpcap Capture]\r\n") + (c.value != nullptr ? std::string("CaptureBuffer=") + c.value + "\r\n" : ""));
        // Removed before each row, so that the log holds only the size asked for in this run.
        fs::remove(log);
        Owner owner;
        owner.LoadDeviceList();
        owner.outputPath = (dir / "out.pcap").string();
        ASSERT_EQ(owner.OpenAdapter(), 1) << label;
        ASSERT_TRUE(owner.StartThreads()) << label;
        owner.WaitForThreads();
        EXPECT_EQ(testsupport::ReadFile(log), std::to_string(c.bytes) + "\n") << label;
        EXPECT_EQ(Frames(dir / "out.pcap").size(), Frames(Assoc("echo.pcap")).size()) << label;
    }
    unsetenv("FAKE_PCAP_BUFFER_LOG");
}

// A text dump that keeps the limits it was opened with and cannot open.
class LimitsDump : public capture::LiveTextDump {
public:
    // Notes the limits before it refuses. Because it returns false, the engine gives up the job,
    // so the test gets its numbers without a dump being written.
    bool Open(const std::string&, int32_t files, int64_t bytes, const capture::LiveStatusLine&) override {
        maxFiles = files;
        maxBytes = bytes;
        return false;
    }
    bool IsOpen() const override { return false; }
    bool Write(const CCapturedAssociation&, int32_t, const capture::LiveStatusLine&) override { return false; }
    bool Close() override { return true; }
    // No row expects 0 files or 0 bytes, so the test also fails if the engine does not call Open
    // at all.
    int32_t maxFiles = 0;
    int64_t maxBytes = 0;
};

TEST_F(FakeLibrary, DumpFileLimitsFromTheSettingsStayInRange) {
    testsupport::TempDir dir;
    // Values below 1 fall back to 10 files and 10 MB, 1 is accepted as it is, and the number of
    // files stops at 99. 4096 MB is 4294967296 bytes, or 2^32, which would become 0 in 32 bits.
    const struct {
        const char* keys;
        int32_t files;
        int64_t bytes;
    } cases[] = {
        {"", 10, 10 * 1048576},
        {"MaxFiles=0\r\nMaxFileSize=0\r\n", 10, 10 * 1048576},
        {"MaxFiles=-4\r\nMaxFileSize=-1\r\n", 10, 10 * 1048576},
        {"MaxFiles=1\r\nMaxFileSize=1\r\n", 1, 1048576},
        {"MaxFiles=99\r\n", 99, 10 * 1048576},
        {"MaxFiles=100\r\nMaxFileSize=4096\r\n", 99, 4096LL * 1048576},  // no 32-bit byte count
    };
    for (const auto& c : cases) {
        IniScope ini(dir / "sondrel.Ini", std::string("[DumpText]\r\n") + c.keys);
        setenv("FAKE_PCAP_DEVICES", Assoc("echo.pcap").c_str(), 1);
        LimitsDump dump;
        Owner owner;
        owner.LoadDeviceList();
        owner.dynamicAnalysis = 1;
        owner.jobType = CaptureJobTextDump;
        owner.dumpFolder = dir.path().string();
        // The engine gets only a pointer. The dump is declared before owner, so it still exists
        // while the destructor of owner ends the threads.
        owner.textDump = &dump;
        owner.captureStatusId = 1;
        ASSERT_EQ(owner.OpenAdapter(), 1) << c.keys;
        ASSERT_TRUE(owner.StartThreads()) << c.keys;
        owner.WaitForThreads();
        EXPECT_EQ(dump.maxFiles, c.files) << c.keys;
        EXPECT_EQ(dump.maxBytes, c.bytes) << c.keys;
        EXPECT_FALSE(owner.IsCapturing());
        EXPECT_FALSE(owner.IsParsing());
    }
}

TEST_F(FakeLibrary, ADeviceGoneMidCaptureEndsItWithTheReasonAndKeepsTheFrames) {
    captest::LoadVRSource();
    testsupport::TempDir dir;
    const fs::path source = Assoc("store.pcap");
    const auto all = Frames(source);
    // With ten frames or fewer the failure set below would cut nothing off, and the range of ten
    // frames compared at the end could run past the end of the vector.
    ASSERT_GT(all.size(), 10u);
    setenv("FAKE_PCAP_DEVICES", source.c_str(), 1);
    setenv("FAKE_PCAP_FAIL_AFTER", "10", 1);
    // Both modes write the output file here, since the path is set in both, so the frames must be
    // kept in dynamic analysis too.
    for (int dynamic : {0, 1}) {
        const fs::path out = dir / ("out" + std::to_string(dynamic) + ".pcap");
        Owner owner;
        owner.LoadDeviceList();
        owner.outputPath = out.string();
        owner.dynamicAnalysis = dynamic;
        owner.captureStatusId = 1;
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        owner.WaitForThreads();
        EXPECT_EQ(owner.states, (std::vector<int32_t>{0, 1}));
        EXPECT_FALSE(owner.IsCapturing());
        EXPECT_FALSE(owner.IsParsing());
        EXPECT_EQ(owner.KeepStatus(), 1);
        {
            std::lock_guard lock(owner.mutex);
            ASSERT_FALSE(owner.statuses.empty());
            // The reason must be the last status, because a later progress line would hide from
            // the user why the capture ended.
            EXPECT_EQ(owner.statuses.back(), "1:Capture ended: The interface disappeared") << dynamic;
        }
        // The frames before the failure, whole, under the name asked for; no temporary left.
        EXPECT_TRUE(Frames(out) == std::vector<std::string>(all.begin(), all.begin() + 10)) << dynamic;
    }
    unsetenv("FAKE_PCAP_FAIL_AFTER");
    // Exactly out0.pcap and out1.pcap, one from each mode; a third entry would be a leftover
    // temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(FakeLibrary, DynamicAnalysisNeedsEthernetButAFileTakesAnyLink) {
    testsupport::TempDir dir;
    // The same frames as Linux cooked frames (link type 113).
    const fs::path cooked = dir / "cooked.pcap";
    std::string bytes = testsupport::ReadFile(Assoc("echo.pcap"));
    // A capture file starts with a header of 24 bytes, so a longer file has at least some packet
    // data behind it and byte 20 can be written.
    ASSERT_GT(bytes.size(), 24u);
    // The link type is the last field of the header, at offset 20, and in a little-endian file its
    // low byte comes first. Only the label changes; the packets behind it stay the same.
    bytes[20] = 113;
    testsupport::WriteFile(cooked, bytes);
    setenv("FAKE_PCAP_DEVICES", cooked.c_str(), 1);
    Owner owner;
    owner.LoadDeviceList();
    owner.dynamicAnalysis = 1;
    EXPECT_EQ(owner.OpenAdapter(), 0);
    EXPECT_NE(Boxes().back().find("Dynamic Analyze needs an Ethernet device"), std::string::npos);
    // The same owner is used again, which also shows that a refused OpenAdapter leaves it ready
    // for another try.
    owner.dynamicAnalysis = 0;
    owner.outputPath = (dir / "copy.pcap").string();
    ASSERT_EQ(owner.OpenAdapter(), 1);
    ASSERT_TRUE(owner.StartThreads());
    owner.WaitForThreads();
    EXPECT_EQ(Frames(dir / "copy.pcap").size(), Frames(Assoc("echo.pcap")).size());
}

TEST_F(FakeLibrary, WithoutStatisticsSettingsTheCaptureStopsAndSaysSo) {
    // All three jobs need something this owner was not given, statistics settings or a dump that
    // opens. OpenAdapter and StartThreads still succeed, and the problem shows up only once the
    // threads run.
    for (int32_t job : {CaptureJobStatisticsAndDump, CaptureJobStatistics, CaptureJobTextDump}) {
        setenv("FAKE_PCAP_DEVICES", Assoc("parallel.pcap").c_str(), 1);
        Owner owner;
        owner.LoadDeviceList();
        owner.dynamicAnalysis = 1;
        owner.jobType = job;
        owner.captureStatusId = 1;
        owner.parseStatusId = 2;
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        owner.WaitForThreads();
        std::lock_guard lock(owner.mutex);
        ASSERT_FALSE(owner.statuses.empty());
        // The prefix "1:" is captureStatusId and not parseStatusId, so the message has to appear
        // on the capture's own line. The dump message goes on after this text, so only the
        // beginning is compared.
        const std::string expected = job == CaptureJobTextDump ? "1:Cannot open a dump file in " : "1:Cannot load statistics settings";
        EXPECT_EQ(owner.statuses.back().substr(0, expected.size()), expected) << job;
        EXPECT_EQ(owner.KeepStatus(), 1);
    }
}

}  // namespace

namespace {

// Polls a condition for up to five seconds.
template <class Condition>
bool WaitUntil(Condition condition) {
    // Between two tries there are 10 ms, and the call after the loop still catches a condition
    // that came true during the last sleep. The condition runs many times, so it must not change
    // anything, and it takes the locks it needs itself.
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Statistics whose Begin waits for the test's word: a parser that stops making progress.
class GatedStatistics : public capture::LiveStatistics {
public:
    bool Begin(const capture::LiveStatisticsCalls&) override {
        std::unique_lock lock(mutex);
        // Counted before the wait, so the test can tell that the parser has arrived here and is
        // stuck.
        ++begins;
        // Waiting releases the mutex, so Count works while the parser is blocked. The flag stays
        // set once opened, so the Begin of a second parser returns at once.
        opened.wait(lock, [this] { return open; });
        return true;
    }
    bool AddAssociation(const CCapturedAssociation&, const capture::LiveStatisticsCalls&) override {
        std::lock_guard lock(mutex);
        ++added;
        return true;
    }
    void End(const capture::LiveStatisticsCalls&) override {
        std::lock_guard lock(mutex);
        ++ends;
    }
    void Open() {
        {
            // The flag is set under the lock, because otherwise the change could fall between the
            // waiting thread's check and its sleep, and the wake-up would be lost.
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
    // Takes a reference so that the counter is read only after the lock is held; a parameter by
    // value would be read before it, while the parse thread may be writing.
    int Count(const int& value) {
        std::lock_guard lock(mutex);
        return value;
    }
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    int begins = 0, added = 0, ends = 0;
};

}  // namespace

TEST_F(FakeLibrary, WatchdogStopsAStuckParserAndStartsANewOneOnlyAfterItEnded) {
    captest::LoadVRSource();
    setenv("FAKE_PCAP_DEVICES", Assoc("parallel.pcap").c_str(), 1);
    // Keeps the capture running after the last frame of the file; otherwise it would end by itself
    // while the checks below still need it.
    setenv("FAKE_PCAP_HOLD", "1", 1);
    GatedStatistics statistics;
    {
        // In an inner block, so that the threads are gone before the counters are read without a
        // lock at the end, and so that statistics outlives the engine that uses it.
        Owner owner;
        owner.LoadDeviceList();
        owner.dynamicAnalysis = 1;
        owner.jobType = CaptureJobStatistics;
        owner.SetLiveStatistics(&statistics);
        EXPECT_TRUE(owner.CheckParserHealth(0).empty());  // no capture: no check
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        // Both conditions are needed before the checks start: work is waiting in the queue, and
        // the parser is blocked in Begin and does not take it.
        ASSERT_TRUE(WaitUntil([&] { return owner.HasQueuedAssociations() && statistics.Count(statistics.begins) == 1; }));

        using Lines = std::vector<std::string>;
        const Lines works{"Checking parser health", "Parser works"};
        // Three checks without progress still pass as working; the fourth, below, tells the parser
        // to stop. The count carries over from call to call, so one check more or less here would
        // change what the later ones return.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(owner.CheckParserHealth(0), works) << i;
        EXPECT_EQ(owner.CheckParserHealth(20), (Lines{"Checking parser health", "Stoping parser", "parser not responding"}));
        // The old parser still runs: no second one while it does.
        EXPECT_EQ(owner.CheckParserHealth(20), (Lines{"Checking parser health", "parser not responding"}));
        // Still one Begin: two parsers at the same time would work on the same queue and the same
        // statistics.
        EXPECT_EQ(statistics.Count(statistics.begins), 1);

        statistics.Open();  // the old parser sees its stop flag and ends
        // The End of the old parser has to be seen first, because the next check creates a new
        // parser only when the old one is finished.
        ASSERT_TRUE(WaitUntil([&] { return statistics.Count(statistics.ends) == 1; }));
        EXPECT_EQ(owner.CheckParserHealth(2000), (Lines{"Checking parser health", "Creating parser"}));
        // The new parser takes the queued associations.
        ASSERT_TRUE(WaitUntil([&] { return statistics.Count(statistics.added) == 3; }));
        EXPECT_EQ(owner.CheckParserHealth(0), (Lines{"Checking parser health", "No queued accociation(s)"}));
        owner.Stop();
        owner.WaitForThreads();
        EXPECT_FALSE(owner.IsCapturing());
        EXPECT_FALSE(owner.IsParsing());
    }
    unsetenv("FAKE_PCAP_HOLD");
    // Two parsers, each with one Begin and one End, so the one that was told to stop also closed
    // its statistics.
    EXPECT_EQ(statistics.begins, 2);
    EXPECT_EQ(statistics.ends, 2);
}

namespace {

// Frees the associations a capture handed over; returns how many they were.
uint64_t FreeHandedOver(const std::vector<CCapturedAssociation*>& associations) {
    for (CCapturedAssociation* a : associations) {
        FreeAssociationConnection(a);
        delete a;
    }
    // The vector still has its size, but its pointers are now dangling and must not be used by the
    // caller.
    return associations.size();
}

// Statistics that note, at every saved summary, how many associations they were given and how
// many the engine says it has analysed. Only the parse thread calls them.
class CountingStatistics : public capture::LiveStatistics {
public:
    explicit CountingStatistics(const CWinpcapCapture& engine) : engine_(engine) {}
    bool Begin(const capture::LiveStatisticsCalls&) override { return true; }
    bool AddAssociation(const CCapturedAssociation&, const capture::LiveStatisticsCalls&) override {
        ++added;
        return true;
    }
    void SaveSummary(const capture::LiveStatisticsCalls&) override {
        // Called on the parse thread before the batch counts as done, so added already includes
        // the batch while the engine's number should not.
        seen.push_back({added, engine_.AnalysedAssociations()});
    }
    struct Seen {
        uint64_t added;
        uint64_t analysed;
    };
    uint64_t added = 0;
    std::vector<Seen> seen;

private:
    // Only a reference, so the engine must exist for as long as SaveSummary can be called.
    const CWinpcapCapture& engine_;
};

}  // namespace

// Key: the engine counts an association as analysed only once its whole batch is done (summary
// saved, associations handed over), so an owner that waits for the count before Stop has the
// results of all of them. Each row's step sees the count without its own batch.
TEST_F(FakeLibrary, TheAnalysedCountRisesOnlyOnceABatchIsDone) {
    captest::LoadVRSource();
    for (const int32_t job : {int32_t{CaptureJobStatistics}, int32_t{CaptureJobHandOver}}) {
        SCOPED_TRACE(job);
        setenv("FAKE_PCAP_DEVICES", Assoc("parallel.pcap").c_str(), 1);
        Owner owner;
        CountingStatistics statistics(owner);
        uint64_t handed = 0;
        std::vector<bool> handOverSawItsBatch;
        owner.LoadDeviceList();
        owner.dynamicAnalysis = 1;
        owner.maxWindows = 10;
        owner.jobType = job;
        owner.SetLiveStatistics(&statistics);
        owner.handOver = [&](std::vector<CCapturedAssociation*>&& associations) {
            // At this point handed holds the sum of the earlier batches, so the engine's count
            // must equal it. With batches of 2 and 1 the calls see 0 and then 2; a 2 in the first
            // call would mean that the batch was counted too early, and it is noted as true.
            handOverSawItsBatch.push_back(owner.AnalysedAssociations() != handed);
            handed += FreeHandedOver(associations);
        };
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        owner.WaitForThreads();  // the capture ends with the file; the parser finishes the queue
        EXPECT_EQ(owner.AnalysedAssociations(), 3u);
        if (job == CaptureJobStatistics) {
            EXPECT_EQ(statistics.added, 3u);
            ASSERT_FALSE(statistics.seen.empty());
            // With three batches of one the pairs are {1,0}, {2,1}, {3,2}, and with one batch of
            // three {3,0}; analysed is the smaller number in any split.
            for (const CountingStatistics::Seen& s : statistics.seen) EXPECT_LT(s.analysed, s.added);
            EXPECT_EQ(statistics.seen.back().added, 3u);
        } else {
            EXPECT_EQ(handed, 3u);
            EXPECT_EQ(std::count(handOverSawItsBatch.begin(), handOverSawItsBatch.end(), true), 0);
        }
    }
    unsetenv("FAKE_PCAP_DEVICES");
}

namespace {

// An owner that also keeps the dropped counts it was told.
class DropOwner : public Owner {
public:
    void OnDroppedFrames(uint64_t count) override {
        std::lock_guard lock(mutex);
        dropped.push_back(count);
    }
    std::vector<uint64_t> dropped;
};

// The first `count` frames of a capture file, as a file of their own.
fs::path FirstFrames(const fs::path& source, size_t count, const fs::path& out) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_offline(source.c_str(), error);
    EXPECT_NE(in, nullptr) << error;
    if (in == nullptr) return out;
    // Opened from the source handle, so the new file takes over its link type and snapshot length.
    pcap_dumper_t* dumper = pcap_dump_open(in, out.c_str());
    pcap_pkthdr* header = nullptr;
    const u_char* bytes = nullptr;
    // The count is tested first, so no frame beyond it is read. A source with fewer frames simply
    // gives a shorter file.
    for (size_t i = 0; i < count && pcap_next_ex(in, &header, &bytes) == 1; ++i)
        pcap_dump(reinterpret_cast<u_char*>(dumper), header, bytes);
    // Closing writes out what is still buffered; only then is the file complete and fit to serve
    // as a device.
    pcap_dump_close(dumper);
    pcap_close(in);
    return out;
}

class LiveEventLog : public FakeLibrary {
protected:
    void SetUp() override {
        FakeLibrary::SetUp();
        // The log object is shared by the whole process, so it is created only if an earlier test
        // has not done so.
        if (CEventLog::GetInstance() == nullptr) CEventLog::CreateInstance();
        CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", 0xFF, 0);
    }
    void TearDown() override {
        // The log object outlives this fixture, so its settings are changed back here, while the
        // folder still exists.
        CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", 0, 0);
        unsetenv("FAKE_PCAP_HOLD");
        unsetenv("FAKE_PCAP_DROPS");
        FakeLibrary::TearDown();
    }
    // Without a log file the result is an empty string, so a test fails on the text it looks for
    // and not on reading the file.
    std::string Events() const { return fs::exists(dir_ / "events.log") ? testsupport::ReadFile(dir_ / "events.log") : ""; }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(LiveEventLog, DroppedFramesAreShownWhileCapturingAndLoggedAtTheEnd) {
    captest::LoadVRSource();
    const fs::path source = Assoc("store.pcap");
    setenv("FAKE_PCAP_DEVICES", source.c_str(), 1);
    setenv("FAKE_PCAP_HOLD", "1", 1);  // a quiet interface after the file: the capture goes on
    // The run without drops must come first: FAKE_PCAP_DROPS is set in the second round and stays
    // set until TearDown.
    for (const uint64_t drops : {uint64_t{0}, uint64_t{37}}) {
        if (drops != 0) setenv("FAKE_PCAP_DROPS", std::to_string(drops).c_str(), 1);
        CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", 0xFF, 0);
        // Removed so that the search below finds only what this round logged.
        fs::remove(dir_ / "events.log");
        DropOwner owner;
        owner.LoadDeviceList();
        owner.dynamicAnalysis = 1;
        owner.maxWindows = 10;
        owner.captureStatusId = 1;
        // Added to on the parse thread and read on the test's thread.
        std::atomic<int> handed = 0;
        owner.handOver = [&handed](std::vector<CCapturedAssociation*>&& associations) {
            handed += static_cast<int>(FreeHandedOver(associations));
        };
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        // The space in front keeps the number whole: " 37 frame(s)" does not match a status that
        // says 137.
        const std::string shown = " " + std::to_string(drops) + " frame(s) dropped.";
        // Takes the owner's mutex itself, so it must not be called while that lock is held: a
        // std::mutex cannot be locked twice by one thread.
        const auto statusShows = [&owner, &shown] {
            std::lock_guard lock(owner.mutex);
            return std::any_of(owner.statuses.begin(), owner.statuses.end(),
                               [&shown](const std::string& s) { return s.find(shown) != std::string::npos; });
        };
        if (drops != 0) {
            // While the capture runs: the status line and the owner's count.
            ASSERT_TRUE(WaitUntil([&] { return statusShows() && owner.DroppedFrames() == drops; }));
            EXPECT_TRUE(owner.IsCapturing());
            // Held only to the end of this branch. The callbacks need the same mutex, so still
            // holding it at WaitForThreads could leave both sides waiting for each other.
            std::lock_guard lock(owner.mutex);
            // Exactly one entry, although the status may have been refreshed many times: the owner
            // is told the count once and not again while it stays at 37.
            EXPECT_EQ(owner.dropped, std::vector<uint64_t>{drops});
        } else {
            ASSERT_TRUE(WaitUntil([&] { return owner.CapturedFrames() == Frames(source).size(); }));
        }
        // The held device does not end by itself, so WaitForThreads would not return without this.
        owner.Stop();
        owner.WaitForThreads();
        EXPECT_EQ(handed.load(), 4);  // the store's four associations
        EXPECT_EQ(owner.DroppedFrames(), drops);
        const std::string events = Events();
        const std::string line = "Live capture on " + source.string() + " ended: " + std::to_string(Frames(source).size()) +
                                 " frame(s) read, " + std::to_string(drops) + " dropped, 4 association(s) handed over.";
        EXPECT_NE(events.find(line), std::string::npos) << events;
        // The kind of the event depends on the result: a warning if frames were dropped, plain
        // information if not. The names are spelled as the log writes them.
        EXPECT_NE(events.find(drops != 0 ? "Type_Warning" : "Type_Infomation"), std::string::npos) << events;
        if (drops == 0) {
            // Without drops the status lines are as they were.
            std::lock_guard lock(owner.mutex);
            for (const std::string& s : owner.statuses) EXPECT_EQ(s.find("dropped"), std::string::npos) << s;
            EXPECT_TRUE(owner.dropped.empty());
        }
    }
}

TEST_F(LiveEventLog, AnAssociationOpenWhenTheCaptureStopsIsHandedOverAsCut) {
    captest::LoadVRSource();
    // The store's first 12 frames: the association has begun and not ended.
    const fs::path cut = FirstFrames(Assoc("store.pcap"), 12, dir_ / "cut.pcap");
    setenv("FAKE_PCAP_DEVICES", cut.c_str(), 1);
    // Without this the capture would end with the file, and the test would not show what Stop does
    // to an open association.
    setenv("FAKE_PCAP_HOLD", "1", 1);
    Owner owner;
    owner.LoadDeviceList();
    owner.dynamicAnalysis = 1;
    std::vector<std::string> remarks;
    owner.handOver = [&remarks](std::vector<CCapturedAssociation*>&& associations) {
        for (CCapturedAssociation* a : associations) {
            EXPECT_NE(a->pdus, nullptr);
            remarks.push_back(a->errors);
            FreeAssociationConnection(a);
            delete a;
        }
    };
    ASSERT_EQ(owner.OpenAdapter(), 1);
    ASSERT_TRUE(owner.StartThreads());
    // All 12 frames must be in before Stop, because the remark names the last one captured, number
    // 12.
    ASSERT_TRUE(WaitUntil([&] { return owner.CapturedFrames() == 12; }));
    owner.Stop();
    owner.WaitForThreads();
    // An ASSERT, because remarks[0] is read next.
    ASSERT_EQ(remarks.size(), 1u);
    EXPECT_NE(remarks[0].find("The capture ended while the association was still open: it is shown as captured up to pack "
                              "number 12.\r\n"),
              std::string::npos)
        << remarks[0];
    EXPECT_EQ(owner.HandedOver(), 1u);
    EXPECT_NE(Events().find("1 association(s) handed over."), std::string::npos) << Events();
}

TEST_F(LiveEventLog, AfterTheLastRoundTheAssociationsStillOpenAreCountedInTheLog) {
    captest::LoadVRSource();
    // Three associations, the third still open when the second finishes and ends a capture of
    // two rounds.
    HandOverRun run = RunHandOver(Assoc("parallel.pcap"), 2);
    size_t total = 0;
    for (const auto& b : run.batches) total += b.size();
    EXPECT_EQ(total, 2u);
    // Two handed over and one open make up the three associations of the source. Unlike after
    // Stop, an association still open when the round limit ends the capture is not handed over as
    // cut, so this line of the log is where the test finds it accounted for.
    EXPECT_NE(Events().find("2 association(s) handed over, 1 still open not handed over (the capture ended after its last "
                            "round)."),
              std::string::npos)
        << Events();
}
