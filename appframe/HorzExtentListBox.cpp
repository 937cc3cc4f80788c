/*
 * Adds strings while tracking the widest one, from which the scroll range is set.
 */
#include "appframe/HorzExtentListBox.h"

#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>

namespace appframe {

int HorzExtentListBox::AddString(const QString& text) {
    addItem(text);
    const int border = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int width = QFontMetrics(font()).horizontalAdvance(text) + 3 * border;
    if (width > extent_) {
        // With a border of 1, a 200-pixel text gives 203; a 150-pixel viewport then scrolls from 0
        // to 53.
        extent_ = width;
        horizontalScrollBar()->setRange(0, std::max(0, extent_ - viewport()->width()));
    }
    return count() - 1;
}

void HorzExtentListBox::ResetContent() {
    clear();
    extent_ = 0;
}

}  // namespace appframe
