// Progress of a walk over a capture file, sent to a job's events in steps of about one
// hundredth of the file: done 0 at the start, then the offset reached.
#pragma once

#include <algorithm>
#include <cstdint>

#include "analyser/capture/EngineEvents.h"

namespace capture {

class WalkProgress {
public:
    WalkProgress(const JobControl& job, uint64_t size) : job_(job), size_(size) {
        if (job_.events != nullptr) job_.Progress(0, size_);
        step_ = size_ / 100 + 1;
        next_ = step_;
    }
    void At(uint64_t offset) {
        if (job_.events == nullptr || offset < next_) return;
        job_.Progress(std::min(offset, size_), size_);
        next_ = offset + step_;
    }

private:
    const JobControl& job_;
    uint64_t size_;
    uint64_t step_ = 1;
    uint64_t next_ = 1;
};

}  // namespace capture
