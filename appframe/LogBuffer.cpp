/*
 * Cuts appended text into lines and keeps them in a deque under one mutex, so that one thread can
 * read by index while others append. Whether the last text ended its line is remembered between
 * calls and decides if the next piece starts a line or continues one.
 */
#include "appframe/LogBuffer.h"

#include <algorithm>
#include <vector>

namespace appframe {

LogBuffer::AppendResult LogBuffer::Append(std::string_view text) {
    AppendResult result;
    if (text.empty() || paused_) return result;
    result.taken = true;
    const bool endsWithFeed = text.back() == '\n';

    // The splitting needs no shared data, so it runs before the lock is taken and readers wait
    // less.
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (c == '\n') {
            if (!piece.empty()) pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c == '\r' ? ' ' : c);
        }
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));

    std::lock_guard lock(mutex_);
    const size_t maximum = static_cast<size_t>(std::max<int32_t>(maximum_, 1));
    for (std::string& p : pieces) {
        // With a maximum of 100, the next piece after 150 held lines drops the oldest 100 and
        // leaves 50.
        if (lines_.size() >= maximum * 3 / 2) {
            lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(std::min(maximum, lines_.size())));
            result.trimmed = true;
        }
        if (lastLineEnded_ || lines_.empty())
            lines_.push_back(std::move(p));
        else
            lines_.back() += p;
        lastLineEnded_ = true;
    }
    // "ab\ncd" and then "ef\n" give the lines "ab" and "cdef".
    lastLineEnded_ = endsWithFeed;
    result.count = lines_.size();
    return result;
}

std::string LogBuffer::Line(int64_t index) const {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<uint64_t>(index) >= lines_.size()) return {};
    return lines_[static_cast<size_t>(index)];
}

size_t LogBuffer::Count() const {
    std::lock_guard lock(mutex_);
    return lines_.size();
}

void LogBuffer::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
    lastLineEnded_ = true;
}

void LogBuffer::SetMaximum(int32_t maximum) {
    std::lock_guard lock(mutex_);
    maximum_ = maximum;
}

int32_t LogBuffer::Maximum() const {
    std::lock_guard lock(mutex_);
    return maximum_;
}

}  // namespace appframe
