// The file of the live text dump: a UTF-16LE report file that also hands every text written to
// it to a log list (the dynamic statistics window's), through a function that must only queue
// the line.
#pragma once

#include <functional>
#include <string>

#include "analyser/presentation/CUnicodeStdioFile.h"

class CDumpTextFile : public CUnicodeStdioFile {
public:
    // The log list's append: text in the file's character set (as WriteString got it), or the
    // UTF-8 of raw UTF-16 bytes written directly.
    using LogLines = std::function<void(const std::string&)>;

    CDumpTextFile() = default;
    ~CDumpTextFile() override = default;

    void SetLogList(LogLines logList) { logList_ = std::move(logList); }

    // Writes the bytes; mirrors them (as UTF-16 text) unless WriteString is writing.
    bool Write(const void* bytes, size_t count) override;
    // Writes the text and mirrors it once.
    void WriteString(const char* text) override;
    using CUnicodeStdioFile::WriteString;

private:
    bool inWriteString_ = false;
    LogLines logList_;
};
