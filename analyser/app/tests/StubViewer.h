// A viewer program for the window tests that hand a file to a viewer, with TMPDIR pointed at a
// folder of the test's own while it lives (the programs write the files they hand a viewer
// there).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/Oracle.h"

namespace viewertest {

// The script writes its arguments, their count first, to `log` and copies the file it is given
// to `copy`; the log appears, whole, once the copy is made. Set `script` as the viewer in the
// settings the test needs.
class StubViewer {
public:
    explicit StubViewer(const std::filesystem::path& dir, const std::string& scriptName = "viewer.sh")
        : tmp(dir / "tmp"), script(dir / scriptName), log(dir / "viewer.log"), copy(dir / "copy.dcm") {
        std::filesystem::create_directories(tmp);
        if (const char* previous = std::getenv("TMPDIR"); previous != nullptr) previousTmp_ = previous;
        setenv("TMPDIR", tmp.c_str(), 1);
        const std::string part = log.string() + ".part";
        testsupport::WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + part + "'\ncp \"$1\" '" + copy.string() +
                                           "'\nmv '" + part + "' '" + log.string() + "'\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    ~StubViewer() {
        if (previousTmp_) setenv("TMPDIR", previousTmp_->c_str(), 1);
        else unsetenv("TMPDIR");
    }
    StubViewer(const StubViewer&) = delete;
    StubViewer& operator=(const StubViewer&) = delete;

    const std::filesystem::path tmp, script, log, copy;

private:
    std::optional<std::string> previousTmp_;
};

}  // namespace viewertest
