// How far a producer thread may run ahead of the window that lists what it produces: the
// producer takes room for a batch before handing it over and waits while the batch would put
// more than the bound on the way; the window gives the room back as it lists the rows. A batch
// always goes when nothing is on the way, and a stop request ends a wait at once (the batch then
// goes regardless, so that no counted row is lost).
//
//   RowsAheadBound bound(1024);
//   // worker:  bound.Take(rows.size(), stop); post(rows);
//   // window:  ... list n rows ...; bound.Give(n);
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>

namespace sondrel {

class RowsAheadBound {
public:
    explicit RowsAheadBound(size_t limit) : limit_(limit) {}
    RowsAheadBound(const RowsAheadBound&) = delete;
    RowsAheadBound& operator=(const RowsAheadBound&) = delete;

    // Waits until n more rows fit (or nothing is on the way, or stop is requested), then counts
    // them as on the way. Returns false when the wait ended by the stop request.
    bool Take(size_t n, std::stop_token stop);
    // n rows have been listed.
    void Give(size_t n);
    size_t OnTheWay() const;

private:
    const size_t limit_;
    mutable std::mutex mutex_;
    std::condition_variable_any listed_;
    size_t onTheWay_ = 0;
};

}  // namespace sondrel
