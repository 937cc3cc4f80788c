// The file class of the text reports: it takes 8-bit text in the character set its owner
// gives it and writes it as UTF-16LE. A new or emptied file starts with the byte-order mark FF FE;
// a file opened to append to text it already holds gets no second mark. Every byte goes
// through the virtual Write, so a derived file that mirrors what is written sees the mark and
// the text alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyser/presentation/CStdioFile.h"

class CUnicodeStdioFile : public CStdioFile {
public:
    CUnicodeStdioFile() = default;
    ~CUnicodeStdioFile() override;

    // As the base's, and the next text written learns afresh whether the file is empty.
    [[nodiscard]] bool Open(const std::string& path, OpenMode mode = ModeCreate);
    [[nodiscard]] bool Close();

    // Converts the text (up to its first zero byte) from the file's character set ("ASCII"
    // stands for the system code page) to UTF-16LE and writes it, after the mark when
    // the file is still empty. A text that cannot be converted, or converts to nothing, writes
    // no text. A failed write leaves the file marked failed and writes nothing more of the text.
    void WriteString(const char* text) override;
    using CStdioFile::WriteString;

    // Converter name of the character set of the texts written from now on.
    void SetCharacterSet(std::string charset) { characterSet_ = std::move(charset); }
    const std::string& CharacterSet() const { return characterSet_; }

protected:
    // The next text written learns afresh whether the file is empty.
    void ForgetText() { holdsText_ = false; }

private:
    // The converter name the texts are read in now, and whether it reads every 7-bit byte
    // (but zero) as the character of the same number, so that such texts need no converter.
    const std::string& SourceCharset();

    std::string characterSet_ = "ASCII";
    bool holdsText_ = false;  // the file is known not to be empty
    // What SourceCharset found last, for the character set and system code page it was asked for.
    std::string sourceFor_;
    int32_t codePageFor_ = 0;
    bool sourceKnown_ = false;
    std::string source_;
    bool asciiIdentity_ = false;
    std::vector<uint8_t> bytes_;  // the UTF-16LE bytes of the text being written
};

// A report file that keeps its UTF-16LE bytes in memory, byte-order mark included: a block
// rendered apart from the file it will join (the mark is then dropped from all but the first).
class CUnicodeMemoryFile : public CUnicodeStdioFile {
public:
    bool Write(const void* bytes, size_t count) override;
    const std::string& Bytes() const { return bytes_; }
    // Hands the bytes over and starts empty, the next text again after a mark.
    std::string Take();

private:
    std::string bytes_;
};
