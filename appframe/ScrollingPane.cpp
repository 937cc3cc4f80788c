#include "appframe/ScrollingPane.h"

#include <QScrollBar>

#include <algorithm>

namespace appframe {

ScrollingPane::ScrollingPane(QWidget* page, QWidget* parent, Scroll scroll) : QScrollArea(parent), scroll_(scroll) {
    setFrameShape(QFrame::NoFrame);
    if (scroll_ == Scroll::Vertically) {
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else if (scroll_ == Scroll::Horizontally) {
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    setWidgetResizable(true);
    setWidget(page);
    // Drawn as the page would be without the scroll area around it.
    page->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
}

QSize ScrollingPane::sizeHint() const {
    QWidget* page = widget();
    if (page == nullptr) return QScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    QSize whole = page->sizeHint().expandedTo(page->minimumSizeHint()) + QSize(frame, frame);
    // The width (height) the pane keeps when it is made shorter (narrower) than the page and its
    // bar shows.
    if (scroll_ == Scroll::Vertically) whole.rwidth() += verticalScrollBar()->sizeHint().width();
    if (scroll_ == Scroll::Horizontally) whole.rheight() += horizontalScrollBar()->sizeHint().height();
    return whole;
}

// Room for a scroll bar each way and a few lines of the page; scrolled only vertically, the
// page's whole width and room for the vertical bar beside it (horizontally: the whole height and
// the horizontal bar below it).
QSize ScrollingPane::minimumSizeHint() const {
    QWidget* page = widget();
    const int line = fontMetrics().height();
    const QSize few(16 * line, 6 * line);
    if (page == nullptr) return few;
    const int frame = 2 * frameWidth();
    const QSize bars(verticalScrollBar()->sizeHint().width(), horizontalScrollBar()->sizeHint().height());
    const QSize whole = page->minimumSizeHint() + QSize(frame, frame);
    if (scroll_ == Scroll::Vertically) {
        const int width = whole.width() + bars.width();
        return {width, std::min(whole.height(), few.height() + bars.height())};
    }
    if (scroll_ == Scroll::Horizontally) {
        const int height = whole.height() + bars.height();
        return {std::min(whole.width(), few.width() + bars.width()), height};
    }
    return whole.boundedTo(few + bars);
}

}  // namespace appframe
