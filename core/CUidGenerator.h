// New DICOM UIDs: root, machine part, process id, seconds and a counter, joined by dots.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class CUidGenerator {
public:
    // Creates the process's generator when there is none; returns it.
    static CUidGenerator* CreateInstance();
    static CUidGenerator* GetInstance();
    static void DestroyInstance();

    // The process-wide root ("2.3.841.10009" until set), cleaned by CleanRoot; may be empty.
    static void SetRoot(std::string root);
    static std::string GetRoot();

    // Turns any text into a well-formed root: only digits and single dots between digits stay,
    // no dot at either end, and no component begins with a 0 unless it is "0" itself.
    static void CleanRoot(std::string& text);

    // A new UID: "<root>.<machine>.<process>.<seconds>.<counter>" (no root part when the root is
    // empty). The counter restarts at 1 in every new second and counts up within one second (or
    // while the clock stands still or goes back). Empty when no machine part can be found or the
    // UID would be longer than 64 characters.
    static std::string Generate();
    // The same under another root (cleaned by CleanRoot); the process-wide root stays as it is.
    static std::string GenerateUnder(std::string root);

    // The machine part of this computer: from the first physical network adapter (by name, with a
    // device behind it, not the loopback, with a non-zero address), else from the first 48 bits of
    // the first readable machine id file, else from a 48-bit hash of the host name; never empty
    // while the computer has a host name.
    static std::string FindMachinePart();
    static std::string FindMachinePart(const std::filesystem::path& netClassFolder,
                                       const std::vector<std::filesystem::path>& machineIdFiles,
                                       const std::string& hostName);
    // The six address bytes in decimal run together, without leading zeros ("0" for all zeros).
    static std::string MachinePartFromAddress(const std::array<uint8_t, 6>& address);

    // The seconds clock of the time part (seconds since 1970); null restores the system clock.
    using Clock = int64_t (*)();
    static void SetClock(Clock clock);

    virtual ~CUidGenerator() = default;

    CUidGenerator(const CUidGenerator&) = delete;
    CUidGenerator& operator=(const CUidGenerator&) = delete;

private:
    CUidGenerator() = default;
};
