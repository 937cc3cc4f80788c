// A dialog whose content scrolls where the screen is too small for it (a laptop screen at scale
// factor 2, say) while its buttons stay in view below it. The dialog lays its content out on a page
// of its own and hands the page over with the buttons; where the screen has room the dialog keeps
// the size and look it has without the scrolling (the layouts of the page and of the buttons lose
// their margins, which the dialog's own layout gives).
//
//   auto* page = new QWidget(this);
//   auto* grid = new QGridLayout(page);
//   ... fill the grid ...
//   LayOutScrolled(this, page, buttons);
#pragma once

class QDialog;
class QSize;
class QWidget;

namespace sondrel {

// `buttons` may be null (a window without a row of buttons: all of it scrolls).
void LayOutScrolled(QDialog* dialog, QWidget* page, QWidget* buttons);

// Sizes a dialog laid out by LayOutScrolled to `wanted`, or larger where the whole page needs more
// (the size the dialog had when it could not scroll). Where the screen is too small for that, the
// window is fitted to it when shown and its page scrolls.
void ResizeScrolled(QDialog* dialog, const QSize& wanted);

}  // namespace sondrel
