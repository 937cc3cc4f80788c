// Worker-thread base: hook order, stop requests, exceptions and their events, joining.
#include "analyser/capture/CBaseThread.h"
#include "analyser/capture/tests/EventSink.h"
#include "core/CEventLog.h"
#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records every hook it passes; `at` names a hook where `action` runs first.
class Recorder : public CBaseThread {
public:
    ~Recorder() override { StopAndWait(); }

    std::vector<std::string> Hooks() {
        std::lock_guard<std::mutex> g(m_);
        return hooks_;
    }
    void WaitIdle() {
        while (IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::string at;
    std::function<void()> action;
    std::function<void()> work;  // Execute's body

protected:
    void PreInitialize() override { Hook("PreInitialize"); }
    void Initialize() override { Hook("Initialize"); }
    void PostInitialize() override { Hook("PostInitialize"); }
    void PreExecute() override { Hook("PreExecute"); }
    void Execute() override {
        Hook("Execute");
        if (work) work();
    }
    void PostExecute() override { Hook("PostExecute"); }
    void PreCleanup() override { Hook("PreCleanup"); }
    void Cleanup() override { Hook("Cleanup"); }
    void PostCleanup() override { Hook("PostCleanup"); }

private:
    void Hook(const char* name) {
        {
            std::lock_guard<std::mutex> g(m_);
            hooks_.push_back(name);
        }
        if (at == name && action) action();
    }
    std::mutex m_;
    std::vector<std::string> hooks_;
};

const std::vector<std::string> kAll = {"PreInitialize", "Initialize", "PostInitialize", "PreExecute", "Execute",
                                       "PostExecute",   "PreCleanup", "Cleanup",        "PostCleanup"};

class CBaseThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        CEventLog::CreateInstance();
        Configure(7);
    }
    void TearDown() override { CEventLog::DestroyInstance(); }
    void Configure(uint8_t mask) { CEventLog::GetInstance()->Configure(log_.path() / "events.log", "", mask, 0); }
    std::string LogText() {
        const auto p = log_.path() / "events.log";
        return std::filesystem::exists(p) ? testsupport::ReadFile(p) : std::string();
    }
    testsupport::TempDir log_;
};

}  // namespace

TEST_F(CBaseThreadTest, RunsTheHooksInOrder) {
    Recorder t;
    ASSERT_TRUE(t.Start());
    t.WaitIdle();
    EXPECT_EQ(t.Hooks(), kAll);
    EXPECT_EQ(LogText(), "");
}

TEST_F(CBaseThreadTest, StopBeforeTheWorkSkipsTheExecutePhase) {
    Recorder t;
    t.at = "PostInitialize";
    t.action = [&] { t.RequestStop(); };
    ASSERT_TRUE(t.Start());
    t.WaitIdle();
    EXPECT_EQ(t.Hooks(), (std::vector<std::string>{"PreInitialize", "Initialize", "PostInitialize", "PreCleanup",
                                                   "Cleanup", "PostCleanup"}));
    // A new Start clears the old stop request: the work runs again.
    t.action = nullptr;
    ASSERT_TRUE(t.Start());
    t.WaitIdle();
    EXPECT_EQ(t.Hooks().size(), 6u + kAll.size());
}

