// A growing log of text lines that any thread may append to. The window that shows it reads
// lines by index on its own thread; only this buffer is shared, under its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

namespace appframe {

class LogBuffer {
public:
    struct AppendResult {
        bool taken = false;    // false for an empty text or while paused
        bool trimmed = false;  // the oldest lines were dropped: the view must update at once
        size_t count = 0;      // lines held afterwards
    };

    // Carriage returns become blanks; the text is split at line feeds and empty pieces dropped.
    // A piece continues the last line when the previous text did not end with a line feed.
    // Once the count reaches one and a half times the maximum, the oldest maximum lines go.
    AppendResult Append(std::string_view text);
    // A copy of line index (0 the oldest kept); empty outside the held range.
    std::string Line(int64_t index) const;
    size_t Count() const;
    void Clear();

    void SetMaximum(int32_t maximum);
    int32_t Maximum() const;
    void SetPaused(bool paused) { paused_ = paused; }
    bool Paused() const { return paused_; }

private:
    mutable std::mutex mutex_;
    std::deque<std::string> lines_;
    int32_t maximum_ = 2048;
    bool lastLineEnded_ = true;
    std::atomic_bool paused_{false};
};

}  // namespace appframe
