/*
 * Scales rate samples to chart levels and slider positions. AddSample queues a level and a hold
 * count for its series, and TakeLevel empties the queue on a tick, then counts the hold down. The
 * range, period, queues and holds are guarded by mutex_, while LevelToY and FloatSliderScale share
 * no state.
 */
#include "analyser/statistics/ScrollingChartLevels.h"

#include <cmath>

namespace statistics {

namespace {

// The integer part of x + 0.5, as the level and position rules round; bounded so that the cast
// stays defined for huge or non-finite ratios.
int64_t Round(double x) {
    // Both bounds are tested negated so that NaN, which fails every comparison, is caught here and
    // never reaches the cast.
    if (!(x > -1e15)) return -1000000000000000;
    if (!(x < 1e15)) return 1000000000000000;
    return static_cast<int64_t>(x + 0.5);
}

}  // namespace

void ScrollingChartLevels::SetRange(double minimum, double maximum) {
    std::lock_guard lock(mutex_);
    minimum_ = minimum;
    maximum_ = maximum;
}

double ScrollingChartLevels::Minimum() const {
    std::lock_guard lock(mutex_);
    return minimum_;
}

double ScrollingChartLevels::Maximum() const {
    std::lock_guard lock(mutex_);
    return maximum_;
}

void ScrollingChartLevels::SetPeriod(int32_t milliseconds) {
    std::lock_guard lock(mutex_);
    period_ = milliseconds;
}

int32_t ScrollingChartLevels::Period() const {
    std::lock_guard lock(mutex_);
    return period_;
}

int32_t ScrollingChartLevels::Level(double value) const {
    std::lock_guard lock(mutex_);
    return LevelLocked(value);
}

// Needs mutex_ held by the caller: AddSample calls it under its own lock, and a std::mutex must
// not be locked twice by one thread. In a range of 0 to 200, a value of 50 gives 25 + 1 = 26. NaN
// gives 1.
int32_t ScrollingChartLevels::LevelLocked(double value) const {
    if (!(value > minimum_)) return 1;
    if (!(maximum_ > minimum_)) return 100;
    const int64_t level = Round((value - minimum_) * 100.0 / (maximum_ - minimum_)) + 1;
    return level > 99 ? 100 : static_cast<int32_t>(level);
}

void ScrollingChartLevels::AddSample(double value, double duration, int32_t series) {
    if (series < 0 || series >= kSeries || !(duration > 0.0)) return;
    std::lock_guard lock(mutex_);
    int64_t ticks = 0;
    if (period_ > 0) {
        const double t = duration * 1000.0 / period_;
        ticks = t < 1e12 ? static_cast<int64_t>(t) : static_cast<int64_t>(1e12);
    }
    // Samples waiting for the same tick add up their holds; the first one after a tick replaces
    // what was left of the old hold. With a period of 1000, 2.5 seconds count as 2 ticks.
    if (!pending_[series].empty()) ticks += hold_[series];
    hold_[series] = ticks;
    pending_[series].push_front(LevelLocked(value));
}

int32_t ScrollingChartLevels::TakeLevel(int32_t series) {
    if (series < 0 || series >= kSeries) return 1;
    std::lock_guard lock(mutex_);
    std::deque<int32_t>& levels = pending_[series];
    if (!levels.empty()) {
        int64_t sum = 0;
        for (int32_t l : levels) sum += l;
        // Integer division drops the fraction: levels 10 and 15 average to 12.
        const auto average = static_cast<int32_t>(sum / static_cast<int64_t>(levels.size()));
        levels.clear();
        return average;
    }
    if (hold_[series] > 0) {
        --hold_[series];
        return 0;
    }
    return 1;
}

int32_t LevelToY(int32_t level, int32_t bottom) {
    // The product is taken in 64 bits so that a large bottom cannot overflow it. Level 26 with
    // bottom 200 gives 200 - 52 = 148.
    return bottom - static_cast<int32_t>(static_cast<int64_t>(level) * bottom / 100);
}

int32_t FloatSliderScale::Position(double value) const {
    if (!(value > minimum)) return kPositions;
    if (!(maximum > minimum)) return 1;
    const double width = maximum - minimum;
    // The share is first measured from the minimum, so the top is reached by the same rounding as
    // in LevelLocked: at 99 hundredths of the range this returns 1, where the formula below would
    // give 2.
    const int64_t up = Round((value - minimum) * 100.0 / width) + 1;
    if (up >= 100) return 1;
    const int64_t position = Round((maximum - value) * 100.0 / width) + 1;
    // Just above the minimum, the rounding can reach 101, hence the bound.
    return position > kPositions ? kPositions : static_cast<int32_t>(position);
}

double FloatSliderScale::Value(int32_t position) const { return (maximum - minimum) * (99 - position) / 99.0; }

}  // namespace statistics
