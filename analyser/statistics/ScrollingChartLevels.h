// The arithmetic of the live rate chart and its maximum-rate slider, without a window.
//
// ScrollingChartLevels turns rate samples into levels 1..100 of a value range and hands them to
// the chart's ticks: per series, the samples that arrived since the last tick are averaged, and
// a sample's duration holds its level over the ticks it spans when nothing newer arrives. Samples
// come from any thread and ticks from the window's; one lock guards both.
//
// FloatSliderScale maps a value of a range onto a trackbar of positions 1..100 (1 at the top,
// the maximum) and back.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

namespace statistics {

class ScrollingChartLevels {
public:
    static constexpr int32_t kSeries = 2;

    // The value range; before any is set, 0..1. A range whose maximum is not above its
    // minimum puts every value above the minimum at the top.
    void SetRange(double minimum, double maximum);
    double Minimum() const;
    double Maximum() const;
    // The tick period in milliseconds (0: the timer is off; samples then hold no ticks).
    void SetPeriod(int32_t milliseconds);
    int32_t Period() const;

    // The level of a value: 1 at or below the minimum, else 1 + its share of the range in
    // hundredths, at most 100.
    int32_t Level(double value) const;
    // One rate sample of a series (0 or 1; others are ignored) measured over duration seconds;
    // no sample for a duration of 0 or less.
    void AddSample(double value, double duration, int32_t series);
    // The level for the next tick of a series: the average of the levels that arrived since the
    // last tick; 0 (keep the last level) while a duration holds it; else the baseline 1.
    int32_t TakeLevel(int32_t series);

private:
    int32_t LevelLocked(double value) const;

    mutable std::mutex mutex_;
    double minimum_ = 0.0;
    double maximum_ = 1.0;
    int32_t period_ = 1000;
    std::deque<int32_t> pending_[kSeries];  // newest first
    int64_t hold_[kSeries] = {0, 0};
};

// The y coordinate of a level in a strip whose bottom edge is at `bottom` (top at 0).
int32_t LevelToY(int32_t level, int32_t bottom);

struct FloatSliderScale {
    static constexpr int32_t kPositions = 100;
    double minimum = 0.0;
    double maximum = 1.0;

    // The position of a value: 100 (the bottom) at or below the minimum, 1 (the top) at the
    // maximum and above.
    int32_t Position(double value) const;
    // The value a position stands for: (maximum - minimum) * (99 - position) / 99.
    double Value(int32_t position) const;
};

}  // namespace statistics
