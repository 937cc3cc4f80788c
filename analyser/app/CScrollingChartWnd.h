// A strip chart of two rate series (incoming in green, outgoing in red) that scrolls 3 pixels
// to the left on every tick of its timer and draws, per series, the average level of the
// samples that arrived since the last tick. Samples may come from any thread; the levels are
// kept by ScrollingChartLevels under its lock, the painting stays on the window thread.
#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdint>

#include "analyser/statistics/ScrollingChartLevels.h"

namespace sondrel {

class CScrollingChartWnd : public QWidget {
    Q_OBJECT
public:
    explicit CScrollingChartWnd(QWidget* parent = nullptr);

    // The value range of the levels (0..1 until set).
    void SetRange(double minimum, double maximum);
    // A rate sample measured over duration seconds for series 0 or 1; any thread.
    void AddSample(double value, double duration, int32_t series);
    // A fresh background; the timer period back to 1000 ms (restarted when running). Pending
    // levels and holds stay.
    void Reset();
    void StartTimer();
    void StopTimer();
    bool IsStopped() const { return stopped_; }
    // Returns the previous period; a period of 0 stops the ticks.
    int32_t SetPeriod(int32_t milliseconds);
    int32_t Period() const { return period_; }
    // One tick: scroll, grid, one segment per series.
    void Tick();
    // The y of a series' last point, or height() + 1 before its first.
    int32_t CurrentY(int32_t series) const { return currentY_[series & 1]; }
    const QPixmap& Canvas() const { return canvas_; }

    static constexpr QRgb kIn = 0xFF00FF00;
    static constexpr QRgb kOut = 0xFFFF0000;
    static constexpr QRgb kBackground = 0xFF000000;
    static constexpr QRgb kGrid = 0xFF008242;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PaintBackground();

    statistics::ScrollingChartLevels levels_;
    QPixmap canvas_;
    QTimer timer_;
    int32_t period_ = 1000;
    bool stopped_ = true;
    int32_t phase_ = 13;
    int32_t currentY_[2] = {0, 0};
    int32_t previousY_[2] = {0, 0};
};

}  // namespace sondrel
