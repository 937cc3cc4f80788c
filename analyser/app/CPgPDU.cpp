#include "analyser/app/CPgPDU.h"

#include <QVBoxLayout>

#include <memory>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/ViewerActions.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/ElementTreeModel.h"
#include "analyser/presentation/RowsMadeAside.h"
#include "analyser/presentation/PresentationState.h"

namespace sondrel {

CPgPDU::CPgPDU(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CPgPDU"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = new CElementTreeWnd({QStringLiteral("Item"), QStringLiteral("Content"), QStringLiteral("Direction"), QStringLiteral("Error")},
                                {220, 260, 70, 100}, this);
    layout->addWidget(tree_);
    tree_->Records().SetChildrenMaker([this](ElementTreeNode* item) { MakePduRows(item); });
    tree_->SetActionHandler([this](CellAction action, ElementTreeHandle item) {
        if (item->Record() != nullptr) RunViewerAction(tree_, action, *item->Record(), ViewerContext{true, pdus_, {}});
    });
}

void CPgPDU::BuildPdu(const PduListNode& node, int32_t fromRequestor) {
    std::unique_ptr<CPresenter> presenter(CreatePduPresenter(
        *presentation_, node.record.get(), node.pduType, fromRequestor, node.firstFrame, node.lastFrame,
        node.firstSeconds, node.firstMicroseconds, node.lastSeconds, node.lastMicroseconds, &node.bytes));
    if (presenter == nullptr) return;
    presenter->SetShowTimes(showTimes_);
    presenter->SetTimeFormat(timeFormat_);
    presenter->BuildTree();
}

void CPgPDU::ShowPdus(PresentationState& presentation, const PduListNode* pdus, const Ipv4Address& acceptorIp,
                      uint16_t acceptorPort, int32_t showTimes, int32_t timeFormat) {
    pdus_ = pdus;
    next_ = pdus;
    started_ = false;
    presentation_ = &presentation;
    acceptorIp_ = acceptorIp;
    acceptorPort_ = acceptorPort;
    showTimes_ = showTimes;
    timeFormat_ = timeFormat;
    onDemand_.clear();
    tree_->Model().DeleteAllItems();
}

bool CPgPDU::FillPdus(std::chrono::steady_clock::time_point until, size_t least) {
    if (next_ == nullptr || presentation_ == nullptr) return true;
    if (!started_) {
        presentation_->BeginAssociation();
        started_ = true;
    }
    RowsMadeAside aside(*presentation_, tree_->Records());
    ElementTreeModel& made = aside.Made();
    for (size_t n = 0; next_ != nullptr && (n < least || std::chrono::steady_clock::now() < until); ++n) {
        const PduListNode* node = next_;
        next_ = node->next;
        const int32_t fromRequestor = node->receiverIp == acceptorIp_ && node->receiverPort == acceptorPort_ ? 1 : 0;
        const size_t before = made.Root()->ChildCount();
        BuildPdu(*node, fromRequestor);
        // A P-DATA-TF keeps its row with the remarks of every field; the fields wait.
        ElementTreeNode* row = made.Root()->ChildCount() == before + 1 ? made.Root()->Child(before) : nullptr;
        if (node->pduType == 4 && row != nullptr && row->Record() != nullptr && row->ChildCount() > 0) {
            made.DropChildren(row);
            row->Record()->childrenOnDemand = 1;
            onDemand_.emplace(row, ShownPdu{node, fromRequestor});
        }
    }
    return next_ == nullptr;
}

void CPgPDU::MakePduRows(ElementTreeNode* item) {
    const auto found = onDemand_.find(item);
    if (found == onDemand_.end() || presentation_ == nullptr) return;
    ElementTreeModel scratch;
    ElementTreeModel* active = presentation_->activeTree;
    presentation_->activeTree = &scratch;
    BuildPdu(*found->second.node, found->second.fromRequestor);
    presentation_->activeTree = active;
    if (ElementTreeNode* made = scratch.Root()->Child(0)) tree_->Records().AdoptChildren(item, scratch, made);
}

void CPgPDU::Release() {
    onDemand_.clear();
    next_ = nullptr;
    tree_->Model().DeleteAllItems();
    pdus_ = nullptr;
    presentation_ = nullptr;
}

}  // namespace sondrel
