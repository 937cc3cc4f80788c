#include "analyser/presentation/RowsOnDemand.h"

#include <utility>

RowsOnDemand::RowsOnDemand(PresentationState& presentation, ElementTreeModel& target, Build build)
    : presentation_(presentation), target_(target), build_(std::move(build)) {
    target_.SetChildrenMaker([this](ElementTreeHandle row) { MakeChildren(row); });
    target_.SetRemarksMaker([this](const ElementTreeNode* row) { return MakeRemarks(row); });
}

RowsOnDemand::~RowsOnDemand() {
    target_.SetChildrenMaker(nullptr);
    target_.SetRemarksMaker(nullptr);
}

void RowsOnDemand::Add(ElementTreeHandle row, const void* unit, int32_t fromRequestor) {
    ElementTreeItem* record = row != nullptr ? row->Record() : nullptr;
    if (record == nullptr) return;
    record->childrenOnDemand = 1;
    record->remarksOnDemand = 1;
    units_[row] = Unit{unit, fromRequestor};
}

bool RowsOnDemand::BuildAside(const ElementTreeNode* row, ElementTreeModel& scratch) {
    const auto found = units_.find(row);
    if (found == units_.end()) return false;
    ElementTreeModel* active = presentation_.activeTree;
    presentation_.activeTree = &scratch;
    build_(found->second.unit, found->second.fromRequestor);
    presentation_.activeTree = active;
    return scratch.Root()->ChildCount() > 0;
}

void RowsOnDemand::MakeChildren(ElementTreeHandle row) {
    ElementTreeModel scratch;
    if (!BuildAside(row, scratch)) return;
    ElementTreeHandle made = scratch.Root()->Child(0);
    // The remarks come with the rows when the row had not been shown yet.
    if (const ElementTreeItem* record = made->Record()) target_.SetMadeRemarks(row, record->error);
    target_.AdoptChildren(row, scratch, made);
}

std::string RowsOnDemand::MakeRemarks(const ElementTreeNode* row) {
    ElementTreeModel scratch;
    if (!BuildAside(row, scratch)) return {};
    const ElementTreeItem* record = scratch.Root()->Child(0)->Record();
    return record != nullptr ? record->error : std::string();
}
