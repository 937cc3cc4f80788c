// The process-wide settings store: typed reads and writes of one INI file by section and key,
// with path values kept relative to a base folder, and the file's layout tidied at the last close.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// How a program uses the store; fixed when the store is created.
struct CIniStoreOptions {
    // ReadString reads a missing key as an empty text, reports nothing and gives 1 (a value "ERROR"
    // is then an ordinary value).
    bool missingKeyReadsEmpty = false;
    // ReadString and WriteString apply the path rules to every value, whatever their path flag.
    bool alwaysPathRules = false;
    // The program file the default INI path and the base folder of flag 1 come from; empty: the
    // running executable.
    std::string programPath;
};

// The settings file shipped with a program (its default settings in its data folder).
std::string ShippedIniPath(const std::string& programPath);

class CIniStore {
public:
    // Creates the store on the first call: path empty selects the program's own INI file (see
    // IniDefaultPath; beside the program in a writable build tree, else under
    // $XDG_CONFIG_HOME/<program>/, first filled with the shipped copy, ShippedIniPath).
    // A relative path is taken from the current folder now. Every call adds one to the reference
    // count; later calls ignore their arguments.
    static void Open(int32_t baseFolderFlag, std::string path, CIniStoreOptions options = {});
    // Non-zero force closes at once. Above 1 the count is lowered and returned; otherwise the file
    // is tidied, the store deleted and the result is 0. Nothing (0) when no store is open.
    static int32_t Close(int32_t force = 0);
    // The open store, or null.
    static CIniStore* GetInstance();

    // Flag non-zero: the program's data folder (its own folder in the build tree, the suite's
    // share folder when installed: see core/SuiteLayout.h); 0: the current folder. Always ends with a separator
    // when found; empty when the folder cannot be told.
    void SetBaseDir(int32_t flag);
    std::string GetBaseDir() const;

    // 1 when the key exists, else 0 with -1 in the out value and a report.
    int32_t ReadInt(std::string section, std::string key, int32_t* value);
    // 1 with the value (up to 10240 characters; with the path flag turned into an absolute path),
    // else 0 with the out text unchanged and a report. A value "ERROR" (any case) counts as missing.
    int32_t ReadString(std::string section, std::string key, std::string* value,
                       int32_t pathFlag = 0);
    // 1 with 1 for "True" (any case) and 0 for anything else; 0 with out unchanged when missing.
    int32_t ReadBool(std::string section, std::string key, int32_t* value);

    // 1 when written, else 0 and a report.
    int32_t WriteInt(std::string section, std::string key, int32_t value);
    int32_t WriteString(std::string section, std::string key, std::string value,
                        int32_t pathFlag = 0);
    int32_t WriteBool(std::string section, std::string key, int32_t value);

    // While set (the default), every report is also shown in a message box.
    int32_t GetShowErrors() const { return m_showErrors.load(); }
    int32_t SetShowErrors(int32_t show) {
        m_showErrors.store(show);
        return show;
    }

    // The calling thread's own choice, over the store's: 0 shows no reports from this thread, 1
    // shows them, -1 (the default) follows SetShowErrors. Returns the thread's previous choice, so
    // a worker can restore it.
    static int32_t SetThreadShowErrors(int32_t show);
    // Whether a report of the calling thread is shown now.
    int32_t ShowsErrorsHere() const;

    // Every later read and write uses this file; count and base folder stay.
    void SetPath(std::string path);
    std::string GetPath() const;

    virtual ~CIniStore() = default;

    CIniStore(const CIniStore&) = delete;
    CIniStore& operator=(const CIniStore&) = delete;

private:
    explicit CIniStore(CIniStoreOptions options) : m_options(std::move(options)) {}

    void Report(const char* what, const std::string& section, const std::string& key) const;
    // A value that cannot be read: while the file itself is missing, one box says so for the
    // whole file instead of one box per key.
    void ReportRead(const std::string& section, const std::string& key) const;
    void Tidy() const;
    std::string ProgramPath() const;

    const CIniStoreOptions m_options;
    mutable std::mutex m_mutex;  // guards the three texts below
    std::string m_path;
    std::string m_baseDir;
    mutable std::string m_missingReported;  // the missing file already named in a box
    int32_t m_baseFolderFlag = 0;
    int32_t m_refCount = 0;  // changed only under the open/close lock
    std::atomic<int32_t> m_showErrors{1};
};
