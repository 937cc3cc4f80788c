// The file class of the text reports: it takes 8-bit text in the character set its owner
// gives it and writes it as UTF-16LE. A new or emptied file starts with the byte-order mark FF FE;
// a file opened to append to text it already holds gets no second mark. Every byte goes
// through the virtual Write, so a derived file that mirrors what is written sees the mark and
// the text alike.
#pragma once

#include <string>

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

private:
    std::string characterSet_ = "ASCII";
    bool holdsText_ = false;  // the file is known not to be empty
};
