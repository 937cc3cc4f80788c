// A text output file written line by line, in the manner of the class library's stdio file:
// WriteString hands the bytes of a zero-terminated text to the virtual Write, so a derived file
// that converts text (the UTF-16 report file) or mirrors it (the live text dump) sees every
// byte. Files are opened for writing, created or emptied, or for appending, without newline
// translation. Every write is checked: a failed write or close leaves the file marked failed.
//
// A file opened to be created or emptied is written under a temporary name in its own folder
// and renamed to its name by a Close that found every write good; a failed file, or one never
// closed, is removed, so no partial file ever stands under the name. A name that is not a
// regular file (a device, a pipe) is written in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CStdioFile {
public:
    enum OpenMode : int32_t { ModeCreate = 0, ModeAppend = 1 };

    CStdioFile() = default;
    virtual ~CStdioFile();
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // Opens the file (binary, no translation); false when it cannot be opened.
    [[nodiscard]] bool Open(const std::string& path, OpenMode mode = ModeCreate);
    // Flushes and closes, and puts a new file in place; false when a write, the close or the
    // renaming failed (the new file is then removed and the name keeps what it held).
    [[nodiscard]] bool Close();
    // Closes without keeping what was written to a new file (appended text stays).
    void Abandon();
    // Opens an unnamed temporary file instead (in TMPDIR, /var/tmp or /tmp, readable by the owner
    // only, gone when closed): a part of an output written aside, in bounded memory, and copied
    // into the output at its place (AppendTo). False when none can be made.
    [[nodiscard]] bool OpenTemporary();
    // Copies everything written so far to the end of `out` (through its Write); false, with
    // `out` marked failed, when this file failed or could not be read back.
    bool AppendTo(CStdioFile& out);
    bool IsOpen() const { return file_ != nullptr; }
    // Current length of the file in bytes (0 when closed).
    uint64_t GetLength() const;

    // Writes the text up to its first zero byte through Write. A null text writes nothing.
    virtual void WriteString(const char* text);
    void WriteString(const std::string& text) { WriteString(text.c_str()); }
    // Writes raw bytes; false (and the file marked failed) when not all were written.
    virtual bool Write(const void* bytes, size_t count);

    bool Failed() const { return failed_; }

protected:
    void MarkFailed() { failed_ = true; }

private:
    std::FILE* file_ = nullptr;
    // The stdio buffer of a new file: nobody reads it before it is renamed at Close, so it is
    // written in large blocks (kept for the object's next file).
    std::unique_ptr<char[]> block_;
    bool failed_ = false;
    std::string target_;  // the name a new file gets at Close; empty when written in place
    std::string temp_;    // the temporary name it is written under
};

// A file that keeps what is written in memory: for exports built as text and for tests.
class CMemoryTextFile : public CStdioFile {
public:
    bool Write(const void* bytes, size_t count) override;
    const std::string& Text() const { return text_; }
    void Clear() { text_.clear(); }

private:
    std::string text_;
};
