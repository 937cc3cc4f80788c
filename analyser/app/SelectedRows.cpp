#include "analyser/app/SelectedRows.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace sondrel {

std::vector<int> RowsOfRanges(const std::vector<SelectedRange>& ranges, int columns) {
    // The ranges' spans in order give each row once without a set of the rows.
    std::vector<std::pair<int, int>> spans;
    for (const SelectedRange& r : ranges) {
        if (r.left > 0 || r.right < columns - 1 || r.top < 0 || r.bottom < r.top) continue;
        spans.emplace_back(r.top, r.bottom);
    }
    std::sort(spans.begin(), spans.end());
    std::vector<int> rows;
    int64_t next = 0;  // the first row not yet taken
    for (const auto& [top, bottom] : spans) {
        for (int64_t row = std::max<int64_t>(top, next); row <= bottom; ++row) rows.push_back(static_cast<int>(row));
        next = std::max<int64_t>(next, int64_t{bottom} + 1);
    }
    return rows;
}

}  // namespace sondrel
