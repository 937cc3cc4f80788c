// The grace time of the shutdown channel, in child processes: a close that does not end is ended
// by the signal once the grace time is over; a channel gone (its close done) leaves the program
// to end as it does.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "appframe/ShutdownChannel.h"

namespace {

enum class Close { Hangs, EndsInTime };

// The child: a channel with a grace of one second, the signal awaited, then the close.
[[noreturn]] void Child(int ready, Close close) {
    appframe::ShutdownChannel::CatchTerminateSignal();
    {
        appframe::ShutdownChannel channel({});
        channel.EndWithinGrace(1);
        // The signal is held until the child waits for it, so that it cannot come in between.
        sigset_t term, waiting;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, &waiting);
        sigdelset(&waiting, SIGTERM);
        const char c = 1;
        if (::write(ready, &c, 1) != 1) ::_exit(3);
        while (!appframe::ShutdownChannel::SignalCaught()) sigsuspend(&waiting);
        if (close == Close::Hangs) {
            for (;;) ::pause();
        }
    }
    // The close ended: the alarm, disarmed, does not end what follows.
    ::sleep(2);
    ::_exit(7);
}

// The child's end status, waited for at most 60 s (a bound for a failure only).
int WaitEnd(pid_t pid) {
    int status = 0;
    for (int i = 0; i < 1200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(ShutdownChannel, TheGraceTimeEndsACloseThatDoesNotEndAndGoesWithTheChannel) {
    struct Row {
        const char* name;
        Close close;
        bool signaled;
        int code;  // signal or exit status
    };
    const Row rows[] = {
        {"the close hangs: ended by the signal", Close::Hangs, true, SIGTERM},
        {"the close ended: the program's own end", Close::EndsInTime, false, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int pipe[2];
        ASSERT_EQ(::pipe(pipe), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipe[0]);
            Child(pipe[1], row.close);
        }
        ::close(pipe[1]);
        char c = 0;
        ASSERT_EQ(::read(pipe[0], &c, 1), 1);
        ::close(pipe[0]);
        ::kill(pid, SIGTERM);
        const int status = WaitEnd(pid);
        ASSERT_NE(status, -1) << "still running after 60 s";
        if (row.signaled) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), row.code);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), row.code);
        }
    }
}

}  // namespace
