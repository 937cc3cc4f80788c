// Reading and writing single values of an INI file, with the rules programs expect of settings
// files: sections and keys match without regard to case, values are trimmed and lose one pair of
// surrounding quotes, and a write changes only the line of its key (a new key goes to the end of
// its section, a new section to the end of the file) and replaces the file in one rename.
// Lines whose first non-blank character is ";" are comments; the first of several sections or keys
// of the same name counts; a UTF-8 byte order mark at the start is kept and not read as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The longest value a read returns; longer values are cut.
constexpr size_t kIniMaxValueLength = 10240;

// The value of the key, or defaultValue when the file, the section or the key is missing.
std::string IniReadString(const std::string& path, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          size_t maxLength = kIniMaxValueLength);

// While one lives on a thread, that thread's reads of a file (IniReadString, IniReadInt) take the
// file as the first of them read it, loaded once for any number of reads, as long as the process
// replaces no settings file meanwhile. Its KEY: a snapshot is the file's bytes at one moment and
// never older than the process's own last write of any settings file (a write through this process
// makes the next read load again); what other processes write meanwhile is not seen until the
// snapshot ends. Snapshots nest (the inner one reads on its own); one thread's snapshot is never
// another's.
class IniReadSnapshot {
public:
    IniReadSnapshot();
    ~IniReadSnapshot();
    IniReadSnapshot(const IniReadSnapshot&) = delete;
    IniReadSnapshot& operator=(const IniReadSnapshot&) = delete;

    struct Taken;

private:
    friend std::string IniReadString(const std::string&, const std::string&, const std::string&,
                                     const std::string&, size_t);
    std::unique_ptr<Taken> taken_;
    IniReadSnapshot* outer_;
};

// The key's value as a decimal integer (optional sign, digits up to the first other character; a
// value that does not start with a number gives 0). defaultValue when the key is missing or its
// value is empty.
int32_t IniReadInt(const std::string& path, const std::string& section, const std::string& key,
                   int32_t defaultValue);

// Sets the key's value, creating the file, the section or the key as needed. False when the file
// cannot be read or written, or when a name or the value would not stay one line of the file
// (a line break anywhere, "]" in the section, "=" in the key, an empty key). A write that leaves
// the file's bytes as they are (the key holds the value already, written the same way) does not
// replace the file.
[[nodiscard]] bool IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value);

enum class IniTidyResult { Done, Unreadable, TempFileFailed };

// Rewrites the file without indentation and with one empty line before every section header but
// the first (none when the line before is already empty). The new content is written to a
// temporary file beside the INI file and renamed over it; tempPath receives that file's name (or
// its pattern when it could not be created).
IniTidyResult IniTidy(const std::string& path, std::string& tempPath);
