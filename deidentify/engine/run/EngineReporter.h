// How the de-identification engine reaches its user: the property sheet shows boxes and a
// status line, the batch run writes to stderr. The engine itself writes the run log.
//
//   BatchReporter reporter;             // stderr
//   CAnonymizer engine(&reporter, &cancel);
#pragma once

#include <string>
#include <string_view>

// How the status line names a file of the run's first pass, which reads identities and writes
// nothing.
inline constexpr std::string_view kLearningStatus = "Read identities: ";

class EngineReporter {
public:
    virtual ~EngineReporter() = default;
    // A box with an OK button (refusals and map reports of an interactive run, folder checks).
    virtual void Box(const std::string& text, const std::string& caption) = 0;
    // A yes/no question; true for yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption) = 0;
    // The sheet's status line.
    virtual void Status(const std::string& text) = 0;
    // The settings file changed under the sheet's pages.
    virtual void ReloadPages() = 0;
    // A refusal or map report written to the run log of a batch run, shown to the user as well.
    virtual void Echo(const std::string& logText) = 0;
};

// The batch run's reporter: boxes and echoed log texts go to stderr, questions are answered no.
class BatchReporter : public EngineReporter {
public:
    void Box(const std::string& text, const std::string& caption) override;
    bool AskYesNo(const std::string& text, const std::string& caption) override;
    void Status(const std::string&) override {}
    void ReloadPages() override {}
    void Echo(const std::string& logText) override;
};
