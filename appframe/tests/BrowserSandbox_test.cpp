// When the browser engine may start: as root only with its sandbox turned off by the user, in
// any of the three ways the engine takes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appframe/BrowserSandbox.h"

namespace {

TEST(BrowserSandbox, AsRootOnlyWhenTheSandboxWasTurnedOff) {
    struct Case {
        const char* what;
        appframe::BrowserStart start;
        bool mayStart;
    };
    using Args = std::vector<std::string>;
    const std::vector<Case> cases{
        {"another user", {false, false, "", Args{"tambrel"}}, true},
        {"root, nothing asked", {true, false, "", Args{"tambrel"}}, false},
        {"root, the variable set (even empty)", {true, true, "", Args{"tambrel"}}, true},
        {"root, among the engine's flags", {true, false, "--disable-gpu --no-sandbox", Args{"tambrel"}}, true},
        {"root, a flag that only begins like it", {true, false, "--no-sandboxes", Args{"tambrel"}}, false},
        {"root, on the command line for the engine", {true, false, "", Args{"tambrel", "--webEngineArgs", "--no-sandbox"}}, true},
        {"root, on the command line but not for the engine", {true, false, "", Args{"tambrel", "--no-sandbox"}}, false},
        {"root, the program's name is not an argument", {true, false, "", Args{"--no-sandbox"}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(appframe::BrowserMayStart(c.start), c.mayStart) << c.what;
    EXPECT_NE(appframe::BrowserRefusalText().find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos);
}

}  // namespace
