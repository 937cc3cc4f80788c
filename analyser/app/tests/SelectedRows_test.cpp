// The rows a list's selection takes, from its ranges: each row once, in order, and only rows
// whose every column is selected.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "analyser/app/SelectedRows.h"

namespace {

using sondrel::RowsOfRanges;
using sondrel::SelectedRange;

TEST(SelectedRows, RangesGiveEachWholeRowOnceInOrder) {
    struct Case {
        std::string name;
        // Each range reads first row, last row, first column, last column, both ends included: {2,
        // 4, 0, 4} takes rows 2, 3 and 4.
        std::vector<SelectedRange> ranges;
        std::vector<int> rows;
    };
    // Columns count from 0, so a whole row spans 0 to 4; {0, 3, 0, 3} stops one short and adds
    // nothing.
    const int kColumns = 5;
    // The INT_MAX case has a last row with no int after it, so a counter stepped past it would
    // overflow.
    const std::vector<Case> cases = {
        {"nothing selected", {}, {}},
        {"one range", {{2, 4, 0, 4}}, {2, 3, 4}},
        {"ranges out of order", {{7, 8, 0, 4}, {0, 1, 0, 4}}, {0, 1, 7, 8}},
        {"overlapping ranges give a row once", {{1, 5, 0, 4}, {3, 6, 0, 4}, {4, 4, 0, 4}}, {1, 2, 3, 4, 5, 6}},
        {"a range inside another", {{0, 9, 0, 4}, {2, 3, 0, 4}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"adjacent ranges", {{0, 1, 0, 4}, {2, 2, 0, 4}}, {0, 1, 2}},
        {"the same range twice", {{5, 5, 0, 4}, {5, 5, 0, 4}}, {5}},
        {"a range missing the first column takes no row", {{0, 3, 1, 4}}, {}},
        {"a range missing the last column takes no row", {{0, 3, 0, 3}, {6, 6, 0, 4}}, {6}},
        {"a range upside down takes no row", {{4, 2, 0, 4}}, {}},
        {"a range above the first row takes no row", {{-3, 1, 0, 4}}, {}},
        {"the last row an index can name", {{INT_MAX - 1, INT_MAX, 0, 4}}, {INT_MAX - 1, INT_MAX}},
    };
    for (const Case& c : cases) {
        // Vector equality checks order and repeats too, and a mismatch names its case while the
        // rest still run.
        EXPECT_EQ(RowsOfRanges(c.ranges, kColumns), c.rows) << c.name;
    }
}

TEST(SelectedRows, EveryRowOfALongListIsOneRange) {
    const int kRows = 1'000'000;
    const std::vector<int> rows = RowsOfRanges({{0, kRows - 1, 0, 5}}, 6);
    // Stops the test on a wrong size, since front() and back() are undefined on an empty vector.
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(rows.front(), 0);
    EXPECT_EQ(rows.back(), kRows - 1);
}

}  // namespace
