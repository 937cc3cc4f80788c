// The settings file beside a test program is one file for every process of that program: the
// tests that run the whole program in-process put a copy of the shipped settings there, the
// program reads and writes it while it runs. Two such tests started at once by a parallel test
// run would meet there (one's copy replacing what the other just wrote, a box nobody answers
// when a setting it relies on is gone). Each holds this lock for the whole test; a test that runs
// the program in children holds it for them (the children take it not again).
#pragma once

namespace appframe::testkit {

class ProgramSettingsLock {
public:
    // Waits until no other process of this test program holds the lock.
    ProgramSettingsLock();
    ~ProgramSettingsLock();
    ProgramSettingsLock(const ProgramSettingsLock&) = delete;
    ProgramSettingsLock& operator=(const ProgramSettingsLock&) = delete;

private:
    int fd_ = -1;
};

}  // namespace appframe::testkit
