// The live text dump's ring of files "log01.txt" ... "logNN.txt" in a folder: the newest file is
// appended to until it grows past the size limit, then the next one is emptied and used (after
// the last comes the first). Each association is written as its block of the text report.
#pragma once

#include <cstdint>
#include <string>

#include "analyser/capture/LiveTextDump.h"
#include "analyser/presentation/CDumpTextFile.h"
#include "analyser/presentation/PresentationState.h"

namespace presentation {

// The path of a dump file: "<folder>/logNN.txt".
std::string DumpFilePath(const std::string& folder, int32_t index);

class LiveDumpFiles : public capture::LiveTextDump {
public:
    // The presentation settings the dump writes with (character set, services): a copy of its
    // owner's, used only by the parse thread.
    explicit LiveDumpFiles(PresentationState presentation = {});

    void SetLogList(CDumpTextFile::LogLines logList) { file_.SetLogList(std::move(logList)); }

    bool Open(const std::string& folder, int32_t maxFiles, int64_t maxBytes, const capture::LiveStatusLine& status) override;
    bool IsOpen() const override { return file_.IsOpen(); }
    bool Write(const CCapturedAssociation& association, int32_t timeFormat, const capture::LiveStatusLine& status) override;
    bool Close() override;

    // The index of the open file (1 to maxFiles), 0 when none is open.
    int32_t CurrentIndex() const { return file_.IsOpen() ? index_ : 0; }

private:
    // Opens the file of the index, emptied first when asked; false when it cannot be opened.
    bool OpenIndex(int32_t index, bool empty);
    int32_t Next(int32_t index) const { return index % maxFiles_ + 1; }

    PresentationState presentation_;
    CDumpTextFile file_;
    std::string folder_;
    int32_t maxFiles_ = 10;
    int64_t maxBytes_ = 10 * 1048576;
    int32_t index_ = 1;
};

}  // namespace presentation
