#include "appframe/ScrollingPane.h"

#include <QScrollBar>

namespace appframe {

ScrollingPane::ScrollingPane(QWidget* page, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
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
    return page->sizeHint().expandedTo(page->minimumSizeHint()) + QSize(frame, frame);
}

// Room for a scroll bar each way and a few lines of the page.
QSize ScrollingPane::minimumSizeHint() const {
    QWidget* page = widget();
    const int line = fontMetrics().height();
    const QSize few(16 * line, 6 * line);
    if (page == nullptr) return few;
    const int frame = 2 * frameWidth();
    const QSize bars(verticalScrollBar()->sizeHint().width(), horizontalScrollBar()->sizeHint().height());
    return (page->minimumSizeHint() + QSize(frame, frame)).boundedTo(few + bars);
}

}  // namespace appframe
