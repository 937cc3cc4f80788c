// The rows a list view's selection takes (RowsOfRanges over its ranges), ascending.
#pragma once

#include <QAbstractItemModel>
#include <QItemSelectionModel>

#include <vector>

#include "analyser/app/SelectedRows.h"

namespace sondrel {

inline std::vector<int> SelectedRowNumbers(const QItemSelectionModel& selection) {
    const QAbstractItemModel* model = selection.model();
    if (model == nullptr) return {};
    std::vector<SelectedRange> ranges;
    for (const QItemSelectionRange& range : selection.selection()) {
        if (range.parent().isValid()) continue;
        ranges.push_back(SelectedRange{range.top(), range.bottom(), range.left(), range.right()});
    }
    return RowsOfRanges(ranges, model->columnCount());
}

}  // namespace sondrel
