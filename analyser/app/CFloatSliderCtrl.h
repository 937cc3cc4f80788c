// A vertical trackbar that shows and sets a floating-point value (the chart's maximum rate) on
// positions 1..100, 1 at the top.
#pragma once

#include <QSlider>

#include "analyser/statistics/ScrollingChartLevels.h"

namespace sondrel {

class CFloatSliderCtrl : public QSlider {
    Q_OBJECT
public:
    explicit CFloatSliderCtrl(QWidget* parent = nullptr);
    void SetRange(double minimum, double maximum);
    void SetValue(double value);
    double GetValue() const;

private:
    statistics::FloatSliderScale scale_;
};

}  // namespace sondrel
