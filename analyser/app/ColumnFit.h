// Column widths of the list and tree views that follow what they show: each column as wide as
// its title and the widest text of the rows in view, up to a limit, so that a few long values do
// not push the others out of sight.
#pragma once

class QTreeView;

namespace sondrel {

inline constexpr int kMaxFittedColumnWidth = 480;

// With growOnly a column only widens (a width the user or the settings chose stays when it is
// wider than the text).
void FitColumnsToContents(QTreeView* view, bool growOnly, int maxWidth = kMaxFittedColumnWidth);

}  // namespace sondrel
