// Event-log lines of CMainThread, written by its listening replay and by its gateway alike.
#pragma once

#include <string>

#include "core/CEventLog.h"

namespace capture::mainthreadlog {

inline constexpr const char* kSource = "SCPMainThread";

inline bool DebugOn() { return (g_eventLogLevel.load() & EventLogDebug) != 0; }
inline void Debug(const std::string& text) {
    CEventLog::LogAs(EventLogDebug, EventLogTypeDebug, kSource, __LINE__, text);
}
inline void Error(const std::string& text) {
    CEventLog::LogAs(EventLogError, EventLogTypeError, kSource, __LINE__, text);
}
inline void Information(const std::string& text) {
    CEventLog::LogAs(EventLogInformation, EventLogTypeInformation, kSource, __LINE__, text);
}

}  // namespace capture::mainthreadlog