TEST_F(CBaseThreadTest, ExceptionsEndTheThreadAndAreLogged) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        uint8_t mask;
        std::string logged;  // empty: nothing logged
        const char* category;
        std::string result;  // the text of the thread's result
    };
    const std::vector<Case> cases = {
        {"illegal state", [] { throw IllegalStateException("state: "); }, 7,
         "state: illegal state exception thrown", "Categ_Fatal_Error", "state: illegal state exception thrown"},
        {"illegal state, fatal bit clear", [] { throw IllegalStateException("state: "); }, 6, "", nullptr,
         "state: illegal state exception thrown"},
        {"base", [] { throw BaseException("base: "); }, 7, "base: Uncaught Base exception thrown", "Categ_Error",
         "base: Uncaught Base exception thrown"},
        {"other", [] { throw "Invalid Pointer"; }, 7, "Unknown exception caught", "Categ_Error",
         "Unknown exception caught"},
        {"other, error bit clear", [] { throw 42; }, 1, "", nullptr, "Unknown exception caught"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove(log_.path() / "events.log");
        Configure(k.mask);
        capture::test::EventSink sink;
        Recorder t;
        t.SetEvents(&sink);
        t.at = "Initialize";
        t.action = k.thrower;
        ASSERT_TRUE(t.Start());
        t.WaitIdle();
        // Nothing after the throwing hook runs, not even the clean-up hooks.
        EXPECT_EQ(t.Hooks(), (std::vector<std::string>{"PreInitialize", "Initialize"}));
        t.StopAndWait();  // the event is written once the thread has ended
        const std::string log = LogText();
        if (k.logged.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find("\t" + k.logged + "\n\r"), std::string::npos) << log;
            EXPECT_NE(log.find(std::string("MessageType: ") + k.category + "\n\r"), std::string::npos) << log;
        }
        EXPECT_FALSE(t.IsRunning());
        // The owner hears why, whatever the log level.
        const auto results = sink.ResultsSent();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].end, capture::JobEnd::Failed);
        EXPECT_EQ(results[0].text, k.result);
    }
}

TEST_F(CBaseThreadTest, SecondStartWhileRunningIsRefused) {
    std::atomic<bool> release{false};
    Recorder t;
    t.work = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Start());
    release = true;
    t.WaitIdle();
    EXPECT_EQ(t.Hooks(), kAll);  // one run only
}

// Destruction asks the work to stop and waits until the thread has ended: the work's
// last access to the object happens before the object goes away.
TEST_F(CBaseThreadTest, DestructionStopsAndJoinsTheThread) {
    std::atomic<int> finished{0};
    {
        class Poller : public CBaseThread {
        public:
            explicit Poller(std::atomic<int>& f) : finished(f) {}
            ~Poller() override { StopAndWait(); }
            std::atomic<int>& finished;

        protected:
            void Execute() override {
                while (!StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // slow to wind down
            }
            void PostCleanup() override { ++finished; }
        };
        Poller p(finished);
        ASSERT_TRUE(p.Start());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(finished.load(), 1);

    // An object whose thread has already ended goes away at once.
    Recorder idle;
    ASSERT_TRUE(idle.Start());
    idle.WaitIdle();
}

// The work sees the stop request on its token, also while it blocks in a wait that takes the
// token; its status lines and the one result reach the owner's events from the worker thread,
// the result last.
TEST_F(CBaseThreadTest, StopsCooperativelyAndReportsThroughItsEvents) {
    class Waiter : public CBaseThread {
    public:
        ~Waiter() override { StopAndWait(); }

    protected:
        void Execute() override {
            Job().Status("waiting");
            std::mutex m;
            std::condition_variable_any never;
            std::unique_lock<std::mutex> lock(m);
            never.wait(lock, StopToken(), [] { return false; });  // returns only on the stop request
            Job().Status("stopping");
        }
    };
    capture::test::EventSink sink;
    Waiter w;
    w.SetEvents(&sink);
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(sink.WaitFor(capture::test::EventSink::Event::Status));

    const auto before = std::chrono::steady_clock::now();
    w.StopAndWait();
    // The wait has no end of its own: returning at all shows the stop request woke it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(120));
    EXPECT_FALSE(w.IsRunning());

    const auto events = sink.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].text, "waiting");
    EXPECT_EQ(events[1].text, "stopping");
    EXPECT_EQ(events[2].kind, capture::test::EventSink::Event::Results);
    EXPECT_EQ(events[2].result.kind, capture::JobKind::Thread);
    EXPECT_EQ(events[2].result.end, capture::JobEnd::Stopped);
    for (const auto& e : events) EXPECT_NE(e.thread, std::this_thread::get_id());

    // A run that ends by itself reports Finished.
    capture::test::EventSink second;
    Recorder r;
    r.SetEvents(&second);
    ASSERT_TRUE(r.Start());
    r.WaitIdle();
    const auto results = second.ResultsSent();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].end, capture::JobEnd::Finished);
}
