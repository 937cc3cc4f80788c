// Column widths of the list and tree views that follow what they show: each column as wide as
// its title and the widest text of the rows in view, up to a limit, so that a few long values do
// not push the others out of sight.
#pragma once

namespace sondrel {

inline constexpr int kMaxFittedColumnWidth = 480;

}  // namespace sondrel
