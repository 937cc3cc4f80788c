/*
 * Sends each box to the handler held in one process-wide atomic pointer or, while that is null,
 * prints the text, logs it and derives an answer from the button bits, so that a caller gets a
 * result without any window.
 */
#include "core/DcmMessageBox.h"

#include "core/CEventLog.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<DcmMessageBoxHandler> g_handler{nullptr};

// Set while the default handler runs on this thread, so that a box raised by the log itself
// (an unusable log file) does not go round again.
thread_local bool t_inDefaultBox = false;

int32_t UnansweredResult(uint32_t type) {
    // The mask drops the icon bits first: 0x34, a warning with Yes and No, leaves 0x04 and answers
    // DcmIdNo.
    switch (type & DcmMbButtonMask) {
    case DcmMbOk: return DcmIdOk;
    case DcmMbYesNo: return DcmIdNo;
    case DcmMbAbortRetryIgnore: return DcmIdIgnore;
    default: return DcmIdCancel;  // OK/Cancel, Yes/No/Cancel, Retry/Cancel
    }
}

int32_t DefaultBox(const std::string& caption, const std::string& text, uint32_t type) {
    std::string line = caption.empty() ? text : caption + ": " + text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);

    if (!t_inDefaultBox) {
        t_inDefaultBox = true;
        const uint32_t icon = type & DcmMbIconMask;
        if (icon == DcmMbIconError)
            CEventLog::LogAs(EventLogError, EventLogTypeError, __FILE__, __LINE__, text);
        else if (icon == DcmMbIconWarning)
            CEventLog::LogAs(EventLogError, EventLogTypeWarning, __FILE__, __LINE__, text);
        else
            CEventLog::Log(EventLogInformation, __FILE__, __LINE__, text);
        t_inDefaultBox = false;
    }
    return UnansweredResult(type);
}

}  // namespace

DcmMessageBoxHandler DcmSetMessageBoxHandler(DcmMessageBoxHandler handler) {
    return g_handler.exchange(handler);
}

int32_t DcmMessageBox(const std::string& caption, const std::string& text, uint32_t type) {
    // One load serves both the test and the call, so a handler set to null on another thread in
    // between cannot lead to a call through null.
    if (DcmMessageBoxHandler handler = g_handler.load()) return handler(caption, text, type);
    return DefaultBox(caption, text, type);
}
