// The rows a list's selection takes, from the selection's ranges rather than an index per
// selected row: a list of a million rows with every row selected is one range, and listing its
// rows costs the numbers alone.
//
// Key: a row is taken when a range that spans every column covers it, and once however many
// ranges cover it; a range over some columns only takes no row (as a list that selects whole
// rows never makes one). The rows come in ascending order.
#pragma once

#include <vector>

namespace sondrel {

struct SelectedRange {
    int top = 0;
    int bottom = 0;  // inclusive
    int left = 0;
    int right = 0;   // inclusive
};

std::vector<int> RowsOfRanges(const std::vector<SelectedRange>& ranges, int columns);

}  // namespace sondrel
