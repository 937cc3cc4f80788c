/*
 * Builds a flat list view whose header arrow follows one marked column. Clicks, insertions and
 * deletions store the new mark in marked_ and then pass it to the header, so the two stay in step.
 * Column changes made straight through Model() leave marked_ as it was.
 */
#include "analyser/app/CColMarkList.h"

#include "analyser/app/CSortArrowHeader.h"

namespace sondrel {

CColMarkList::CColMarkList(QWidget* parent) : QTreeView(parent), header_(new CSortArrowHeader(this)) {
    setHeader(header_);
    setModel(&model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);  // full-row select
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    header_->setSectionsClickable(true);  // turning sorting off made the titles unclickable
    header_->setStretchLastSection(false);
    connect(header_, &QHeaderView::sectionClicked, this, &CColMarkList::OnColumnClick);
}

void CColMarkList::OnColumnClick(int column) {
    marked_ = column;
    header_->SetSortColumn(column, 0);
}

int32_t CColMarkList::InsertColumn(int32_t index, const QString& heading, Qt::Alignment alignment, int32_t width) {
    if (index < 0) return -1;
    // A position past the end appends: with 3 columns, index 10 becomes 3.
    if (index > model_.columnCount()) index = model_.columnCount();
    if (!model_.insertColumn(index)) return -1;
    model_.setHeaderData(index, Qt::Horizontal, heading, Qt::DisplayRole);
    model_.setHeaderData(index, Qt::Horizontal, static_cast<int>(alignment | Qt::AlignVCenter), Qt::TextAlignmentRole);
    if (width < 0) {
        resizeColumnToContents(index);
    } else {
        header_->resizeSection(index, width);
    }
    marked_ = index;
    header_->SetSortColumn(marked_, 0);
    return index;
}

bool CColMarkList::DeleteColumn(int32_t index) {
    const bool removed = index >= 0 && index < model_.columnCount() && model_.removeColumn(index);
    // Runs even when nothing was removed. With columns 0 to 2 and 2 marked, deleting one leaves a
    // count of 2 and the mark moves to 1; an emptied list gives -1.
    if (marked_ >= model_.columnCount()) marked_ = model_.columnCount() - 1;
    header_->SetSortColumn(marked_, 0);
    return removed;
}

}  // namespace sondrel
