/*
 * Keeps one count of rows under one mutex, with Take blocking on the condition that Give signals.
 */
#include "analyser/app/RowsAheadBound.h"

#include <algorithm>

namespace sondrel {

bool RowsAheadBound::Take(size_t n, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const bool fits = listed_.wait(lock, stop, [&] { return onTheWay_ == 0 || onTheWay_ + n <= limit_; });
    onTheWay_ += n;
    return fits;
}

void RowsAheadBound::Give(size_t n) {
    {
        std::lock_guard lock(mutex_);
        // Clamped so that giving back more than is counted ends at 0 instead of wrapping the
        // unsigned count.
        onTheWay_ -= std::min(n, onTheWay_);
    }
    listed_.notify_all();
}

size_t RowsAheadBound::OnTheWay() const {
    std::lock_guard lock(mutex_);
    return onTheWay_;
}

}  // namespace sondrel
