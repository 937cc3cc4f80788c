// A scroll area around one page. It asks for the page's whole size (a plain scroll area asks for
// no more than 36 x 24 lines) but can be made as small as a few lines: a window opens showing
// the whole page where the screen has room for it, and scrolls the page where not, instead of
// cutting it or growing past the screen. The page keeps its look (no frame, no background of
// its own).
//
//   tabs->addTab(new appframe::ScrollingPane(page), page->Title());
//
// A column (of buttons, say) that must show whole across but may be shorter than its page scrolls
// only up and down: its minimum width is the page's with room for the vertical scroll bar; a
// strip of controls under a window's main view likewise scrolls only from side to side.
//
//   layout->addWidget(new appframe::ScrollingPane(column, this, appframe::ScrollingPane::Scroll::Vertically));
#pragma once

#include <QScrollArea>
#include <QSize>

namespace appframe {

class ScrollingPane : public QScrollArea {
    Q_OBJECT
public:
    enum class Scroll { Both, Vertically, Horizontally };

    explicit ScrollingPane(QWidget* page, QWidget* parent = nullptr, Scroll scroll = Scroll::Both);

    QWidget* Page() const { return widget(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    Scroll scroll_;
};

}  // namespace appframe
