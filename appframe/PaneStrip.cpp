#include "appframe/PaneStrip.h"

#include <QLabel>
#include <QResizeEvent>

#include <algorithm>

namespace appframe {

namespace {
constexpr int kGap = 4;  // between panes
}

PaneStrip::PaneStrip(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void PaneStrip::AddPane(QLabel* label, bool stretch) {
    label->setParent(this);
    label->show();
    panes_ << label;
    stretch_ << stretch;
    updateGeometry();
    Arrange();
}

int PaneStrip::FixedWidth(const QLabel* label) { return std::max(label->minimumWidth(), label->minimumSizeHint().width()); }

QSize PaneStrip::sizeHint() const {
    int width = 0, height = 0;
    for (const QLabel* label : panes_) {
        width += FixedWidth(label) + kGap;
        height = std::max(height, label->sizeHint().height());
    }
    return {width, height};
}

QSize PaneStrip::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PaneStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Arrange();
}

void PaneStrip::Arrange() {
    int fixed = 0;
    for (qsizetype i = 0; i < panes_.size(); ++i) {
        if (!stretch_[i]) fixed += FixedWidth(panes_[i]);
        fixed += kGap;
    }
    const int spare = std::max(0, width() - fixed);
    int x = 0;
    for (qsizetype i = 0; i < panes_.size(); ++i) {
        const int w = stretch_[i] ? spare : FixedWidth(panes_[i]);
        panes_[i]->setGeometry(x, 0, w, height());
        x += w + kGap;
    }
}

}  // namespace appframe
