// A second window on the same settings is refused; other settings, other programs and a claim
// given back (also by a process that ended without a word) are not in the way.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "appframe/SingleInstance.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

TEST(SingleInstance, OneClaimPerProgramAndSettingsFile) {
    testsupport::TempDir dir;
    const fs::path settings = dir / "veshmar.ini";
    testsupport::WriteFile(settings, "[General]\n");
    fs::create_directory_symlink(dir.path(), dir / "link");
    const std::string program = "suite-test-" + std::to_string(::getpid());

    std::optional<appframe::SingleInstance> first = appframe::SingleInstance::Claim(program, settings.string());
    ASSERT_TRUE(first.has_value());
    // The same file by another spelling is the same settings.
    EXPECT_FALSE(appframe::SingleInstance::Claim(program, settings.string()).has_value());
    EXPECT_FALSE(appframe::SingleInstance::Claim(program, (dir / "link" / "veshmar.ini").string()).has_value());
    EXPECT_FALSE(appframe::SingleInstance::Claim(program, (dir / "." / "veshmar.ini").string()).has_value());
    // Other settings, another program.
    EXPECT_TRUE(appframe::SingleInstance::Claim(program, (dir / "other.ini").string()).has_value());
    EXPECT_TRUE(appframe::SingleInstance::Claim(program + "-other", settings.string()).has_value());
    // Given back, it can be claimed again.
    first.reset();
    EXPECT_TRUE(appframe::SingleInstance::Claim(program, settings.string()).has_value());

    // A process that holds the claim and is killed gives it back with its end.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::optional<appframe::SingleInstance> held = appframe::SingleInstance::Claim(program, settings.string());
        const char c = held ? 1 : 0;
        (void)!::write(ready[1], &c, 1);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 1);
    EXPECT_FALSE(appframe::SingleInstance::Claim(program, settings.string()).has_value());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(appframe::SingleInstance::Claim(program, settings.string()).has_value());

    EXPECT_EQ(appframe::SecondInstanceText("Veshmar", settings.string()),
              "Veshmar is already running with the settings " + fs::canonical(settings).string() +
                  ".\nOnly one window may use them at a time: switch to the window that is open.");
}
