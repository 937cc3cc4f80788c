// The process-wide event log: numbered events appended to one plain text file.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

// Bits of the process-wide level mask that callers test before writing.
enum EventLogLevel : uint8_t {
    EventLogFatal = 0x01,        // written with type 0
    EventLogError = 0x02,        // type 1
    EventLogInformation = 0x08,  // type 3
    EventLogDebug = 0x10,        // type 4; also adds the source field to every event
};

// Event types; each maps to a type word and a category word in the file.
enum EventLogType : int32_t {
    EventLogTypeFatalError = 0,
    EventLogTypeError = 1,
    EventLogTypeWarning = 2,
    EventLogTypeInformation = 3,
    EventLogTypeDebug = 4,
    EventLogTypeAuditSuccess = 5,
    EventLogTypeAuditFailure = 6,
    EventLogTypeAuditWarning = 7,
};

// One event as the caller hands it to Write.
struct EventLogRecord {
    std::string sourceFile;  // path of the source file that raises the event (debug level only)
    int32_t line = 0;
    int32_t type = EventLogTypeInformation;
    std::string message;     // written as it stands
    std::string userName;    // empty: the user who runs the process
};

// The level mask (255 until Configure) and the console echo flag (0 until Configure).
extern std::atomic<uint8_t> g_eventLogLevel;
extern std::atomic<uint8_t> g_eventLogEcho;

// The type word and the category word of an event type.
struct EventLogWords {
    const char* typeWord;
    const char* categoryWord;
};
EventLogWords EventLogWordsOf(int32_t type);

class CEventLog {
public:
    static void CreateInstance();
    // The log, or null before CreateInstance and after DestroyInstance.
    static CEventLog* GetInstance();
    static void DestroyInstance();

    // Sets the file and product (empty product: "KelvoProducts"), the process-wide level mask and
    // echo flag, and restarts the numbering. The file is not touched here. A relative path is taken
    // from the current folder at each write.
    void Configure(std::string path, std::string product, uint8_t levelMask, uint8_t echo = 0);

    // Appends one event: 1 written, 0 when the file cannot be opened or written (the event's
    // number is used up all the same). An empty path raises "Log file name unspecified ".
    int32_t Write(EventLogRecord record);

    // The calling pattern in one call: when the log exists and the mask has levelBit, writes the
    // message with the type that belongs to the bit and an empty user name. 1 written, else 0.
    static int32_t Log(uint8_t levelBit, const char* sourceFile, int32_t line,
                       const std::string& message);
    // The same with a type of the caller's choice (a warning under the error bit, say).
    static int32_t LogAs(uint8_t levelBit, int32_t type, const char* sourceFile, int32_t line,
                         const std::string& message);

    // The clock of the date and time fields; local time by default. Tests fix it.
    using Clock = std::function<std::tm()>;
    void SetClock(Clock clock);

    std::string GetPath() const;
    std::string GetProduct() const;

    CEventLog(const CEventLog&) = delete;
    CEventLog& operator=(const CEventLog&) = delete;

private:
    CEventLog() = default;
    ~CEventLog() = default;

    enum class Outcome { Written, Failed, NoPath };
    // Runs with the process-wide log lock held.
    Outcome WriteLocked(const EventLogRecord& record);

    int32_t m_counter = 0;
    std::string m_path;
    std::string m_product;
    Clock m_clock;
};

// Writes an event of the given level with this source file and line, when the mask lets it through.
#define DCM_LOG_EVENT(levelBit, message) CEventLog::Log((levelBit), __FILE__, __LINE__, (message))
