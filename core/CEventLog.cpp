/*
 * Appends numbered events to one text file, opened, locked and closed again for each event. A
 * single instance is published through an atomic pointer, and one process-wide mutex guards its
 * settings, its numbering and the append. Log picks an event type from the level bit and passes on
 * to LogAs, which tests the level mask first; Write takes a ready record and does not look at the
 * mask. Both end in WriteLocked and turn its outcome into 1 or 0 after the mutex is released.
 * Events reach a file only after CreateInstance and a Configure with a path.
 */
#include "core/CEventLog.h"

#include "core/DcmMessageBox.h"
#include "core/TextFormat.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

std::atomic<uint8_t> g_eventLogLevel{255};
std::atomic<uint8_t> g_eventLogEcho{0};

namespace {

// Guards the instance pointer and every event: numbering and append happen under it.
std::mutex g_logMutex;
// Changed only under g_logMutex, but atomic so that GetInstance can read it without the lock.
std::atomic<CEventLog*> g_instance{nullptr};

constexpr const char* kDefaultProduct = "KelvoProducts";
constexpr size_t kMaxUserName = 256;

std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm result{};
    localtime_r(&now, &result);
    return result;
}

std::string ComputerName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the zeroed buffer is offered, so the name stays terminated even when it
    // is cut.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "N.A.";
    return name;
}

std::string ProcessUserName() {
    // sysconf answers -1 when the system sets no limit; 16384 bytes are used then.
    const auto bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and shows that only by a null result,
    // so both are tested.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name || found->pw_name[0] == '\0')
        return "N.A.";
    std::string name = found->pw_name;
    if (name.size() > kMaxUserName) name.resize(kMaxUserName);
    return name;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered: if 120 of 300 go out, the next round offers 180
        // from offset 120. An interrupted call is repeated; another error gives up, and what was
        // written stays in the file.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void ShowNoPathBox() {
    DcmMessageBox("", "Log file name unspecified ", DcmMbOk | DcmMbIconError);
}

}  // namespace

EventLogWords EventLogWordsOf(int32_t type) {
    switch (type) {
    case EventLogTypeFatalError: return {"Type_Error", "Categ_Fatal_Error"};
    case EventLogTypeError: return {"Type_Error", "Categ_Error"};
    case EventLogTypeWarning: return {"Type_Warning", "Categ_Warning"};
    case EventLogTypeDebug: return {"Type_Infomation", "Categ_Debug"};
    case EventLogTypeAuditSuccess: return {"Type_Audit_Success", "Categ_Audit_Success"};
    case EventLogTypeAuditFailure: return {"Type_Audit_Failure", "Categ_Audit_Failure"};
    case EventLogTypeAuditWarning: return {"Type_Audit_Success", "Categ_Audit_Warning"};
    default: return {"Type_Infomation", "Categ_Infomation"};
    }
}

void CEventLog::CreateInstance() {
    std::lock_guard lock(g_logMutex);
    // Test and creation share the lock, so two threads calling at once still make one instance.
    if (!g_instance.load()) g_instance.store(new CEventLog());
}

CEventLog* CEventLog::GetInstance() { return g_instance.load(); }

void CEventLog::DestroyInstance() {
    CEventLog* old = nullptr;
    {
        std::lock_guard lock(g_logMutex);
        // Clearing the pointer under the lock waits for an event in progress, and later LogAs
        // calls find null. Pointers taken earlier from GetInstance must not be used after this.
        old = g_instance.exchange(nullptr);
    }
    delete old;
}

void CEventLog::Configure(std::string path, std::string product, uint8_t levelMask, uint8_t echo) {
    std::lock_guard lock(g_logMutex);
    m_path = std::move(path);
    m_product = product.empty() ? std::string(kDefaultProduct) : std::move(product);
    g_eventLogLevel.store(levelMask);
    g_eventLogEcho.store(echo);
    // WriteLocked adds one before use, so the next event is number 1.
    m_counter = 0;
}

void CEventLog::SetClock(Clock clock) {
    std::lock_guard lock(g_logMutex);
    m_clock = std::move(clock);
}

std::string CEventLog::GetPath() const {
    std::lock_guard lock(g_logMutex);
    return m_path;
}

std::string CEventLog::GetProduct() const {
    std::lock_guard lock(g_logMutex);
    return m_product;
}

