/*
 * Translates between the slider's whole-number positions and a floating-point value through
 * scale_, in both directions.
 */
#include "analyser/app/CFloatSliderCtrl.h"

namespace sondrel {

CFloatSliderCtrl::CFloatSliderCtrl(QWidget* parent) : QSlider(Qt::Vertical, parent) {
    // Position 1 at the top.
    setInvertedAppearance(true);
    setInvertedControls(true);
    QSlider::setRange(1, statistics::FloatSliderScale::kPositions);
}

// Changes the scale but not the position, so GetValue may return something else afterwards; call
// SetValue to place a value on the new scale.
void CFloatSliderCtrl::SetRange(double minimum, double maximum) {
    scale_.minimum = minimum;
    scale_.maximum = maximum;
    QSlider::setRange(1, statistics::FloatSliderScale::kPositions);
}

void CFloatSliderCtrl::SetValue(double value) { setValue(scale_.Position(value)); }

double CFloatSliderCtrl::GetValue() const { return scale_.Value(value()); }

}  // namespace sondrel
