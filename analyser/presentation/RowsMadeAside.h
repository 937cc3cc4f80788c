// Rows built away from a tree that is on show: while it lives, the presenters of a presentation
// insert into a model of its own; when it ends, the rows they made join the target under the
// parent (null: at the top) in one insertion, so that a view hears of them once.
//
//     {
//         RowsMadeAside aside(presentation, tree.Records());
//         presenter.BuildTree();
//     }   // the rows are in the tree now
#pragma once

#include "analyser/presentation/ElementTreeModel.h"
#include "analyser/presentation/PresentationState.h"

class RowsMadeAside {
public:
    RowsMadeAside(PresentationState& presentation, ElementTreeModel& target, ElementTreeHandle parent = nullptr)
        : presentation_(presentation), target_(target), parent_(parent), active_(presentation.activeTree) {
        presentation_.activeTree = &made_;
    }
    ~RowsMadeAside() {
        presentation_.activeTree = active_;
        target_.AdoptChildren(parent_, made_, nullptr);
    }
    RowsMadeAside(const RowsMadeAside&) = delete;
    RowsMadeAside& operator=(const RowsMadeAside&) = delete;

    // The model the rows are made in until then.
    ElementTreeModel& Made() { return made_; }

private:
    PresentationState& presentation_;
    ElementTreeModel& target_;
    ElementTreeHandle parent_;
    ElementTreeModel* active_;
    ElementTreeModel made_;
};
