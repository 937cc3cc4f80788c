// Message boxes raised by non-window code (the event log, the settings store, the dictionary).
// The window programs register a handler that shows a real box on their window thread; without
// one, the text goes to standard error and, when an event log exists, into the log.
#pragma once

#include <cstdint>
#include <string>

// Button and icon bits of the box type, with the values the window programs map to their boxes.
enum DcmMessageBoxType : uint32_t {
    DcmMbOk = 0x00,
    DcmMbOkCancel = 0x01,
    DcmMbAbortRetryIgnore = 0x02,
    DcmMbYesNoCancel = 0x03,
    DcmMbYesNo = 0x04,
    DcmMbRetryCancel = 0x05,
    DcmMbButtonMask = 0x0F,

    DcmMbIconError = 0x10,
    DcmMbIconQuestion = 0x20,
    DcmMbIconWarning = 0x30,
    DcmMbIconInformation = 0x40,
    DcmMbIconMask = 0xF0,
};

// The button that closed the box.
enum DcmMessageBoxResult : int32_t {
    DcmIdOk = 1,
    DcmIdCancel = 2,
    DcmIdAbort = 3,
    DcmIdRetry = 4,
    DcmIdIgnore = 5,
    DcmIdYes = 6,
    DcmIdNo = 7,
};

// Shows one box and returns the button chosen. An empty caption means the program's own title.
// The handler may be called from any thread; it is responsible for reaching its window thread.
using DcmMessageBoxHandler = int32_t (*)(const std::string& caption, const std::string& text,
                                         uint32_t type);

// Registers the handler (null restores the default); returns the one registered before.
DcmMessageBoxHandler DcmSetMessageBoxHandler(DcmMessageBoxHandler handler);

// Shows the box through the registered handler. Without one: writes "caption: text" (or the text
// alone) to standard error, records it in the event log when one exists and its level mask lets
// the matching kind through (error icon: error, warning icon: warning, both under the error bit;
// anything else: information under the information bit), and returns the answer nobody gave:
// OK for OK boxes, No for Yes/No questions, Cancel (Ignore for Abort/Retry/Ignore) otherwise.
int32_t DcmMessageBox(const std::string& caption, const std::string& text, uint32_t type);
