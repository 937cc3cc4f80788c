/*
 * Lays out a row of labels by hand and hides the less important ones when the row is too narrow.
 * Adding a pane and each resize end in Arrange, which asks WidthFrom what an importance level
 * would need, then shows, hides and places the labels. Widths are measured afresh on each pass;
 * only the pane list is kept.
 */
#include "appframe/PaneStrip.h"

#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>
#include <limits>
#include <set>

namespace appframe {

namespace {
constexpr int kGap = 4;  // between panes
}

PaneLabel::PaneLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

QString PaneLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, contentsRect().width()));
}

void PaneLabel::paintEvent(QPaintEvent* event) {
    const QString shown = ShownText();
    // A picture, or a text that fits, is drawn as any label draws it.
    if (!pixmap().isNull() || shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shown, foregroundRole());
}

PaneStrip::PaneStrip(QWidget* parent) : QWidget(parent) {
    // With the width ignored here and a minimum hint of 0, the panes never stop the window from
    // being made narrower.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void PaneStrip::AddPane(QLabel* label, int importance) { Add({label, false, importance, 0}); }

void PaneStrip::AddStretchPane(QLabel* label, int room) { Add({label, true, 0, std::max(0, room)}); }

void PaneStrip::Add(const Pane& pane) {
    // The strip becomes the label's parent and so its owner. setParent hides a widget, hence the
    // show.
    pane.label->setParent(this);
    pane.label->show();
    panes_ << pane;
    updateGeometry();
    Arrange();
}

int PaneStrip::FixedWidth(const QLabel* label) { return std::max(label->minimumWidth(), label->minimumSizeHint().width()); }

QSize PaneStrip::sizeHint() const {
    int width = 0, height = 0;
    for (const Pane& pane : panes_) {
        width += FixedWidth(pane.label) + kGap;
        height = std::max(height, pane.label->sizeHint().height());
    }
    return {width, height};
}

QSize PaneStrip::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PaneStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Arrange();
}

int PaneStrip::WidthFrom(int importance) const {
    int width = 0;
    for (const Pane& pane : panes_) {
        if (pane.stretch) width += pane.room + kGap;
        else if (pane.importance >= importance) width += FixedWidth(pane.label) + kGap;
    }
    return width;
}

// Example: a stretch pane with room 50 and fixed panes of 100 (importance 0) and 60 (importance 1)
// need 222 with gaps, or 118 without the 100. At width 200 level 1 is kept, and the stretch pane
// gets 200 - 68 = 132.
void PaneStrip::Arrange() {
    // The lowest importance whose panes (with all more important ones) still fit; past the most
    // important, only the stretch panes are left.
    std::set<int> levels;
    for (const Pane& pane : panes_) {
        if (!pane.stretch) levels.insert(pane.importance);
    }
    int kept = std::numeric_limits<int>::max();
    for (int level : levels) {
        if (WidthFrom(level) <= width()) {
            kept = level;
            break;
        }
    }
    int fixed = 0, stretches = 0;
    for (const Pane& pane : panes_) {
        const bool shown = pane.stretch || pane.importance >= kept;
        pane.label->setVisible(shown);
        if (!shown) continue;
        if (pane.stretch) ++stretches;
        else fixed += FixedWidth(pane.label);
        fixed += kGap;
    }
    const int spare = std::max(0, width() - fixed);
    int x = 0;
    for (const Pane& pane : panes_) {
        // isVisibleTo also holds while the strip itself is not shown yet; isVisible would be false
        // then and leave the panes unplaced.
        if (!pane.label->isVisibleTo(this)) continue;
        const int w = pane.stretch ? spare / std::max(1, stretches) : FixedWidth(pane.label);
        pane.label->setGeometry(x, 0, w, height());
        x += w + kGap;
    }
}

}  // namespace appframe