int32_t CEventLog::Write(EventLogRecord record) {
    Outcome outcome;
    {
        std::lock_guard lock(g_logMutex);
        outcome = WriteLocked(record);
    }
    // The box is raised outside the lock: a window handler may take its time, and the default
    // handler writes into this log.
    if (outcome == Outcome::NoPath) ShowNoPathBox();
    return outcome == Outcome::Written ? 1 : 0;
}

int32_t CEventLog::Log(uint8_t levelBit, const char* sourceFile, int32_t line,
                       const std::string& message) {
    int32_t type;
    // The bit is compared as a whole: a combined value such as 0x03 matches no case and is logged
    // as information.
    switch (levelBit) {
    case EventLogFatal: type = EventLogTypeFatalError; break;
    case EventLogError: type = EventLogTypeError; break;
    case EventLogDebug: type = EventLogTypeDebug; break;
    default: type = EventLogTypeInformation; break;
    }
    return LogAs(levelBit, type, sourceFile, line, message);
}

int32_t CEventLog::LogAs(uint8_t levelBit, int32_t type, const char* sourceFile, int32_t line,
                         const std::string& message) {
    // Tested before the lock is taken, so a masked event costs little, uses up no number and is
    // not echoed.
    if ((g_eventLogLevel.load() & levelBit) == 0) return 0;
    EventLogRecord record{sourceFile ? sourceFile : "", line, type, message, {}};
    Outcome outcome;
    {
        std::lock_guard lock(g_logMutex);
        // Read under the lock that DestroyInstance takes to clear it, so the log cannot be deleted
        // while this event is being written.
        CEventLog* log = g_instance.load();
        if (!log) return 0;
        outcome = log->WriteLocked(record);
    }
    if (outcome == Outcome::NoPath) ShowNoPathBox();
    return outcome == Outcome::Written ? 1 : 0;
}

CEventLog::Outcome CEventLog::WriteLocked(const EventLogRecord& record) {
    // The echo comes before the path test, so the message appears on the console even when no file
    // can take it.
    if (g_eventLogEcho.load() != 0) {
        std::fwrite(record.message.data(), 1, record.message.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    // The number is used up even when the event does not reach the file.
    m_counter = m_counter == INT32_MAX ? 1 : m_counter + 1;
    const int32_t number = m_counter;

    if (m_path.empty()) return Outcome::NoPath;
    // O_APPEND puts each write at the current end of the file, even when another process has made
    // it longer; O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return Outcome::Failed;
    // Other processes appending to the same file wait for this event to be complete.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }

    const EventLogWords words = EventLogWordsOf(record.type);
    // Number 42 is written as 000000042, and thread 4660 as 00001234 in hexadecimal.
    std::string head = FormatText("Event#: %09i\tThread#: %08X\t", number,
                              static_cast<unsigned>(::gettid()));
    if (g_eventLogLevel.load() & EventLogDebug) {
        head += "Source: ";
        head += record.sourceFile;
        head += FormatText("(%i)\t", record.line);
    }
    head += "MessageType: ";
    head += words.categoryWord;
    head += "\n\r";

    const std::tm now = m_clock ? m_clock() : LocalNow();
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 give 2024-01.
    const std::string date =
        FormatText("Date: %04d-%02d-%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    const std::string time =
        FormatText("Time: %02d:%02d:%02d", now.tm_hour, now.tm_min, now.tm_sec);
    const std::string computer = "Computer Name: " + ComputerName();
    const std::string user =
        "User Name: " + (record.userName.empty() ? ProcessUserName() : record.userName);

    std::string event;
    event.reserve(head.size() + record.message.size() + 256);
    event += '\n';
    // std::cref makes this a list of references; a plain list of strings would copy every field.
    for (const std::string& field : {std::cref(head), std::cref(date), std::cref(time),
                                     std::cref(computer), std::cref(user), std::cref(m_product)}) {
        event += field;
        event += '\t';
    }
    event += words.typeWord;
    event += '\t';
    event += record.message;
    event += "\n\r";

    const bool written = WriteAll(fd, event);
    // Closing also gives up the file lock. It is a statement of its own so that the descriptor is
    // closed after a failed write too.
    const bool closed = ::close(fd) == 0;
    return written && closed ? Outcome::Written : Outcome::Failed;
}
