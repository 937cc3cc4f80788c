// The units of a page (PDUs, DIMSE messages) shown by their top row alone, so that a page of
// many units costs a row each: the rows below a unit's row are made again from the unit when it
// is expanded (and let go by the view when it is collapsed), and the remarks those rows carry up
// to it when it is shown. Both are what the whole build of the unit makes.
//
//     RowsOnDemand onDemand(presentation, tree, [&](const void* unit, int32_t fromRequestor) {
//         CDimseMessagePresenter p(presentation, static_cast<const DimseMessage*>(unit), fromRequestor);
//         p.BuildTree();   // the whole tree, into presentation.activeTree
//     });
//     ... presenter.BuildRow(); onDemand.Add(row, &message, fromRequestor); ...
//
// With a row builder too, a unit's row itself is made when asked for: the page appends the
// unit (ElementTreeModel::AppendUnitRow) and the row builder makes its top row alone when the
// model is asked for it (see the KEY there).
//
//     RowsOnDemand onDemand(presentation, tree, buildWhole, [&](const void* unit, int32_t fromRequestor) {
//         CDimseMessagePresenter p(presentation, static_cast<const DimseMessage*>(unit), fromRequestor);
//         p.BuildRow();    // the row alone
//     });
//     tree.AppendUnitRow(&message, fromRequestor);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "analyser/presentation/ElementTreeModel.h"
#include "analyser/presentation/PresentationState.h"

class RowsOnDemand {
public:
    // Builds the whole tree of one unit into the presentation's active tree, its top row first.
    using Build = std::function<void(const void* unit, int32_t fromRequestor)>;

    // Sets the target's makers of rows and remarks (and of unit rows, with buildRow: the unit's
    // top row alone into the presentation's active tree); the presentation and the target
    // outlive this.
    RowsOnDemand(PresentationState& presentation, ElementTreeModel& target, Build build, Build buildRow = nullptr);
    ~RowsOnDemand();
    RowsOnDemand(const RowsOnDemand&) = delete;
    RowsOnDemand& operator=(const RowsOnDemand&) = delete;

    // The row (already in the target, or about to join it with its node unchanged) stands for
    // the unit: its rows below and its remarks are made on demand.
    void Add(ElementTreeHandle row, const void* unit, int32_t fromRequestor);
    // Forgets every unit (the target is emptied).
    void Clear() { units_.clear(); }
    size_t Count() const { return units_.size(); }

private:
    struct Unit {
        const void* unit;
        int32_t fromRequestor;
    };
    // The unit of the row: an appended unit row's, or one added.
    bool UnitOf(const ElementTreeNode* row, Unit& unit) const;
    // The whole tree of the row's unit in scratch; false when the row stands for no unit.
    bool BuildAside(const ElementTreeNode* row, ElementTreeModel& scratch);
    void MakeChildren(ElementTreeHandle row);
    std::string MakeRemarks(const ElementTreeNode* row);

    PresentationState& presentation_;
    ElementTreeModel& target_;
    Build build_;
    Build buildRow_;
    std::unordered_map<const ElementTreeNode*, Unit> units_;
};
