#include "analyser/presentation/RowsOnDemand.h"

#include <utility>

RowsOnDemand::RowsOnDemand(PresentationState& presentation, ElementTreeModel& target, Build build, Build buildRow)
    : presentation_(presentation), target_(target), build_(std::move(build)), buildRow_(std::move(buildRow)) {
    target_.SetChildrenMaker([this](ElementTreeHandle row) { MakeChildren(row); });
    target_.SetRemarksMaker([this](const ElementTreeNode* row) { return MakeRemarks(row); });
    if (buildRow_ == nullptr) return;
    target_.SetUnitRowMaker([this](const void* unit, int32_t fromRequestor, ElementTreeModel& into) {
        ElementTreeModel* active = presentation_.activeTree;
        presentation_.activeTree = &into;
        buildRow_(unit, fromRequestor);
        presentation_.activeTree = active;
        if (ElementTreeNode* row = into.Root()->Child(0); row != nullptr && row->Record() != nullptr) {
            row->Record()->childrenOnDemand = 1;
            row->Record()->remarksOnDemand = 1;
        }
    });
}

RowsOnDemand::~RowsOnDemand() {
    target_.SetChildrenMaker(nullptr);
    target_.SetRemarksMaker(nullptr);
    if (buildRow_ != nullptr) target_.SetUnitRowMaker(nullptr);
}

bool RowsOnDemand::UnitOf(const ElementTreeNode* row, Unit& unit) const {
    int32_t fromRequestor = 0;
    if (const void* appended = target_.UnitOf(row, &fromRequestor)) {
        unit = Unit{appended, fromRequestor};
        return true;
    }
    const auto found = units_.find(row);
    if (found == units_.end()) return false;
    unit = found->second;
    return true;
}

void RowsOnDemand::Add(ElementTreeHandle row, const void* unit, int32_t fromRequestor) {
    ElementTreeItem* record = row != nullptr ? row->Record() : nullptr;
    if (record == nullptr) return;
    record->childrenOnDemand = 1;
    record->remarksOnDemand = 1;
    units_[row] = Unit{unit, fromRequestor};
}

bool RowsOnDemand::BuildAside(const ElementTreeNode* row, ElementTreeModel& scratch) {
    Unit unit{};
    if (!UnitOf(row, unit)) return false;
    ElementTreeModel* active = presentation_.activeTree;
    presentation_.activeTree = &scratch;
    build_(unit.unit, unit.fromRequestor);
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
