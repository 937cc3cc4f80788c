/*
 * Draws a strip chart of two series into an off-screen pixmap that paintEvent copies to the
 * widget. AddSample feeds the levels; each Tick shifts the pixmap left, repaints the freed strip
 * with background and grid, and adds one segment per series. PaintBackground starts the pixmap
 * anew on reset and resize.
 */
#include "analyser/app/CScrollingChartWnd.h"

#include <QPainter>

namespace sondrel {

namespace {
constexpr int32_t kGridSpacing = 13;
constexpr int32_t kStep = 3;
}  // namespace

CScrollingChartWnd::CScrollingChartWnd(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("id1000"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(40, 30);
    connect(&timer_, &QTimer::timeout, this, &CScrollingChartWnd::Tick);
    PaintBackground();
    SetPeriod(1000);
}

void CScrollingChartWnd::SetRange(double minimum, double maximum) { levels_.SetRange(minimum, maximum); }

void CScrollingChartWnd::AddSample(double value, double duration, int32_t series) {
    levels_.AddSample(value, duration, series);
}

void CScrollingChartWnd::PaintBackground() {
    const QSize size = this->size().isValid() && !this->size().isEmpty() ? this->size() : QSize(1, 1);
    canvas_ = QPixmap(size);
    canvas_.fill(QColor::fromRgb(kBackground));
    QPainter p(&canvas_);
    p.setPen(QColor::fromRgb(kGrid));
    for (int32_t x = -1; x < size.width(); x += kGridSpacing) p.drawLine(x, 0, x, size.height());
    for (int32_t y = -1; y < size.height(); y += kGridSpacing) p.drawLine(0, y, size.width(), y);
    // height + 1 lies below the canvas and marks a series without a point yet; Tick tests for this
    // value, so both places must change together.
    for (int s = 0; s < 2; ++s) currentY_[s] = previousY_[s] = size.height() + 1;
    update();
}

void CScrollingChartWnd::Reset() {
    phase_ = kGridSpacing;
    PaintBackground();
    SetPeriod(1000);
}

void CScrollingChartWnd::StartTimer() {
    if (!stopped_) return;
    stopped_ = false;
    if (period_ > 0) timer_.start(period_);
}

void CScrollingChartWnd::StopTimer() {
    if (stopped_) return;
    timer_.stop();
    stopped_ = true;
}

int32_t CScrollingChartWnd::SetPeriod(int32_t milliseconds) {
    const int32_t previous = period_;
    period_ = milliseconds;
    levels_.SetPeriod(milliseconds);
    timer_.stop();
    if (period_ > 0 && !stopped_) timer_.start(period_);
    return previous;
}

void CScrollingChartWnd::Tick() {
    if (canvas_.isNull()) return;
    const int32_t right = canvas_.width();
    const int32_t bottom = canvas_.height();
    canvas_.scroll(-kStep, 0, canvas_.rect());
    QPainter p(&canvas_);
    p.fillRect(right - kStep, 0, kStep, bottom, QColor::fromRgb(kBackground));
    phase_ -= kStep;
    if (phase_ < 0) phase_ += kGridSpacing;
    p.setPen(QColor::fromRgb(kGrid));
    const int32_t x = right - ((right - phase_) % kGridSpacing + 1);
    p.drawLine(x, 0, x, bottom);
    for (int32_t y = -1; y < bottom; y += kGridSpacing) p.drawLine(right - 6, y, right, y);
    for (int32_t s = 0; s < 2; ++s) {
        const int32_t level = levels_.TakeLevel(s);
        // A level of 0 keeps the last height, which gives a flat segment.
        if (level != 0) currentY_[s] = statistics::LevelToY(level, bottom);
        if (previousY_[s] == bottom + 1) previousY_[s] = currentY_[s];
        p.setPen(QPen(QColor::fromRgb(s == 0 ? kIn : kOut), 1));
        // Three pixels wide: the next scroll moves its end to right - 14, where the next segment
        // begins.
        p.drawLine(right - 14, previousY_[s], right - 11, currentY_[s]);
        previousY_[s] = currentY_[s];
    }
    update();
}

void CScrollingChartWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, canvas_);
}

void CScrollingChartWnd::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PaintBackground();
}

}  // namespace sondrel
